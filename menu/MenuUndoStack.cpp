/*
 * Keeps the done and the undone changes in two lists with the newest entry last. undo() and redo()
 * send the number of the last entry to the server and then move that entry to the other list. The
 * move comes after the call, so an exception from the server leaves both lists as they were.
 */
#include "menu/MenuUndoStack.h"

#include "platform/dataset/Exception.h"

#include <utility>

namespace rulfex {

MenuUndoStack::MenuUndoStack(ServerCall call)
    : m_call(std::move(call))
{
}

void MenuUndoStack::recordLatest(int group, const QString &code, const QString &description)
{
    CallArgs args {{group, false}, {code, false}, {QVariant(), true}};
    m_call(QStringLiteral("UltimoCambio"), args);
    // An empty or non-numeric answer converts to 0, so it is refused like a change set of 0 or
    // less, before anything is recorded.
    const qint64 changeSet = args.constLast().value.toLongLong();
    if (changeSet <= 0)
        throw Exception(QStringLiteral("El servidor no registró el cambio «%1»; no se podrá "
                                       "deshacer.")
                            .arg(description));
    record(changeSet, description);
}

void MenuUndoStack::record(qint64 changeSet, const QString &description)
{
    m_done.append({changeSet, description});
    // With A and B done and B undone, recording C leaves A and C to undo and nothing to redo.
    m_undone.clear();
}

QString MenuUndoStack::undoText() const
{
    return m_done.isEmpty() ? QStringLiteral("Deshacer")
                            : QStringLiteral("Deshacer %1").arg(m_done.constLast().description);
}

QString MenuUndoStack::redoText() const
{
    return m_undone.isEmpty() ? QStringLiteral("Rehacer")
                              : QStringLiteral("Rehacer %1").arg(m_undone.constLast().description);
}

void MenuUndoStack::undo()
{
    if (m_done.isEmpty())
        throw Exception(QStringLiteral("No hay ningún cambio que deshacer."));
    CallArgs args {{m_done.constLast().changeSet, false}, {QVariant(), true}};
    m_call(QStringLiteral("DeshacerCambio"), args);
    // With A and B done, B moves over: A is the next to undo and B the next to redo.
    m_undone.append(m_done.takeLast());
}

void MenuUndoStack::redo()
{
    if (m_undone.isEmpty())
        throw Exception(QStringLiteral("No hay ningún cambio que rehacer."));
    CallArgs args {{m_undone.constLast().changeSet, false}, {QVariant(), true}};
    m_call(QStringLiteral("RehacerCambio"), args);
    m_done.append(m_undone.takeLast());
}

} // namespace rulfex
