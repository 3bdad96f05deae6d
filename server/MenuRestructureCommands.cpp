/*
 * Turns the `menu copy` and `menu move` command lines into calls on the menu operations and prints
 * what they stored. Each command factory pairs an option table with a handler; the handler reads
 * and cross-checks its options, opens the database, runs one operation and writes a summary
 * followed by the code table. Bad option combinations are refused before the database is opened.
 * Nothing here catches a refusal from the operation itself, so it reaches the caller and no
 * summary is printed.
 */
#include "server/MenuRestructureCommands.h"

#include "server/MenuRestructure.h"
#include "server/SchemaUpgrade.h"
#include "server/Storage.h"
#include "server/UserGroups.h"

#include <memory>

namespace rulfex::server {

namespace {

// Trimming turns a value made only of spaces into an empty one, which codeOption then refuses.
QString opt(const CommandOptions &options, const char *name)
{
    return options.value(QString::fromLatin1(name)).trimmed();
}

bool has(const CommandOptions &options, const char *name)
{
    return options.has(QString::fromLatin1(name));
}

// A value that groupCodeFromText rejects becomes a usage error prefixed with the option's name, so
// the user can tell --from-group from --to-group.
int groupOption(const CommandOptions &options, const char *name)
{
    try {
        return groupCodeFromText(opt(options, name));
    } catch (const CannotRunError &) {
        // Rethrown untouched so that it keeps its own type instead of being reported as a usage
        // error by the handler below.
        throw;
    } catch (const Exception &e) {
        throw UsageError(QStringLiteral("--%1: %2").arg(QString::fromLatin1(name), e.message()));
    }
}

QString codeOption(const CommandOptions &options, const char *name)
{
    const QString code = opt(options, name);
    if (code.isEmpty())
        throw UsageError(QStringLiteral("La opción --%1 necesita un código de nodo.")
                             .arg(QString::fromLatin1(name)));
    return code;
}

// Writes tab-separated rows under a heading, parents before children as the operation stored them.
// An empty list still prints the heading.
void printCodes(QTextStream &out, const RecodedNodes &nodes)
{
    out << "anterior\tnuevo" << Qt::endl;
    for (const auto &[from, to] : nodes.codes)
        out << from << '\t' << to << Qt::endl;
}

int copyWholeGroup(const CommandOptions &options, int fromGroup, int toGroup, QTextStream &out)
{
    if (has(options, "under"))
        throw UsageError(QStringLiteral("--under solo vale con --node: un grupo entero se copia "
                                        "en la raíz del otro."));
    // Equal answers mean both flags or neither: true == true and false == false are both refused,
    // so past this point exactly one is set.
    if (has(options, "replace") == has(options, "merge"))
        throw UsageError(QStringLiteral("Para copiar un grupo entero indique --replace o --merge "
                                        "(uno solo)."));
    const GroupCopyMode mode
        = has(options, "replace") ? GroupCopyMode::Replace : GroupCopyMode::Merge;
    // The opened database is a temporary that lasts until the end of this statement, long enough
    // for the whole copy; the result must not depend on it afterwards.
    const GroupCopyResult result
        = copyGroupMenu(*openMenuDatabase(options), fromGroup, toGroup, mode, commandActor());
    out << QStringLiteral("Menú del grupo %1 copiado en el grupo %2: %3 nodo(s) borrado(s), %4 "
                          "creado(s), %5 fusionado(s).")
               .arg(fromGroup)
               .arg(toGroup)
               .arg(result.removed)
               .arg(result.created)
               .arg(result.merged)
        << Qt::endl;
    printCodes(out, result.nodes);
    return exitDone;
}

int runMenuCopy(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const int fromGroup = groupOption(options, "from-group");
    const int toGroup = groupOption(options, "to-group");
    // The test is on presence, not on value: a blank --node goes on to codeOption and is refused,
    // rather than turning into a copy of the whole group.
    if (!has(options, "node"))
        return copyWholeGroup(options, fromGroup, toGroup, out);
    if (has(options, "replace") || has(options, "merge"))
        throw UsageError(QStringLiteral("--replace y --merge son para copiar un grupo entero, "
                                        "sin --node."));
    const QString node = codeOption(options, "node");
    // Only a missing --under means the top. One given without a code is an error, so a slip does
    // not paste the branch at the root.
    const QString under
        = has(options, "under") ? codeOption(options, "under") : QString::fromLatin1(menuTopCode);
    const RecodedNodes created
        = copyBranch(*openMenuDatabase(options), fromGroup, node, toGroup, under, commandActor());
    // The first pair is the branch's root, because parents are written before children; its second
    // half is the code the root received. constFirst needs a non-empty list, which holds because a
    // copy that succeeds stores at least the root.
    out << QStringLiteral("Rama %1 del grupo %2 copiada en el grupo %3 como %4: %5 nodo(s) "
                          "creado(s).")
               .arg(node)
               .arg(fromGroup)
               .arg(toGroup)
               .arg(created.codes.constFirst().second)
               .arg(created.codes.size())
        << Qt::endl;
    printCodes(out, created);
    return exitDone;
}

int runMenuMove(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const int group = groupOption(options, "group");
    const QString node = codeOption(options, "node");
    // Unlike a copy, a move has no default destination: giving neither option is refused just as
    // giving both is.
    if (has(options, "under") == has(options, "top"))
        throw UsageError(QStringLiteral("Indique el destino con --under CODIGO o con --top (uno "
                                        "solo)."));
    const QString under
        = has(options, "top") ? QString::fromLatin1(menuTopCode) : codeOption(options, "under");
    const RecodedNodes moved
        = moveBranch(*openMenuDatabase(options), group, node, under, commandActor());
    // As with a copy, the first pair is the root, so %3 shows its new code and %4 counts the root
    // together with its descendants.
    out << QStringLiteral("Rama %1 del grupo %2 movida a %3: %4 nodo(s).")
               .arg(node)
               .arg(group)
               .arg(moved.codes.constFirst().second)
               .arg(moved.codes.size())
        << Qt::endl;
    printCodes(out, moved);
    return exitDone;
}

} // namespace

// The table declares --node, --under, --replace and --merge as optional one by one; which of them
// may go together is decided in runMenuCopy and copyWholeGroup, so a change to an option has to be
// made in both places.
ServerCommand menuCopyCommand(const OptionDef &database)
{
    return {
        {QStringLiteral("menu"), QStringLiteral("copy")},
        QStringLiteral("Copia una rama (--node) bajo un nodo o en la raíz de un grupo, o el "
                       "menú entero de un grupo en otro (--replace o --merge), en una "
                       "transacción; la rama toma el código que propondría un alta."),
        {database,
         optionDef("from-group", "N", "Grupo de origen.", true),
         optionDef("node", "CODIGO", "Nodo raíz de la rama que se copia.", false),
         optionDef("to-group", "N", "Grupo de destino (puede ser el mismo).", true),
         optionDef(
             "under", "CODIGO", "Área o submenú bajo el que se pega; por omisión, la raíz.", false),
         optionDef(
             "replace", "", "Borra primero el menú del grupo de destino y copia el entero.", false),
         optionDef("merge",
                   "",
                   "Añade al menú del destino lo que no tiene (mismo nombre y programa).",
                   false)},
        runMenuCopy};
}

// --under and --top are both declared optional here, and runMenuMove enforces that exactly one is
// given.
ServerCommand menuMoveCommand(const OptionDef &database)
{
    return {{QStringLiteral("menu"), QStringLiteral("move")},
            QStringLiteral("Mueve una rama bajo otra área o submenú, o a la raíz, en una "
                           "transacción, con los códigos que propondría un alta."),
            {database,
             optionDef("group", "N", "Grupo del menú.", true),
             optionDef("node", "CODIGO", "Nodo raíz de la rama que se mueve.", true),
             optionDef("under", "CODIGO", "Área o submenú de destino.", false),
             optionDef("top", "", "Mueve la rama a la raíz del grupo.", false)},
            runMenuMove};
}

} // namespace rulfex::server
