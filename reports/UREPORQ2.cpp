/*
 * Builds the frame that derived banded reports extend: the report with its five bands, two data
 * sets, a printer-setup dialog and three export filters. The base constructor makes all of it, so
 * a derived constructor finds each band and control in place and can move it or add to it. Small
 * helpers place a control on a band and return it, and the members keep those pointers for later
 * changes. At print time the report's BeforePrint leads to a virtual handler that a derived class
 * can override.
 */
#include "reports/UREPORQ2.h"

#include <QApplication>
#include <QPageLayout>
#include <QPageSetupDialog>
#include <QPageSize>
#include <QPrinter>

using Kind = BandedControl::Kind;
using Info = BandedControl::SystemInfo;

namespace {

// The family name is read as Latin-1, so pass plain font names only.
BandedFont font(const char *family, double size, bool bold = false, bool italic = false)
{
    BandedFont result;
    result.family = QString::fromLatin1(family);
    result.pointSize = size;
    result.bold = bold;
    result.italic = italic;
    return result;
}

} // namespace

// -- PrinterSetupDialog

PrinterSetupDialog::PrinterSetupDialog(QObject *owner, const QString &name)
    : QObject(owner)
    , m_printer(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    // QPrinter needs the application object, so neither this component nor a report frame, which
    // creates one, can be constructed before it.
    setObjectName(name);
}

// The header only forward-declares QPrinter, and unique_ptr needs the complete type to delete it,
// so the destructor has to be defined here.
PrinterSetupDialog::~PrinterSetupDialog() = default;

// Blocks in the dialog's own event loop until the user closes it. With no active window the parent
// is null and the dialog opens as a top-level window. Each call starts from the settings accepted
// before, because the same printer is edited every time.
bool PrinterSetupDialog::Execute()
{
    // The dialog edits the printer only when accepted, so a cancel changes nothing.
    QPageSetupDialog dialog(m_printer.get(), QApplication::activeWindow());
    dialog.setObjectName(objectName());
    return dialog.exec() == QDialog::Accepted;
}

// Replaces paper, orientation and margins together, so settings the user accepted earlier are lost
// when this is called again. FuzzyMatch lets a size that is a rounding step away from a standard
// paper still resolve to that paper. The orientation is always portrait, so PageWidth has to be
// the width of the upright sheet.
void PrinterSetupDialog::usePageOf(const BandedReport &report)
{
    // The report's own paper (Letter, by its size in millimetres) and margins, not whatever the
    // printer's locale would choose.
    const QPageSize paper(QSizeF(report.PageWidth, report.PageLength),
                          QPageSize::Millimeter,
                          QString(),
                          QPageSize::FuzzyMatch);
    // QMarginsF takes left, top, right, bottom, in that order; all four are read as millimetres by
    // the layout below.
    const QMarginsF margins(
        report.LeftMargin, report.TopMargin, report.RightMargin, report.BottomMargin);
    m_printer->setPageLayout(
        QPageLayout(paper, QPageLayout::Portrait, margins, QPageLayout::Millimeter));
}

// -- BandedExportFilter

BandedExportFilter::BandedExportFilter(QObject *owner, const QString &name, Format format)
    : QObject(owner)
    , m_format(format)
{
    // The format is fixed at construction, since the class has no setter for it. The other
    // settings are public members and start at the defaults in the header.
    setObjectName(name);
}

// -- TRptReporteMaestro

TRptReporteMaestro::TRptReporteMaestro(QObject *owner)
    : QObject(owner)
{
    // A derived constructor can replace this name, as TRptGnGmenu does. The order of the calls
    // below matters: each band is added to QCKReporte, so the report must exist first, and the
    // page header copies the QryEmpresa pointer into its controls, so the data sets must come
    // before it or those controls would be bound to null.
    setObjectName(QStringLiteral("RptReporteMaestro"));
    createReport();
    createDataSets();
    createPageHeader();
    createColumnHeader();
    createDetail();
    createSummary();
    createPageFooter();

    PrinterSetupDialog1 = new PrinterSetupDialog(this, QStringLiteral("PrinterSetupDialog1"));
    // The page is copied once. A derived report that later changes the paper or margins of
    // QCKReporte must call usePageOf again for the dialog's printer to follow.
    PrinterSetupDialog1->usePageOf(*QCKReporte);
    QRTextFilter1 = new BandedExportFilter(
        this, QStringLiteral("QRTextFilter1"), BandedExportFilter::Format::Text);
    QRHTMLFilter1 = new BandedExportFilter(
        this, QStringLiteral("QRHTMLFilter1"), BandedExportFilter::Format::Html);
    // Only the HTML filter names an encoding; the text and CSV filters keep the empty value, which
    // stands for the default.
    QRHTMLFilter1->Encoding = QStringLiteral("ANSI");
    QRCSVFilter1 = new BandedExportFilter(
        this, QStringLiteral("QRCSVFilter1"), BandedExportFilter::Format::Csv);
}

// The dialog and the filters have this report as their QObject parent and are deleted with it, so
// nothing is freed by hand.
TRptReporteMaestro::~TRptReporteMaestro() = default;

// The constructor does not call this, because a virtual call made there would not reach a derived
// override. Whoever constructs the report calls it afterwards, as TRptGnGmenu::Create does.
void TRptReporteMaestro::FormCreate(QObject *Sender)
{
    Q_UNUSED(Sender)
}

// PrintReport is a reference, so leaving it alone keeps the value the report passed in; an
// override gives its answer by writing to it.
void TRptReporteMaestro::QCKReporteBeforePrint(BandedReport *Sender, bool &PrintReport)
{
    Q_UNUSED(Sender)
    Q_UNUSED(PrintReport)
}

void TRptReporteMaestro::createReport()
{
    QCKReporte = new BandedReport(this, QStringLiteral("QCKReporte"));
    QCKReporte->Font = font("Arial", 10);
    // The lambda goes through the virtual method, so an override in a derived class is reached
    // without binding BeforePrint again.
    QCKReporte->BeforePrint = [this](BandedReport *sender, bool &printReport) {
        QCKReporteBeforePrint(sender, printReport);
    };
}

void TRptReporteMaestro::createDataSets()
{
    // Neither dataset is given a server here: the frame's company controls print nothing until a
    // derived report connects and opens them.
    QryEmpresa = new SClientDataSet(this);
    QryEmpresa->setObjectName(QStringLiteral("QryEmpresa"));
    QryEmpresa->setProviderName(QStringLiteral("DtsPEmpresa"));
    // The three selected fields are the ones the page header's controls name in DataField;
    // renaming one here means renaming it there. The :CODEMPR parameter gets no value here, so it
    // must be set before the query is opened.
    QryEmpresa->setCommandText(QStringLiteral(
        " SELECT NOM_EMPR, NIT_EMPR, BMP_REPO  FROM GN_EMPRE  WHERE COD_EMPR = :CODEMPR "));
    QryEmpresa->setSAuditFields(true);
    QryEmpresa->setCompany(0);

    // Unlike QryEmpresa, this one gets no command text, so a report that uses it has to supply its
    // own before opening it.
    QryTemp = new SClientDataSet(this);
    QryTemp->setObjectName(QStringLiteral("QryTemp"));
    QryTemp->setProviderName(QStringLiteral("DtsPTemporal"));
    QryTemp->setSAuditFields(true);
    QryTemp->setCompany(0);
}

// Only the caption, position and font are set; the size stays at the control's defaults, and a
// caller that needs a fixed width sets it on the returned control. `band` must not be null.
BandedControl *TRptReporteMaestro::label(BandedBand *band,
                                         const QString &name,
                                         const QString &caption,
                                         double left,
                                         double top,
                                         const BandedFont &textFont)
{
    BandedControl *control = band->addControl(name, Kind::Label);
    control->setCaption(caption);
    control->Left = left;
    control->Top = top;
    control->Font = textFont;
    return control;
}

// The binding is only stored: the field name is not checked here, and `dataSet` may be null with
// an empty field, as createDetail passes them for texts to be bound later.
BandedControl *TRptReporteMaestro::dataText(BandedBand *band,
                                            const QString &name,
                                            rulfex::ClientDataSet *dataSet,
                                            const QString &field,
                                            double left,
                                            double top,
                                            const BandedFont &textFont)
{
    BandedControl *control = band->addControl(name, Kind::DataText);
    control->DataSet = dataSet;
    control->DataField = field;
    control->Left = left;
    control->Top = top;
    control->Font = textFont;
    return control;
}

// Takes no caption or field: `data` selects the value printed, such as the page number, the date
// or the detail count.
BandedControl *TRptReporteMaestro::systemData(BandedBand *band,
                                              const QString &name,
                                              Info data,
                                              double left,
                                              double top,
                                              const BandedFont &textFont)
{
    BandedControl *control = band->addControl(name, Kind::SystemData);
    control->Data = data;
    control->Left = left;
    control->Top = top;
    control->Font = textFont;
    return control;
}

void TRptReporteMaestro::createPageHeader()
{
    PageHeaderBand1 = QCKReporte->addBand(
        QStringLiteral("PageHeaderBand1"), BandedBand::Kind::PageHeader, 24.6);
    // The image is given an explicit box. It ends at 0.5 + 19.6 = 20.1, and the company name,
    // title and description start at 21.2, so a wider logo means moving those texts too.
    QRDBImgBMP_REPO
        = PageHeaderBand1->addControl(QStringLiteral("QRDBImgBMP_REPO"), Kind::DataImage);
    QRDBImgBMP_REPO->DataSet = QryEmpresa;
    QRDBImgBMP_REPO->DataField = QStringLiteral("BMP_REPO");
    QRDBImgBMP_REPO->Left = 0.5;
    QRDBImgBMP_REPO->Top = 0.3;
    QRDBImgBMP_REPO->Width = 19.6;
    QRDBImgBMP_REPO->Height = 22.8;

    QRDBTxtNOM_EMPR = dataText(PageHeaderBand1,
                               QStringLiteral("QRDBTxtNOM_EMPR"),
                               QryEmpresa,
                               QStringLiteral("NOM_EMPR"),
                               21.2,
                               4.0,
                               font("Times New Roman", 11, true));
    // Prints the report's own title, so it is changed on the report and not through a caption.
    QRSysDatReportTitle = systemData(PageHeaderBand1,
                                     QStringLiteral("QRSysDatReportTitle"),
                                     Info::ReportTitle,
                                     21.2,
                                     9.3,
                                     font("Times New Roman", 9, true));
    // A designed text that prints as it stands until something sets another caption on this label.
    QRLblDescripcion = label(PageHeaderBand1,
                             QStringLiteral("QRLblDescripcion"),
                             QStringLiteral("Descripcion Informe    "),
                             21.2,
                             13.8,
                             font("Times New Roman", 8, true));
    QRLblNIT = label(PageHeaderBand1,
                     QStringLiteral("QRLblNIT"),
                     QStringLiteral("NIT:"),
                     116.7,
                     4.8,
                     font("Times New Roman", 8, true));
    QRDBTxtNIT_EMPR = dataText(PageHeaderBand1,
                               QStringLiteral("QRDBTxtNIT_EMPR"),
                               QryEmpresa,
                               QStringLiteral("NIT_EMPR"),
                               124.4,
                               4.8,
                               font("Times New Roman", 8, true));
    const BandedFont small = font("Arial", 7);
    // Three pairs share two columns: captions at 174.9 and values at 183.9, on rows 4.0 apart at
    // 1.3, 5.3 and 9.3. A caption longer than the 9.0 between the columns would run into its
    // value.
    QRLblPagina = label(PageHeaderBand1,
                        QStringLiteral("QRLblPagina"),
                        QStringLiteral("Página:"),
                        174.9,
                        1.3,
                        small);
    QRSysDatPagina = systemData(
        PageHeaderBand1, QStringLiteral("QRSysDatPagina"), Info::PageNumber, 183.9, 1.3, small);
    QRLblFecha = label(
        PageHeaderBand1, QStringLiteral("QRLblFecha"), QStringLiteral("Fecha:"), 174.9, 5.3, small);
    QRSysDatFecha = systemData(
        PageHeaderBand1, QStringLiteral("QRSysDatFecha"), Info::Date, 183.9, 5.3, small);
    QRLblHora = label(
        PageHeaderBand1, QStringLiteral("QRLblHora"), QStringLiteral("Hora:"), 174.9, 9.3, small);
    QRSysDatHora = systemData(
        PageHeaderBand1, QStringLiteral("QRSysDatHora"), Info::Time, 183.9, 9.3, small);
}

void TRptReporteMaestro::createColumnHeader()
{
    ColumnHeaderBand1 = QCKReporte->addBand(
        QStringLiteral("ColumnHeaderBand1"), BandedBand::Kind::ColumnHeader, 13.2);
    // Both rules start at the left edge and are 198.4 wide, which marks the width that the columns
    // have to fit in.
    const auto rule = [this](const QString &name, double top) {
        BandedControl *line = ColumnHeaderBand1->addControl(name, Kind::HorizontalLine);
        line->Left = 0;
        line->Top = top;
        line->Width = 198.4;
        line->PenWidth = 3;
        return line;
    };
    // Captions have to fit between these two rules, at 0.3 and 9.5; the audit captions sit at 3.7
    // and those of TRptGnGmenu at 3.2.
    QRShpLineaSuperior = rule(QStringLiteral("QRShpLineaSuperior"), 0.3);
    QRShpLineaInferior = rule(QStringLiteral("QRShpLineaInferior"), 9.5);
    const BandedFont captions = font("MS Sans Serif", 8);
    // The audit captions stand within 0.6 of the left edge of their texts in createDetail, so a
    // report that moves one has to move the other.
    QRLblACT_USUA = label(ColumnHeaderBand1,
                          QStringLiteral("QRLblACT_USUA"),
                          QStringLiteral("Usuario"),
                          136.5,
                          3.7,
                          captions);
    QRLblACT_HORA = label(ColumnHeaderBand1,
                          QStringLiteral("QRLblACT_HORA"),
                          QStringLiteral("Hora"),
                          156.4,
                          3.7,
                          captions);
    QRLblACT_ESTA = label(ColumnHeaderBand1,
                          QStringLiteral("QRLblACT_ESTA"),
                          QStringLiteral("Op."),
                          190.2,
                          3.7,
                          captions);
}

void TRptReporteMaestro::createDetail()
{
    DetailBand1 = QCKReporte->addBand(QStringLiteral("DetailBand1"), BandedBand::Kind::Detail, 6.1);
    // The audit texts keep their designed width and are bound to no field here.
    const auto audit = [this](const QString &name, double left, double width) {
        BandedControl *text
            = dataText(DetailBand1, name, nullptr, QString(), left, 0.3, font("Arial", 10));
        text->AutoSize = false;
        text->Width = width;
        return text;
    };
    // The widths fill the row without overlap: 136.0 + 19.6 = 155.6, just before 155.8; 155.8 +
    // 34.4 = 190.2, where the last one starts; and 190.2 + 5.0 = 195.2, inside the 198.4 of the
    // rules.
    QRDBTxtACT_USUA = audit(QStringLiteral("QRDBTxtACT_USUA"), 136.0, 19.6);
    QRDBTxtACT_HORA = audit(QStringLiteral("QRDBTxtACT_HORA"), 155.8, 34.4);
    QRDBTxtACT_ESTA = audit(QStringLiteral("QRDBTxtACT_ESTA"), 190.2, 5.0);
}

void TRptReporteMaestro::createSummary()
{
    SmmBndResumen
        = QCKReporte->addBand(QStringLiteral("SmmBndResumen"), BandedBand::Kind::Summary, 7.1);
    // The label and the count share the top 1.3 and read as one line, so they are moved together.
    // The band is only 7.1 high and has to grow first if they go much lower.
    QRLblRegistros = label(SmmBndResumen,
                           QStringLiteral("QRLblRegistros"),
                           QStringLiteral("Número de Registros de Detalle:"),
                           113.8,
                           1.3,
                           font("Arial", 10));
    QRSysDatRegistros = systemData(SmmBndResumen,
                                   QStringLiteral("QRSysDatRegistros"),
                                   Info::DetailCount,
                                   166.2,
                                   1.3,
                                   font("Arial", 10));
}

void TRptReporteMaestro::createPageFooter()
{
    PageFooterBand1 = QCKReporte->addBand(
        QStringLiteral("PageFooterBand1"), BandedBand::Kind::PageFooter, 10.8);
    // The footer texts are plain labels, bound to no data. The program, user name and date format
    // therefore print their designed captions until setCaption gives them real values.
    const BandedFont courier = font("Courier New", 8);
    QRLblZanfor = label(PageFooterBand1,
                        QStringLiteral("QRLblZanfor"),
                        QStringLiteral("Zanfor:"),
                        3.2,
                        1.9,
                        courier);
    QRLblNomProg = label(PageFooterBand1,
                         QStringLiteral("QRLblNomProg"),
                         QStringLiteral("Programa "),
                         17.5,
                         1.9,
                         courier);
    QRLblUsuario = label(PageFooterBand1,
                         QStringLiteral("QRLblUsuario"),
                         QStringLiteral("Usuario:"),
                         40.5,
                         1.9,
                         courier);
    QRLblNomUsua = label(PageFooterBand1,
                         QStringLiteral("QRLblNomUsua"),
                         QStringLiteral("Nombre Usuario"),
                         56.6,
                         1.9,
                         courier);
    QRLblFFecha = label(PageFooterBand1,
                        QStringLiteral("QRLblFFecha"),
                        QStringLiteral("Formato Fecha:"),
                        95.2,
                        1.9,
                        courier);
    QRLblForFecha = label(PageFooterBand1,
                          QStringLiteral("QRLblForFecha"),
                          QStringLiteral("Formato Fecha"),
                          123.0,
                          1.9,
                          courier);
    // Uses its own font because it is the only italic text in the footer; the two flags are bold
    // and italic, in that order.
    QRMarsolin = label(PageFooterBand1,
                       QStringLiteral("QRMarsolin"),
                       QStringLiteral("Marsolin"),
                       163.2,
                       1.9,
                       font("Courier New", 8, false, true));
}
