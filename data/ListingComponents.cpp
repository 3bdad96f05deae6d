/*
 * Adapts client datasets to the report engine, picks the export format and runs the listing. The
 * engine pulls rows through ReportDataLink, and each filter passes a prepared report to the
 * engine's exporter with its own format and options. ListingReport wraps the engine's report,
 * forwards its callbacks and keeps its own lists of links and filters. A template and links must
 * be in place before PrepareReport, and its pages are what the filters later write.
 */
#include "data/ListingComponents.h"

#include "platform/dataset/Exception.h"
#include "platform/report/TemplateLoader.h"

#include <QFile>
#include <QFileInfo>

#include <memory>
#include <vector>

namespace rulfex {

using rulfex::report::ExportFormat;
using rulfex::report::ExportOptions;

// -- ReportDataLink

ReportDataLink::ReportDataLink(QObject *owner,
                               const QString &componentName,
                               const QString &userName)
    : QObject(owner)
    , m_userName(userName)
{
    setObjectName(componentName);
}

rulfex::ClientDataSet &ReportDataLink::dataSet() const
{
    // The QPointer turns null when the dataset is destroyed, so a link that outlives its dataset,
    // or was never given one, raises a readable error here instead of following a bad pointer.
    if (!m_dataSet)
        throw rulfex::Exception(
            QStringLiteral("El enlace «%1» del reporte no tiene conjunto de datos.")
                .arg(objectName()));
    return *m_dataSet;
}

QStringList ReportDataLink::fieldNames() const
{
    QStringList names;
    for (const rulfex::Field *field : dataSet().Fields())
        names.append(field->FieldName());
    return names;
}

bool ReportDataLink::isActive() const
{
    return dataSet().Active();
}

void ReportDataLink::open()
{
    dataSet().Open();
}

void ReportDataLink::first()
{
    dataSet().First();
}

void ReportDataLink::next()
{
    dataSet().Next();
}

bool ReportDataLink::eof() const
{
    const rulfex::ClientDataSet &data = dataSet();
    // A closed or empty dataset counts as finished, so a loop over the link prints no rows; the
    // order of the tests keeps Eof from being asked of a closed dataset.
    return !data.Active() || data.IsEmpty() || data.Eof();
}

QVariant ReportDataLink::value(const QString &fieldName) const
{
    return dataSet().FieldByName(fieldName).Value();
}

int ReportDataLink::rowCount() const
{
    const rulfex::ClientDataSet &data = dataSet();
    // -1 tells a closed dataset, whose count is not known, from an open one with 0 rows.
    return data.Active() ? data.RecordCount() : -1;
}

void ReportDataLink::runFinished()
{
    // Tests the pointer directly rather than calling dataSet(), which may throw: PrepareReport
    // calls this from a destructor, where an escaping exception would end the program.
    if (m_closeDataSource && m_dataSet)
        m_dataSet->Close();
}

// -- Export filters

ReportExportFilter::ReportExportFilter(QObject *owner,
                                       const QString &componentName,
                                       ExportFormat format)
    : QObject(owner)
    , m_format(format)
{
    setObjectName(componentName);
}

ExportOptions ReportExportFilter::exportOptions() const
{
    // Default options serve the PDF and RTF filters; the bitmap filter overrides this to pass its
    // resolution.
    return {};
}

QStringList ReportExportFilter::exportTo(const rulfex::report::PreparedReport &report,
                                         const QString &path) const
{
    // Only a bitmap filter with a PNG path departs from its own format; a bitmap filter given a
    // path ending in .pdf still writes bitmaps.
    ExportFormat format = m_format;
    // The bitmap filter writes PNG pages when the file name asks for them.
    if (m_format == ExportFormat::Bmp
        && rulfex::report::ReportExporter::formatFromPath(path) == ExportFormat::Png)
        format = ExportFormat::Png;
    return rulfex::report::ReportExporter::exportFile(report, path, format, exportOptions());
}

PdfExportFilter::PdfExportFilter(QObject *owner, const QString &componentName)
    : ReportExportFilter(owner, componentName, ExportFormat::Pdf)
{
}

BmpExportFilter::BmpExportFilter(QObject *owner, const QString &componentName)
    : ReportExportFilter(owner, componentName, ExportFormat::Bmp)
{
}

ExportOptions BmpExportFilter::exportOptions() const
{
    ExportOptions options;
    // Read at each export, so a Resolution changed after construction takes effect on the next
    // one.
    options.dpi = Resolution;
    return options;
}

RtfExportFilter::RtfExportFilter(QObject *owner, const QString &componentName)
    : ReportExportFilter(owner, componentName, ExportFormat::Rtf)
{
}

// -- ListingReport

ListingReport::ListingReport(QObject *owner, const QString &componentName)
    : QObject(owner)
{
    setObjectName(componentName);
    // The handlers are looked up when the engine calls, not now, so they can be assigned or
    // replaced after construction. With none assigned, the value stays as it came.
    m_report.setGetValueHandler([this](const QString &name, QVariant &value) {
        if (OnGetValue)
            OnGetValue(name, value);
    });
    m_report.setMasterRowChangedHandler([this](const QString &dataSetName) {
        if (OnMasterRowChanged)
            OnMasterRowChanged(dataSetName);
    });
}

ListingReport::~ListingReport() = default;

void ListingReport::LoadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw rulfex::Exception(
            QStringLiteral("No se puede abrir la plantilla del reporte «%1»: %2.")
                .arg(path, file.errorString()));
    const QFileInfo info(path);
    // The new template is loaded completely before it is set, so a file that fails to open or load
    // leaves the previous template in place.
    m_report.setTemplate(rulfex::report::TemplateLoader::loadData(
        file.readAll(), info.fileName(), info.absolutePath()));
}

const rulfex::report::ReportTemplate &ListingReport::reportTemplate() const
{
    return m_report.reportTemplate();
}

void ListingReport::addDataLink(ReportDataLink *link)
{
    // The engine reads through the link, while this list serves the closing and the quieting of
    // controls in PrepareReport. Neither call here changes the link's QObject owner, so it must
    // live as long as the report.
    m_links.append(link);
    m_report.addDataSet(link);
}

void ListingReport::addExport(ReportExportFilter *filter)
{
    m_exports.append(filter);
}

ReportExportFilter *ListingReport::exportFor(ExportFormat format) const
{
    // No filter class here has Png as its format. A Png request finds the bitmap filter, whose
    // exportTo then writes PNG if the path says so. With two filters of one format, the first
    // added wins.
    const ExportFormat wanted = format == ExportFormat::Png ? ExportFormat::Bmp : format;
    for (ReportExportFilter *filter : m_exports) {
        if (filter->format() == wanted)
            return filter;
    }
    return nullptr;
}

bool ListingReport::PrepareReport(bool ClearLastReport)
{
    // The destructor runs on a normal return and on an exception alike. Declared before
    // stillControls, it is destroyed after it, so the links are closed only once the control
    // scopes are gone.
    struct CloseLinks
    {
        const QList<ReportDataLink *> &links;
        ~CloseLinks()
        {
            for (ReportDataLink *link : links)
                link->runFinished();
        }
    } closeLinks {m_links};
    // The run walks every row of every link; the controls bound to them follow once, at the end.
    std::vector<std::unique_ptr<rulfex::ControlsDisabledScope>> stillControls;
    // Links without a dataset are skipped here; the error comes when the engine reads from them.
    for (ReportDataLink *link : std::as_const(m_links)) {
        if (rulfex::ClientDataSet *dataSet = link->DataSet())
            stillControls.push_back(std::make_unique<rulfex::ControlsDisabledScope>(*dataSet));
    }
    const bool prepared = m_report.PrepareReport(ClearLastReport);
    // Scopes are released in the reverse of the order they were taken. An exception from the run
    // skips this loop and leaves the scopes to their destructors.
    for (auto it = stillControls.rbegin(); it != stillControls.rend(); ++it)
        (*it)->release();
    return prepared;
}

void ListingReport::ShowReport(bool ClearLastReport)
{
    if (!OnShowPreview)
        throw rulfex::Exception(
            QStringLiteral("El listado «%1» no tiene vista previa.").arg(objectName()));
    OnShowPreview(*this, ClearLastReport);
}

const rulfex::report::PreparedReport &ListingReport::preparedReport() const
{
    return m_report.preparedReport();
}

} // namespace rulfex
