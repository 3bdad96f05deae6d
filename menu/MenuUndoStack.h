#pragma once

// The session's changes of the menus, to undo and redo them (Ctrl+Z / Ctrl+Y) for as long as the
// module stays loaded, across groups. Each entry is a change set that the server recorded; undo
// and redo ask the server to take it back or to do it again, which it refuses, storing nothing,
// when someone changed those nodes since. A refused entry stays where it was. No widgets here:
// the form shows the texts and reloads its tree.

#include "platform/dataset/DataTypes.h"

#include <QList>
#include <QString>

#include <functional>

namespace rulfex {

class MenuUndoStack
{
public:
    // Calls a late-bound method of the menu server; the answer comes back in the last argument.
    using ServerCall = std::function<void(const QString &method, CallArgs &args)>;

    explicit MenuUndoStack(ServerCall call);

    // Records the newest change set that the signed-in user made in `group` on the node `code`
    // (as the server answers it), described as `description` ("mover PROVEEDORES"). A new change
    // forgets what was undone.
    void recordLatest(int group, const QString &code, const QString &description);
    void record(qint64 changeSet, const QString &description);

    bool canUndo() const { return !m_done.isEmpty(); }
    bool canRedo() const { return !m_undone.isEmpty(); }
    // "Deshacer mover PROVEEDORES", "Rehacer ..."; "Deshacer" / "Rehacer" alone when empty.
    QString undoText() const;
    QString redoText() const;

    // Take back the newest change / do again the newest undone one. Throw rulfex::Exception with
    // the server's refusal, and then nothing moves.
    void undo();
    void redo();

private:
    struct Entry
    {
        qint64 changeSet = 0;
        QString description;
    };

    ServerCall m_call;
    QList<Entry> m_done;
    QList<Entry> m_undone;
};

} // namespace rulfex
