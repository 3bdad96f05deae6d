/*
 * Linear lookups over a report template's bands and variables, which return null when nothing
 * matches, plus the mapping from band types to their text names.
 */
#include "platform/report/ReportTemplate.h"

namespace rulfex::report {

// Returns the first match in list order, so later bands of the same type are not reached this way.
// The pointer refers into bands and must not outlive the page.
const ReportBand *ReportPage::band(BandType type) const
{
    for (const ReportBand &b : bands) {
        if (b.type == type)
            return &b;
    }
    return nullptr;
}

// The match is exact and case-sensitive.
const ReportBand *ReportPage::band(const QString &name) const
{
    for (const ReportBand &b : bands) {
        if (b.name == name)
            return &b;
    }
    return nullptr;
}

const ReportVariable *ReportTemplate::variable(const QString &name) const
{
    for (const ReportVariable &v : variables) {
        if (v.name == name)
            return &v;
    }
    return nullptr;
}

QString bandTypeName(BandType type)
{
    switch (type) {
    case BandType::PageHeader:
        return QStringLiteral("pageHeader");
    case BandType::ColumnHeader:
        return QStringLiteral("columnHeader");
    case BandType::MasterData:
        return QStringLiteral("masterData");
    case BandType::DetailData:
        return QStringLiteral("detailData");
    case BandType::ReportSummary:
        return QStringLiteral("reportSummary");
    case BandType::PageFooter:
        return QStringLiteral("pageFooter");
    }
    // Reached only for a value outside the cases above, which yields a null string.
    return {};
}

} // namespace rulfex::report
