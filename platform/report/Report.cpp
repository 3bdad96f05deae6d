/*
 * Keeps the template, the dataset list and the handlers between runs, and lends them to a new
 * ReportRun whenever pages are prepared. A template has to be set first, since reportTemplate()
 * throws without one. The result reaches m_prepared only after the run has finished, so an
 * exception or a cancel leaves the earlier pages alone.
 */
#include "platform/report/Report.h"

#include "platform/dataset/Exception.h"
#include "platform/report/ReportRun.h"
#include "platform/report/TemplateLoader.h"

namespace rulfex::report {

Report::Report() = default;
Report::~Report() = default;

void Report::LoadFromFile(const QString &path)
{
    setTemplate(TemplateLoader::loadFile(path));
}

void Report::setTemplate(ReportTemplate reportTemplate)
{
    m_template = std::make_unique<ReportTemplate>(std::move(reportTemplate));
}

const ReportTemplate &Report::reportTemplate() const
{
    if (!m_template)
        throw Exception(QStringLiteral("El reporte no tiene plantilla cargada."));
    return *m_template;
}

ReportTemplate &Report::reportTemplate()
{
    if (!m_template)
        throw Exception(QStringLiteral("El reporte no tiene plantilla cargada."));
    return *m_template;
}

void Report::addDataSet(ReportDataSet *dataSet)
{
    if (!dataSet)
        return;
    // Replaces a dataset already listed under this name; adding the same pointer twice also leaves
    // one entry.
    removeDataSet(dataSet->name());
    m_dataSets.append(dataSet);
}

void Report::removeDataSet(const QString &name)
{
    m_dataSets.removeIf([&](const ReportDataSet *ds) { return ds->name() == name; });
}

ReportDataSet *Report::dataSet(const QString &name) const
{
    for (ReportDataSet *ds : m_dataSets) {
        if (ds->name() == name)
            return ds;
    }
    return nullptr;
}

bool Report::PrepareReport(bool clearLastReport)
{
    ReportRun run(reportTemplate(), m_dataSets, m_getValue, m_masterRowChanged);
    run.setProgressHandler(m_progress);
    PreparedReport prepared;
    try {
        prepared = run.execute();
    } catch (const ReportRun::Cancelled &) {
        return false;
    }
    // With no earlier pages there is nothing to append to, so the new ones are taken whole even if
    // clearLastReport is false.
    if (clearLastReport || m_prepared.isEmpty())
        m_prepared = std::move(prepared);
    else
        m_prepared.append(std::move(prepared));
    return true;
}

} // namespace rulfex::report
