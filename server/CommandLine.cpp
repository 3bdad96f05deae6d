/*
 * Turns a subcommand's arguments into named values, using one list of option definitions for
 * parsing, for the checks and for the help text. parseCommandLine() lets QCommandLineParser split
 * the arguments, then applies the rules the parser does not have: no stray words, no repeats
 * unless allowed, and required options present. When the parser itself fails, throwParseError()
 * goes over the arguments again to find the option to name. Every refusal is a UsageError.
 */
#include "server/CommandLine.h"

#include <QCommandLineParser>

namespace rulfex::server {

OptionDef optionDef(const char *name, const char *valueName, const char *description, bool required)
{
    // The last field, repeatable, keeps its default of false; a definition that needs it sets it
    // afterwards.
    return {QString::fromLatin1(name),
            QString::fromLatin1(valueName),
            QString::fromUtf8(description),
            required};
}

namespace {

const QString helpName = QStringLiteral("help");

QCommandLineOption toParserOption(const OptionDef &definition)
{
    QCommandLineOption option(definition.name, definition.description);
    // Without a value name QCommandLineParser treats the option as a flag and refuses a value for
    // it.
    if (!definition.valueName.isEmpty())
        option.setValueName(definition.valueName);
    return option;
}

const OptionDef *findOptionDef(const QList<OptionDef> &definitions, const QString &name)
{
    for (const OptionDef &definition : definitions) {
        // The pointer returned points into the caller's list and is good only as long as that list
        // is.
        if (definition.name == name)
            return &definition;
    }
    return nullptr;
}

// QCommandLineParser words its errors in English; this says the same in Spanish, finding the
// option at fault from the arguments themselves.
[[noreturn]] void throwParseError(const QString &command,
                                  const QList<OptionDef> &definitions,
                                  const QStringList &unknown,
                                  const QStringList &arguments)
{
    // A one-letter name was read from a single dash, so it is shown with one.
    if (!unknown.isEmpty())
        throw UsageError(
            QStringLiteral("Opción desconocida para \"%1\": %2%3; use --help.")
                .arg(command,
                     unknown.first().size() == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                     unknown.first()));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        const qsizetype equals = argument.indexOf(QLatin1Char('='));
        // For "--port=80" the equals sign is at 6, so four characters from position 2 give "port";
        // without one, -1 takes the rest.
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const OptionDef *definition = findOptionDef(definitions, name);
        if (!definition)
            continue;
        if (definition->valueName.isEmpty() && equals >= 0)
            throw UsageError(QStringLiteral("La opción --%1 no lleva valor.").arg(name));
        // Only the last argument can lack its value: anywhere else the parser takes the next
        // argument as the value, whatever it looks like.
        if (!definition->valueName.isEmpty() && equals < 0 && i + 1 >= arguments.size())
            throw UsageError(QStringLiteral("Falta el valor de la opción --%1.").arg(name));
    }
    throw UsageError(QStringLiteral("Argumentos no válidos para \"%1\"; use --help.").arg(command));
}

} // namespace

ParsedCommandLine parseCommandLine(const QString &command,
                                   const QList<OptionDef> &definitions,
                                   const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption(QCommandLineOption({QStringLiteral("h"), helpName}, QString()));
    for (const OptionDef &definition : definitions)
        parser.addOption(toParserOption(definition));
    // parse() skips the first entry as the program's name, so one is put in front. Unlike
    // process(), it reports an error by returning false instead of ending the program.
    if (!parser.parse(QStringList {QStringLiteral("rulfex-server")} + arguments))
        throwParseError(command, definitions, parser.unknownOptionNames(), arguments);

    ParsedCommandLine parsed;
    parsed.helpWanted = parser.isSet(helpName);
    // Help wins over stray words, repeats and missing options, but an unknown option has already
    // been refused above.
    if (parsed.helpWanted)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(
            QStringLiteral("Argumento inesperado: %1").arg(parser.positionalArguments().first()));
    // optionNames() lists a name once for each time it was given, which is how a repeat is noticed
    // below.
    const QStringList given = parser.optionNames();
    for (const OptionDef &definition : definitions) {
        if (definition.repeatable) {
            if (parser.isSet(definition.name))
                parsed.options.setValues(definition.name, parser.values(definition.name));
            continue;
        }
        if (given.count(definition.name) > 1)
            throw UsageError(
                QStringLiteral("La opción --%1 aparece dos veces.").arg(definition.name));
        // A flag is stored with an empty value, so its presence is read with has(), not value().
        if (parser.isSet(definition.name))
            parsed.options.set(definition.name,
                               definition.valueName.isEmpty() ? QString()
                                                              : parser.value(definition.name));
    }
    for (const OptionDef &definition : definitions) {
        // A value of blanks only counts as missing. For a repeatable option the first value is the
        // one checked.
        if (definition.required && parsed.options.value(definition.name).trimmed().isEmpty())
            throw UsageError(
                QStringLiteral("Falta la opción --%1 para \"%2\".").arg(definition.name, command));
    }
    return parsed;
}

QString
commandHelp(const QString &command, const QString &description, const QList<OptionDef> &definitions)
{
    QStringList lines {QStringLiteral("Uso: rulfex-server %1 [opciones]").arg(command),
                       description,
                       QString(),
                       QStringLiteral("Opciones:")};
    QList<QPair<QString, QString>> entries {
        {QStringLiteral("-h, --help"), QStringLiteral("Muestra esta ayuda.")}};
    for (const OptionDef &definition : definitions) {
        QString left = QStringLiteral("--") + definition.name;
        if (!definition.valueName.isEmpty())
            left += QLatin1Char(' ') + definition.valueName;
        QString right = definition.description;
        if (definition.required)
            right += QStringLiteral(" (obligatoria)");
        entries.append({left, right});
    }
    qsizetype width = 0;
    for (const auto &entry : entries)
        width = qMax(width, entry.first.size());
    // Both texts go into one arg() call, so a "%1" inside a description is not replaced in turn.
    // Padding to the widest left part lines up the descriptions.
    for (const auto &[left, right] : entries)
        lines.append(QStringLiteral("  %1  %2").arg(left.leftJustified(width), right));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace rulfex::server
