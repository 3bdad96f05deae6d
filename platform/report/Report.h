#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportTemplate.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>

namespace rulfex::report {

// A report: a template, the datasets it reads (not owned) and the handlers that answer it while
// it runs. PrepareReport runs the template into prepared pages; the preview, the printer and the
// exports read those pages.
class RULFEX_REPORT_EXPORT Report
{
public:
    // Asked for a report variable's value each time a text uses it. `value` comes in holding the
    // value the template declares (null if none); a handler that does not know the name leaves it.
    using GetValueHandler = std::function<void(const QString &varName, QVariant &value)>;
    // Told that the data band over `dataSetName` has moved to another row and that the bands
    // that follow it (its details) are about to print: the moment to reload their datasets.
    using MasterRowChangedHandler = std::function<void(const QString &dataSetName)>;
    // Told before each row of the page's first data band: `done` rows of `total` (-1 when the
    // dataset does not know its size). Returning false cancels the run.
    using ProgressHandler = std::function<bool(int done, int total)>;

    Report();
    ~Report();
    Report(const Report &) = delete;
    Report &operator=(const Report &) = delete;

    // Throws rulfex::Exception naming the place when the file is not a valid template; the
    // template loaded before, if any, stays.
    void LoadFromFile(const QString &path);
    void setTemplate(ReportTemplate reportTemplate);
    bool hasTemplate() const { return m_template != nullptr; }
    const ReportTemplate &reportTemplate() const;
    ReportTemplate &reportTemplate();

    void addDataSet(ReportDataSet *dataSet);
    void removeDataSet(const QString &name);
    ReportDataSet *dataSet(const QString &name) const;

    void setGetValueHandler(GetValueHandler handler) { m_getValue = std::move(handler); }
    void setMasterRowChangedHandler(MasterRowChangedHandler handler)
    {
        m_masterRowChanged = std::move(handler);
    }

    void setProgressHandler(ProgressHandler handler) { m_progress = std::move(handler); }

    // Runs the template through its datasets. Validation comes first, and on any error the
    // pages prepared before stay as they were; nothing half-prepared is kept. With
    // `clearLastReport` false the new pages are added after those of the last run. Returns false,
    // keeping the pages as they were, when the progress handler cancelled the run.
    bool PrepareReport(bool clearLastReport = true);

    const PreparedReport &preparedReport() const { return m_prepared; }

private:
    std::unique_ptr<ReportTemplate> m_template;
    QList<ReportDataSet *> m_dataSets;
    GetValueHandler m_getValue;
    MasterRowChangedHandler m_masterRowChanged;
    ProgressHandler m_progress;
    PreparedReport m_prepared;
};

} // namespace rulfex::report
