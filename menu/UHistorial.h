#pragma once

// The history of a node or of a group's menu, newest first: when, who, with which command, and
// the node before and after each change. "Restaurar" brings back a deleted branch or a node's
// earlier name and program through the server, which says where it went; the dialog shows it and
// reads the history again.

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

class QTreeWidgetItem;

namespace Ui {
class TFrmHistorial;
}

struct HistoryNode
{
    QString code;
    QString name;
    QString parent;
    QString program;
};

struct HistoryRow
{
    qint64 number = 0;
    qint64 changeSet = 0;
    QDateTime when;
    QString user;
    QString command;
    QString action; // "A" inserted, "M" changed, "B" deleted
    int group = 0;
    std::optional<HistoryNode> before;
    std::optional<HistoryNode> after;
};

// The rows of a LeerHistorial answer; throws rulfex::Exception for another shape.
QList<HistoryRow> historyRowsFromAnswer(const QVariant &answer);

// Whether "Restaurar" applies: a deleted node (its branch) or a change (the earlier version); an
// insert had nothing before it.
bool restorable(const HistoryRow &row);

// The node as the list shows it: "CODE NAME [PROGRAM]", "-" for none.
QString historyNodeText(const std::optional<HistoryNode> &node);

class TFrmHistorial : public QDialog
{
    Q_OBJECT
public:
    using Read = std::function<QList<HistoryRow>()>;
    // Restores the record and answers the sentence that says where things went.
    using Restore = std::function<QString(const HistoryRow &row)>;

    // `subject` names what the history is of ("del nodo CAJA"); without `restore` (an auditor)
    // the history is only read.
    TFrmHistorial(const QString &subject, Read read, Restore restore, QWidget *parent = nullptr);
    ~TFrmHistorial() override;

    // Reads the history again.
    void reload();
    // Restores the selected record, as the button does.
    void restoreSelected();
    // How many restores were stored while the dialog was open.
    int restores() const { return m_restores; }

private:
    void selectionChanged();
    const HistoryRow *selectedRow() const;

    std::unique_ptr<Ui::TFrmHistorial> ui;
    QString m_subject;
    Read m_read;
    Restore m_restore;
    QList<HistoryRow> m_rows;
    int m_restores = 0;
};
