#pragma once

#include "platform/report/ReportExport.h"

#include <QFont>
#include <QString>

namespace rulfex::report {

// A font as a template names it: the family a report author knows (Arial, Times New Roman...),
// the size in points and the style.
struct FontDescription
{
    QString family = QStringLiteral("Arial");
    double pointSize = 10.0;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;

    bool operator==(const FontDescription &) const = default;
};

namespace ReportFonts {

// The family that is really used for `family`: the metric-compatible Liberation faces stand for
// the Windows families templates name, so that text measures the same on every machine.
RULFEX_REPORT_EXPORT QString resolvedFamily(const QString &family);

// Registers the mapping with Qt's font substitution as well, for code that builds QFonts by the
// original family names. Safe to call more than once.
void installSubstitutions();

// The QFont for `description`, at its point size, without hinting so that advances do not depend on
// the resolution of the device that measures them.
RULFEX_REPORT_EXPORT QFont toQFont(const FontDescription &description);

} // namespace ReportFonts

} // namespace rulfex::report
