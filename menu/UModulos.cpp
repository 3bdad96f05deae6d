#include "menu/UModulos.h"

#include "ui_UModulos.h"

#include "framework/ConnectHandler.h"
#include "framework/TDBCmbCodigoBox.h"
#include "framework/TDBEdit.h"
#include "framework/TZrCmbCodigo.h"
#include "menu/UGestion.h"
#include "platform/dataset/Exception.h"

#include <QShowEvent>

TFrmModulo *FrmModulo = nullptr;

using rulfex::ClientDataSet;

namespace {

const QString kProgramNotListed = QStringLiteral(
    "El Programa No Pertenece al Módulo Seleccionado. Seleccione uno de sus Programas");

// Closes a dataset when the scope ends, also when reading it fails half-way.
class ClosingScope
{
public:
    explicit ClosingScope(ClientDataSet &dataSet)
        : m_dataSet(dataSet)
    {
    }
    ~ClosingScope() { m_dataSet.Close(); }
    ClosingScope(const ClosingScope &) = delete;
    ClosingScope &operator=(const ClosingScope &) = delete;

private:
    ClientDataSet &m_dataSet;
};

ClientDataSet &menuRow()
{
    return *DtmGnGMenu->QryGnGmenu;
}

QString field(const ClientDataSet &dataSet, const char *name)
{
    return dataSet.FieldByName(QString::fromLatin1(name)).AsString();
}

// Module codes travel as decimal text: in the module list's codes and in the program filter.
QString moduleCode(const ClientDataSet &dataSet)
{
    return QString::number(dataSet.FieldByName(QStringLiteral("cod_modu")).AsInteger());
}

} // namespace

int checkProgramChoice(const QString &rowProgram,
                       const QStringList &shownCodes,
                       int selectedIndex,
                       bool moduleChosen)
{
    const QString program = rowProgram.trimmed();
    if (program.isEmpty())
        return -1;
    if (selectedIndex >= 0 && selectedIndex < shownCodes.size()
        && shownCodes.at(selectedIndex).trimmed() == program)
        return selectedIndex;
    for (int i = 0; i < shownCodes.size(); ++i) {
        if (shownCodes.at(i).trimmed() == program)
            return i;
    }
    if (moduleChosen)
        throw rulfex::Exception(kProgramNotListed);
    return -1;
}

TFrmModulo::TFrmModulo(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmModulo>())
{
    ui->setupUi(this);
    Label1 = ui->Label1;
    DBEcod_menu = ui->DBEcod_menu;
    BitBtn1 = ui->BitBtn1;
    BitBtn2 = ui->BitBtn2;
    Label2 = ui->Label2;
    Label3 = ui->Label3;
    DBEnom_menu = ui->DBEnom_menu;
    Label4 = ui->Label4;
    ZrCmbCdg = ui->ZrCmbCdg;
    DBCmbCdgBx1 = ui->DBCmbCdgBx1;
    EdtCodigo2 = ui->EdtCodigo2;
    EdtCodigo1 = ui->EdtCodigo1;

    // Only the system menu (with its close box) in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    paintButtonFace(DBEcod_menu);
    paintButtonFace(EdtCodigo1);
    bindToMenuRow();

    connectHandler(ZrCmbCdg, &QComboBox::activated, this, &TFrmModulo::ZrCmbCdgClick);
    // The program list writes the chosen code into cod_prog before this handler runs.
    connectHandler(DBCmbCdgBx1, &QComboBox::activated, this, &TFrmModulo::DBCmbCdgBx1Click);
    connectHandler(BitBtn1, &QPushButton::clicked, this, &TFrmModulo::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmModulo::~TFrmModulo()
{
    if (FrmModulo == this)
        FrmModulo = nullptr;
}

// The data module exists before the dialogs are created; the fields are named in the form.
void TFrmModulo::bindToMenuRow()
{
    if (!DtmGnGMenu)
        return;
    DBEcod_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
    DBEnom_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
    DBCmbCdgBx1->setDataSource(DtmGnGMenu->DtsGnGmenu);
}

void TFrmModulo::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A window shown again by the window system is not a new opening of the dialog.
    if (event->spontaneous())
        return;
    runHandler([this] { FormShow(this); });
    BitBtn1->setFocus(Qt::OtherFocusReason);
}

void TFrmModulo::FormShow(QObject *Sender)
{
    Q_UNUSED(Sender)
    fillModuleList();
    DtmGnGMenu->QryGnProgr->setFilter(QStringLiteral("cod_modu > 0 "));

    // A new row (or a node without a program) selects no module, and the program list keeps
    // what it showed the last time.
    const QString program = field(menuRow(), "cod_prog");
    if (program.trimmed().isEmpty())
        return;
    selectModuleOfProgram(program);
    ZrCmbCdgClick(ZrCmbCdg);
    DBCmbCdgBx1->setItemIndex(int(shownProgramCodes().indexOf(program)));
}

void TFrmModulo::fillModuleList()
{
    ZrCmbCdg->Clear();
    ClientDataSet &modules = *DtmGnGMenu->QryGnModul;
    modules.Close();
    modules.Open();
    const ClosingScope closeModules(modules);
    for (modules.First(); !modules.Eof(); modules.Next())
        ZrCmbCdg->AddItem(field(modules, "nom_modu"), moduleCode(modules));
    // A list that receives its first item chooses it; the user has chosen nothing yet.
    ZrCmbCdg->setItemIndex(-1);
}

// A program that is no longer in the catalogue, or whose module is not installed, leaves the
// module list without a choice; the module choice then lists no program.
void TFrmModulo::selectModuleOfProgram(const QString &program)
{
    ClientDataSet &programs = *DtmGnGMenu->QryGnProgr;
    if (!programs.Locate(QStringLiteral("cod_prog"), program))
        return;
    const int position = ZrCmbCdg->IndexOfParallel(moduleCode(programs));
    if (position >= 0)
        ZrCmbCdg->setItemIndex(position);
}

void TFrmModulo::ZrCmbCdgClick(QObject *Sender)
{
    Q_UNUSED(Sender)
    DBCmbCdgBx1->Clear();
    ClientDataSet &row = menuRow();
    // A program chosen for a new row under another module is dropped; an edited row keeps its
    // program until the user chooses another one.
    const auto dropProgramOfNewRow = [&row] {
        rulfex::Field &program = row.FieldByName(QStringLiteral("cod_prog"));
        if (row.State() == rulfex::DataSetState::Insert && !program.IsNull())
            program.Clear();
    };

    const int module = ZrCmbCdg->ItemIndex();
    if (module < 0) {
        dropProgramOfNewRow();
        return;
    }
    ClientDataSet &programs = *DtmGnGMenu->QryGnProgr;
    programs.setFilter(QStringLiteral("cod_modu = ") + ZrCmbCdg->ParallelItem(module));
    programs.First();
    dropProgramOfNewRow();
    for (; !programs.Eof(); programs.Next())
        DBCmbCdgBx1->AddItem(field(programs, "cod_prog"), field(programs, "nom_prog"));
}

void TFrmModulo::DBCmbCdgBx1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    const int program = DBCmbCdgBx1->ItemIndex();
    if (program < 0)
        return;
    menuRow()
        .FieldByName(QStringLiteral("nom_menu"))
        .setAsString(DBCmbCdgBx1->ParallelItem(program));
}

void TFrmModulo::prepare(TEventMenu mode,
                         const QString &prefix,
                         const QString &segment,
                         bool codeLocked)
{
    EdtCodigo1->setText(prefix);
    EdtCodigo2->setText(segment);
    EdtCodigo2->setReadOnly(codeLocked);
    setStCurrCodigo(capturedCode());
    setEventMenu(mode);
}

QString TFrmModulo::capturedCode() const
{
    return ::capturedCode(EdtCodigo1->text(), EdtCodigo2->text());
}

QString TFrmModulo::chosenProgram() const
{
    const int index = DBCmbCdgBx1->ItemIndex();
    if (index >= 0 && index < DBCmbCdgBx1->Items().size())
        return DBCmbCdgBx1->Items().at(index);
    return DtmGnGMenu->QryGnGmenucod_prog->AsString();
}

QString TFrmModulo::description() const
{
    return DBEnom_menu->text();
}

void TFrmModulo::BitBtn1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    // Both code fields are always shown in this dialog.
    const CapturedCode captured {true, EdtCodigo1->text(), true, EdtCodigo2->text(), {}};
    checkCapturedCode(captured,
                      StCurrCodigo(),
                      EventMenu(),
                      [](const QString &newCode, const QString &oldCode, TEventMenu event) {
                          return DtmGnGMenu->CodigoExiste(newCode, oldCode, event);
                      });
    // The caller reads the program at the list's position: make it the row's program.
    const int program = checkProgramChoice(field(menuRow(), "cod_prog"),
                                           shownProgramCodes(),
                                           DBCmbCdgBx1->ItemIndex(),
                                           ZrCmbCdg->ItemIndex() >= 0);
    if (program >= 0)
        DBCmbCdgBx1->setItemIndex(program);
    accept();
}

QStringList TFrmModulo::shownProgramCodes() const
{
    return DBCmbCdgBx1->Items();
}
