#pragma once

#include "platform/report/ReportExport.h"
#include "platform/report/ReportTemplate.h"

#include <QByteArray>
#include <QString>

namespace rulfex::report {

// Reads report templates from their JSON form (described in TemplateFormat.md beside this file).
// A template that does not parse, has an unknown property or value, names a band, master or
// variable it does not define, or does not fit its page is refused with a rulfex::Exception whose
// message names the file and the place (line and column, or page.band.object).
namespace TemplateLoader {

RULFEX_REPORT_EXPORT ReportTemplate loadFile(const QString &path);

// `sourceName` names the template in messages; `baseDir` resolves picture files.
RULFEX_REPORT_EXPORT ReportTemplate loadData(const QByteArray &json,
                                             const QString &sourceName,
                                             const QString &baseDir);

} // namespace TemplateLoader

} // namespace rulfex::report
