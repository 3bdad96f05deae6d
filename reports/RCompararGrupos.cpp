/*
 * Lays out the differences between two groups as a report with one section per kind of difference.
 * setComparison() stores the data and fills the dataset of kinds with a title and a count for
 * each. When the engine moves to a kind, the row-change handler refills the second dataset with
 * that kind's differences, so it holds one kind at a time. Names the template asks for are
 * answered by answerVariable(). setComparison() has to come before ShowReport(), Print() or
 * ExportTo(), which all use the same inner report.
 */
#include "reports/RCompararGrupos.h"

#include "platform/dataset/Exception.h"
#include "platform/report/ReportExporter.h"

#include <QPrinter>

#include <algorithm>
#include <optional>

// The constructor does not set this pointer, so the creator assigns it.
TRptCompararGrupos *RptCompararGrupos = nullptr;

using rulfex::report::ExportFormat;
using rulfex::report::ReportExporter::formatFromPath;

namespace {

// The order the kinds are printed in.
const QStringList differenceKinds {QStringLiteral("solo-primero"),
                                   QStringLiteral("solo-segundo"),
                                   QStringLiteral("otro-programa")};

QString templatePath()
{
    return QStringLiteral(":/reports/frxRptCompararGrupos.json");
}

} // namespace

// The field lists fix the column order, and the appendRow() calls below give their values in that
// same order.
TRptCompararGrupos::TRptCompararGrupos(const rulfex::ListingReport &listing, QObject *owner)
    : QObject(owner)
    , m_kinds(QStringLiteral("TiposDiferencia"),
              {QStringLiteral("tipo"), QStringLiteral("titulo"), QStringLiteral("cantidad")})
    , m_rows(QStringLiteral("Diferencias"),
             {QStringLiteral("camino"),
              QStringLiteral("nodo1"),
              QStringLiteral("programa1"),
              QStringLiteral("nodo2"),
              QStringLiteral("programa2")})
{
    // The template's resource lives in this static library; nothing else would pull it in.
    Q_INIT_RESOURCE(RCompararGrupos);
    setObjectName(QStringLiteral("RptCompararGrupos"));
    m_report = new rulfex::ListingReport(this, QStringLiteral("frxRptCompararGrupos"));
    // The path points into the compiled resources, so loading works only after the resource has
    // been initialised above.
    m_report->LoadFromFile(templatePath());
    m_report->report().addDataSet(&m_kinds);
    m_report->report().addDataSet(&m_rows);
    // The listing's own filter objects are registered here, not new ones, so the formats
    // ExportTo() can write depend on what the listing carries.
    for (rulfex::ReportExportFilter *filter : listing.exports())
        m_report->addExport(filter);
    m_report->PreviewOptions = listing.PreviewOptions;
    m_report->OnShowPreview = listing.OnShowPreview;
    m_report->OnGetValue = [this](const QString &name, QVariant &value) {
        answerVariable(name, value);
    };
    // The name check matters because the rows dataset is registered too: refilling it on its own
    // moves would clear it while it is being read.
    m_report->OnMasterRowChanged = [this](const QString &dataSetName) {
        if (dataSetName == m_kinds.name())
            fillKindRows(m_kinds.value(QStringLiteral("tipo")).toString());
    };
}

TRptCompararGrupos::~TRptCompararGrupos()
{
    // The report reads the datasets, which are members and die before the children do.
    delete m_report;
    // The global is cleared only if it refers to this object, so destroying a second instance
    // leaves it intact.
    if (RptCompararGrupos == this)
        RptCompararGrupos = nullptr;
}

void TRptCompararGrupos::setComparison(const ComparedGroup &first,
                                       const ComparedGroup &second,
                                       const QList<MenuDifferenceRow> &differences,
                                       const QString &userCode)
{
    // These members must be stored before the loop, because kindTitle() and countOf() read them.
    m_first = first;
    m_second = second;
    m_differences = differences;
    m_userCode = userCode;
    m_kinds.clear();
    // Each kind gets a row even when it has no differences. Two "solo-primero" and one
    // "otro-programa" give the counts 2, 0 and 1.
    for (const QString &kind : differenceKinds)
        m_kinds.appendRow({kind, kindTitle(kind), countOf(kind)});
    // Rows from an earlier comparison are dropped here; new ones arrive only when the report
    // reaches each kind.
    m_rows.clear();
}

// Any kind other than the first two gets the last title.
QString TRptCompararGrupos::kindTitle(const QString &kind) const
{
    if (kind == QLatin1String("solo-primero"))
        return QStringLiteral("Solo en el grupo %1").arg(m_first.caption());
    if (kind == QLatin1String("solo-segundo"))
        return QStringLiteral("Solo en el grupo %1").arg(m_second.caption());
    return QStringLiteral("En los dos grupos con otro programa");
}

int TRptCompararGrupos::countOf(const QString &kind) const
{
    return int(std::count_if(m_differences.cbegin(),
                             m_differences.cend(),
                             [&kind](const MenuDifferenceRow &row) { return row.kind == kind; }));
}

// Clearing first keeps the previous kind's rows out of this section. Matching rows keep their
// order from m_differences, and as_const stops the loop from detaching the shared list.
void TRptCompararGrupos::fillKindRows(const QString &kind)
{
    m_rows.clear();
    for (const MenuDifferenceRow &row : std::as_const(m_differences)) {
        if (row.kind == kind)
            m_rows.appendRow(
                {row.path, row.firstCode, row.firstProgram, row.secondCode, row.secondProgram});
    }
}

// A name not listed here leaves the value untouched. gSmDiferencias counts the whole list, so it
// equals the sum of the three partial counts only while each difference has one of the three known
// kinds.
void TRptCompararGrupos::answerVariable(const QString &name, QVariant &value) const
{
    if (name == QLatin1String("gStGrupo1"))
        value = m_first.caption();
    else if (name == QLatin1String("gStGrupo2"))
        value = m_second.caption();
    else if (name == QLatin1String("gSmSoloPrimero"))
        value = countOf(QStringLiteral("solo-primero"));
    else if (name == QLatin1String("gSmSoloSegundo"))
        value = countOf(QStringLiteral("solo-segundo"));
    else if (name == QLatin1String("gSmOtroPrograma"))
        value = countOf(QStringLiteral("otro-programa"));
    else if (name == QLatin1String("gSmDiferencias"))
        value = int(m_differences.size());
    else if (name == QLatin1String("gStCodUsua"))
        value = m_userCode;
    else if (name == QLatin1String("gStNomProg"))
        value = QStringLiteral("ZGnMenu");
}

void TRptCompararGrupos::ShowReport()
{
    m_report->ShowReport(true);
}

void TRptCompararGrupos::Print(QPrinter &printer)
{
    // If preparation returns false, nothing is printed and no exception is thrown.
    if (!m_report->PrepareReport(true))
        return;
    const rulfex::report::PreparedReport &pages = m_report->preparedReport();
    // Full-page mode puts the origin at the paper's corner instead of the printable area's, so the
    // printer's own margins do not shift the pages.
    printer.setFullPage(true);
    printer.setDocName(pages.title);
    printer.setCreator(QStringLiteral("Rulfex"));
    // The message names the printer, or the output file when the printer has no name.
    if (!rulfex::report::ReportExporter::paintPages(pages, printer, {}))
        throw rulfex::Exception(QStringLiteral("No se pudo imprimir la comparación en «%1».")
                                    .arg(printer.printerName().isEmpty() ? printer.outputFileName()
                                                                         : printer.printerName()));
}

QStringList TRptCompararGrupos::ExportTo(const QString &path)
{
    // The format is settled before preparing, so an unusable path fails without running the
    // report. An unrecognised ending and a format without a registered filter both end in the same
    // exception.
    const std::optional<ExportFormat> format = formatFromPath(path);
    rulfex::ReportExportFilter *filter = format ? m_report->exportFor(*format) : nullptr;
    if (!filter)
        throw rulfex::Exception(
            QStringLiteral("La comparación no se puede exportar a «%1»: use un archivo .pdf, "
                           ".rtf, .bmp o .png.")
                .arg(path));
    // An empty list means that the report was not prepared; a wrong format throws instead.
    if (!m_report->PrepareReport(true))
        return {};
    return filter->exportTo(m_report->preparedReport(), path);
}
