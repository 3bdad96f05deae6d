/*
 * Captures the code and description of a management area or submenu and checks the code before the
 * dialog closes. A command calls prepare(), which fills the parent and code fields and records the
 * node's present code, and then opens the dialog. Accepting gathers the fields into a CapturedCode
 * and runs checkCapturedCode on it, with the data module answering whether the code is taken. The
 * description goes through an edit bound to the menu row, so the row must already be in insert or
 * edit state.
 */
#include "menu/UGestion.h"

#include "ui_UGestion.h"

#include "framework/ConnectHandler.h"
#include "framework/TDBEdit.h"
#include "platform/dataset/Exception.h"

#include <QLineEdit>
#include <QShowEvent>

TFrmGestion *FrmGestion = nullptr;

namespace {

const QString kSegmentLength
    = QStringLiteral("Longitud del Código No Válida. El Código Debe Tener 3 Caracteres");
const QString kCodeTaken = QStringLiteral("Código de Gestión Ya Existe en la Base de Datos");

// Paints the three colour groups alike. prepare() disables the parent fields, so without the
// Disabled group they would not show the colour asked for.
void setEditColour(QLineEdit *edit, const QColor &colour)
{
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Active, QPalette::Base, colour);
    palette.setColor(QPalette::Inactive, QPalette::Base, colour);
    palette.setColor(QPalette::Disabled, QPalette::Base, colour);
    edit->setPalette(palette);
}

QString rowCode()
{
    return DtmGnGMenu->QryGnGmenu->FieldByName(QStringLiteral("COD_MENU")).AsString();
}

} // namespace

QString capturedCode(const QString &prefix, const QString &segment)
{
    return prefix.trimmed() + segment.trimmed();
}

void paintButtonFace(QWidget *widget)
{
    widget->setStyleSheet(QStringLiteral("background-color: palette(button);"));
}

// With prefix "001" and segment " 002 " the code checked is "001002"; a segment of "02" is refused
// before codeTaken is asked. With the fields hidden the length is not checked and rowCode is used
// exactly as the row holds it, untrimmed.
QString checkCapturedCode(const CapturedCode &captured,
                          const QString &currentCode,
                          TEventMenu event,
                          const CodeTakenCheck &codeTaken)
{
    const QString segment = captured.segment.trimmed();
    if (captured.segmentVisible && segment.size() != 3)
        throw rulfex::Exception(kSegmentLength);

    const QString code = captured.prefixVisible && captured.segmentVisible
        ? captured.prefix.trimmed() + segment
        : captured.rowCode;
    if (codeTaken(code, currentCode, event))
        throw rulfex::Exception(kCodeTaken);
    return code;
}

TFrmGestion::TFrmGestion(QWidget *parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TFrmGestion>())
{
    // The designed client area of 484 x 118 pixels makes, with the usual window frame, the
    // window's outer 500 x 157.
    ui->setupUi(this);
    LblCodMenu = ui->LblCodMenu;
    DBEcod_menu = ui->DBEcod_menu;
    LblDescripcion = ui->LblDescripcion;
    DBEnom_menu = ui->DBEnom_menu;
    BitBtn1 = ui->BitBtn1;
    BitBtn2 = ui->BitBtn2;
    EdtNodo = ui->EdtNodo;
    EdtDescNodo = ui->EdtDescNodo;
    Label1 = ui->Label1;
    Label2 = ui->Label2;
    EdtCodigo1 = ui->EdtCodigo1;
    EdtCodigo2 = ui->EdtCodigo2;

    // Only the system menu (with its close box) in the title bar.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                   | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    paintButtonFace(DBEcod_menu);
    paintButtonFace(EdtCodigo1);
    bindToMenuRow();

    connectHandler(BitBtn1, &QPushButton::clicked, this, &TFrmGestion::BitBtn1Click);
    connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

TFrmGestion::~TFrmGestion()
{
    // Clears the global pointer only if it refers to this dialog, so destroying another instance
    // leaves it alone.
    if (FrmGestion == this)
        FrmGestion = nullptr;
}

void TFrmGestion::bindToMenuRow()
{
    // Without the data module the dialog still comes up, with its two data-bound edits unbound.
    if (!DtmGnGMenu)
        return;
    DBEcod_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
    DBEnom_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
}

void TFrmGestion::prepare(TEventMenu mode, const GestionPrompt &prompt)
{
    setEventMenu(mode);
    // An empty code caption leaves both labels alone, the description's too.
    if (!prompt.codeCaption.isEmpty()) {
        LblCodMenu->setText(prompt.codeCaption);
        LblDescripcion->setText(prompt.descriptionCaption);
    }
    for (QLineEdit *edit : {EdtNodo, EdtDescNodo}) {
        edit->setEnabled(false);
        setEditColour(edit, prompt.parentColour);
    }
    EdtNodo->setText(prompt.parentCode);
    EdtDescNodo->setText(prompt.parentDescription);

    m_codeLocked = prompt.codeLocked;
    // A locked code shows through the disabled data-bound code field.
    EdtCodigo1->setVisible(!m_codeLocked);
    EdtCodigo2->setVisible(!m_codeLocked);
    EdtCodigo1->setText(prompt.prefix);
    EdtCodigo2->setText(prompt.segment);
    // Comes after the code fields are filled, because capturedCode() reads them. For a locked code
    // they are hidden, so the row itself is read.
    setStCurrCodigo(m_codeLocked ? rowCode().trimmed() : capturedCode());
}

QString TFrmGestion::capturedCode() const
{
    return ::capturedCode(EdtCodigo1->text(), EdtCodigo2->text());
}

QString TFrmGestion::parentCode() const
{
    return EdtNodo->text().trimmed();
}

QString TFrmGestion::description() const
{
    return DBEnom_menu->text();
}

CapturedCode TFrmGestion::codeFields() const
{
    CapturedCode captured;
    captured.prefixVisible = !m_codeLocked;
    captured.prefix = EdtCodigo1->text();
    captured.segmentVisible = !m_codeLocked;
    captured.segment = EdtCodigo2->text();
    // Read only when locked, so the check of a typed code does not depend on the menu row.
    if (m_codeLocked)
        captured.rowCode = rowCode();
    return captured;
}

void TFrmGestion::BitBtn1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    checkCapturedCode(codeFields(),
                      StCurrCodigo(),
                      EventMenu(),
                      [](const QString &newCode, const QString &oldCode, TEventMenu event) {
                          return DtmGnGMenu->CodigoExiste(newCode, oldCode, event);
                      });
    // Reached only when the check did not throw. The checked code is not kept here; the caller
    // reads capturedCode() again.
    accept();
}

void TFrmGestion::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The description is what the user types first, each time the dialog is opened.
    if (!event->spontaneous())
        DBEnom_menu->setFocus(Qt::OtherFocusReason);
}
