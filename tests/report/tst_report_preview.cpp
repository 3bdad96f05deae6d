// The preview window, driven through its own commands on the offscreen platform.

#include "ReportTestSupport.h"

#include "platform/report/preview/PageSetupDialog.h"
#include "platform/report/preview/PreviewPageView.h"
#include "platform/report/preview/ReportPreview.h"
#include "server/SqliteStorage.h"

#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPrinter>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>

#include <functional>

using namespace rulfex::report;
using reporttest::ListingData;

namespace {

// Runs `answer` on the first modal window of type T that opens after the call (polling, so the
// caller can then start the command that opens it). The polling ends with `scope`, so an answer
// never runs after the test that asked for it.
template<typename T>
void whenModal(QObject *scope, const std::function<void(T *)> &answer, int attempts = 500)
{
    // Each look is a fresh single shot 10 ms later, so the polling goes on inside the event loop
    // that a modal window runs. With 500 attempts there are at most 501 looks, a little over 5
    // seconds. Using `scope` as the timer's context drops a pending look when `scope` is
    // destroyed.
    QTimer::singleShot(10, scope, [scope, answer, attempts] {
        // The active modal widget is the one on top, so while a window of another type covers it
        // the cast gives null and the polling goes on.
        auto *widget = qobject_cast<T *>(QApplication::activeModalWidget());
        if (widget && widget->isVisible()) {
            // The answer runs inside the nested event loop of the window it answers. Returning
            // here without a new timer makes it run at most once for each call.
            answer(widget);
            return;
        }
        // Running out of attempts is silent. Tests that need to know whether the window came set a
        // flag or a text in their answer and check it afterwards.
        if (attempts > 0)
            whenModal<T>(scope, answer, attempts - 1);
    });
}

// Answers a file dialog as a user does: goes to the file's folder, waits until the dialog has
// read it (it reads folders in the background and then updates its name field), types the name
// and accepts.
void answerFileDialog(QFileDialog *dialog, const QString &path)
{
    const QFileInfo file(path);
    auto *model = dialog->findChild<QFileSystemModel *>();
    // The spy has to exist before the folder changes, or a load that finishes during
    // setDirectory() would go unnoticed.
    QSignalSpy loaded(model, &QFileSystemModel::directoryLoaded);
    dialog->setDirectory(file.absolutePath());
    // The result of the wait is not checked: if no signal comes, the typing starts after 2 seconds
    // anyway.
    if (loaded.isEmpty())
        loaded.wait(2000);
    // This is the object name Qt gives the name field of its own widget-based dialog, and a native
    // dialog would have no such child.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    // A save dialog may open with a suggested name, and the typed keys would otherwise be mixed
    // with it.
    name->clear();
    QTest::keyClicks(name, file.fileName());
    QTest::keyClick(name, Qt::Key_Return);
}

// Looks a command up by its object name. A wrong name ends the whole run with qFatal, so the
// result is never null and callers use it unchecked.
QAction *command(QWidget &preview, const char *name)
{
    auto *action = preview.findChild<QAction *>(QString::fromLatin1(name));
    if (!action)
        qFatal("the preview has no action %s", name);
    return action;
}

} // namespace

// Qt Test runs init() before and cleanup() after each test function, and once for each row of a
// data-driven one, so every case starts with a newly prepared report, a visible preview and an
// empty folder. The slots ending in _data supply the rows of the test with the same name.
class TestReportPreview : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void opensAtFullSizeOnTheFirstPage();
    void toolBarFitsAtTheStartingWidth();
    void zooms_data();
    void zooms();
    void fitsTheWidthAgainWhenResized();
    void navigatesPages();
    void findsText();
    void outlineLeadsToTheGroup();
    void exportsWithoutAFileDialog_data();
    void exportsWithoutAFileDialog();
    void refusesExportsItCannotWrite_data();
    void refusesExportsItCannotWrite();
    void exportsThroughTheFileDialog();
    void fileDialogLeavesTheDatabaseToItsStorage();
    void cancellingTheProgressLeavesNoFile();
    void printsEveryPage();
    void pageSetupPreparesAgain();
    void savesAndOpensPreparedReports();
    void showReportIsModal();

private:
    // The order of these members matters if they are destroyed together: the last declared goes
    // first, so the preview goes before the report it was built on, and the report before its
    // data.
    std::unique_ptr<ListingData> m_data;
    std::unique_ptr<Report> m_report;
    std::unique_ptr<ReportPreview> m_preview;
    std::unique_ptr<QTemporaryDir> m_temp;
    // Gives a path inside this test's folder without creating anything there.
    QString dir(const QString &file) const { return m_temp->filePath(file); }

    // Searches the preview on each call, so it must not be used while m_preview is empty, as it is
    // in showReportIsModal().
    PreviewPageView *view() const { return m_preview->findChild<PreviewPageView *>(); }
};

// The order is fixed: the template is loaded, then the data attached, then the pages prepared, and
// the preview is built from the finished report.
void TestReportPreview::init()
{
    m_temp = std::make_unique<QTemporaryDir>();
    // Five entries for five groups, a number several tests rely on: five outline items, five
    // matches of the group heading and five reloads when the report is prepared again.
    m_data = std::make_unique<ListingData>(std::vector<int> {20, 60, 5, 70, 10});
    m_report = std::make_unique<Report>();
    m_report->LoadFromFile(reporttest::fixturePath(QStringLiteral("listing.json")));
    m_data->attach(*m_report);
    m_report->PrepareReport();
    m_preview = std::make_unique<ReportPreview>(*m_report);
    m_preview->show();
    // Until the window is exposed its layout is not final, and the tests compare sizes of the
    // viewport, the page and the tool bar.
    QVERIFY(QTest::qWaitForWindowExposed(m_preview.get()));
}

// Takes things down in the reverse order of init(), since the preview was built on the report and
// the report is attached to the data. Resetting an already empty pointer does nothing, so a test
// may drop the preview itself. The folder is removed when the next init() replaces m_temp.
void TestReportPreview::cleanup()
{
    m_preview.reset();
    m_report.reset();
    m_data.reset();
}

void TestReportPreview::opensAtFullSizeOnTheFirstPage()
{
    QVERIFY(m_preview->isModal());
    QCOMPARE(m_preview->zoom(), 1.0);
    QCOMPARE(m_preview->zoomMode(), ReportPreview::ZoomMode::Factor);
    QCOMPARE(m_preview->currentPage(), 0);
    // The navigation test needs room to move: it goes to the second page, the third, and the one
    // before the last.
    QVERIFY(m_preview->pageCount() >= 4);
    // 100 %: a millimetre of paper is a millimetre of screen.
    const double pxPerMm = m_preview->logicalDpiX() / 25.4;
    QCOMPARE(view()->scale(), pxPerMm);
    // 215.9 mm is the width of Letter paper. At 96 dpi a millimetre is about 3.78 pixels, which
    // gives a page of about 816 pixels, rounded up, plus the view's margin on both sides.
    QCOMPARE(view()->width(), int(std::ceil(215.9 * pxPerMm)) + 2 * PreviewPageView::kMargin);
    // The spin box counts pages from 1, while currentPage() counts from 0.
    QCOMPARE(m_preview->findChild<QSpinBox *>(QStringLiteral("pageSpin"))->value(), 1);
    QVERIFY(m_preview->findChild<QLabel *>(QStringLiteral("pageCountLabel"))
                ->text()
                .contains(QString::number(m_preview->pageCount())));
    QVERIFY(!command(*m_preview, "actPriorPage")->isEnabled());
    QVERIFY(m_preview->windowTitle().contains(QStringLiteral("Listado de grupos")));
}

void TestReportPreview::zooms_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("expected"); // a factor, "width" or "page"
    QTest::newRow("zoom in") << QStringList {"actZoomIn"} << "1.25";
    // Two steps down from 1 reach 0.5, so the row covers a sequence of steps and not just one.
    QTest::newRow("zoom out twice") << QStringList {"actZoomOut", "actZoomOut"} << "0.5";
    QTest::newRow("fit width") << QStringList {"actFitWidth"} << "width";
    QTest::newRow("fit page") << QStringList {"actFitPage"} << "page";
    // Fitting the page and zooming in first leave a factor that depends on the window size, and
    // the last command must still end at exactly 1.
    QTest::newRow("back to 100 %") << QStringList {"actFitPage", "actZoomIn", "actZoom100"} << "1";
}

void TestReportPreview::zooms()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, expected);
    for (const QString &name : commands)
        command(*m_preview, qPrintable(name))->trigger();
    auto *viewport = m_preview->findChild<QScrollArea *>(QStringLiteral("pageScroll"))->viewport();
    // The view's size includes its margin on each side. Taking it off both the view and the
    // viewport leaves the paper and the room it can fill.
    const int pageWidth = view()->width() - 2 * PreviewPageView::kMargin;
    const int pageHeight = view()->height() - 2 * PreviewPageView::kMargin;
    const int freeWidth = viewport->width() - 2 * PreviewPageView::kMargin;
    const int freeHeight = viewport->height() - 2 * PreviewPageView::kMargin;
    if (expected == u"width") {
        QCOMPARE(m_preview->zoomMode(), ReportPreview::ZoomMode::FitWidth);
        // One pixel of difference is allowed because the scaled page size is rounded to whole
        // pixels.
        QVERIFY(qAbs(pageWidth - freeWidth) <= 1);
    } else if (expected == u"page") {
        QCOMPARE(m_preview->zoomMode(), ReportPreview::ZoomMode::FitPage);
        QVERIFY(pageWidth <= freeWidth + 1 && pageHeight <= freeHeight + 1);
        // Fitting inside is not enough, since a tiny page would do that too. At least one side has
        // to fill the room it has.
        QVERIFY(qAbs(pageWidth - freeWidth) <= 1 || qAbs(pageHeight - freeHeight) <= 1);
    } else {
        QCOMPARE(m_preview->zoom(), expected.toDouble());
        QCOMPARE(view()->scale(), expected.toDouble() * m_preview->logicalDpiX() / 25.4);
    }
}

void TestReportPreview::fitsTheWidthAgainWhenResized()
{
    command(*m_preview, "actFitWidth")->trigger();
    const double before = m_preview->zoom();
    m_preview->resize(m_preview->width() + 300, m_preview->height());
    // The new factor may arrive with a later resize or layout event, so the check retries instead
    // of reading it at once.
    QTRY_VERIFY(m_preview->zoom() > before);
    auto *viewport = m_preview->findChild<QScrollArea *>(QStringLiteral("pageScroll"))->viewport();
    // Comparing the full widths is the same as comparing paper with free room, because the margins
    // would come off both sides.
    QTRY_VERIFY(qAbs(view()->width() - viewport->width()) <= 1);
}

void TestReportPreview::navigatesPages()
{
    const int last = m_preview->pageCount() - 1;
    command(*m_preview, "actNextPage")->trigger();
    QCOMPARE(m_preview->currentPage(), 1);
    QCOMPARE(view()->page(), 1);
    command(*m_preview, "actLastPage")->trigger();
    QCOMPARE(m_preview->currentPage(), last);
    QVERIFY(!command(*m_preview, "actNextPage")->isEnabled());
    command(*m_preview, "actNextPage")->trigger(); // stays on the last page
    QCOMPARE(m_preview->currentPage(), last);
    command(*m_preview, "actPriorPage")->trigger();
    QCOMPARE(m_preview->currentPage(), last - 1);
    command(*m_preview, "actFirstPage")->trigger();
    QCOMPARE(m_preview->currentPage(), 0);
    auto *spin = m_preview->findChild<QSpinBox *>(QStringLiteral("pageSpin"));
    // Page 3 in the spin box is index 2 in the preview. For the same reason the maximum is last +
    // 1, the number of pages.
    spin->setValue(3);
    QCOMPARE(m_preview->currentPage(), 2);
    QCOMPARE(spin->maximum(), last + 1);
}

void TestReportPreview::findsText()
{
    const QString wanted = QStringLiteral("Nodo 3 del grupo 4");
    // A direct search of the pages gives the expected page and rectangle. Exactly one hit means
    // that the command has just one right place to go.
    const auto hits = m_preview->pages().find(wanted, Qt::CaseInsensitive);
    QCOMPARE(hits.size(), std::size_t(1));
    auto *edit = m_preview->findChild<QLineEdit *>(QStringLiteral("findEdit"));
    // The upper-case text matches only if the search started from the find box ignores case.
    edit->setText(wanted.toUpper());
    command(*m_preview, "actFindNext")->trigger();
    QCOMPARE(m_preview->currentPage(), hits.front().page);
    QCOMPARE(view()->highlight(), hits.front().rect);

    // Several matches: each next one, then around to the first.
    edit->setText(QStringLiteral("GRUPO :"));
    // Starting from the first page fixes where the round of matches begins, whatever the earlier
    // search left behind.
    command(*m_preview, "actFirstPage")->trigger();
    QList<int> pages;
    for (int i = 0; i < 6; ++i) {
        command(*m_preview, "actFindNext")->trigger();
        pages << m_preview->currentPage();
    }
    QCOMPARE(pages.first(), 0);
    QCOMPARE(pages.last(), 0); // five groups, the sixth search wraps
    // The wrapped sixth result is left out, and the five before it must not go backwards. Equal
    // neighbours are fine, as two groups may start on one page: 0, 0, 2, 3, 3 would pass.
    QVERIFY(std::is_sorted(pages.begin(), pages.end() - 1));

    edit->setText(QStringLiteral("no está en ninguna página"));
    QVERIFY(!m_preview->findNext());
    // A failed search must also clear the mark of the previous match, or the page would still show
    // an old hit.
    QVERIFY(view()->highlight().isNull());
    QVERIFY(m_preview->findChild<QLabel *>(QStringLiteral("statusLabel"))
                ->text()
                .contains(QStringLiteral("No se encontró")));
}

void TestReportPreview::outlineLeadsToTheGroup()
{
    auto *tree = m_preview->findChild<QTreeWidget *>(QStringLiteral("outlineTree"));
    QVERIFY(tree->isVisible());
    QCOMPARE(tree->topLevelItemCount(), 5);
    // Items count from 0, so index 3 is the fourth group, and the outline entry at the same index
    // holds its page.
    QTreeWidgetItem *fourth = tree->topLevelItem(3);
    QCOMPARE(fourth->text(0), QStringLiteral("4 Grupo 4"));
    const int page = m_preview->pages().outline.at(3).page;
    // The preview opens on page 0, so a target there would let the test pass even if the click did
    // nothing.
    QVERIFY(page > 0);
    const QRect rect = tree->visualItemRect(fourth);
    // visualItemRect() is in viewport coordinates, so the click goes to the viewport and not to
    // the tree itself.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
    QCOMPARE(m_preview->currentPage(), page);
    command(*m_preview, "actOutline")->trigger();
    QVERIFY(!tree->isVisible());
}

void TestReportPreview::exportsWithoutAFileDialog_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    // An empty format leaves the choice to the ending of the file name.
    QTest::newRow("pdf by ending") << "listado.pdf"
                                   << "";
    QTest::newRow("png by name") << "listado.png"
                                 << "png";
    // The ending says nothing here, so the format decides. Its upper case also shows that names
    // are accepted in either case.
    QTest::newRow("bmp, other ending") << "listado.imagen"
                                       << "BMP";
    QTest::newRow("rtf") << "listado.rtf"
                         << "rtf";
}

void TestReportPreview::exportsWithoutAFileDialog()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    const QString path = dir(file);
    bool ok = false;
    // The slot as a caller that knows only its name reaches it.
    QVERIFY(QMetaObject::invokeMethod(m_preview.get(),
                                      "exportTo",
                                      Qt::DirectConnection,
                                      Q_RETURN_ARG(bool, ok),
                                      Q_ARG(QString, path),
                                      Q_ARG(QString, format)));
    // A false result shows the preview's own error text in the test log.
    QVERIFY2(ok, qPrintable(m_preview->lastError()));
    QVERIFY(m_preview->lastError().isEmpty());
    // The size limit only tells a file with real content from an empty or barely started one.
    QVERIFY(QFileInfo(path).size() > 1000);
    if (file.endsWith(u".pdf"))
        QCOMPARE(reporttest::pdfPageTexts(path).size(), m_preview->pageCount());
}

void TestReportPreview::refusesExportsItCannotWrite_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing folder") << "no-existe/listado.pdf"
                                    << ""
                                    << "no existe o no se puede";
    QTest::newRow("unknown ending") << "listado.docx"
                                    << ""
                                    << "«docx»";
    // The ending would do, but the format that was asked for takes precedence, so the error names
    // xls and not pdf.
    QTest::newRow("unknown format") << "listado.pdf"
                                    << "xls"
                                    << "«xls»";
}

void TestReportPreview::refusesExportsItCannotWrite()
{
    QFETCH(QString, file);
    QFETCH(QString, format);
    QFETCH(QString, error);
    QVERIFY(!m_preview->exportTo(dir(file), format));
    QVERIFY2(m_preview->lastError().contains(error), qPrintable(m_preview->lastError()));
    // Callers that reach the preview by name read the error as a property, which must agree with
    // the getter.
    QVERIFY(m_preview->property("lastError").toString() == m_preview->lastError());
    // Hidden files are listed too, so a leftover temporary file would also fail the test.
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
    QVERIFY(!m_preview->findChild<QWidget *>(QStringLiteral("previewError"))); // no box asked
}

void TestReportPreview::exportsThroughTheFileDialog()
{
    QObject scope;
    const QString path = dir(QStringLiteral("desde-menu.rtf"));
    QString suggested;
    // The answer is set up before the command is triggered, because the command returns only after
    // its dialog has closed.
    whenModal<QFileDialog>(&scope, [&](QFileDialog *dialog) {
        // The suggestion is read first, since answering the dialog replaces it with the typed
        // name.
        suggested = dialog->selectedFiles().value(0);
        answerFileDialog(dialog, path);
    });
    command(*m_preview, "actExportRtf")->trigger();
    QVERIFY(QFileInfo(suggested).fileName().endsWith(QStringLiteral(".rtf")));
    QVERIFY(QFileInfo::exists(path));
    QVERIFY(QFileInfo(path).size() > 1000);
}

// The export dialog shows the folder of the database that this process has open, while another
// process writes to it. The dialog may list and type the files by name, but must not open them:
// a descriptor closed on the database would drop this process's locks, and the other process,
// taking itself for the last one, would delete the write-ahead log still in use here.
void TestReportPreview::fileDialogLeavesTheDatabaseToItsStorage()
{
    using rulfex::server::OpenMode;
    using rulfex::server::SqliteStorage;
    const QString database = dir(QStringLiteral("menu.sqlite"));
    auto storage = std::make_unique<SqliteStorage>(database, OpenMode::Create);
    storage->execute(QStringLiteral("create table notas (id integer primary key, texto text)"));
    storage->execute(QStringLiteral("insert into notas (texto) values ('de este proceso')"));
    // The side files show that the database is in write-ahead mode and in use here. Without them
    // the dialog would have nothing to disturb.
    QVERIFY(QFileInfo::exists(database + QStringLiteral("-wal")));
    QVERIFY(QFileInfo::exists(database + QStringLiteral("-shm")));

    QObject scope;
    QStringList types;
    whenModal<QFileDialog>(&scope, [&](QFileDialog *dialog) {
        auto *model = dialog->findChild<QFileSystemModel *>();
        dialog->setDirectory(m_temp->path());
        const auto typed = [&] {
            types.clear();
            for (const char *suffix : {"", "-wal", "-shm"}) {
                // The model gives an invalid index for a file it has not listed yet. That becomes
                // an empty string, which makes typed() return false and the check try again.
                const QModelIndex file = model->index(database + QLatin1String(suffix));
                types.append(file.isValid() ? model->type(file) : QString());
            }
            return !types.contains(QString());
        };
        QTRY_VERIFY(typed()); // every file listed with its type, as the user sees them
        // The dialog is only there to list the folder, so it is closed without exporting.
        dialog->reject();
    });
    command(*m_preview, "actExportPdf")->trigger();
    // The list stays empty if the dialog was never answered, so this also proves that the files
    // were looked at.
    QCOMPARE(types.size(), 3);

    // Runs the helper program next to the test binary on the same database. It counts as done only
    // if it ends within 60 seconds, without a crash and with exit code 0. Its output goes to this
    // test's own output.
    const auto writeElsewhere = [&database] {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedChannels);
        writer.start(QCoreApplication::applicationDirPath() + QStringLiteral("/storage_writer"),
                     {database, QStringLiteral("9")});
        return writer.waitForFinished(60000) && writer.exitStatus() == QProcess::NormalExit
            && writer.exitCode() == 0;
    };
    const auto count = [](SqliteStorage &s) {
        return s.query(QStringLiteral("select count(*) from notas")).rows.value(0).value(0).toInt();
    };
    const auto first = [](SqliteStorage &s) {
        return s.query(QStringLiteral("select texto from notas where id = 1"))
            .rows.value(0)
            .value(0)
            .toString();
    };

    // The other process comes and goes twice; this one sees its work each time and adds its own
    // in between...
    QVERIFY(writeElsewhere());
    // One row from this process and nine from the other make 10. The row added next makes 11, and
    // the second run brings it to 20.
    QCOMPARE(count(*storage), 10);
    QCOMPARE(first(*storage), QStringLiteral("renombrada"));
    storage->execute(QStringLiteral("insert into notas (texto) values ('después')"));
    QVERIFY(writeElsewhere());
    QCOMPARE(count(*storage), 20);
    // The connection has to close before the file is opened again, so that the checks below read
    // what was really kept.
    storage.reset();

    // ...and nothing of either is lost once both have closed.
    SqliteStorage reopened(database, OpenMode::Existing);
    QCOMPARE(count(reopened), 20);
    QCOMPARE(first(reopened), QStringLiteral("renombrada"));
    // This row was written between the two runs of the other process, so losing the log in use
    // here would show in it.
    QCOMPARE(reopened.query(QStringLiteral("select count(*) from notas where texto = 'después'"))
                 .rows.value(0)
                 .value(0)
                 .toInt(),
             1);
    QCOMPARE(reopened.query(QStringLiteral("pragma integrity_check")).rows.value(0).value(0),
             QVariant(QStringLiteral("ok")));
}

// Every command of the toolbar is on it at the width the preview opens with (none hidden behind
// the extension arrow), the find box is wide enough to type in, and printing has its icon.
void TestReportPreview::toolBarFitsAtTheStartingWidth()
{
    auto *toolBar = m_preview->findChild<QToolBar *>(QStringLiteral("previewToolBar"));
    QVERIFY(toolBar);
    QTRY_VERIFY(toolBar->isVisible());
    // The arrow is an internal child of Qt's tool bar with this name. It may be missing or just
    // hidden, and both mean that nothing overflowed.
    auto *extension = toolBar->findChild<QWidget *>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY(!extension || !extension->isVisible());
    for (QAction *action : toolBar->actions()) {
        QWidget *button = toolBar->widgetForAction(action);
        QVERIFY2(button && button->isVisible(), qPrintable(action->objectName()));
        // A child's geometry is in its parent's coordinates, so it can be compared directly with
        // the tool bar's own rectangle.
        QVERIFY2(toolBar->rect().contains(button->geometry()), qPrintable(action->objectName()));
    }
    auto *find = m_preview->findChild<QLineEdit *>(QStringLiteral("findEdit"));
    // Wide enough means room for 16 letters x in the box's own font, so the limit follows the font
    // and not a fixed number of pixels.
    QVERIFY(find->width() >= find->fontMetrics().horizontalAdvance(QLatin1Char('x')) * 16);
    QVERIFY(!command(*m_preview, "actPrint")->icon().isNull());
    QVERIFY(command(*m_preview, "actPrint")->icon().cacheKey()
            != m_preview->style()->standardIcon(QStyle::SP_FileDialogDetailedView).cacheKey());
}

void TestReportPreview::cancellingTheProgressLeavesNoFile()
{
    QObject scope;
    // With no delay the progress window appears at once, and the export cannot finish before there
    // is something to cancel.
    m_preview->setProgressDelay(0);
    m_preview->exportOptions().dpi = 300; // slow enough to be cancelled between pages
    bool seen = false;
    whenModal<QProgressDialog>(&scope, [&](QProgressDialog *progress) {
        seen = true;
        QCOMPARE(progress->objectName(), QStringLiteral("exportProgress"));
        progress->cancel();
    });
    const QString path = dir(QStringLiteral("cancelado.png"));
    QVERIFY(!m_preview->exportTo(path));
    // A failed export alone does not prove a cancellation, so the test also requires that the
    // window was seen and that the error speaks of it.
    QVERIFY(seen);
    QVERIFY(m_preview->lastError().contains(QStringLiteral("cancelada")));
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

void TestReportPreview::printsEveryPage()
{
    QPrinter printer(QPrinter::HighResolution);
    // Printing to PDF needs no real printer and leaves a file whose pages can be read back.
    printer.setOutputFormat(QPrinter::PdfFormat);
    const QString path = dir(QStringLiteral("impreso.pdf"));
    printer.setOutputFileName(path);
    QVERIFY2(m_preview->printOn(printer), qPrintable(m_preview->lastError()));
    const QStringList pages = reporttest::pdfPageTexts(path);
    QCOMPARE(pages.size(), m_preview->pageCount());
    // The closing total belongs on the last page, so finding it there shows that the print ran to
    // the end of the report.
    QVERIFY(pages.last().contains(QStringLiteral("Número de grupos listados:")));
    // Letter is 8.5 x 11 inches, and at 72 points to the inch that is 612 x 792.
    QCOMPARE(reporttest::pdfInfo(path, QStringLiteral("Page size")),
             QStringLiteral("612 x 792 pts (letter)"));
}

void TestReportPreview::pageSetupPreparesAgain()
{
    QObject scope;
    const int portraitPages = m_preview->pageCount();
    // Preparing the report in init() already ran the data, so the record is emptied to count only
    // what the dialog causes.
    m_data->reloads.clear();
    bool answered = false;
    whenModal<PageSetupDialog>(&scope, [&](PageSetupDialog *dialog) {
        answered = true;
        // It opens on the report's own page: Letter, portrait, 10 mm.
        QCOMPARE(dialog->pageLayout().pageSize().id(), QPageSize::Letter);
        QVERIFY(dialog->findChild<QRadioButton *>(QStringLiteral("portraitRadio"))->isChecked());
        QCOMPARE(dialog->findChild<QDoubleSpinBox *>(QStringLiteral("marginTopSpin"))->value(),
                 10.0);
        QTest::mouseClick(dialog->findChild<QRadioButton *>(QStringLiteral("landscapeRadio")),
                          Qt::LeftButton);
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    command(*m_preview, "actPageSetup")->trigger();
    QVERIFY(answered);
    // Letter is 215.9 x 279.4 mm. Turned to landscape it is 279.4 x 215.9, which rounds to 279 x
    // 216.
    QCOMPARE(m_preview->pages().pages.front().size.toSize(), QSize(279, 216));
    QVERIFY(m_preview->pageCount() > portraitPages); // less height, more pages
    QCOMPARE(m_data->reloads.size(), 5); // the data ran again
    QCOMPARE(m_preview->currentPage(), 0);

    // Margins that leave no room for the data are refused; the pages stay as they were.
    const int pages = m_preview->pageCount();
    QString shownError;
    whenModal<PageSetupDialog>(&scope, [&](PageSetupDialog *dialog) {
        // Two margins of 90 mm take 180 of the 215.9 mm that the landscape sheet is high, leaving
        // about 36 mm.
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("marginTopSpin"))->setValue(90);
        dialog->findChild<QDoubleSpinBox *>(QStringLiteral("marginBottomSpin"))->setValue(90);
        // The second answer is set up before OK is clicked, so it is already polling when the
        // error box opens.
        whenModal<QMessageBox>(&scope, [&](QMessageBox *box) {
            shownError = box->text();
            box->accept();
        });
        dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
    });
    command(*m_preview, "actPageSetup")->trigger();
    QVERIFY2(shownError.contains(QStringLiteral("no dejan espacio")), qPrintable(shownError));
    QCOMPARE(m_preview->pageCount(), pages);
    // The refused margins must not stay in the template either, or the next preparation would use
    // them.
    QCOMPARE(m_report->reportTemplate().pages.front().marginTop, 10.0);
}

void TestReportPreview::savesAndOpensPreparedReports()
{
    QObject scope;
    const QString path = dir(QStringLiteral("listado.rfp"));
    QVERIFY(m_preview->savePrepared(path));
    // This preview starts from an empty prepared report, with no Report or data behind it, so
    // whatever it shows later comes from the file.
    ReportPreview other {PreparedReport {}};
    QVERIFY(other.loadPrepared(path));
    QCOMPARE(other.pageCount(), m_preview->pageCount());
    QCOMPARE(other.pages().pageText(1), m_preview->pages().pageText(1));
    QCOMPARE(other.windowTitle(), m_preview->windowTitle());

    // Through the open command and its dialog, on a file that is not a prepared report.
    const QString bogus = dir(QStringLiteral("otro.rfp"));
    QFile file(bogus);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("esto no es un reporte");
    file.close();
    QString shownError;
    whenModal<QFileDialog>(&scope, [&](QFileDialog *dialog) {
        answerFileDialog(dialog, bogus);
        // Asked for after the file dialog has been answered, in time for the error box that
        // follows once the file has been read.
        whenModal<QMessageBox>(&scope, [&](QMessageBox *box) {
            shownError = box->text();
            box->accept();
        });
    });
    command(other, "actOpen")->trigger();
    QVERIFY2(shownError.contains(QStringLiteral("no es un reporte preparado válido")),
             qPrintable(shownError));
    QCOMPARE(other.pageCount(), m_preview->pageCount()); // the pages shown before stay
}

void TestReportPreview::showReportIsModal()
{
    QObject scope;
    // The preview from init() is modal too, and whenModal() would take it for the one that
    // ShowReport() opens.
    m_preview.reset();
    const QString path = dir(QStringLiteral("modal.pdf"));
    bool exported = false;
    whenModal<ReportPreview>(&scope, [&](ReportPreview *preview) {
        QMetaObject::invokeMethod(preview,
                                  "exportTo",
                                  Qt::DirectConnection,
                                  Q_RETURN_ARG(bool, exported),
                                  Q_ARG(QString, path),
                                  Q_ARG(QString, QString()));
        // Closing the window is what lets ShowReport() return, so this must come after the export.
        preview->close();
    });
    m_data->reloads.clear();
    // Blocks until the preview is closed, so the answer above has already run when the checks
    // below start.
    ReportPreview::ShowReport(*m_report, true);
    QVERIFY(exported);
    QCOMPARE(m_data->reloads.size(), 5); // prepared again before showing
    QVERIFY(QFileInfo::exists(path));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included because
// the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestReportPreview)
#include "tst_report_preview.moc"
