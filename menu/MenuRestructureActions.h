#pragma once

// The commands of the menu form that restructure the current group's menu through the server:
// copy and paste a branch (also into another group), copy a whole group's menu, move a branch
// (by "Mover a..." or by dragging it in the tree) and reorder a node among its siblings. Each
// stored change reloads the tree, shows the node it concerns and is reported through the form's
// menuChanged. It also puts the find bar above the tree, whose reload (F5) keeps the selection.
// The changing commands are offered only where the pop-up menu is (never to auditors).

#include "menu/MenuChange.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <optional>

class QAction;
class QTreeWidgetItem;
class TFrmGnGmenu;

namespace rulfex {

class MenuFindBar;
class MenuTreeActionHandler;
class MenuTreeWidget;

class MenuRestructureActions : public QObject
{
    Q_OBJECT
public:
    // Adds the commands to the form's pop-up and keys to its tree; a child of the form.
    MenuRestructureActions(TFrmGnGmenu &form, MenuTreeActionHandler &treeActions);

    // Off for users who may not change the menu: no node can be dragged then.
    void setChangesAllowed(bool allowed);

    // Reloads the group's menu keeping the selected node, the expanded ones and the search.
    void refresh();

    // -- The commands' handlers
    void Copiar1Click(QObject *Sender);
    void Pegar1Click(QObject *Sender);
    void CopiarMenuGrupo1Click(QObject *Sender);
    void MoverA1Click(QObject *Sender);
    void Subir1Click(QObject *Sender);
    void Bajar1Click(QObject *Sender);

    // Moves the branch of `code` under `under` ("0": the top), as a drop there does.
    void moverRama(const QString &code, const QString &under);
    // Whether the branch of `code` may go under `under` (empty or "0": the top).
    bool admiteDestino(const QString &code, const QString &under) const;

    QAction *Copiar1 = nullptr;
    QAction *Pegar1 = nullptr;
    QAction *CopiarMenuGrupo1 = nullptr;
    QAction *MoverA1 = nullptr;
    QAction *Subir1 = nullptr;
    QAction *Bajar1 = nullptr;
    MenuFindBar *FindBar = nullptr;

private:
    struct CopiedBranch
    {
        int group;
        QString code;
        QString name;
    };

    void createActions();
    void addToPopup();
    void bindCommands(MenuTreeActionHandler &treeActions);
    void placeFindBar();
    void connectDrops();

    QTreeWidgetItem *nodeItem(const QString &code) const;
    QString codeOf(const QTreeWidgetItem *item) const;
    QString nameOf(const QTreeWidgetItem *item) const;
    QString parentCodeOf(const QTreeWidgetItem *item) const;
    QTreeWidgetItem *selectedItem() const;
    bool hasSibling(int direction) const;

    // Calls a method of the menu server with `inputs` and the answer by reference.
    QVariantList callServer(const QString &method, const QVariantList &inputs);
    int countNodes(int group);
    void reorder(int direction);
    // Reloads the tree (keeping expanded nodes, through `renamed` for codes that changed) and
    // shows and selects `select`.
    void reloadShowing(const QString &select, const QHash<QString, QString> &renamed = {});
    // Reloads showing `select` and announces the stored `change` through the form.
    void reportAndShow(MenuChange change,
                       const QString &select,
                       const QHash<QString, QString> &renamed = {});

    TFrmGnGmenu &m_form;
    MenuTreeWidget *m_tree = nullptr; // the form's tree, when it can drag nodes
    std::optional<CopiedBranch> m_copied;
    bool m_changesAllowed = true;
};

} // namespace rulfex
