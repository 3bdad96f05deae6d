#pragma once

// Two administrators pasting under one parent at the same moment, each through a connection of
// its own: what the copy tests on SQLite and on PostgreSQL both run.

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace rulfex::server {
class Storage;
}

struct ConcurrentPastes
{
    bool finished = false; // both threads ended
    QStringList roots[2]; // the root code each paste of each administrator got
    QString failures[2]; // the refusal that stopped an administrator, if any
};

// Each administrator opens its own connection with `open` and pastes the branch of `node` of
// group 1 under node 001 of group 2 `pastesEach` times, as `userCode`.
ConcurrentPastes
pasteFromTwoConnections(const std::function<std::unique_ptr<rulfex::server::Storage>()> &open,
                        const QString &node,
                        int pastesEach,
                        const QString &userCode);
