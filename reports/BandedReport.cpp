/*
 * Runs a report made of QObject bands and controls on the report engine and returns the finished
 * pages. Prepare() makes sure the dataset is open, then has TemplateBuilder translate each band
 * and its controls into engine terms. While it translates, the builder collects one link per
 * dataset it meets, so linkInto() has to follow build(), or there would be no links to hand over.
 * During the run the engine calls back on each move of the report's dataset, and the detail band's
 * AfterPrint loads what the sub-detail rows then read.
 */
#include "reports/BandedReport.h"

#include "data/ListingComponents.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Exception.h"
#include "platform/report/Report.h"
#include "platform/report/ReportTemplate.h"
#include "platform/report/TextMeasurer.h"

#include <algorithm>
#include <memory>
#include <vector>

using rulfex::report::BandType;
using rulfex::report::ObjectType;
using rulfex::report::ReportBand;
using rulfex::report::ReportObject;
using rulfex::report::ReportText;

// -- Controls and bands

BandedControl::BandedControl(BandedBand *band, const QString &name, Kind kind)
    : QObject(band)
    , m_kind(kind)
{
    setObjectName(name);
}

// The constructor accepts only a BandedBand as parent, which is what makes the unchecked cast
// valid. Moving a control to another kind of parent with setParent() would break it.
BandedBand *BandedControl::band() const
{
    return static_cast<BandedBand *>(parent());
}

BandedBand::BandedBand(BandedReport *report, const QString &name, Kind kind, double height)
    : QObject(report)
    , Height(height)
    , m_kind(kind)
{
    setObjectName(name);
}

BandedReport *BandedBand::report() const
{
    return static_cast<BandedReport *>(parent());
}

BandedControl *BandedBand::addControl(const QString &name, BandedControl::Kind kind)
{
    auto *control = new BandedControl(this, name, kind);
    // The font is taken as it stands now. Changing the report's Font later does not reach controls
    // that were already added, so set it before adding them.
    control->Font = report()->Font;
    return control;
}

QList<BandedControl *> BandedBand::controls() const
{
    // Children come back in the order they were added, which becomes the order of the objects in
    // the engine's band.
    return findChildren<BandedControl *>(QString(), Qt::FindDirectChildrenOnly);
}

BandedReport::BandedReport(QObject *owner, const QString &name)
    : QObject(owner)
{
    setObjectName(name);
}

BandedBand *BandedReport::addBand(const QString &name, BandedBand::Kind kind, double height)
{
    return new BandedBand(this, name, kind, height);
}

QList<BandedBand *> BandedReport::bands() const
{
    return findChildren<BandedBand *>(QString(), Qt::FindDirectChildrenOnly);
}

// Returns the first band of that kind in the order of adding, or null. With several Detail bands,
// only the first one gives sub-details their master and has its AfterPrint called.
BandedBand *BandedReport::band(BandedBand::Kind kind) const
{
    for (BandedBand *b : bands()) {
        if (b->kind() == kind)
            return b;
    }
    return nullptr;
}

// -- Running on the report engine

namespace {

// The order in which the engine expects the bands of a page.
int bandRank(BandedBand::Kind kind)
{
    switch (kind) {
    case BandedBand::Kind::PageHeader:
        return 0;
    case BandedBand::Kind::ColumnHeader:
        return 1;
    case BandedBand::Kind::Detail:
        return 2;
    case BandedBand::Kind::SubDetail:
        return 3;
    case BandedBand::Kind::Summary:
        return 4;
    case BandedBand::Kind::PageFooter:
        return 5;
    }
    return 6;
}

// The names are one level apart: this kit's Detail is the engine's MasterData, and its SubDetail
// is the engine's DetailData.
BandType engineBandType(BandedBand::Kind kind)
{
    switch (kind) {
    case BandedBand::Kind::PageHeader:
        return BandType::PageHeader;
    case BandedBand::Kind::ColumnHeader:
        return BandType::ColumnHeader;
    case BandedBand::Kind::Detail:
        return BandType::MasterData;
    case BandedBand::Kind::SubDetail:
        return BandType::DetailData;
    case BandedBand::Kind::Summary:
        return BandType::ReportSummary;
    case BandedBand::Kind::PageFooter:
        return BandType::PageFooter;
    }
    return BandType::MasterData;
}

// Text that prints as it stands: an opening bracket would start an expression.
QString literal(const QString &text)
{
    QString escaped = text;
    // Only opening brackets are doubled: "Peso [kg]" becomes "Peso [[kg]".
    return escaped.replace(QLatin1Char('['), QStringLiteral("[["));
}

// Builds the engine's template from the bands and links the datasets they read.
class TemplateBuilder
{
public:
    explicit TemplateBuilder(BandedReport &report)
        : m_report(report)
    {
    }

    rulfex::report::ReportTemplate build()
    {
        rulfex::report::ReportTemplate result;
        result.name = m_report.objectName();
        result.title = m_report.ReportTitle();
        rulfex::report::ReportPage page;
        page.name = QStringLiteral("Page1");
        page.paperSize = QSizeF(m_report.PageWidth, m_report.PageLength);
        page.marginLeft = m_report.LeftMargin;
        page.marginRight = m_report.RightMargin;
        page.marginTop = m_report.TopMargin;
        page.marginBottom = m_report.BottomMargin;

        QList<BandedBand *> bands = m_report.bands();
        // The sort must be stable so that bands of equal rank keep the order they were added in.
        // Summary, SubDetail A, Detail, SubDetail B have ranks 4, 3, 2, 3 and come out as Detail,
        // A, B, Summary.
        std::stable_sort(bands.begin(), bands.end(), [](BandedBand *a, BandedBand *b) {
            return bandRank(a->kind()) < bandRank(b->kind());
        });
        for (BandedBand *band : bands)
            page.bands.push_back(buildBand(*band));
        result.pages.push_back(std::move(page));
        return result;
    }

    // The builder keeps ownership and the engine receives bare pointers, so the builder must stay
    // alive for as long as the engine reads data.
    void linkInto(rulfex::report::Report &engine)
    {
        for (const auto &link : m_links)
            engine.addDataSet(link.get());
    }

private:
    // The name the template reads `dataSet` by, linking it on first use; empty when the
    // dataset can give no rows (closed and without a server).
    QString linkName(rulfex::ClientDataSet *dataSet)
    {
        // The bindings are QPointers, so a dataset that has been deleted arrives here as null and
        // its control prints empty.
        if (!dataSet || (!dataSet->Active() && !dataSet->RemoteServer()))
            return {};
        // Datasets are matched by address, so all controls bound to the same one share a single
        // link and a single name.
        for (const auto &link : m_links) {
            if (link->DataSet() == dataSet)
                return link->UserName();
        }
        // Later calls answer with UserName(), so it is given the same objectName() that this first
        // call returns; otherwise one dataset would go by two names in the template.
        auto link = std::make_unique<rulfex::ReportDataLink>(
            nullptr, dataSet->objectName(), dataSet->objectName());
        link->setDataSet(dataSet);
        m_links.push_back(std::move(link));
        // The dataset needs an objectName: callers take an empty result to mean that there are no
        // rows to read.
        return dataSet->objectName();
    }

    QString detailBandName() const
    {
        const BandedBand *detail = m_report.band(BandedBand::Kind::Detail);
        return detail ? detail->objectName() : QString();
    }

    ReportBand buildBand(BandedBand &band)
    {
        ReportBand result;
        result.name = band.objectName();
        result.type = engineBandType(band.kind());
        result.height = band.Height;
        // Only these two kinds repeat per row. The other bands keep an empty dataset, though their
        // controls may still be bound to one.
        if (band.kind() == BandedBand::Kind::Detail) {
            result.dataSet = linkName(m_report.DataSet());
        } else if (band.kind() == BandedBand::Kind::SubDetail) {
            result.dataSet = linkName(band.DataSet);
            // The sub-detail is tied to its master by band name, so it prints after each row of
            // the detail band.
            result.master = detailBandName();
            // With no dataset linked, the row count is set to zero explicitly instead of being
            // left at its default.
            if (result.dataSet.isEmpty())
                result.rowCount = 0;
        }
        // With the default page this is 215.9 - 10 - 10 = 195.9 mm. A control whose Left is 195.9
        // or more is dropped, while one that starts at 190 is kept even if its width runs past the
        // edge.
        const double width = m_report.bandWidth();
        int index = 0;
        for (BandedControl *control : band.controls()) {
            if (control->Left >= width)
                continue; // outside the band: the designer's way of keeping it off the page
            // The index advances only for controls that are kept, so it numbers the band's printed
            // objects from 0 without gaps.
            result.objects.push_back(buildObject(*control, width, result.name, index++));
        }
        return result;
    }

    ReportObject
    buildObject(BandedControl &control, double bandWidth, const QString &bandName, int index)
    {
        ReportObject object;
        object.name = control.objectName();
        object.font = control.Font;
        // The measurer works with font indexes, so the font is looked up once and the same index
        // serves both the line height and the caption width below.
        const int font = m_measurer.fontIndex(control.Font);
        const double lineHeight = m_measurer.fonts()[font].lineHeight;
        const double height = control.Height > 0 ? control.Height : lineHeight;
        QString text;
        switch (control.kind()) {
        case BandedControl::Kind::Label:
            object.type = ObjectType::Text;
            text = literal(control.Caption());
            break;
        case BandedControl::Kind::DataText: {
            object.type = ObjectType::Text;
            const QString name = linkName(control.DataSet);
            // The result has the form [Clientes."Nombre"]. Without a linked dataset or a field
            // name the text stays empty, but the object is still created. Passing both values to
            // one arg() call keeps a percent sign in the dataset name from being taken for a
            // placeholder.
            if (!name.isEmpty() && !control.DataField.isEmpty())
                text = QStringLiteral("[%1.\"%2\"]").arg(name, control.DataField);
            break;
        }
        case BandedControl::Kind::SystemData:
            object.type = ObjectType::SystemText;
            text = systemText(control.Data);
            break;
        case BandedControl::Kind::DataImage: {
            object.type = ObjectType::Picture;
            // Pictures return early: they have no text to compile, and they take Width as given
            // whatever AutoSize says.
            object.rect = QRectF(control.Left, control.Top, control.Width, height);
            object.dataSet = linkName(control.DataSet);
            if (!object.dataSet.isEmpty())
                object.field = control.DataField;
            else
                object.dataSet.clear();
            object.transparent = control.Transparent;
            return object;
        }
        case BandedControl::Kind::HorizontalLine:
            object.type = ObjectType::Line;
            // The rectangle has no height because PenWidth alone gives the thickness; the
            // control's Height is ignored.
            object.rect = QRectF(control.Left, control.Top, control.Width, 0);
            object.lineWidth = control.PenWidth;
            return object;
        }
        // The second argument identifies the object by report, band and index, as in
        // "Rpt.Detalle.0".
        object.text = ReportText::compile(
            text, QStringLiteral("%1.%2.%3").arg(m_report.objectName(), bandName).arg(index));
        object.wordWrap = false;
        double width = control.Width;
        // The caption is measured in its original form, because the doubled brackets in the
        // escaped text would make it too wide; 0.2 mm is then added. A value at Left 150 in a
        // 195.9 mm band gets 45.9 mm, and one at 195.5 gets the minimum of 1 mm instead of 0.4.
        if (control.AutoSize) {
            // A fixed caption is measured; a value that changes from row to row may take up to
            // the band's right edge, so it prints without a ground that would cover neighbours.
            if (control.kind() == BandedControl::Kind::Label)
                width = m_measurer.width(font, control.Caption()) + 0.2;
            else
                width = std::max(1.0, bandWidth - control.Left);
        }
        object.rect = QRectF(control.Left, control.Top, width, height);
        // An opaque data text with a fixed Width therefore keeps its white ground, and so does an
        // opaque label even when it sizes itself.
        const bool ground = !control.Transparent
            && !(control.AutoSize && control.kind() != BandedControl::Kind::Label);
        if (ground)
            object.fillColor = Qt::white;
        return object;
    }

    // The title is escaped like a caption, while the other values are expressions for the engine
    // to evaluate. The count refers to the detail band by name, as in [COUNT(Detalle)], and is
    // left empty when the report has no such band.
    QString systemText(BandedControl::SystemInfo data) const
    {
        switch (data) {
        case BandedControl::SystemInfo::ReportTitle:
            return literal(m_report.ReportTitle());
        case BandedControl::SystemInfo::PageNumber:
            return QStringLiteral("[PAGE#]");
        case BandedControl::SystemInfo::Date:
            return QStringLiteral("[DATE]");
        case BandedControl::SystemInfo::Time:
            return QStringLiteral("[TIME]");
        case BandedControl::SystemInfo::DetailCount: {
            const QString detail = detailBandName();
            return detail.isEmpty() ? QString() : QStringLiteral("[COUNT(%1)]").arg(detail);
        }
        }
        return {};
    }

    BandedReport &m_report;
    rulfex::report::TextMeasurer m_measurer;
    std::vector<std::unique_ptr<rulfex::ReportDataLink>> m_links;
};

} // namespace

rulfex::report::PreparedReport BandedReport::Prepare()
{
    bool printReport = true;
    // The handler runs before any check on the dataset, so it can still assign or open one.
    // Cancelling gives an empty result, not an exception.
    if (BeforePrint)
        BeforePrint(this, printReport);
    if (!printReport)
        return {};
    if (!m_dataSet)
        throw rulfex::Exception(
            QStringLiteral("El reporte «%1» no tiene conjunto de datos.").arg(objectName()));
    // Opening has to come before both IsEmpty() and build(): a closed dataset without a server
    // would get no link, and the detail band would then have nothing to read.
    if (!m_dataSet->Active())
        m_dataSet->Open();
    // With PrintIfEmpty set, the run goes on without rows, so the remaining bands can still be
    // laid out.
    if (m_dataSet->IsEmpty() && !PrintIfEmpty)
        return {};

    // The builder is declared before the engine so that it is destroyed after it, because it owns
    // the links the engine points to.
    TemplateBuilder builder(*this);
    rulfex::report::Report engine;
    engine.setTemplate(builder.build());
    builder.linkInto(engine);
    // The engine reports each move of the report's dataset before that row's detail band is laid
    // out; what the handler loads is read only by the sub-detail rows that follow the band, so
    // they see what an after-print handler would have given them.
    BandedBand *detail = band(BandedBand::Kind::Detail);
    engine.setMasterRowChangedHandler([detail](const QString &) {
        if (detail && detail->AfterPrint)
            detail->AfterPrint(detail, true);
    });
    engine.PrepareReport(true);
    // The pages are returned by value, since the engine and the dataset links end with this
    // function.
    return engine.preparedReport();
}
