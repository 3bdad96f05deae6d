/*
 * Calls the command function directly with text streams over strings, so a test can check the exit
 * code, the output and the errors without starting a process.
 */
#include "ServerCommandRun.h"

#include "server/ServerCommands.h"

#include <QTextStream>

ServerCommandRun runServerCli(const QStringList &arguments)
{
    ServerCommandRun run;
    QString input;
    QTextStream in(&input);
    QTextStream out(&run.out);
    QTextStream err(&run.err);
    run.exitCode = rulfex::server::runServerCommand(arguments, in, out, err);
    out.flush();
    err.flush();
    return run;
}
