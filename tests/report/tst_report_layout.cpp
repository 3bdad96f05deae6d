// Runs of the listing template: bands per page, master/detail with the reload handler, stretching
// and shifting, refusals before anything is prepared, and the prepared-report file.

#include "ReportTestSupport.h"

#include "platform/dataset/Exception.h"
#include "platform/report/ReportExporter.h"

#include <QDate>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::report;
using reporttest::ListingData;

namespace {

// Letter height and margin in millimetres, from which the tests derive the fixed places: the page
// header starts at 10, and the 4 mm footer runs from 279.4 - 10 - 4 = 265.4 to 269.4.
constexpr double kPageHeight = 279.4;
constexpr double kMargin = 10;
constexpr double kTolerance = 0.6; // mm, between our layout and what a PDF reader measures

// The report's handlers record their calls in data, so the caller must keep data alive as long as
// the report. The tests declare it first for that reason. The report comes back loaded but not
// prepared, which lets a test change the template before the run.
std::unique_ptr<Report> listingReport(ListingData &data)
{
    auto report = std::make_unique<Report>();
    report->LoadFromFile(reporttest::fixturePath(QStringLiteral("listing.json")));
    data.attach(*report);
    return report;
}

// The text items of a page whose object printed `text` exactly.
const TextItem *textItem(const PreparedPage &page, const QString &text)
{
    // Returns the first match in the order of the page's items, or nullptr. The pointer refers
    // into the page, so it must not be used after the report has been prepared again.
    for (const PageItem &item : page.items) {
        const auto *t = std::get_if<TextItem>(&item);
        // Wrapped lines are joined with a blank, so a text is found by its full wording however it
        // was broken.
        if (t && t->lines.join(u' ') == text)
            return t;
    }
    return nullptr;
}

// Looks at the first printed line alone, so the prefix must be short enough not to wrap. The tests
// pass the first ten letters of the company name, because they cannot know beforehand where it
// breaks. An item without lines is passed over before first() is called.
const TextItem *textItemStarting(const PreparedPage &page, const QString &prefix)
{
    for (const PageItem &item : page.items) {
        const auto *t = std::get_if<TextItem>(&item);
        if (t && !t->lines.isEmpty() && t->lines.first().startsWith(prefix))
            return t;
    }
    return nullptr;
}

// Puts the text of all pages into one list in page order, so that a test can follow the content
// across page breaks.
QStringList allLines(const PreparedReport &report)
{
    QStringList lines;
    for (int p = 0; p < report.pageCount(); ++p)
        lines << report.pageText(p).split(u'\n');
    return lines;
}

// The file lives in the caller's temporary folder and disappears with it, so the path returned is
// good only while dir exists.
QString exportPdf(const PreparedReport &report, const QTemporaryDir &dir, const QString &name)
{
    const QString path = dir.filePath(name);
    ReportExporter::exportFile(report, path, ExportFormat::Pdf);
    return path;
}

} // namespace

// Most tests follow one path: fill a ListingData, attach it to the listing template, run
// PrepareReport and inspect the prepared pages. Where the eye of a reader matters, the pages also
// go through a PDF and its words are measured. Positions taken from prepared items are compared
// almost exactly, those read from a PDF within kTolerance. Template changes are made between
// loading and preparing, as a run uses the template as it stands then.
class TestReportLayout : public QObject
{
    Q_OBJECT

private slots:
    void repeatsPageBandsOnEveryPage();
    void followsEachGroupWithItsNodes();
    void groupsWithoutNodes_data();
    void groupsWithoutNodes();
    void wrappingPushesObjectsDown_data();
    void wrappingPushesObjectsDown();
    void repeatedTextsBreakAlikeOnEveryPage_data();
    void repeatedTextsBreakAlikeOnEveryPage();
    void shiftsObjectsByTheirMode_data();
    void shiftsObjectsByTheirMode();
    void dropsLinesThatDoNotFit();
    void keepsBandsInsideThePage();
    void keepsTheGroupLineWithItsFirstNode_data();
    void keepsTheGroupLineWithItsFirstNode();
    void reportsProgressAndCancels_data();
    void reportsProgressAndCancels();
    void refusesUnknownDataBeforePreparing_data();
    void refusesUnknownDataBeforePreparing();
    void asksVariablesThroughTheHandler();
    void fitsPicturesInTheirFrame();
    void listsGroupsInTheOutline();
    void appendsPagesWhenAsked();
    void savesAndLoadsPreparedPages();
    void refusesDamagedPreparedFiles_data();
    void refusesDamagedPreparedFiles();
};

void TestReportLayout::repeatsPageBandsOnEveryPage()
{
    // Five groups with 167 nodes in all, enough for at least three pages, so there are pages that
    // are neither first nor last.
    ListingData data({30, 40, 25, 60, 12});
    // The date is taken before the run and again after it. If midnight passes in between, the
    // footer may show either day, and both are accepted.
    const QDate before = QDate::currentDate();
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    QVERIFY(prepared.pageCount() >= 3);

    QTemporaryDir dir;
    const QString pdf = exportPdf(prepared, dir, QStringLiteral("listing.pdf"));
    const QStringList pages = reporttest::pdfPageTexts(pdf);
    QCOMPARE(pages.size(), prepared.pageCount());
    const QString total = QString::number(pages.size());
    const QStringList dates {QLocale().toString(before, QLocale::ShortFormat),
                             QLocale().toString(QDate::currentDate(), QLocale::ShortFormat)};
    for (int p = 0; p < pages.size(); ++p) {
        const QString &text = pages.at(p);
        const QByteArray where = "page " + QByteArray::number(p + 1);
        QVERIFY2(text.contains(QStringLiteral("LISTADO DE GRUPOS")), where);
        QVERIFY2(text.contains(QStringLiteral("Descripción de Nodos")), where);
        QVERIFY2(text.contains(QStringLiteral("PROGRAMA")), where);
        QVERIFY2(text.contains(QStringLiteral("Programa: ZGnMenu")), where);
        QVERIFY2(text.contains(QStringLiteral("Usuario: ADMIN")), where);
        QVERIFY2(text.contains(QStringLiteral("Página: %1 de %2").arg(p + 1).arg(total)), where);
        QVERIFY2(text.contains(QStringLiteral("Fecha: ") + dates[0])
                     || text.contains(QStringLiteral("Fecha: ") + dates[1]),
                 where);
        // The summary has to be on the last page and on no other, so its presence is compared with
        // last instead of merely being looked for.
        const bool last = p == pages.size() - 1;
        QCOMPARE(text.contains(QStringLiteral("Número de grupos listados:")), last);
    }
    // The word boundary keeps 50 or 57 from passing for 5.
    QVERIFY(pages.last().contains(QRegularExpression(QStringLiteral("listados:\\s+5\\b"))));

    // The page bands sit at the same place on every page: the captions under the header, the
    // footer at the bottom margin.
    const auto words = reporttest::pdfWords(pdf);
    for (int p = 0; p < pages.size(); ++p) {
        const auto *caption = reporttest::findWord(words, QStringLiteral("CODIGO"), p);
        const auto *footer = reporttest::findWord(words, QStringLiteral("Usuario:"), p);
        QVERIFY(caption && footer);
        // The caption's centre is expected at 10 + 25 + 4 = 39 mm: margin, page header and 4 mm
        // into the column header.
        QVERIFY(qAbs(caption->box.center().y() - (kMargin + 25 + 4)) < kTolerance);
        QVERIFY(qAbs(footer->box.left() - (kMargin + 60)) < kTolerance);
        // The footer's word must lie between 264.8 and 270 mm, the footer band widened by the
        // tolerance at each end.
        QVERIFY(footer->box.top() > kPageHeight - kMargin - 4 - kTolerance);
        QVERIFY(footer->box.bottom() < kPageHeight - kMargin + kTolerance);
    }
}

void TestReportLayout::followsEachGroupWithItsNodes()
{
    ListingData data({3, 0, 2, 45});
    auto report = listingReport(data);
    report->PrepareReport();
    // The handler runs once per group, in order, and also for group 2, which has no nodes: only
    // the reload can show that it is empty.
    QCOMPARE(data.reloads, QStringList({"1", "2", "3", "4"}));

    // Reading order of the pages: each group line, then exactly its own nodes.
    QStringList expected;
    // The same counts as in data above; the two lists must be changed together. The 50 nodes at 5
    // mm and 4 group lines at 6 mm take 274 mm, more than the 219.4 mm one page offers, so the
    // order is also checked across a page break.
    const std::vector<int> counts {3, 0, 2, 45};
    for (int g = 1; g <= 4; ++g) {
        expected << QStringLiteral("GRUPO :") << QStringLiteral("%1  Grupo %1").arg(g);
        for (int n = 1; n <= counts[g - 1]; ++n)
            expected << ListingData::nodeCode(g, n);
    }
    QStringList seen;
    // A node code is a line of exactly six digits, which tells it from the other lines of the
    // page.
    static const QRegularExpression node(QStringLiteral("^\\d{6}$"));
    // Only group and node lines are kept, so the headers and footers that repeat on each page do
    // not disturb the comparison.
    for (const QString &line : allLines(report->preparedReport())) {
        if (line == u"GRUPO :" || line.contains(QStringLiteral("  Grupo "))
            || node.match(line).hasMatch())
            seen << line;
    }
    QCOMPARE(seen, expected);
}

void TestReportLayout::groupsWithoutNodes_data()
{
    QTest::addColumn<bool>("printIfDetailEmpty");
    QTest::addColumn<QStringList>("groupLines");
    QTest::newRow("printed by default")
        << true << QStringList {"1  Grupo 1", "2  Grupo 2", "3  Grupo 3"};
    QTest::newRow("left out when asked") << false << QStringList {"1  Grupo 1", "3  Grupo 3"};
}

void TestReportLayout::groupsWithoutNodes()
{
    QFETCH(bool, printIfDetailEmpty);
    QFETCH(QStringList, groupLines);
    ListingData data({2, 0, 1});
    auto report = listingReport(data);
    // The option is changed in the loaded template, before the run. The band is found by its name
    // in the fixture, MasterData1.
    for (ReportBand &band : report->reportTemplate().pages.front().bands) {
        if (band.name == u"MasterData1")
            band.printIfDetailEmpty = printIfDetailEmpty;
    }
    report->PrepareReport();
    QStringList seen;
    for (const QString &line : allLines(report->preparedReport())) {
        if (line.contains(QStringLiteral("  Grupo ")))
            seen << line;
    }
    QCOMPARE(seen, groupLines);
    // The summary counts the group lines printed, not the groups read nor the nodes.
    const PreparedPage &last = report->preparedReport().pages.back();
    const TextItem *caption = textItem(last, QStringLiteral("Número de grupos listados:"));
    QVERIFY(caption);
    // With 2, 0 and 1 nodes there are 3 groups read and 3 nodes, so only the second row tells the
    // counts apart: there two group lines are printed and the summary must say 2.
    QVERIFY(textItem(last, QString::number(groupLines.size())));
}

void TestReportLayout::wrappingPushesObjectsDown_data()
{
    QTest::addColumn<QString>("companyName");
    QTest::addColumn<int>("nameLines");
    QTest::newRow("one line") << "Compañía de Pruebas S.A." << 1;
    QTest::newRow("two lines") << "Compañía Colombiana de Servicios Integrales de Tecnología y "
                                  "Desarrollo Empresarial S.A."
                               << 2;
    QTest::newRow("four lines")
        << "Compañía Colombiana de Servicios Integrales de Tecnología, Desarrollo Empresarial, "
           "Consultoría Administrativa, Auditoría Financiera y Gestión de Proyectos de "
           "Infraestructura para el Sector Público y Privado S.A.S."
        << 4;
}

void TestReportLayout::wrappingPushesObjectsDown()
{
    QFETCH(QString, companyName);
    QFETCH(int, nameLines);
    // Two groups of five nodes keep the listing short, as only the header of the first page
    // matters here.
    ListingData data({5, 5}, companyName);
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedPage &page = report->preparedReport().pages.front();

    const TextItem *name = textItemStarting(page, companyName.left(10));
    const TextItem *nit = textItem(page, QStringLiteral("NIT: 900123456"));
    const TextItem *title = textItem(page, QStringLiteral("LISTADO DE GRUPOS"));
    const TextItem *subtitle = textItem(page, QStringLiteral("Descripción de Nodos"));
    const TextItem *caption = textItem(page, QStringLiteral("CODIGO"));
    QVERIFY(name && nit && title && subtitle && caption);
    QCOMPARE(name->lines.size(), nameLines);
    // Joining the lines must give the name back whole: wrapping loses no word and leaves no blank
    // at a line's end.
    QCOMPARE(name->lines.join(u' '), companyName);

    const double nameBottom = name->text.bottom();
    // A name on one line does not grow, so the objects keep their designed places: the tax number
    // at 120, 18 mm and the title at 22 mm. With more lines the tax number must begin below the
    // last one. The 1e-6 allows for rounding in the sums.
    if (nameLines == 1) {
        QCOMPARE(nit->frame.topLeft(), QPointF(kMargin + 110, kMargin + 8)); // where designed
        QCOMPARE(title->frame.top(), kMargin + 12);
    } else {
        QVERIFY(nit->frame.top() >= nameBottom - 1e-6);
    }
    QVERIFY(title->frame.top() >= nit->frame.bottom() - 1e-6);
    QVERIFY(subtitle->frame.top() >= title->text.bottom() - 1e-6);
    // The header grows to hold what moved, and the column captions follow it.
    QVERIFY(caption->frame.top() >= subtitle->text.bottom());
    // Both sides are booleans that must agree: the captions leave their designed top of 37 mm
    // exactly when the subtitle runs past the header's designed bottom of 35 mm. With the subtitle
    // ending at 34 they stay; at 41 they have to move.
    QCOMPARE(caption->frame.top() > kMargin + 25 + 2 + 1e-6,
             subtitle->text.bottom() > kMargin + 25);

    // What a PDF reader sees: no line of the name overprints the tax number or the title.
    QTemporaryDir dir;
    const auto words = reporttest::pdfWords(exportPdf(report->preparedReport(), dir, "h.pdf"));
    const auto *nitWord = reporttest::findWord(words, QStringLiteral("NIT:"), 0);
    const auto *titleWord = reporttest::findWord(words, QStringLiteral("LISTADO"), 0);
    QVERIFY(nitWord && titleWord);
    for (const auto &w : reporttest::wordsOnPage(words, 0)) {
        // Keeps the words that occur in the company name and start no lower than the tax number;
        // everything else on the page is left out.
        if (!companyName.contains(w.text) || w.box.top() > nitWord->box.top())
            continue;
        // A word can overprint the tax number only if it reaches as far right as that text begins.
        // The title is checked against every word kept.
        if (w.box.right() > nitWord->box.left())
            QVERIFY2(w.box.bottom() <= nitWord->box.top() + kTolerance, qPrintable(w.text));
        QVERIFY2(w.box.bottom() <= titleWord->box.top() + kTolerance, qPrintable(w.text));
    }
}

// The page header prints the company on every page: its lines, and the places of what it
// pushes down, are those of the first page however often it comes back.
void TestReportLayout::repeatedTextsBreakAlikeOnEveryPage_data()
{
    // The same names of one, two and four lines serve both tests, so a row added there is tested
    // on repeated pages too.
    wrappingPushesObjectsDown_data();
}

void TestReportLayout::repeatedTextsBreakAlikeOnEveryPage()
{
    QFETCH(QString, companyName);
    QFETCH(int, nameLines);
    ListingData data({30, 40, 25, 60, 12}, companyName);
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    QVERIFY(prepared.pageCount() >= 3);
    // The first page sets the standard. Its line count is checked first, so that pages which are
    // all wrong in the same way do not pass.
    const TextItem *first = textItemStarting(prepared.pages.front(), companyName.left(10));
    QVERIFY(first);
    QCOMPARE(first->lines.size(), nameLines);
    for (int p = 1; p < prepared.pageCount(); ++p) {
        const TextItem *name = textItemStarting(prepared.pages[p], companyName.left(10));
        QVERIFY2(name, qPrintable(QStringLiteral("página %1").arg(p + 1)));
        // The breaks themselves are compared, not just their number, and then the rectangle the
        // text takes up.
        QCOMPARE(name->lines, first->lines);
        QCOMPARE(name->text, first->text);
        const TextItem *title = textItem(prepared.pages[p], QStringLiteral("LISTADO DE GRUPOS"));
        QVERIFY(title);
        // The title stands below the name, so an equal frame shows that it was pushed down by the
        // same amount on this page.
        QCOMPARE(title->frame,
                 textItem(prepared.pages.front(), QStringLiteral("LISTADO DE GRUPOS"))->frame);
    }
}

void TestReportLayout::shiftsObjectsByTheirMode_data()
{
    // Tops in mm from the band's top, in lines of 8 pt Arial (h): "Grows" needs four lines in a
    // 4 mm box, so it grows by 4h - 4 and ends at 4h.
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("linesPart");
    QTest::addColumn<double>("mmPart"); // expected top = linesPart * h + mmPart
    QTest::addColumn<double>("height"); // 0: as designed (4 mm)
    // Designed at 6 mm, the object moves down by the growth: 6 + (4h - 4) = 4h + 2.
    QTest::newRow("always: down by the growth") << "siempre" << 4.0 << 2.0 << 0.0;
    QTest::newRow("never: stays, even overprinted") << "nunca" << 0.0 << 8.0 << 0.0;
    // The object above it now starts at 4h + 2 and is 4 mm high, so this one goes to its lower
    // edge, 4h + 6.
    QTest::newRow("when overlapped: below what moved") << "empujado" << 4.0 << 6.0 << 0.0;
    QTest::newRow("when overlapped, clear: stays") << "libre" << 0.0 << 24.0 << 0.0;
    QTest::newRow("always, not under it: stays") << "al lado" << 0.0 << 6.0 << 0.0;
    // The negative height is a mark, not a measure: the test then compares the object's bottom
    // with that of the band.
    QTest::newRow("maximum height: to the band's bottom") << "hasta abajo" << 0.0 << 2.0 << -1.0;
}

void TestReportLayout::shiftsObjectsByTheirMode()
{
    QFETCH(QString, text);
    QFETCH(double, linesPart);
    QFETCH(double, mmPart);
    QFETCH(double, height);
    Report report;
    // This template is run without attaching any data, unlike the listing.
    report.LoadFromFile(reporttest::fixturePath(QStringLiteral("shifting.json")));
    report.PrepareReport();
    const PreparedReport &prepared = report.preparedReport();
    const PreparedPage &page = prepared.pages.front();
    const TextItem *grows = textItem(page, QStringLiteral("uno dos tres cuatro"));
    const TextItem *item = textItem(page, text);
    const TextItem *after = textItem(page, QStringLiteral("después"));
    QVERIFY(grows && item && after);
    // The line height comes from the prepared font instead of a constant, so the expected places
    // follow the metrics of the font in use.
    const double h = prepared.fonts[grows->font].lineHeight;
    QCOMPARE(grows->frame.height(), 4 * h);

    // The band grows to hold its lowest object ("libre", 24 + 4 mm) and the summary follows it.
    const double bandTop = kMargin;
    // The lowest object is either "libre", ending at 28 mm, or "empujado", ending at 4h + 10. With
    // h = 3.2 the second ends at 22.8 and 28 decides; it would take lines higher than 4.5 mm to
    // change that.
    const double bandHeight = std::max(28.0, 4 * h + 6 + 4);
    QCOMPARE(after->frame.top(), bandTop + bandHeight);
    QCOMPARE(item->frame.top() - bandTop, linesPart * h + mmPart);
    // Only the object stretched to the maximum has a height that depends on the band; the others
    // keep the 4 mm of the design.
    if (height < 0)
        QCOMPARE(item->frame.bottom(), bandTop + bandHeight);
    else
        QCOMPARE(item->frame.height(), 4.0);
}

void TestReportLayout::dropsLinesThatDoNotFit()
{
    Report report;
    report.LoadFromFile(reporttest::fixturePath(QStringLiteral("shifting.json")));
    report.PrepareReport();
    const PreparedReport &prepared = report.preparedReport();
    for (const PageItem &item : prepared.pages.front().items) {
        const auto *t = std::get_if<TextItem>(&item);
        // The item is found by its left edge, 180 mm, because its text is cut and cannot be
        // searched for whole.
        if (t && t->frame.left() == kMargin + 170) {
            // Four lines in a 7 mm box that does not stretch: the two that fit.
            QCOMPARE(t->lines, QStringList({"uno", "dos"}));
            QVERIFY(t->text.bottom() <= t->frame.bottom());
            return;
        }
    }
    // Reached only when no item stands at that left edge; without it the test would pass having
    // checked nothing.
    QFAIL("the fixed-height text is missing");
}

void TestReportLayout::keepsBandsInsideThePage()
{
    // 208 nodes in groups of very uneven size, so that page breaks fall at different points within
    // the groups.
    ListingData data({70, 3, 90, 1, 44});
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    const double footerTop = kPageHeight - kMargin - 4;
    for (int p = 0; p < prepared.pageCount(); ++p) {
        // Counts node rows only. Between the headers and the footer there are 265.4 - 46 = 219.4
        // mm, room for 43 rows of 5 mm; the limit of 40 leaves space for some group lines of 6 mm.
        // Two of them, for instance, leave 207.4 mm, which is 41 rows.
        int dataRows = 0;
        for (const PageItem &item : prepared.pages[p].items) {
            const auto *t = std::get_if<TextItem>(&item);
            if (!t)
                continue;
            QVERIFY(t->frame.top() >= kMargin - 1e-6);
            // An item that starts at 265.4 mm or lower belongs to the footer. Anything above that
            // line must also end above it, or it would print over the footer.
            const bool footer = t->frame.top() >= footerTop - 1e-6;
            if (!footer) {
                QVERIFY2(
                    t->frame.bottom() <= footerTop + 1e-6,
                    qPrintable(QStringLiteral("page %1: %2").arg(p + 1).arg(t->lines.join(u' '))));
                // Node codes begin with 0 while group lines begin with the group's number, so the
                // first character tells them apart.
                dataRows += t->lines.first().startsWith(u'0') ? 1 : 0;
            }
        }
        // A full page of 5 mm rows under a 25 + 11 mm header: no page is left half empty but
        // the last.
        if (p < prepared.pageCount() - 1)
            QVERIFY2(dataRows >= 40, qPrintable(QString::number(dataRows)));
    }
}

// 41 nodes of the first group leave 8.4 mm above the footer: room for the second group's line
// (6 mm) but not for its first node (5 mm) as well.
void TestReportLayout::keepsTheGroupLineWithItsFirstNode_data()
{
    QTest::addColumn<bool>("keep");
    QTest::addColumn<std::vector<int>>("nodes");
    // Pages counted from 0: the second group's line, and its first node (-1: it has none).
    QTest::addColumn<int>("groupPage");
    QTest::addColumn<int>("nodePage");
    QTest::newRow("kept: moves on with its node") << true << std::vector<int> {41, 3} << 1 << 1;
    // The line takes 6 of the 8.4 mm, and the 2.4 mm left are too few for the node, which goes on
    // to page 1 alone.
    QTest::newRow("not kept: alone at the foot") << false << std::vector<int> {41, 3} << 0 << 1;
    // One node fewer leaves 13.4 mm, enough for the 6 + 5 = 11 mm of line and node together.
    QTest::newRow("kept, both fit: stays") << true << std::vector<int> {40, 3} << 0 << 0;
    // With no node to wait for, the line needs its own 6 mm and nothing more, so it must not be
    // moved on.
    QTest::newRow("kept, no nodes: stays") << true << std::vector<int> {41, 0} << 0 << -1;
}

void TestReportLayout::keepsTheGroupLineWithItsFirstNode()
{
    QFETCH(bool, keep);
    QFETCH(std::vector<int>, nodes);
    QFETCH(int, groupPage);
    QFETCH(int, nodePage);
    ListingData data(nodes);
    auto report = listingReport(data);
    for (ReportBand &band : report->reportTemplate().pages.front().bands) {
        if (band.name == u"MasterData1")
            band.keepWithDetail = keep;
    }
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    // Gives the first page, counted from 0, that shows the text, or -1 if none does. The -1
    // matches the data row of the group without nodes.
    const auto pageOf = [&prepared](const QString &text) {
        for (int p = 0; p < prepared.pageCount(); ++p) {
            if (textItem(prepared.pages[p], text))
                return p;
        }
        return -1;
    };
    QCOMPARE(pageOf(QStringLiteral("2  Grupo 2")), groupPage);
    QCOMPARE(pageOf(ListingData::nodeCode(2, 1)), nodePage);
    // Confirms the premise of the rows: if the last node of group 1 slipped to page 1, the space
    // left on page 0 would not be the one calculated.
    QCOMPARE(pageOf(ListingData::nodeCode(1, nodes[0])), 0); // the first group stays whole
}

void TestReportLayout::reportsProgressAndCancels_data()
{
    QTest::addColumn<int>("cancelAt"); // -1: never
    QTest::addColumn<QStringList>("calls");
    QTest::newRow("runs to the end") << -1 << QStringList {"0/3", "1/3", "2/3"};
    QTest::newRow("cancelled before the first group") << 0 << QStringList {"0/3"};
    QTest::newRow("cancelled between groups") << 2 << QStringList {"0/3", "1/3", "2/3"};
}

// Progress comes once per group, before it prints; a cancelled run keeps the pages of the last
// finished one and prepares nothing of its own.
void TestReportLayout::reportsProgressAndCancels()
{
    QFETCH(int, cancelAt);
    QFETCH(QStringList, calls);
    ListingData data({2, 30, 4});
    auto report = listingReport(data);
    // The first run has no progress handler and runs to its end; its pages are what a cancelled
    // run has to leave in place.
    report->PrepareReport();
    const int pagesBefore = report->preparedReport().pageCount();
    const QString firstPageBefore = report->preparedReport().pageText(0);
    data.nodes.clear();

    QStringList seen;
    report->setProgressHandler([&](int done, int total) {
        seen << QStringLiteral("%1/%2").arg(done).arg(total);
        // Returning false stops the run. As done is never -1, that value lets it finish.
        return done != cancelAt;
    });
    data.reloads.clear();
    // PrepareReport reports a cancellation through its result, not by an exception.
    QCOMPARE(report->PrepareReport(), cancelAt < 0);
    QCOMPARE(seen, calls);
    // This holds for both outcomes: a cancelled run keeps the old pages, and a finished one makes
    // equal pages from the same data.
    QCOMPARE(report->preparedReport().pageCount(), pagesBefore);
    QCOMPARE(report->preparedReport().pageText(0), firstPageBefore);
    // The handler is asked before the group's nodes are loaded. Cancelling at 2 means that two
    // groups were reloaded and the third was not; cancelling at 0 means none.
    QCOMPARE(data.reloads.size(), cancelAt < 0 ? 3 : cancelAt);
}

void TestReportLayout::refusesUnknownDataBeforePreparing_data()
{
    QTest::addColumn<QString>("file");
    // The message must name the place, as page, band and object, and the unknown name itself, so
    // that the template's designer can find it.
    QTest::addColumn<QStringList>("fragments");
    QTest::newRow("band dataset") << "run_unknown_dataset.json"
                                  << QStringList {"Page1.MasterData1", "«Grupos»"};
    QTest::newRow("field") << "run_unknown_field.json"
                           << QStringList {"Page1.DetailData1.NodeName", "«nom_menu»", "«Nodes»"};
    QTest::newRow("dataset in a text")
        << "run_unknown_text_dataset.json"
        << QStringList {"Page1.PageHeader1.CompanyName", "«Empresa»"};
    QTest::newRow("picture field") << "run_unknown_picture_field.json"
                                   << QStringList {"Page1.PageHeader1.Picture1", "«BMP_REPO»"};
}

void TestReportLayout::refusesUnknownDataBeforePreparing()
{
    QFETCH(QString, file);
    QFETCH(QStringList, fragments);
    ListingData data({4, 4});
    auto report = listingReport(data);
    // A good run comes first, so there are pages that the refused run could spoil.
    report->PrepareReport();
    const int pagesBefore = report->preparedReport().pageCount();
    const QString textBefore = report->preparedReport().pageText(0);
    // Both records are emptied after the good run, so any entry found later was made by the
    // refused one.
    data.reloads.clear();
    data.askedVariables.clear();

    // The other template is loaded into the same report, which keeps its attached data. Loading
    // must leave the prepared pages alone as well.
    report->LoadFromFile(reporttest::fixturePath(QStringLiteral("refused/") + file));
    QString message;
    try {
        report->PrepareReport();
    } catch (const rulfex::Exception &e) {
        message = e.message();
    }
    // If nothing was thrown the message is still empty, and the test stops here instead of
    // complaining about missing fragments.
    QVERIFY2(!message.isEmpty(), "the run was not refused");
    for (const QString &fragment : fragments)
        QVERIFY2(message.contains(fragment),
                 qPrintable(message + QStringLiteral(" ≠ ") + fragment));
    // Nothing ran and the pages of the last good run are still the prepared ones.
    QVERIFY(data.reloads.isEmpty());
    QVERIFY(data.askedVariables.isEmpty());
    QCOMPARE(report->preparedReport().pageCount(), pagesBefore);
    QCOMPARE(report->preparedReport().pageText(0), textBefore);
}

void TestReportLayout::asksVariablesThroughTheHandler()
{
    ListingData data({2});
    auto report = listingReport(data);
    // A handler that does not know a name leaves the value the template declares.
    for (ReportVariable &v : report->reportTemplate().variables) {
        if (v.name == u"gStNomProg")
            v.value = QStringLiteral("SinNombre");
    }
    // The handler fills in only the user. For other names it leaves value untouched, and that is
    // how it says that it does not know them.
    report->setGetValueHandler([&](const QString &name, QVariant &value) {
        data.askedVariables << name;
        if (name == u"gStCodUsua")
            value = QStringLiteral("AUDITOR");
    });
    report->PrepareReport();
    const PreparedPage &page = report->preparedReport().pages.front();
    QVERIFY(textItem(page, QStringLiteral("Usuario: AUDITOR")));
    QVERIFY(textItem(page, QStringLiteral("Programa: SinNombre")));
    // Only the variables the layout shows are asked for, once per page.
    data.askedVariables.removeDuplicates();
    // Repeats are removed and the names sorted, so neither the order nor the number of questions
    // matters, only which names were asked.
    data.askedVariables.sort();
    QCOMPARE(data.askedVariables, QStringList({"gStCodUsua", "gStNomProg"}));
}

void TestReportLayout::fitsPicturesInTheirFrame()
{
    ListingData data({60, 60});
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    QVERIFY(prepared.pageCount() >= 2);
    // The picture's data is stored once and the pages refer to it; otherwise the prepared report
    // would grow with each page.
    QCOMPARE(prepared.images.size(), std::size_t(1)); // one logo for every page
    for (const PreparedPage &page : prepared.pages) {
        const PictureItem *picture = nullptr;
        for (const PageItem &item : page.items) {
            if (const auto *p = std::get_if<PictureItem>(&item))
                picture = p;
        }
        QVERIFY(picture);
        // The frame is the designed place, while image is the part of it that the picture really
        // covers.
        QCOMPARE(picture->frame, QRectF(kMargin, kMargin, 40, 25));
        // 80 × 50 pixels in a 40 × 25 mm frame: the whole frame, proportions kept.
        QVERIFY(qAbs(picture->image.width() / picture->image.height() - 1.6) < 1e-6);
        QCOMPARE(picture->image.center(), picture->frame.center());
        // The image is shrunk by 1e-6 on each side before the test, because rounding may put an
        // edge a trace outside the frame.
        QVERIFY(picture->frame.contains(picture->image.adjusted(1e-6, 1e-6, -1e-6, -1e-6)));
    }
}

void TestReportLayout::listsGroupsInTheOutline()
{
    ListingData data({40, 40, 40});
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    // There is one entry for each group, though 120 nodes spread the listing over several pages;
    // the nodes make no entries.
    QCOMPARE(prepared.outline.size(), std::size_t(3));
    for (int g = 0; g < 3; ++g) {
        const OutlineEntry &entry = prepared.outline[g];
        // The outline has one blank between number and name where the printed line has two.
        QCOMPARE(entry.text, QStringLiteral("%1 Grupo %1").arg(g + 1));
        QCOMPARE(entry.level, 0);
        const TextItem *line
            = textItem(prepared.pages[entry.page], QStringLiteral("%1  Grupo %1").arg(g + 1));
        QVERIFY(line);
        // The entry gives the top of the band, and the text begins 1 mm below it.
        QVERIFY(qAbs(line->frame.top() - 1 - entry.top) < 1e-6);
    }
}

void TestReportLayout::appendsPagesWhenAsked()
{
    ListingData data({10});
    auto report = listingReport(data);
    report->PrepareReport();
    const int once = report->preparedReport().pageCount();
    // The argument says whether earlier pages are cleared: false adds the new pages after them,
    // and a call without argument clears them as true does.
    report->PrepareReport(false);
    QCOMPARE(report->preparedReport().pageCount(), 2 * once);
    QCOMPARE(report->preparedReport().outline.size(), std::size_t(2));
    // The entries of an added run must point to its own pages. Counted from 0, the first added
    // page has the number once, so after a first run of 1 page the second entry points to page 1.
    QCOMPARE(report->preparedReport().outline.back().page, once);
    report->PrepareReport(true);
    QCOMPARE(report->preparedReport().pageCount(), once);
}

void TestReportLayout::savesAndLoadsPreparedPages()
{
    ListingData data({30, 30});
    auto report = listingReport(data);
    report->PrepareReport();
    const PreparedReport &prepared = report->preparedReport();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("listing.rfp"));
    // Saving and loading are tested as a pair: what load reads back is compared with the report
    // still in memory.
    prepared.save(path);
    const PreparedReport loaded = PreparedReport::load(path);
    QCOMPARE(loaded.title, prepared.title);
    QCOMPARE(loaded.pageCount(), prepared.pageCount());
    QCOMPARE(loaded.fonts.size(), prepared.fonts.size());
    QCOMPARE(loaded.images.size(), prepared.images.size());
    QCOMPARE(loaded.images.front().size(), prepared.images.front().size());
    QCOMPARE(loaded.outline.size(), prepared.outline.size());
    for (int p = 0; p < prepared.pageCount(); ++p) {
        // Comparing page by page also checks the order of the pages; the totals above would not
        // notice two that changed places.
        QCOMPARE(loaded.pageText(p), prepared.pageText(p));
        QCOMPARE(loaded.pages[p].items.size(), prepared.pages[p].items.size());
    }
    // The loaded pages print the same: same PDF text.
    const QString a = exportPdf(prepared, dir, QStringLiteral("a.pdf"));
    // This uses the loaded fonts, positions and images together. The text read from the two files
    // is compared, not their bytes.
    const QString b = exportPdf(loaded, dir, QStringLiteral("b.pdf"));
    QCOMPARE(reporttest::pdfPageTexts(b), reporttest::pdfPageTexts(a));
}

void TestReportLayout::refusesDamagedPreparedFiles_data()
{
    QTest::addColumn<int>("keepBytes"); // -1: a file of another kind
    // The saved file must be longer than this for the row to be a cut, since QFile::resize would
    // lengthen a shorter one.
    QTest::newRow("cut in the middle") << 2000;
    QTest::newRow("only the header") << 8;
    QTest::newRow("another kind of file") << -1;
}

void TestReportLayout::refusesDamagedPreparedFiles()
{
    QFETCH(int, keepBytes);
    ListingData data({30});
    auto report = listingReport(data);
    report->PrepareReport();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("damaged.rfp"));
    report->preparedReport().save(path);
    QFile file(path);
    // ReadWrite keeps the bytes just saved; WriteOnly would empty the file on opening.
    QVERIFY(file.open(QIODevice::ReadWrite));
    if (keepBytes < 0) {
        // The file is emptied first, or the rest of the prepared report would follow the new first
        // line.
        file.resize(0);
        file.write("%PDF-1.4\n");
    } else {
        file.resize(keepBytes);
    }
    // Closing writes out what is still buffered, so that load sees the damaged file as it is on
    // disk.
    file.close();
    QString message;
    try {
        PreparedReport::load(path);
    } catch (const rulfex::Exception &e) {
        message = e.message();
    }
    // All three kinds of damage must lead to the same message. If load accepts the file, the
    // message stays empty and this check fails.
    QVERIFY2(message.contains(QStringLiteral("no es un reporte preparado válido")),
             qPrintable(message));
}

QTEST_MAIN(TestReportLayout)
#include "tst_report_layout.moc"
