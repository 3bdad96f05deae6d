/*
 * Joins, searches, saves and loads prepared reports. Items refer to fonts and images by index, and
 * outline entries to pages, so append() renumbers them and load() refuses a file where one points
 * outside its list. save() and load() must handle the same fields in the same order: header,
 * title, fonts, images, pages, outline. Fonts and images precede the pages so that readItem() can
 * check each index as it arrives.
 */
#include "platform/report/PreparedReport.h"

#include "platform/dataset/Exception.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace rulfex::report {

namespace {

constexpr quint32 kMagic = 0x52465850; // "RFXP"
constexpr quint16 kVersion = 1;
constexpr qint64 kMaxCount = 50'000'000;

// These numbers are stored in saved files, so existing values must keep their meaning; readItem()
// refuses any other tag.
enum class ItemTag : quint8 { Text = 1, Line = 2, Box = 3, Picture = 4 };

void writeFont(QDataStream &out, const PreparedFont &f)
{
    out << f.description.family << f.description.pointSize << f.description.bold
        << f.description.italic << f.description.underline << f.description.strikeOut << f.ascent
        << f.lineHeight;
}

void readFont(QDataStream &in, PreparedFont &f)
{
    in >> f.description.family >> f.description.pointSize >> f.description.bold
        >> f.description.italic >> f.description.underline >> f.description.strikeOut >> f.ascent
        >> f.lineHeight;
}

// Visitor for save(): one overload for each PageItem alternative, so a new alternative without one
// fails to compile. Each writes its tag first, then the fields in the order readItem() takes them.
struct ItemWriter
{
    QDataStream &out;
    void operator()(const TextItem &t) const
    {
        out << quint8(ItemTag::Text) << t.frame << t.text << qint32(t.font) << t.color
            << quint8(t.alignment) << t.lineStep << t.lines;
    }
    void operator()(const LineItem &l) const
    {
        out << quint8(ItemTag::Line) << l.from << l.to << l.width << l.color;
    }
    void operator()(const BoxItem &b) const
    {
        out << quint8(ItemTag::Box) << b.rect << b.fill << b.frameColor << b.frameWidth;
    }
    void operator()(const PictureItem &p) const
    {
        out << quint8(ItemTag::Picture) << p.frame << p.image << qint32(p.imageIndex);
    }
};

[[noreturn]] void refuseFile(const QString &path)
{
    throw Exception(QStringLiteral("El archivo «%1» no es un reporte preparado válido.").arg(path));
}

// Returns false for an unknown tag, alignment or index; a stream that ran out of data is left for
// the caller to detect through its status.
bool readItem(QDataStream &in, const PreparedReport &report, PageItem &item)
{
    quint8 tag = 0;
    in >> tag;
    switch (ItemTag(tag)) {
    case ItemTag::Text: {
        TextItem t;
        qint32 font = 0;
        quint8 alignment = 0;
        in >> t.frame >> t.text >> font >> t.color >> alignment >> t.lineStep >> t.lines;
        if (font < 0 || font >= qint32(report.fonts.size()) || alignment > 2)
            return false;
        t.font = font;
        t.alignment = HorizontalAlignment(alignment);
        item = std::move(t);
        return true;
    }
    case ItemTag::Line: {
        LineItem l;
        in >> l.from >> l.to >> l.width >> l.color;
        item = l;
        return true;
    }
    case ItemTag::Box: {
        BoxItem b;
        in >> b.rect >> b.fill >> b.frameColor >> b.frameWidth;
        item = b;
        return true;
    }
    case ItemTag::Picture: {
        PictureItem p;
        qint32 index = 0;
        in >> p.frame >> p.image >> index;
        if (index < 0 || index >= qint32(report.images.size()))
            return false;
        p.imageIndex = index;
        item = p;
        return true;
    }
    }
    return false;
}

// Reads a list's length, leaving `count` untouched on failure. Nothing is reserved from the count,
// so memory grows only as entries are read.
template<typename T> bool readCount(QDataStream &in, T &count)
{
    qint64 n = 0;
    in >> n;
    if (in.status() != QDataStream::Ok || n < 0 || n > kMaxCount)
        return false;
    count = T(n);
    return true;
}

} // namespace

// `other` is this method's own copy, so its pages and entries can be renumbered in place and
// moved. This report's title stays.
void PreparedReport::append(PreparedReport other)
{
    // Maps each font index of `other` to one here: appending fonts {B, C} to {A, B} gives {1, 2}
    // and adds only C.
    std::vector<int> fontMap(other.fonts.size());
    for (std::size_t i = 0; i < other.fonts.size(); ++i) {
        const auto same = std::find_if(fonts.begin(), fonts.end(), [&](const PreparedFont &f) {
            return f.description == other.fonts[i].description;
        });
        // Taken before push_back(), which may invalidate `same`; when nothing matched, the
        // distance is the old size, exactly where the new font lands.
        fontMap[i] = int(same - fonts.begin());
        if (same == fonts.end())
            fonts.push_back(other.fonts[i]);
    }
    const int imageBase = int(images.size());
    images.insert(images.end(), other.images.begin(), other.images.end());
    // Counted before pages are added: after 12 existing pages, an entry for page 3 becomes page
    // 15.
    const int pageBase = pageCount();
    for (PreparedPage &page : other.pages) {
        for (PageItem &item : page.items) {
            if (auto *text = std::get_if<TextItem>(&item))
                text->font = fontMap[text->font];
            else if (auto *picture = std::get_if<PictureItem>(&item))
                picture->imageIndex += imageBase;
        }
        pages.push_back(std::move(page));
    }
    for (OutlineEntry &entry : other.outline) {
        entry.page += pageBase;
        outline.push_back(std::move(entry));
    }
}

std::vector<TextHit> PreparedReport::find(const QString &needle, Qt::CaseSensitivity cs) const
{
    std::vector<TextHit> hits;
    if (needle.isEmpty())
        return hits;
    for (int p = 0; p < pageCount(); ++p) {
        const auto &items = pages[p].items;
        for (int i = 0; i < int(items.size()); ++i) {
            const auto *text = std::get_if<TextItem>(&items[i]);
            // Joining lets a phrase broken over two lines match; an item yields one hit however
            // often it contains the needle.
            if (text && text->lines.join(u' ').contains(needle, cs))
                hits.push_back({p, i, text->frame});
        }
    }
    return hits;
}

QString PreparedReport::pageText(int page) const
{
    QStringList lines;
    for (const PageItem &item : pages.at(page).items) {
        if (const auto *text = std::get_if<TextItem>(&item))
            lines << text->lines;
    }
    return lines.join(u'\n');
}

void PreparedReport::save(const QString &path) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Exception(
            QStringLiteral("No se puede escribir «%1»: %2.").arg(path, file.errorString()));
    QDataStream out(&file);
    // Pins the encoding so that a newer Qt writes the same format; load() must set the same
    // version.
    out.setVersion(QDataStream::Qt_6_4);
    out << kMagic << kVersion << title;
    out << qint64(fonts.size());
    for (const PreparedFont &f : fonts)
        writeFont(out, f);
    out << qint64(images.size());
    for (const QImage &image : images) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        // Stored as a byte array with its own length, so load() can separate the images without
        // parsing PNG.
        out << png;
    }
    out << qint64(pages.size());
    for (const PreparedPage &page : pages) {
        out << page.size << qint64(page.items.size());
        for (const PageItem &item : page.items)
            std::visit(ItemWriter {out}, item);
    }
    out << qint64(outline.size());
    for (const OutlineEntry &e : outline)
        out << e.text << qint32(e.level) << qint32(e.page) << e.top;
    // commit() runs only when the stream is intact; otherwise the temporary file is discarded and
    // any file at `path` stays.
    if (out.status() != QDataStream::Ok || !file.commit())
        throw Exception(
            QStringLiteral("No se pudo guardar «%1»: %2.").arg(path, file.errorString()));
}

PreparedReport PreparedReport::load(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("No se puede abrir «%1»: %2.").arg(path, file.errorString()));
    QDataStream in(&file);
    in.setVersion(QDataStream::Qt_6_4);
    quint32 magic = 0;
    quint16 version = 0;
    in >> magic >> version;
    if (magic != kMagic || version != kVersion)
        refuseFile(path);
    PreparedReport report;
    in >> report.title;
    std::size_t count = 0;
    if (!readCount(in, count))
        refuseFile(path);
    // Stops at the first stream error, so a count larger than the file holds does not keep adding
    // empty fonts; the next readCount() then refuses.
    for (std::size_t i = 0; i < count && in.status() == QDataStream::Ok; ++i)
        readFont(in, report.fonts.emplace_back());
    if (!readCount(in, count))
        refuseFile(path);
    for (std::size_t i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        QByteArray png;
        in >> png;
        QImage image;
        if (!image.loadFromData(png, "PNG"))
            refuseFile(path);
        report.images.push_back(image);
    }
    if (!readCount(in, count))
        refuseFile(path);
    for (std::size_t p = 0; p < count && in.status() == QDataStream::Ok; ++p) {
        PreparedPage &page = report.pages.emplace_back();
        std::size_t items = 0;
        in >> page.size;
        if (!readCount(in, items))
            refuseFile(path);
        for (std::size_t i = 0; i < items; ++i) {
            // The status is checked for every item, because a truncated read can still leave a
            // valid tag and index.
            if (!readItem(in, report, page.items.emplace_back()) || in.status() != QDataStream::Ok)
                refuseFile(path);
        }
    }
    if (!readCount(in, count))
        refuseFile(path);
    for (std::size_t i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        OutlineEntry &e = report.outline.emplace_back();
        qint32 level = 0;
        qint32 page = 0;
        in >> e.text >> level >> page >> e.top;
        // All pages are loaded by now, so the target can be checked; a report without pages
        // accepts no entries.
        if (page < 0 || page >= report.pageCount())
            refuseFile(path);
        e.level = level;
        e.page = page;
    }
    // Catches an outline cut short, whose loop just stops, and bytes left over after the last
    // entry.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        refuseFile(path);
    return report;
}

} // namespace rulfex::report
