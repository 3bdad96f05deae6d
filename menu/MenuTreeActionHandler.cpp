#include "menu/MenuTreeActionHandler.h"

#include "framework/ConnectHandler.h"
#include "menu/UGnGmenu.h"

#include <QAction>
#include <QMenu>

namespace rulfex {

bool addsArea(SelectedNode selected)
{
    return selected == SelectedNode::None || selected == SelectedNode::Area;
}

bool addsChild(SelectedNode selected)
{
    return selected != SelectedNode::Program;
}

MenuTreeActionHandler::MenuTreeActionHandler(TFrmGnGmenu &form)
    : QObject(&form)
    , m_form(form)
{
}

void MenuTreeActionHandler::addCommand(QAction *action, Handler handler, Rule rule)
{
    connectHandler(action, &QAction::triggered, &m_form, handler);
    if (rule)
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
            entry.menu->menuAction()->setEnabled(enabled);
        } else {
            entry.action->setEnabled(enabled);
        }
    }
}

} // namespace rulfex
