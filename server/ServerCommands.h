#pragma once

// The subcommands of the rulfex-server program, dispatched from one table on their leading words.

#include "server/CommandLine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace rulfex::server {

struct ServerCommand
{
    QStringList words; // "init"; "user", "add"
    QString description;
    QList<OptionDef> options;
    // Returns the exit code; throws UsageError, CannotRunError or Exception for a failure.
    std::function<int(const CommandOptions &options, QTextStream &in, QTextStream &out)> run;
};

const QList<ServerCommand> &serverCommands();

// Runs the command that `arguments` (without the program name) select. A bad argument or a
// failure prints one Spanish line on `err`; the result is an ExitCode.
int runServerCommand(const QStringList &arguments,
                     QTextStream &in,
                     QTextStream &out,
                     QTextStream &err);

} // namespace rulfex::server
