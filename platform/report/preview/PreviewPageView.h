#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/preview/ReportUiExport.h"

#include <QImage>
#include <QWidget>

namespace rulfex::report {

// One prepared page drawn at a scale, on a grey ground, with the match of a search outlined.
// The page is rendered once per page and scale and kept as an image for repaints.
class RULFEX_REPORT_UI_EXPORT PreviewPageView : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kMargin = 12; // pixels of ground around the page

    explicit PreviewPageView(QWidget *parent = nullptr);

    void setReport(const PreparedReport *report);
    void setPage(int page);
    void setScale(double pxPerMm);
    void setHighlight(const QRectF &mm); // a null rect: none

    int page() const { return m_page; }
    double scale() const { return m_scale; }
    QRectF highlight() const { return m_highlight; }
    // Where a point of the page (mm) is in the widget.
    QPointF toWidget(const QPointF &mm) const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void updateGeometryForPage();
    const QImage &pageImage();

    const PreparedReport *m_report = nullptr;
    int m_page = 0;
    double m_scale = 1;
    QRectF m_highlight;
    QImage m_cache;
    bool m_cacheValid = false;
};

} // namespace rulfex::report
