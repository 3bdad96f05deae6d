#pragma once

// Placing a branch of menu nodes under a new parent: the branch's top node takes the code the
// adding commands would propose there, and every node below it keeps its own last segment after
// its new parent's code. Plain functions on node lists, so that every command that moves nodes
// between parents (import, paste) codes them the same way.

#include "server/ServerExport.h"

#include <QList>
#include <QString>

#include <functional>

namespace rulfex::server {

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

// `branch` holds a top node (the first) and all its descendants, parents before children. Returns
// the same nodes re-coded so that the top node is `newCode` under `newParent`.
RULFEX_SERVER_EXPORT QList<MenuNode>
recodeBranch(const QList<MenuNode> &branch, const QString &newCode, const QString &newParent);

} // namespace rulfex::server
