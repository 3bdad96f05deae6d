#pragma once

// The commands of the menu tree's pop-up: which handler of the main form each action runs, when
// each action or submenu of the pop-up is enabled, and which keys pressed in the tree run them.
// The form only shows the pop-up; a new command is one more addCommand with its handler and its
// rule, and one more addKey for a key of its own.

#include <QKeyCombination>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class TFrmGnGmenu;

namespace rulfex {

// What is selected in the tree, as the commands' rules see it.
enum class SelectedNode {
    None, // nothing selected
    Area, // a node at the top of the tree
    Submenu, // a node below the top without a program
    Program, // a node below the top with a program
};

// The rules the pop-up's commands follow today.
bool addsArea(SelectedNode selected); // a management area beside the selection
bool addsChild(SelectedNode selected); // a submenu or a program under the selection

class MenuTreeActionHandler : public QObject
{
    Q_OBJECT
public:
    using Handler = void (TFrmGnGmenu::*)(QObject *Sender);
    using Rule = std::function<bool(SelectedNode)>;

    explicit MenuTreeActionHandler(TFrmGnGmenu &form);

    // `action` runs the form's `handler` (its refusals are shown); it is enabled when `rule`
    // holds for the selection, always when there is no rule.
    void addCommand(QAction *action, Handler handler, Rule rule = {});
    // A submenu of the pop-up, enabled (with its entry) when `rule` holds for the selection.
    void addSubmenu(QMenu *menu, Rule rule);
    // `action`, whose handler is connected by its owner, is enabled when `rule` holds.
    void addRule(QAction *action, Rule rule);

    // Enables every command and submenu for `selected`; the pop-up asks for it as it opens.
    void updateActions(SelectedNode selected);

    // `key`, pressed in the tree, runs `action` when `when` holds for the selection (always when
    // there is no `when`) and the pop-up offers the action for it.
    void addKey(QKeyCombination key, QAction *action, Rule when = {});
    bool hasKey(QKeyCombination key) const;
    // Runs the command of `key` for `selected`: the one command that applies, or, when several
    // do, a small menu at `position` (global) that offers them by the names of their groups under
    // the header `target`. Nothing runs when none applies.
    void runKey(QKeyCombination key, SelectedNode selected, const QString &target, QPoint position);

    // The pop-up names the node its commands act on in a section header above its items; an
    // empty `target` hides the header.
    void showTarget(QMenu *popup, const QString &target);

private:
    struct Enabling
    {
        QAction *action;
        QMenu *menu;
        Rule rule;
    };

    struct KeyBinding
    {
        QKeyCombination key;
        QAction *action;
        Rule when;
    };

    // Enabled, and inside no disabled submenu of the pop-up.
    static bool offered(const QAction *action);
    static QString groupName(const QAction *action);

    TFrmGnGmenu &m_form;
    QList<Enabling> m_enabling;
    QList<KeyBinding> m_keys;
    QAction *m_header = nullptr; // the pop-up's section header, once shown
};

} // namespace rulfex
