#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ShapedTextCache.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPointF>

#include <optional>
#include <vector>

class QPainter;
class QPaintDevice;

namespace rulfex::report {

// Draws prepared pages with a QPainter: the one drawing path of the preview, the printer, PDF and
// bitmaps. Lines of text are drawn where the layout put them; the renderer never re-wraps.
class RULFEX_REPORT_EXPORT PageRenderer
{
public:
    explicit PageRenderer(const PreparedReport &report);

    // Draws page `page` with its top-left corner at `origin` (device pixels), `pxPerMm` device
    // pixels to the millimetre.
    void render(QPainter &painter, int page, double pxPerMm, QPointF origin = {});

private:
    struct Fonts
    {
        double fontScale = 0;
        std::vector<QFont> fonts;
        std::vector<std::optional<QFontMetricsF>> metrics;
    };

    void prepareFonts(QPainter &painter, double pxPerMm);
    void drawText(QPainter &painter, const TextItem &item);
    const QFontMetricsF &metrics(QPainter &painter, int font);

    const PreparedReport &m_report;
    Fonts m_fonts;
    ShapedTextCache m_shaped;
    const QPaintDevice *m_shapedFor = nullptr;
    double m_pxPerMm = 1;
    QPointF m_origin;
    int m_currentFont = -1;
    QColor m_currentColor;

    QPointF toDevice(const QPointF &mm) const { return m_origin + mm * m_pxPerMm; }
    QRectF toDevice(const QRectF &mm) const
    {
        return QRectF(toDevice(mm.topLeft()), mm.size() * m_pxPerMm);
    }
};

} // namespace rulfex::report
