#pragma once

#include "platform/report/ReportExport.h"

#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

class QPainter;
class QPointF;

namespace rulfex::report {

// Draws single lines of text as QPainter::drawText would, remembering the shaped glyphs of the
// lines that come back. A report repeats most of its texts (codes, program names, captions of
// every page header), and shaping them again on each page is the larger part of drawing them.
// A line met once is drawn by the painter as it stands, so unique texts cost no more than
// before; from its second appearance on, its glyph runs, laid out once on the same device and
// font, are drawn as they are. The cache belongs to one painter device and one set of fonts.
class RULFEX_REPORT_EXPORT ShapedTextCache
{
public:
    // Forgets every line: the fonts or the device changed.
    void reset(int fontCount);

    // Draws `line` in font number `font` (already set on `painter`) with its baseline starting
    // at `baseline`, in device coordinates.
    void draw(QPainter &painter, int font, const QPointF &baseline, const QString &line);

private:
    // The line's runs with their baseline at y = 0; empty while the line has been seen once.
    using Shaped = std::optional<QList<QGlyphRun>>;

    static QList<QGlyphRun> shape(QPainter &painter, const QString &line);
    // Tabs, control characters and the scripts that need reordering are laid out by the
    // painter's own rules; those lines are always left to it.
    static bool plain(const QString &line);
    static bool hasRoom(QHash<QString, Shaped> &lines);

    std::vector<QHash<QString, Shaped>> m_lines;
};

} // namespace rulfex::report
