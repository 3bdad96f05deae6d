#pragma once

// The commands of the menu tree's pop-up: which handler of the main form each action runs, and
// when each action or submenu of the pop-up is enabled. The form only shows the pop-up; a new
// command is one more addCommand with its handler and its rule.

#include <QList>
#include <QObject>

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

    // Enables every command and submenu for `selected`; the pop-up asks for it as it opens.
    void updateActions(SelectedNode selected);

private:
    struct Enabling
    {
        QAction *action;
        QMenu *menu;
        Rule rule;
    };

    TFrmGnGmenu &m_form;
    QList<Enabling> m_enabling;
};

} // namespace rulfex
