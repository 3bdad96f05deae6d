#pragma once

// The menu form's "Deshacer" (Ctrl+Z) and "Rehacer" (Ctrl+Y) commands: two actions of the form,
// also at the end of the tree's pop-up, whose texts name the change they act on ("Deshacer mover
// PROVEEDORES"). What they run is the session's MenuUndoStack; after each one the form reloads
// the current group's tree, since the change may have touched it.

#include "menu/MenuUndoStack.h"

#include <QObject>

#include <functional>

class QAction;
class QMenu;
class QWidget;

namespace rulfex {

class MenuUndoCommands : public QObject
{
    Q_OBJECT
public:
    // The actions act in `form` and its children; `reload` shows the current group again.
    MenuUndoCommands(QWidget &form, MenuUndoStack::ServerCall call, std::function<void()> reload);

    // Auditors change nothing: the commands stay disabled for them.
    void setAllowed(bool allowed);
    void addToPopup(QMenu &popup);

    // After a change the form stored itself: see MenuUndoStack::recordLatest().
    void recordLatest(int group, const QString &code, const QString &description);
    // After a restore from the history, which is undone like any other change.
    void record(qint64 changeSet, const QString &description);

    QAction *undoAction() const { return m_undo; }
    QAction *redoAction() const { return m_redo; }
    const MenuUndoStack &stack() const { return m_stack; }

private:
    void run(void (MenuUndoStack::*step)());
    void updateActions();

    MenuUndoStack m_stack;
    std::function<void()> m_reload;
    QAction *m_undo; // children of this object
    QAction *m_redo;
    bool m_allowed = true;
};

} // namespace rulfex
