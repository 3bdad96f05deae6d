#include "platform/report/ShapedTextCache.h"

#include <QPainter>
#include <QTextLayout>

namespace rulfex::report {

namespace {

constexpr char16_t kFirstRightToLeft = 0x0590; // Hebrew
// Lines kept per font: a long listing's unique texts (names) must not grow the cache with the
// report; when it is full, the lines seen only once make room.
constexpr qsizetype kMaxLines = 8192;

} // namespace

void ShapedTextCache::reset(int fontCount)
{
    m_lines.assign(std::size_t(fontCount), {});
}

bool ShapedTextCache::plain(const QString &line)
{
    for (QChar c : line) {
        // Below the right-to-left scripts: no reordering, nothing the painter treats apart.
        if (c.unicode() < 0x20 || c.unicode() >= kFirstRightToLeft
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool ShapedTextCache::hasRoom(QHash<QString, Shaped> &lines)
{
    if (lines.size() < kMaxLines)
        return true;
    lines.removeIf(
        [](const QHash<QString, Shaped>::iterator &entry) { return !entry.value().has_value(); });
    return lines.size() < kMaxLines;
}

QList<QGlyphRun> ShapedTextCache::shape(QPainter &painter, const QString &line)
{
    // The painter's font resolved for its device, as drawText shapes with it; one line that
    // never wraps.
    QTextLayout layout(line, painter.font(), painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setTextDirection(painter.layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine textLine = layout.createLine();
    textLine.setPosition(QPointF(0, 0));
    layout.endLayout();
    const qreal ascent = textLine.ascent();
    QList<QGlyphRun> runs = layout.glyphRuns();
    for (QGlyphRun &run : runs) {
        QList<QPointF> positions = run.positions();
        for (QPointF &at : positions)
            at.ry() -= ascent;
        run.setPositions(positions);
    }
    return runs;
}

void ShapedTextCache::draw(QPainter &painter,
                           int font,
                           const QPointF &baseline,
                           const QString &line)
{
    QHash<QString, Shaped> &lines = m_lines.at(std::size_t(font));
    auto it = lines.find(line);
    if (it == lines.end()) {
        if (plain(line) && hasRoom(lines))
            lines.insert(line, std::nullopt);
        painter.drawText(baseline, line);
        return;
    }
    if (!it->has_value())
        *it = shape(painter, line);
    for (const QGlyphRun &run : **it)
        painter.drawGlyphRun(baseline, run);
}

} // namespace rulfex::report
