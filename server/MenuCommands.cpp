/*
 * Defines the "menu" subcommands of the command line and runs them. Each handler reads its
 * options, opens the database through the given opener, asks the menu functions for a list and
 * prints it as tab-separated lines; only the check can also print JSON. The exit status carries
 * the result as well: diff and check return exitRefused when they have something to report, while
 * a program that no menu reaches is raised as an exception. Wrong options end in UsageError.
 */
#include "server/MenuCommands.h"
#include "server/MenuInsight.h"
#include "server/Storage.h"
#include "server/UserGroups.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace rulfex::server {

namespace {

QString opt(const CommandOptions &options, const char *name)
{
    return options.value(QString::fromLatin1(name)).trimmed();
}

// A group given as text on the command line: a bad one is a usage mistake.
int groupOption(const QString &text)
{
    try {
        return groupCodeFromText(text);
    } catch (const Exception &e) {
        throw UsageError(e.message());
    }
}

bool wantsJson(const CommandOptions &options)
{
    // Without the option the output is text, but an option given with an empty value is refused.
    // The comparison is case-sensitive, so JSON in capitals is refused too.
    if (!options.has(QStringLiteral("format")))
        return false;
    const QString format = opt(options, "format");
    if (format == QLatin1String("json"))
        return true;
    if (format == QLatin1String("text"))
        return false;
    throw UsageError(QStringLiteral("--format admite text o json: %1").arg(format));
}

// Tabs and line breaks inside a value would break the columns.
QString field(const QString &value)
{
    // Each character is replaced on its own, so a CR LF pair becomes two spaces.
    QString flat = value;
    flat.replace(QLatin1Char('\t'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .replace(QLatin1Char('\r'), QLatin1Char(' '));
    return flat;
}

void writeLine(QTextStream &out, const QStringList &fields)
{
    QStringList flat;
    for (const QString &value : fields)
        flat.append(field(value));
    // Every line goes through here, so a row keeps its number of columns whatever its values hold.
    // Qt::endl also flushes the stream.
    out << flat.join(QLatin1Char('\t')) << Qt::endl;
}

int runWhereUsed(const DatabaseOpener &open, const CommandOptions &options, QTextStream &out)
{
    const QList<ProgramUse> uses = whereUsed(*open(options), opt(options, "program"));
    for (const ProgramUse &use : uses)
        writeLine(out, {QString::number(use.group), use.groupName, use.path, use.code});
    // Nothing has been printed at this point, so an empty result shows up only as the exception.
    if (uses.isEmpty())
        throw Exception(
            QStringLiteral("Ningún menú llega al programa %1.").arg(opt(options, "program")));
    return exitDone;
}

int runDiff(const DatabaseOpener &open, const CommandOptions &options, QTextStream &out)
{
    const QStringList groups = options.values(QStringLiteral("group"));
    // Exactly two are needed, as the indexes below rely on it. Their order matters: the first one
    // given fills the "first" columns of the output.
    if (groups.size() != 2)
        throw UsageError(QStringLiteral("Indique dos grupos: --group G1 --group G2."));
    // Both groups are parsed before the database is opened, so a mistyped code is reported without
    // touching it.
    const int first = groupOption(groups.at(0));
    const int second = groupOption(groups.at(1));
    const QList<MenuDifference> differences = compareGroups(*open(options), first, second);
    for (const MenuDifference &difference : differences)
        writeLine(out,
                  {differenceKindName(difference.kind),
                   difference.path,
                   difference.firstCode,
                   difference.secondCode,
                   difference.firstProgram,
                   difference.secondProgram});
    // Differences are not an error, but they do change the status, so a script can compare two
    // groups without reading the output.
    return differences.isEmpty() ? exitDone : exitRefused;
}

QJsonObject findingObject(const MenuFinding &finding)
{
    return {{QStringLiteral("grupo"), finding.group},
            {QStringLiteral("nodo"), finding.code},
            {QStringLiteral("tipo"), findingKindName(finding.kind)},
            {QStringLiteral("ruta"), finding.codePath},
            {QStringLiteral("mensaje"), finding.message}};
}

int runCheck(const DatabaseOpener &open, const CommandOptions &options, QTextStream &out)
{
    const bool json = wantsJson(options);
    // Zero stands for all groups and is what an absent option gives.
    const int group = options.has(QStringLiteral("group")) ? groupOption(opt(options, "group")) : 0;
    // Kept in a variable because the check or repair below works on it; the options that can be
    // refused were read before opening.
    const std::unique_ptr<Storage> storage = open(options);
    const bool repair = options.has(QStringLiteral("repair"));
    // Both paths fill result.left, so the printing and the status below need not know whether a
    // repair ran. Without a repair the two counters are not printed.
    RepairResult result;
    if (repair)
        result = repairMenus(*storage, group, commandActor());
    else
        result.left = checkMenus(*storage, group);

    if (json) {
        QJsonArray findings;
        for (const MenuFinding &finding : result.left)
            findings.append(findingObject(finding));
        // The findings array is present even when empty, while the two counters appear only with
        // --repair, so a reader can tell "nothing repaired" from "no repair asked for".
        QJsonObject document {{QStringLiteral("hallazgos"), findings}};
        if (repair) {
            document.insert(QStringLiteral("ramasRecuperadas"), result.branches);
            document.insert(QStringLiteral("nodosRecodificados"), result.nodes);
        }
        out << QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact))
            << Qt::endl;
    } else {
        // With --repair the first line is this summary of three columns, even when both counts are
        // zero; the findings after it have five.
        if (repair)
            writeLine(out,
                      {QStringLiteral("recuperados"),
                       QString::number(result.branches),
                       QString::number(result.nodes)});
        for (const MenuFinding &finding : result.left)
            writeLine(out,
                      {QString::number(finding.group),
                       finding.code,
                       findingKindName(finding.kind),
                       finding.codePath,
                       finding.message});
    }
    // Only the findings left decide the status: a repair that leaves none ends with exitDone,
    // however many branches it moved.
    return result.left.isEmpty() ? exitDone : exitRefused;
}

int runEffective(const DatabaseOpener &open, const CommandOptions &options, QTextStream &out)
{
    // The list is built in full before the first line is written. An empty menu prints nothing and
    // still ends with exitDone.
    for (const EffectiveNode &node : effectiveMenu(*open(options), opt(options, "user")))
        writeLine(out, {node.code, QString::number(node.level), node.path, node.program});
    return exitDone;
}

} // namespace

QList<ServerCommand> menuCommands(const OptionDef &database, const DatabaseOpener &open)
{
    const QStringList menu {QStringLiteral("menu")};
    OptionDef twoGroups {QStringLiteral("group"),
                         QStringLiteral("N"),
                         QStringLiteral("Grupo a comparar; se indica dos veces."),
                         true};
    // runDiff() reads both values of this one option, so it has to be accepted twice.
    twoGroups.repeatable = true;
    return {
        {menu + QStringList {QStringLiteral("where-used")},
         QStringLiteral("Grupos cuyo menú llega a un programa: grupo, nombre, camino y código del "
                        "nodo, separados por tabuladores; 1 si ninguno llega."),
         {database,
          {QStringLiteral("program"),
           QStringLiteral("CODIGO"),
           QStringLiteral("Código del programa."),
           true}},
         [open](const CommandOptions &o, QTextStream &, QTextStream &out) {
             // `open` is captured by value in each handler, because the commands outlive this call
             // and a reference to the parameter could dangle. The first stream is left unnamed, as
             // these commands do not use it.
             return runWhereUsed(open, o, out);
         }},
        {menu + QStringList {QStringLiteral("diff")},
         QStringLiteral("Diferencias entre los menús de dos grupos, emparejados por el camino de "
                        "nombres: solo-primero, solo-segundo u otro-programa, camino, códigos y "
                        "programas; 0 iguales, 1 con diferencias."),
         {database, twoGroups},
         [open](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return runDiff(open, o, out);
         }},
        {menu + QStringList {QStringLiteral("check")},
         QStringLiteral("Revisa los menús: grupo, nodo, tipo, camino de códigos y mensaje de cada "
                        "hallazgo; con --repair cuelga las ramas huérfanas del área "
                        "RECUPERADOS. 0 sin hallazgos, 1 con hallazgos."),
         {database,
          {QStringLiteral("group"),
           QStringLiteral("N"),
           QStringLiteral("Solo este grupo; por omisión todos."),
           false},
          {QStringLiteral("repair"),
           QString(),
           QStringLiteral("Repara las ramas huérfanas en una transacción; el resto se informa."),
           false},
          {QStringLiteral("format"),
           QStringLiteral("text|json"),
           QStringLiteral("Formato de salida; por omisión text."),
           false}},
         [open](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return runCheck(open, o, out);
         }},
        {menu + QStringList {QStringLiteral("effective")},
         QStringLiteral("El menú que ve un usuario: código, nivel, camino y programa de cada nodo, "
                        "sin los programas que faltan o cuyo módulo no está instalado."),
         {database,
          {QStringLiteral("user"),
           QStringLiteral("CODIGO"),
           QStringLiteral("Código del usuario."),
           true}},
         [open](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return runEffective(open, o, out);
         }},
    };
}

} // namespace rulfex::server
