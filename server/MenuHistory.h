#pragma once

// The history of the menu nodes (gn_hmenu): one row for every node inserted, changed or deleted,
// written by the server inside the transaction of the change itself, with the server's clock,
// the session's user, the values before and after (codes included, so that a node can be
// followed through moves) and the command that made it. No provider offers the table, so no
// client statement reads or writes it.

#include "server/ServerExport.h"

#include "platform/dataset/DataTypes.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace rulfex::server {

class Storage;

// A node's values as the history keeps them.
struct NodeState
{
    QString code;
    QString name;
    QString parent;
    QString program;

    friend bool operator==(const NodeState &, const NodeState &) = default;
};

// The node (group, code) as stored now, or nothing.
RULFEX_SERVER_EXPORT std::optional<NodeState>
storedNodeState(Storage &storage, int group, const QString &code);

// Records one change; call it inside the change's write transaction. An insert has no `before`,
// a delete no `after`; a change that alters nothing is not recorded.
RULFEX_SERVER_EXPORT void recordNodeChange(Storage &storage,
                                           int group,
                                           const std::optional<NodeState> &before,
                                           const std::optional<NodeState> &after,
                                           const QString &userCode,
                                           const QString &command);

// One change of a node, as recordNodeChanges() takes it.
struct NodeChange
{
    std::optional<NodeState> before;
    std::optional<NodeState> after;
};

// recordNodeChange() for every change of one command, in order, written several rows to a
// statement: a branch of thousands of nodes records its history in a few statements.
RULFEX_SERVER_EXPORT void recordNodeChanges(Storage &storage,
                                            int group,
                                            const QList<NodeChange> &changes,
                                            const QString &userCode,
                                            const QString &command);

// Where the rows that the current write transaction is about to insert into gn_gmenu begin, for
// recordInsertedNodes(): on SQLite, inside a write transaction, the greatest rowid, past which
// `count` rows inserted one after the other take consecutive rowids. Nothing on PostgreSQL,
// outside a transaction, or when the rowids would not follow on; then the changes go to
// recordNodeChanges().
RULFEX_SERVER_EXPORT std::optional<qint64> menuRowsMark(Storage &storage, qsizetype count);

// recordNodeChanges() for the `count` nodes that were just inserted into gn_gmenu of `group`, in
// that order, past `mark` from menuRowsMark(): every row past the mark is recorded as inserted,
// read back from the table by one statement. Throws when the rows past the mark are not `count`.
RULFEX_SERVER_EXPORT void recordInsertedNodes(Storage &storage,
                                              int group,
                                              qint64 mark,
                                              qsizetype count,
                                              const QString &userCode,
                                              const QString &command);

// How a moved branch was re-coded: every code, and every parent below the root, had the prefix
// `fromRoot` and now has `toRoot` in its place; the root's parent was `fromParent`. Names and
// programs are unchanged.
struct PrefixRecoding
{
    QString fromRoot;
    QString fromParent;
    QString toRoot;
};

// recordInsertedNodes() for the `count` nodes of a branch that was deleted and inserted again
// under `recoding`: each row past `mark` is recorded as changed, its former state derived from
// its new one by the same statement.
RULFEX_SERVER_EXPORT void recordMovedNodes(Storage &storage,
                                           int group,
                                           qint64 mark,
                                           qsizetype count,
                                           const PrefixRecoding &recoding,
                                           const QString &userCode,
                                           const QString &command);

// The change set that the current write transaction's records carry: the number of its first
// record, or 0 while it has recorded nothing.
RULFEX_SERVER_EXPORT qint64 currentChangeSet(Storage &storage);

struct HistoryEntry
{
    qint64 number = 0;
    qint64 changeSet = 0; // the records of one change share it
    QDateTime when;
    QString user;
    QString command;
    QString action; // "A" inserted, "M" changed, "B" deleted
    int group = 0;
    std::optional<NodeState> before;
    std::optional<NodeState> after;
};

struct HistoryFilter
{
    int group = 0; // 0: every group
    QString code; // empty: every node; else the node's code before or after the change
    QDateTime since; // invalid: from the start
};

// Newest first.
RULFEX_SERVER_EXPORT QList<HistoryEntry> readHistory(Storage &storage, const HistoryFilter &filter);

// The records of one change set, newest first.
RULFEX_SERVER_EXPORT QList<HistoryEntry> readChangeSet(Storage &storage, qint64 changeSet);

// On PostgreSQL: the statement that records each node that a data-modifying CTE of the same
// statement inserted (`rows`: its name, returning cod_menu, nom_menu, cod_nodo, cod_prog) as an
// insert into `group`, each record a change of its own: for one statement that writes a node and
// its record at once, outside a transaction. Its parameters are named h_*; it returns num_hist.
struct RecordOfInsertedRows
{
    QString statement;
    ParamList params;
};
RULFEX_SERVER_EXPORT RecordOfInsertedRows recordOfInsertedRows(const QString &rows,
                                                               int group,
                                                               const QString &userCode,
                                                               const QString &command);

// The table's creation, for the schema step that adds it.
RULFEX_SERVER_EXPORT void createHistoryTable(Storage &storage);

// The schema step that gives PostgreSQL's history numbers a sequence (nothing on SQLite).
RULFEX_SERVER_EXPORT void numberHistoryFromSequence(Storage &storage);

// Sets the next history number past the highest stored; for code that writes history rows with
// numbers of their own (a restore).
RULFEX_SERVER_EXPORT void resumeHistoryNumbers(Storage &storage);
// Makes PostgreSQL move the history's sequence past any row written with a number of its own.
RULFEX_SERVER_EXPORT void pushHistorySequencePastRows(Storage &storage);

} // namespace rulfex::server
