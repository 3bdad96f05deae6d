/*
 * Searches the menu tree from a text box and moves the tree's selection to the matches. Typing
 * reveals the first match from the top, while the buttons and keys go through step, which walks on
 * from the selected node. Nothing is cached: the nodes are gathered from the tree for each search
 * and each count, so a reloaded or edited tree needs no notice to the bar. The position is the
 * tree's own current item, and the counter is worked out again when that item changes.
 */
#include "menu/MenuFindBar.h"

#include <QAction>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace rulfex {

namespace {

// Every node of the tree, parents before their children, in the order the tree shows them.
QList<QTreeWidgetItem *> nodesInOrder(const QTreeWidget &tree)
{
    // A stack in place of recursion: the last entry is taken first, so siblings are pushed in
    // reverse. With A (child A1) and B at the top, pending starts as B, A; A is taken and A1
    // pushed, which gives A, A1, B.
    QList<QTreeWidgetItem *> nodes;
    QList<QTreeWidgetItem *> pending;
    for (int i = tree.topLevelItemCount() - 1; i >= 0; --i)
        pending.append(tree.topLevelItem(i));
    while (!pending.isEmpty()) {
        QTreeWidgetItem *node = pending.takeLast();
        nodes.append(node);
        for (int i = node->childCount() - 1; i >= 0; --i)
            pending.append(node->child(i));
    }
    return nodes;
}

QToolButton *toolButton(const QString &name, const QString &text, const QString &tip, QWidget *bar)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setAutoRaise(true);
    // Reached with Tab but not by clicking, so a click on next or previous leaves the focus in the
    // search box and typing can go on.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

} // namespace

MenuFindBar::MenuFindBar(QTreeWidget &tree, CodeOf codeOf, QWidget &keyScope, QWidget *parent)
    : QWidget(parent)
    , m_tree(tree)
    , m_codeOf(std::move(codeOf))
{
    setObjectName(QStringLiteral("MenuFindBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    LblBuscar = new QLabel(QStringLiteral("Buscar en el menú"), this);
    LblBuscar->setObjectName(QStringLiteral("LblBuscar"));
    EdtBuscar = new QLineEdit(this);
    EdtBuscar->setObjectName(QStringLiteral("EdtBuscar"));
    EdtBuscar->setPlaceholderText(QStringLiteral("Nombre, código o programa"));
    EdtBuscar->setToolTip(QStringLiteral("Buscar por nombre, código o programa (Ctrl+F)"));
    EdtBuscar->setAccessibleName(QStringLiteral("Buscar en el menú"));
    EdtBuscar->setClearButtonEnabled(true);
    LblBuscar->setBuddy(EdtBuscar);
    BtnAnterior = toolButton(QStringLiteral("BtnAnterior"),
                             QStringLiteral("▲"),
                             QStringLiteral("Coincidencia anterior (Mayús+F3)"),
                             this);
    BtnSiguiente = toolButton(QStringLiteral("BtnSiguiente"),
                              QStringLiteral("▼"),
                              QStringLiteral("Coincidencia siguiente (F3)"),
                              this);
    LblCoincidencias = new QLabel(this);
    LblCoincidencias->setObjectName(QStringLiteral("LblCoincidencias"));
    BtnExpandir = toolButton(QStringLiteral("BtnExpandir"),
                             QStringLiteral("+"),
                             QStringLiteral("Expandir todo el árbol"),
                             this);
    BtnContraer = toolButton(QStringLiteral("BtnContraer"),
                             QStringLiteral("−"),
                             QStringLiteral("Contraer todo el árbol"),
                             this);
    BtnActualizar = toolButton(QStringLiteral("BtnActualizar"),
                               QStringLiteral("↻"),
                               QStringLiteral("Volver a cargar el menú del grupo (F5)"),
                               this);

    // Room for three-digit counts is kept from the start, so the search box does not change width
    // as the counter goes from empty to "3 de 12".
    LblCoincidencias->setMinimumWidth(
        LblCoincidencias->fontMetrics().horizontalAdvance(QStringLiteral("888 de 888")));
    // As tall as the form's edits: the bar sits in their row.
    EdtBuscar->setFixedHeight(22);
    for (QToolButton *button : {BtnAnterior, BtnSiguiente, BtnExpandir, BtnContraer, BtnActualizar})
        button->setFixedSize(22, 22);

    row->addWidget(EdtBuscar, 1);
    row->addWidget(BtnAnterior);
    row->addWidget(BtnSiguiente);
    row->addWidget(LblCoincidencias);
    row->addWidget(BtnExpandir);
    row->addWidget(BtnContraer);
    row->addWidget(BtnActualizar);

    // textEdited comes from the user's typing and not from setText, so filling the box from code
    // does not move the selection. The counter is updated here as well because the current item
    // may stay the same, or nothing may match, and then currentItemChanged is not emitted.
    connect(EdtBuscar, &QLineEdit::textEdited, this, [this] {
        const QList<QTreeWidgetItem *> found = matchingNodes();
        if (!found.isEmpty())
            reveal(found.first());
        updateCounter();
    });
    connect(BtnSiguiente, &QToolButton::clicked, this, &MenuFindBar::findNext);
    connect(BtnAnterior, &QToolButton::clicked, this, &MenuFindBar::findPrevious);
    connect(BtnExpandir, &QToolButton::clicked, &m_tree, &QTreeWidget::expandAll);
    connect(BtnContraer, &QToolButton::clicked, &m_tree, &QTreeWidget::collapseAll);
    connect(BtnActualizar, &QToolButton::clicked, this, &MenuFindBar::refreshRequested);
    connect(&m_tree, &QTreeWidget::currentItemChanged, this, &MenuFindBar::updateCounter);
    // Enter and Esc in the box are taken by eventFilter before the line edit handles them.
    EdtBuscar->installEventFilter(this);
    addKeys(keyScope);
}

void MenuFindBar::addKeys(QWidget &keyScope)
{
    // The bar owns the action, but the shortcut context is judged by the widget the action is
    // added to. That is why it goes to keyScope: added to the bar, the keys would work only with
    // the focus inside the bar.
    const auto addKey = [&keyScope, this](const QString &name, QKeySequence key, auto slot) {
        auto *action = new QAction(this);
        action->setObjectName(name);
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, slot);
        keyScope.addAction(action);
    };
    addKey(QStringLiteral("BuscarEnMenu"), QKeySequence(Qt::CTRL | Qt::Key_F), [this] {
        startFind();
    });
    addKey(QStringLiteral("BuscarSiguiente"), QKeySequence(Qt::Key_F3), [this] { findNext(); });
    addKey(QStringLiteral("BuscarAnterior"), QKeySequence(Qt::SHIFT | Qt::Key_F3), [this] {
        findPrevious();
    });
    addKey(QStringLiteral("ActualizarMenu"), QKeySequence(Qt::Key_F5), [this] {
        Q_EMIT refreshRequested();
    });
}

QString MenuFindBar::folded(const QString &text)
{
    // Compatibility decomposition splits an accented letter into its base and a combining mark,
    // and the loop drops the mark: " Menú " becomes "menu" and "Año" becomes "ano". Both sides of
    // a comparison must pass through here.
    const QString decomposed = text.trimmed().normalized(QString::NormalizationForm_KD);
    QString plain;
    plain.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() != QChar::Mark_NonSpacing)
            plain.append(c);
    }
    return plain.toCaseFolded();
}

bool MenuFindBar::matches(const QString &needle, const QString &caption, const QString &code)
{
    // Every text contains the empty one, so without this an empty box would match the whole tree.
    if (needle.isEmpty())
        return false;
    return folded(caption).contains(needle) || folded(code).contains(needle);
}

QList<QTreeWidgetItem *> MenuFindBar::matchingNodes() const
{
    const QString needle = folded(EdtBuscar->text());
    QList<QTreeWidgetItem *> found;
    if (needle.isEmpty())
        return found;
    for (QTreeWidgetItem *node : nodesInOrder(m_tree)) {
        if (matches(needle, node->text(0), m_codeOf ? m_codeOf(node) : QString()))
            found.append(node);
    }
    return found;
}

void MenuFindBar::startFind()
{
    EdtBuscar->setFocus(Qt::ShortcutFocusReason);
    EdtBuscar->selectAll();
}

void MenuFindBar::findNext()
{
    step(+1);
}

void MenuFindBar::findPrevious()
{
    step(-1);
}

void MenuFindBar::step(int direction)
{
    // Counted from the selected node in the tree's order, so the search goes on from wherever
    // the user is, and wraps around at either end.
    const QList<QTreeWidgetItem *> all = nodesInOrder(m_tree);
    const QString needle = folded(EdtBuscar->text());
    if (needle.isEmpty() || all.isEmpty()) {
        updateCounter();
        return;
    }
    const qsizetype size = all.size();
    const qsizetype from = all.indexOf(m_tree.currentItem());
    // With no current node the walk starts just outside the list, so the first step lands on the
    // first node going forward, or on the last going back.
    qsizetype position = from < 0 ? (direction > 0 ? -1 : size) : from;
    for (qsizetype tried = 0; tried < size; ++tried) {
        // Adding size keeps the sum from going negative before the remainder: among 5 nodes, back
        // from 0 gives (0 - 1 + 5) % 5 = 4, and forward from 4 gives 0. The loop makes size steps,
        // so the starting node is tried last and a sole match stays selected.
        position = (position + direction + size) % size;
        QTreeWidgetItem *node = all.at(position);
        if (matches(needle, node->text(0), m_codeOf ? m_codeOf(node) : QString())) {
            reveal(node);
            break;
        }
    }
    updateCounter();
}

void MenuFindBar::reveal(QTreeWidgetItem *item)
{
    // The ancestors are opened first, since a node inside a collapsed branch cannot be scrolled
    // into view.
    for (QTreeWidgetItem *parent = item->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    m_tree.setCurrentItem(item);
    m_tree.scrollToItem(item);
}

QString MenuFindBar::counterText() const
{
    if (folded(EdtBuscar->text()).isEmpty())
        return QString();
    const QList<QTreeWidgetItem *> found = matchingNodes();
    if (found.isEmpty())
        return QStringLiteral("0 de 0");
    // Away from every match (the user moved on), the counter tells only how many there are.
    const qsizetype at = found.indexOf(m_tree.currentItem());
    // Also the case when the tree has no current item, as a null pointer is not among the matches.
    // With 12 matches, standing on the third gives "3 de 12" and standing elsewhere gives "12
    // coincidencia(s)".
    if (at < 0)
        return QStringLiteral("%1 coincidencia(s)").arg(found.size());
    return QStringLiteral("%1 de %2").arg(at + 1).arg(found.size());
}

void MenuFindBar::updateCounter()
{
    LblCoincidencias->setText(counterText());
}

bool MenuFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == EdtBuscar && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            step(key->modifiers() & Qt::ShiftModifier ? -1 : +1);
            // The key ends here, so neither the line edit nor the form around it acts on Enter;
            // the same holds for Esc below.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            m_tree.setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace rulfex
