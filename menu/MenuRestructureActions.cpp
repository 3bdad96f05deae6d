/*
 * Carries out the commands that copy, paste, move and reorder the nodes of a group's menu. A
 * change follows one path: the group and the codes go to the server through callServer, the code
 * pairs of the answer become a MenuChange, and reportAndShow reloads the tree and reports the
 * change. The tree is not edited in place, so nodes are found again by code after a reload and
 * item pointers from before it must not be kept. The copied branch is remembered between commands,
 * and one flag decides whether nodes may be dragged and dropped.
 */
#include "menu/MenuRestructureActions.h"

#include "data/DGnGMenu.h"
#include "framework/ConnectHandler.h"
#include "framework/MessageService.h"
#include "framework/SDCOMConnection.h"
#include "menu/MenuFindBar.h"
#include "menu/MenuTreeActionHandler.h"
#include "menu/MenuTreeWidget.h"
#include "menu/UCopiarMenuGrupo.h"
#include "menu/UGnGmenu.h"
#include "menu/UMoverA.h"
#include "platform/dataset/Exception.h"

#include <QAction>
#include <QGridLayout>
#include <QLabel>
#include <QMenu>

namespace rulfex {

namespace {

const QString kTop = QStringLiteral("0");

std::optional<int> currentGroup()
{
    const ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    if (!groups.Active() || groups.IsEmpty())
        return std::nullopt;
    const Field &code = groups.FieldByName(QStringLiteral("cod_gusu"));
    return code.IsNull() ? std::nullopt : std::optional<int>(code.AsInteger());
}

int requireGroup()
{
    // Called before anything is sent, so a command without a current group ends here with a
    // message and changes nothing.
    const std::optional<int> group = currentGroup();
    if (!group)
        throw Exception(QStringLiteral("Elija primero un grupo de usuarios."));
    return *group;
}

QAction *newAction(QObject *owner, const QString &name, const QString &text, QKeySequence key = {})
{
    auto *action = new QAction(text, owner);
    action->setObjectName(name);
    if (!key.isEmpty()) {
        // Shown in the pop-up; the tree runs the key itself, by the pop-up's rules.
        action->setShortcut(key);
        action->setShortcutContext(Qt::WidgetShortcut);
    }
    return action;
}

// The [old code, new code] pairs of an answer, from `first` on.
QList<QPair<QString, QString>> codePairs(const QVariantList &answer, int first = 0)
{
    QList<QPair<QString, QString>> pairs;
    // A caller whose answer begins with something other than a pair passes the index where the
    // pairs start. One malformed entry refuses the whole answer, so no partial list of codes gets
    // into a report.
    for (int i = first; i < answer.size(); ++i) {
        const QVariantList pair = answer.at(i).toList();
        if (answer.at(i).metaType().id() != QMetaType::QVariantList || pair.size() != 2)
            throw Exception(QStringLiteral("La respuesta del servidor no trae los códigos viejo "
                                           "y nuevo de cada nodo."));
        pairs.append({pair.at(0).toString(), pair.at(1).toString()});
    }
    return pairs;
}

QHash<QString, QString> renames(const QList<QPair<QString, QString>> &codes)
{
    QHash<QString, QString> renamed;
    // The look-ups give the old code as the default, so a code that is missing here counts as
    // unchanged.
    for (const auto &[from, to] : codes)
        renamed.insert(from, to);
    return renamed;
}

} // namespace

MenuRestructureActions::MenuRestructureActions(TFrmGnGmenu &form,
                                               MenuTreeActionHandler &treeActions)
    : QObject(&form)
    , m_form(form)
    , m_tree(qobject_cast<MenuTreeWidget *>(form.TreeView1))
{
    // The actions must exist before they are put in the pop-up and bound, and bindCommands also
    // reads the shortcuts set when they were created. m_tree is null when the form's tree is not a
    // MenuTreeWidget; the commands still work through the form then, without dragging.
    setObjectName(QStringLiteral("MenuRestructureActions"));
    createActions();
    addToPopup();
    bindCommands(treeActions);
    placeFindBar();
    connectDrops();
}

void MenuRestructureActions::createActions()
{
    Copiar1 = newAction(this,
                        QStringLiteral("Copiar1"),
                        QStringLiteral("Copiar"),
                        QKeySequence(Qt::CTRL | Qt::Key_C));
    Pegar1 = newAction(this,
                       QStringLiteral("Pegar1"),
                       QStringLiteral("Pegar"),
                       QKeySequence(Qt::CTRL | Qt::Key_V));
    CopiarMenuGrupo1 = newAction(
        this, QStringLiteral("CopiarMenuGrupo1"), QStringLiteral("Copiar menú del grupo..."));
    MoverA1 = newAction(this, QStringLiteral("MoverA1"), QStringLiteral("Mover a..."));
    Subir1 = newAction(this,
                       QStringLiteral("Subir1"),
                       QStringLiteral("Subir"),
                       QKeySequence(Qt::CTRL | Qt::Key_Up));
    Bajar1 = newAction(this,
                       QStringLiteral("Bajar1"),
                       QStringLiteral("Bajar"),
                       QKeySequence(Qt::CTRL | Qt::Key_Down));
}

void MenuRestructureActions::addToPopup()
{
    // After the groups that add, edit and delete, before the commands that only look.
    QMenu &popup = *m_form.PpMnProgramas;
    // The new commands go in front of the first separator, which then divides them from what
    // follows. The order becomes: the entries before it, a separator, copy and paste, a separator,
    // move and reorder, the old separator. Without any separator, before stays null and everything
    // is added at the end.
    QAction *before = nullptr;
    for (QAction *action : popup.actions()) {
        if (action->isSeparator()) {
            before = action;
            break;
        }
    }
    popup.insertSeparator(before);
    popup.insertActions(before, {Copiar1, Pegar1, CopiarMenuGrupo1});
    popup.insertSeparator(before);
    popup.insertActions(before, {MoverA1, Subir1, Bajar1});
}

void MenuRestructureActions::bindCommands(MenuTreeActionHandler &treeActions)
{
    const auto anyNode = [](SelectedNode selected) {
        return selected != SelectedNode::None;
    };
    // Pasting with nothing selected is allowed and puts the branch at the top level. It is refused
    // on a program entry, which cannot have children.
    const auto pastes = [this](SelectedNode selected) {
        return m_copied.has_value() && selected != SelectedNode::Program;
    };
    const auto goesUp = [this](SelectedNode) {
        return hasSibling(-1);
    };
    const auto goesDown = [this](SelectedNode) {
        return hasSibling(+1);
    };
    connectHandler(Copiar1, &QAction::triggered, this, &MenuRestructureActions::Copiar1Click);
    connectHandler(Pegar1, &QAction::triggered, this, &MenuRestructureActions::Pegar1Click);
    connectHandler(CopiarMenuGrupo1,
                   &QAction::triggered,
                   this,
                   &MenuRestructureActions::CopiarMenuGrupo1Click);
    connectHandler(MoverA1, &QAction::triggered, this, &MenuRestructureActions::MoverA1Click);
    connectHandler(Subir1, &QAction::triggered, this, &MenuRestructureActions::Subir1Click);
    connectHandler(Bajar1, &QAction::triggered, this, &MenuRestructureActions::Bajar1Click);
    // The rules decide by the selected node. Copying a whole group's menu gets no rule here,
    // because it works on the current group and not on a node.
    treeActions.addRule(Copiar1, anyNode);
    treeActions.addRule(Pegar1, pastes);
    treeActions.addRule(MoverA1, anyNode);
    treeActions.addRule(Subir1, goesUp);
    treeActions.addRule(Bajar1, goesDown);
    // The actions listed are the ones created with a shortcut, whose first key combination is
    // handed to the tree's handler.
    for (QAction *action : {Copiar1, Pegar1, Subir1, Bajar1})
        treeActions.addKey(action->shortcut()[0], action);
}

void MenuRestructureActions::placeFindBar()
{
    // The bar takes the free end of the rows above the tree, its caption over it as the group's
    // captions are over their edits, so the tree keeps its designed size.
    QTreeWidget &tree = *m_form.TreeView1;
    QWidget *content = tree.parentWidget();
    auto *grid = qobject_cast<QGridLayout *>(content->layout());
    FindBar = new MenuFindBar(
        tree, [this](const QTreeWidgetItem *item) { return codeOf(item); }, m_form, content);
    // Adding the label to the grid also makes it a child of the content widget, as the bar created
    // it as its own. With another kind of layout the bar exists but is not placed.
    if (grid) {
        grid->addWidget(FindBar->LblBuscar, 0, 2);
        grid->addWidget(FindBar, 1, 2);
    }
    connect(FindBar, &MenuFindBar::refreshRequested, this, [this] {
        runHandler([this] { refresh(); });
    });
}

void MenuRestructureActions::connectDrops()
{
    if (!m_tree)
        return;
    // The flag is read at the moment of the drag or drop, so a later call of setChangesAllowed
    // takes effect without connecting again. An empty key stands for a node that may not be
    // dragged.
    m_tree->nodeKey = [this](const QTreeWidgetItem *item) {
        return m_changesAllowed ? codeOf(item) : QString();
    };
    m_tree->acceptsDrop = [this](const QString &code, const QString &under) {
        return m_changesAllowed && admiteDestino(code, under);
    };
    connect(m_tree, &MenuTreeWidget::nodeDropped, this, [this](QString code, QString under) {
        // An empty destination is a drop at the top level, which the server knows by the code "0".
        runHandler([&] { moverRama(code, under.isEmpty() ? kTop : under); });
    });
    // Called with the value it already has, to pass the state on to the tree, which has not been
    // told yet.
    setChangesAllowed(m_changesAllowed);
}

void MenuRestructureActions::setChangesAllowed(bool allowed)
{
    m_changesAllowed = allowed;
    if (m_tree)
        m_tree->setNodeDragging(allowed);
}

// -- The tree's nodes

QTreeWidgetItem *MenuRestructureActions::nodeItem(const QString &code) const
{
    const int position = m_form.ListaNodosMenu.indexOf(code);
    return position < 0 ? nullptr : m_form.ListaNodosMenu.item(position);
}

QString MenuRestructureActions::codeOf(const QTreeWidgetItem *item) const
{
    const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(item);
    return dato ? dato->lstCodMenu.trimmed() : QString();
}

QString MenuRestructureActions::nameOf(const QTreeWidgetItem *item) const
{
    // A program entry shows its program after the name: " [PED01]".
    const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(item);
    // The three extra characters are the space and the two brackets: "Pedidos [PED01]" loses 5 + 3
    // = 8 characters and leaves "Pedidos". The path must therefore be the same text that the
    // caption shows.
    QString caption = item->text(0);
    if (dato && !dato->lStPath.isEmpty())
        caption.chop(int(dato->lStPath.size()) + 3);
    return caption.trimmed();
}

QString MenuRestructureActions::parentCodeOf(const QTreeWidgetItem *item) const
{
    return item->parent() ? codeOf(item->parent()) : kTop;
}

QTreeWidgetItem *MenuRestructureActions::selectedItem() const
{
    const QList<QTreeWidgetItem *> selected = m_form.TreeView1->selectedItems();
    return selected.isEmpty() ? nullptr : selected.first();
}

bool MenuRestructureActions::hasSibling(int direction) const
{
    QTreeWidgetItem *item = selectedItem();
    if (!item)
        return false;
    const QTreeWidgetItem *parent = item->parent();
    const int position
        = parent ? parent->indexOfChild(item) : m_form.TreeView1->indexOfTopLevelItem(item);
    const int siblings = parent ? parent->childCount() : m_form.TreeView1->topLevelItemCount();
    const int other = position + direction;
    // The ends have no neighbour on their outer side: of 3 siblings, the one at position 2 going
    // down would reach 3, which is not below 3, so the command is not offered.
    return position >= 0 && other >= 0 && other < siblings;
}

bool MenuRestructureActions::admiteDestino(const QString &code, const QString &under) const
{
    const QTreeWidgetItem *node = nodeItem(code);
    if (!node)
        return false;
    // Both the empty text and "0" mean the top level here; they are made one before the comparison
    // with the present parent.
    const QString target = under.isEmpty() ? kTop : under;
    if (target == parentCodeOf(node))
        return false; // already there
    if (target == kTop)
        return true;
    const QTreeWidgetItem *place = nodeItem(target);
    const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(place);
    if (!place || !dato || !dato->lStPath.isEmpty())
        return false; // nothing goes under a program entry
    // The walk starts at the destination itself, so a node is refused under itself too. With A
    // over B over C, moving A under C climbs C, B, A and stops at A, while moving C under A finds
    // no C on the way up.
    for (const QTreeWidgetItem *up = place; up; up = up->parent()) {
        if (up == node)
            return false; // under itself or its own branch
    }
    return true;
}

// -- Talking to the server

QVariantList MenuRestructureActions::callServer(const QString &method, const QVariantList &inputs)
{
    CallArgs args;
    for (const QVariant &input : inputs)
        args.append({input, false});
    // The inputs go first, marked false; the last argument, marked true, is the one that the
    // server's answer comes back in.
    args.append({QVariant(), true});
    try {
        m_form.DCOMCnction->AppServerCall(method, args);
    } catch (...) {
        // A refusal often means someone else changed the menu since it was loaded: the tree
        // shows what is stored again, and the user sees the refusal itself.
        try {
            refresh();
        } catch (...) {
            // The refusal is the message the user needs to see.
        }
        // The inner handler has ended by now, so this throws the server's refusal again and not a
        // failure of the reload. The caller's remaining steps, the report among them, do not run.
        throw;
    }
    // An answer that is not a list becomes an empty one, which the callers must be ready for.
    return args.constLast().value.toList();
}

int MenuRestructureActions::countNodes(int group)
{
    ClientDataSet &temporal = *DtmGnGMenu->QryTemporal;
    temporal.Close();
    // Emptied before the real text for the same reason as in the code queries: the parameters are
    // made anew from the statement's marker. Any answer that this dataset held is lost.
    temporal.setCommandText(QString());
    temporal.setCommandText(
        QStringLiteral("select count(*) as CODIGO from gn_gmenu where cod_gusu = :P_COD_GUSU"));
    temporal.Params().ParamByName(QStringLiteral("P_COD_GUSU")).setAsInteger(group);
    temporal.Open();
    return temporal.FieldByName(QStringLiteral("CODIGO")).AsInteger();
}

void MenuRestructureActions::reportAndShow(MenuChange change,
                                           const QString &select,
                                           const QHash<QString, QString> &renamed)
{
    // The change is stored whatever the reload does: it is reported even when the reload fails.
    try {
        reloadShowing(select, renamed);
    } catch (...) {
        Q_EMIT m_form.menuChanged(change);
        throw;
    }
    // After a good reload the receivers are told last, so they find the tree already showing the
    // change. The two emits lie on separate paths, and a change is reported once.
    Q_EMIT m_form.menuChanged(change);
}

void MenuRestructureActions::reloadShowing(const QString &select,
                                           const QHash<QString, QString> &renamed)
{
    // The open nodes are noted before the reload, under the codes they will have after it. If 0102
    // was open and the change made it 0305, then 0305 is noted and opened again; looking for 0102
    // would lose it or open another node.
    QStringList expanded;
    const MenuNodeList &nodes = m_form.ListaNodosMenu;
    for (int i = 0; i < nodes.count(); ++i) {
        if (nodes.item(i)->isExpanded())
            expanded.append(renamed.value(nodes.code(i).trimmed(), nodes.code(i).trimmed()));
    }
    // The query is opened again first, since the tree is then filled from the stored rows.
    m_form.AbrirQueryMenu();
    m_form.LlenarArbolMenu();
    for (const QString &code : std::as_const(expanded)) {
        // A node that is no longer in the menu is skipped.
        if (QTreeWidgetItem *item = nodeItem(code))
            item->setExpanded(true);
    }
    // With no code to show, or one that is not found, the open branches are restored and the
    // selection is left as the filling made it.
    QTreeWidgetItem *shown = select.isEmpty() ? nullptr : nodeItem(select);
    if (!shown)
        return;
    for (QTreeWidgetItem *parent = shown->parent(); parent; parent = parent->parent())
        parent->setExpanded(true);
    m_form.TreeView1->setCurrentItem(shown);
    m_form.TreeView1->scrollToItem(shown);
}

void MenuRestructureActions::refresh()
{
    const QTreeWidgetItem *selected = selectedItem();
    // The code is taken from the item before the reload begins; the item itself must not be used
    // afterwards.
    reloadShowing(selected ? codeOf(selected) : QString());
}

// -- The commands

void MenuRestructureActions::Copiar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QTreeWidgetItem *item = selectedItem();
    if (!item)
        return;
    // Only the group, the code and the name are kept, not the nodes. Pasting therefore copies what
    // is stored under that code at that time, and the group kept here lets a branch be pasted into
    // another group. The name serves for the description alone.
    m_copied = CopiedBranch {requireGroup(), codeOf(item), nameOf(item)};
}

void MenuRestructureActions::Pegar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    if (!m_copied)
        return;
    const int group = requireGroup();
    const QTreeWidgetItem *target = selectedItem();
    const QString under = target ? codeOf(target) : kTop;
    // The inputs are in a fixed order: source group, source code, receiving group, receiving
    // parent.
    const QVariantList answer
        = callServer(QStringLiteral("CopiarRama"), {m_copied->group, m_copied->code, group, under});
    MenuChange change {QStringLiteral("Pegar %1").arg(m_copied->name),
                       QStringLiteral("CopiarRama"),
                       group,
                       m_copied->group,
                       0,
                       codePairs(answer)};
    // Parents come first in the pairs, so the first new code is the root of the pasted branch, the
    // node to select. It is copied out before the change is moved away. No renames are passed on,
    // as the pairs tell of new nodes and the old ones keep their codes.
    const QString root = change.codes.isEmpty() ? QString() : change.codes.first().second;
    reportAndShow(std::move(change), root);
}

void MenuRestructureActions::CopiarMenuGrupo1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const int target = requireGroup();
    const ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    const Field &code = groups.FieldByName(QStringLiteral("cod_gusu"));
    const Field &name = groups.FieldByName(QStringLiteral("nom_gusu"));
    QList<TFrmCopiarMenuGrupo::Group> choices;
    // Other rows are read by number, so the current record stays on the receiving group and the
    // name read below is that group's.
    for (int row = 0; row < groups.RecordCount(); ++row)
        choices.append({groups.ValueAt(row, code).toInt(), groups.ValueAt(row, name).toString()});
    const QString targetName = name.AsString().trimmed();
    TFrmCopiarMenuGrupo dialog({target, targetName}, choices, &m_form);
    if (dialog.exec() != QDialog::Accepted || dialog.sourceGroup() < 0)
        return;
    const int source = dialog.sourceGroup();
    if (dialog.replaces()) {
        const int doomed = countNodes(target);
        // A group without nodes has nothing to lose, so no question is asked. Refusing returns
        // before anything is sent. This count is for the question; the change and the summary use
        // the server's own.
        if (doomed > 0
            && !MessageService::confirmation(
                QStringLiteral("Se borrarán los %1 nodos del menú del grupo %2 %3 y se copiará "
                               "en su lugar el menú del grupo %4. ¿Desea continuar?")
                    .arg(doomed)
                    .arg(target)
                    .arg(targetName)
                    .arg(dialog.sourceName())))
            return;
    }
    const QVariantList answer = callServer(
        QStringLiteral("CopiarGrupo"),
        {source,
         target,
         dialog.replaces() ? QStringLiteral("REEMPLAZAR") : QStringLiteral("FUSIONAR")});
    // The first entry holds three counts, deleted, created and merged, and the pairs follow from
    // index 1. An answer of [[4, 10, 2], [old, new], ...] means 4 deleted, 10 created and 2
    // merged. An empty answer yields no counts and is refused below.
    const QVariantList counts = answer.value(0).toList();
    if (counts.size() != 3)
        throw Exception(QStringLiteral("La respuesta del servidor a la copia del menú del grupo "
                                       "no trae lo borrado, lo creado y lo fusionado."));
    MenuChange change {QStringLiteral("Copiar menú del grupo %1").arg(dialog.sourceName()),
                       QStringLiteral("CopiarGrupo"),
                       target,
                       source,
                       counts.at(0).toInt(),
                       codePairs(answer, 1)};
    const QString first = change.codes.isEmpty() ? QString() : change.codes.first().second;
    // Kept apart because the summary needs it after the change has been moved.
    const int removed = change.removed;
    reportAndShow(std::move(change), first);
    QString summary = QStringLiteral("Se crearon %1 nodo(s) y se fusionaron %2 con nodos que el "
                                     "grupo ya tenía.")
                          .arg(counts.at(1).toInt())
                          .arg(counts.at(2).toInt());
    // The deletions are mentioned only when the user chose to replace, even if there were none; a
    // merge leaves that sentence out.
    if (dialog.replaces())
        summary.prepend(QStringLiteral("Se borraron %1 nodo(s). ").arg(removed));
    MessageService::information(summary);
}

void MenuRestructureActions::MoverA1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const QTreeWidgetItem *branch = selectedItem();
    if (!branch)
        return;
    // The dialog gets a copy of the nodes as plain values, parent codes included, with the last
    // value true for a program entry.
    QList<MoveTargetNode> nodes;
    const MenuNodeList &list = m_form.ListaNodosMenu;
    for (int i = 0; i < list.count(); ++i) {
        const QTreeWidgetItem *item = list.item(i);
        const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(item);
        nodes.append(
            {codeOf(item), nameOf(item), parentCodeOf(item), dato && !dato->lStPath.isEmpty()});
    }
    const QString code = codeOf(branch);
    TFrmMoverA dialog(nodes, code, nameOf(branch), parentCodeOf(branch), &m_form);
    // Cancelling, or accepting without a destination, changes nothing. The top level is not an
    // empty code but "0".
    if (dialog.exec() != QDialog::Accepted || dialog.chosenParent().isEmpty())
        return;
    moverRama(code, dialog.chosenParent());
}

void MenuRestructureActions::moverRama(const QString &code, const QString &under)
{
    const int group = requireGroup();
    const QTreeWidgetItem *item = nodeItem(code);
    // Taken before the call, while the old tree is still there. A code without a node is described
    // by the code itself.
    const QString name = item ? nameOf(item) : code;
    const QVariantList answer = callServer(QStringLiteral("MoverRama"), {group, code, under});
    MenuChange change {QStringLiteral("Mover %1").arg(name),
                       QStringLiteral("MoverRama"),
                       group,
                       group,
                       0,
                       codePairs(answer)};
    // The first pair is the moved node, parents being first. An empty answer is read as a node
    // that kept its code, so the old one is selected.
    const QString root = change.codes.isEmpty() ? code : change.codes.first().second;
    // A moved branch gets new codes for its descendants too, and this map lets the branches that
    // were open stay open after the reload.
    const QHash<QString, QString> renamed = renames(change.codes);
    reportAndShow(std::move(change), root, renamed);
}

void MenuRestructureActions::Subir1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    reorder(-1);
}

void MenuRestructureActions::Bajar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    reorder(+1);
}

void MenuRestructureActions::reorder(int direction)
{
    const QTreeWidgetItem *item = selectedItem();
    if (!item)
        return;
    const int group = requireGroup();
    const QString code = codeOf(item);
    const QString name = nameOf(item);
    // The server gets the direction as a word and decides the new order itself; the tree shows it
    // after the reload.
    const QVariantList answer = callServer(
        QStringLiteral("OrdenarNodo"),
        {group, code, direction < 0 ? QStringLiteral("ARRIBA") : QStringLiteral("ABAJO")});
    MenuChange change {
        (direction < 0 ? QStringLiteral("Subir %1") : QStringLiteral("Bajar %1")).arg(name),
        QStringLiteral("OrdenarNodo"),
        group,
        group,
        0,
        codePairs(answer)};
    // The selection follows the node to its new place.
    const QHash<QString, QString> renamed = renames(change.codes);
    // Each code is looked up once and not followed further, so an exchange works: with pairs 01 to
    // 02 and 02 to 01, a selected 01 is shown as 02, and an open 02 is opened again as 01.
    reportAndShow(std::move(change), renamed.value(code, code), renamed);
}

} // namespace rulfex
