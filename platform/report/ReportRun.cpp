/*
 * Runs a template through its datasets and builds the prepared pages. The constructor binds the
 * template's names to datasets, fields, variables and bands, so a wrong name throws before any
 * page exists; execute() then walks each page's top-level data bands and recurses into their
 * details. layoutBand lays a band out at the origin, placeBand starts a new page if it does not
 * fit, and emitLayout moves it into place. m_cursor and m_limit track the next free position and
 * the end of the usable area. Texts that need the page count wait in m_pending until the last page
 * is done. execute() moves the result out, so an object serves one run.
 */
#include "platform/report/ReportRun.h"

#include "platform/dataset/Exception.h"

#include <QHash>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace rulfex::report {

namespace {

// Slack for rounding: edges that merely touch do not overlap, and a band that exactly fills the
// page still fits.
constexpr double kEpsilon = 1e-6;
constexpr qsizetype kMaxBrokenTexts = 4096; // texts remembered per object

bool overlapsHorizontally(const QRectF &a, const QRectF &b)
{
    // Columns from 0 to 50 and from 50 to 80 share an edge and do not overlap.
    return a.left() < b.right() - kEpsilon && b.left() < a.right() - kEpsilon;
}

// `size` scaled to the largest size inside `bounds` with the same proportions.
QSizeF fittedInside(const QSizeF &size, const QSizeF &bounds)
{
    // An empty size would divide by zero below. Otherwise the tighter direction decides: 400 x 200
    // inside 40 x 40 has factors 0.1 and 0.2, and becomes 40 x 20.
    if (size.isEmpty())
        return size;
    const double factor = std::min(bounds.width() / size.width(), bounds.height() / size.height());
    return size * factor;
}

QImage imageFromValue(const QVariant &value)
{
    if (value.typeId() == QMetaType::QImage)
        return value.value<QImage>();
    // The null image returned here tells imageFor that there is nothing to draw.
    if (value.typeId() == QMetaType::QPixmap || value.isNull())
        return {};
    return QImage::fromData(value.toByteArray());
}

// Visitor that moves an item from band to page coordinates. It needs an overload for each kind of
// PageItem, and each overload must move all of that item's coordinates: a text has both its frame
// and the rectangle of its lines.
struct Translate
{
    QPointF offset;
    void operator()(TextItem &t) const
    {
        t.frame.translate(offset);
        t.text.translate(offset);
    }
    void operator()(LineItem &l) const
    {
        l.from += offset;
        l.to += offset;
    }
    void operator()(BoxItem &b) const { b.rect.translate(offset); }
    void operator()(PictureItem &p) const
    {
        p.frame.translate(offset);
        p.image.translate(offset);
    }
};

} // namespace

// A TextSegment with its names looked up in advance. Fields fill dataSet and field, and variables
// fill index. COUNT keeps the band's name in text, because the band may be bound after the text
// that counts it.
struct ReportRun::BoundSegment
{
    TextSegment::Kind kind = TextSegment::Kind::Literal;
    QString text;
    ReportDataSet *dataSet = nullptr;
    QString field;
    int index = -1; // variable or band
};

// What a run needs to print one template object. source points into the template, so the template
// must stay alive and unchanged during the run. A negative font marks an object without text, and
// a negative fixedImage one without a picture of its own.
struct ReportRun::BoundObject
{
    const ReportObject *source = nullptr;
    BoundText text;
    bool usesTotalPages = false;
    int font = -1;
    ReportDataSet *pictureData = nullptr;
    QString pictureField;
    int fixedImage = -1;
    std::vector<int> above; // objects higher in the band that overlap it horizontally
    // The lines each text of this object broke into. A column repeats its values (codes,
    // parents, program codes) from row to row and from group to group: the repeated ones are
    // neither measured again nor kept twice, since the pages share one list of lines.
    QHash<QString, QStringList> brokenLines;
    qsizetype brokenLinesReused = 0; // since brokenLines last started over
    bool remembersLines = true;
};

// A band and its state during the run. BoundBands are allocated one by one, so the pointers in
// details and in BoundPage remain valid while m_bands grows.
struct ReportRun::BoundBand
{
    const ReportBand *source = nullptr;
    QString place;
    ReportDataSet *dataSet = nullptr;
    std::vector<BoundObject> objects;
    std::vector<int> order; // object indices by their top
    bool canGrow = false;
    BoundText outline;
    std::vector<BoundBand *> details;
    int level = 0;
    // Counts the rows over the whole run, for COUNT; it is not reset when the band starts again
    // under another master row.
    int printed = 0;
    // Restarts from zero each time runDataBand enters the band.
    int line = 0;
};

// The bands of one template page sorted by role. A null pointer means that the page has no such
// band; topLevel keeps the template's order.
struct ReportRun::BoundPage
{
    const ReportPage *source = nullptr;
    BoundBand *pageHeader = nullptr;
    BoundBand *columnHeader = nullptr;
    BoundBand *summary = nullptr;
    BoundBand *footer = nullptr;
    std::vector<BoundBand *> topLevel;
};

// A band laid out at the origin, before it is placed on a page.
struct ReportRun::BandLayout
{
    double height = 0;
    std::vector<PageItem> items;
    struct Deferred
    {
        int item;
        const BoundObject *object;
        QStringList pieces;
    };
    // Each entry's item is an index into items; emitLayout turns it into an index within the page.
    std::vector<Deferred> deferred;
    // rects and lines run parallel to the band's objects, so position i belongs to objects[i] in
    // all three.
    std::vector<QRectF> rects;
    std::vector<QStringList> lines;
};

// A text waiting for the number of pages.
struct ReportRun::Pending
{
    // The page and item are kept as indices because both vectors still grow, and may move their
    // contents, after the entry is made.
    int page;
    int item;
    const BoundObject *object;
    QStringList pieces;
};

ReportRun::ReportRun(const ReportTemplate &reportTemplate,
                     const QList<ReportDataSet *> &dataSets,
                     const Report::GetValueHandler &getValue,
                     const Report::MasterRowChangedHandler &masterRowChanged)
    : m_template(reportTemplate)
    , m_dataSets(dataSets)
    , m_getValue(getValue)
    , m_masterRowChanged(masterRowChanged)
{
    // Pages are bound in order and datasets are opened on the way, so those met before a binding
    // error are left open.
    for (const ReportPage &page : m_template.pages)
        bindPage(page);
}

ReportRun::~ReportRun() = default;

// --- binding ---------------------------------------------------------------------------------

ReportDataSet *ReportRun::findDataSet(const QString &name, const QString &place)
{
    for (ReportDataSet *ds : m_dataSets) {
        if (ds->name() == name) {
            // The first use opens the dataset if needed, before findField asks for its field
            // names. Later uses find it in m_usedDataSets and skip the check.
            if (std::find(m_usedDataSets.begin(), m_usedDataSets.end(), ds)
                == m_usedDataSets.end()) {
                if (!ds->isActive())
                    ds->open();
                m_usedDataSets.push_back(ds);
            }
            return ds;
        }
    }
    throw Exception(
        QStringLiteral("Reporte «%1», %2: el conjunto de datos «%3» no está enlazado al reporte.")
            .arg(m_template.name, place, name));
}

QString
ReportRun::findField(ReportDataSet *dataSet, const QString &field, const QString &place) const
{
    // An exact match goes first, so that fields "Total" and "TOTAL" can both be reached. Otherwise
    // the dataset's own spelling is returned, because value() expects the name spelled that way.
    const QStringList names = dataSet->fieldNames();
    if (names.contains(field))
        return field;
    for (const QString &name : names) {
        if (name.compare(field, Qt::CaseInsensitive) == 0)
            return name;
    }
    throw Exception(QStringLiteral("Reporte «%1», %2: el campo «%3» no existe en el conjunto de "
                                   "datos «%4».")
                        .arg(m_template.name, place, field, dataSet->name()));
}

int ReportRun::bandIndex(const QString &name) const
{
    // Looks through the bands of all pages bound so far, and the first with this name wins. During
    // binding, -1 can therefore also mean that the band comes later.
    for (int i = 0; i < int(m_bands.size()); ++i) {
        if (m_bands[i]->source->name == name)
            return i;
    }
    return -1;
}

bool ReportRun::isDataBandName(const QString &name) const
{
    // Asks the template and not m_bands, so that a page header can count a data band that has not
    // been bound yet.
    for (const ReportPage &page : m_template.pages) {
        if (const ReportBand *band = page.band(name))
            return band->isDataBand();
    }
    return false;
}

ReportRun::BoundText ReportRun::bindText(const ReportText &text, const QString &place)
{
    BoundText bound;
    for (const TextSegment &s : text.segments()) {
        BoundSegment b;
        b.kind = s.kind;
        b.text = s.text;
        switch (s.kind) {
        case TextSegment::Kind::Field:
            b.dataSet = findDataSet(s.dataSet, place);
            b.field = findField(b.dataSet, s.field, place);
            break;
        case TextSegment::Kind::Variable:
            // Only the position is kept; the value is asked for again each time the text is
            // printed.
            for (int i = 0; i < int(m_template.variables.size()); ++i) {
                if (m_template.variables[i].name == s.text)
                    b.index = i;
            }
            if (b.index < 0)
                throw Exception(QStringLiteral("Reporte «%1», %2: la variable «%3» no está "
                                               "declarada en la plantilla.")
                                    .arg(m_template.name, place, s.text));
            break;
        case TextSegment::Kind::Count:
            if (!isDataBandName(s.text))
                throw Exception(
                    QStringLiteral("Reporte «%1», %2: la banda de datos «%3» de COUNT no existe.")
                        .arg(m_template.name, place, s.text));
            break;
        default:
            break;
        }
        bound.push_back(std::move(b));
    }
    return bound;
}

void ReportRun::bindPage(const ReportPage &page)
{
    BoundPage bound;
    bound.source = &page;
    for (const ReportBand &band : page.bands) {
        BoundBand *b = bindBand(page, band);
        switch (band.type) {
        case BandType::PageHeader:
            bound.pageHeader = b;
            break;
        case BandType::ColumnHeader:
            bound.columnHeader = b;
            break;
        case BandType::ReportSummary:
            bound.summary = b;
            break;
        case BandType::PageFooter:
            bound.footer = b;
            break;
        case BandType::MasterData:
            bound.topLevel.push_back(b);
            break;
        case BandType::DetailData: {
            // bandIndex sees only bands already bound, so a detail must come after its master in
            // the template. Levels build on each other: a master has 0, its detail 1 and the
            // detail of that one 2.
            const int masterIndex = bandIndex(band.master);
            if (masterIndex < 0 || !m_bands[masterIndex]->source->isDataBand())
                throw Exception(QStringLiteral("Reporte «%1», %2: la banda maestra «%3» no existe.")
                                    .arg(m_template.name, b->place, band.master));
            BoundBand *master = m_bands[masterIndex].get();
            b->level = master->level + 1;
            master->details.push_back(b);
            break;
        }
        }
    }
    // A page setup can make the paper smaller than the template was written for.
    double fixed = 0;
    // Adds up the design heights of the bands repeated on each page. On paper 297 mm high with 10
    // mm margins, they must take less than 277 mm together. The summary is left out because it
    // prints once, in the data area.
    for (const BoundBand *b : {bound.pageHeader, bound.columnHeader, bound.footer})
        fixed += b ? b->source->height : 0;
    if (fixed >= page.size().height() - page.marginTop - page.marginBottom)
        throw Exception(QStringLiteral("Reporte «%1», %2: las bandas de encabezado y pie no dejan "
                                       "espacio para los datos en esta página.")
                            .arg(m_template.name, page.name));
    m_pages.push_back(bound);
}

ReportRun::BoundBand *ReportRun::bindBand(const ReportPage &page, const ReportBand &band)
{
    auto bound = std::make_unique<BoundBand>();
    bound->source = &band;
    // The place, such as "Page1.Master", prefixes the error messages about this band and its
    // objects.
    bound->place = page.name + u'.' + band.name;
    if (!band.dataSet.isEmpty())
        bound->dataSet = findDataSet(band.dataSet, bound->place);
    bound->outline = bindText(band.outline, bound->place + QStringLiteral(".outline"));
    for (int i = 0; i < int(band.objects.size()); ++i)
        bindObject(*bound, band.objects[i], i);
    auto &objects = bound->objects;
    bound->order.resize(objects.size());
    for (int i = 0; i < int(objects.size()); ++i)
        bound->order[i] = i;
    // growAndShift visits objects from top to bottom through this list. The sort is stable, so
    // objects with equal tops keep the template's order.
    std::stable_sort(bound->order.begin(), bound->order.end(), [&](int a, int b) {
        return objects[a].source->rect.top() < objects[b].source->rect.top();
    });
    for (BoundObject &o : objects) {
        // One stretching object is enough; bands without any skip growAndShift altogether.
        if (o.source->stretchMode != StretchMode::None)
            bound->canGrow = true;
        for (int j = 0; j < int(objects.size()); ++j) {
            const QRectF &other = objects[j].source->rect;
            // Compares tops, so an object that starts higher counts as above even if it reaches
            // down past this one. Objects side by side do not push each other.
            if (&objects[j] != &o && other.top() < o.source->rect.top() - kEpsilon
                && overlapsHorizontally(other, o.source->rect))
                o.above.push_back(j);
        }
    }
    m_bands.push_back(std::move(bound));
    return m_bands.back().get();
}

void ReportRun::bindObject(BoundBand &band, const ReportObject &object, int index)
{
    BoundObject bound;
    bound.source = &object;
    // An unnamed object is identified by its position counted from 1, as in "objeto 3".
    const QString place = band.place + u'.'
        + (object.name.isEmpty() ? QStringLiteral("objeto %1").arg(index + 1) : object.name);
    switch (object.type) {
    case ObjectType::Text:
    case ObjectType::SystemText:
        bound.text = bindText(object.text, place);
        bound.usesTotalPages = object.text.usesTotalPages();
        // The index refers to the measurer's font list, which execute() copies to the report, so
        // text items can carry it unchanged.
        bound.font = m_measurer.fontIndex(object.font);
        break;
    case ObjectType::Picture:
        // A dataset takes precedence over an image in the template. The fixed image is stored once
        // here, and the rows that show it share its index.
        if (!object.dataSet.isEmpty()) {
            bound.pictureData = findDataSet(object.dataSet, place);
            bound.pictureField = findField(bound.pictureData, object.field, place);
        } else if (!object.image.isNull()) {
            bound.fixedImage = int(m_out.images.size());
            m_out.images.push_back(object.image);
        }
        break;
    case ObjectType::Line:
        break;
    }
    band.objects.push_back(std::move(bound));
}

// --- running ---------------------------------------------------------------------------------

PreparedReport ReportRun::execute()
{
    // The clock is read once, so that the pages agree on date and time even if the run passes
    // midnight.
    const QDateTime start = QDateTime::currentDateTime();
    const QLocale locale = m_template.locale.isEmpty() ? QLocale() : QLocale(m_template.locale);
    m_date = locale.toString(start.date(), QLocale::ShortFormat);
    m_time = locale.toString(start.time(), QLocale::ShortFormat);
    m_out.title = m_template.title;
    for (const BoundPage &page : m_pages)
        runPage(page);
    // startPage trims a page only when another one follows, so the last page is trimmed here.
    if (!m_out.pages.empty())
        m_out.pages.back().items.shrink_to_fit();
    // Has to wait until the pages of all template pages exist, since the total covers them
    // together.
    resolvePending();
    m_out.fonts = m_measurer.fonts();
    return std::move(m_out);
}

void ReportRun::runPage(const BoundPage &page)
{
    // Must be set first: startPage, finishPage and emitLayout read the margins and the repeated
    // bands through m_page.
    m_page = &page;
    startPage();
    // Only the first top-level band reports progress, so the counts do not start again with the
    // next band.
    for (BoundBand *band : page.topLevel)
        runDataBand(*band, band == page.topLevel.front());
    if (page.summary)
        placeBand(*page.summary, true);
    finishPage();
}

bool ReportRun::detailsEmpty(const BoundBand &band) const
{
    // Looks only at direct details. Calling first() moves their cursors, which does no harm
    // because runDataBand rewinds each dataset before printing it.
    for (const BoundBand *detail : band.details) {
        if (!detail->dataSet) {
            if (detail->source->rowCount > 0)
                return false;
            continue;
        }
        detail->dataSet->first();
        if (!detail->dataSet->eof())
            return false;
    }
    return true;
}

void ReportRun::runDataBand(BoundBand &band, bool reportsProgress)
{
    band.line = 0;
    ReportDataSet *data = band.dataSet;
    int remaining = band.source->rowCount;
    const int total = data ? data->rowCount() : remaining;
    int done = 0;
    if (data)
        data->first();
    // Without a dataset the band repeats a fixed number of times: a rowCount of 3 gives three
    // passes, and 0 gives none.
    while (data ? !data->eof() : remaining-- > 0) {
        // The handler hears the number of rows already dealt with, so three rows give 0, 1 and 2.
        // Cancelled unwinds the nested bands and is caught in Report::PrepareReport.
        if (reportsProgress && m_progress && !m_progress(done++, total))
            throw Cancelled {};
        if (!band.details.empty()) {
            // Must come before anything looks at the details, because the handler may reload their
            // datasets for this row.
            if (data && m_masterRowChanged)
                m_masterRowChanged(data->name());
            if (!band.source->printIfDetailEmpty && detailsEmpty(band)) {
                data->next();
                continue;
            }
        }
        ++band.line;
        ++band.printed;
        if (band.source->keepWithDetail)
            keepWithFirstDetail(band);
        placeBand(band, true);
        // The recursion prints the details right below this row, before the master's cursor moves
        // on.
        for (BoundBand *detail : band.details)
            runDataBand(*detail);
        if (data)
            data->next();
    }
}

// A master row alone at the foot of a page says nothing: when its first detail row would not
// fit below it, both start the next page.
void ReportRun::keepWithFirstDetail(BoundBand &band)
{
    // On a fresh page a break would gain no room and would leave a page with headers only.
    if (m_pageFresh || band.details.empty())
        return;
    BoundBand &detail = *band.details.front();
    if (detail.dataSet) {
        // Puts the cursor on the first detail row, so that the trial layout below measures its
        // real texts.
        detail.dataSet->first();
        if (detail.dataSet->eof())
            return;
    } else if (detail.source->rowCount <= 0) {
        return;
    }
    // With the cursor at 250, a limit of 270, a master 8 high and a detail 15 high, 273 exceeds
    // 270 and both move on. Both layouts are discarded; placeBand makes them again, so they pick
    // up the new page number.
    const double needed = layoutBand(band).height + layoutBand(detail).height;
    if (m_cursor + needed > m_limit + kEpsilon) {
        finishPage();
        startPage();
    }
}

void ReportRun::startPage()
{
    const ReportPage &page = *m_page->source;
    // Pages of one report hold about as many items as each other: the new one starts with room
    // for as many as the last, and the last gives back what it did not fill. A vector left to
    // double as it grows keeps up to twice its items for the whole life of the pages.
    std::size_t expected = 0;
    if (!m_out.pages.empty()) {
        std::vector<PageItem> &last = m_out.pages.back().items;
        last.shrink_to_fit();
        expected = last.size();
    }
    PreparedPage &prepared = m_out.pages.emplace_back();
    prepared.items.reserve(expected);
    prepared.size = page.size();
    // Keeps counting across template pages, so numbering does not restart with the next one.
    ++m_pageNumber;
    m_cursor = page.marginTop;
    const double footer = m_page->footer ? m_page->footer->source->height : 0;
    // The footer's design height is reserved in advance: 297 high with a bottom margin of 10 and a
    // footer of 15 leaves a limit of 272.
    m_limit = page.size().height() - page.marginBottom - footer;
    // Repeated headers must not break the page, as a break would call startPage again from within
    // itself.
    if (m_page->pageHeader)
        placeBand(*m_page->pageHeader, false);
    if (m_page->columnHeader)
        placeBand(*m_page->columnHeader, false);
    // Means that nothing but headers has been placed yet. It is set after them, and placeBand
    // clears it with the first band that may break.
    m_pageFresh = true;
}

void ReportRun::finishPage()
{
    if (!m_page->footer)
        return;
    const ReportPage &page = *m_page->source;
    BandLayout layout = layoutBand(*m_page->footer);
    // The footer stands on the bottom margin, wherever the data ended. It is laid out only now, so
    // its texts show the state at the end of the page.
    emitLayout(layout, page.size().height() - page.marginBottom - layout.height);
}

void ReportRun::placeBand(BoundBand &band, bool mayBreak)
{
    BandLayout layout = layoutBand(band);
    // With a limit of 272, a band 8 high at 265 would end at 273 and moves to the next page. On a
    // fresh page it is placed whatever its height, since bands are not split and another break
    // would not help.
    if (mayBreak && !m_pageFresh && m_cursor + layout.height > m_limit + kEpsilon) {
        finishPage();
        startPage();
        layout = layoutBand(band); // page-dependent texts see the new page
    }
    if (mayBreak)
        m_pageFresh = false;
    // The entry is made after any page break, so its page (counted from 0) and top are those where
    // the band really ends up.
    if (!band.outline.empty()) {
        OutlineEntry entry;
        entry.text = expand(band.outline, band, nullptr);
        entry.level = band.level;
        entry.page = m_out.pageCount() - 1;
        entry.top = m_cursor;
        m_out.outline.push_back(std::move(entry));
    }
    emitLayout(layout, m_cursor);
    m_cursor += layout.height;
}

void ReportRun::emitLayout(BandLayout &layout, double top)
{
    PreparedPage &page = m_out.pages.back();
    const Translate move {QPointF(m_page->source->marginLeft, top)};
    // Must be read before the items are appended: it turns positions in the layout into positions
    // on the page. With 40 items already there, deferred item 2 becomes item 42.
    const int base = int(page.items.size());
    for (PageItem &item : layout.items) {
        std::visit(move, item);
        // The items are moved out, so a layout can be emitted only once.
        page.items.push_back(std::move(item));
    }
    for (BandLayout::Deferred &d : layout.deferred)
        m_pending.push_back({m_out.pageCount() - 1, base + d.item, d.object, std::move(d.pieces)});
}

// --- band layout -----------------------------------------------------------------------------

QVariant ReportRun::variableValue(int index) const
{
    const ReportVariable &variable = m_template.variables.at(index);
    // The handler receives a copy, so what it sets for one text does not replace the value
    // declared in the template.
    QVariant value = variable.value;
    if (m_getValue)
        m_getValue(variable.name, value);
    return value;
}

QString ReportRun::expand(const BoundText &text, const BoundBand &band, QStringList *pieces)
{
    QString out;
    for (const BoundSegment &s : text) {
        switch (s.kind) {
        case TextSegment::Kind::Literal:
            out += s.text;
            break;
        case TextSegment::Kind::Field:
            out += displayText(s.dataSet->value(s.field));
            break;
        case TextSegment::Kind::Variable:
            out += displayText(variableValue(s.index));
            break;
        case TextSegment::Kind::PageNumber:
            out += QString::number(m_pageNumber);
            break;
        case TextSegment::Kind::TotalPages:
            // Cuts the text where the total belongs. On page 3, "[PAGE#]/[TOTALPAGES#]" gives the
            // pieces "3/" and "", and joining them with "12" later yields "3/12".
            if (pieces) {
                pieces->append(out);
                out.clear();
            }
            break;
        case TextSegment::Kind::Date:
            out += m_date;
            break;
        case TextSegment::Kind::Time:
            out += m_time;
            break;
        case TextSegment::Kind::Count: {
            // Looked up by name on each print, when the bands are all bound.
            const int index = bandIndex(s.text);
            out += QString::number(index >= 0 ? m_bands[index]->printed : 0);
            break;
        }
        case TextSegment::Kind::LineNumber:
            out += QString::number(band.line);
            break;
        }
    }
    // The tail is added even if empty: joining puts the total between pieces, so one mark needs
    // two of them. With pieces, the returned string is just this tail.
    if (pieces)
        pieces->append(out);
    return out;
}

ReportRun::BandLayout ReportRun::layoutBand(BoundBand &band)
{
    // Works in three steps: break the texts and find the heights they need, let objects grow and
    // shift, then emit the items in template order. A row may be laid out several times (for
    // keepWithDetail or after a page break), so nothing here may change the pages or the counters.
    BandLayout layout;
    auto &objects = band.objects;
    layout.rects.resize(objects.size());
    layout.lines.resize(objects.size());
    std::vector<QStringList> deferredPieces(objects.size());
    for (int i = 0; i < int(objects.size()); ++i) {
        BoundObject &o = objects[i];
        const ReportObject &src = *o.source;
        QRectF &rect = layout.rects[i];
        rect = src.rect;
        if (o.font < 0)
            continue;
        QString text;
        if (o.usesTotalPages) {
            expand(o.text, band, &deferredPieces[i]);
            // The total is not known yet, so the page number takes its place for measuring. This
            // fixes the frame's height; resolvePending breaks the text again with the real total
            // inside that frame.
            text = deferredPieces[i].join(QString::number(m_pageNumber));
        } else {
            text = expand(o.text, band, nullptr);
        }
        const double innerWidth = src.rect.width() - src.padding.left - src.padding.right;
        layout.lines[i] = linesOf(o, text, innerWidth);
        if (src.stretchMode != StretchMode::None) {
            const PreparedFont &font = m_measurer.fonts()[o.font];
            const qsizetype n = layout.lines[i].size();
            // Lines have gaps only between them: three lines of 4 with a spacing of 1 and paddings
            // of 0.5 need 12 + 2 + 1 = 15. The frame grows to this height but does not shrink
            // below its design.
            const double needed = n * font.lineHeight + (n - 1) * src.lineSpacing + src.padding.top
                + src.padding.bottom;
            rect.setHeight(std::max(rect.height(), needed));
        }
    }
    layout.height = band.source->height;
    if (band.canGrow)
        growAndShift(band, layout);
    for (int i = 0; i < int(objects.size()); ++i) {
        const BoundObject &o = objects[i];
        switch (o.source->type) {
        case ObjectType::Text:
        case ObjectType::SystemText:
            // Records where emitText will put the TextItem. A fill or frame adds a BoxItem before
            // it, so with 5 items present the text is item 6 instead of 5. The condition must stay
            // the same as the one in emitText.
            if (o.usesTotalPages)
                layout.deferred.push_back(
                    {int(layout.items.size())
                         + (o.source->fillColor.isValid() || o.source->frameWidth > 0 ? 1 : 0),
                     &o,
                     std::move(deferredPieces[i])});
            emitText(o, layout.rects[i], std::move(layout.lines[i]), layout);
            break;
        case ObjectType::Picture:
            emitPicture(o, layout.rects[i], layout);
            break;
        case ObjectType::Line: {
            LineItem line;
            // The line runs along the rectangle's diagonal, so a height of zero gives a horizontal
            // line and a width of zero a vertical one.
            line.from = layout.rects[i].topLeft();
            line.to = layout.rects[i].bottomRight();
            line.width = o.source->lineWidth;
            line.color = o.source->color;
            layout.items.push_back(line);
            break;
        }
        }
    }
    return layout;
}

QStringList ReportRun::linesOf(BoundObject &object, const QString &text, double width)
{
    const ReportObject &src = *object.source;
    if (!object.remembersLines)
        return m_measurer.breakLines(object.font, text, width, src.wordWrap);
    // The text alone serves as the key because font, width and wrapping are fixed for an object; a
    // width that varied by row would return wrong lines.
    const auto known = object.brokenLines.constFind(text);
    if (known != object.brokenLines.cend()) {
        ++object.brokenLinesReused;
        return *known;
    }
    QStringList lines = m_measurer.breakLines(object.font, text, width, src.wordWrap);
    // The limit is reached with the 4097th different text. With at least 1024 reuses since the
    // last start the list is emptied and goes on; with fewer, remembering ends for this object for
    // the rest of the run.
    if (object.brokenLines.size() >= kMaxBrokenTexts) {
        // A column whose values hardly repeat (names) gains nothing from remembering them and
        // would pay for it on every row: it goes back to measuring. The others start over
        // rather than growing with the report.
        object.remembersLines = object.brokenLinesReused >= kMaxBrokenTexts / 4;
        object.brokenLines.clear();
        object.brokenLinesReused = 0;
        if (!object.remembersLines)
            return lines;
    }
    object.brokenLines.insert(text, lines);
    return lines;
}

// Moves objects below grown ones and sets the band's final height.
void ReportRun::growAndShift(BoundBand &band, BandLayout &layout) const
{
    auto &rects = layout.rects;
    const auto &objects = band.objects;
    // Going from the top down means that the objects above already have their final rectangles
    // when they are read here.
    for (int i : band.order) {
        const BoundObject &o = objects[i];
        const QRectF &design = o.source->rect;
        double top = design.top();
        if (o.source->shiftMode == ShiftMode::Always) {
            // Follows the largest downward move of a bottom edge above: if an object designed to
            // end at 10 now ends at 18, one designed at 12 moves by 8 to 20. Starting from 0 rules
            // out upward moves.
            double shift = 0;
            for (int a : o.above)
                shift = std::max(shift, rects[a].bottom() - objects[a].source->rect.bottom());
            top += shift;
        } else if (o.source->shiftMode == ShiftMode::WhenOverlapped) {
            for (int a : o.above) {
                const double bottom = rects[a].bottom();
                // Moves just far enough to clear an object that grew or shifted: with a top of 12,
                // a bottom of 18 moves it to 18, but a bottom of 11 leaves it at 12. An overlap
                // present in the design stays while the upper object has not changed.
                const bool changed = bottom > objects[a].source->rect.bottom() + kEpsilon;
                if (changed && bottom > top + kEpsilon)
                    top = bottom;
            }
        }
        rects[i].moveTop(top);
    }
    // Only a stretching band follows its objects; the others keep their design height even if an
    // object reaches beyond it.
    if (band.source->stretch) {
        for (const QRectF &r : rects)
            layout.height = std::max(layout.height, r.bottom());
    }
    // Needs the band's final height, so it comes after the stretch. It only lowers bottoms, and so
    // does not disturb the positions worked out above.
    for (int i = 0; i < int(objects.size()); ++i) {
        if (objects[i].source->stretchMode == StretchMode::MaxHeight)
            rects[i].setBottom(std::max(rects[i].bottom(), layout.height));
    }
}

void ReportRun::fillText(TextItem &item, const BoundObject &object, QStringList lines) const
{
    const ReportObject &src = *object.source;
    const PreparedFont &font = m_measurer.fonts()[object.font];
    const QRectF inner = item.frame.adjusted(
        src.padding.left, src.padding.top, -src.padding.right, -src.padding.bottom);
    item.lineStep = font.lineHeight + src.lineSpacing;
    // Adding one spacing makes up for the gap that the last line does not have. With an inner
    // height of 12, lines of 4 and a spacing of 1, (12 + 1) / 5 gives 2 whole lines. One line is
    // kept even if the frame is too low for it.
    const qsizetype fitting = std::max<qsizetype>(
        1, qsizetype(std::floor((inner.height() + src.lineSpacing + kEpsilon) / item.lineStep)));
    if (lines.size() > fitting)
        lines.resize(fitting);
    const qsizetype n = lines.size();
    const double height = n * font.lineHeight + (n - 1) * src.lineSpacing;
    // The offset is not allowed below zero, so text taller than the frame starts at its top. Two
    // lines of 4 with a spacing of 1 take 9, and centred in 20 they start 5.5 down.
    double top = inner.top();
    if (src.verticalAlignment == VerticalAlignment::Center)
        top += std::max(0.0, (inner.height() - height) / 2);
    else if (src.verticalAlignment == VerticalAlignment::Bottom)
        top += std::max(0.0, inner.height() - height);
    item.text = QRectF(inner.left(), top, inner.width(), height);
    item.lines = std::move(lines);
}

void ReportRun::emitText(const BoundObject &object,
                         const QRectF &rect,
                         QStringList lines,
                         BandLayout &layout)
{
    const ReportObject &src = *object.source;
    // Adding or dropping this box shifts the text's index, which layoutBand works out with the
    // same condition.
    if (src.fillColor.isValid() || src.frameWidth > 0) {
        BoxItem box;
        box.rect = rect;
        box.fill = src.fillColor;
        box.frameColor = src.frameColor;
        box.frameWidth = src.frameWidth;
        layout.items.push_back(box);
    }
    const bool blank
        = std::all_of(lines.cbegin(), lines.cend(), [](const QString &l) { return l.isEmpty(); });
    // Blank texts leave no item behind, which keeps pages small. A text with the total must be
    // emitted even if blank, because resolvePending expects a TextItem at the recorded index.
    if (blank && !object.usesTotalPages)
        return;
    TextItem item;
    item.frame = rect;
    item.font = object.font;
    item.color = src.color;
    item.alignment = src.horizontalAlignment;
    fillText(item, object, std::move(lines));
    layout.items.push_back(std::move(item));
}

int ReportRun::imageFor(const BoundObject &object)
{
    // The result is an index into m_out.images, or -1 when there is nothing to draw.
    if (!object.pictureData)
        return object.fixedImage;
    const QVariant value = object.pictureData->value(object.pictureField);
    if (value.typeId() == QMetaType::QByteArray) {
        // The same blob on every page (a company logo) is decoded and stored once.
        const QByteArray bytes = value.toByteArray();
        // Only the last blob is compared, so a run of equal ones is stored once, but blobs in the
        // order A, B, A take three entries.
        if (m_lastImageIndex >= 0 && bytes == m_lastImageBytes)
            return m_lastImageIndex;
        const QImage image = QImage::fromData(bytes);
        if (image.isNull())
            return -1;
        // Remembered only after decoding has worked, so an unreadable blob does not displace the
        // last good one.
        m_lastImageBytes = bytes;
        m_lastImageIndex = int(m_out.images.size());
        m_out.images.push_back(image);
        return m_lastImageIndex;
    }
    const QImage image = imageFromValue(value);
    if (image.isNull())
        return -1;
    for (int i = 0; i < int(m_out.images.size()); ++i) {
        // Copies of one QImage share their cache key, so an image handed over again is found
        // without comparing pixels. Equal pictures loaded separately count as different.
        if (m_out.images[i].cacheKey() == image.cacheKey())
            return i;
    }
    m_out.images.push_back(image);
    return int(m_out.images.size()) - 1;
}

void ReportRun::emitPicture(const BoundObject &object, const QRectF &rect, BandLayout &layout)
{
    const ReportObject &src = *object.source;
    // The ground is drawn even when the row has no picture. An opaque picture without a fill
    // colour gets white.
    if (!src.transparent || src.fillColor.isValid()) {
        BoxItem ground;
        ground.rect = rect;
        ground.fill = src.fillColor.isValid() ? src.fillColor : QColor(Qt::white);
        layout.items.push_back(ground);
    }
    const int index = imageFor(object);
    if (index < 0)
        return;
    const QImage &image = m_out.images[index];
    QSizeF size = rect.size();
    if (src.sizing == PictureSizing::Original) {
        // Size in millimetres from the image's own resolution: 600 pixels at 11811 dots a metre
        // (300 dpi) are 50.8 mm. Without a resolution 96 dpi is assumed, so 96 pixels are 25.4 mm.
        const double dpmX = image.dotsPerMeterX() > 0 ? image.dotsPerMeterX() : 96 / 0.0254;
        const double dpmY = image.dotsPerMeterY() > 0 ? image.dotsPerMeterY() : 96 / 0.0254;
        size = QSizeF(image.width() / dpmX * 1000, image.height() / dpmY * 1000);
        // An original size is reduced to fit the frame but not enlarged. Sizings other than
        // Original and Fit keep the frame's size and may distort the picture.
        if (size.width() > rect.width() || size.height() > rect.height())
            size = fittedInside(size, rect.size());
    } else if (src.sizing == PictureSizing::Fit) {
        size = fittedInside(QSizeF(image.size()), rect.size());
    }
    QRectF target(rect.topLeft(), size);
    if (src.center)
        target.moveCenter(rect.center());
    PictureItem picture;
    picture.frame = rect;
    picture.image = target;
    picture.imageIndex = index;
    layout.items.push_back(picture);
}

void ReportRun::resolvePending()
{
    const QString total = QString::number(m_out.pageCount());
    for (Pending &p : m_pending) {
        // std::get throws if the item is not a text, so the indices recorded by layoutBand and
        // emitLayout must be exact.
        auto &item = std::get<TextItem>(m_out.pages[p.page].items[p.item]);
        const ReportObject &src = *p.object->source;
        const double innerWidth = src.rect.width() - src.padding.left - src.padding.right;
        // Breaks the text again, since the real total may be wider than the page number it was
        // measured with. The frame is already on the page and keeps its height, so fillText cuts
        // lines that no longer fit and aligns the rest anew.
        fillText(
            item,
            *p.object,
            m_measurer.breakLines(p.object->font, p.pieces.join(total), innerWidth, src.wordWrap));
    }
    m_pending.clear();
}

} // namespace rulfex::report
