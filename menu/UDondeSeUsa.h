#pragma once

// Where a program is used: every group whose menu reaches it, with the path of names and the
// node code. A double click picks the line to go to.

#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TFrmDondeSeUsa;
}

struct ProgramUseRow
{
    int group = 0;
    QString groupName;
    QString path;
    QString code;
};

// The rows of a DondeSeUsaPrograma answer; throws rulfex::Exception for another shape.
QList<ProgramUseRow> programUseRowsFromAnswer(const QVariant &answer);

class TFrmDondeSeUsa : public QDialog
{
    Q_OBJECT
public:
    using Search = std::function<QList<ProgramUseRow>(const QString &program)>;

    TFrmDondeSeUsa(Search search, QWidget *parent = nullptr);
    ~TFrmDondeSeUsa() override;

    // Puts `program` in the code box and searches it.
    void searchProgram(const QString &program);

    // The line picked by a double click (the dialog is then accepted); null before.
    const ProgramUseRow *chosen() const;

private:
    void searchClicked();
    void itemActivated(QTreeWidgetItem *item);

    std::unique_ptr<Ui::TFrmDondeSeUsa> ui;
    Search m_search;
    QList<ProgramUseRow> m_uses;
    int m_chosen = -1;
};
