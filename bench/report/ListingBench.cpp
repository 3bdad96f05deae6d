// Times the engine on a large listing (template load, preparation and PDF writing) against the
// bare cost of drawing the same texts at the same places on the same PDF writer, and prints the
// ratio. Each side runs several times, alternating, and the fastest run of each counts.

#include "platform/dataset/Exception.h"
#include "platform/report/MemoryDataSet.h"
#include "platform/report/PageRenderer.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExporter.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextStream>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

using namespace rulfex::report;

namespace {

// Both counts stay below 1000, so each fits the three digits it gets in a node code. Together they
// give 200 x 150 = 30,000 node rows per engine run.
constexpr int kGroups = 200;
constexpr int kNodesPerGroup = 150;
constexpr int kRuns = 3;

// One instance serves all runs. The company and group rows are filled once by the constructor,
// while the node rows start empty and hold one group at a time, replaced by loadNodes.
struct Listing
{
    MemoryDataSet company {QStringLiteral("Company"),
                           {QStringLiteral("name"), QStringLiteral("nit"), QStringLiteral("logo")}};
    MemoryDataSet groups {QStringLiteral("Groups"),
                          {QStringLiteral("code"), QStringLiteral("name")}};
    MemoryDataSet nodes {QStringLiteral("Nodes"),
                         {QStringLiteral("code"),
                          QStringLiteral("name"),
                          QStringLiteral("parent"),
                          QStringLiteral("program")}};

    Listing()
    {
        company.appendRow({QStringLiteral("Compañía de Pruebas S.A."), 900123456.0, QVariant()});
        for (int g = 1; g <= kGroups; ++g)
            groups.appendRow({g, QStringLiteral("Grupo de usuarios %1").arg(g)});
    }

    // What the data module does when the group changes: reload that group's nodes.
    void loadNodes(int group)
    {
        // Without this, the rows of the previous group would stay and be listed again under the
        // new one.
        nodes.clear();
        for (int i = 1; i <= kNodesPerGroup; ++i) {
            // Group 7, node 12 gives "007012"; its first three characters, "007", become the
            // parent below.
            const QString code
                = QStringLiteral("%1%2").arg(group, 3, 10, QChar(u'0')).arg(i, 3, 10, QChar(u'0'));
            nodes.appendRow(
                {code,
                 QStringLiteral("Opción de menú número %1 del grupo %2").arg(i).arg(group),
                 code.left(3),
                 i % 3 ? QVariant(QStringLiteral("PRG%1").arg(i, 5, 10, QChar(u'0')))
                       : QVariant()});
        }
    }
};

// One line of text, ready to draw without the engine. Page and font are zero-based indexes into
// the prepared report's own lists, so a PlacedText only makes sense together with that report.
struct PlacedText
{
    int page;
    int font;
    QPointF at; // mm, baseline start
    QString text;
};

// Flattens the report into one entry per text line, skipping items that are not text. The result
// is ordered by page, which bareRun relies on to move forward only.
std::vector<PlacedText> textsOf(const PreparedReport &report)
{
    std::vector<PlacedText> texts;
    for (int p = 0; p < report.pageCount(); ++p) {
        for (const PageItem &item : report.pages[p].items) {
            const auto *t = std::get_if<TextItem>(&item);
            if (!t)
                continue;
            // The item gives the top of its box, but QPainter draws from the baseline. With top
            // 10, ascent 3 and line step 4, the lines land at 13, 17 and 21 mm.
            const double ascent = report.fonts[t->font].ascent;
            for (qsizetype i = 0; i < t->lines.size(); ++i)
                texts.push_back({p,
                                 t->font,
                                 QPointF(t->text.left(), t->text.top() + ascent + i * t->lineStep),
                                 t->lines.at(i)});
        }
    }
    return texts;
}

// The buffer must be open and must outlive the writer, which keeps a pointer to it. The zero
// margins put the painter's origin at the page corner, where the millimetre positions start.
std::unique_ptr<QPdfWriter> newWriter(QBuffer &buffer, const QSizeF &pageMm)
{
    auto writer = std::make_unique<QPdfWriter>(&buffer);
    writer->setResolution(1200);
    writer->setCreator(QStringLiteral("Rulfex"));
    writer->setPageLayout(QPageLayout(QPageSize(pageMm, QPageSize::Millimeter),
                                      QPageLayout::Portrait,
                                      QMarginsF(0, 0, 0, 0),
                                      QPageLayout::Millimeter));
    return writer;
}

// Needs a report with at least one page, because the first page's size sets up the writer.
// Creating the writer and the fonts counts in the time.
qint64 bareRun(const PreparedReport &report, const std::vector<PlacedText> &texts)
{
    QElapsedTimer timer;
    timer.start();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const std::unique_ptr<QPdfWriter> writer = newWriter(buffer, report.pages.front().size);
    std::vector<QFont> fonts;
    for (const PreparedFont &f : report.fonts)
        fonts.push_back(ReportFonts::toQFont(f.description));
    QPainter painter(writer.get());
    // Must use the same resolution as newWriter: about 47.24 pixels per mm, so 10 mm becomes
    // 472.4.
    const double pxPerMm = 1200 / 25.4;
    // The painter opens on the first page, so page 0 needs no newPage call. Font -1 matches no
    // index, which makes the first text set its font.
    int page = 0;
    int font = -1;
    for (const PlacedText &t : texts) {
        if (t.page != page) {
            writer->newPage();
            page = t.page;
        }
        if (t.font != font) {
            painter.setFont(fonts[t.font]);
            font = t.font;
        }
        painter.drawText(t.at * pxPerMm, t.text);
    }
    // Ending the painter completes the PDF, so it has to happen before the clock is read.
    painter.end();
    return timer.nsecsElapsed();
}

// Builds a new Report each time, so every run pays for loading the template.
qint64 engineRun(Listing &listing, PreparedReport &result)
{
    QElapsedTimer timer;
    timer.start();
    Report report;
    report.LoadFromFile(QStringLiteral(RULFEX_BENCH_TEMPLATE));
    report.addDataSet(&listing.company);
    report.addDataSet(&listing.groups);
    report.addDataSet(&listing.nodes);
    // Runs during PrepareReport and reads the code from the current row of the groups, so the node
    // rows follow the master row.
    report.setMasterRowChangedHandler([&](const QString &) {
        listing.loadNodes(listing.groups.value(QStringLiteral("code")).toInt());
    });
    report.setGetValueHandler([](const QString &name, QVariant &value) {
        if (name == u"gStCodUsua")
            value = QStringLiteral("ADMIN");
        else if (name == u"gStNomProg")
            value = QStringLiteral("ZGnMenu");
    });
    report.PrepareReport();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    ReportExporter::writePdf(report.preparedReport(), buffer, {});
    const qint64 elapsed = timer.nsecsElapsed();
    // Copied after the clock is read, so handing over the pages is not charged to the engine.
    result = report.preparedReport();
    return elapsed;
}

// The reload the handler does stands for the data module's work; it is timed apart so that the
// reader sees how much of the engine's time it is (it stays in the engine's time).
qint64 reloadCost(Listing &listing)
{
    QElapsedTimer timer;
    timer.start();
    for (int g = 1; g <= kGroups; ++g)
        listing.loadNodes(g);
    return timer.nsecsElapsed();
}

} // namespace

int main(int argc, char **argv)
{
    // Must come before QGuiApplication, which picks its platform plugin when constructed. A value
    // already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    QTextStream out(stdout);
    try {
        Listing listing;
        PreparedReport prepared;
        // Starting at the maximum lets the first run's time replace it in std::min.
        qint64 engine = std::numeric_limits<qint64>::max();
        qint64 bare = std::numeric_limits<qint64>::max();
        qint64 reload = std::numeric_limits<qint64>::max();
        std::vector<PlacedText> texts;
        for (int run = 0; run < kRuns; ++run) {
            engine = std::min(engine, engineRun(listing, prepared));
            // Extracted once, outside both timed parts, and reused by the later runs, which
            // prepare the same listing.
            if (texts.empty())
                texts = textsOf(prepared);
            bare = std::min(bare, bareRun(prepared, texts));
            reload = std::min(reload, reloadCost(listing));
        }
        out << "listing: " << kGroups << " groups x " << kNodesPerGroup << " nodes, "
            << prepared.pageCount() << " pages, " << texts.size() << " texts\n";
        out << "engine (load, prepare, PDF): " << engine / 1e6 << " ms"
            << " (of which " << reload / 1e6 << " ms reloading the node rows)\n";
        out << "bare painter, same texts:     " << bare / 1e6 << " ms\n";
        // Dividing the integers directly would drop the fraction: 300 / 200 would print 1, not
        // 1.5.
        out << "ratio engine / bare: " << double(engine) / double(bare) << "\n";
    } catch (const rulfex::Exception &e) {
        out << "bench_report_listing: " << e.message() << "\n";
        return 1;
    }
    return 0;
}
