#pragma once

// The subcommands of the rulfex-server program, dispatched from one table.

#include <QHash>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>

namespace rulfex::server {

// The options given after a subcommand's words.
class CommandOptions
{
public:
    QString value(const QString &name) const { return m_values.value(name); }
    bool has(const QString &name) const { return m_values.contains(name); }
    void set(const QString &name, const QString &value) { m_values.insert(name, value); }

private:
    QHash<QString, QString> m_values;
};

struct OptionDef
{
    QString name; // without the leading "--"
    bool takesValue = true;
    bool required = false;
};

struct ServerCommand
{
    QStringList words; // "init"; "user", "add"
    QList<OptionDef> options;
    QString usage; // the options line shown in the help
    // Returns the exit code; throws rulfex::Exception for a failure to report.
    std::function<int(const CommandOptions &options, QTextStream &in, QTextStream &out)> run;
};

const QList<ServerCommand> &serverCommands();

// Runs the command that `arguments` (without the program name) select. A bad argument or a
// failure prints one Spanish line on `err` and gives a non-zero code: 2 for a usage error, 1
// when the command itself failed.
int runServerCommand(const QStringList &arguments,
                     QTextStream &in,
                     QTextStream &out,
                     QTextStream &err);

} // namespace rulfex::server
