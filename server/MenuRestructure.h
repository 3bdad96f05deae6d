#pragma once

// Changes of a menu's structure on the server: copy a branch (a node and every node linked below
// it through cod_nodo) under a target, copy a whole group's menu into another, move a branch and
// swap a node with a sibling. Each one is a single write transaction that holds the target
// group's lock (the write lock on SQLite, an advisory transaction lock on PostgreSQL) while it
// proposes codes, so two administrators never take the same one. New and moved rows keep their
// names and programs and take `userCode`'s audit stamp. Every refusal throws rulfex::Exception
// with a Spanish message and stores nothing.

#include "server/ServerExport.h"

#include <QList>
#include <QPair>
#include <QString>

namespace rulfex::server {

class Storage;

// The parent code that stands for the top of a group.
inline constexpr char menuTopCode[] = "0";

// Serialises the changes of one group's menu across connections and servers until the end of the
// write transaction: an advisory transaction lock on PostgreSQL; SQLite's write transaction
// (BEGIN IMMEDIATE) already holds the whole database.
RULFEX_SERVER_EXPORT void lockGroup(Storage &storage, int group);

// What an operation stored: each node's code before and after, in the order they were written
// (parents before children).
struct RecodedNodes
{
    QList<QPair<QString, QString>> codes; // old code, new code
};

// Copies the branch of `node` in `fromGroup` under `under` (menuTopCode for the top) of
// `toGroup`, which may be the same group. The root takes the code the add commands would propose
// there; each node below keeps its own segment under the new prefix.
RULFEX_SERVER_EXPORT RecodedNodes copyBranch(Storage &storage,
                                             int fromGroup,
                                             const QString &node,
                                             int toGroup,
                                             const QString &under,
                                             const QString &userCode);

enum class GroupCopyMode : quint8 { Replace, Merge };

struct GroupCopyResult
{
    int removed = 0; // target nodes removed first (replace)
    int created = 0;
    int merged = 0; // source nodes matched by an existing target node (merge)
    RecodedNodes nodes;
};

// Copies every node that `fromGroup`'s tree shows into `toGroup`. Replace removes the target's
// nodes first; merge keeps them, and a source node whose trimmed, case-insensitive name and
// program match a child of the same target parent is not copied again: its children are merged
// into that child. Refused when both groups are the same.
RULFEX_SERVER_EXPORT GroupCopyResult copyGroupMenu(
    Storage &storage, int fromGroup, int toGroup, GroupCopyMode mode, const QString &userCode);

// Moves the branch of `node` under `under` (menuTopCode for the top) of the same group, re-coded
// as a copy would be. Refused under itself or a descendant, under a program entry, and where it
// already is.
RULFEX_SERVER_EXPORT RecodedNodes moveBranch(Storage &storage,
                                             int group,
                                             const QString &node,
                                             const QString &under,
                                             const QString &userCode);

// How many nodes `group` holds: what a replace would remove.
RULFEX_SERVER_EXPORT int countGroupNodes(Storage &storage, int group);

enum class SiblingStep : quint8 { Up, Down };

// Swaps `node` with its previous or next sibling in code order: the two take each other's
// segment, their branches with them. Refused for the first node going up or the last going down.
RULFEX_SERVER_EXPORT RecodedNodes swapWithSibling(
    Storage &storage, int group, const QString &node, SiblingStep step, const QString &userCode);

} // namespace rulfex::server
