#pragma once

#include "data/DGnGMenu.h"
#include "framework/TfrmMaestroSinEmpresa.h"
#include "menu/MenuChange.h"
#include "menu/MenuDataList.h"
#include "menu/MenuNodeList.h"
#include "menu/MenuTreeActionHandler.h"
#include "menu/NodeImageList.h"

#include <QString>

#include <memory>

class QAction;
class QKeyEvent;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class TDBEdit;
class TZInfoAyuda;
class TZNotas;
struct HistoryRow;

namespace rulfex {
class MenuUndoCommands;
} // namespace rulfex

namespace rulfex {
class MenuRestructureActions;
class MenuTransferActions;
} // namespace rulfex

namespace Ui {
class TFrmGnGmenu;
} // namespace Ui

// Identifiers of the menu application server that the main form's connection reaches; the load
// entry points store the same pair in the login globals.
inline constexpr char16_t kMenuServerGuid[] = u"{6F1C2A9E-4B7D-4E21-9A53-0C8D2E7F4B10}";
inline constexpr char16_t kMenuServerName[] = u"ZGnGmenu.ZGnGmenuDmr";

// The payload of one tree node: its code, its level (1 for a management area) and, for a program
// entry, its program code.
class TDatoMenu
{
public:
    TDatoMenu(const QString &pStCodMenu, qint16 pSmNivelOp, const QString &pStPath)
        : lstCodMenu(pStCodMenu)
        , lSmNivelOp(pSmNivelOp)
        , lStPath(pStPath)
    {
    }

    QString lstCodMenu;
    qint16 lSmNivelOp;
    QString lStPath;
};

// The main window of the menu module: the user groups in the base form's grid and, below, the
// menu tree of the current group with the pop-up commands that add, edit and delete nodes.
class TFrmGnGmenu : public TfrmMaestroSinEmpresa
{
    Q_OBJECT
public:
    // Constructs the form and runs its creation handler; when that throws, the half-made form is
    // destroyed and the exception passes on.
    static TFrmGnGmenu *Create(QWidget *parent = nullptr);

    explicit TFrmGnGmenu(QWidget *parent = nullptr);
    ~TFrmGnGmenu() override;

    QString CodiUsua() const;

    // -- Handlers bound by the form
    void FormCreate(QObject *Sender) override;
    void dtsFrmDataChange(QObject *Sender, rulfex::Field *Field) override;
    void PpMnProgramasPopup(QObject *Sender);
    void Adicionar1Click(QObject *Sender);
    void Adicionar4Click(QObject *Sender);
    void Adicionar3Click(QObject *Sender);
    void Editar1Click(QObject *Sender);
    void Editar2Click(QObject *Sender);
    void Editar3Click(QObject *Sender);
    void Eliminar1Click(QObject *Sender);
    void Eliminar3Click(QObject *Sender);
    void Eliminar4Click(QObject *Sender);
    void RevisarMenu1Click(QObject *Sender);
    void DondeSeUsa1Click(QObject *Sender);
    void CompararGrupos1Click(QObject *Sender);
    void VerComoUsuario1Click(QObject *Sender);
    void Historial1Click(QObject *Sender);
    void ExportarMenu1Click(QObject *Sender);
    void ImportarMenu1Click(QObject *Sender);
    void spbPreviewClick(QObject *Sender);
    void spbReporteClick(QObject *Sender);
    void Imprimir1Click(QObject *Sender) override;
    void Imprimir3Click(QObject *Sender) override;
    void PrepararPagina1Click(QObject *Sender) override;

    // -- The tree
    void AbrirQueryMenu();
    void LlenarArbolMenu();
    void InsertarNodoGestion(QTreeWidgetItem *pNodo, qint16 pSmNivelOpcion);
    void InsertarNodoPrograma(QTreeWidgetItem *pNodo, qint16 pSmNivelOp, const QString &pStCodProg);

    // -- Codes
    QString BuscarMaximoNodo(const QString &pStNodo);

    // -- Editing and deleting
    void EditarNodoMenus(TEventMenu pEventMenu);
    void EditarNodoProgramas(TEventMenu pEventMenu);
    void BorrarNodoMenu();

    // -- The listing
    void GenerarReporte(QObject *Sender);

    // -- Looking at the menus whole
    // Makes `group` the current group and selects the node `code` in its tree; false when the
    // tree does not show it (a node hidden under a missing parent).
    bool IrANodo(int group, const QString &code);

    // The payload of a tree node (nullptr for none), its picture indexes, and whether the pop-up
    // menu opens by itself on a right-click.
    static TDatoMenu *DatoDeNodo(const QTreeWidgetItem *item);
    static int ImageIndex(const QTreeWidgetItem *item);
    static int SelectedIndex(const QTreeWidgetItem *item);
    bool PpMnProgramasAutoPopup() const { return m_autoPopup; }

    // The help-info texts of an answer of BuscarPathProgramaArreglo: element 0 of the array read
    // as comma text.
    static QVariantList TextosAyuda(const QVariant &answer);

    // -- Components added by the form
    QLabel *Label1 = nullptr;
    TDBEdit *DBEcod_gusu = nullptr;
    QLabel *Label2 = nullptr;
    TDBEdit *DBEnom_gusu = nullptr;
    QTreeWidget *TreeView1 = nullptr;
    QMenu *PpMnProgramas = nullptr;
    QMenu *CrearGestion = nullptr;
    QMenu *CrearSubMenu1 = nullptr;
    QMenu *AdicionarPrograma1 = nullptr;
    QAction *Adicionar1 = nullptr;
    QAction *Eliminar1 = nullptr;
    QAction *Adicionar3 = nullptr;
    QAction *Eliminar3 = nullptr;
    QAction *Adicionar4 = nullptr;
    QAction *Eliminar4 = nullptr;
    QAction *Editar1 = nullptr;
    QAction *Editar2 = nullptr;
    QAction *Editar3 = nullptr;
    QAction *RevisarMenu1 = nullptr;
    QAction *DondeSeUsa1 = nullptr;
    QAction *CompararGrupos1 = nullptr;
    QAction *VerComoUsuario1 = nullptr;
    QAction *Historial1 = nullptr; // made by the form, at the end of the pop-up
    QAction *ExportarMenu1 = nullptr;
    QAction *ImportarMenu1 = nullptr;
    TZInfoAyuda *ZInfoAyuda = nullptr;
    TZNotas *ZNotas1 = nullptr;

    // Undo and redo of the session's menu changes (Ctrl+Z / Ctrl+Y).
    rulfex::MenuUndoCommands *undoCommands() const { return m_undo; }
    // The copy, paste, move and reorder commands, and the find bar above the tree.
    rulfex::MenuRestructureActions *restructureActions() const { return m_restructure; }

    // -- Fields
    rulfex::MenuNodeList ListaNodosMenu;
    NodeImageList ListaImagenes;
    MenuDataList ListaDatoMenu;
    QString gStCodigoNodo;
    bool gBoReporte = false;

Q_SIGNALS:
    // A restructure command stored `change` in the current group's menu (the tree is reloaded).
    void menuChanged(const rulfex::MenuChange &change);

private:
    bool NodoExiste(qint16 pSmCodGusu, const QString &pStCodMenu);

    void setUpComponents();
    void nameInheritedControls();
    void connectHandlers();
    void treeContextMenu(const QPoint &position);
    void bindTreeKeys();
    // Runs the tree's command of a key pressed in it; false for a key the tree leaves alone.
    bool treeKey(QKeyEvent &event);
    // Where a command opened by a key shows its menu: below the selected node.
    QPoint treeCommandPosition() const;
    QString selectedCaption() const;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void pedirTextosAyuda();

    TDatoMenu *selectedDato(QTreeWidgetItem **node = nullptr) const;
    QTreeWidgetItem *
    appendNode(QTreeWidgetItem *parent, const QString &caption, std::unique_ptr<TDatoMenu> dato);
    void setNodeImages(QTreeWidgetItem *item, int normal, int selected);
    bool locateMenuRow(const QString &code);
    void reloadAfterStaleNode();
    void updateNodeCode(QTreeWidgetItem *node, const QString &code);
    // Selects the node and brings it into view, expanding its parents.
    void showNode(QTreeWidgetItem *node);
    void showNode(const QString &code);
    void checkRoomForNode() const;

    rulfex::SelectedNode selectedNode() const;
    rulfex::MenuTransferActions menuTransfer();

    void setUpHistoryCommands();
    // Restores a history record through the server: the tree is reloaded, the restored node
    // selected and the restore made undoable. Answers where it went.
    QString restoreFromHistory(const HistoryRow &row);
    // Makes the change just stored on the node `code` of the current group undoable.
    void recordUndo(const QString &code, const QString &description);
    // Makes a restructure command's change undoable.
    void recordRestructure(const rulfex::MenuChange &change);

    std::unique_ptr<Ui::TFrmGnGmenu> ui;
    rulfex::MenuTreeActionHandler *m_treeActions; // a child of the form
    rulfex::MenuUndoCommands *m_undo = nullptr; // a child of the form
    rulfex::MenuRestructureActions *m_restructure = nullptr; // a child of the form
    bool m_autoPopup = true;
};

extern TFrmGnGmenu *FrmGnGmenu;
