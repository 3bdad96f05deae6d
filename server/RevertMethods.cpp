/*
 * Exposes undo, redo, restore and history reading as methods called by name. callRevertMethod
 * passes the table to callServerMethod, and each handler turns its text arguments into numbers and
 * codes, calls the history or revert function and flattens the result into a plain list. Clients
 * read those lists by position, so the order of the values is part of the contract.
 */
#include "server/RevertMethods.h"

#include "server/MenuHistory.h"
#include "server/MenuRevert.h"
#include "server/ServerMethod.h"
#include "server/UserGroups.h"

#include "platform/dataset/Exception.h"

#include <functional>

namespace rulfex::server {

namespace {

// Reads a change set or history record number. Text that is empty, not a whole number or too large
// for 64 bits clears ok, while 0 and negatives fail the second test: " 42 " gives 42, "42a" and
// "-3" throw.
qint64 numberArgument(const CallArgs &args, int index, const QString &method)
{
    bool ok = false;
    const qint64 number = args.at(index).value.toString().trimmed().toLongLong(&ok);
    if (!ok || number <= 0)
        throw Exception(QStringLiteral("El argumento %1 del método %2 debe ser un número de "
                                       "historial positivo.")
                            .arg(index + 1)
                            .arg(method));
    return number;
}

QVariant revertAnswer(const RevertResult &result)
{
    return QVariantList {result.changeSet, result.nodes};
}

QVariant undoMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    return revertAnswer(revertChangeSet(storage,
                                        numberArgument(args, 0, QStringLiteral("DeshacerCambio")),
                                        ChangeDirection::Undo,
                                        session.userCode));
}

QVariant redoMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    return revertAnswer(revertChangeSet(storage,
                                        numberArgument(args, 0, QStringLiteral("RehacerCambio")),
                                        ChangeDirection::Redo,
                                        session.userCode));
}

QVariant restoreMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    const RestoreResult result = restoreFromHistory(
        storage, numberArgument(args, 0, QStringLiteral("RestaurarHistorial")), session.userCode);
    // Seven values in fixed order; the group, code and parent come from the result, so the client
    // learns where the node now stands even when it was re-coded.
    return QVariantList {result.changeSet,
                         result.group,
                         result.code,
                         result.parent,
                         result.recoded ? QStringLiteral("S") : QStringLiteral("N"),
                         result.nodes,
                         result.description};
}

// An empty node code is passed on rather than refused, because here it is a valid way to ask about
// the group.
QVariant latestMethod(Storage &storage, const LoginInfo &session, const CallArgs &args)
{
    return latestChangeSet(storage,
                           groupCodeFromText(args.at(0).value.toString()),
                           args.at(1).value.toString().trimmed(),
                           session.userCode);
}

// Adds exactly four cells in either case, so that the columns after them keep their positions when
// a state is absent.
void appendState(QVariantList &row, const std::optional<NodeState> &state)
{
    if (!state) {
        row += QVariantList {QVariant(), QVariant(), QVariant(), QVariant()};
        return;
    }
    // Adding a list to a list joins their elements, which keeps the row flat.
    row += QVariantList {state->code, state->name, state->parent, state->program};
}

// The session is left unnamed because it plays no part in what is read: the records of all users
// are returned.
QVariant historyMethod(Storage &storage, const LoginInfo &, const CallArgs &args)
{
    const int group = groupCodeFromText(args.at(0).value.toString());
    const QString code = args.at(1).value.toString().trimmed();
    // Without a node code the whole group's records are read, with the other filter fields left at
    // their defaults; with one, the node's own history is followed.
    const QList<HistoryEntry> entries = code.isEmpty() ? readHistory(storage, {group, {}, {}})
                                                       : nodeHistory(storage, group, code);
    QVariantList answer;
    for (const HistoryEntry &entry : entries) {
        QVariantList row {entry.number,
                          entry.changeSet,
                          entry.when,
                          entry.user,
                          entry.command,
                          entry.action,
                          entry.group};
        // Old state before new: after the seven leading values, cells 7 to 10 hold the old node
        // and 11 to 14 the new one, counted from zero.
        appendState(row, entry.before);
        appendState(row, entry.after);
        answer.append(QVariant(row));
    }
    return answer;
}

const QList<ServerMethod> &revertMethods()
{
    // The flag marks the methods that change the menu; the last two only read. As the count
    // includes the by-reference answer, UltimoCambio with its two inputs has 3.
    static const QList<ServerMethod> methods {
        {QStringLiteral("DeshacerCambio"), 2, true, undoMethod},
        {QStringLiteral("RehacerCambio"), 2, true, redoMethod},
        {QStringLiteral("RestaurarHistorial"), 2, true, restoreMethod},
        {QStringLiteral("UltimoCambio"), 3, false, latestMethod},
        {QStringLiteral("LeerHistorial"), 3, false, historyMethod},
    };
    return methods;
}

} // namespace

bool callRevertMethod(Storage &storage,
                      const LoginInfo &session,
                      const QString &methodName,
                      CallArgs &args)
{
    return callServerMethod(revertMethods(), storage, session, methodName, args);
}

} // namespace rulfex::server
