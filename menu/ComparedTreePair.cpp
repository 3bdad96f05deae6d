/*
 * Shows two menus side by side in two tree widgets, marks the nodes that differ and keeps the
 * trees in step. show builds both sides from flat rows, recording each item by its code and the
 * code of its partner in the other tree. From then on the widgets' expand, collapse and
 * current-item signals look up those maps to move the other tree. Both directions share
 * m_following: while it is set the slots return at once, so a change made here is not echoed back.
 */
#include "menu/ComparedTreePair.h"

#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QTreeWidget>

#include <utility>

namespace {

// The order must match the list of texts built in fill; ColumnCount is the bound of the loops over
// columns.
enum Column { NameColumn, CodeColumn, ProgramColumn, MarkColumn, ColumnCount };

// These are compared with the kind of a difference row; a kind that equals neither is drawn,
// coloured and labelled as another program.
const QString onlyFirst = QStringLiteral("solo-primero");
const QString onlySecond = QStringLiteral("solo-segundo");

// Each kind has its own shape, so the icon tells it apart without its colour: a triangle pointing
// to the side that has the node, or an unequal sign for another program.
QIcon markIcon(const QString &kind)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = ComparedTreePair::markColor(kind);
    if (kind == onlyFirst || kind == onlySecond) {
        QPainterPath triangle;
        if (kind == onlyFirst) {
            triangle.moveTo(3, 8);
            triangle.lineTo(13, 2);
            triangle.lineTo(13, 14);
        } else {
            triangle.moveTo(13, 8);
            triangle.lineTo(3, 2);
            triangle.lineTo(3, 14);
        }
        triangle.closeSubpath();
        painter.fillPath(triangle, color);
    } else {
        painter.setPen(QPen(color, 2));
        painter.drawLine(QPointF(2, 6), QPointF(14, 6));
        painter.drawLine(QPointF(2, 10), QPointF(14, 10));
        painter.drawLine(QPointF(11, 2), QPointF(5, 14));
    }
    return QIcon(pixmap);
}

QString markText(const QString &kind)
{
    if (kind == onlyFirst)
        return QStringLiteral("Solo en el primero");
    if (kind == onlySecond)
        return QStringLiteral("Solo en el segundo");
    return QStringLiteral("Otro programa");
}

} // namespace

ComparedTreePair::ComparedTreePair(QTreeWidget *first, QTreeWidget *second, QObject *parent)
    : QObject(parent)
{
    m_first.widget = first;
    m_second.widget = second;
    // connectTree reads the widget from the side's Tree, so both widgets have to be stored first.
    connectTree(First);
    connectTree(Second);
}

QColor ComparedTreePair::markColor(const QString &kind)
{
    // Blue, vermilion and purple stay apart for the common kinds of colour blindness.
    if (kind == onlyFirst)
        return QColor(0, 90, 170);
    if (kind == onlySecond)
        return QColor(190, 75, 0);
    return QColor(140, 40, 120);
}

void ComparedTreePair::connectTree(Side side)
{
    QTreeWidget *widget = tree(side).widget;
    connect(widget, &QTreeWidget::itemExpanded, this, [this, side](QTreeWidgetItem *item) {
        followExpansion(side, item, true);
    });
    connect(widget, &QTreeWidget::itemCollapsed, this, [this, side](QTreeWidgetItem *item) {
        followExpansion(side, item, false);
    });
    connect(widget, &QTreeWidget::currentItemChanged, this, [this, side](QTreeWidgetItem *current) {
        followCurrent(side, current);
    });
}

void ComparedTreePair::clear()
{
    // Clearing a widget can change its current item, and the slot would then act on the other
    // tree. The previous value is put back at the end instead of false, so a call made while
    // following is suspended does not resume it early.
    const bool following = std::exchange(m_following, true);
    for (Tree *side : {&m_first, &m_second}) {
        side->widget->clear();
        // The map holds plain pointers to items the widget has just deleted, so it has to be
        // emptied along with it.
        side->byCode.clear();
        side->partnerOf.clear();
    }
    m_following = following;
}

void ComparedTreePair::show(const QString &firstCaption,
                            const QList<ComparedTreeRow> &firstRows,
                            const QString &secondCaption,
                            const QList<ComparedTreeRow> &secondRows,
                            const QList<MenuDifferenceRow> &differences)
{
    clear();
    const bool following = std::exchange(m_following, true);
    fill(m_first, firstCaption, firstRows);
    fill(m_second, secondCaption, secondRows);
    // An empty code means the node is missing on that side; a difference that carries both codes
    // is marked in both trees.
    for (const MenuDifferenceRow &difference : differences) {
        if (!difference.firstCode.isEmpty())
            mark(m_first, difference.firstCode, difference.kind);
        if (!difference.secondCode.isEmpty())
            mark(m_second, difference.secondCode, difference.kind);
    }
    for (Tree *side : {&m_first, &m_second}) {
        // Expanding and measuring come after the marking, so that the mark texts and the deeper
        // rows count towards the column widths.
        side->widget->expandAll();
        for (int column = 0; column < ColumnCount; ++column)
            side->widget->resizeColumnToContents(column);
    }
    m_following = following;
}

void ComparedTreePair::fill(Tree &tree, const QString &caption, const QList<ComparedTreeRow> &rows)
{
    tree.widget->headerItem()->setText(NameColumn, caption);
    // The rows come parents first, each followed by its branch: the last node of each level is
    // the parent of the next deeper one.
    QList<QTreeWidgetItem *> lastOfLevel;
    for (const ComparedTreeRow &row : rows) {
        const QStringList texts {row.name, row.code, row.program, QString()};
        // Levels start at 1. For levels 1, 2, 3, 2 the depths are 0, 1, 2, 1, and the fourth row
        // hangs from the first. A row that skips a level, such as 3 straight after 1, is held to
        // depth 1 and becomes a child of the last node there is.
        const int depth = qMin(row.level - 1, int(lastOfLevel.size()));
        QTreeWidgetItem *item = depth == 0 ? new QTreeWidgetItem(tree.widget, texts)
                                           : new QTreeWidgetItem(lastOfLevel.at(depth - 1), texts);
        // Drops the previous node of this depth and those below it, whose branches are finished,
        // so that later rows cannot attach to them.
        lastOfLevel.resize(depth);
        lastOfLevel.append(item);
        tree.byCode.insert(row.code, item);
        if (!row.partner.isEmpty())
            tree.partnerOf.insert(row.code, row.partner);
    }
}

void ComparedTreePair::mark(Tree &tree, const QString &code, const QString &kind)
{
    QTreeWidgetItem *node = tree.byCode.value(code);
    // A code without a row in this tree is passed over, and the rest of the differences are still
    // marked.
    if (!node)
        return;
    node->setText(MarkColumn, markText(kind));
    node->setIcon(MarkColumn, markIcon(kind));
    // The raw kind is kept beside the Spanish label, so it can be read back from the item without
    // interpreting the text.
    node->setData(MarkColumn, Qt::UserRole, kind);
    const QBrush brush(markColor(kind));
    for (int column = 0; column < ColumnCount; ++column)
        node->setForeground(column, brush);
    QFont bold = node->font(NameColumn);
    bold.setBold(true);
    node->setFont(NameColumn, bold);
}

QTreeWidgetItem *ComparedTreePair::item(Side side, const QString &code) const
{
    return tree(side).byCode.value(code);
}

QTreeWidgetItem *ComparedTreePair::counterpart(Side side, QTreeWidgetItem *node) const
{
    const Tree &from = tree(side);
    // Climbs from the node to the nearest ancestor, itself included, that has a partner. If 01005
    // has none but its parent 01 is paired with 02, the answer is the item of 02 in the other
    // tree. Without a partner up to the root the result is null.
    for (QTreeWidgetItem *at = node; at; at = at->parent()) {
        const QString partner = from.partnerOf.value(at->text(CodeColumn));
        if (!partner.isEmpty())
            return tree(other(side)).byCode.value(partner);
    }
    return nullptr;
}

void ComparedTreePair::followExpansion(Side side, QTreeWidgetItem *node, bool expanded)
{
    if (m_following)
        return;
    // Only the node's own partner is used here, not that of an ancestor as in counterpart;
    // otherwise collapsing an unpaired node would fold a whole branch on the other side.
    const QString partner = tree(side).partnerOf.value(node->text(CodeColumn));
    QTreeWidgetItem *match = tree(other(side)).byCode.value(partner);
    if (!match)
        return;
    const bool following = std::exchange(m_following, true);
    match->setExpanded(expanded);
    m_following = following;
}

void ComparedTreePair::followCurrent(Side side, QTreeWidgetItem *current)
{
    if (m_following)
        return;
    QTreeWidget *otherWidget = tree(other(side)).widget;
    const bool following = std::exchange(m_following, true);
    if (QTreeWidgetItem *match = current ? counterpart(side, current) : nullptr) {
        otherWidget->setCurrentItem(match);
        // Scrolling to an item opens its collapsed ancestors, which emits itemExpanded;
        // m_following is still set, so those expansions do not travel back.
        otherWidget->scrollToItem(match);
    } else {
        // With no match the other tree is left without a selection, so that an earlier node does
        // not look like the counterpart of this one.
        otherWidget->setCurrentItem(nullptr);
        otherWidget->clearSelection();
    }
    m_following = following;
}

void ComparedTreePair::selectDifference(const MenuDifferenceRow &difference)
{
    // When the difference has both codes the first tree is the one selected, and the second is
    // moved through the partner lookup.
    const Side side = difference.firstCode.isEmpty() ? Second : First;
    const QString code = side == First ? difference.firstCode : difference.secondCode;
    QTreeWidgetItem *node = item(side, code);
    if (!node)
        return;
    tree(side).widget->setCurrentItem(node);
    tree(side).widget->scrollToItem(node);
    followCurrent(side, node); // also when it was current already and the other tree moved since
}
