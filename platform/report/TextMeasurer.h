#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/ReportExport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QStringList>

#include <memory>
#include <vector>

namespace rulfex::report {

// Measures and breaks text the same way on every machine: on a fixed high-resolution device,
// without hinting, so that line breaks and heights in mm do not depend on the screen or printer
// that later shows the page.
class RULFEX_REPORT_EXPORT TextMeasurer
{
public:
    static constexpr double kDpi = 1200.0;

    TextMeasurer();
    ~TextMeasurer();
    TextMeasurer(const TextMeasurer &) = delete;
    TextMeasurer &operator=(const TextMeasurer &) = delete;

    // The index of `description` in fonts(), adding it on first use.
    int fontIndex(const FontDescription &description);
    const std::vector<PreparedFont> &fonts() const { return m_fonts; }

    // `text` broken into the lines that fit `width` mm (one line per paragraph when `wordWrap`
    // is off or the width is 0); trailing blanks of each line are dropped.
    QStringList breakLines(int font, const QString &text, double width, bool wordWrap);

    // Width in mm of one line of text.
    double width(int font, const QString &text);

private:
    struct Face;

    void breakParagraph(Face &face, const QString &paragraph, double widthPx, QStringList &lines);
    double estimatedWidthPx(Face &face, const QString &text) const;

    QImage m_device;
    std::vector<PreparedFont> m_fonts;
    std::vector<std::unique_ptr<Face>> m_faces;
};

} // namespace rulfex::report
