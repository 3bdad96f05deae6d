#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What one run of rulfex-server left: its exit code (-1 when it did not start, did not end in
// time or crashed) and what it wrote on each channel.
struct ToolRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs rulfex-server with `arguments`, writes `input` to its standard input and closes it, so
// that a command reading a password from stdin sees its end.
ToolRun runServerTool(const QStringList &arguments, const QByteArray &input = {});
