/*
 * Keeps codes and tree items in two parallel lists, with two hashes that lead from a code or an
 * item back to its position. Appending extends the hashes in place; removing or recoding an entry
 * rebuilds them, because positions shift or another duplicate may become the first.
 */
#include "menu/MenuNodeList.h"

namespace rulfex {

void MenuNodeList::append(const QString &code, QTreeWidgetItem *item)
{
    const int position = count();
    m_codes.append(code);
    m_items.append(item);
    const QString codeKey = key(code);
    // A later duplicate does not replace the first: with "A1" at 0 and "a1" at 1, both codes are
    // found at 0.
    if (!m_firstByCode.contains(codeKey))
        m_firstByCode.insert(codeKey, position);
    m_byItem.insert(item, position);
}

void MenuNodeList::removeAt(int index)
{
    m_codes.removeAt(index);
    m_items.removeAt(index);
    rebuildIndex();
}

void MenuNodeList::setCode(int index, const QString &code)
{
    m_codes[index] = code;
    rebuildIndex();
}

void MenuNodeList::clear()
{
    m_codes.clear();
    m_items.clear();
    m_firstByCode.clear();
    m_byItem.clear();
}

int MenuNodeList::indexOf(const QString &code) const
{
    return m_firstByCode.value(key(code), -1);
}

int MenuNodeList::indexOfItem(const QTreeWidgetItem *item) const
{
    return m_byItem.value(item, -1);
}

void MenuNodeList::rebuildIndex()
{
    m_firstByCode.clear();
    m_byItem.clear();
    for (int i = 0; i < count(); ++i) {
        const QString codeKey = key(m_codes.at(i));
        if (!m_firstByCode.contains(codeKey))
            m_firstByCode.insert(codeKey, i);
        m_byItem.insert(m_items.at(i), i);
    }
}

} // namespace rulfex
