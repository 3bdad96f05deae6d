#include "server/CommandLine.h"

#include <QCommandLineParser>

namespace rulfex::server {

namespace {

const QString helpName = QStringLiteral("help");

QCommandLineOption toParserOption(const OptionSpec &spec)
{
    QCommandLineOption option(spec.name, spec.description);
    if (!spec.valueName.isEmpty())
        option.setValueName(spec.valueName);
    return option;
}

const OptionSpec *findSpec(const QList<OptionSpec> &specs, const QString &name)
{
    for (const OptionSpec &spec : specs) {
        if (spec.name == name)
            return &spec;
    }
    return nullptr;
}

// QCommandLineParser words its errors in English; this says the same in Spanish, finding the
// option at fault from the arguments themselves.
[[noreturn]] void throwParseError(const QString &command,
                                  const QList<OptionSpec> &specs,
                                  const QStringList &unknown,
                                  const QStringList &arguments)
{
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
        const QString name = argument.mid(2, equals < 0 ? -1 : equals - 2);
        const OptionSpec *spec = findSpec(specs, name);
        if (!spec)
            continue;
        if (spec->valueName.isEmpty() && equals >= 0)
            throw UsageError(QStringLiteral("La opción --%1 no lleva valor.").arg(name));
        if (!spec->valueName.isEmpty() && equals < 0 && i + 1 >= arguments.size())
            throw UsageError(QStringLiteral("Falta el valor de la opción --%1.").arg(name));
    }
    throw UsageError(QStringLiteral("Argumentos no válidos para \"%1\"; use --help.").arg(command));
}

} // namespace

ParsedCommandLine parseCommandLine(const QString &command,
                                   const QList<OptionSpec> &specs,
                                   const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    parser.addOption(QCommandLineOption({QStringLiteral("h"), helpName}, QString()));
    for (const OptionSpec &spec : specs)
        parser.addOption(toParserOption(spec));
    if (!parser.parse(QStringList {QStringLiteral("rulfex-server")} + arguments))
        throwParseError(command, specs, parser.unknownOptionNames(), arguments);

    ParsedCommandLine parsed;
    parsed.helpWanted = parser.isSet(helpName);
    if (parsed.helpWanted)
        return parsed;
    if (!parser.positionalArguments().isEmpty())
        throw UsageError(
            QStringLiteral("Argumento inesperado: %1").arg(parser.positionalArguments().first()));
    const QStringList given = parser.optionNames();
    for (const OptionSpec &spec : specs) {
        if (spec.repeatable) {
            if (parser.isSet(spec.name))
                parsed.options.setValues(spec.name, parser.values(spec.name));
            continue;
        }
        if (given.count(spec.name) > 1)
            throw UsageError(QStringLiteral("La opción --%1 aparece dos veces.").arg(spec.name));
        if (parser.isSet(spec.name))
            parsed.options.set(spec.name,
                               spec.valueName.isEmpty() ? QString() : parser.value(spec.name));
    }
    for (const OptionSpec &spec : specs) {
        if (spec.required && parsed.options.value(spec.name).trimmed().isEmpty())
            throw UsageError(
                QStringLiteral("Falta la opción --%1 para \"%2\".").arg(spec.name, command));
    }
    return parsed;
}

QString
commandHelp(const QString &command, const QString &description, const QList<OptionSpec> &specs)
{
    QStringList lines {QStringLiteral("Uso: rulfex-server %1 [opciones]").arg(command),
                       description,
                       QString(),
                       QStringLiteral("Opciones:")};
    QList<QPair<QString, QString>> entries {
        {QStringLiteral("-h, --help"), QStringLiteral("Muestra esta ayuda.")}};
    for (const OptionSpec &spec : specs) {
        QString left = QStringLiteral("--") + spec.name;
        if (!spec.valueName.isEmpty())
            left += QLatin1Char(' ') + spec.valueName;
        QString right = spec.description;
        if (spec.required)
            right += QStringLiteral(" (obligatoria)");
        entries.append({left, right});
    }
    qsizetype width = 0;
    for (const auto &entry : entries)
        width = qMax(width, entry.first.size());
    for (const auto &[left, right] : entries)
        lines.append(QStringLiteral("  %1  %2").arg(left.leftJustified(width), right));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace rulfex::server
