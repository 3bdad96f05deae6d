/*
 * Owns the payloads through unique pointers, so removing an entry destroys its payload, while
 * growth of the vector leaves the pointers given out by append valid.
 */
#include "menu/MenuDataList.h"

#include "menu/UGnGmenu.h"

MenuDataList::MenuDataList() = default;

MenuDataList::~MenuDataList() = default;

TDatoMenu *MenuDataList::append(std::unique_ptr<TDatoMenu> dato)
{
    m_items.push_back(std::move(dato));
    return m_items.back().get();
}

void MenuDataList::removeAt(int index)
{
    m_items.erase(m_items.begin() + index);
}

void MenuDataList::clear()
{
    m_items.clear();
}
