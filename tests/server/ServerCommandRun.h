#pragma once

// A rulfex-server command run in process, with nothing on its input, and what it printed.

#include <QString>
#include <QStringList>

struct ServerCommandRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

ServerCommandRun runServerCli(const QStringList &arguments);
