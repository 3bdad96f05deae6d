#pragma once

#include <QHash>
#include <QList>
#include <QString>

class QTreeWidgetItem;

namespace rulfex {

// One entry per tree node, in creation order: the node's code and the tree item. Codes are found
// without regard to case, first match first, duplicates kept; two hashes beside the entries keep
// the look-ups from scanning every node.
class MenuNodeList
{
public:
    // Positions are 16-bit: a group's menu holds at most this many nodes.
    static constexpr int MaxNodes = 32767;

    int count() const { return int(m_codes.size()); }
    bool isFull() const { return count() >= MaxNodes; }
    const QString &code(int index) const { return m_codes.at(index); }
    QTreeWidgetItem *item(int index) const { return m_items.at(index); }

    void append(const QString &code, QTreeWidgetItem *item);
    void removeAt(int index);
    void setCode(int index, const QString &code);
    void clear();

    int indexOf(const QString &code) const; // -1 when missing
    int indexOfItem(const QTreeWidgetItem *item) const; // -1 when missing

private:
    static QString key(const QString &code) { return code.toCaseFolded(); }
    void rebuildIndex();

    QList<QString> m_codes;
    QList<QTreeWidgetItem *> m_items;
    QHash<QString, int> m_firstByCode;
    QHash<const QTreeWidgetItem *, int> m_byItem;
};

} // namespace rulfex
