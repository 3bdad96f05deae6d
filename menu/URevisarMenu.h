#pragma once

// The findings of a check of the menus: one line per finding (group, node, kind, path of codes,
// message). A double click picks the finding to go to; Reparar (shown only to those who may
// change menus) re-attaches the orphaned branches and shows what is left.

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TFrmRevisarMenu;
}

struct MenuFindingRow
{
    int group = 0;
    QString code;
    QString kind;
    QString codePath;
    QString message;
};

// The rows of a RevisarMenu answer (or of the third element of a RepararMenu answer). Throws
// rulfex::Exception when the answer is not a list of five-value rows.
QList<MenuFindingRow> findingRowsFromAnswer(const QVariant &answer);

class TFrmRevisarMenu : public QDialog
{
    Q_OBJECT
public:
    // Runs the repair and answers the findings left and a summary line for the status label.
    using Repair = std::function<QList<MenuFindingRow>(QString &summary)>;

    explicit TFrmRevisarMenu(QWidget *parent = nullptr);
    ~TFrmRevisarMenu() override;

    void setFindings(const QList<MenuFindingRow> &findings);
    // Without a repair the button stays hidden.
    void setRepair(Repair repair);

    // The finding picked by a double click (the dialog is then accepted); null before.
    const MenuFindingRow *chosen() const;
    int findingCount() const { return int(m_findings.size()); }

private:
    void repairClicked();
    void itemActivated(QTreeWidgetItem *item);

    std::unique_ptr<Ui::TFrmRevisarMenu> ui;
    QList<MenuFindingRow> m_findings;
    Repair m_repair;
    int m_chosen = -1;
};
