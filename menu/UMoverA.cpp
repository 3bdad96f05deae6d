/*
 * Builds a tree of possible new parents for a menu branch and reports the one picked. The
 * constructor turns the flat node list into tree items in a single pass, storing each item's code
 * in its data and its eligibility in its flags. Later questions are answered from those items, so
 * no second list has to be kept in step. A selection change goes to updateAccept, which enables
 * the accept button only while chosenParent has a code to return.
 */
#include "menu/UMoverA.h"

#include "ui_UMoverA.h"

#include <QHash>
#include <QPushButton>
#include <QSet>
#include <QTreeWidget>

const QString TFrmMoverA::TopCode = QStringLiteral("0");

namespace {

constexpr int kCodeRole = Qt::UserRole;

// Clears both bits before setting them, so the result depends only on the arguments; the item's
// other flags are kept.
void setChoosable(QTreeWidgetItem *item, bool choosable, bool enabled)
{
    Qt::ItemFlags flags = item->flags() & ~(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (choosable)
        flags |= Qt::ItemIsSelectable;
    if (enabled)
        flags |= Qt::ItemIsEnabled;
    item->setFlags(flags);
}

} // namespace

TFrmMoverA::TFrmMoverA(const QList<MoveTargetNode> &nodes,
                       const QString &branch,
                       const QString &branchCaption,
                       const QString &currentParent,
                       QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmMoverA>())
{
    ui->setupUi(this);
    ui->LblRama->setText(
        QStringLiteral("Mover «%1» y todo lo que tiene debajo a:").arg(branchCaption));
    ui->BtnsMoverA->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Aceptar"));
    ui->BtnsMoverA->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Cancelar"));

    auto *top = new QTreeWidgetItem(ui->TrvDestinos, {QStringLiteral("(raíz)")});
    top->setData(0, kCodeRole, TopCode);
    // The top is never greyed, because its other children must stay reachable even when the branch
    // already hangs from it.
    setChoosable(top, currentParent != TopCode, true);
    QHash<QString, QTreeWidgetItem *> placed {{TopCode, top}};
    QSet<QString> inBranch;
    for (const MoveTargetNode &node : nodes) {
        // The branch is the node and every node linked below it, as the tree shows them.
        const bool below = node.code == branch || inBranch.contains(node.parent);
        if (below)
            inBranch.insert(node.code);
        // value() gives null for a parent that was not placed, so a node under a program entry or
        // an unknown parent is left out, and so are its own descendants.
        QTreeWidgetItem *parentItem = placed.value(node.parent);
        if (node.program || !parentItem)
            continue;
        auto *item = new QTreeWidgetItem(parentItem, {node.caption});
        item->setData(0, kCodeRole, node.code);
        // Inside the branch the whole subtree is greyed; the current parent only cannot be
        // chosen, its other children still can.
        setChoosable(item, !below && node.code != currentParent, !below);
        if (below)
            item->setToolTip(0, QStringLiteral("Es parte de la rama que se mueve"));
        else if (node.code == currentParent)
            item->setToolTip(0, QStringLiteral("La rama ya está aquí"));
        placed.insert(node.code, item);
    }
    if (currentParent == TopCode)
        top->setToolTip(0, QStringLiteral("La rama ya está aquí"));
    ui->TrvDestinos->expandAll();

    connect(ui->TrvDestinos, &QTreeWidget::itemSelectionChanged, this, &TFrmMoverA::updateAccept);
    // The current parent is enabled though not selectable, so a double click on it still arrives
    // here; the flag test keeps it from closing the dialog.
    connect(ui->TrvDestinos, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem *item) {
        if (item->flags() & Qt::ItemIsSelectable)
            accept();
    });
    connect(ui->BtnsMoverA, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(ui->BtnsMoverA, &QDialogButtonBox::rejected, this, &QDialog::reject);
    updateAccept();
}

TFrmMoverA::~TFrmMoverA() = default;

// Searches the whole tree and returns null for a code that was not placed, such as a program
// entry.
QTreeWidgetItem *TFrmMoverA::itemOf(const QString &code) const
{
    for (QTreeWidgetItemIterator it(ui->TrvDestinos); *it; ++it) {
        if ((*it)->data(0, kCodeRole).toString() == code)
            return *it;
    }
    return nullptr;
}

bool TFrmMoverA::offers(const QString &code) const
{
    const QTreeWidgetItem *item = itemOf(code);
    return item && (item->flags() & Qt::ItemIsSelectable) && (item->flags() & Qt::ItemIsEnabled);
}

bool TFrmMoverA::choose(const QString &code)
{
    // Once offers() has agreed, itemOf() below cannot return null.
    if (!offers(code))
        return false;
    ui->TrvDestinos->setCurrentItem(itemOf(code));
    return true;
}

QString TFrmMoverA::chosenParent() const
{
    const QList<QTreeWidgetItem *> selected = ui->TrvDestinos->selectedItems();
    // The top gives "0", not an empty string, so empty can only mean that nothing is selected.
    return selected.isEmpty() ? QString() : selected.first()->data(0, kCodeRole).toString();
}

void TFrmMoverA::updateAccept()
{
    ui->BtnsMoverA->button(QDialogButtonBox::Ok)->setEnabled(!chosenParent().isEmpty());
}
