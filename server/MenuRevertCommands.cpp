/*
 * Builds two command descriptions, each pairing its command words, help text and options with a
 * handler that runs when the command is called. A handler reads its options, opens the menu
 * database, passes the work to revertChangeSet() or restoreFromHistory() and prints the result.
 * Refusals leave as exceptions, since neither handler catches any, so exitDone is returned only
 * after the work and its report.
 */
#include "server/MenuRevertCommands.h"

#include "server/MenuRevert.h"
#include "server/SchemaUpgrade.h"
#include "server/Storage.h"

#include <memory>

namespace rulfex::server {

namespace {

// Blanks around the number are ignored: " 42 " gives 42, while "0", "-3", "abc", blank text or a
// number too large for 64 bits throws UsageError.
qint64 numberOption(const CommandOptions &options, const char *name)
{
    const QString text = options.value(QString::fromLatin1(name)).trimmed();
    bool ok = false;
    const qint64 number = text.toLongLong(&ok);
    if (!ok || number <= 0)
        throw UsageError(QStringLiteral("La opción --%1 necesita un número de historial "
                                        "positivo, no «%2».")
                             .arg(QString::fromLatin1(name), text));
    return number;
}

int runMenuRevert(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // Parsed before the database is opened, so a bad number is refused without touching it.
    const qint64 changeSet = numberOption(options, "change");
    const bool redo = options.has(QStringLiteral("redo"));
    const RevertResult result
        = revertChangeSet(*openMenuDatabase(options),
                          changeSet,
                          redo ? ChangeDirection::Redo : ChangeDirection::Undo,
                          commandActor());
    // Each arg() fills the lowest marker left, so the calls must keep this order: change 12 undone
    // over 3 nodes and recorded as 15 fills %1 to %4 with 12, "deshecho", 3 and 15.
    out << QStringLiteral("Cambio %1 %2: %3 nodo(s); registrado como el cambio %4.")
               .arg(changeSet)
               .arg(redo ? QStringLiteral("rehecho") : QStringLiteral("deshecho"))
               .arg(result.nodes)
               .arg(result.changeSet)
        << Qt::endl;
    return exitDone;
}

int runMenuRestore(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const RestoreResult result = restoreFromHistory(
        *openMenuDatabase(options), numberOption(options, "entry"), commandActor());
    // The values must follow the order of the tab-separated header.
    out << result.description << Qt::endl
        << QStringLiteral("grupo\tcodigo\tpadre\tnodos\tcambio") << Qt::endl
        << result.group << '\t' << result.code << '\t' << result.parent << '\t' << result.nodes
        << '\t' << result.changeSet << Qt::endl;
    return exitDone;
}

} // namespace

ServerCommand menuRevertCommand(const OptionDef &database)
{
    // The option names must match those runMenuRevert() looks up.
    return {
        {QStringLiteral("menu"), QStringLiteral("revert")},
        QStringLiteral("Deshace un cambio del historial (todos los nodos que escribió) en "
                       "una transacción, o lo rehace con --redo; se rechaza si alguno de "
                       "esos nodos cambió después."),
        {database,
         optionDef("change", "N", "Número del cambio (columna «cambio» de menu history).", true),
         optionDef("redo", "", "Vuelve a hacer el cambio en lugar de deshacerlo.", false)},
        runMenuRevert};
}

ServerCommand menuRestoreCommand(const OptionDef &database)
{
    // Unlike --change, --entry takes the number of a single history record.
    return {
        {QStringLiteral("menu"), QStringLiteral("restore")},
        QStringLiteral("Restaura lo que cambió un registro del historial: una rama borrada "
                       "(en su lugar, o recodificada como un pegado) o el nombre y el "
                       "programa anteriores de un nodo."),
        {database,
         optionDef("entry", "N", "Número del registro (columna «numero» de menu history).", true)},
        runMenuRestore};
}

} // namespace rulfex::server
