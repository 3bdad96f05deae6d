/*
 * Ties an undo stack to two actions of a form. A triggered action goes through run(), which
 * performs one stack step, then refreshes the actions and reloads the form whether or not the step
 * threw. Recording a change or switching the permission also ends in updateActions(), so the texts
 * and enabled states follow the stack.
 */
#include "menu/MenuUndoCommands.h"

#include "framework/ConnectHandler.h"

#include <QAction>
#include <QMenu>
#include <QWidget>

#include <utility>

namespace rulfex {

namespace {

QAction *formAction(QObject &owner, QWidget &form, const char *name, QKeySequence::StandardKey key)
{
    auto *action = new QAction(&owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcut(QKeySequence(key));
    // The shortcut works while the focus is in the form or one of its children, so other windows
    // keep their own Ctrl+Z.
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    form.addAction(action);
    return action;
}

} // namespace

// The form owns this object and this object owns the two actions, so nothing here is deleted by
// hand.
MenuUndoCommands::MenuUndoCommands(QWidget &form,
                                   MenuUndoStack::ServerCall call,
                                   std::function<void()> reload)
    : QObject(&form)
    , m_stack(std::move(call))
    , m_reload(std::move(reload))
    , m_undo(formAction(*this, form, "Deshacer1", QKeySequence::Undo))
    , m_redo(formAction(*this, form, "Rehacer1", QKeySequence::Redo))
{
    // Ctrl+Y as well where the platform's redo key is another one.
    if (!m_redo->shortcuts().contains(QKeySequence(Qt::ControlModifier | Qt::Key_Y)))
        m_redo->setShortcuts(m_redo->shortcuts() << QKeySequence(Qt::ControlModifier | Qt::Key_Y));
    connect(m_undo, &QAction::triggered, this, [this] { run(&MenuUndoStack::undo); });
    connect(m_redo, &QAction::triggered, this, [this] { run(&MenuUndoStack::redo); });
    updateActions();
}

void MenuUndoCommands::setAllowed(bool allowed)
{
    m_allowed = allowed;
    updateActions();
}

void MenuUndoCommands::addToPopup(QMenu &popup)
{
    popup.addSeparator();
    popup.addAction(m_undo);
    popup.addAction(m_redo);
}

// When the stack throws, it has recorded nothing, so the skipped updateActions() leaves no stale
// text.
void MenuUndoCommands::recordLatest(int group, const QString &code, const QString &description)
{
    m_stack.recordLatest(group, code, description);
    updateActions();
}

void MenuUndoCommands::record(qint64 changeSet, const QString &description)
{
    m_stack.record(changeSet, description);
    updateActions();
}

void MenuUndoCommands::run(void (MenuUndoStack::*step)())
{
    // The actions are already disabled without permission; this keeps run() itself from calling
    // the server then.
    if (!m_allowed)
        return;
    runHandler([&] {
        // A refusal leaves the menu as it was, but someone else changed it: show what is there.
        struct ReloadAtEnd
        {
            MenuUndoCommands &commands;
            ~ReloadAtEnd()
            {
                commands.updateActions();
                // This runs in a destructor, perhaps while a refusal is unwinding, where an
                // escaping exception would end the program; hence a runHandler of its own for the
                // reload.
                runHandler(commands.m_reload);
            }
        } reloadAtEnd {*this};
        (m_stack.*step)();
    });
}

void MenuUndoCommands::updateActions()
{
    m_undo->setText(m_stack.undoText());
    m_redo->setText(m_stack.redoText());
    m_undo->setEnabled(m_allowed && m_stack.canUndo());
    m_redo->setEnabled(m_allowed && m_stack.canRedo());
}

} // namespace rulfex
