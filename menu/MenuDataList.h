#pragma once

#include <memory>
#include <vector>

class TDatoMenu;

// The payloads of the tree nodes, parallel to MenuNodeList; it owns them.
class MenuDataList
{
public:
    MenuDataList();
    ~MenuDataList();
    MenuDataList(const MenuDataList &) = delete;
    MenuDataList &operator=(const MenuDataList &) = delete;

    int count() const { return int(m_items.size()); }
    TDatoMenu *at(int index) const { return m_items.at(size_t(index)).get(); }
    TDatoMenu *append(std::unique_ptr<TDatoMenu> dato);
    void removeAt(int index);
    void clear();

private:
    std::vector<std::unique_ptr<TDatoMenu>> m_items;
};
