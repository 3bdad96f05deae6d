#pragma once

// Command-line parsing shared by every subcommand of rulfex-server: options described once, read
// with QCommandLineParser, refused with one Spanish sentence, and the help text written from the
// same descriptions.

#include "platform/dataset/Exception.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace rulfex::server {

// What every command of the programs answers with.
enum ExitCode : int { exitDone = 0, exitRefused = 1, exitUsage = 2, exitCannotRun = 3 };

// A mistake in the command line, as opposed to a failure of the command itself.
class UsageError : public Exception
{
public:
    using Exception::Exception;
};

// The database or the server the command needs could not be reached.
class CannotRunError : public Exception
{
public:
    using Exception::Exception;
};

struct OptionDef
{
    QString name; // without the leading "--"
    QString valueName; // empty for a flag
    QString description; // says what the value accepts
    bool required = false;
    bool repeatable = false; // may be given more than once; read with CommandOptions::values()
};

// An option written with the program's own literals; `description` is UTF-8.
OptionDef
optionDef(const char *name, const char *valueName, const char *description, bool required);

// The options given after a subcommand's words.
class CommandOptions
{
public:
    QString value(const QString &name) const { return m_values.value(name); }
    bool has(const QString &name) const { return m_values.contains(name); }
    void set(const QString &name, const QString &value) { m_values.insert(name, value); }
    QStringList names() const { return m_values.keys(); }
    // Every value of a repeatable option, in the order given.
    QStringList values(const QString &name) const { return m_lists.value(name); }
    void setValues(const QString &name, const QStringList &values)
    {
        m_lists.insert(name, values);
        m_values.insert(name, values.value(0));
    }

private:
    QHash<QString, QString> m_values;
    QHash<QString, QStringList> m_lists;
};

struct ParsedCommandLine
{
    CommandOptions options;
    bool helpWanted = false;
};

// Reads `arguments` (what follows the command's words) against `definitions` plus -h/--help. Throws
// UsageError for an unknown, repeated or incomplete option, a stray argument, or a required
// option that is missing (unless help was asked for). `command` names the command in messages.
ParsedCommandLine parseCommandLine(const QString &command,
                                   const QList<OptionDef> &definitions,
                                   const QStringList &arguments);

// "Uso: rulfex-server COMMAND [opciones]", the description and one line per option.
QString commandHelp(const QString &command,
                    const QString &description,
                    const QList<OptionDef> &definitions);

} // namespace rulfex::server
