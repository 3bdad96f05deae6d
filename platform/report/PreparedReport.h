#pragma once

#include "platform/report/ReportExport.h"
#include "platform/report/ReportFonts.h"
#include "platform/report/ReportTemplate.h"

#include <QColor>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QStringList>

#include <variant>
#include <vector>

namespace rulfex::report {

// The result of a run: pages of positioned primitives that every output draws the same way.
// Coordinates are millimetres from the top-left corner of the page.

struct PreparedFont
{
    FontDescription description;
    double ascent = 0; // mm, from the top of a line to its baseline
    double lineHeight = 0; // mm, from one baseline to the next without extra spacing
};

// Text already broken into lines: line i has its top at text.top() + i * lineStep and its
// baseline a font's ascent below that; horizontally it is aligned within text.left()..right().
struct TextItem
{
    QRectF frame; // the object's box
    QRectF text; // the lines' box: inner width of the frame, height of the lines
    int font = 0;
    QColor color = Qt::black;
    HorizontalAlignment alignment = HorizontalAlignment::Left;
    double lineStep = 0;
    QStringList lines;
};

struct LineItem
{
    QPointF from;
    QPointF to;
    double width = 1.0; // points
    QColor color = Qt::black;
};

// A filled and/or framed rectangle: a text object's background and border, a picture's ground.
struct BoxItem
{
    QRectF rect;
    QColor fill; // invalid: not filled
    QColor frameColor; // used when frameWidth > 0
    double frameWidth = 0; // points
};

struct PictureItem
{
    QRectF frame; // the object's box
    QRectF image; // where the image is drawn
    int imageIndex = 0;
};

using PageItem = std::variant<TextItem, LineItem, BoxItem, PictureItem>;

struct PreparedPage
{
    QSizeF size; // mm
    std::vector<PageItem> items;
};

struct OutlineEntry
{
    QString text;
    int level = 0;
    int page = 0; // 0-based
    double top = 0;
};

struct TextHit
{
    int page = 0;
    int item = 0;
    QRectF rect;
};

class RULFEX_REPORT_EXPORT PreparedReport
{
public:
    QString title;
    std::vector<PreparedFont> fonts;
    std::vector<QImage> images;
    std::vector<PreparedPage> pages;
    std::vector<OutlineEntry> outline;

    int pageCount() const { return int(pages.size()); }

    // Adds the pages of `other` after these, taking over its fonts, pictures and outline.
    void append(PreparedReport other);
    bool isEmpty() const { return pages.empty(); }

    // Every text item that contains `needle`, in page order; lines of one item are searched as
    // one text joined by blanks.
    std::vector<TextHit> find(const QString &needle, Qt::CaseSensitivity cs) const;

    // The text of one page, items in their order, one line each: what a reader would copy.
    QString pageText(int page) const;

    // The prepared pages in this system's own file format, written safely (a failed save leaves
    // any earlier file as it was). Throws rulfex::Exception.
    void save(const QString &path) const;
    static PreparedReport load(const QString &path);
};

} // namespace rulfex::report
