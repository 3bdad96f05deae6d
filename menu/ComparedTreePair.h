#pragma once

// Two groups' menus side by side, each in its own tree, with the differences marked in colour, an
// icon and words (so that they read without telling colours apart): only in the first on the left,
// only in the second on the right, another program on both. Nodes on the same path of names are
// kept in step: expanding, collapsing or choosing one does the same to its match; a node without
// a match moves the other tree to the nearest ancestor that has one, where it would be.

#include "reports/RCompararGrupos.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

// A visible node of a compared group, in the order the tree builds them.
struct ComparedTreeRow
{
    QString code;
    QString name;
    int level = 1;
    QString program;
    QString partner; // the matched node's code in the other group; empty when none
};

class ComparedTreePair : public QObject
{
    Q_OBJECT
public:
    enum Side { First, Second };

    // Both trees stay owned by their form.
    ComparedTreePair(QTreeWidget *first, QTreeWidget *second, QObject *parent = nullptr);

    // Shows both trees, fully expanded, marking each node that `differences` names.
    void show(const QString &firstCaption,
              const QList<ComparedTreeRow> &firstRows,
              const QString &secondCaption,
              const QList<ComparedTreeRow> &secondRows,
              const QList<MenuDifferenceRow> &differences);
    void clear();

    // Chooses the difference's node in the tree that has it, and its place in the other.
    void selectDifference(const MenuDifferenceRow &difference);

    QTreeWidgetItem *item(Side side, const QString &code) const;

    // The colour that marks a kind of difference, here and in the list of differences.
    static QColor markColor(const QString &kind);

private:
    struct Tree
    {
        QTreeWidget *widget = nullptr;
        QHash<QString, QTreeWidgetItem *> byCode;
        QHash<QString, QString> partnerOf;
    };

    void fill(Tree &tree, const QString &caption, const QList<ComparedTreeRow> &rows);
    void mark(Tree &tree, const QString &code, const QString &kind);
    void connectTree(Side side);
    QTreeWidgetItem *counterpart(Side side, QTreeWidgetItem *item) const;
    void followExpansion(Side side, QTreeWidgetItem *item, bool expanded);
    void followCurrent(Side side, QTreeWidgetItem *item);
    Tree &tree(Side side) { return side == First ? m_first : m_second; }
    const Tree &tree(Side side) const { return side == First ? m_first : m_second; }
    static Side other(Side side) { return side == First ? Second : First; }

    Tree m_first;
    Tree m_second;
    bool m_following = false; // set while one tree moves the other, so it does not move back
};
