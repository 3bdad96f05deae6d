/*
 * Paints one page of a prepared report, turning millimetres into device pixels by a zoom factor
 * and an origin. render() brings the fonts to the current zoom, drops shaped text when the device
 * changes, then paints the page's items in order, so later ones cover earlier ones. drawText()
 * relies on the scale, origin, font and colour state that render() sets. The report is held by
 * reference and must outlive the renderer.
 */
#include "platform/report/PageRenderer.h"

#include <QPaintDevice>
#include <QPainter>

namespace rulfex::report {

namespace {

constexpr double kMmPerPoint = 25.4 / 72.0;

} // namespace

PageRenderer::PageRenderer(const PreparedReport &report)
    : m_report(report)
{
    ReportFonts::installSubstitutions();
}

void PageRenderer::prepareFonts(QPainter &painter, double pxPerMm)
{
    // Point sizes are resolved by the device's resolution; scale them so that a point covers
    // the same share of the page as it does on paper at this zoom.
    const double scale = pxPerMm * 25.4 / painter.device()->logicalDpiY();
    // On a 96 dpi device, 96 / 25.4 = 3.78 px per mm gives scale 1, and 7.56 gives 2. While scale
    // and font count stay the same, fonts and metrics are kept.
    if (scale == m_fonts.fontScale && m_fonts.fonts.size() == m_report.fonts.size())
        return;
    m_fonts.fontScale = scale;
    m_fonts.fonts.clear();
    m_fonts.metrics.assign(m_report.fonts.size(), std::nullopt);
    for (const PreparedFont &f : m_report.fonts) {
        QFont font = ReportFonts::toQFont(f.description);
        font.setPointSizeF(f.description.pointSize * scale);
        m_fonts.fonts.push_back(font);
    }
    m_shaped.reset(int(m_fonts.fonts.size()));
}

const QFontMetricsF &PageRenderer::metrics(QPainter &painter, int font)
{
    auto &m = m_fonts.metrics[font];
    // Built on first use, since left-aligned text needs no metrics.
    if (!m)
        m.emplace(m_fonts.fonts[font], painter.device());
    return *m;
}

void PageRenderer::drawText(QPainter &painter, const TextItem &item)
{
    if (item.font != m_currentFont) {
        painter.setFont(m_fonts.fonts[item.font]);
        m_currentFont = item.font;
    }
    if (item.color != m_currentColor) {
        painter.setPen(item.color);
        m_currentColor = item.color;
    }
    const double ascent = m_report.fonts[item.font].ascent;
    for (qsizetype i = 0; i < item.lines.size(); ++i) {
        const QString &line = item.lines.at(i);
        if (line.isEmpty())
            continue;
        // Baseline of line i: with top 20, ascent 4 and step 5 mm, the third line sits at 34 mm.
        QPointF at(item.text.left(), item.text.top() + ascent + i * item.lineStep);
        QPointF device = toDevice(at);
        if (item.alignment != HorizontalAlignment::Left) {
            // Measured in device pixels: a 60 px line in a 100 px box moves 20 px when centred and
            // 40 px otherwise.
            const double free = item.text.width() * m_pxPerMm
                - metrics(painter, item.font).horizontalAdvance(line);
            device.rx() += item.alignment == HorizontalAlignment::Center ? free / 2 : free;
        }
        m_shaped.draw(painter, item.font, device, line);
    }
}

void PageRenderer::render(QPainter &painter, int page, double pxPerMm, QPointF origin)
{
    m_pxPerMm = pxPerMm;
    m_origin = origin;
    prepareFonts(painter, pxPerMm);
    if (painter.device() != m_shapedFor) {
        // Shaping depends on the device the fonts are resolved for.
        m_shaped.reset(int(m_fonts.fonts.size()));
        m_shapedFor = painter.device();
    }
    // The painter arrives with an unknown font and pen; -1 and an invalid colour make the first
    // text set both.
    m_currentFont = -1;
    m_currentColor = QColor();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const PageItem &item : m_report.pages.at(page).items) {
        if (const auto *text = std::get_if<TextItem>(&item)) {
            drawText(painter, *text);
            continue;
        }
        m_currentColor = QColor(); // the pen changes below
        if (const auto *line = std::get_if<LineItem>(&item)) {
            // Widths are in points: 1 pt at 10 px per mm is 0.353 * 10 = 3.5 px.
            QPen pen(line->color, line->width * kMmPerPoint * pxPerMm);
            pen.setCapStyle(Qt::FlatCap);
            painter.setPen(pen);
            painter.drawLine(toDevice(line->from), toDevice(line->to));
        } else if (const auto *box = std::get_if<BoxItem>(&item)) {
            const QRectF rect = toDevice(box->rect);
            // Filled first, because the frame straddles the rectangle's edge and its inner half
            // would be covered.
            if (box->fill.isValid())
                painter.fillRect(rect, box->fill);
            if (box->frameWidth > 0) {
                painter.setPen(QPen(box->frameColor, box->frameWidth * kMmPerPoint * pxPerMm));
                painter.setBrush(Qt::NoBrush);
                painter.drawRect(rect);
            }
        } else if (const auto *picture = std::get_if<PictureItem>(&item)) {
            painter.drawImage(toDevice(picture->image), m_report.images.at(picture->imageIndex));
        }
    }
    painter.restore();
}

} // namespace rulfex::report
