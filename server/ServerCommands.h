#pragma once

// The subcommands of the rulfex-server program, dispatched from one table on their leading words.

#include "server/CommandLine.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <memory>

namespace rulfex::server {

class Storage;

// The administrator who runs a command: the change stamps and the history of what it writes
// name them.
QString commandActor();

// The database of the command's --db option, which must hold the current schema; one that cannot
// be opened means the command could not run (CannotRunError).
std::unique_ptr<Storage> openMenuDatabase(const CommandOptions &options);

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
