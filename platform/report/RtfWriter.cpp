/*
 * Turns prepared pages into RTF and sends it to a device piece by piece. Text colors are gathered
 * before anything is written, because the header lists them in a table and the text later refers
 * to them by position; fonts are numbered the same way, by their place in the report. Pages then
 * follow as sections, with their items converted to shapes in stored order. One counter numbers
 * the shapes of the whole document, and an image's encoded data is kept so that later uses of it
 * can share the work.
 */
#include "platform/report/RtfWriter.h"

#include <QBuffer>
#include <QIODevice>
#include <QImage>

#include <algorithm>
#include <cmath>
#include <vector>

namespace rulfex::report::RtfWriter {

namespace {

// RTF measures in twips, 1440 to the inch, and an inch is 25.4 mm, so 1 mm is about 56.69 twips.
constexpr double kTwipsPerMm = 1440.0 / 25.4;
// Line widths in shape properties are in EMU: 914400 to the inch divided by 72 points gives 12700.
constexpr int kEmuPerPoint = 12700;

// A text box is made a little wider than its lines on the side away from the alignment, so
// that a reader measuring a hair wider never wraps a line the layout kept whole.
constexpr double kSlackMm = 2.0;

// Rounds to the nearest twip instead of cutting off: a Letter width of 215.9 mm gives 12240.
int twips(double mm)
{
    return int(std::lround(mm * kTwipsPerMm));
}

// Shape properties take a color as one number with red in the lowest byte, the reverse of QRgb:
// pure red is 255 and pure blue 16711680. Alpha is dropped.
int rgbValue(const QColor &c)
{
    return c.red() | (c.green() << 8) | (c.blue() << 16);
}

QByteArray escaped(const QString &text)
{
    QByteArray out;
    out.reserve(text.size() + 8);
    for (QChar qc : text) {
        const char16_t c = qc.unicode();
        if (c == u'\\' || c == u'{' || c == u'}') {
            out += '\\';
            out += char(c);
        } else if (c == u'\t') {
            // The space ends the control word and is swallowed by the reader, so it adds no blank
            // to the text.
            out += "\\tab ";
        } else if (c >= 0x20 && c < 0x80) {
            out += char(c);
        } else if (c < 0x20) {
            // A raw line break would be skipped by an RTF reader and join the words around it, so
            // control characters turn into a blank.
            out += ' ';
        } else {
            // Unicode for readers that know it, then the Windows-1252 byte (or "?") for the rest.
            out += "\\u" + QByteArray::number(c > 0x7fff ? int(c) - 0x10000 : int(c));
            if (c >= 0xa0 && c <= 0xff)
                out += "\\'" + QByteArray::number(int(c), 16).rightJustified(2, '0');
            else
                out += '?';
        }
    }
    return out;
}

// Name and value go in unescaped, so callers must pass text without braces or stray backslashes.
QByteArray property(const char *name, const QByteArray &value)
{
    return QByteArray("{\\sp{\\sn ") + name + "}{\\sv " + value + "}}";
}

QByteArray property(const char *name, int value)
{
    return property(name, QByteArray::number(value));
}

// Holds references to the report and the device, which must outlive it. An instance is meant for
// one document, as the color list and the shape counter are not reset.
class Writer
{
public:
    Writer(const PreparedReport &report, QIODevice &device)
        : m_report(report)
        , m_device(device)
    {
        collectColors();
    }

    // Progress is reported after a page is written, counting from 1. When it returns false the
    // outer group stays open, so what the device holds by then is not a complete document.
    bool write(const ExportProgress &progress)
    {
        header();
        for (int page = 0; page < m_report.pageCount(); ++page) {
            writePage(page);
            if (progress && !progress(page + 1, m_report.pageCount()))
                return false;
        }
        put("}\n");
        return true;
    }

private:
    // A failed write is remembered by the device and refused when the file is committed.
    void put(const QByteArray &data) { m_device.write(data); }

    // The table starts with an empty entry, number 0, for the reader's automatic color; the color
    // at position i is therefore \cf i+1. A color not in the list falls back to 1, black.
    int colorIndex(const QColor &c) const
    {
        // QColor::rgb() fills the alpha byte with 0xff. It must be masked here and in
        // collectColors() alike, or black would not equal the 0 stored first.
        const QRgb rgb = c.rgb() & 0xffffff;
        for (int i = 0; i < int(m_colors.size()); ++i) {
            if (m_colors[i] == rgb)
                return i + 1;
        }
        return 1;
    }

    // Only text needs the table: lines and boxes carry their colors as shape properties.
    void collectColors()
    {
        m_colors.push_back(0); // black first
        auto add = [&](const QColor &c) {
            const QRgb rgb = c.rgb() & 0xffffff;
            if (std::find(m_colors.begin(), m_colors.end(), rgb) == m_colors.end())
                m_colors.push_back(rgb);
        };
        for (const PreparedPage &page : m_report.pages) {
            for (const PageItem &item : page.items) {
                if (const auto *t = std::get_if<TextItem>(&item))
                    add(t->color);
            }
        }
    }

    // A hint for readers that lack the font and must choose another. The tests run in order, so a
    // family naming both Serif and Mono counts as roman; Arial matches neither and gets \fswiss.
    static const char *familyKind(const QString &family)
    {
        if (family.contains(QStringLiteral("Times"), Qt::CaseInsensitive)
            || family.contains(QStringLiteral("Serif"), Qt::CaseInsensitive))
            return "\\froman";
        if (family.contains(QStringLiteral("Courier"), Qt::CaseInsensitive)
            || family.contains(QStringLiteral("Mono"), Qt::CaseInsensitive))
            return "\\fmodern";
        return "\\fswiss";
    }

    void header()
    {
        QByteArray h = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n{\\fonttbl";
        // \deff0 names font 0 as the default, so the table needs that entry even for a report
        // without fonts.
        if (m_report.fonts.empty())
            h += "{\\f0\\fswiss\\fcharset0 Arial;}";
        for (int i = 0; i < int(m_report.fonts.size()); ++i)
            h += "{\\f" + QByteArray::number(i) + familyKind(m_report.fonts[i].description.family)
                + "\\fcharset0 " + escaped(m_report.fonts[i].description.family) + ";}";
        h += "}\n{\\colortbl;";
        for (QRgb rgb : m_colors)
            h += "\\red" + QByteArray::number(qRed(rgb)) + "\\green"
                + QByteArray::number(qGreen(rgb)) + "\\blue" + QByteArray::number(qBlue(rgb)) + ";";
        h += "}\n{\\*\\generator Rulfex;}{\\info{\\title " + escaped(m_report.title)
            + "}{\\doccomm Rulfex}}\n";
        // front() needs at least one page. This size is the document's default; sections repeat
        // their own.
        const QSizeF first = m_report.pages.front().size;
        h += "\\paperw" + QByteArray::number(twips(first.width())) + "\\paperh"
            + QByteArray::number(twips(first.height()))
            + "\\margl0\\margr0\\margt0\\margb0\\widowctrl\\viewkind1\n";
        put(h);
    }

    // \sect ends the section before it, so the first page has none. \sectd then resets the
    // section's properties, which is why size and margins are written again for each page.
    void writePage(int index)
    {
        const PreparedPage &page = m_report.pages[index];
        QByteArray s;
        if (index > 0)
            s += "\\sect";
        s += "\\sectd\\sbkpage\\pgwsxn" + QByteArray::number(twips(page.size.width())) + "\\pghsxn"
            + QByteArray::number(twips(page.size.height()))
            + "\\marglsxn0\\margrsxn0\\margtsxn0\\margbsxn0";
        // Width and height are already those of the turned page, so this adds just the flag: 279.4
        // × 215.9 gets it, a square page does not.
        if (page.size.width() > page.size.height())
            s += "\\lndscpsxn";
        // The shapes hang on one small empty paragraph at the top of the page.
        s += "\n\\pard\\plain\\sl-20\\slmult0\\fs2 ";
        put(s);
        // Stored order is also stacking order, because shapeStart() uses its running number as
        // \shpz: a box must come before the text that lies on it.
        for (const PageItem &item : page.items) {
            if (const auto *t = std::get_if<TextItem>(&item))
                put(textShape(*t));
            else if (const auto *l = std::get_if<LineItem>(&item))
                put(lineShape(*l));
            else if (const auto *b = std::get_if<BoxItem>(&item))
                put(boxShape(*b));
            else if (const auto *p = std::get_if<PictureItem>(&item))
                put(pictureShape(*p));
        }
        put("\\par\n");
    }

    // Opens two groups, \shp and \shpinst, which the caller has to close. Coordinates count from
    // the page corner, and the rectangle is normalized first because a line drawn leftward or
    // upward gives a negative size.
    QByteArray shapeStart(const QRectF &mm, const QByteArray &extra = {})
    {
        const QRectF r = mm.normalized();
        // Raised before use, so the first shape is number 1 with \shplid 1025, and no two shapes
        // of the document share an id.
        ++m_shapeId;
        return "{\\shp{\\*\\shpinst\\shpleft" + QByteArray::number(twips(r.left())) + "\\shptop"
            + QByteArray::number(twips(r.top())) + "\\shpright"
            + QByteArray::number(twips(r.right())) + "\\shpbottom"
            + QByteArray::number(twips(r.bottom()))
            + "\\shpfhdr0\\shpbxpage\\shpbxignore\\shpbypage\\shpbyignore\\shpwr3\\shpwrk0"
              "\\shpfblwtxt0\\shpz"
            + QByteArray::number(m_shapeId) + "\\shplid" + QByteArray::number(1024 + m_shapeId)
            + extra;
    }

    // The result must begin with \pard\plain: textShape() cuts off exactly that prefix for its
    // second copy.
    QByteArray paragraphFormat(const TextItem &t) const
    {
        const FontDescription &f = m_report.fonts[t.font].description;
        QByteArray p = "\\pard\\plain";
        switch (t.alignment) {
        case HorizontalAlignment::Left:
            p += "\\ql";
            break;
        case HorizontalAlignment::Center:
            p += "\\qc";
            break;
        case HorizontalAlignment::Right:
            p += "\\qr";
            break;
        }
        // A negative \sl is an exact line height, which holds the lines at the layout's step
        // whatever the font asks for. \fs counts half points, so 10.5 pt is written as \fs21.
        p += "\\sl-" + QByteArray::number(twips(t.lineStep)) + "\\slmult0\\f"
            + QByteArray::number(t.font) + "\\fs"
            + QByteArray::number(int(std::lround(f.pointSize * 2))) + "\\cf"
            + QByteArray::number(colorIndex(t.color));
        if (f.bold)
            p += "\\b";
        if (f.italic)
            p += "\\i";
        if (f.underline)
            p += "\\ul";
        if (f.strikeOut)
            p += "\\strike";
        // The blank ends the last control word; without it a text starting with a digit would run
        // into \cf1 and change its number.
        return p + ' ';
    }

    static QByteArray lines(const TextItem &t)
    {
        QByteArray out;
        for (qsizetype i = 0; i < t.lines.size(); ++i) {
            if (i > 0)
                out += "\\line ";
            out += escaped(t.lines.at(i));
        }
        return out;
    }

    // The box the reader lays the lines out in: the lines' own box, widened away from the
    // alignment edge.
    static QRectF textBox(const TextItem &t)
    {
        // The height is computed from the lines: three lines with a step of 5 mm give 15 mm.
        QRectF box(t.text.left(), t.text.top(), t.text.width(), t.lineStep * t.lines.size());
        // The aligned edge must not move, or the text would. A box from 20 to 60 mm becomes 20 to
        // 62 when left-aligned, 19 to 61 when centered and 18 to 60 when right-aligned.
        switch (t.alignment) {
        case HorizontalAlignment::Left:
            box.setRight(box.right() + kSlackMm);
            break;
        case HorizontalAlignment::Center:
            box.adjust(-kSlackMm / 2, 0, kSlackMm / 2, 0);
            break;
        case HorizontalAlignment::Right:
            box.setLeft(box.left() - kSlackMm);
            break;
        }
        return box;
    }

    QByteArray textShape(const TextItem &t)
    {
        const QRectF box = textBox(t);
        const QByteArray format = paragraphFormat(t);
        const QByteArray text = lines(t);
        QByteArray s = shapeStart(box);
        // Insets are set to 0 explicitly because a reader otherwise applies its own and shifts the
        // text off its place.
        s += property("shapeType", 202) + property("fFilled", 0) + property("fLine", 0)
            + property("dxTextLeft", 0) + property("dyTextTop", 0) + property("dxTextRight", 0)
            + property("dyTextBottom", 0) + property("anchorText", 0)
            + property("fFitShapeToText", 0);
        // The two closing braces end \shptxt and \shpinst; \shp stays open for the \shprslt group
        // that follows.
        s += "{\\shptxt " + format + text + "\\par}}";
        // A negative \absh is an exact height, and at least 1 because 0 would mean automatic. The
        // format goes in without its \pard\plain, since a second \pard would clear the frame
        // position just given.
        s += "{\\shprslt{\\pard\\plain\\pvpg\\phpg\\posx" + QByteArray::number(twips(box.left()))
            + "\\posy" + QByteArray::number(twips(box.top())) + "\\absw"
            + QByteArray::number(twips(box.width())) + "\\absh-"
            + QByteArray::number(std::max(1, twips(box.height())))
            + "\\dxfrtext0\\dfrmtxtx0\\dfrmtxty0" + format.mid(QByteArray("\\pard\\plain").size())
            + text + "\\par}}}\n";
        return s;
    }

    QByteArray lineShape(const LineItem &l)
    {
        const QRectF r = QRectF(l.from, l.to);
        QByteArray flips;
        // The line shape runs from top-left to bottom-right, so it is flipped when just one axis
        // runs backward: (10,20) to (30,5) is flipped, (30,20) to (10,5) is not, being the same
        // slope drawn from the other end.
        if ((l.to.x() < l.from.x()) != (l.to.y() < l.from.y()))
            flips = property("fFlipV", 1);
        QByteArray s = shapeStart(r);
        s += property("shapeType", 20) + property("fFilled", 0) + property("fLine", 1)
            + property("lineColor", rgbValue(l.color))
            + property("lineWidth", int(std::lround(l.width * kEmuPerPoint))) + flips + "}}\n";
        return s;
    }

    // An invalid fill means transparent and a frame width of 0 means no frame; their color
    // properties are then left out.
    QByteArray boxShape(const BoxItem &b)
    {
        QByteArray s = shapeStart(b.rect);
        s += property("shapeType", 1) + property("fFilled", b.fill.isValid() ? 1 : 0);
        if (b.fill.isValid())
            s += property("fillColor", rgbValue(b.fill));
        s += property("fLine", b.frameWidth > 0 ? 1 : 0);
        if (b.frameWidth > 0)
            s += property("lineColor", rgbValue(b.frameColor))
                + property("lineWidth", int(std::lround(b.frameWidth * kEmuPerPoint)));
        return s + "}}\n";
    }

    // Encodes an image on first use, so a logo on fifty pages is compressed once, though its bytes
    // are written fifty times.
    const QByteArray &pictureData(int index)
    {
        if (m_pictures.size() < m_report.images.size())
            m_pictures.resize(m_report.images.size());
        QByteArray &hex = m_pictures[index];
        // Empty means not encoded yet: once filled, the text holds at least the \pngblip prefix.
        if (hex.isEmpty()) {
            const QImage &image = m_report.images[index];
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            image.save(&buffer, "PNG");
            hex = "\\pngblip\\picw" + QByteArray::number(image.width()) + "\\pich"
                + QByteArray::number(image.height()) + ' ' + png.toHex() + ' ';
        }
        return hex;
    }

    QByteArray pictureShape(const PictureItem &p)
    {
        QByteArray s = shapeStart(p.image);
        s += property("shapeType", 75) + property("fFilled", 0) + property("fLine", 0);
        // \picwgoal and \pichgoal give the printed size in twips, while the data's own \picw and
        // \pich are pixels. The five closing braces end \pict, \sv, \sp, \shpinst and \shp.
        s += "{\\sp{\\sn pib}{\\sv {\\pict\\picwgoal" + QByteArray::number(twips(p.image.width()))
            + "\\pichgoal" + QByteArray::number(twips(p.image.height())) + pictureData(p.imageIndex)
            + "}}}}}\n";
        return s;
    }

    const PreparedReport &m_report;
    QIODevice &m_device;
    // Colors as 0xRRGGBB without alpha, in table order; adding one in front would shift the
    // indexes.
    std::vector<QRgb> m_colors;
    // Runs parallel to m_report.images.
    std::vector<QByteArray> m_pictures;
    int m_shapeId = 0;
};

} // namespace

// An empty report writes nothing to the device, not even a header, and counts as success.
bool write(const PreparedReport &report, QIODevice &device, const ExportProgress &progress)
{
    if (report.isEmpty())
        return true;
    return Writer(report, device).write(progress);
}

} // namespace rulfex::report::RtfWriter
