/*
 * Maintains the menu tree of the current user group over two datasets: the groups in QryGnGusua
 * and that group's menu rows in QryGnGmenu. Changing group reopens the rows and rebuilds the tree,
 * while two parallel lists tie tree items to codes and payloads by position. An add or edit
 * command locates the row it needs, lets a capture dialog fill the pending row, posts it, mirrors
 * the change in the tree and records it for undo. The analyses, file transfer, history and listing
 * reload rows and tree where they may have changed the menu or moved the group.
 */
#include "menu/UGnGmenu.h"

#include "ui_UGnGmenu.h"

#include "data/ListingComponents.h"
#include "framework/ConnectHandler.h"
#include "framework/MessageService.h"
#include "framework/SDCOMConnection.h"
#include "framework/Screen.h"
#include "framework/TDBCmbCodigoBox.h"
#include "framework/TDBEdit.h"
#include "framework/TZInfoAyuda.h"
#include "framework/TZNavegador.h"
#include "framework/TZNotas.h"
#include "framework/TZRDBQbe.h"
#include "framework/TZanforDBgrid.h"
#include "framework/TfrmMaestroSinEmpresa.h"
#include "framework/Ugnnrmse.h"
#include "menu/CodeAllocation.h"
#include "menu/MenuCodeQueries.h"
#include "menu/MenuRestructureActions.h"
#include "menu/MenuStatements.h"
#include "menu/MenuTransferActions.h"
#include "menu/MenuTreeActionHandler.h"
#include "menu/MenuUndoCommands.h"
#include "menu/PendingRow.h"
#include "menu/UCompararGrupos.h"
#include "menu/UDondeSeUsa.h"
#include "menu/UGestion.h"
#include "menu/UHistorial.h"
#include "menu/UModulos.h"
#include "menu/URevisarMenu.h"
#include "menu/UVerComoUsuario.h"
#include "platform/dataset/CommaText.h"
#include "platform/dataset/Exception.h"
#include "reports/RGnGmenu.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QSplitter>
#include <QTreeWidget>

#include <optional>

TFrmGnGmenu *FrmGnGmenu = nullptr;

namespace {

using rulfex::ClientDataSet;
using rulfex::DataSetState;
using rulfex::Field;
using rulfex::messageOf;
using rulfex::PendingRow;
using rulfex::storeOrRaise;

const QString kHojas = QStringLiteral(":/menu/Hojas.bmp");
constexpr QRgb kOlive = 0xff808000; // red 128, green 128, blue 0

const QString kProblemasAdicionando
    = QStringLiteral("Problemas Adicionando Nivel de Gestión al Menu!!");
const QString kProblemasEditando = QStringLiteral("Problemas Editando Nodo del Menu de Usuario!!");
const QString kProblemasModificando
    = QStringLiteral("Problemas Modificando Nodo del Menu de Usuario!!");
const QString kSinNivelSeleccionado
    = QStringLiteral("No Existe Nivel de Gestión seleccionado para adicionar Modulo!!");
const QString kNodoConOpciones = QStringLiteral("Nodo del Programa Tiene Opciones configuradas!!!");
const QString kConfirmarBorrado = QStringLiteral("Esta seguro de Borrar este Nodo del Menu?");
const QString kNodoYaNoExiste
    = QStringLiteral("El nodo seleccionado ya no está en el menú de este grupo de usuarios "
                     "(otro usuario lo cambió o lo borró). Se vuelve a cargar el árbol.");

// Data kept in column 0 of a tree item: kDatoRole holds a plain pointer to the payload owned by
// ListaDatoMenu, and the other two hold the image numbers, which cannot be read back from the
// icon.
constexpr int kDatoRole = Qt::UserRole;
constexpr int kImageRole = Qt::UserRole + 1;
constexpr int kSelectedImageRole = Qt::UserRole + 2;

// The add and edit commands use this to drop an accepted dialog whose required fields were left
// blank. Text made only of blanks does not count as empty here.
bool isNullOrEmpty(const Field &field)
{
    return field.IsNull() || field.AsString().isEmpty();
}

// Takes the operation from the sender's "Tag" property, so one handler can serve several modes. A
// null sender or a sender without that property gives the fallback.
TEventMenu tagOf(QObject *sender, TEventMenu fallback)
{
    if (!sender)
        return fallback;
    const QVariant tag = sender->property("Tag");
    return tag.isValid() ? TEventMenu(tag.toInt()) : fallback;
}

QColor buttonFace()
{
    return QApplication::palette().color(QPalette::Button);
}

QColor windowColour()
{
    return QApplication::palette().color(QPalette::Base);
}

// The parent's part of a code and the node's own segment, as the capture dialogs show them.
QString prefixOf(const QString &code)
{
    // "001002003" gives "001002", and the top-level code "001" gives an empty prefix. The qMax
    // keeps the length from going negative for codes shorter than three characters.
    return code.left(qMax(0, code.size() - 3));
}

QString segmentOf(const QString &code)
{
    // "001002003" gives "003"; a code of three characters or fewer comes back whole.
    return code.right(3);
}

} // namespace

// -- TFrmGnGmenu: creation

TFrmGnGmenu *TFrmGnGmenu::Create(QWidget *parent)
{
    return createForm<TFrmGnGmenu>(parent);
}

TFrmGnGmenu::TFrmGnGmenu(QWidget *parent)
    : TfrmMaestroSinEmpresa(parent)
    , ui(std::make_unique<Ui::TFrmGnGmenu>())
    , m_treeActions(new rulfex::MenuTreeActionHandler(*this))
{
    // The rest of the constructor uses the data module without testing it, so its absence is
    // refused here, before anything is set up.
    if (!DtmGnGMenu)
        throw rulfex::Exception(
            QStringLiteral("El módulo de datos del menú debe crearse antes que el formulario"));
    setObjectName(QStringLiteral("FrmGnGmenu"));
    // The connection gets its server identity before the data module is pointed at it. After that
    // the order matters too: setUpComponents fills the control pointers that connectHandlers uses,
    // and setUpHistoryCommands adds to the pop-up and the tree actions they prepared.
    DCOMCnction->setServerGUID(QString::fromUtf16(kMenuServerGuid));
    DCOMCnction->setServerName(QString::fromUtf16(kMenuServerName));
    DtmGnGMenu->setRemoteServer(DCOMCnction);
    setUpComponents();
    connectHandlers();
    setUpHistoryCommands();
}

TFrmGnGmenu::~TFrmGnGmenu()
{
    // The global pointer is cleared only when it refers to this form, so that destroying a second
    // instance does not lose the first.
    if (FrmGnGmenu == this)
        FrmGnGmenu = nullptr;
    // The tree items go before the payloads they point to.
    TreeView1->clear();
}

void TFrmGnGmenu::setUpComponents()
{
    // The inherited scroll box may come without a content widget; one is made then, since the
    // generated setup needs a widget to build on.
    QWidget *content = ScBFrm->widget();
    if (!content) {
        content = new QWidget;
        ScBFrm->setWidget(content);
    }
    ui->setupUi(content);
    // The tree's designed size is its least: the scroll box shows it whole, and whatever the
    // window grows by goes to the tree (the grid of groups above it grows only up to its own
    // preferred height).
    const QSize least = content->minimumSizeHint();
    // The frame is drawn inside the scroll box, on top and bottom, so twice its width is added:
    // content 300 high in a frame of 1 needs 302.
    ScBFrm->setMinimumHeight(least.height() + 2 * ScBFrm->frameWidth());
    if (auto *splitter = qobject_cast<QSplitter *>(ScBFrm->parentWidget())) {
        const int scrollBox = splitter->indexOf(ScBFrm);
        // A stretch of 1 for the scroll box and 0 for its neighbours sends extra height to the box
        // that holds the tree.
        for (int index = 0; index < splitter->count(); ++index)
            splitter->setStretchFactor(index, index == scrollBox ? 1 : 0);
    }

    // The form's public control pointers are copies of those in ui, which must be set up first.
    // The code below and the other methods use these copies.
    Label1 = ui->Label1;
    DBEcod_gusu = ui->DBEcod_gusu;
    Label2 = ui->Label2;
    DBEnom_gusu = ui->DBEnom_gusu;
    TreeView1 = ui->TreeView1;
    PpMnProgramas = ui->PpMnProgramas;
    CrearGestion = ui->CrearGestion;
    CrearSubMenu1 = ui->CrearSubMenu1;
    AdicionarPrograma1 = ui->AdicionarPrograma1;
    Adicionar1 = ui->Adicionar1;
    Eliminar1 = ui->Eliminar1;
    Adicionar3 = ui->Adicionar3;
    Eliminar3 = ui->Eliminar3;
    Adicionar4 = ui->Adicionar4;
    Eliminar4 = ui->Eliminar4;
    Editar1 = ui->Editar1;
    Editar2 = ui->Editar2;
    Editar3 = ui->Editar3;
    RevisarMenu1 = ui->RevisarMenu1;
    DondeSeUsa1 = ui->DondeSeUsa1;
    CompararGrupos1 = ui->CompararGrupos1;
    VerComoUsuario1 = ui->VerComoUsuario1;
    ExportarMenu1 = ui->ExportarMenu1;
    ImportarMenu1 = ui->ImportarMenu1;
    ZNotas1 = ui->ZNotas1;
    ZInfoAyuda = new TZInfoAyuda(this);
    ZInfoAyuda->setObjectName(QStringLiteral("ZInfoAyuda"));

    setWindowTitle(QStringLiteral(" GESTION GENERAL - Menú General"));
    resize(795, 496);

    DBEcod_gusu->setDataSource(dtsFrm);
    DBEcod_gusu->setDataField(QStringLiteral("cod_gusu"));
    DBEnom_gusu->setDataSource(dtsFrm);
    DBEnom_gusu->setDataField(QStringLiteral("nom_gusu"));

    ZNotas1->setDataSet(DtmGnGMenu->QryGnGusua);
    ZNotas1->setTituloForma(QStringLiteral("Menu General"));
    ZNotas1->setForma(QStringLiteral("FrmGnGmenu"));
    ZNotas1->setCampo(QStringLiteral("cod_gusu"));
    ZNotas1->setAutoRaise(true); // flat
    NotasZanfor->setTituloForma(QStringLiteral("Menu General"));
    NotasZanfor->setForma(QStringLiteral("FrmGnGmenu"));

    DBGFrm->setColumns({QStringLiteral("cod_gusu"), QStringLiteral("nom_gusu")});
    ZNvgdrFrm->setVisibleButtons(TZNavegador::nbFirst | TZNavegador::nbPrior | TZNavegador::nbNext
                                 | TZNavegador::nbLast);

    PpMnProgramas->setAccessibleName(QStringLiteral("Comandos del menú"));
    for (QMenu *group : {CrearGestion, CrearSubMenu1, AdicionarPrograma1})
        group->setAccessibleName(group->title().trimmed());
    // Kept apart from the setup of this form's own controls: these four come from the base form
    // and get only a name for assistive tools here.
    nameInheritedControls();

    // A right-click opens the pop-up menu without moving the selection.
    TreeView1->viewport()->installEventFilter(this);
}

void TFrmGnGmenu::nameInheritedControls()
{
    DBGFrm->setAccessibleName(QStringLiteral("Grupos de usuarios"));
    ZNvgdrFrm->setAccessibleName(QStringLiteral("Navegador de grupos de usuarios"));
    ScBFrm->setAccessibleName(QStringLiteral("Grupo de usuarios y su menú"));
    NotasZanfor->setAccessibleName(QStringLiteral("Notas Zanfor del formulario"));
}

void TFrmGnGmenu::connectHandlers()
{
    connect(TreeView1, &QWidget::customContextMenuRequested, this, &TFrmGnGmenu::treeContextMenu);
    connectHandler(PpMnProgramas, &QMenu::aboutToShow, this, &TFrmGnGmenu::PpMnProgramasPopup);

    using rulfex::addsArea;
    using rulfex::addsChild;
    // Registers the pop-up's groups and commands with the tree action handler. The rule given with
    // an entry is judged against the kind of node selected, and PpMnProgramasPopup asks for that
    // judgement each time the menu is about to show.
    m_treeActions->addSubmenu(CrearGestion, addsArea);
    m_treeActions->addSubmenu(CrearSubMenu1, addsChild);
    m_treeActions->addCommand(Adicionar1, &TFrmGnGmenu::Adicionar1Click);
    m_treeActions->addCommand(Adicionar4, &TFrmGnGmenu::Adicionar4Click);
    m_treeActions->addCommand(Adicionar3, &TFrmGnGmenu::Adicionar3Click, addsChild);
    m_treeActions->addCommand(Editar1, &TFrmGnGmenu::Editar1Click);
    m_treeActions->addCommand(Editar2, &TFrmGnGmenu::Editar2Click);
    m_treeActions->addCommand(Editar3, &TFrmGnGmenu::Editar3Click);
    m_treeActions->addCommand(Eliminar1, &TFrmGnGmenu::Eliminar1Click);
    m_treeActions->addCommand(Eliminar3, &TFrmGnGmenu::Eliminar3Click);
    m_treeActions->addCommand(Eliminar4, &TFrmGnGmenu::Eliminar4Click);
    m_treeActions->addCommand(RevisarMenu1, &TFrmGnGmenu::RevisarMenu1Click);
    m_treeActions->addCommand(DondeSeUsa1, &TFrmGnGmenu::DondeSeUsa1Click);
    m_treeActions->addCommand(CompararGrupos1, &TFrmGnGmenu::CompararGrupos1Click);
    m_treeActions->addCommand(VerComoUsuario1, &TFrmGnGmenu::VerComoUsuario1Click);
    m_treeActions->addCommand(ExportarMenu1, &TFrmGnGmenu::ExportarMenu1Click);
    m_treeActions->addCommand(ImportarMenu1, &TFrmGnGmenu::ImportarMenu1Click);
    bindTreeKeys();
    // Created after the commands and keys are registered, since it is handed the same action
    // handler. FormCreate later uses m_restructure without a null test, so it has to exist by the
    // end of the constructor.
    m_restructure = new rulfex::MenuRestructureActions(*this, *m_treeActions);

    connectHandler(spbPreview, &QAbstractButton::clicked, this, &TFrmGnGmenu::spbPreviewClick);
    connectHandler(spbReporte, &QAbstractButton::clicked, this, &TFrmGnGmenu::spbReporteClick);
}

namespace {

rulfex::MenuTreeActionHandler::Rule selectionIs(rulfex::SelectedNode kind)
{
    // Builds a rule that holds for one kind of node. The kind is captured by value because the
    // rule outlives this call.
    return [kind](rulfex::SelectedNode selected) {
        return selected == kind;
    };
}

bool anyNode(rulfex::SelectedNode selected)
{
    return selected != rulfex::SelectedNode::None;
}

const QKeyCombination kAddKey(Qt::Key_Insert);
const QKeyCombination kEditKey(Qt::Key_F2);
const QKeyCombination kDeleteKey(Qt::Key_Delete);
const QKeyCombination kPreviewKey(Qt::ControlModifier, Qt::Key_P);
const QKeyCombination kPopupKey(Qt::ShiftModifier, Qt::Key_F10);
const QKeyCombination kMenuKey(Qt::Key_Menu);

} // namespace

void TFrmGnGmenu::bindTreeKeys()
{
    using rulfex::SelectedNode;
    // Ins adds what the pop-up adds: an area at the top, or under the selected node what its
    // groups allow there (nothing under a program entry).
    m_treeActions->addKey(kAddKey, Adicionar1, selectionIs(SelectedNode::None));
    m_treeActions->addKey(kAddKey, Adicionar4, anyNode);
    m_treeActions->addKey(kAddKey, Adicionar3, anyNode);
    // F2 and Del run the group's command that fits the kind of the selected node.
    m_treeActions->addKey(kEditKey, Editar1, selectionIs(SelectedNode::Area));
    m_treeActions->addKey(kEditKey, Editar2, selectionIs(SelectedNode::Submenu));
    m_treeActions->addKey(kEditKey, Editar3, selectionIs(SelectedNode::Program));
    m_treeActions->addKey(kDeleteKey, Eliminar1, selectionIs(SelectedNode::Area));
    m_treeActions->addKey(kDeleteKey, Eliminar4, selectionIs(SelectedNode::Submenu));
    m_treeActions->addKey(kDeleteKey, Eliminar3, selectionIs(SelectedNode::Program));
    // Key events go to the tree itself and mouse events to its viewport, so this filter is needed
    // beside the one installed in setUpComponents.
    TreeView1->installEventFilter(this);
}

bool TFrmGnGmenu::treeKey(QKeyEvent &event)
{
    // The keypad flag is dropped so that Ins and Del on the numeric keypad count as the same keys;
    // the other modifiers must match exactly.
    const QKeyCombination key(event.modifiers() & ~Qt::KeypadModifier, Qt::Key(event.key()));
    const bool popupKey = key == kPopupKey || key == kMenuKey;
    if (!popupKey && key != kPreviewKey && !m_treeActions->hasKey(key))
        return false;
    // Taken from the window's shortcuts too: these keys belong to the tree while it has the focus.
    event.accept();
    // Qt offers the key first as a ShortcutOverride and, once that is accepted, sends it as a
    // KeyPress. Both are taken here but only the press runs a command, otherwise one keystroke
    // would act twice.
    if (event.type() != QEvent::KeyPress || !m_autoPopup)
        return true; // auditors get none of the pop-up's commands, by key either
    if (popupKey)
        PpMnProgramas->popup(treeCommandPosition());
    else if (key == kPreviewKey)
        spbPreview->click();
    else
        m_treeActions->runKey(key, selectedNode(), selectedCaption(), treeCommandPosition());
    return true;
}

// Gives the place for a pop-up opened by key: the lower left corner of the selected line. With no
// selection, or a node hidden under a collapsed parent, the rectangle is invalid and the corner of
// the viewport is used.
QPoint TFrmGnGmenu::treeCommandPosition() const
{
    QTreeWidgetItem *node = nullptr;
    selectedDato(&node);
    const QRect area = node ? TreeView1->visualItemRect(node) : QRect();
    const QPoint local = area.isValid() ? area.bottomLeft() : QPoint(0, 0);
    return TreeView1->viewport()->mapToGlobal(local);
}

QString TFrmGnGmenu::selectedCaption() const
{
    QTreeWidgetItem *node = nullptr;
    // Only the item is wanted, so the payload returned is ignored and a node without one still
    // gives its caption.
    selectedDato(&node);
    return node ? node->text(0) : QString();
}

QString TFrmGnGmenu::CodiUsua() const
{
    return gStCodiUsua;
}

void TFrmGnGmenu::FormCreate(QObject *Sender)
{
    gStNombProg = QStringLiteral("ZgnGmenu");

    // The base form's FormCreate, called further down, finds the data source and the query box
    // already bound to the groups. The lists are emptied and the images loaded first as well,
    // since a data change during that call may already fill the tree.
    dtsFrm->setDataSet(DtmGnGMenu->QryGnGusua);
    ZRDBQbe->SetDataset(DtmGnGMenu->QryGnGusua);

    ListaNodosMenu.clear();
    ListaImagenes.loadStrip(kHojas, kOlive);
    ListaDatoMenu.clear();

    TfrmMaestroSinEmpresa::FormCreate(Sender);

    // Takes the user code as it stands before the help request, which may replace gStCodiUsua with
    // the server's answer.
    ZNotas1->setCodigoUsuario(gStCodiUsua);
    DtmGnGMenu->QryGnProgr->Open();
    gBoReporte = false;

    // Auditors never get the pop-up menu, whatever the help-info request below does.
    m_autoPopup = !gBoUsuaAudi;
    // The same test governs three things: the pop-up and its keys, the restructuring commands, and
    // undo. A new command that changes data must follow one of them or test gBoUsuaAudi itself.
    m_restructure->setChangesAllowed(m_autoPopup);
    m_undo->setAllowed(!gBoUsuaAudi);

    try {
        pedirTextosAyuda();
    } catch (const std::exception &error) {
        // The form comes up all the same, without help-info texts.
        MessageService::error(messageOf(error));
        return;
    }
    DwAsignarRptPreview({DtmGnGMenu});
}

void TFrmGnGmenu::pedirTextosAyuda()
{
    // The arguments are read back by position: 2 is the user type, 3 the user code and 4 the help
    // texts. Inserting an argument before these means changing the indexes used after the call.
    rulfex::CallArgs args;
    args.append({QVariantList {QStringLiteral("\"ZGnGusua\"")}, true});
    args.append({gStCodiUsua + QLatin1Char(' ') + gStPassUsua + QLatin1Char(' ') + gStCodiEmpr
                     + gStTipoUsuario,
                 false});
    args.append({gStTipoUsuario, true});
    args.append({gStCodiUsua, true});
    args.append({QVariant(), true});
    DCOMCnction->AppServerCall(QStringLiteral("BuscarPathProgramaArreglo"), args);

    // The server's versions of the type and code replace the form's own, so CodiUsua() and later
    // calls use what came back.
    gStTipoUsuario = args.at(2).value.toString();
    gStCodiUsua = args.at(3).value.toString();
    ZInfoAyuda->AsignarEventosMouseDown({Label1}, TextosAyuda(args.at(4).value));
}

QVariantList TFrmGnGmenu::TextosAyuda(const QVariant &answer)
{
    // An answer that is not a list and an empty list are refused alike, because the first element
    // is read without another test.
    if (answer.metaType().id() != QMetaType::QVariantList || answer.toList().isEmpty())
        throw rulfex::Exception(QStringLiteral(
            "La respuesta del servidor a BuscarPathProgramaArreglo no es un arreglo de textos"));
    QVariantList texts;
    // Only the first element is used. It is a comma text, so "uno,dos" becomes two entries of the
    // list.
    for (const QString &item : rulfex::fromCommaText(answer.toList().at(0).toString()))
        texts.append(item);
    return texts;
}

// -- The current user group

namespace {

bool noCurrentGroup()
{
    // The tests run in this order because a field can be read sensibly only from an open dataset
    // with rows. A row whose cod_gusu is still null, as in a group being inserted, counts as no
    // group.
    const ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    return !groups.Active() || groups.IsEmpty()
        || groups.FieldByName(QStringLiteral("cod_gusu")).IsNull();
}

int currentGroup()
{
    // Does not test for a current group; its callers check noCurrentGroup first.
    return DtmGnGMenu->QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger();
}

std::optional<int> currentGroupIfAny()
{
    // For commands that must tell "no group" from a group code: the empty optional cannot be
    // confused with any number.
    if (noCurrentGroup())
        return std::nullopt;
    return currentGroup();
}

} // namespace

void TFrmGnGmenu::dtsFrmDataChange(QObject *Sender, rulfex::Field *Field)
{
    TfrmMaestroSinEmpresa::dtsFrmDataChange(Sender, Field);
    // A field means that one value changed in the same row; only a call without a field can mean
    // another group, and only then is the tree rebuilt.
    if (Field)
        return;
    // While the listing walks through the groups the tree must stay as it was, so GenerarReporte
    // raises this flag for the whole run.
    if (gBoReporte)
        return;
    if (noCurrentGroup())
        return;
    // The rows come first: LlenarArbolMenu reads whatever QryGnGmenu holds.
    AbrirQueryMenu();
    LlenarArbolMenu();
}

// -- The tree

void TFrmGnGmenu::AbrirQueryMenu()
{
    // With no group there is nothing to ask for, and the dataset keeps what it had.
    if (noCurrentGroup())
        return;
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    try {
        menu.Close();
        menu.setCommandText(QString());
        menu.setCommandText(rulfex::menu_statements::kMenuStatement);
        // The parameter is set after the statement that declares it and before Open runs it.
        // Reopening drops the old position, so any row needed afterwards must be located again.
        menu.Params().ParamByName(QStringLiteral("P_COD_GUSU")).setAsInteger(currentGroup());
        menu.Open();
    } catch (const std::exception &error) {
        // Whatever kind of exception came out, callers see a rulfex::Exception with its message.
        throw rulfex::Exception(messageOf(error));
    }
}

TDatoMenu *TFrmGnGmenu::DatoDeNodo(const QTreeWidgetItem *item)
{
    // The pointer is borrowed from ListaDatoMenu and is good until that entry is removed or the
    // tree is refilled. A null item gives null, so the parent of a top-level node can be passed as
    // it is.
    return item ? static_cast<TDatoMenu *>(item->data(0, kDatoRole).value<void *>()) : nullptr;
}

int TFrmGnGmenu::ImageIndex(const QTreeWidgetItem *item)
{
    return item->data(0, kImageRole).toInt();
}

int TFrmGnGmenu::SelectedIndex(const QTreeWidgetItem *item)
{
    return item->data(0, kSelectedImageRole).toInt();
}

void TFrmGnGmenu::setNodeImages(QTreeWidgetItem *item, int normal, int selected)
{
    // Numbers and icon are set together so that ImageIndex and SelectedIndex keep telling what is
    // drawn.
    item->setData(0, kImageRole, normal);
    item->setData(0, kSelectedImageRole, selected);
    item->setIcon(0, ListaImagenes.icon(normal, selected));
}

// Creates the item and one entry in each list, so that position i means the same node in both; a
// removal must take the same position from both. Without a parent the item is not yet in the tree,
// and the caller has to add it.
QTreeWidgetItem *TFrmGnGmenu::appendNode(QTreeWidgetItem *parent,
                                         const QString &caption,
                                         std::unique_ptr<TDatoMenu> dato)
{
    auto *item = new QTreeWidgetItem;
    item->setText(0, caption);
    // A new node starts with the leaf images 0 and 1; it gets the images of its level when a child
    // is added under it.
    setNodeImages(item, 0, 1);
    // The code is copied out before the payload is moved into the list, after which dato is empty.
    const QString code = dato->lstCodMenu;
    item->setData(0, kDatoRole, QVariant::fromValue<void *>(ListaDatoMenu.append(std::move(dato))));
    ListaNodosMenu.append(code, item);
    if (parent)
        parent->addChild(item);
    return item;
}

void TFrmGnGmenu::LlenarArbolMenu()
{
    // The items go first because they hold plain pointers into ListaDatoMenu, and the two lists
    // are emptied together to keep their positions paired.
    TreeView1->clear();
    ListaNodosMenu.clear();
    ListaDatoMenu.clear();

    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    if (!menu.Active())
        return;
    const Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;
    const Field &nomMenu = *DtmGnGMenu->QryGnGmenunom_menu;
    const Field &codNodo = *DtmGnGMenu->QryGnGmenucod_nodo;
    const Field &codProg = *DtmGnGMenu->QryGnGmenucod_prog;

    // The top-level nodes join the tree at the end: children added to items that are not yet in
    // the tree cost no view updates.
    QList<QTreeWidgetItem *> topLevel;
    // The loop starts as if already under "0", the parent of top-level rows, so those need no
    // lookup. They must come before the others: once parentCode has moved on, a "0" is looked up
    // like any node code. Likewise a parent's row must precede its children's.
    QString parentCode = QStringLiteral("0");
    QTreeWidgetItem *parentNode = nullptr;
    qint16 level = 1;
    bool tooMany = false;

    // The walk moves the dataset's cursor and does not bring it back, which is why the commands
    // locate their row before they use it.
    rulfex::ControlsDisabledScope stillControls(menu);
    menu.First();
    for (; !menu.Eof(); menu.Next()) {
        const QString nodo = codNodo.AsString();
        // Rows that share a parent follow each other, so the lookup is done only when the parent
        // changes. For rows "001" under "0" and "001001", "001002" under "001", only the second
        // row searches the list.
        if (nodo.trimmed() != parentCode.trimmed()) {
            const int found = ListaNodosMenu.indexOf(nodo);
            if (found < 0)
                continue; // its parent is not in the tree: nor is it, nor anything below it
            parentCode = nodo;
            parentNode = ListaNodosMenu.item(found);
            // The parent's payload gives its level, and its children are one deeper: under a node
            // of level 1 they have level 2, and the parent then shows image 2 whether selected or
            // not.
            level = qint16(ListaDatoMenu.at(found)->lSmNivelOp + 1);
            setNodeImages(parentNode, level, level);
        }
        // Tested before the node is made, so the nodes read so far are kept. The exception waits
        // until they have been put in the tree.
        if (ListaNodosMenu.isFull()) {
            tooMany = true;
            break;
        }
        // A row with a program shows it after its name, as in "Clientes [ABC]"; the code also goes
        // into the payload, where selectedNode looks for it.
        const bool hasProgram = !codProg.IsNull();
        const QString program = codProg.AsString();
        QString caption = nomMenu.AsString();
        if (hasProgram)
            caption += QStringLiteral(" [") + program + QLatin1Char(']');
        QTreeWidgetItem *item = appendNode(
            parentNode, caption, std::make_unique<TDatoMenu>(codMenu.AsString(), level, program));
        if (!parentNode)
            topLevel.append(item);
    }
    stillControls.release();
    TreeView1->addTopLevelItems(topLevel);

    if (tooMany)
        throw rulfex::Exception(
            QStringLiteral("El menú de este grupo de usuarios tiene más de %1 nodos: el árbol "
                           "muestra solo los primeros %1.")
                .arg(rulfex::MenuNodeList::MaxNodes));
}

void TFrmGnGmenu::InsertarNodoGestion(QTreeWidgetItem *pNodo, qint16 pSmNivelOpcion)
{
    // Throws before an item is created, leaving tree and lists as they were. The node's code comes
    // from gStCodigoNodo and its caption from the dialog, so the caller must have set the first
    // and still hold the second as accepted.
    checkRoomForNode();
    QTreeWidgetItem *item
        = appendNode(pNodo,
                     FrmGestion->description(),
                     std::make_unique<TDatoMenu>(gStCodigoNodo, pSmNivelOpcion, QString()));
    if (!pNodo)
        TreeView1->addTopLevelItem(item);
}

void TFrmGnGmenu::InsertarNodoPrograma(QTreeWidgetItem *pNodo,
                                       qint16 pSmNivelOp,
                                       const QString &pStCodProg)
{
    // Works as InsertarNodoGestion does, but takes the caption from the program dialog and puts
    // the program code in the payload, which marks the node as a program entry.
    checkRoomForNode();
    QTreeWidgetItem *item
        = appendNode(pNodo,
                     FrmModulo->description(),
                     std::make_unique<TDatoMenu>(gStCodigoNodo, pSmNivelOp, pStCodProg));
    if (!pNodo)
        TreeView1->addTopLevelItem(item);
}

void TFrmGnGmenu::checkRoomForNode() const
{
    // The commands call this before opening a dialog, so that a full menu is refused before the
    // user types anything; the insert methods repeat it for the node they are about to make.
    if (ListaNodosMenu.isFull())
        throw rulfex::Exception(
            QStringLiteral("El menú de este grupo de usuarios ya tiene %1 nodos, el máximo que "
                           "admite: no se pueden adicionar más.")
                .arg(rulfex::MenuNodeList::MaxNodes));
}

// -- Codes

bool TFrmGnGmenu::NodoExiste(qint16 pSmCodGusu, const QString &pStCodMenu)
{
    // The query runs on QryTemporal, so the row being inserted or edited in QryGnGmenu is not
    // disturbed.
    rulfex::DataSetCodeQueries queries(*DtmGnGMenu->QryTemporal, currentGroupIfAny);
    return rulfex::nodeExists(queries, pSmCodGusu, pStCodMenu);
}

QString TFrmGnGmenu::BuscarMaximoNodo(const QString &pStNodo)
{
    // Called while the new row is already in insert state, hence the separate dataset. The result
    // is a proposal: the user may change it in the dialog.
    rulfex::DataSetCodeQueries queries(*DtmGnGMenu->QryTemporal, currentGroupIfAny);
    return rulfex::proposeNodeCode(queries, pStNodo);
}

// -- The pop-up menu

bool TFrmGnGmenu::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == TreeView1
        && (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride)) {
        // Keys that treeKey does not know go on to the base class, so the tree's arrows and letter
        // search still work.
        if (treeKey(*static_cast<QKeyEvent *>(event)))
            return true;
    }
    // The window system follows the Menu key with a request for a context menu at the mouse
    // pointer; the key has already opened the pop-up on the selected node.
    if (watched == TreeView1 && event->type() == QEvent::ContextMenu
        && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Keyboard) {
        // If the key press has already opened the pop-up, this request must not open it again. The
        // event is consumed either way, so no second menu appears at the pointer.
        if (m_autoPopup && !PpMnProgramas->isVisible())
            PpMnProgramas->popup(treeCommandPosition());
        return true;
    }
    if (watched == TreeView1->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
            // Press, release and double click are swallowed alike. The context-menu event is a
            // separate one and still reaches treeContextMenu.
            if (static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
                return true; // the selection stays where it was
            break;
        default:
            break;
        }
    }
    return TfrmMaestroSinEmpresa::eventFilter(watched, event);
}

void TFrmGnGmenu::treeContextMenu(const QPoint &position)
{
    // The pop-up opens on demand here and in the two key paths, and each of them tests
    // m_autoPopup; any new way to open it needs the same test.
    if (!m_autoPopup)
        return;
    PpMnProgramas->popup(TreeView1->viewport()->mapToGlobal(position));
}

// Gives two answers: the selected item through `node`, null when nothing is selected, and its
// payload as the result. An item with a null payload is one the lists do not know; the commands
// that change the menu treat it as stale and reload.
TDatoMenu *TFrmGnGmenu::selectedDato(QTreeWidgetItem **node) const
{
    const QList<QTreeWidgetItem *> selected = TreeView1->selectedItems();
    QTreeWidgetItem *item = selected.isEmpty() ? nullptr : selected.first();
    if (node)
        *node = item;
    if (!item)
        return nullptr;
    const int position = ListaNodosMenu.indexOfItem(item);
    return position < 0 ? nullptr : ListaDatoMenu.at(position);
}

void TFrmGnGmenu::PpMnProgramasPopup(QObject *Sender)
{
    Q_UNUSED(Sender)
    m_treeActions->updateActions(selectedNode());
    // Enabling and caption are worked out as the menu opens, so the tree code need not update them
    // at each change of selection.
    m_treeActions->showTarget(PpMnProgramas, selectedCaption());
}

rulfex::SelectedNode TFrmGnGmenu::selectedNode() const
{
    QTreeWidgetItem *node = nullptr;
    const TDatoMenu *dato = selectedDato(&node);
    if (!node)
        return rulfex::SelectedNode::None;
    // The position decides before the payload: a node at the top counts as an area even if its row
    // has a program. Below the top, a payload with a program code makes a program entry and
    // anything else a submenu.
    if (!node->parent())
        return rulfex::SelectedNode::Area;
    return dato && !dato->lStPath.isEmpty() ? rulfex::SelectedNode::Program
                                            : rulfex::SelectedNode::Submenu;
}

// -- Finding a node's row

bool TFrmGnGmenu::locateMenuRow(const QString &code)
{
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    // On success the cursor is left on the row, and the Insert, Edit or Delete that follows relies
    // on it. A closed dataset counts as not found.
    return menu.Active() && menu.Locate(QStringLiteral("cod_menu"), code);
}

void TFrmGnGmenu::reloadAfterStaleNode()
{
    MessageService::information(kNodoYaNoExiste);
    Screen::restoreDefaultCursor();
    // Refilling the tree destroys its items and payloads, so a caller must not touch the node or
    // dato it held; the commands return straight after this call.
    AbrirQueryMenu();
    LlenarArbolMenu();
}

void TFrmGnGmenu::updateNodeCode(QTreeWidgetItem *node, const QString &code)
{
    const int position = ListaNodosMenu.indexOfItem(node);
    // A node missing from the lists, or one whose code did not change, needs nothing.
    if (position < 0 || ListaNodosMenu.code(position) == code)
        return;
    // The code is held both in the node list, which is searched by code, and in the payload, which
    // the commands read. Changing one alone would make the next lookup fail or find another row.
    ListaNodosMenu.setCode(position, code);
    ListaDatoMenu.at(position)->lstCodMenu = code;
}

void TFrmGnGmenu::showNode(QTreeWidgetItem *node)
{
    if (!node)
        return;
    // Opens the branch from the parent upwards, so that the item is visible before it is selected
    // and scrolled to.
    for (QTreeWidgetItem *up = node->parent(); up; up = up->parent())
        up->setExpanded(true);
    TreeView1->setCurrentItem(node);
    TreeView1->scrollToItem(node);
}

void TFrmGnGmenu::showNode(const QString &code)
{
    const int position = ListaNodosMenu.indexOf(code);
    // A code that is not in the list becomes a null node, which the other showNode ignores.
    showNode(position < 0 ? nullptr : ListaNodosMenu.item(position));
}

// -- Adding management areas and submenus

namespace {

// The stored values of the menu row being edited: an edit accepted as it was stores nothing new,
// so the server records no change and there is nothing to undo.
QString editedRowValues()
{
    // The null character keeps the fields apart: "AB" with "C" and "A" with "BC" give different
    // texts. Codes are compared without surrounding blanks, but a blank added to the name counts
    // as a change.
    return QStringList {DtmGnGMenu->QryGnGmenucod_menu->AsString().trimmed(),
                        DtmGnGMenu->QryGnGmenunom_menu->AsString(),
                        DtmGnGMenu->QryGnGmenucod_nodo->AsString().trimmed(),
                        DtmGnGMenu->QryGnGmenucod_prog->AsString().trimmed()}
        .join(QChar(0));
}

TFrmGestion &gestionDialog()
{
    // The dialog is created elsewhere. The commands fetch it before they start a pending row, so a
    // missing dialog stops them with nothing to undo.
    if (!FrmGestion)
        throw rulfex::Exception(
            QStringLiteral("La ventana de captura de gestiones y menús no está creada"));
    return *FrmGestion;
}

TFrmModulo &moduloDialog()
{
    if (!FrmModulo)
        throw rulfex::Exception(
            QStringLiteral("La ventana de captura de programas no está creada"));
    return *FrmModulo;
}

} // namespace

void TFrmGnGmenu::Adicionar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    TFrmGestion &dialog = gestionDialog();
    checkRoomForNode();
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;

    // The returns below do not cancel the insert themselves; that is left to `pending`, so it must
    // be declared before Insert and live to the end of the method.
    PendingRow pending(menu);
    menu.Insert();
    codMenu.setAsString(BuscarMaximoNodo(QStringLiteral("0")));
    GestionPrompt prompt;
    prompt.codeCaption = QStringLiteral("Código de Gestión");
    prompt.descriptionCaption = QStringLiteral("Descripción de Gestion");
    prompt.parentColour = buttonFace();
    // A top-level code has no parent part: the proposal goes whole into the segment and the prefix
    // stays empty.
    prompt.segment = codMenu.AsString().trimmed();
    dialog.prepare(emInsert, prompt);

    if (dialog.exec() != QDialog::Accepted)
        return;
    // Overwrites the proposal with what was accepted. The name needs no copy, since its edit is
    // bound to this same row.
    codMenu.setAsString(dialog.capturedCode());
    if (isNullOrEmpty(codMenu) || isNullOrEmpty(*DtmGnGMenu->QryGnGmenunom_menu))
        return;
    DtmGnGMenu->QryGnGmenucod_prog->Clear();
    // "0" as parent is what makes the row top-level when LlenarArbolMenu reads it back.
    DtmGnGMenu->QryGnGmenucod_nodo->setAsString(QStringLiteral("0"));
    gStCodigoNodo = codMenu.AsString();

    // Read before the store, because the reload inside it leaves the dataset on some other row.
    const QString addedName = DtmGnGMenu->QryGnGmenunom_menu->AsString().trimmed();
    storeOrRaise(menu, kProblemasAdicionando, [&] {
        // Post goes first: if it fails, no node has been added to the tree. The reload then
        // refreshes the rows without rebuilding the tree, so the user's open branches stay open.
        menu.Post();
        InsertarNodoGestion(nullptr, 1);
        AbrirQueryMenu();
    });
    // The code stored is the one the dialog accepted, whatever was proposed first.
    showNode(gStCodigoNodo);
    // Comes after the store, so a failed one leaves nothing to undo.
    recordUndo(gStCodigoNodo, QStringLiteral("adicionar %1").arg(addedName));
}

void TFrmGnGmenu::Adicionar4Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    QTreeWidgetItem *parentNode = nullptr;
    const TDatoMenu *parent = selectedDato(&parentNode);
    if (!parentNode) {
        MessageService::information(kSinNivelSeleccionado);
        Screen::restoreDefaultCursor();
        return;
    }
    TFrmGestion &dialog = gestionDialog();
    checkRoomForNode();
    const QString parentCode = parent ? parent->lstCodMenu : QString();
    // The parent's row must still exist, and the cursor must stand on it, because its name is read
    // into the prompt below before Insert starts a new row.
    if (!parent || !locateMenuRow(parentCode)) {
        reloadAfterStaleNode();
        return;
    }
    // The new node is one level below its parent; the same number becomes the parent's image, as
    // in LlenarArbolMenu.
    const auto level = qint16(parent->lSmNivelOp + 1);
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;

    GestionPrompt prompt;
    prompt.codeCaption = QStringLiteral("Código de SubMenu");
    prompt.descriptionCaption = QStringLiteral("Descripción de SubMenu");
    prompt.parentCode = parentCode;
    prompt.parentDescription = DtmGnGMenu->QryGnGmenunom_menu->AsString();
    prompt.parentColour = buttonFace();

    PendingRow pending(menu);
    menu.Insert();
    codMenu.setAsString(BuscarMaximoNodo(parentCode));
    // A proposal of "001004" is shown as prefix "001" and segment "004", which capturedCode()
    // joins again on accepting.
    prompt.prefix = prefixOf(codMenu.AsString());
    prompt.segment = segmentOf(codMenu.AsString());
    dialog.prepare(emInsert, prompt);

    if (dialog.exec() != QDialog::Accepted)
        return;
    codMenu.setAsString(dialog.capturedCode());
    if (isNullOrEmpty(codMenu) || isNullOrEmpty(*DtmGnGMenu->QryGnGmenunom_menu))
        return;
    DtmGnGMenu->QryGnGmenucod_prog->Clear();
    // prepare() put the parent's code in a disabled field, so this returns the code the prompt was
    // given, without surrounding blanks.
    DtmGnGMenu->QryGnGmenucod_nodo->setAsString(dialog.parentCode());
    gStCodigoNodo = codMenu.AsString().trimmed();
    // Writes the trimmed code back, so that the row, the node list and the undo entry hold the
    // same text.
    codMenu.setAsString(gStCodigoNodo);

    const QString addedName = DtmGnGMenu->QryGnGmenunom_menu->AsString().trimmed();
    storeOrRaise(menu, kProblemasAdicionando, [&] {
        menu.Post();
        // Run after Post, so a refused row does not leave a leaf drawn as a parent.
        setNodeImages(parentNode, level, level);
        InsertarNodoGestion(parentNode, level);
        AbrirQueryMenu();
    });
    // The code stored is the one the dialog accepted, whatever was proposed first.
    showNode(gStCodigoNodo);
    recordUndo(gStCodigoNodo, QStringLiteral("adicionar %1").arg(addedName));
}

// -- Adding programs

void TFrmGnGmenu::Adicionar3Click(QObject *Sender)
{
    QTreeWidgetItem *parentNode = nullptr;
    const TDatoMenu *parent = selectedDato(&parentNode);
    if (!parentNode) {
        MessageService::information(kSinNivelSeleccionado);
        Screen::restoreDefaultCursor();
        return;
    }
    TFrmModulo &dialog = moduloDialog();
    checkRoomForNode();
    // A payload missing from the lists and a row gone from the dataset are treated alike: the tree
    // no longer matches the rows.
    if (!parent || !locateMenuRow(parent->lstCodMenu)) {
        reloadAfterStaleNode();
        return;
    }
    const QString parentCode = parent->lstCodMenu;
    const auto level = qint16(parent->lSmNivelOp + 1);
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;

    PendingRow pending(menu);
    menu.Insert();
    // The code is put in the new row first and then split for the dialog, in the same way as for a
    // submenu.
    codMenu.setAsString(BuscarMaximoNodo(parentCode));
    dialog.prepare(tagOf(Sender, emInsert),
                   prefixOf(codMenu.AsString()),
                   segmentOf(codMenu.AsString()),
                   false);

    if (dialog.exec() != QDialog::Accepted)
        return;
    codMenu.setAsString(dialog.capturedCode());
    // A program entry needs three values; with no program the pending row is dropped without a
    // message.
    if (isNullOrEmpty(codMenu) || isNullOrEmpty(*DtmGnGMenu->QryGnGmenunom_menu)
        || isNullOrEmpty(*DtmGnGMenu->QryGnGmenucod_prog))
        return;
    DtmGnGMenu->QryGnGmenucod_nodo->setAsString(parentCode);
    gStCodigoNodo = codMenu.AsString().trimmed();
    codMenu.setAsString(gStCodigoNodo);
    // Taken once from the dialog and used for both the row and the tree node, so the two agree.
    const QString program = dialog.chosenProgram();
    DtmGnGMenu->QryGnGmenucod_prog->setAsString(program);

    const QString addedName = DtmGnGMenu->QryGnGmenunom_menu->AsString().trimmed();
    storeOrRaise(menu, kProblemasAdicionando, [&] {
        menu.Post();
        setNodeImages(parentNode, level, level);
        InsertarNodoPrograma(parentNode, level, program);
        AbrirQueryMenu();
    });
    // The code stored is the one the dialog accepted, whatever was proposed first.
    showNode(gStCodigoNodo);
    recordUndo(gStCodigoNodo, QStringLiteral("adicionar %1").arg(addedName));
}

// -- Editing and deleting

void TFrmGnGmenu::Editar1Click(QObject *Sender)
{
    // Areas and submenus share one edit method, as both are rows without a dialog for programs;
    // the sender's tag may choose the mode.
    EditarNodoMenus(tagOf(Sender, emEdit));
}

void TFrmGnGmenu::Editar2Click(QObject *Sender)
{
    EditarNodoMenus(tagOf(Sender, emEdit));
}

void TFrmGnGmenu::Editar3Click(QObject *Sender)
{
    EditarNodoProgramas(tagOf(Sender, emEdit));
}

void TFrmGnGmenu::Eliminar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    BorrarNodoMenu();
}

void TFrmGnGmenu::Eliminar3Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    BorrarNodoMenu();
}

void TFrmGnGmenu::Eliminar4Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    BorrarNodoMenu();
}

void TFrmGnGmenu::EditarNodoMenus(TEventMenu pEventMenu)
{
    QTreeWidgetItem *node = nullptr;
    const TDatoMenu *dato = selectedDato(&node);
    if (!node)
        return;
    TFrmGestion &dialog = gestionDialog();
    // The command acts on the node's own row and on nothing else.
    if (!dato || !locateMenuRow(dato->lstCodMenu)) {
        reloadAfterStaleNode();
        return;
    }
    // Copied because the dataset moves to the parent's row below, and this code is what brings it
    // back.
    const QString code = dato->lstCodMenu;
    QTreeWidgetItem *parentNode = node->parent();

    // The captions stay as the last command left them.
    GestionPrompt prompt;
    if (parentNode) {
        const TDatoMenu *parent = DatoDeNodo(parentNode);
        prompt.parentCode = parent ? parent->lstCodMenu : QString();
        // Moves the cursor to the parent to read its name. A parent whose row is gone leaves the
        // description empty and does not stop the edit.
        const bool found = parent && locateMenuRow(prompt.parentCode);
        prompt.parentDescription = found ? DtmGnGMenu->QryGnGmenunom_menu->AsString() : QString();
        prompt.parentColour = windowColour();
    } else {
        prompt.parentColour = QColor(192, 192, 192);
    }

    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;
    // Returns to the node's own row. Without this step the Edit below would open the parent's row.
    if (!locateMenuRow(code)) {
        reloadAfterStaleNode();
        return;
    }
    PendingRow pending(menu);
    menu.Edit();
    // Taken before the dialog opens, since its bound edit writes the name into this very row.
    const QString valuesBefore = editedRowValues();

    // The code of a parent cannot change.
    const bool hasChildren = node->childCount() > 0;
    // The children hold this code in their cod_nodo, so a change would cut them off. The dialog
    // hides the code fields, and the assignment after it is skipped as well.
    prompt.codeLocked = hasChildren;
    prompt.prefix = prefixOf(codMenu.AsString());
    prompt.segment = segmentOf(codMenu.AsString());
    dialog.prepare(pEventMenu, prompt);

    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!hasChildren)
        codMenu.setAsString(dialog.capturedCode());
    if (isNullOrEmpty(codMenu) || isNullOrEmpty(*DtmGnGMenu->QryGnGmenunom_menu))
        return;
    const QString newCode = codMenu.AsString();

    const QString editedName = DtmGnGMenu->QryGnGmenunom_menu->AsString().trimmed();
    // Both the comparison and the name are taken before Post and the reload, while the dataset
    // still stands on the edited row.
    const bool changed = editedRowValues() != valuesBefore;
    storeOrRaise(menu, kProblemasEditando, [&] {
        menu.Post();
        // Must come before AbrirQueryMenu, which moves the dataset away from this row.
        node->setText(0, DtmGnGMenu->QryGnGmenunom_menu->AsString());
        // Keeps lists and tree in step without a rebuild, so `node` is still valid for showNode.
        updateNodeCode(node, newCode);
        AbrirQueryMenu();
    });
    showNode(node);
    if (changed)
        recordUndo(newCode, QStringLiteral("editar %1").arg(editedName));
}

void TFrmGnGmenu::EditarNodoProgramas(TEventMenu pEventMenu)
{
    QTreeWidgetItem *node = nullptr;
    const TDatoMenu *dato = selectedDato(&node);
    if (!node)
        return;
    TFrmModulo &dialog = moduloDialog();
    if (!dato || !locateMenuRow(dato->lstCodMenu)) {
        reloadAfterStaleNode();
        return;
    }
    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    Field &codMenu = *DtmGnGMenu->QryGnGmenucod_menu;
    Field &codProg = *DtmGnGMenu->QryGnGmenucod_prog;

    PendingRow pending(menu);
    menu.Edit();
    const QString valuesBefore = editedRowValues();
    // The children of a node keep its code in their cod_nodo: a parent's code cannot change.
    const bool hasChildren = node->childCount() > 0;
    dialog.prepare(
        pEventMenu, prefixOf(codMenu.AsString()), segmentOf(codMenu.AsString()), hasChildren);

    if (dialog.exec() != QDialog::Accepted)
        return;
    if (!hasChildren)
        codMenu.setAsString(dialog.capturedCode());
    if (isNullOrEmpty(codMenu) || isNullOrEmpty(*DtmGnGMenu->QryGnGmenunom_menu)
        || isNullOrEmpty(codProg))
        return;
    // The emptiness test above looks at the row's own program field; only after it passes is the
    // dialog's choice written there.
    codProg.setAsString(dialog.chosenProgram());
    const QString newCode = codMenu.AsString();

    const QString editedName = DtmGnGMenu->QryGnGmenunom_menu->AsString().trimmed();
    const bool changed = editedRowValues() != valuesBefore;
    storeOrRaise(menu, kProblemasModificando, [&] {
        // The same order as for areas: store, update the node from the row still current, then
        // reload the rows.
        menu.Post();
        node->setText(0, DtmGnGMenu->QryGnGmenunom_menu->AsString());
        updateNodeCode(node, newCode);
        AbrirQueryMenu();
    });
    showNode(node);
    if (changed)
        recordUndo(newCode, QStringLiteral("editar %1").arg(editedName));
}

void TFrmGnGmenu::BorrarNodoMenu()
{
    QTreeWidgetItem *node = nullptr;
    const TDatoMenu *dato = selectedDato(&node);
    if (!node)
        return;
    // Deleting a parent would leave rows whose cod_nodo leads nowhere, and LlenarArbolMenu would
    // no longer show them.
    if (node->childCount() > 0) {
        MessageService::information(kNodoConOpciones);
        Screen::restoreDefaultCursor();
        return;
    }
    const int position = ListaNodosMenu.indexOfItem(node);
    // The locate also puts the cursor on the row that Delete removes, so nothing between here and
    // the delete may move the dataset.
    if (!dato || position < 0 || !locateMenuRow(dato->lstCodMenu)) {
        reloadAfterStaleNode();
        return;
    }
    if (!MessageService::confirmation(kConfirmarBorrado, node->text(0)))
        return;

    ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    // Copied now, because removing the entry from ListaDatoMenu ends the life of dato, and the
    // caption goes with the node.
    const QString deletedCode = dato->lstCodMenu;
    const QString deletedName = node->text(0).trimmed();
    storeOrRaise(menu, kProblemasEditando, [&] {
        // The row goes first, so a failed delete leaves the tree whole. Then the same position is
        // taken from both lists, and deleting the item removes it from the tree.
        menu.Delete();
        ListaDatoMenu.removeAt(position);
        ListaNodosMenu.removeAt(position);
        delete node;
    });
    recordUndo(deletedCode, QStringLiteral("eliminar %1").arg(deletedName));
}

// -- The listing

namespace {

// Back on the group that was current before the listing, with its rows loaded again, so that the
// tree (left as it was), the menu dataset and the current group agree. When that group is gone,
// the tree follows whatever group is current now, as a change of group would make it.
void volverAlGrupo(TFrmGnGmenu &form, const QVariant &grupo)
{
    ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    if (grupo.isNull() || !groups.Active())
        return;
    // Called with gBoReporte still true, so the move made by Locate does not rebuild the tree;
    // only the menu rows have to be loaded again.
    if (groups.Locate(QStringLiteral("cod_gusu"), grupo)) {
        form.AbrirQueryMenu();
        return;
    }
    // The old group no longer exists, so the tree has to change: the flag is lowered and rows and
    // tree are loaded for the group now current.
    form.gBoReporte = false;
    form.AbrirQueryMenu();
    form.LlenarArbolMenu();
}

} // namespace

void TFrmGnGmenu::GenerarReporte(QObject *Sender)
{
    // Every listing command shows the same preview, whichever control was clicked.
    Q_UNUSED(Sender)
    rulfex::ListingReport &listing = *DtmGnGMenu->frxRptGnMenu;
    ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;

    // Whatever the run's outcome, the tree follows the user groups again afterwards.
    struct EndOfRun
    {
        TFrmGnGmenu *form;
        rulfex::ListingReport &listing;
        ClientDataSet &groups;
        bool controlsDisabled = false;
        // Runs on success and on an exception alike. Controls are enabled while gBoReporte is
        // still true, so a data change raised by enabling them does not rebuild the tree; the flag
        // falls last.
        ~EndOfRun()
        {
            if (controlsDisabled)
                groups.EnableControls();
            Screen::restoreDefaultCursor();
            form->gBoReporte = false;
        }
    } endOfRun {this, listing, groups};

    // Remembers the group by its code, not its position, to find it again after the run. An
    // invalid value means there was none, and volverAlGrupo then does nothing.
    const QVariant grupo = groups.Active() && !groups.IsEmpty()
        ? groups.FieldByName(QStringLiteral("cod_gusu")).Value()
        : QVariant();
    gBoReporte = true;
    if (RptGnGmenu) {
        RptGnGmenu->QCKReporte->setReportTitle(QStringLiteral("MENU DE USUARIOS"));
        RptGnGmenu->QRLblDescripcion->setCaption(QStringLiteral("Descripción de Menus"));
    }

    // The run moves through every group; the grid and the edits follow only the way back.
    groups.DisableControls();
    // Set only after DisableControls has returned, so the destructor does not enable controls that
    // were never disabled.
    endOfRun.controlsDisabled = true;
    // The listing reloads each group's rows through OnMasterRowChanged (createModuleObjects).
    try {
        listing.ShowReport(true);
    } catch (...) {
        // The way back is tried even after a failed run, and an error in it is swallowed so that
        // `throw` passes on the first one.
        try {
            volverAlGrupo(*this, grupo);
        } catch (...) {
            // The run's own error is the one the user needs to see.
        }
        throw;
    }
    volverAlGrupo(*this, grupo);
}

void TFrmGnGmenu::spbPreviewClick(QObject *Sender)
{
    GenerarReporte(Sender);
}

void TFrmGnGmenu::spbReporteClick(QObject *Sender)
{
    GenerarReporte(Sender);
}

void TFrmGnGmenu::Imprimir1Click(QObject *Sender)
{
    GenerarReporte(Sender);
}

void TFrmGnGmenu::Imprimir3Click(QObject *Sender)
{
    GenerarReporte(Sender);
}

void TFrmGnGmenu::PrepararPagina1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    // The choice stays in the dialog's printer; the listing takes nothing from it.
    if (RptGnGmenu)
        RptGnGmenu->PrinterSetupDialog1->Execute();
}

// -- Looking at the menus whole

namespace {

// One of the server's menu analyses: the group (0 for every group) goes in, the answer comes back
// in the second argument.
QVariant askMenuServer(SDCOMConnection &connection, const QString &method, int group)
{
    // The flag beside each value tells whether it comes back from the call: the group only goes
    // in, and the second argument is read from args afterwards.
    rulfex::CallArgs args {{group, false}, {QVariant(), true}};
    connection.AppServerCall(method, args);
    return args.at(1).value;
}

} // namespace

bool TFrmGnGmenu::IrANodo(int group, const QString &code)
{
    ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    // Moving to another group fires dtsFrmDataChange, which rebuilds the tree and the lists, so
    // the code is looked up only after this step.
    if (!groups.Active() || !groups.Locate(QStringLiteral("cod_gusu"), group))
        return false;
    const int position = ListaNodosMenu.indexOf(code);
    // The result is false both for an unknown group and for a node missing from its tree; in the
    // second case the form has already moved to that group.
    if (position < 0)
        return false;
    QTreeWidgetItem *node = ListaNodosMenu.item(position);
    TreeView1->setCurrentItem(node);
    TreeView1->scrollToItem(node);
    return true;
}

void TFrmGnGmenu::RevisarMenu1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Without a current group 0 is sent, which asks about every group. The repair below uses the
    // same number, so it covers what was reviewed.
    const int group = currentGroupIfAny().value_or(0);
    TFrmRevisarMenu dialog(this);
    dialog.setFindings(
        findingRowsFromAnswer(askMenuServer(*DCOMCnction, QStringLiteral("RevisarMenu"), group)));
    // Auditors get no repair function, so they can read the findings but change nothing.
    if (!gBoUsuaAudi)
        dialog.setRepair([this, group](QString &summary) {
            // Three values are expected: branches recovered, nodes recovered and the findings that
            // remain. An answer of 2, 7 and a list gives "Se recuperaron 2 rama(s) con 7 nodo(s)."
            const QVariantList answer
                = askMenuServer(*DCOMCnction, QStringLiteral("RepararMenu"), group).toList();
            if (answer.size() != 3)
                throw rulfex::Exception(
                    QStringLiteral("La respuesta del servidor a la reparación del menú no tiene "
                                   "tres datos."));
            summary = QStringLiteral("Se recuperaron %1 rama(s) con %2 nodo(s).")
                          .arg(answer.at(0).toInt())
                          .arg(answer.at(1).toInt());
            // The server changed the rows behind the form, so both are reloaded while the dialog
            // is still open, before the user can pick a node from the new findings.
            AbrirQueryMenu();
            LlenarArbolMenu();
            return findingRowsFromAnswer(answer.at(2));
        });
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen())
        return;
    // A copy, so the finding stays at hand whatever the dialog does with its list.
    const MenuFindingRow finding = *dialog.chosen();
    if (!IrANodo(finding.group, finding.code))
        MessageService::information(
            QStringLiteral("El nodo %1 del grupo %2 no se muestra en el árbol; su camino de "
                           "códigos es %3.")
                .arg(finding.code)
                .arg(finding.group)
                .arg(finding.codePath));
}

void TFrmGnGmenu::DondeSeUsa1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    TFrmDondeSeUsa dialog(
        [this](const QString &program) {
            // The lambda runs within exec() or searchProgram(), both inside this method, so the
            // captured form outlives it. A failed call reaches the dialog as an exception, which
            // it shows as a message.
            rulfex::CallArgs args {{program, false}, {QVariant(), true}};
            DCOMCnction->AppServerCall(QStringLiteral("DondeSeUsaPrograma"), args);
            return programUseRowsFromAnswer(args.at(1).value);
        },
        this);
    // On a program entry it starts with that program; otherwise the user types a code.
    if (const TDatoMenu *dato = selectedDato(); dato && !dato->lStPath.isEmpty())
        dialog.searchProgram(dato->lStPath);
    if (dialog.exec() != QDialog::Accepted || !dialog.chosen())
        return;
    const ProgramUseRow use = *dialog.chosen();
    // May change the current group, and with it the tree; if the node is not found there, nothing
    // is said.
    IrANodo(use.group, use.code);
}

void TFrmGnGmenu::CompararGrupos1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    const std::optional<int> first = currentGroupIfAny();
    if (!first)
        throw rulfex::Exception(QStringLiteral("Elija primero el grupo que quiere comparar."));
    // Read without moving the current group, which would rebuild the tree.
    const ClientDataSet &groups = *DtmGnGMenu->QryGnGusua;
    const rulfex::Field &code = groups.FieldByName(QStringLiteral("cod_gusu"));
    const rulfex::Field &name = groups.FieldByName(QStringLiteral("nom_gusu"));
    QList<TFrmCompararGrupos::Group> choices;
    // ValueAt reads by row number and leaves the cursor alone, so no data change is fired. The two
    // fields are looked up once, before the loop.
    for (int row = 0; row < groups.RecordCount(); ++row)
        choices.append({groups.ValueAt(row, code).toInt(), groups.ValueAt(row, name).toString()});
    TFrmCompararGrupos dialog(
        *first,
        choices,
        [this](int one, int other) {
            // One comparison takes two server calls with the groups in the same order: the first
            // gives the differences, the second fills the two trees of the same result. If either
            // throws, no half-filled comparison is returned.
            GroupComparison comparison;
            rulfex::CallArgs args {{one, false}, {other, false}, {QVariant(), true}};
            DCOMCnction->AppServerCall(QStringLiteral("CompararGrupos"), args);
            comparison.differences = differenceRowsFromAnswer(args.at(2).value);
            rulfex::CallArgs trees {{one, false}, {other, false}, {QVariant(), true}};
            DCOMCnction->AppServerCall(QStringLiteral("CompararArboles"), trees);
            comparedTreesFromAnswer(trees.at(2).value, comparison);
            return comparison;
        },
        this);
    // Set before exec(), so the report and the user code are there from the moment the dialog
    // shows.
    dialog.setReport(RptCompararGrupos, CodiUsua());
    dialog.exec();
}

void TFrmGnGmenu::VerComoUsuario1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    TFrmVerComoUsuario dialog(
        [this](const QString &user) {
            // Asks by user, not by group, so this command works without a current group and leaves
            // the form's tree alone.
            rulfex::CallArgs args {{user, false}, {QVariant(), true}};
            DCOMCnction->AppServerCall(QStringLiteral("MenuEfectivo"), args);
            return effectiveRowsFromAnswer(args.at(1).value);
        },
        this);
    dialog.exec();
}

// -- The menu in and out of files

namespace {

QString currentGroupName()
{
    return DtmGnGMenu->QryGnGusua->FieldByName(QStringLiteral("nom_gusu")).AsString().trimmed();
}

} // namespace

rulfex::MenuTransferActions TFrmGnGmenu::menuTransfer()
{
    // The returned object calls the server through this form, so it must not outlive it; both
    // callers use it as a temporary within one statement.
    return rulfex::MenuTransferActions(this, [this](const QString &method, rulfex::CallArgs &args) {
        DCOMCnction->AppServerCall(method, args);
    });
}

void TFrmGnGmenu::ExportarMenu1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    const std::optional<int> group = currentGroupIfAny();
    if (!group)
        throw rulfex::Exception(
            QStringLiteral("Elija primero el grupo cuyo menú quiere exportar."));
    const QString written = menuTransfer().exportMenu(*group, currentGroupName());
    // An empty path means that no file was written, so there is nothing to announce.
    if (!written.isEmpty())
        MessageService::information(QStringLiteral("El menú del grupo %1 quedó en el archivo %2.")
                                        .arg(*group)
                                        .arg(QDir::toNativeSeparators(written)));
}

void TFrmGnGmenu::ImportarMenu1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    // Tested here as well as in the pop-up, so the command refuses an auditor however it is
    // reached.
    if (gBoUsuaAudi)
        throw rulfex::Exception(QStringLiteral("El usuario auditor no puede modificar datos."));
    const std::optional<int> group = currentGroupIfAny();
    if (!group)
        throw rulfex::Exception(
            QStringLiteral("Elija primero el grupo al que quiere importar un menú."));
    const std::optional<ImportPreview> done = menuTransfer().importMenu(*group, currentGroupName());
    // An empty optional means no import took place: rows, tree and undo stay untouched.
    if (!done)
        return;
    // The reload comes before IrANodo, which can find the new nodes only in the refilled list.
    AbrirQueryMenu();
    LlenarArbolMenu();
    if (!done->created.isEmpty())
        IrANodo(*group, done->created.constFirst().code);
    // The import wrote its nodes as one change: undoable whole, from a node it created.
    if (!done->created.isEmpty() || done->removed > 0)
        m_undo->recordLatest(*group,
                             done->created.isEmpty() ? QString() : done->created.constFirst().code,
                             QStringLiteral("importar menú del grupo %1").arg(*group));
    // Counts the nodes created; an import that only removed nodes reports 0 here, yet it has been
    // recorded for undo above.
    MessageService::information(QStringLiteral("Se importaron %1 nodo(s) al menú del grupo %2.")
                                    .arg(done->created.size())
                                    .arg(*group));
}

// -- Undo, redo and the history

void TFrmGnGmenu::setUpHistoryCommands()
{
    Historial1 = new QAction(QStringLiteral("Historial..."), this);
    Historial1->setObjectName(QStringLiteral("Historial1"));
    // The action joins the pop-up before the undo commands, which therefore come after it in the
    // menu.
    PpMnProgramas->addAction(Historial1);
    m_treeActions->addCommand(Historial1, &TFrmGnGmenu::Historial1Click);
    // Gets two functions instead of the dataset: one to call the server, the other to reload rows
    // and tree after the menu has changed. FormCreate uses m_undo without a null test, so it is
    // made in the constructor.
    m_undo = new rulfex::MenuUndoCommands(
        *this,
        [this](const QString &method, rulfex::CallArgs &args) {
            DCOMCnction->AppServerCall(method, args);
        },
        [this] {
            AbrirQueryMenu();
            LlenarArbolMenu();
        });
    m_undo->addToPopup(*PpMnProgramas);
    connect(this, &TFrmGnGmenu::menuChanged, this, &TFrmGnGmenu::recordRestructure);
}

void TFrmGnGmenu::recordRestructure(const rulfex::MenuChange &change)
{
    if (change.codes.isEmpty() && change.removed == 0)
        return; // a merge that found everything there: nothing was written
    // Works on a copy, since the change is shared with any other receiver of the signal. The empty
    // test protects the access to the first letter.
    QString description = change.description;
    if (!description.isEmpty())
        description[0] = description.at(0).toLower(); // "Mover X" -> "Deshacer mover X"
    // The first code stands for the whole change; a change that only removed nodes has none and
    // passes an empty one.
    const QString node = change.codes.isEmpty() ? QString() : change.codes.constFirst().second;
    // A signal delivers this call, so an exception must not escape into Qt's event handling;
    // runHandler wraps it for that reason.
    runHandler([&] { m_undo->recordLatest(change.group, node, description); });
}

void TFrmGnGmenu::recordUndo(const QString &code, const QString &description)
{
    // The group is read at the moment of recording, so it must still be the one the change was
    // made in. Without a group nothing is recorded.
    if (const std::optional<int> group = currentGroupIfAny())
        m_undo->recordLatest(*group, code.trimmed(), description);
}

QString TFrmGnGmenu::restoreFromHistory(const HistoryRow &row)
{
    // Only the entry's number goes to the server. The row must have its `before` state, because
    // the description below reads the name from it untested.
    rulfex::CallArgs args {{row.number, false}, {QVariant(), true}};
    DCOMCnction->AppServerCall(QStringLiteral("RestaurarHistorial"), args);
    const QVariantList answer = args.at(1).value.toList();
    // Seven values are required because positions 0, 1, 2 and 6 are read below: the change to
    // undo, the group, the node's code and the text handed back to the dialog.
    if (answer.size() != 7)
        throw rulfex::Exception(
            QStringLiteral("La respuesta del servidor a la restauración no tiene siete datos."));
    // A restore is a change like any other: the session can undo it.
    m_undo->record(answer.at(0).toLongLong(),
                   QStringLiteral("restaurar %1").arg(row.before->name.trimmed()));
    // The restored node may not be in the present tree, so it is reloaded before IrANodo looks for
    // the code.
    AbrirQueryMenu();
    LlenarArbolMenu();
    IrANodo(answer.at(1).toInt(), answer.at(2).toString());
    return answer.at(6).toString();
}

void TFrmGnGmenu::Historial1Click(QObject *Sender)
{
    Q_UNUSED(Sender);
    const std::optional<int> group = currentGroupIfAny();
    if (!group)
        throw rulfex::Exception(
            QStringLiteral("Elija primero el grupo cuyo historial quiere ver."));
    QTreeWidgetItem *node = nullptr;
    const TDatoMenu *dato = selectedDato(&node);
    // With no node selected the code stays empty, and the dialog's title and the server request
    // then speak of the whole group.
    const QString code = dato ? dato->lstCodMenu : QString();
    const QString subject = dato
        ? QStringLiteral("del nodo %1 (%2)").arg(node->text(0).trimmed(), code)
        : QStringLiteral("del grupo %1").arg(*group);
    // Left empty for auditors, so the dialog receives no function to restore with.
    TFrmHistorial::Restore restore;
    if (!gBoUsuaAudi)
        restore = [this](const HistoryRow &row) {
            return restoreFromHistory(row);
        };
    // Group and code are captured by value. A restore refills the tree and destroys dato, and
    // reading the history again afterwards must still ask about the same node.
    TFrmHistorial dialog(
        subject,
        [this, group = *group, code] {
            rulfex::CallArgs args {{group, false}, {code, false}, {QVariant(), true}};
            DCOMCnction->AppServerCall(QStringLiteral("LeerHistorial"), args);
            return historyRowsFromAnswer(args.at(2).value);
        },
        restore,
        this);
    dialog.exec();
}
