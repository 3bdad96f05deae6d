// The menu listing as its users get it: the real main form on a fixture database, the listing
// commands, the real preview answered with an export, and the files read back by independent
// readers (poppler's pdftotext/pdfinfo/pdffonts, LibreOffice, unrtf).

#include "ListingFixture.h"
#include "tests/support/TestBackend.h"

#include "data/DGnGMenu.h"
#include "data/ListingComponents.h"
#include "framework/MessageRecorder.h"
#include "framework/Screen.h"
#include "framework/TApplication.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGnGmenu.h"
#include "platform/dataset/DataSource.h"
#include "reports/RGnGmenu.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMainWindow>
#include <QPageSetupDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>
#include <utility>
#include <variant>

namespace {

// 72 points and 25.4 mm both make an inch, so a millimetre is about 2.835 pt and the 10 mm margin
// lies at about 28.3 pt. Dividing by this turns pdftotext's coordinates into millimetres.
constexpr double kPtPerMm = 72.0 / 25.4;

// One word as pdftotext reports it. Its page counts from zero, and its box is measured from the
// top left corner of the page, so a larger y is further down.
struct Word
{
    int page = 0;
    QRectF box; // pt
    QString text;
};

// A printed line put together by linesOf(). Its own edges are in millimetres while its words keep
// their boxes in points, so comparing the two needs kPtPerMm.
struct Line
{
    int page = 0;
    double top = 0; // mm
    double left = 0; // mm
    double bottom = 0;
    QString text;
    QList<Word> words;
};

// Holds one size per page, so the length of sizes is also the page count, including pages without
// words.
struct PdfPages
{
    QList<QSizeF> sizes; // pt
    QList<Word> words; // in the order the file draws them
};

PdfPages readWords(const QString &pdf)
{
    QByteArray out;
    const int rc = runProgram(
        QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")}, &out);
    PdfPages pages;
    // When pdftotext is missing or rejects the file the result has no pages and no words; the
    // tests notice that through their checks for text or page count.
    if (rc != 0)
        return pages;
    QXmlStreamReader xml(out);
    while (!xml.atEnd()) {
        // readNextStartElement() returns false at each closing tag. Going on instead of stopping
        // lets this single loop walk into and out of the nested elements until the document ends
        // or proves malformed.
        if (!xml.readNextStartElement())
            continue;
        if (xml.name() == u"page") {
            pages.sizes.append(QSizeF(xml.attributes().value(QLatin1String("width")).toDouble(),
                                      xml.attributes().value(QLatin1String("height")).toDouble()));
        } else if (xml.name() == u"word") {
            const auto a = xml.attributes();
            Word w;
            // A word belongs to the page element opened last: after the first page sizes has one
            // entry, which gives page 0.
            w.page = int(pages.sizes.size()) - 1;
            w.box = QRectF(QPointF(a.value(QLatin1String("xMin")).toDouble(),
                                   a.value(QLatin1String("yMin")).toDouble()),
                           QPointF(a.value(QLatin1String("xMax")).toDouble(),
                                   a.value(QLatin1String("yMax")).toDouble()));
            // Read after the attributes, since this moves the reader on to the word's closing tag.
            w.text = xml.readElementText();
            pages.words.append(w);
        }
    }
    return pages;
}

// Words that share a baseline (within half a millimetre), left to right, make a line.
QList<Line> linesOf(const PdfPages &pages)
{
    // Works on a copy, because the caller's words must stay in drawing order: wordsSpelling()
    // depends on it.
    QList<Word> words = pages.words;
    std::stable_sort(words.begin(), words.end(), [](const Word &a, const Word &b) {
        if (a.page != b.page)
            return a.page < b.page;
        return a.box.bottom() < b.box.bottom();
    });
    QList<Line> lines;
    for (const Word &w : words) {
        // The distance is taken from the line's first word and not from the one before, so small
        // steps cannot add up. Bottoms at 100, 101 and 102 pt give two lines: 101 joins 100, but
        // 102 is 2 pt away from 100 and starts a new one.
        if (lines.isEmpty() || lines.last().page != w.page
            || std::abs(lines.last().words.first().box.bottom() - w.box.bottom()) > 1.5)
            lines.append(Line {w.page, 0, 0, 0, {}, {}});
        lines.last().words.append(w);
    }
    for (Line &line : lines) {
        // Sorting by bottom edge can leave a line's words out of order when their bottoms differ
        // slightly, so they are put left to right once the line is complete.
        std::stable_sort(line.words.begin(), line.words.end(), [](const Word &a, const Word &b) {
            return a.box.left() < b.box.left();
        });
        QStringList texts;
        // The starting values lie beyond any position on the page, so the first word replaces
        // them. Each line was created together with a word, which makes first() valid below.
        double top = 1e9, bottom = 0;
        for (const Word &w : line.words) {
            texts.append(w.text);
            top = std::min(top, w.box.top());
            bottom = std::max(bottom, w.box.bottom());
        }
        line.text = texts.join(QLatin1Char(' '));
        line.top = top / kPtPerMm;
        line.bottom = bottom / kPtPerMm;
        line.left = line.words.first().box.left() / kPtPerMm;
    }
    return lines;
}

QList<Line> linesOn(const QList<Line> &lines, int page)
{
    QList<Line> result;
    for (const Line &l : lines) {
        if (l.page == page)
            result.append(l);
    }
    return result;
}

// Points into the list it was given, so that list must outlive the result; null when no line
// starts this way. With several matches the topmost on the earliest page wins.
const Line *findLine(const QList<Line> &lines, const QString &start)
{
    for (const Line &l : lines) {
        if (l.text.startsWith(start))
            return &l;
    }
    return nullptr;
}

bool isNodeLine(const Line &line)
{
    // Three digits are the shortest node code, so a group's own number such as 4 does not pass.
    // The second line of a wrapped code can pass as well, when it has three digits or more.
    static const QRegularExpression code(QStringLiteral("^\\d{3,}$"));
    return code.match(line.words.first().text).hasMatch();
}

// Group code -> the node codes printed under its group line, in order.
QMap<int, QStringList> nodesByGroup(const QList<Line> &lines, QStringList *groupLines = nullptr)
{
    QMap<int, QStringList> result;
    // The current group is kept across page breaks. The long group's nodes on later pages have no
    // group line above them and still count for group 4.
    int group = -1;
    for (const Line &line : lines) {
        if (line.text.startsWith(QLatin1String("GRUPO :"))) {
            // The words of a group line are "GRUPO", ":", the code and then the name, so the code
            // is at index 2.
            group = line.words.at(2).text.toInt();
            // Looking the key up creates an empty entry, so a group without nodes still appears
            // among the keys.
            result[group];
            if (groupLines)
                groupLines->append(line.text);
        } else if (isNodeLine(line)) {
            result[group].append(line.words.first().text);
        }
    }
    return result;
}

QString toolOutput(const QString &program, const QStringList &arguments)
{
    QByteArray out;
    // The exit code is dropped: a tool that cannot be run gives an empty text, and the caller's
    // check for an expected text fails on it.
    runProgram(program, arguments, &out);
    return QString::fromUtf8(out);
}

// The preview the listing command opens, asked for a file and closed.
struct PreviewAnswer
{
    bool seen = false;
    bool exported = false;
    QString previewClass;
    QString error;
    bool flagDuringRun = false;
    QString treeDuringRun;
    // Kept to compare addresses. The same pointers before and during the run show that the items
    // were not deleted and made anew, which equal captions alone would not prove.
    QList<QTreeWidgetItem *> itemsDuringRun;
};

QList<QTreeWidgetItem *> treeItems(const QTreeWidget *tree)
{
    QList<QTreeWidgetItem *> items;
    // Visits parents before their children. The iterator wants a non-const tree, but nothing is
    // changed through it.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(tree)); *it; ++it)
        items.append(*it);
    return items;
}

QString treeCaptions(const QTreeWidget *tree)
{
    QStringList captions;
    for (QTreeWidgetItem *item : treeItems(tree))
        captions.append(item->text(0));
    return captions.join(QLatin1Char('|'));
}

// To be armed before the command is given, since the command returns only after its modal preview
// has closed. The answer is captured by reference, so it must live until the timer has fired or
// been deleted.
QPointer<QTimer> answerPreviewWithExport(PreviewAnswer &answer, const QString &path)
{
    return whenModal([&answer, path](QWidget *preview) {
        answer.seen = true;
        answer.previewClass = QString::fromLatin1(preview->metaObject()->className());
        answer.flagDuringRun = FrmGnGmenu->gBoReporte;
        answer.treeDuringRun = treeCaptions(FrmGnGmenu->TreeView1);
        answer.itemsDuringRun = treeItems(FrmGnGmenu->TreeView1);
        bool ok = false;
        // An empty path means that the preview is only looked at and closed; exported then stays
        // false without an error.
        if (!path.isEmpty()) {
            // Called by name through the meta-object, so the preview's class need not be known
            // here. The direct connection runs the export at once, and ok holds its result on
            // return; if no such method is found, ok stays false.
            QMetaObject::invokeMethod(preview,
                                      "exportTo",
                                      Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, ok),
                                      Q_ARG(QString, path),
                                      Q_ARG(QString, QString()));
            if (!ok)
                answer.error = preview->property("lastError").toString();
        }
        answer.exported = ok;
        // Ends the modal loop, which lets the click or trigger that opened the preview return to
        // the test.
        preview->close();
    });
}

int currentGroup()
{
    return DtmGnGMenu->QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger();
}

QStringList loadedMenuCodes()
{
    QStringList codes;
    // Walks the dataset itself, so its current row moves; it is left on the first row and not on
    // the one that was current before.
    rulfex::ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    for (menu.First(); !menu.Eof(); menu.Next())
        codes.append(menu.FieldByName(QStringLiteral("cod_menu")).AsString());
    menu.First();
    return codes;
}

// A failing QVERIFY here leaves only this helper. The test is marked as failed, but the calling
// function goes on.
void moveToGroup(int group)
{
    QVERIFY(DtmGnGMenu->QryGnGusua->Locate(QStringLiteral("cod_gusu"), group));
}

// Runs rulfex-host on `database` as `user`, with `action` (--listing or --screenshot) writing
// `file`, and returns its exit code.
int runHost(const QString &database,
            const QString &user,
            const QString &action,
            const QString &file,
            QByteArray *out,
            QByteArray *err)
{
    // The binary comes from the build folder named by RULFEX_BINARY_DIR. The child inherits this
    // process's environment, which is how several tests below steer it with qputenv().
    const QString host = QDir(qEnvironmentVariable("RULFEX_BINARY_DIR"))
                             .filePath(QStringLiteral("bin/rulfex-host"));
    return runProgram(
        host,
        {QStringLiteral("--server"), database, QStringLiteral("--user"), user, action, file},
        out,
        err);
}

} // namespace

// The tests share one database, one set of module objects and one exported PDF. Whatever a test
// changes in them, such as a table name, an added row or the printer's orientation, it puts back,
// because the later tests compare against the fixture's original content. Output goes to m_out,
// which disappears with the test object.
class tst_Listing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void variables_data();
    void variables();
    void pdfPagesAndOrder();
    void pdfHeaderFooterPaper();
    void rtfReadBack();
    void bitmaps_data();
    void bitmaps();
    void commandsShareOnePreview_data();
    void commandsShareOnePreview();
    void pageSetupDialog_data();
    void pageSetupDialog();
    void failedRunResetsFlagCursorAndGroup();
    void bandedReport();
    void runRefreshesBoundControlsOnlyAtTheEnd();
    void hostListing_data();
    void hostListing();
    void hostScreenshot();
    void localRunLoadsNoNetworkBinding();
    void hostWaitsOutALongPreparation();
    void longCodesAndNamesWrapWhole();
    void hostRemembersItsWindowPerUser();
    void cancellingThePreparationLeavesNothingHalfDone();

private:
    QString listingFile(const QString &name) const { return m_out.filePath(name); }
    // Runs the report button's command and exports what its preview shows.
    PreviewAnswer exportListing(const QString &path);
    // Exports listado.pdf on the first call and returns the same lines afterwards, so the tests
    // that read the PDF can also be run singly. m_pdf and m_pdfPages are filled by the same call.
    const QList<Line> &pdfLines();

    ListingFixture m_fixture;
    QTemporaryDir m_out;
    QString m_pdf;
    QList<Line> m_pdfLines;
    PdfPages m_pdfPages;
};

void tst_Listing::initTestCase()
{
    QVERIFY(m_out.isValid());
    // Throws when the database cannot be made. The module is opened after it, signed in as the
    // default user OPERA, whose name the footer checks expect.
    m_fixture.createDatabase();
    m_fixture.openModule();
    QVERIFY(FrmGnGmenu);
    QVERIFY(RptGnGmenu);
}

void tst_Listing::cleanupTestCase()
{
    m_fixture.closeModule();
}

PreviewAnswer tst_Listing::exportListing(const QString &path)
{
    PreviewAnswer answer;
    // The answer has to be waiting before the click, because click() does not return until the
    // preview is closed. By then the answer has been filled in.
    answerPreviewWithExport(answer, path);
    FrmGnGmenu->spbReporte->click();
    return answer;
}

const QList<Line> &tst_Listing::pdfLines()
{
    if (m_pdf.isEmpty()) {
        // Set before the export, so a failed export is not tried again: later callers get the same
        // empty list and fail on it.
        m_pdf = listingFile(QStringLiteral("listado.pdf"));
        // Starts from the second group, so a run that began at the current group instead of the
        // first would lose group 1.
        moveToGroup(ListingFixture::GroupAreas);
        const PreviewAnswer answer = exportListing(m_pdf);
        if (!answer.exported)
            qWarning() << "export failed:" << answer.error;
        m_pdfPages = readWords(m_pdf);
        m_pdfLines = linesOf(m_pdfPages);
    }
    return m_pdfLines;
}

void tst_Listing::variables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVariant>("expected");
    // The same text is put into the value before the call in variables(). Finding it again shows
    // that a name the handler does not know leaves the value alone, and that names are matched by
    // exact case.
    const QVariant untouched(QStringLiteral("sin cambio"));
    QTest::newRow("program") << "gStNomProg" << QVariant(QStringLiteral("ZGnMenu"));
    QTest::newRow("user") << "gStCodUsua" << QVariant(QStringLiteral("OPERA"));
    QTest::newRow("company tag") << "gSmCodEmpr" << QVariant(37);
    QTest::newRow("date format") << "gStDateFormat"
                                 << QVariant(QLocale().dateFormat(QLocale::ShortFormat));
    QTest::newRow("other case") << "gstnomprog" << untouched;
    QTest::newRow("upper case") << "GSTCODUSUA" << untouched;
    QTest::newRow("unknown") << "gStNombProg" << untouched;
    QTest::newRow("empty") << "" << untouched;
}

void tst_Listing::variables()
{
    QFETCH(QString, name);
    QFETCH(QVariant, expected);
    // The company variable is read from the application's tag, so the tag must be set before the
    // handler is asked; 37 is the number the row expects.
    TApplication::setCurrentTag(37);
    QVariant value(QStringLiteral("sin cambio"));
    DtmGnGMenu->frxRptGnMenuGetValue(name, value);
    QCOMPARE(value, expected);
    // QVariant compares numbers of different types by value, so the check above would also accept
    // 37 as a double or a 64-bit integer.
    if (name == QLatin1String("gSmCodEmpr"))
        QCOMPARE(value.typeId(), QMetaType::Int);
}

void tst_Listing::pdfPagesAndOrder()
{
    const QList<Line> &lines = pdfLines();
    QVERIFY2(!lines.isEmpty(), "the listing's PDF has no text");
    // Also fixes the length of the fixture: the other tests count on three pages when they look
    // for page files or for the summary.
    QCOMPARE(m_pdfPages.sizes.size(), 3);

    // Every group line is followed by the group's own nodes, in the listing's order, although
    // another group was current when the command was given.
    QStringList groupLines;
    const QMap<int, QStringList> printed = nodesByGroup(lines, &groupLines);
    QCOMPARE(groupLines,
             QStringList({QStringLiteral("GRUPO : 1 ADMINISTRADORES"),
                          QStringLiteral("GRUPO : 2 GERENCIA"),
                          QStringLiteral("GRUPO : 3 VISITANTES"),
                          QStringLiteral("GRUPO : 4 OPERACIONES")}));
    // The expected order is asked of the database for each group, so a change to the fixture's
    // rows needs no change here.
    for (int group = 1; group <= ListingFixture::GroupCount; ++group)
        QCOMPARE(printed.value(group), m_fixture.listedCodes(group));
    QVERIFY(printed.value(ListingFixture::GroupEmpty).isEmpty());
    QCOMPARE(printed.value(ListingFixture::GroupLong).size(), ListingFixture::LongGroupNodes);

    // Program cells: filled for program entries, empty for areas and submenus.
    const double programColumn = 10 + 159 - 0.5;
    int group = -1;
    for (const Line &line : lines) {
        if (line.text.startsWith(QLatin1String("GRUPO :")))
            group = line.words.at(2).text.toInt();
        if (!isNodeLine(line))
            continue;
        // The threshold is 10 + 159 - 0.5 = 168.5 mm from the left edge: the margin, the program
        // column's offset and half a millimetre of tolerance. A last word that starts there or
        // further right can only come from the program cell.
        const bool hasProgram = line.words.last().box.left() / kPtPerMm >= programColumn;
        if (group == ListingFixture::GroupAreas || group == ListingFixture::GroupLong)
            QVERIFY2(!hasProgram, qPrintable(line.text));
        // The line ends with the node's parent code followed by its program, so this checks the
        // order of the last two columns too.
        if (line.text.contains(QLatin1String("Facturas")))
            QVERIFY(line.text.endsWith(QLatin1String("001001 FAC01")));
    }

    // The summary, once, at the end, counting the groups.
    int summaries = 0;
    for (const Line &line : lines) {
        if (line.text.startsWith(QStringLiteral("Número de Registros de Detalle:"))) {
            ++summaries;
            // Pages count from zero, so 2 is the third and last page.
            QCOMPARE(line.page, 2);
            QCOMPARE(line.words.last().text, QString::number(ListingFixture::GroupCount));
        }
    }
    QCOMPARE(summaries, 1);
}

void tst_Listing::pdfHeaderFooterPaper()
{
    const QList<Line> &lines = pdfLines();
    QVERIFY(!lines.isEmpty());
    const QString pdfinfo = toolOutput(QStringLiteral("pdfinfo"), {m_pdf});
    // 612 by 792 points is 8.5 by 11 inches, or 215.9 by 279.4 mm: the Letter page whose measures
    // are used below.
    QVERIFY2(pdfinfo.contains(QRegularExpression(QStringLiteral("Page size:\\s+612 x 792 pts"))),
             qPrintable(pdfinfo));
    QVERIFY(toolOutput(QStringLiteral("pdffonts"), {m_pdf}).contains(QLatin1String("Italic")));

    // These are looked for in the text built by linesOf(), with single spaces between words. Texts
    // from neighbouring columns therefore match only when they share a baseline.
    const QStringList everyPage {QStringLiteral("MENU DE USUARIOS"),
                                 QStringLiteral("Descripción de Menus"),
                                 QStringLiteral("CODIGO NOMBRE NODO PROGRAMA"),
                                 QStringLiteral("Zanfor: ZGnMenu Usuario: OPERA Zanfor by "
                                                "Quelvan Marsolin")};
    for (int page = 0; page < m_pdfPages.sizes.size(); ++page) {
        QCOMPARE(m_pdfPages.sizes.at(page), QSizeF(612, 792));
        const QList<Line> onPage = linesOn(lines, page);
        QString text;
        for (const Line &l : onPage)
            text += l.text + QLatin1Char('\n');
        for (const QString &expected : everyPage)
            QVERIFY2(
                text.contains(expected),
                qPrintable(QStringLiteral("page %1: %2\n%3").arg(page + 1).arg(expected, text)));
        // The printed number starts at 1 while the index starts at 0.
        QVERIFY(text.contains(QStringLiteral("Página: %1").arg(page + 1)));
        // Spanish dates whatever the process's locale (the tests run in C).
        QVERIFY2(text.contains(QStringLiteral("Fecha: %1")
                                   .arg(QLocale(QLocale::Spanish)
                                            .toString(QDate::currentDate(), QLocale::ShortFormat))),
                 qPrintable(text));
        QVERIFY(text.contains(QLatin1String("Hora: ")));
        QVERIFY(text.contains(QLatin1String("NIT: 900123456")));

        // 10 mm margins on all four sides; the header starts at the top margin and the footer
        // ends at the bottom one.
        for (const Line &l : onPage) {
            // The 0.2 mm allow for rounding in the reported boxes. The right edge may reach 215.9
            // - 10 + 0.2 = 206.1 mm and the bottom 279.4 - 10 + 0.2 = 269.6 mm.
            QVERIFY2(l.left >= 10 - 0.2, qPrintable(l.text));
            QVERIFY2(l.words.last().box.right() / kPtPerMm <= 215.9 - 10 + 0.2, qPrintable(l.text));
            QVERIFY2(l.top >= 10 - 0.2, qPrintable(l.text));
            QVERIFY2(l.bottom <= 279.4 - 10 + 0.2, qPrintable(l.text));
        }
        const Line *footer = findLine(onPage, QStringLiteral("Zanfor: ZGnMenu"));
        QVERIFY(footer);
        // The footer must begin below 279.4 - 10 - 4 - 0.5 = 264.9 mm. Together with the bottom
        // limit above this pins it to the last few millimetres over the margin, even on a page
        // that is not full.
        QVERIFY2(footer->top > 279.4 - 10 - 4 - 0.5, qPrintable(QString::number(footer->top)));

        // The company name wraps onto a second line and pushes the tax number, the title and
        // the description down instead of overprinting them.
        const Line *name1 = findLine(onPage, QStringLiteral("DISTRIBUIDORA"));
        QVERIFY(name1);
        const Line *nit = findLine(onPage, QStringLiteral("NIT:"));
        const Line *title = findLine(onPage, QStringLiteral("MENU DE USUARIOS"));
        const Line *description = findLine(onPage, QStringLiteral("Descripción de Menus"));
        // These pointers lead into onPage, which stays unchanged for the rest of the loop. They
        // are checked together before the first is followed.
        QVERIFY(nit && title && description);
        // The second line shares its baseline with the page number at the right.
        const Line &name2 = onPage.at(int(name1 - onPage.constData()) + 1);
        // The name is put together again from both lines and compared whole, so a word lost or
        // doubled at the wrap is noticed.
        QStringList nameWords = name1->text.split(QLatin1Char(' '));
        for (const Word &w : name2.words) {
            // Words that end at 170 mm or beyond belong to the page number and not to the
            // company's name.
            if (w.box.right() / kPtPerMm < 10 + 160)
                nameWords.append(w.text);
        }
        QCOMPARE(nameWords.join(QLatin1Char(' ')), ListingFixture::companyName());
        // Each text must start no higher than the end of the one before it, give or take 0.1 mm,
        // so text that stayed in place while the name grew would fail.
        QVERIFY(nit->top >= name2.bottom - 0.1);
        QVERIFY(title->top >= nit->bottom - 0.1);
        QVERIFY(description->top >= title->bottom - 0.1);
        const Line *captions = findLine(onPage, QStringLiteral("CODIGO"));
        QVERIFY(captions && captions->top >= description->bottom);
    }
}

void tst_Listing::rtfReadBack()
{
    // Taken first, because this call may itself export the PDF. The prepared pages read further
    // down have to come from the RTF run that follows.
    const QList<Line> &pdf = pdfLines();
    QVERIFY(!pdf.isEmpty());
    const QString rtf = listingFile(QStringLiteral("listado.rtf"));
    moveToGroup(ListingFixture::GroupAreas);
    const PreviewAnswer answer = exportListing(rtf);
    QVERIFY2(answer.exported, qPrintable(answer.error));

    // LibreOffice lays the RTF out on its own: the same lines at the same places.
    const QString converted = m_out.filePath(QStringLiteral("lo"));
    QDir().mkpath(converted);
    // A profile of its own keeps this run apart from a LibreOffice that is already open, which
    // would otherwise take over the command, and from the user's settings.
    const QString profile
        = QStringLiteral("file://") + m_out.filePath(QStringLiteral("lo-profile"));
    QByteArray err;
    // Allows four minutes instead of the usual two, since a first start also has to create the
    // profile.
    const int rc = runProgram(QStringLiteral("soffice"),
                              {QStringLiteral("--headless"),
                               QStringLiteral("-env:UserInstallation=") + profile,
                               QStringLiteral("--convert-to"),
                               QStringLiteral("pdf"),
                               QStringLiteral("--outdir"),
                               converted,
                               rtf},
                              nullptr,
                              &err,
                              240000);
    QCOMPARE(rc, 0);
    // soffice names its result after the input, so listado.rtf becomes listado.pdf. The separate
    // folder keeps it from overwriting the PDF that pdfLines() exported under that same name.
    const PdfPages readBack = readWords(QDir(converted).filePath(QStringLiteral("listado.pdf")));
    QCOMPARE(readBack.sizes.size(), m_pdfPages.sizes.size());
    for (const QSizeF &size : readBack.sizes) {
        // One point of tolerance, as the page size has passed through RTF units and LibreOffice's
        // own.
        QVERIFY(std::abs(size.width() - 612) < 1);
        QVERIFY(std::abs(size.height() - 792) < 1);
    }
    const QList<Line> lo = linesOf(readBack);
    // The date and time are those of each run; the two exports were made at different times.
    static const QRegularExpression clock(QStringLiteral("(Fecha|Hora): \\S+"));
    // Takes both texts by value because replace() changes them. The label stays and its value
    // goes: "Hora: 10:32:05" becomes "Hora" on both sides, so the lines still have to agree in
    // everything else.
    const auto sameText = [](QString a, QString b) {
        return a.replace(clock, QStringLiteral("\\1")) == b.replace(clock, QStringLiteral("\\1"));
    };
    for (const Line &ours : pdf) {
        bool found = false;
        for (const Line &theirs : lo) {
            // A line matches only on the same page, with the same text and within 1.5 mm both
            // ways, so a text that moved to another row is not accepted.
            if (theirs.page == ours.page && sameText(theirs.text, ours.text)
                && std::abs(theirs.top - ours.top) < 1.5
                && std::abs(theirs.left - ours.left) < 1.5) {
                found = true;
                break;
            }
        }
        QVERIFY2(found,
                 qPrintable(QStringLiteral("page %1 at %2 mm: %3")
                                .arg(ours.page + 1)
                                .arg(ours.top)
                                .arg(ours.text)));
    }
    // The loop above shows that none of our lines is missing; the equal count shows that the RTF
    // adds none.
    QCOMPARE(lo.size(), pdf.size());

    // unrtf reads the text fallback: every text of the prepared pages, in their order.
    QStringList expected;
    // The report still holds its pages after the preview has closed, and they are those of the RTF
    // export just made.
    const rulfex::report::PreparedReport &pages = DtmGnGMenu->frxRptGnMenu->preparedReport();
    // Both sides are cut into words at white space, so different line breaks and padding do not
    // matter, while a lost word or a changed order does.
    for (int i = 0; i < pages.pageCount(); ++i)
        expected += pages.pageText(i).split(QRegularExpression(QStringLiteral("\\s+")),
                                            Qt::SkipEmptyParts);
    QByteArray text;
    QCOMPARE(runProgram(QStringLiteral("unrtf"), {QStringLiteral("--text"), rtf}, &text), 0);
    // unrtf writes Latin-1 and starts with the document's title above a rule.
    QStringList body = QString::fromLatin1(text).split(QLatin1Char('\n'));
    const qsizetype rule = body.indexOf(QStringLiteral("-----------------"));
    QVERIFY(rule >= 0);
    // Everything up to and including the rule is unrtf's own heading, which the report does not
    // contain.
    body = body.mid(rule + 1);
    QStringList words;
    for (const QString &line : std::as_const(body)) {
        // Lines starting with ### are notes that unrtf adds to its output and not text of the
        // document.
        if (!line.startsWith(QLatin1String("###")))
            words += line.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    }
    QCOMPARE(words, expected);
}

void tst_Listing::bitmaps_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("png") << "listado.png";
    QTest::newRow("bmp") << "listado.bmp";
}

void tst_Listing::bitmaps()
{
    QFETCH(QString, name);
    const QString path = listingFile(name);
    const PreviewAnswer answer = exportListing(path);
    QVERIFY2(answer.exported, qPrintable(answer.error));
    const int dpi = DtmGnGMenu->frxBMPExport1->Resolution;
    // Letter size turned into pixels at the exporter's own resolution; at 100 dpi it would be 850
    // by 1100.
    const QSize pageSize(qRound(215.9 / 25.4 * dpi), qRound(279.4 / 25.4 * dpi));
    const QString suffix = QFileInfo(name).suffix();
    // The first page keeps the name that was asked for, and the following ones get their number
    // before the suffix: listado.png, listado-2.png, listado-3.png.
    const QStringList files {path,
                             listingFile(QStringLiteral("listado-2.") + suffix),
                             listingFile(QStringLiteral("listado-3.") + suffix)};
    for (const QString &file : files) {
        QImage image;
        QVERIFY2(image.load(file), qPrintable(file));
        QCOMPARE(image.size(), pageSize);
        // Something is drawn: the page is not blank.
        QVERIFY(image.pixelColor(pageSize.width() / 2, pageSize.height() - 1) == Qt::white);
        bool ink = false;
        // Looks at every fourth pixel in both directions and stops at the first dark one, which is
        // enough to find text without reading the whole page.
        for (int y = 0; y < image.height() && !ink; y += 4) {
            for (int x = 0; x < image.width() && !ink; x += 4)
                ink = image.pixelColor(x, y).lightness() < 100;
        }
        QVERIFY(ink);
    }
    // One file for each of the three pages and no more.
    QVERIFY(!QFile::exists(listingFile(QStringLiteral("listado-4.") + suffix)));
}

void tst_Listing::commandsShareOnePreview_data()
{
    QTest::addColumn<QString>("command");
    // Apart from the last row these are object names, looked up at run time first among the form's
    // buttons and then among its actions, so renaming a control in the form breaks its row.
    QTest::newRow("report button") << "spbReporte";
    QTest::newRow("preview button") << "spbPreview";
    QTest::newRow("first print command") << "Imprimir1";
    QTest::newRow("second print command") << "Imprimir3";
    QTest::newRow("Ctrl+P in the tree") << "Ctrl+P";
}

void tst_Listing::commandsShareOnePreview()
{
    QFETCH(QString, command);
    moveToGroup(ListingFixture::GroupAdmin);
    QTreeWidget *tree = FrmGnGmenu->TreeView1;
    // Both the item addresses and the captions are taken before the command, to be compared with
    // what the preview's answer sees and with the tree afterwards.
    const QList<QTreeWidgetItem *> itemsBefore = treeItems(tree);
    const QString captionsBefore = treeCaptions(tree);
    // Makes sure that the tree really shows the first group, since comparing two empty trees would
    // prove nothing.
    QVERIFY(captionsBefore.contains(QLatin1String("Facturas [FAC01]")));

    PreviewAnswer answer;
    answerPreviewWithExport(answer, QString());
    if (command == u"Ctrl+P")
        QTest::keyClick(tree, Qt::Key_P, Qt::ControlModifier);
    else if (auto *button = FrmGnGmenu->findChild<QAbstractButton *>(command))
        button->click();
    else if (auto *action = FrmGnGmenu->findChild<QAction *>(command))
        action->trigger();
    else
        QFAIL("no such command");

    QVERIFY(answer.seen);
    // Static, so it outlives the row: the first row to run sets the class and the later ones must
    // match it. A row run alone is compared with itself.
    static QString previewClass;
    if (previewClass.isEmpty())
        previewClass = answer.previewClass;
    QCOMPARE(answer.previewClass, previewClass);
    QVERIFY(answer.flagDuringRun);
    // The tree was not rebuilt while the listing moved through the groups, nor afterwards.
    QCOMPARE(answer.treeDuringRun, captionsBefore);
    QCOMPARE(answer.itemsDuringRun, itemsBefore);
    QCOMPARE(treeItems(tree), itemsBefore);

    // The listing holds every group, whatever command produced it.
    const rulfex::report::PreparedReport &pages = DtmGnGMenu->frxRptGnMenu->preparedReport();
    // Read from the prepared pages, since this test exports no file.
    QCOMPARE(pages.pageCount(), 3);
    QString all;
    for (int i = 0; i < pages.pageCount(); ++i)
        all += pages.pageText(i);
    QCOMPARE(all.count(QLatin1String("GRUPO :")), ListingFixture::GroupCount);

    // The run opened the company for the header and left it open.
    QVERIFY(DtmGnGMenu->QryGnEmpre->Active());

    // Afterwards the group that was current is current again, with its rows loaded.
    QVERIFY(!FrmGnGmenu->gBoReporte);
    QCOMPARE(Screen::cursor(), Qt::ArrowCursor);
    QCOMPARE(currentGroup(), ListingFixture::GroupAdmin);
    QStringList expected = m_fixture.listedCodes(ListingFixture::GroupAdmin);
    // The current group alone would not show whether its rows were loaded again, so the menu rows
    // are compared with the database too.
    QCOMPARE(loadedMenuCodes(), expected);
    QCOMPARE(RptGnGmenu->QCKReporte->ReportTitle(), QStringLiteral("MENU DE USUARIOS"));
    QCOMPARE(RptGnGmenu->QRLblDescripcion->Caption(), QStringLiteral("Descripción de Menus"));

    // And the tree follows the groups again.
    moveToGroup(ListingFixture::GroupAreas);
    QVERIFY(treeCaptions(tree).startsWith(QLatin1String("Gerencia")));
}

void tst_Listing::pageSetupDialog_data()
{
    QTest::addColumn<bool>("accept");
    QTest::newRow("cancelled") << false;
    QTest::newRow("accepted") << true;
}

void tst_Listing::pageSetupDialog()
{
    QFETCH(bool, accept);
    // A reference to the component's printer, which is the same object in both rows, so what one
    // row leaves in it the next one finds.
    QPrinter &printer = RptGnGmenu->PrinterSetupDialog1->printer();
    // It opens on the banded report's own page: Letter, portrait, 10 mm all round.
    QCOMPARE(printer.pageLayout().pageSize().id(), QPageSize::Letter);
    QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
    QCOMPARE(printer.pageLayout().margins(QPageLayout::Millimeter), QMarginsF(10, 10, 10, 10));
    const QPageLayout before = printer.pageLayout();
    bool seen = false;
    // Armed before the trigger, which returns after the dialog is closed. That is why capturing
    // the locals by reference works here.
    whenModal([&](QWidget *modal) {
        seen = qobject_cast<QPageSetupDialog *>(modal) != nullptr;
        // Found by the name the button has inside Qt's own dialog. If it is not found nothing is
        // clicked, and the accepted row fails on the orientation below.
        if (auto *landscape = modal->findChild<QRadioButton *>(QStringLiteral("landscape")))
            landscape->click();
        auto *dialog = qobject_cast<QDialog *>(modal);
        if (accept)
            dialog->accept();
        else
            dialog->reject();
    });
    FrmGnGmenu->PrepararPagina1->trigger();
    QVERIFY(seen);
    if (accept) {
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Landscape);
        // Put back to portrait, because the opening checks of this test expect it whenever a row
        // runs again.
        printer.setPageOrientation(QPageLayout::Portrait);
    } else {
        // Landscape was chosen here too before the dialog was rejected, so this shows that a
        // cancelled choice does not reach the printer.
        QVERIFY(printer.pageLayout().isEquivalentTo(before));
        QCOMPARE(printer.pageLayout().orientation(), QPageLayout::Portrait);
    }
    QVERIFY(!FrmGnGmenu->gBoReporte);
}

void tst_Listing::failedRunResetsFlagCursorAndGroup()
{
    moveToGroup(ListingFixture::GroupAreas);
    const QString captionsBefore = treeCaptions(FrmGnGmenu->TreeView1);
    MessageRecorder messages;
    // The menu table disappears under the server: reloading a group's rows fails mid-run.
    m_fixture.exec(QStringLiteral("alter table gn_gmenu rename to gn_gmenu_fuera"));
    PreviewAnswer answer;
    const QPointer<QTimer> waiting = answerPreviewWithExport(answer, QString());
    FrmGnGmenu->spbReporte->click();
    // The table gets its name back before the first check: a failed check returns from the test,
    // and every later test would then find the table gone.
    m_fixture.exec(QStringLiteral("alter table gn_gmenu_fuera rename to gn_gmenu"));
    // No preview came, so the timer is still polling. Left alone it would answer the modal window
    // of a later test and write to an answer that no longer exists. Had it fired, the pointer
    // would be null and the delete would do nothing.
    delete waiting.data();

    QVERIFY(!answer.seen); // no preview of a listing that could not be prepared
    // Exactly one: the failure is reported to the user, but not once for each group.
    QCOMPARE(messages.count(MessageService::Kind::Error), 1);
    QVERIFY(!FrmGnGmenu->gBoReporte);
    QCOMPARE(Screen::cursor(), Qt::ArrowCursor);
    QCOMPARE(currentGroup(), ListingFixture::GroupAreas);
    QCOMPARE(treeCaptions(FrmGnGmenu->TreeView1), captionsBefore);

    // The next change of group reloads and rebuilds again.
    moveToGroup(ListingFixture::GroupAdmin);
    // Shows that the failure did not leave the link between groups and menu rows switched off.
    QCOMPARE(loadedMenuCodes(), m_fixture.listedCodes(ListingFixture::GroupAdmin));
    QVERIFY(treeCaptions(FrmGnGmenu->TreeView1).startsWith(QLatin1String("Ventas")));
}

void tst_Listing::bandedReport()
{
    TRptGnGmenu *report = RptGnGmenu;
    QCOMPARE(report->QCKReporte->DataSet(), DtmGnGMenu->QryGnGusua);
    QCOMPARE(report->QCKReporte->PageWidth, 215.9);
    QCOMPARE(report->QCKReporte->PageLength, 279.4);
    QCOMPARE(report->QRSubDetail1->DataSet.data(), DtmGnGMenu->QryGnGmenu);

    // Prepare() is called directly here, without a listing command, so the test sets both texts
    // itself before looking for them in the pages.
    report->QCKReporte->setReportTitle(QStringLiteral("MENU DE USUARIOS"));
    report->QRLblDescripcion->setCaption(QStringLiteral("Descripción de Menus"));
    // Raised by hand around Prepare(), as it is up while a listing command runs, because preparing
    // moves through the groups; lowered again before any check can leave the test.
    FrmGnGmenu->gBoReporte = true;
    const rulfex::report::PreparedReport pages = report->QCKReporte->Prepare();
    FrmGnGmenu->gBoReporte = false;
    QVERIFY(pages.pageCount() >= 3);
    QStringList lines;
    for (int i = 0; i < pages.pageCount(); ++i)
        lines += pages.pageText(i).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(lines.contains(QStringLiteral("MENU DE USUARIOS")));
    QVERIFY(lines.contains(QStringLiteral("Descripción de Menus")));
    QVERIFY(lines.contains(QStringLiteral("Marsolin")));
    // The frame's audit captions lie outside the band: they do not print.
    QVERIFY(!lines.contains(QStringLiteral("Op.")));

    // Each group line (label, code, name) is followed by that group's node codes, the texts of
    // the code column.
    QMap<int, QStringList> printed;
    // The items are read as a sequence: after the label "GRUPO :" the next text is the group's
    // code, and later texts in the code column are its nodes. The group carries over from page to
    // page.
    int group = -1;
    bool groupCodeNext = false;
    for (const rulfex::report::PreparedPage &page : pages.pages) {
        for (const rulfex::report::PageItem &item : page.items) {
            const auto *text = std::get_if<rulfex::report::TextItem>(&item);
            // A page also holds items that are not text, such as the logo; they do not interrupt
            // the sequence.
            if (!text)
                continue;
            // A text wrapped onto several lines is joined with spaces, so a wrapped code would not
            // equal the database's; this fixture's codes are short enough.
            const QString value = text->lines.join(QLatin1Char(' '));
            if (value == u"GRUPO :") {
                groupCodeNext = true;
            } else if (groupCodeNext) {
                group = value.toInt();
                // Creates the entry even when no node follows, without which group 3 would be
                // missing from the keys compared below.
                printed[group];
                groupCodeNext = false;
            } else if (group > 0 && std::abs(text->frame.left() - (10 + 6.3)) < 0.01
                       && value != u"CODIGO") {
                // Reached by texts whose left edge is at 16.3 mm, the 10 mm margin plus the
                // column's 6.3. The caption CODIGO stands at the same edge and is repeated in the
                // header, hence its exclusion by name.
                printed[group].append(value);
            }
        }
    }
    QCOMPARE(printed.keys(), QList<int>({1, 2, 3, 4}));
    for (int g = 1; g <= ListingFixture::GroupCount; ++g)
        QCOMPARE(printed.value(g), m_fixture.listedCodes(g));
    moveToGroup(ListingFixture::GroupAdmin);
}

// The run walks every node of every group; the edits bound to the menu rows hear of it once it
// is over, not at every row (the long group alone has more than a hundred).
void tst_Listing::runRefreshesBoundControlsOnlyAtTheEnd()
{
    moveToGroup(ListingFixture::GroupAdmin);
    // Attached after the change of group, so the signals of that move are not counted.
    QSignalSpy rowChanges(DtmGnGMenu->DtsGnGmenu, &rulfex::DataSource::dataChanged);
    const PreviewAnswer answer = exportListing(listingFile(QStringLiteral("avisos.pdf")));
    QVERIFY2(answer.exported, qPrintable(answer.error));
    // One when the run is over; the close and the open of the group's rows on the way back.
    QVERIFY2(rowChanges.count() <= 3, qPrintable(QString::number(rowChanges.count())));
}

void tst_Listing::hostListing_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("pdf") << "OPERA"
                         << "host.pdf" << true;
    QTest::newRow("png") << "OPERA"
                         << "host.png" << true;
    QTest::newRow("rtf as auditor") << "AUDITOR"
                                    << "host.rtf" << true;
    QTest::newRow("unknown user") << "NADIE"
                                  << "nadie.pdf" << false;
    // The folder part of this path is an ordinary file that the test creates, so the listing
    // cannot be written there whatever rights the user has.
    QTest::newRow("unwritable file") << "OPERA"
                                     << "archivo.txt/listado.pdf" << false;
    QTest::newRow("unknown format") << "OPERA"
                                    << "listado.doc" << false;
}

void tst_Listing::hostListing()
{
    QFETCH(QString, user);
    QFETCH(QString, file);
    QFETCH(bool, succeeds);
    QFile blocker(listingFile(QStringLiteral("archivo.txt")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    const QString path = listingFile(file);
    // Qt prints a warning when the runtime folder is missing or open to others. The failing rows
    // accept a single error line, so the host gets a folder that only its owner can use.
    const QString runtime = m_out.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    // The child inherits this environment, so a password left in it by whoever started the tests
    // would otherwise reach the host.
    qunsetenv("RULFEX_PASSWORD");
    QByteArray out, err;
    const int rc
        = runHost(m_fixture.databasePath(), user, QStringLiteral("--listing"), path, &out, &err);
    // Empty parts are dropped, so the newline that ends the message does not count as a second
    // line.
    const QStringList errorLines
        = QString::fromUtf8(err).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    if (succeeds) {
        QVERIFY2(rc == 0, err.constData());
        QVERIFY(QFileInfo(path).size() > 0);
        if (file.endsWith(QLatin1String(".pdf"))) {
            const QList<Line> lines = linesOf(readWords(path));
            // The first group stands for the rest here; the order of all four is checked on the
            // preview's export.
            QCOMPARE(nodesByGroup(lines).value(ListingFixture::GroupAdmin),
                     m_fixture.listedCodes(ListingFixture::GroupAdmin));
        }
        if (file.endsWith(QLatin1String(".png")))
            QVERIFY(QFile::exists(listingFile(QStringLiteral("host-3.png"))));
    } else {
        QVERIFY(rc != 0);
        QCOMPARE(errorLines.size(), 1);
        QVERIFY2(errorLines.first().startsWith(QLatin1String("rulfex-host: ")), err.constData());
        // A failed run must not leave a partial file under the requested name either.
        QVERIFY(!QFile::exists(path));
    }
}

// The host's screenshot is of the window as it first showed, module included.
void tst_Listing::hostScreenshot()
{
    const QString path = listingFile(QStringLiteral("ventana.png"));
    QByteArray out, err;
    const int rc = runHost(m_fixture.databasePath(),
                           QStringLiteral("OPERA"),
                           QStringLiteral("--screenshot"),
                           path,
                           &out,
                           &err);
    QVERIFY2(rc == 0, err.constData());
    // An image that is missing or cannot be read loads as null, which the next check catches.
    const QImage shot(path);
    QVERIFY(!shot.isNull());
    QVERIFY(shot.width() > 200 && shot.height() > 100);
    // Not a blank grab: the window's controls drew something.
    QSet<QRgb> colours;
    // Samples every seventh pixel both ways and counts the distinct colours. A window painted in
    // one or two plain colours stays at or below three.
    for (int y = 0; y < shot.height(); y += 7) {
        for (int x = 0; x < shot.width(); x += 7)
            colours.insert(shot.pixel(x, y));
    }
    QVERIFY(colours.size() > 3);
}

// A listing on a local database has no use for the network binding and its libraries, whose
// loading alone costs every run tens of milliseconds.
void tst_Listing::localRunLoadsNoNetworkBinding()
{
    const QString path = listingFile(QStringLiteral("sin-red.pdf"));
    // Makes the dynamic loader write each library it looks for to the error stream of the child,
    // which inherits the variable. It is removed straight after the run, so later tests find the
    // host's own messages there.
    qputenv("LD_DEBUG", "libs");
    QByteArray out, err;
    const int rc = runHost(m_fixture.databasePath(),
                           QStringLiteral("OPERA"),
                           QStringLiteral("--listing"),
                           path,
                           &out,
                           &err);
    qunsetenv("LD_DEBUG");
    QCOMPARE(rc, 0);
    QVERIFY(QFileInfo(path).size() > 0);
    // Without this the two checks below would also pass when no trace was written at all.
    QVERIFY2(err.contains("librulfex_dataset"), "the loader's trace is missing");
    QVERIFY(!err.contains("librulfex_remote_grpc"));
    QVERIFY(!err.contains("libgrpc"));
}

// The run of words of one column (left and width in mm from the left margin), in reading order,
// that spells `text` (the words joined by `glue`).
QList<Word> wordsSpelling(
    const PdfPages &pages, const QString &text, const QString &glue, double left, double width)
{
    QList<Word> words;
    for (const Word &w : pages.words) {
        // Keeps the words that lie wholly inside the column, with 0.1 mm to spare. For the code
        // column, left 1 and width 25, that is from 11 to 36 mm.
        if (w.box.left() / kPtPerMm >= 10 + left - 0.1
            && w.box.right() / kPtPerMm <= 10 + left + width + 0.1)
            words.append(w);
    }
    // Tries each word as the start and goes on while the joined text is still a beginning of the
    // wanted one. In group 2 the codes 002 and 001001 join to 002001001, a possible start, but
    // adding 001002 breaks it, and the search moves on until it reaches the real pieces.
    for (qsizetype i = 0; i < words.size(); ++i) {
        QString joined;
        QList<Word> run;
        for (qsizetype j = i; j < words.size(); ++j) {
            const QString next = joined.isEmpty() ? words[j].text : joined + glue + words[j].text;
            if (!text.startsWith(next))
                break;
            joined = next;
            run.append(words[j]);
            if (joined == text)
                return run;
        }
    }
    // An empty list means that the text was cut, broken off or not printed in this column.
    return {};
}

// A sixth-level code of 18 characters and a name longer than its column: both print whole, on
// more lines inside their own columns, and the row grows so that the next line starts below.
void tst_Listing::longCodesAndNamesWrapWhole()
{
    // Six levels of three digits. The row's parent code sorts after every other one in its group,
    // so it prints last there and the line of group 3 comes directly below it.
    const QString code = QStringLiteral("002001001001001001");
    const QString name = QStringLiteral("CONCILIACION AUTOMATICA DE CUENTAS CORRIENTES Y DE AHORRO "
                                        "DE TODAS LAS SUCURSALES");
    m_fixture.exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                  "cod_prog, act_usua, act_esta) values (?, ?, ?, ?, ?, 'OPERA', "
                                  "'A')"),
                   {ListingFixture::GroupAreas,
                    code,
                    name,
                    code.left(15),
                    QVariant(QMetaType::fromType<QString>())});
    // Runs on every way out, including a failed check, because the other tests compare against the
    // fixture's original rows.
    const auto removeRow = qScopeGuard([&] {
        m_fixture.exec(QStringLiteral("delete from gn_gmenu where cod_gusu = ? and cod_menu = ?"),
                       {ListingFixture::GroupAreas, code});
    });
    const QString pdf = listingFile(QStringLiteral("largos.pdf"));
    const PreviewAnswer answer = exportListing(pdf);
    QVERIFY2(answer.exported, qPrintable(answer.error));
    const PdfPages pages = readWords(pdf);

    // The pieces of the code are joined without a space, unlike the words of the name further
    // down, as the code is broken inside a single word.
    const QList<Word> codeWords = wordsSpelling(pages, code, QString(), 1, 25);
    QVERIFY2(!codeWords.isEmpty(), "the code is not printed whole");
    QVERIFY(codeWords.size() >= 2); // 18 digits do not fit 25 mm: the code wraps
    const QList<Word> nameWords = wordsSpelling(pages, name, QStringLiteral(" "), 27, 97);
    QVERIFY2(!nameWords.isEmpty(), "the name is not printed whole");
    double rowBottom = 0;
    for (const Word &w : codeWords + nameWords)
        rowBottom = std::max(rowBottom, w.box.bottom() / kPtPerMm);
    // The last piece starts below the bottom of the first, so the text really continues on another
    // line and was not merely split into words side by side.
    QVERIFY(codeWords.last().box.top() > codeWords.first().box.bottom());
    QVERIFY(nameWords.last().box.top() > nameWords.first().box.bottom());

    // The next group's line starts below the grown row.
    const QList<Line> lines = linesOf(pages);
    const Line *next = findLine(lines, QStringLiteral("GRUPO : 3"));
    QVERIFY(next);
    // Heights on different pages cannot be compared, so both have to be on one page before the
    // next check means anything.
    QCOMPARE(next->page, codeWords.first().page);
    QVERIFY2(next->top > rowBottom,
             qPrintable(QStringLiteral("%1 <= %2").arg(next->top).arg(rowBottom)));
}

// The host keeps its window's size and position per user in its settings, and a user without
// one gets the default size.
void tst_Listing::hostRemembersItsWindowPerUser()
{
    const QString config = m_out.filePath(QStringLiteral("config"));
    QDir().mkpath(config + QStringLiteral("/rulfex"));
    {
        // The inner block matters: QSettings writes its file at the latest when it is destroyed,
        // so the geometry is on disk before the host starts. The window is never shown and serves
        // only to produce a geometry of 900 by 600.
        QMainWindow shape;
        shape.resize(900, 600);
        QSettings settings(config + QStringLiteral("/rulfex/rulfex.conf"), QSettings::IniFormat);
        settings.setValue(QStringLiteral("ventanas/OPERA"), shape.saveGeometry());
    }
    // The host inherits this and looks for its settings below the prepared folder, away from those
    // of whoever runs the tests.
    qputenv("XDG_CONFIG_HOME", config.toUtf8());
    // The screenshot's size is taken as the window's size. A run that fails leaves no image, and
    // the empty size then fails the comparison.
    const auto shotOf = [this](const QString &user) {
        const QString shot = listingFile(QStringLiteral("ventana-%1.png").arg(user));
        QByteArray err;
        const int rc = runHost(
            m_fixture.databasePath(), user, QStringLiteral("--screenshot"), shot, nullptr, &err);
        if (rc != 0)
            qWarning() << err;
        return QImage(shot).size();
    };
    const QSize opera = shotOf(QStringLiteral("OPERA"));
    const QSize auditor = shotOf(QStringLiteral("AUDITOR"));
    // Removed before the comparisons, since a failed one leaves the test at once.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(opera, QSize(900, 600));
    // No geometry was stored for this user, so the window has the default size and not the one
    // kept for OPERA.
    QCOMPARE(auditor, QSize(1024, 720));
    // Both users' windows are kept now.
    QSettings settings(config + QStringLiteral("/rulfex/rulfex.conf"), QSettings::IniFormat);
    // Reads the file again after both runs; the key for AUDITOR can only have been written by the
    // host.
    QVERIFY(settings.contains(QStringLiteral("ventanas/OPERA")));
    QVERIFY(settings.contains(QStringLiteral("ventanas/AUDITOR")));
}

// Cancels the listing's progress as soon as it shows. The check runs as a posted call, which the
// progress dialog's own event processing delivers between two groups whatever the time.
void cancelProgressWhenShown(int attemptsLeft = 100000)
{
    // Queued, so the call returns at once and the check happens later, when events are processed.
    // Each check that finds no progress dialog posts the next one.
    QMetaObject::invokeMethod(
        qApp,
        [attemptsLeft] {
            if (auto *progress
                = qobject_cast<QProgressDialog *>(QApplication::activeModalWidget())) {
                // The dialog's push button is its cancel button, so clicking it has the same
                // effect as a user's click.
                if (auto *cancel = progress->findChild<QPushButton *>()) {
                    cancel->click();
                    return;
                }
            }
            // Counts down, so the checks end after a fixed number even when no progress dialog
            // ever appears.
            if (attemptsLeft > 0)
                cancelProgressWhenShown(attemptsLeft - 1);
        },
        Qt::QueuedConnection);
}

// A listing whose preparation is cancelled shows no preview, and the main form comes back as
// after a finished run: the flag down, the group that was current, its nodes and its tree.
void tst_Listing::cancellingThePreparationLeavesNothingHalfDone()
{
    moveToGroup(ListingFixture::GroupAreas);
    const QString treeBefore = treeCaptions(FrmGnGmenu->TreeView1);
    rulfex::ListingReport &listing = *DtmGnGMenu->frxRptGnMenu;
    // With no delay the dialog appears at once, however fast this small listing is prepared. The
    // guard restores the delay on every way out, since the report object is shared by all tests.
    listing.ProgressDelayMs = 0;
    const auto restoreDelay = qScopeGuard([&listing] { listing.ProgressDelayMs = 400; });

    // Any other modal window (the preview) would be a fault: it is noted and closed.
    MessageRecorder messages;
    bool previewShown = false;
    QTimer guard;
    guard.setInterval(10);
    // A preview would block the click below for good, so it is closed here; previewShown then
    // makes the test fail instead of hanging.
    connect(&guard, &QTimer::timeout, &guard, [&previewShown] {
        QWidget *modal = QApplication::activeModalWidget();
        if (modal && !qobject_cast<QProgressDialog *>(modal)) {
            previewShown = true;
            modal->close();
        }
    });
    guard.start();
    // Posted before the click, which keeps control until the run has ended.
    cancelProgressWhenShown();
    FrmGnGmenu->spbReporte->click();
    guard.stop();
    QVERIFY(!previewShown);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(!FrmGnGmenu->gBoReporte);
    QCOMPARE(currentGroup(), ListingFixture::GroupAreas);
    QCOMPARE(loadedMenuCodes(), m_fixture.listedCodes(ListingFixture::GroupAreas));
    QCOMPARE(treeCaptions(FrmGnGmenu->TreeView1), treeBefore);
    // Cancelling is the user's own choice, so neither an error nor any other message may appear.
    QCOMPARE(messages.count(), 0);
}

// A listing whose preparation outlasts the delay of its progress dialog: the host exports once
// the preview comes, not the progress dialog that shows first.
void tst_Listing::hostWaitsOutALongPreparation()
{
    // A database of its own, because this many rows would change the page counts and codes that
    // the other tests expect from the fixture.
    TestBackend backend(TestBackend::Kind::LocalSqlite);
    QString error;
    QVERIFY2(backend.start(error), qPrintable(error));
    // 200 groups of 500 nodes: the run reports its progress group by group.
    QVERIFY2(backend.exec(QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) with "
                                         "recursive g(i) as (select 1 union all select i + 1 "
                                         "from g where i < 200) select i, 'GRUPO ' || i from g"),
                          &error),
             qPrintable(error));
    // Joining the two counters without a condition gives every pair, 200 times 500 or 100000 rows.
    // The padding makes j = 7 into 001007 and j = 500 into 001500, so codes are unique within a
    // group.
    QVERIFY2(backend.exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                         "cod_nodo, act_usua, act_esta) with recursive "
                                         "g(i) as (select 1 union all select i + 1 from g "
                                         "where i < 200), n(j) as (select 1 union all select "
                                         "j + 1 from n where j < 500) select i, printf('001%03d', "
                                         "j), 'Opcion ' || j, '001', 'OPERA', 'A' from g, n"),
                          &error),
             qPrintable(error));
    // The new database needs the user that the host signs in with below.
    QVERIFY2(backend.addUser(QStringLiteral("OPERA"), 1, false, error, QStringLiteral("AD")),
             qPrintable(error));
    const QString path = listingFile(QStringLiteral("grande.pdf"));
    QByteArray out, err;
    const int rc = runHost(
        backend.database(), QStringLiteral("OPERA"), QStringLiteral("--listing"), path, &out, &err);
    QVERIFY2(rc == 0, err.constData());
    // Reaching a file that is not empty shows that the host waited for the preview itself and
    // exported from it.
    QVERIFY(QFileInfo(path).size() > 0);
}

// Creates a QApplication, which the form, the preview and the dialogs need.
QTEST_MAIN(tst_Listing)
#include "tst_listing.moc"
