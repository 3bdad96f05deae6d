// The file outputs of prepared pages, each read back by an independent reader: PDF by poppler,
// bitmaps by QImage, RTF by LibreOffice (positions) and unrtf (the text for readers that skip
// shapes); and what a failed or cancelled export leaves behind.

#include "ReportTestSupport.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/report/ReportExporter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::report;
using reporttest::ListingData;

namespace {

// Letter paper in millimetres: 215.9 / 25.4 = 8.5 inches by 279.4 / 25.4 = 11 inches. The bitmap
// test turns them into the pixel size each image must have.
constexpr double kPageWidth = 215.9;
constexpr double kPageHeight = 279.4;

// The data is declared before the report, so the report goes first at destruction. Its handlers
// reach into the data, which therefore has to live longer.
struct PreparedListing
{
    // Four groups with 12, 50, 3 and 40 nodes, 105 node rows in all. The tests below rely on these
    // counts: group 1 ends with node 12 and the groups are numbered 1 to 4.
    ListingData data {{12, 50, 3, 40}};
    Report report;

    // The template is loaded first, then given its data, then run; PrepareReport needs both of the
    // earlier steps.
    PreparedListing()
    {
        report.LoadFromFile(reporttest::fixturePath(QStringLiteral("listing.json")));
        data.attach(report);
        report.PrepareReport();
    }

    const PreparedReport &pages() const { return report.preparedReport(); }
};

// The pages are prepared once, at the first call, and shared read-only by every test. A function
// static delays the work until the test class runs, when QTEST_MAIN has already created the
// application object that Qt's font handling needs.
const PreparedListing &listing()
{
    static const PreparedListing prepared;
    return prepared;
}

// Hidden files are listed too, so a leftover temporary file whose name starts with a dot would be
// noticed. The result is sorted by name and leaves out folders and their contents.
QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

} // namespace

// Qt Test runs the private slots in the order declared, with initTestCase before the rest, and a
// slot ending in _data supplies the rows for the test of the same name. The tests share the pages
// from listing() but write into a temporary folder of their own, so none depends on the files of
// another.
class TestReportExport : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void choosesFormatsByNameOrEnding_data();
    void choosesFormatsByNameOrEnding();
    void namesBitmapPages_data();
    void namesBitmapPages();
    void writesSelectablePdfWithEmbeddedFonts();
    void writesOneBitmapPerPage_data();
    void writesOneBitmapPerPage();
    void rtfKeepsPositionsInLibreOffice();
    void rtfCarriesTextForReadersThatSkipShapes();
    void leavesNothingWhenTheFolderCannotBeWritten_data();
    void leavesNothingWhenTheFolderCannotBeWritten();
    void leavesNothingWhenCancelled_data();
    void leavesNothingWhenCancelled();
};

// Several pages are needed for the numbered bitmap names and for a cancellation that comes after
// some pages are done. If this check fails, Qt Test runs none of the other tests.
void TestReportExport::initTestCase()
{
    QVERIFY(listing().pages().pageCount() >= 3);
}

void TestReportExport::choosesFormatsByNameOrEnding_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format"); // -1: not a format
    QTest::newRow("pdf") << "pdf" << int(ExportFormat::Pdf);
    QTest::newRow("upper case with dot") << ".PNG" << int(ExportFormat::Png);
    QTest::newRow("bmp") << "bmp" << int(ExportFormat::Bmp);
    // Blanks around a name are ignored by formatFromName; the test trims them itself before it
    // builds a path.
    QTest::newRow("rtf") << " rtf " << int(ExportFormat::Rtf);
    QTest::newRow("unknown") << "docx" << -1;
    QTest::newRow("empty") << "" << -1;
}

void TestReportExport::choosesFormatsByNameOrEnding()
{
    QFETCH(QString, name);
    QFETCH(int, format);
    const auto byName = ReportExporter::formatFromName(name);
    // The same row also tests the path form: ".PNG" becomes /tmp/listado.PNG and " rtf " becomes
    // /tmp/listado.rtf. The empty name gives a path ending in a bare dot, which has to yield no
    // format. No file is created.
    const auto byPath = ReportExporter::formatFromPath(QStringLiteral("/tmp/listado.")
                                                       + name.trimmed().remove(u'.'));
    // An empty optional is turned into -1 so that known and unknown names go through one
    // comparison.
    QCOMPARE(byName ? int(*byName) : -1, format);
    QCOMPARE(byPath ? int(*byPath) : -1, format);
}

void TestReportExport::namesBitmapPages_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("pagePath");
    QTest::newRow("first page is the file itself") << "/x/listado.png" << 0 << "/x/listado.png";
    // Pages are counted from 0 but named from 1, so page 1 gets the suffix -2 and no file is ever
    // called -1.
    QTest::newRow("second") << "/x/listado.png" << 1 << "/x/listado-2.png";
    QTest::newRow("tenth") << "/x/listado.bmp" << 9 << "/x/listado-10.bmp";
    // The number goes before the dot of the file name; a dot in the folder name must not be taken
    // for the start of the ending.
    QTest::newRow("dotted folder") << "/x.y/listado.png" << 2 << "/x.y/listado-3.png";
}

void TestReportExport::namesBitmapPages()
{
    QFETCH(QString, path);
    QFETCH(int, page);
    QFETCH(QString, pagePath);
    QCOMPARE(ReportExporter::bitmapPagePath(path, page), pagePath);
}

void TestReportExport::writesSelectablePdfWithEmbeddedFonts()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("listado.pdf"));
    // A PDF holds all pages in one file, so the list returned has just the path that was asked
    // for.
    QCOMPARE(ReportExporter::exportFile(listing().pages(), path, ExportFormat::Pdf),
             QStringList {path});
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Pages")),
             QString::number(listing().pages().pageCount()));
    // A point is 1/72 inch: 8.5 * 72 = 612 and 11 * 72 = 792.
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Page size")),
             QStringLiteral("612 x 792 pts (letter)"));
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Creator")), QStringLiteral("Rulfex"));
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Title")),
             QStringLiteral("Listado de grupos"));
    // No other product is named as author or subject of the document.
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Author")), QString());
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Subject")), QString());

    // Every font is embedded, and they are the Liberation faces standing for Arial.
    const QStringList fonts
        = QString::fromUtf8(reporttest::runTool(QStringLiteral("pdffonts"), {path}).out)
              .split(u'\n', Qt::SkipEmptyParts)
              .mid(2);
    // pdffonts prints two heading lines, which mid(2) has removed, so each remaining line is one
    // font.
    QVERIFY(fonts.size() >= 3); // regular, bold, italic
    for (const QString &line : fonts) {
        QVERIFY2(line.startsWith(QStringLiteral("LiberationSans")), qPrintable(line));
        // The columns are counted from the end because the font type may contain a blank. In
        // "LiberationSans CID TrueType Identity-H yes no yes 12 0" there are 9 pieces, and index 9
        // - 5 = 4 is the "emb" column. The size check comes first so that at() stays in range.
        const QStringList columns = line.split(u' ', Qt::SkipEmptyParts);
        QVERIFY2(columns.size() >= 7 && columns.at(columns.size() - 5) == u"yes", qPrintable(line));
    }
    // Text is selectable: the reader extracts it, accents included.
    const QStringList pages = reporttest::pdfPageTexts(path);
    QVERIFY(pages.first().contains(QStringLiteral("Descripción de Nodos")));
    // The last node of group 1 has to be on the first page along with the header.
    QVERIFY(pages.first().contains(ListingData::nodeCode(1, 12)));
}

void TestReportExport::writesOneBitmapPerPage_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<int>("dpi");
    QTest::newRow("png 150 ppp") << "png" << 150;
    QTest::newRow("bmp 96 ppp") << "bmp" << 96;
}

void TestReportExport::writesOneBitmapPerPage()
{
    QFETCH(QString, ending);
    QFETCH(int, dpi);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("listado.") + ending);
    ExportOptions options;
    options.dpi = dpi;
    const int pages = listing().pages().pageCount();
    // The ending in each data row must be one that formatFromName knows, since its result is
    // dereferenced at once.
    const QStringList written = ReportExporter::exportFile(
        listing().pages(), path, *ReportExporter::formatFromName(ending), options);
    QCOMPARE(written.size(), pages);
    QStringList expected;
    for (int p = 0; p < pages; ++p)
        expected << QFileInfo(ReportExporter::bitmapPagePath(path, p)).fileName();
    // Page order is not name order: "-" sorts before ".", so listado-2.png comes ahead of
    // listado.png in what filesIn returns.
    expected.sort();
    QCOMPARE(filesIn(dir.path()), expected); // nothing else, no temporary file left

    // At 150 dpi this gives 1275 x 1650 pixels, at 96 dpi 816 x 1056.
    const QSize size(qRound(kPageWidth / 25.4 * dpi), qRound(kPageHeight / 25.4 * dpi));
    for (const QString &file : written) {
        QImage image(file);
        QVERIFY2(!image.isNull(), qPrintable(file));
        QCOMPARE(image.size(), size);
        QCOMPARE(image.format() == QImage::Format_Invalid, false);
        // Converts a place on the paper to the nearest pixel: at 150 dpi, 30 mm is 177.2 and reads
        // column 177.
        const auto at = [&](double xMm, double yMm) {
            return image.pixelColor(qRound(xMm / 25.4 * dpi), qRound(yMm / 25.4 * dpi));
        };
        QCOMPARE(at(5, 5), QColor(Qt::white)); // the margin
        // The logo's frame starts at 10, 10 and measures 40 x 25 mm, so 30, 22.5 is its centre.
        // The colour must match exactly.
        QCOMPARE(at(30, 22.5), QColor(30, 90, 160)); // the logo in the page header
        // The rule lies 1 mm below the 10 mm margin and the 25 mm page header. Any dark pixel will
        // do, as smoothing may lighten a thin line.
        QCOMPARE(at(100, 10 + 25 + 1).value() < 100, true); // the column header's rule
    }
}

void TestReportExport::rtfKeepsPositionsInLibreOffice()
{
    // A missing tool skips the test instead of failing it, so the suite also runs on machines
    // without LibreOffice.
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty())
        QSKIP("LibreOffice is not installed");
    QTemporaryDir dir;
    const QString rtf = dir.filePath(QStringLiteral("listado.rtf"));
    const QString pdf = dir.filePath(QStringLiteral("direct.pdf"));
    ReportExporter::exportFile(listing().pages(), rtf, ExportFormat::Rtf);
    ReportExporter::exportFile(listing().pages(), pdf, ExportFormat::Pdf);
    // The converted file gets a folder of its own, apart from the PDF exported directly.
    const QString converted = reporttest::rtfToPdf(rtf, dir.filePath(QStringLiteral("lo")));
    QVERIFY2(!converted.isEmpty(), "LibreOffice did not convert the RTF file");

    QCOMPARE(reporttest::pdfInfo(converted, QStringLiteral("Pages")),
             QString::number(listing().pages().pageCount()));
    QCOMPARE(reporttest::pdfInfo(converted, QStringLiteral("Page size")),
             QStringLiteral("612 x 792 pts (letter)"));

    // Every word LibreOffice shows stands where the direct PDF has it, on the same page.
    const auto direct = reporttest::pdfWords(pdf);
    const auto read = reporttest::pdfWords(converted);
    QCOMPARE(read.size(), direct.size());
    // Marks the words already matched. A word that appears several times on a page must find a
    // different partner each time; as both lists have the same size, success also means that
    // LibreOffice shows no extra word.
    std::vector<bool> used(read.size(), false);
    for (const auto &w : direct) {
        bool found = false;
        for (std::size_t i = 0; i < read.size() && !found; ++i) {
            const auto &r = read[i];
            if (used[i] || r.text != w.text || r.page != w.page)
                continue;
            // Left and top may each differ by less than 0.8 mm; a word at 50.0 mm matches one at
            // 50.7 but not one at 50.9. Widths and heights are not compared.
            if (qAbs(r.box.left() - w.box.left()) < 0.8 && qAbs(r.box.top() - w.box.top()) < 0.8) {
                used[i] = true;
                found = true;
            }
        }
        QVERIFY2(found,
                 qPrintable(QStringLiteral("«%1» on page %2 at %3, %4 mm")
                                .arg(w.text)
                                .arg(w.page + 1)
                                .arg(w.box.left())
                                .arg(w.box.top())));
    }
}

void TestReportExport::rtfCarriesTextForReadersThatSkipShapes()
{
    if (QStandardPaths::findExecutable(QStringLiteral("unrtf")).isEmpty())
        QSKIP("unrtf is not installed");
    QTemporaryDir dir;
    const QString rtf = dir.filePath(QStringLiteral("listado.rtf"));
    ReportExporter::exportFile(listing().pages(), rtf, ExportFormat::Rtf);
    const auto result
        = reporttest::runTool(QStringLiteral("unrtf"), {QStringLiteral("--text"), rtf});
    QCOMPARE(result.exitCode, 0);
    // unrtf writes the Windows-1252 bytes of the text.
    const QString text = QString::fromLatin1(result.out);
    // Reading as Latin-1 is enough here: it agrees with Windows-1252 on accented letters such as ó
    // and differs only in the bytes 0x80 to 0x9F.
    QVERIFY(text.contains(QStringLiteral("Descripción de Nodos")));
    QVERIFY(text.contains(QStringLiteral("Usuario: ADMIN")));
    // Each group line comes before its nodes, in the order of the pages (unrtf shows runs of
    // blanks as one).
    qsizetype last = -1;
    // Each search starts just after the previous hit, so text found out of order counts as
    // missing. For group 2 the pattern is "2\s+Grupo 2\b".
    for (int g = 1; g <= 4; ++g) {
        const QRegularExpression line(QStringLiteral("%1\\s+Grupo %1\\b").arg(g));
        const qsizetype group = text.indexOf(line, last + 1);
        const qsizetype node = text.indexOf(ListingData::nodeCode(g, 1), group + 1);
        // indexOf returns -1 when nothing is found, which fails these comparisons even for the
        // first group, where last is still -1.
        QVERIFY(group > last && node > group);
        last = node;
    }
}

void TestReportExport::leavesNothingWhenTheFolderCannotBeWritten_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QString>("folderKind");
    // Four endings with three kinds of folder make twelve rows.
    for (const char *ending : {"pdf", "png", "bmp", "rtf"}) {
        QTest::addRow("%s, folder missing", ending) << ending << "missing";
        QTest::addRow("%s, a file where the folder should be", ending) << ending << "file";
        QTest::addRow("%s, read-only folder", ending) << ending << "read-only";
    }
}

void TestReportExport::leavesNothingWhenTheFolderCannotBeWritten()
{
    QFETCH(QString, ending);
    QFETCH(QString, folderKind);
    QTemporaryDir dir;
    // In the "missing" case nothing is created under this name, so the export meets a folder that
    // does not exist.
    QString folder = dir.filePath(QStringLiteral("salida"));
    if (folderKind == u"file") {
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (folderKind == u"read-only") {
        QVERIFY(QDir().mkdir(folder));
        // The execute permission stays, as without it the folder could not be entered or listed
        // afterwards.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner);
        // Root may write despite the permissions, so the refusal would never come. Write
        // permission is given back before skipping, so that QTemporaryDir can clean up.
        if (QFileInfo(folder).isWritable()) {
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QSKIP("this user writes into read-only folders (root)");
        }
    }
    const QStringList before = filesIn(dir.path());
    const QString path = folder + QStringLiteral("/listado.") + ending;
    const QString message = refusalOf([&] {
        ReportExporter::exportFile(
            listing().pages(), path, *ReportExporter::formatFromName(ending));
    });
    QVERIFY2(
        message.contains(QStringLiteral("No se puede crear el archivo «listado.%1»").arg(ending)),
        qPrintable(message));
    // The user must be told the folder as well as the file, written with the separators of the
    // platform.
    QVERIFY2(message.contains(QDir::toNativeSeparators(folder)), qPrintable(message));
    QCOMPARE(filesIn(dir.path()), before);
    if (folderKind == u"read-only") {
        QCOMPARE(filesIn(folder), QStringList());
        // Without write permission, files in the folder could not be removed when the temporary
        // folder is deleted.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
}

void TestReportExport::leavesNothingWhenCancelled_data()
{
    QTest::addColumn<QString>("ending");
    QTest::newRow("pdf") << "pdf";
    QTest::newRow("png") << "png";
    QTest::newRow("rtf") << "rtf";
}

void TestReportExport::leavesNothingWhenCancelled()
{
    QFETCH(QString, ending);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("listado.") + ending);
    // An earlier export of the same name stays as it was.
    QFile earlier(path);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("anterior");
    earlier.close();

    int calls = 0;
    // Returning false from the progress function cancels the export. With a total of 4, the calls
    // for 1 and 2 go on and the call for 3 cancels, which makes three calls, one fewer than the
    // pages.
    const QStringList written = ReportExporter::exportFile(listing().pages(),
                                                           path,
                                                           *ReportExporter::formatFromName(ending),
                                                           {},
                                                           [&](int done, int total) {
                                                               ++calls;
                                                               return done < total - 1;
                                                           });
    // Cancelling is no error: nothing is thrown and the list of written files is empty.
    QVERIFY(written.isEmpty());
    QCOMPARE(calls, listing().pages().pageCount() - 1);
    // For PNG the first page bears the very name of the earlier file, so pages already drawn may
    // neither replace it nor remain beside it.
    QCOMPARE(filesIn(dir.path()), QStringList {QFileInfo(path).fileName()});
    QVERIFY(earlier.open(QIODevice::ReadOnly));
    QCOMPARE(earlier.readAll(), QByteArray("anterior"));
}

QTEST_MAIN(TestReportExport)
#include "tst_report_export.moc"
