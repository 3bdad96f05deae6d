/*
 * Starts the server tool as a child process, feeds it the input and blocks until it exits, then
 * collects its output.
 */
#include "tests/support/ToolRun.h"

#include "tests/support/TestBackend.h"

#include <QProcess>

ToolRun runServerTool(const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(TestBackend::serverTool(), arguments);
    ToolRun run;
    if (!process.waitForStarted(30000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}
