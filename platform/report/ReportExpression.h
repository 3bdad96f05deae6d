#pragma once

#include "platform/report/ReportExport.h"

#include <QString>
#include <QVariant>

#include <vector>

namespace rulfex::report {

// One piece of a text object's content once its bracket expressions are parsed.
struct TextSegment
{
    enum class Kind {
        Literal, // text printed as it stands
        Field, // [DataSet."field"]: the current row's value
        Variable, // [name]: a report variable
        PageNumber, // [PAGE#]
        TotalPages, // [TOTALPAGES#]
        Date, // [DATE]: the run's start date
        Time, // [TIME]: the run's start time
        Count, // [COUNT(Band)]: rows the data band has printed so far
        LineNumber, // [LINE#]: the row number within the current data band's run
    };

    Kind kind = Kind::Literal;
    QString text; // the literal, the variable name or the band name
    QString dataSet; // for Field
    QString field; // for Field
};

// A text with its bracket expressions parsed once, when the template loads, so that printing a
// row only walks the segments. "[[" stands for a literal "[".
class RULFEX_REPORT_EXPORT ReportText
{
public:
    ReportText() = default;

    // Throws rulfex::Exception naming `place` when a bracket is left open or an expression is
    // not one the engine knows.
    static ReportText compile(const QString &source, const QString &place);

    const QString &source() const { return m_source; }
    const std::vector<TextSegment> &segments() const { return m_segments; }
    bool isEmpty() const { return m_segments.empty(); }
    bool usesTotalPages() const;

private:
    QString m_source;
    std::vector<TextSegment> m_segments;
};

// How a value reads in a report: null is empty, whole numbers carry no decimals, dates and
// times use the process locale's short formats.
RULFEX_REPORT_EXPORT QString displayText(const QVariant &value);

} // namespace rulfex::report
