#include "menu/UGestion.h"

#include "ui_UGestion.h"

#include "framework/ConnectHandler.h"
#include "framework/TDBEdit.h"
#include "platform/dataset/Exception.h"

#include <QShowEvent>

TFrmGestion *FrmGestion = nullptr;

namespace {

const QString kSegmentLength
    = QStringLiteral("Longitud del Código No Válida. El Código Debe Tener 3 Caracteres");
const QString kCodeTaken = QStringLiteral("Código de Gestión Ya Existe en la Base de Datos");

} // namespace

void paintButtonFace(QWidget *widget)
{
    widget->setStyleSheet(QStringLiteral("background-color: palette(button);"));
}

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
    if (FrmGestion == this)
        FrmGestion = nullptr;
}

void TFrmGestion::bindToMenuRow()
{
    if (!DtmGnGMenu)
        return;
    DBEcod_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
    DBEnom_menu->setDataSource(DtmGnGMenu->DtsGnGmenu);
}

CapturedCode TFrmGestion::capturedCode() const
{
    CapturedCode captured;
    // Visibility as the caller set it: the dialog itself may not be showing yet.
    captured.prefixVisible = EdtCodigo1->isVisibleTo(this);
    captured.prefix = EdtCodigo1->text();
    captured.segmentVisible = EdtCodigo2->isVisibleTo(this);
    captured.segment = EdtCodigo2->text();
    if (!(captured.prefixVisible && captured.segmentVisible))
        captured.rowCode
            = DtmGnGMenu->QryGnGmenu->FieldByName(QStringLiteral("COD_MENU")).AsString();
    return captured;
}

void TFrmGestion::BitBtn1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    checkCapturedCode(capturedCode(),
                      StCurrCodigo(),
                      EventMenu(),
                      [](const QString &newCode, const QString &oldCode, TEventMenu event) {
                          return DtmGnGMenu->CodigoExiste(newCode, oldCode, event);
                      });
    accept();
}

void TFrmGestion::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The description is what the user types first, each time the dialog is opened.
    if (!event->spontaneous())
        DBEnom_menu->setFocus(Qt::OtherFocusReason);
}
