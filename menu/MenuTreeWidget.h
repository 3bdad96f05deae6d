#pragma once

// The menu tree's view: a tree widget whose nodes are dragged to another place of the same tree.
// A drag carries the dragged node's key (its code); where it would land is asked of the owner
// before the drop indicator shows, so a refused place shows none and the drag shows the forbidden
// cursor. A drop changes nothing in the tree itself: it only reports where the node was dropped.

#include <QTreeWidget>

#include <functional>

namespace rulfex {

class MenuTreeWidget : public QTreeWidget
{
    Q_OBJECT
public:
    // The format of the dragged node's key in a drag's data.
    static const QString NodeMimeType;

    explicit MenuTreeWidget(QWidget *parent = nullptr);

    // The key of a node (its code); an empty key means the node cannot be dragged.
    std::function<QString(const QTreeWidgetItem *item)> nodeKey;
    // Whether the node of `key` may be dropped under the node of `under` (empty: the top).
    std::function<bool(const QString &key, const QString &under)> acceptsDrop;

    // Turns dragging nodes on or off (off for users who may not change the menu).
    void setNodeDragging(bool enabled);

Q_SIGNALS:
    // The node of `key` was dropped under the node of `under` (empty: the top). Sent once the
    // drag is over, so that a handler may rebuild the tree.
    void nodeDropped(const QString &key, const QString &under);

protected:
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;
    QStringList mimeTypes() const override;
    Qt::DropActions supportedDropActions() const override;
    void startDrag(Qt::DropActions supportedActions) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    // The parent a drop at the indicator's place gives: the item for a drop on it, the item's
    // parent for a drop beside it, nullptr for the top; false when there is no place.
    bool dropParent(const QPoint &position, QTreeWidgetItem *&under) const;
    static QString keyOf(const QMimeData *data);
    QString underKey(const QTreeWidgetItem *under) const;
    bool accepted(const QMimeData *data, const QTreeWidgetItem *under) const;
};

} // namespace rulfex
