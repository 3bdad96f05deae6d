/*
 * Keeps two lists, enabling rules and key bindings, that are filled at set-up and read whenever
 * the pop-up opens or a key is pressed. updateActions turns the rules into enabled flags on the
 * actions and submenus, and runKey refreshes those flags before it reads them through offered.
 * Keys and pop-up therefore share one set of rules, and a key's own condition can only narrow
 * them.
 */
#include "menu/MenuTreeActionHandler.h"

#include "framework/ConnectHandler.h"
#include "menu/UGnGmenu.h"

#include <QAction>
#include <QMenu>
#include <QTreeWidget>

#include <algorithm>

namespace rulfex {

bool addsArea(SelectedNode selected)
{
    return selected == SelectedNode::None || selected == SelectedNode::Area;
}

// Holds with nothing selected too, not just for an area or a submenu.
bool addsChild(SelectedNode selected)
{
    return selected != SelectedNode::Program;
}

MenuTreeActionHandler::MenuTreeActionHandler(TFrmGnGmenu &form)
    : QObject(&form)
    , m_form(form)
{
}

// Without a rule no entry is stored, so updateActions leaves the action's enabled state as it is.
void MenuTreeActionHandler::addCommand(QAction *action, Handler handler, Rule rule)
{
    connectHandler(action, &QAction::triggered, &m_form, handler);
    if (rule)
        m_enabling.append({action, nullptr, std::move(rule)});
}

// The rule must not be empty: updateActions calls it unchecked, and an empty std::function throws.
void MenuTreeActionHandler::addRule(QAction *action, Rule rule)
{
    m_enabling.append({action, nullptr, std::move(rule)});
}

void MenuTreeActionHandler::addSubmenu(QMenu *menu, Rule rule)
{
    m_enabling.append({nullptr, menu, std::move(rule)});
}

void MenuTreeActionHandler::updateActions(SelectedNode selected)
{
    for (const Enabling &entry : std::as_const(m_enabling)) {
        const bool enabled = entry.rule(selected);
        if (entry.menu) {
            entry.menu->setEnabled(enabled);
            // offered reads both flags, the menu's own and that of its entry in the parent menu,
            // so both are set.
            entry.menu->menuAction()->setEnabled(enabled);
        } else {
            entry.action->setEnabled(enabled);
        }
    }
}

void MenuTreeActionHandler::addKey(QKeyCombination key, QAction *action, Rule when)
{
    m_keys.append({key, action, std::move(when)});
}

// Tells only whether the key is bound; runKey may still find no command that applies.
bool MenuTreeActionHandler::hasKey(QKeyCombination key) const
{
    return std::any_of(m_keys.cbegin(), m_keys.cend(), [key](const KeyBinding &binding) {
        return binding.key == key;
    });
}

namespace {

// The menus that hold `action`: its group of the pop-up, or the pop-up itself.
QList<QMenu *> groupsOf(const QAction *action)
{
    QList<QMenu *> groups;
    for (QObject *holder : action->associatedObjects()) {
        if (auto *menu = qobject_cast<QMenu *>(holder))
            groups.append(menu);
    }
    return groups;
}

} // namespace

// An action held by no menu depends on its own flag alone, since all_of is true for an empty list.
bool MenuTreeActionHandler::offered(const QAction *action)
{
    const QList<QMenu *> groups = groupsOf(action);
    return action->isEnabled() && std::all_of(groups.cbegin(), groups.cend(), [](QMenu *group) {
               return group->isEnabled() && group->menuAction()->isEnabled();
           });
}

QString MenuTreeActionHandler::groupName(const QAction *action)
{
    // A command straight in the pop-up (a menu without a title) goes by its own caption.
    for (const QMenu *group : groupsOf(action)) {
        if (!group->title().isEmpty())
            return group->title();
    }
    return action->text();
}

void MenuTreeActionHandler::runKey(QKeyCombination key,
                                   SelectedNode selected,
                                   const QString &target,
                                   QPoint position)
{
    // The key offers what the pop-up would offer for the same selection.
    updateActions(selected);
    QList<QAction *> commands;
    for (const KeyBinding &binding : std::as_const(m_keys)) {
        if (binding.key == key && (!binding.when || binding.when(selected))
            && offered(binding.action))
            commands.append(binding.action);
    }
    if (commands.size() == 1) {
        commands.first()->trigger();
        return;
    }
    if (commands.isEmpty())
        return;

    auto *choice = new QMenu(m_form.TreeView1);
    choice->setObjectName(QStringLiteral("MenuTreeKeyChoice"));
    choice->setAccessibleName(target);
    choice->setAttribute(Qt::WA_DeleteOnClose);
    if (!target.isEmpty())
        choice->addSection(target);
    // New entries trigger the commands, so they can show the group's title while each command
    // keeps its own caption.
    for (QAction *command : std::as_const(commands))
        choice->addAction(groupName(command), command, &QAction::trigger);
    // A header takes index 0, so the first command is at 1 with a target and at 0 without one.
    choice->setActiveAction(choice->actions().value(target.isEmpty() ? 0 : 1));
    choice->popup(position);
}

void MenuTreeActionHandler::showTarget(QMenu *popup, const QString &target)
{
    // The header is created once, in the pop-up of the first call; later calls only change its
    // text and visibility, whatever pop-up they pass.
    if (!m_header) {
        QAction *first = popup->actions().value(0);
        m_header = popup->insertSection(first, target);
        m_header->setObjectName(QStringLiteral("MenuTreeTarget"));
    }
    m_header->setText(target);
    m_header->setVisible(!target.isEmpty());
}

} // namespace rulfex
