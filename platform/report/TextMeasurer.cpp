/*
 * Measures text in pixels on a small 1200 dpi image and converts between those pixels and
 * millimetres. Callers register a font through fontIndex, and the returned index selects both its
 * published metrics and its private measuring face. Paragraphs are first checked against a cheap
 * sum of cached character advances, and Qt's text layout runs only when that sum does not prove
 * they fit.
 */
#include "platform/report/TextMeasurer.h"

#include <QTextLayout>

#include <array>

namespace rulfex::report {

namespace {

constexpr double kMmPerPx = 25.4 / TextMeasurer::kDpi;
constexpr char16_t kCachedChars = 0x0250; // Basic Latin to Latin Extended-B

// Kerning only narrows Latin text in these faces, so an unkerned sum of advances is an upper
// bound; the margin covers rounding.
constexpr double kEstimateMargin = 1.005;

QString trimmedRight(QStringView line)
{
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace())
        --end;
    return line.left(end).toString();
}

} // namespace

struct TextMeasurer::Face
{
    QFont font;
    QFontMetricsF metrics;
    // Indexed by UTF-16 code unit; a negative entry is not measured yet and is filled by
    // estimatedWidthPx.
    mutable std::array<double, kCachedChars> advances;

    Face(const QFont &f, QPaintDevice *device)
        : font(f)
        , metrics(f, device)
    {
        advances.fill(-1.0);
    }
};

TextMeasurer::TextMeasurer()
    : m_device(4, 4, QImage::Format_ARGB32)
{
    // QImage takes whole dots per metre, so about 47244.09 becomes 47244.
    const int dotsPerMeter = qRound(kDpi / 0.0254);
    m_device.setDotsPerMeterX(dotsPerMeter);
    m_device.setDotsPerMeterY(dotsPerMeter);
    ReportFonts::installSubstitutions();
}

// Defined here because destroying the unique_ptr elements needs the complete Face.
TextMeasurer::~TextMeasurer() = default;

// m_fonts and m_faces grow together so that one index serves both; changing the order of only one
// would pair a font with the wrong face.
int TextMeasurer::fontIndex(const FontDescription &description)
{
    for (int i = 0; i < int(m_fonts.size()); ++i) {
        if (m_fonts[i].description == description)
            return i;
    }
    auto face = std::make_unique<Face>(ReportFonts::toQFont(description), &m_device);
    PreparedFont font;
    font.description = description;
    font.ascent = face->metrics.ascent() * kMmPerPx;
    font.lineHeight = face->metrics.lineSpacing() * kMmPerPx;
    m_fonts.push_back(font);
    m_faces.push_back(std::move(face));
    return int(m_fonts.size()) - 1;
}

double TextMeasurer::estimatedWidthPx(Face &face, const QString &text) const
{
    double sum = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u >= kCachedChars)
            return -1; // outside the simple scripts: let the shaper decide
        double &advance = face.advances[u];
        if (advance < 0)
            advance = face.metrics.horizontalAdvance(c);
        sum += advance;
    }
    return sum * kEstimateMargin;
}

void TextMeasurer::breakParagraph(Face &face,
                                  const QString &paragraph,
                                  double widthPx,
                                  QStringList &lines)
{
    const double estimate = estimatedWidthPx(face, paragraph);
    // A negative estimate means unknown, not a fit. Advances of 1000 px count as 1005, so at a
    // width of 1002 the layout decides.
    if (estimate >= 0 && estimate <= widthPx) {
        lines << trimmedRight(paragraph);
        return;
    }
    QTextLayout layout(paragraph, face.font, &m_device);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(false);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width fixes where this line ends, so it must be set before the text range is read
        // and the next line is created.
        line.setLineWidth(widthPx);
        lines << trimmedRight(QStringView(paragraph).mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
}

// Each paragraph gives at least one line: "a\n\nb" gives three, the middle one empty, and empty
// text gives one empty line. An index out of range throws from at().
QStringList TextMeasurer::breakLines(int font, const QString &text, double width, bool wordWrap)
{
    QStringList lines;
    Face &face = *m_faces.at(font);
    const double widthPx = width / kMmPerPx;
    const bool wraps = wordWrap && width > 0;
    if (!text.contains(u'\n')) {
        if (wraps)
            breakParagraph(face, text, widthPx, lines);
        else
            lines << trimmedRight(text);
        return lines;
    }
    for (QStringView paragraph : QStringView(text).split(u'\n')) {
        if (paragraph.endsWith(u'\r'))
            paragraph.chop(1);
        if (wraps && !paragraph.isEmpty())
            breakParagraph(face, paragraph.toString(), widthPx, lines);
        else
            lines << trimmedRight(paragraph);
    }
    return lines;
}

// Trailing blanks count here, unlike in the lines from breakLines.
double TextMeasurer::width(int font, const QString &text)
{
    return m_faces.at(font)->metrics.horizontalAdvance(text) * kMmPerPx;
}

} // namespace rulfex::report
