#pragma once

// Going back through the menu's history: undoing a recorded change (every node it wrote, as one
// change set), doing it again, and restoring what a single record held (a deleted branch, or a
// node's earlier name and program). Each is one write transaction under the lock of every group
// it touches, recorded in the history as a change of its own, and refused whole with a Spanish
// message (rulfex::Exception) that stores nothing.

#include "server/MenuHistory.h"
#include "server/ServerExport.h"

#include <QList>

#include <QString>
#include <QStringList>

namespace rulfex::server {

class Storage;

enum class ChangeDirection : quint8 {
    Undo, // put back what the change found
    Redo, // put back what the change left
};

struct RevertResult
{
    qint64 changeSet = 0; // the change set that the undo or redo itself recorded
    int nodes = 0; // nodes written or removed
};

// Undoes or redoes the change set `changeSet`. Refused when any node it wrote is no longer as it
// left it (for a redo: as it found it), and when the result would leave a node without its
// parent.
RULFEX_SERVER_EXPORT RevertResult revertChangeSet(Storage &storage,
                                                  qint64 changeSet,
                                                  ChangeDirection direction,
                                                  const QString &userCode);

struct RestoreResult
{
    qint64 changeSet = 0; // what the restore recorded
    int group = 0;
    QString code; // where the node (the branch's root) is now
    QString parent;
    bool recoded = false; // a branch that could not take its old codes
    int nodes = 0;
    QString description; // for the user: where it went
};

// Restores what the history record `entryNumber` changed: for a delete, the branch that the same
// change removed, back under its old parent with its old codes when the parent is still there and
// the codes are free, else re-coded as a paste under that parent or, when it is gone, at the top;
// for a change, the node's earlier name and program, wherever the node is now. Refused for an
// insert, which had no earlier version.
RULFEX_SERVER_EXPORT RestoreResult restoreFromHistory(Storage &storage,
                                                      qint64 entryNumber,
                                                      const QString &userCode);

// The history of the node now at `code` in `group` (or of the node last deleted there), newest
// first, followed back through the codes it had before: moves, reorders and re-codes included,
// down to its creation; the other nodes that held one of those codes are left out.
RULFEX_SERVER_EXPORT QList<HistoryEntry>
nodeHistory(Storage &storage, int group, const QString &code);

// The newest change set that `userCode` recorded in `group` (on the node `code` before or after,
// when not empty); 0 when there is none.
RULFEX_SERVER_EXPORT qint64 latestChangeSet(Storage &storage,
                                            int group,
                                            const QString &code,
                                            const QString &userCode);

} // namespace rulfex::server
