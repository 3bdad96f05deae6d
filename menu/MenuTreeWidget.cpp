#include "menu/MenuTreeWidget.h"

#include <QCursor>
#include <QDrag>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>

namespace rulfex {

const QString MenuTreeWidget::NodeMimeType = QStringLiteral("application/x-rulfex-menu-node");

MenuTreeWidget::MenuTreeWidget(QWidget *parent)
    : QTreeWidget(parent)
{
    setNodeDragging(false);
}

void MenuTreeWidget::setNodeDragging(bool enabled)
{
    setDragEnabled(enabled);
    setAcceptDrops(enabled);
    viewport()->setAcceptDrops(enabled);
    setDropIndicatorShown(enabled);
    setDragDropMode(enabled ? QAbstractItemView::DragDrop : QAbstractItemView::NoDragDrop);
    setDefaultDropAction(Qt::MoveAction);
}

QStringList MenuTreeWidget::mimeTypes() const
{
    return {NodeMimeType};
}

Qt::DropActions MenuTreeWidget::supportedDropActions() const
{
    return Qt::MoveAction;
}

QMimeData *MenuTreeWidget::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    const QString key = items.size() == 1 && nodeKey ? nodeKey(items.first()) : QString();
    if (key.isEmpty())
        return nullptr;
    auto *data = new QMimeData; // owned by the drag
    data->setData(NodeMimeType, key.toUtf8());
    data->setText(items.first()->text(0));
    return data;
}

QString MenuTreeWidget::keyOf(const QMimeData *data)
{
    return data && data->hasFormat(NodeMimeType) ? QString::fromUtf8(data->data(NodeMimeType))
                                                 : QString();
}

bool MenuTreeWidget::dropParent(const QPoint &position, QTreeWidgetItem *&under) const
{
    QTreeWidgetItem *item = itemAt(position);
    switch (dropIndicatorPosition()) {
    case QAbstractItemView::OnItem:
        under = item;
        return item != nullptr;
    case QAbstractItemView::AboveItem:
    case QAbstractItemView::BelowItem:
        under = item ? item->parent() : nullptr;
        return item != nullptr;
    case QAbstractItemView::OnViewport:
        under = nullptr;
        return item == nullptr;
    }
    return false;
}

QString MenuTreeWidget::underKey(const QTreeWidgetItem *under) const
{
    return under && nodeKey ? nodeKey(under) : QString();
}

bool MenuTreeWidget::accepted(const QMimeData *data, const QTreeWidgetItem *under) const
{
    const QString key = keyOf(data);
    if (key.isEmpty() || !acceptsDrop || (under && underKey(under).isEmpty()))
        return false;
    return acceptsDrop(key, underKey(under));
}

void MenuTreeWidget::startDrag(Qt::DropActions supportedActions)
{
    // The view's own drag would take the dragged row out of the tree when a move ends; here the
    // tree changes only when the server has stored the move and it is rebuilt.
    Q_UNUSED(supportedActions)
    QTreeWidgetItem *item = currentItem();
    QMimeData *data = item ? mimeData({item}) : nullptr;
    if (!data)
        return;
    auto *drag = new QDrag(this); // deleted by Qt when the drag ends
    drag->setMimeData(data);
    const QRect shown = visualItemRect(item);
    if (shown.isValid()) {
        drag->setPixmap(viewport()->grab(shown));
        drag->setHotSpot(viewport()->mapFromGlobal(QCursor::pos()) - shown.topLeft());
    }
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void MenuTreeWidget::dragMoveEvent(QDragMoveEvent *event)
{
    // The view places its indicator first; a place the owner refuses then takes it away again.
    QTreeWidget::dragMoveEvent(event);
    const QPoint position = event->position().toPoint();
    QTreeWidgetItem *under = nullptr;
    if (event->isAccepted() && dropParent(position, under) && accepted(event->mimeData(), under))
        return;
    setDropIndicatorShown(false);
    QTreeWidget::dragMoveEvent(event);
    setDropIndicatorShown(true);
    event->ignore();
    viewport()->update();
}

void MenuTreeWidget::dropEvent(QDropEvent *event)
{
    // The tree is rebuilt from the stored rows afterwards: the view moves no item itself.
    QTreeWidgetItem *under = nullptr;
    const QString key = keyOf(event->mimeData());
    const bool place = dropParent(event->position().toPoint(), under);
    stopAutoScroll();
    setState(NoState);
    viewport()->update();
    if (!place || !accepted(event->mimeData(), under)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    // Reported after the drag has ended, since the handler rebuilds the tree being dragged from.
    QTimer::singleShot(
        0, this, [this, key, parent = underKey(under)] { Q_EMIT nodeDropped(key, parent); });
}

} // namespace rulfex
