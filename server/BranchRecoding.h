#pragma once

// The re-coding of a menu branch placed under a new parent: the root takes a new code and every
// node below keeps its own segment under its parent's new code, so the branch keeps its shape and
// its order. A plain function over rows already read; it touches no database.

#include "server/ServerExport.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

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

// A node as a menu file (export, import) carries it: the program as text, empty for areas and
// submenus.
struct MenuNode
{
    QString code;
    QString name;
    QString parent; // "0" for a management area
    QString program; // empty for areas and submenus

    friend bool operator==(const MenuNode &, const MenuNode &) = default;
};

// The code proposed for a new child of `parent` ("0" for the top level) that already has
// `childCount` children: the count plus one as a segment of at least three digits, climbing past
// the codes that `taken` reports.
RULFEX_SERVER_EXPORT QString proposeChildCode(const QString &parent,
                                              int childCount,
                                              const std::function<bool(const QString &)> &taken);

// The same re-coding for the nodes of a menu file; the overflow refusal is the same.
RULFEX_SERVER_EXPORT QList<MenuNode>
recodeBranch(const QList<MenuNode> &branch, const QString &newCode, const QString &newParent);

} // namespace rulfex::server
