/*
 * Runs a browser form over the one dataset held by dtsFrm. The constructor builds the widgets,
 * points the grid and the navigator at dtsFrm and connects the handlers; FormCreate then signs in,
 * opens the dataset and hands it to the notes and the filter builder. Later row changes come back
 * through dtsFrmDataChange to the position label, and filter changes through filterChanged to the
 * filter label. Export reads the grid's model, so the file follows the grid's columns and not the
 * dataset's full field list.
 */
#include "framework/TfrmMaestroSinEmpresa.h"
#include "framework/ConnectHandler.h"
#include "framework/DataSetModel.h"
#include "framework/SDCOMConnection.h"
#include "framework/TZNavegador.h"
#include "framework/TZNotas.h"
#include "framework/TZRDBQbe.h"
#include "framework/TZanforDBgrid.h"
#include "framework/Ugnnrmse.h"
#include "platform/dataset/Exception.h"
#include "platform/report/preview/NameTypedFileDialog.h"

#include "ui_TfrmMaestroSinEmpresa.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QSaveFile>
#include <QStyle>

namespace {

// The emblem in the corner of every master form.
QPixmap formEmblem(const QWidget &widget)
{
    // The side follows the font, in logical pixels, while the pixmap is allocated in device
    // pixels. With a font height of 16 and a ratio of 2, side is 32 and the pixmap is 64 by 64;
    // setting the ratio before painting lets the drawing below stay in logical units.
    const int side = widget.fontMetrics().height() * 2;
    const qreal ratio = widget.devicePixelRatioF();
    QPixmap emblem(QSize(side, side) * ratio);
    emblem.setDevicePixelRatio(ratio);
    // A new pixmap has undefined contents, which would show in the corners outside the rounded
    // square.
    emblem.fill(Qt::transparent);
    QPainter painter(&emblem);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient shade(0, 0, 0, side);
    shade.setColorAt(0, QColor(0x2f, 0x6f, 0xb5));
    shade.setColorAt(1, QColor(0x1b, 0x3f, 0x73));
    painter.setBrush(shade);
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), side / 5.0, side / 5.0);
    // Three rows of a menu: an area, a submenu and a program.
    painter.setBrush(Qt::white);
    // The bars share a right edge at 6.5 units and start one unit further in each time. For side
    // 32 the unit is 4, so they start at x 6, 10 and 14 and all end at 26.
    const qreal unit = side / 8.0;
    painter.drawRect(QRectF(unit * 1.5, unit * 1.5, unit * 5, unit));
    painter.drawRect(QRectF(unit * 2.5, unit * 3.5, unit * 4, unit));
    painter.drawRect(QRectF(unit * 3.5, unit * 5.5, unit * 3, unit));
    return emblem;
}

// Quotes a field only when it holds the separator, a quote or a line break. The inner quotes are
// doubled before the outer pair is added, or the outer pair would be doubled too: a;"b" becomes
// "a;""b""".
QString csvField(const QString &text)
{
    if (!text.contains(QLatin1Char(';')) && !text.contains(QLatin1Char('"'))
        && !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r')))
        return text;
    QString escaped = text;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

TfrmMaestroSinEmpresa::TfrmMaestroSinEmpresa(QWidget *parent)
    : QWidget(parent)
    , ui(std::make_unique<Ui::TfrmMaestroSinEmpresa>())
{
    ui->setupUi(this);
    // The public pointers are uninitialised until these assignments, so nothing may use them
    // earlier. They are plain copies: the widgets belong to the form's object tree, not to ui.
    PnlFrmPrncpal = ui->PnlFrmPrncpal;
    Panel2 = ui->Panel2;
    PnlStatus = ui->PnlStatus;
    pnlAuditor = ui->pnlAuditor;
    PnlGrdFrm = ui->PnlGrdFrm;
    GridPanel2 = ui->GridPanel2;
    PnlMenu = ui->PnlMenu;
    PnlFiltQbe = ui->PnlFiltQbe;
    PnlImagen = ui->PnlImagen;
    DBGFrm = ui->DBGFrm;
    ScBFrm = ui->ScBFrm;
    spbReporte = ui->spbReporte;
    spbPreview = ui->spbPreview;
    NotasZanfor = ui->NotasZanfor;
    ZNvgdrFrm = ui->ZNvgdrFrm;
    ImgZanfor = ui->ImgZanfor;
    MMnFrm = ui->MMnFrm;
    Imprimir1 = ui->Imprimir1;
    Imprimir3 = ui->Imprimir3;
    PrepararPagina1 = ui->PrepararPagina1;
    Exportar1 = ui->Exportar1;
    Filtrar1 = ui->Filtrar1;
    QuitarFiltro1 = ui->QuitarFiltro1;

    // These helpers have the form as parent, so it deletes them. dtsFrm must exist before the grid
    // and the navigator are given it below.
    DCOMCnction = new SDCOMConnection(this);
    DCOMCnction->setObjectName(QStringLiteral("DCOMCnction"));
    dtsFrm = new rulfex::DataSource(this);
    dtsFrm->setObjectName(QStringLiteral("dtsFrm"));
    ZRDBQbe = new TZRDBQbe(this);
    ZRDBQbe->setObjectName(QStringLiteral("ZRDBQbe"));

    DBGFrm->setDataSource(dtsFrm);
    ZNvgdrFrm->setDataSource(dtsFrm);
    spbReporte->setIcon(style()->standardIcon(QStyle::SP_FileIcon, nullptr, spbReporte));
    spbPreview->setIcon(
        style()->standardIcon(QStyle::SP_FileDialogContentsView, nullptr, spbPreview));
    ImgZanfor->setPixmap(formEmblem(*this));
    pnlAuditor->hide();
    // Needs the tool tips and menu titles that setupUi has set.
    nameControls();
    // The records grid browses; the derived form's own controls below it need the larger share.
    ui->SplFrm->setStretchFactor(0, 2);
    ui->SplFrm->setStretchFactor(1, 3);

    // Pointers to virtual members still dispatch virtually, so a derived form's override runs
    // without a connection of its own.
    connectHandler(
        dtsFrm, &rulfex::DataSource::dataChanged, this, &TfrmMaestroSinEmpresa::dtsFrmDataChange);
    connectHandler(Imprimir1, &QAction::triggered, this, &TfrmMaestroSinEmpresa::Imprimir1Click);
    connectHandler(Imprimir3, &QAction::triggered, this, &TfrmMaestroSinEmpresa::Imprimir3Click);
    connectHandler(
        PrepararPagina1, &QAction::triggered, this, &TfrmMaestroSinEmpresa::PrepararPagina1Click);
    connectHandler(Exportar1, &QAction::triggered, this, &TfrmMaestroSinEmpresa::Exportar1Click);
    connectHandler(Filtrar1, &QAction::triggered, this, &TfrmMaestroSinEmpresa::Filtrar1Click);
    connectHandler(
        ui->BtnFiltrar, &QToolButton::clicked, this, &TfrmMaestroSinEmpresa::Filtrar1Click);
    connectHandler(
        QuitarFiltro1, &QAction::triggered, this, &TfrmMaestroSinEmpresa::QuitarFiltro1Click);
    connect(ZRDBQbe, &TZRDBQbe::filterChanged, this, &TfrmMaestroSinEmpresa::showFilterState);
    // The signals only report later changes, so both labels get their first state here.
    showFilterState();
    showRecordPosition();
}

void TfrmMaestroSinEmpresa::nameControls()
{
    // Buttons that show only an icon are named by their tool tips, menus by their titles.
    for (QAbstractButton *button : {static_cast<QAbstractButton *>(spbReporte),
                                    static_cast<QAbstractButton *>(spbPreview),
                                    static_cast<QAbstractButton *>(ui->BtnFiltrar)})
        button->setAccessibleName(button->toolTip());
    // Takes only the menus directly under the menu bar, and keeps a name that is already set. The
    // title is copied before its mnemonic mark is removed: "&Archivo" gives "Archivo".
    for (QMenu *menu : MMnFrm->findChildren<QMenu *>(Qt::FindDirectChildrenOnly)) {
        if (menu->accessibleName().isEmpty())
            menu->setAccessibleName(QString(menu->title()).remove(QLatin1Char('&')));
    }
}

TfrmMaestroSinEmpresa::~TfrmMaestroSinEmpresa()
{
    // The dataset outlives the form: no more of its notifications may reach a handler now.
    dtsFrm->setDataSet(nullptr);
}

// A derived form has to put its dataset into dtsFrm before calling this, since a form without one
// returns after the sign-in. Whatever the derived form has already set (server, open dataset,
// notes or filter dataset) is kept, because each step first checks for it. An exception from here
// leaves through createForm, which destroys the form.
void TfrmMaestroSinEmpresa::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender)
    DCOMCnction->Open();
    // Has to follow Open(), which fills the globals read here and on the next line.
    showSignedInUser();
    NotasZanfor->setCodigoUsuario(gStCodiUsua);
    rulfex::ClientDataSet *data = dtsFrm->DataSet();
    if (!data)
        return;
    // The connection is attached before the dataset is opened, so that Open() has a server to work
    // with.
    if (!data->RemoteServer())
        data->setRemoteServer(DCOMCnction);
    if (!data->Active())
        data->Open();
    if (!NotasZanfor->DataSet())
        NotasZanfor->setDataSet(data);
    if (!ZRDBQbe->DataSet())
        ZRDBQbe->SetDataset(data);
    showRecordPosition();
}

// An edit of a field's value cannot move the current row, so only a null Field refreshes the
// position.
void TfrmMaestroSinEmpresa::dtsFrmDataChange(QObject *Sender, rulfex::Field *Field)
{
    Q_UNUSED(Sender)
    if (!Field)
        showRecordPosition();
}

// Empty but connected in the constructor, so a derived form only needs to override it; the same
// holds for the next two handlers.
void TfrmMaestroSinEmpresa::Imprimir1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
}

void TfrmMaestroSinEmpresa::Imprimir3Click(QObject *Sender)
{
    Q_UNUSED(Sender)
}

void TfrmMaestroSinEmpresa::PrepararPagina1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
}

void TfrmMaestroSinEmpresa::Exportar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    QFileDialog *dialog = Exportar();
    // Cancelling ends quietly; a failed write throws from ExportarCsv, and connectHandler shows
    // it.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return;
    ExportarCsv(dialog->selectedFiles().constFirst());
}

void TfrmMaestroSinEmpresa::Filtrar1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    ZRDBQbe->Execute(this);
}

void TfrmMaestroSinEmpresa::QuitarFiltro1Click(QObject *Sender)
{
    Q_UNUSED(Sender)
    ZRDBQbe->QuitarFiltro();
}

// Replaces the earlier list instead of adding to it. The entries are guarded pointers, so the form
// does not own the components and they may be deleted at any time.
void TfrmMaestroSinEmpresa::DwAsignarRptPreview(const QList<QObject *> &components)
{
    m_rptPreview.clear();
    for (QObject *component : components)
        m_rptPreview.append(component);
}

QList<QObject *> TfrmMaestroSinEmpresa::RptPreviewComponents() const
{
    QList<QObject *> components;
    for (const QPointer<QObject> &component : m_rptPreview) {
        // Components deleted since the assignment have become null and are left out, so the result
        // can be shorter than the list that was given.
        if (component)
            components.append(component);
    }
    return components;
}

void TfrmMaestroSinEmpresa::CambiarTamano(int width, int height)
{
    // Negative sizes become 0; the widget's own minimum and maximum sizes still apply to the
    // result.
    resize(qMax(width, 0), qMax(height, 0));
}

void TfrmMaestroSinEmpresa::CambiarAltura(int height)
{
    resize(width(), qMax(height, 0));
}

QFileDialog *TfrmMaestroSinEmpresa::Exportar()
{
    // The form owns the dialog and reuses it. The guarded pointer turns null if the dialog is
    // deleted elsewhere, and the next call then makes a new one.
    if (!m_exportar) {
        m_exportar = new NameTypedFileDialog(this, QStringLiteral("Exportar registros"));
        m_exportar->setObjectName(QStringLiteral("Exportar"));
        m_exportar->setAcceptMode(QFileDialog::AcceptSave);
        m_exportar->setFileMode(QFileDialog::AnyFile);
        m_exportar->setNameFilter(QStringLiteral("Archivos CSV (*.csv)"));
        // A name typed without an extension gets this one: "datos" is saved as "datos.csv".
        m_exportar->setDefaultSuffix(QStringLiteral("csv"));
    }
    return m_exportar;
}

void TfrmMaestroSinEmpresa::ExportarCsv(const QString &fileName) const
{
    const rulfex::ClientDataSet *data = dtsFrm->DataSet();
    const rulfex::DataSetModel *model = DBGFrm->dataSetModel();
    // Checked before anything is written, so a form without open data leaves an existing file
    // alone. An open dataset with no rows still gives a file with the header line.
    if (!data || !data->Active())
        throw rulfex::Exception(QStringLiteral("No hay datos abiertos para exportar."));

    QStringList lines;
    QStringList header;
    for (int column = 0; column < model->columnCount(); ++column)
        header.append(csvField(model->fieldAt(column)->DisplayLabel()));
    lines.append(header.join(QLatin1Char(';')));
    for (int row = 0; row < model->rowCount(); ++row) {
        QStringList cells;
        for (int column = 0; column < model->columnCount(); ++column)
            cells.append(csvField(model->index(row, column).data().toString()));
        lines.append(cells.join(QLatin1Char(';')));
    }

    // Writes to a temporary file that replaces the target only on commit. The conditions run in
    // order, so a failed open or a short write never reaches commit, and the previous file stays
    // as it was.
    QSaveFile file(fileName);
    // The byte-order mark lets spreadsheets read the accents right.
    const QByteArray bytes = "\xEF\xBB\xBF" + lines.join(QStringLiteral("\r\n")).toUtf8() + "\r\n";
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw rulfex::Exception(QStringLiteral("No se pudo escribir el archivo %1: %2")
                                    .arg(fileName, file.errorString()));
}

// Reads the login globals, so it is only meaningful after sign-in. The constructor hides
// pnlAuditor, and gBoUsuaAudi decides here whether it appears.
void TfrmMaestroSinEmpresa::showSignedInUser()
{
    pnlAuditor->setVisible(gBoUsuaAudi);
    ui->LblUsuario->setText(
        QStringLiteral("Usuario: %1   Empresa: %2").arg(gStCodiUsua, gStCodiEmpr));
}

void TfrmMaestroSinEmpresa::showRecordPosition()
{
    const rulfex::ClientDataSet *data = dtsFrm->DataSet();
    // No dataset, or a closed one, clears the label, which keeps it apart from an open dataset
    // without rows. With RecNo() 3 and RecordCount() 12 the text is "Registro 3 de 12".
    if (!data || !data->Active()) {
        ui->LblRegistro->clear();
        return;
    }
    const int rows = data->RecordCount();
    ui->LblRegistro->setText(
        rows == 0 ? QStringLiteral("Sin registros")
                  : QStringLiteral("Registro %1 de %2").arg(data->RecNo()).arg(rows));
}

void TfrmMaestroSinEmpresa::showFilterState()
{
    // Asks the filter builder each time instead of keeping a flag, so the label and the menu
    // command cannot disagree.
    const bool on = ZRDBQbe->FiltroActivo();
    ui->LblFiltro->setText(on ? QStringLiteral("(filtrado)") : QString());
    QuitarFiltro1->setEnabled(on);
}
