/*
 * Paints one page of a prepared report into a widget sized to that page plus a margin. A new
 * report, page or scale marks the cached image stale and resizes the widget; rendering waits for
 * paintEvent, which gets the image from pageImage and lays the highlight over it. A new highlight
 * therefore costs only a repaint. The report is held by plain pointer and must stay alive while it
 * is set here.
 */
#include "platform/report/preview/PreviewPageView.h"

#include "platform/report/PageRenderer.h"

#include <QPaintEvent>
#include <QPainter>

#include <cmath>

namespace rulfex::report {

PreviewPageView::PreviewPageView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("pageView"));
    // Promises Qt that paintEvent covers the whole exposed area, which its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewPageView::setReport(const PreparedReport *report)
{
    m_report = report;
    m_page = 0;
    m_highlight = {};
    m_cacheValid = false;
    updateGeometryForPage();
}

void PreviewPageView::setPage(int page)
{
    if (page == m_page && m_cacheValid)
        return;
    m_page = page;
    m_cacheValid = false;
    updateGeometryForPage();
}

void PreviewPageView::setScale(double pxPerMm)
{
    if (qFuzzyCompare(pxPerMm, m_scale))
        return;
    m_scale = pxPerMm;
    m_cacheValid = false;
    updateGeometryForPage();
}

void PreviewPageView::setHighlight(const QRectF &mm)
{
    m_highlight = mm;
    update();
}

QPointF PreviewPageView::toWidget(const QPointF &mm) const
{
    return QPointF(kMargin, kMargin) + mm * m_scale;
}

void PreviewPageView::updateGeometryForPage()
{
    QSize size(2 * kMargin, 2 * kMargin);
    if (m_report && m_page < m_report->pageCount()) {
        const QSizeF page = m_report->pages[m_page].size * m_scale;
        size += QSize(int(std::ceil(page.width())), int(std::ceil(page.height())));
    }
    setFixedSize(size);
    update();
}

const QImage &PreviewPageView::pageImage()
{
    if (m_cacheValid)
        return m_cache;
    const QSizeF page = m_report->pages[m_page].size * m_scale;
    const qreal ratio = devicePixelRatioF();
    // Sized in device pixels, rounded up: a page 793.7 units wide at ratio 2 gives 1588 pixels.
    m_cache
        = QImage(QSize(int(std::ceil(page.width() * ratio)), int(std::ceil(page.height() * ratio))),
                 QImage::Format_RGB32);
    m_cache.setDevicePixelRatio(ratio);
    // Gives the image the screen's resolution, so that point sizes of fonts agree: 96 dpi / 0.0254
    // is 3780 dots per metre.
    const int dotsPerMeter = qRound(logicalDpiY() / 0.0254);
    m_cache.setDotsPerMeterX(dotsPerMeter);
    m_cache.setDotsPerMeterY(dotsPerMeter);
    m_cache.fill(Qt::white);
    QPainter painter(&m_cache);
    PageRenderer(*m_report).render(painter, m_page, m_scale);
    m_cacheValid = true;
    return m_cache;
}

void PreviewPageView::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.fillRect(event->rect(), palette().color(QPalette::Dark));
    if (!m_report || m_page >= m_report->pageCount())
        return;
    const QImage &image = pageImage();
    const QPointF origin(kMargin, kMargin);
    // The shadow goes first, 3 pixels off, so the page leaves only its right and bottom edges
    // showing.
    painter.fillRect(QRectF(origin + QPointF(3, 3), image.deviceIndependentSize()), Qt::black);
    painter.drawImage(origin, image);
    if (!m_highlight.isNull()) {
        const QRectF box(toWidget(m_highlight.topLeft()), m_highlight.size() * m_scale);
        painter.setPen(QPen(QColor(220, 120, 0), 2));
        painter.fillRect(box, QColor(255, 200, 0, 70));
        painter.drawRect(box);
    }
}

} // namespace rulfex::report
