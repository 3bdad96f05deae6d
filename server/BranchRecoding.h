#pragma once

// The re-coding of a menu branch placed under a new parent: the root takes a new code and every
// node below keeps its own segment under its parent's new code, so the branch keeps its shape and
// its order. A plain function over rows already read; it touches no database.

#include "server/ServerExport.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace rulfex::server {

// The longest node code a menu row holds.
inline constexpr int maxNodeCodeLength = 20;

// The refusal of a code longer than maxNodeCodeLength.
RULFEX_SERVER_EXPORT QString codeOverflowMessage();

// One node of a branch as the menu stores it.
struct BranchNode
{
    QString code;
    QString name;
    QString parent;
    QVariant program; // null unless a program entry
};

// Whether the node is a program entry (it has a program code), under which nothing goes.
RULFEX_SERVER_EXPORT bool isProgramEntry(const BranchNode &node);

// The segment a node adds to its parent's code: what follows the parent's code, or the whole code
// when it does not start with it (a management area, or a row stored before the rules held).
RULFEX_SERVER_EXPORT QString ownSegment(const QString &code, const QString &parent);

// `branch` re-coded: its first node (the root) takes `rootCode` under `rootParent`, and each node
// after it, which must come after its own parent, takes its parent's new code followed by its own
// segment. Throws rulfex::Exception with the overflow message, naming the node, when any new code
// passes maxNodeCodeLength; then nothing is returned.
RULFEX_SERVER_EXPORT QList<BranchNode>
recodeBranch(const QList<BranchNode> &branch, const QString &rootCode, const QString &rootParent);

} // namespace rulfex::server
