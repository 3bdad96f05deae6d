// The comparison of two groups as a person meets it: both trees side by side with the differences
// marked and kept in step, the list of differences that chooses nodes in both trees, and the
// comparison report through the real report engine (preview, print, PDF and RTF read back), on
// the real form and dialogs over a real SQLite file.

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "menu/UCompararGrupos.h"
#include "menu/UGnGmenu.h"
#include "platform/dataset/Exception.h"
#include "reports/RCompararGrupos.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// ModalAnswer compares this with the objectName of the active modal window.
const QString compareDialog = QStringLiteral("TFrmCompararGrupos");

// Group 2 against the sample menu of group 1: one entry with another program, an area with a
// submenu only in the first, a submenu under a matched area and an area only in the second.
void addComparedMenus(MenuFixture &fixture)
{
    // Nodes are paired by caption and place, not by code: VENTAS 001 meets Ventas 004, and COMPRAS
    // 002 meets COMPRAS 005, with case and accents ignored. That leaves five differences: 003 and
    // 003001 only in the first group, 005003 and 006 only in the second, and 002001001 against
    // 005001001 with programs PED01 and PED02. The tests below count on these codes.
    MenuRows first = sampleMenu();
    first.append({"003001", "ARQUEO", "003", {}});
    fixture.addRows(1, first);
    fixture.addRows(2,
                    {{"004", "Ventas", "0", {}},
                     {"005", "COMPRAS", "0", {}},
                     {"005001", "Pedidos", "005", {}},
                     {"005001001", "ÓRDENES", "005001", QStringLiteral("PED02")},
                     {"005002", "PROVEEDORES", "005", {}},
                     {"005003", "DEVOLUCIONES", "005", {}},
                     {"006", "TESORERÍA", "0", {}}});
}

QTreeWidget *tree(QWidget *dialog, const char *name)
{
    return dialog->findChild<QTreeWidget *>(QLatin1String(name));
}

QTreeWidget *firstTree(QWidget *dialog)
{
    return tree(dialog, "ArbolPrimero");
}

QTreeWidget *secondTree(QWidget *dialog)
{
    return tree(dialog, "ArbolSegundo");
}

// Searches column 1, which holds the code, through all levels; the caption would not do, since
// paired nodes can have the same one in both trees.
QTreeWidgetItem *nodeByCode(QTreeWidget *tree, const QString &code)
{
    const QList<QTreeWidgetItem *> found
        = tree->findItems(code, Qt::MatchExactly | Qt::MatchRecursive, 1);
    return found.isEmpty() ? nullptr : found.first();
}

// A tree can keep a current item after its selection is cleared, so both are checked; an empty
// text means that nothing is chosen.
QString currentCode(const QTreeWidget *tree)
{
    const QTreeWidgetItem *current = tree->currentItem();
    return current && current->isSelected() ? current->text(1) : QString();
}

void click(QTreeWidget *tree, QTreeWidgetItem *item)
{
    // The click needs a point inside the viewport, so the item is scrolled into view before its
    // rectangle is read.
    tree->scrollToItem(item);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(item).center());
}

void clickButton(QWidget *dialog, const char *name)
{
    // The button is looked up by objectName and has to exist in the dialog. When it opens a modal
    // window, this call returns only after that window has closed.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QLatin1String(name)), Qt::LeftButton);
}

// The text of a PDF as poppler lays it out, one printed line per line.
QString pdfText(const QString &pdf)
{
    QProcess reader;
    reader.start(QStringLiteral("pdftotext"),
                 {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // A missing program, a timeout of 60 seconds and a bad exit code all give an empty text, which
    // callers report as a failure.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return {};
    return QString::fromUtf8(reader.readAllStandardOutput());
}

// The texts of an RTF file as unrtf reads them (it writes Latin-1), without its own remarks.
QString rtfText(const QString &rtf)
{
    QProcess reader;
    reader.start(QStringLiteral("unrtf"), {QStringLiteral("--text"), rtf});
    // Fails with an empty text in the same way as pdfText.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0)
        return {};
    QStringList lines = QString::fromLatin1(reader.readAllStandardOutput()).split(u'\n');
    lines.removeIf([](const QString &line) { return line.startsWith(QLatin1String("###")); });
    return lines.join(u'\n');
}

// Words of a line that the layout may space out as it likes.
QRegularExpression lineOf(const QStringList &words)
{
    // Words are escaped so that they match literally, and the gap between them may be any white
    // space, line breaks included: CAJA and 003 match across a wide column gap or a wrapped line.
    QStringList escaped;
    for (const QString &word : words)
        escaped.append(QRegularExpression::escape(word));
    return QRegularExpression(escaped.join(QStringLiteral("\\s+")));
}

// What every rendering of the fixture's comparison must say, in this order.
const QList<QStringList> expectedReportLines {
    {"COMPARACIÓN", "DE", "MENÚS"},
    {"Grupo", "1:", "1", "-", "ADMINISTRADORES"},
    {"Grupo", "2:", "2", "-", "VENTAS"},
    {"Solo", "en", "el", "grupo", "1", "-", "ADMINISTRADORES:", "2"},
    {"CAJA", "003"},
    {"CAJA", ">", "ARQUEO", "003001"},
    {"Solo", "en", "el", "grupo", "2", "-", "VENTAS:", "2"},
    {"COMPRAS", ">", "DEVOLUCIONES", "005003"},
    {"TESORERÍA", "006"},
    {"En", "los", "dos", "grupos", "con", "otro", "programa:", "1"},
    {"COMPRAS", ">", "PEDIDOS", ">", "ORDENES", "002001001", "PED01", "005001001", "PED02"},
    {"Total", "de", "diferencias:", "5"},
    {"Usuario:", "OPERA"},
};

// Empty when every expected line is found, in order; otherwise the first one missing.
QString firstMissingLine(const QString &text)
{
    // Each search starts where the last match ended, so the right lines in the wrong order fail
    // too: CAJA 003 counts only after the heading of group 1.
    qsizetype from = 0;
    for (const QStringList &words : expectedReportLines) {
        const QRegularExpressionMatch match = lineOf(words).match(text, from);
        if (!match.hasMatch())
            return words.join(QLatin1Char(' '));
        from = match.capturedEnd();
    }
    return {};
}

} // namespace

class TestCompareGroups : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void bothTreesMarkTheDifferences_data();
    void bothTreesMarkTheDifferences();
    void choosingANodeChoosesItsMatch_data();
    void choosingANodeChoosesItsMatch();
    void expandingFollowsTheMatch();
    void choosingADifferenceSelectsItInBothTrees_data();
    void choosingADifferenceSelectsItInBothTrees();
    void reportButtonsWaitForAComparison();
    void refusedComparisonKeepsWhatWasShown();
    void reportFormats_data();
    void reportFormats();
    void reportOfEqualGroups();
    void longReportRepeatsItsHeadings();
    void previewFromTheDialog();
    void printFromTheDialog();

private:
    // Opens the comparison with group 2 from the form and runs `check` on the dialog.
    void compareAndCheck(const std::function<void(QWidget *dialog)> &check);

    MenuFixture m_fixture;
    // Shared by all tests of the class, so each output file has its own name; printFromTheDialog
    // relies on its file not being there yet.
    QTemporaryDir m_out;
};

// Runs before each test and each data row, so a test that deletes a group cannot disturb the next
// one. The rows are written before the module opens on them.
void TestCompareGroups::init()
{
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
    addComparedMenus(m_fixture);
    m_fixture.openModule();
}

void TestCompareGroups::cleanup()
{
    // Only the windows go here; the database stays until the next init replaces it.
    m_fixture.closeModule();
}

// The answer is armed first, because trigger does not return until the dialog has closed. The
// dialog's own proposal of groups is compared, as nothing is chosen in it. A failed check returns
// from the check function only, so BtnCerrar is still clicked and the test goes on to its end.
void TestCompareGroups::compareAndCheck(const std::function<void(QWidget *dialog)> &check)
{
    MessageRecorder recorder;
    ModalAnswer answer(compareDialog, [&check](QWidget *dialog) {
        clickButton(dialog, "BtnComparar");
        check(dialog);
        clickButton(dialog, "BtnCerrar");
    });
    FrmGnGmenu->CompararGrupos1->trigger();
    // Without this, a dialog that never opened would let the test pass with none of its checks
    // run.
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
}

void TestCompareGroups::bothTreesMarkTheDifferences_data()
{
    QTest::addColumn<bool>("inFirst");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("mark");

    QTest::newRow("other program, left") << true << "002001001"
                                         << "Otro programa";
    QTest::newRow("other program, right") << false << "005001001"
                                          << "Otro programa";
    QTest::newRow("area only in the first") << true << "003"
                                            << "Solo en el primero";
    // A node below an unmatched one has no partner either, so it carries the same mark as its
    // parent.
    QTest::newRow("its submenu") << true << "003001"
                                 << "Solo en el primero";
    QTest::newRow("submenu only in the second") << false << "005003"
                                                << "Solo en el segundo";
    QTest::newRow("area only in the second") << false << "006"
                                             << "Solo en el segundo";
    // A pair that differs only in the case of its captions has no mark at all.
    QTest::newRow("matched, case apart") << false << "004"
                                         << "";
    QTest::newRow("matched, accents apart") << true << "002001"
                                            << "";
}

void TestCompareGroups::bothTreesMarkTheDifferences()
{
    QFETCH(bool, inFirst);
    QFETCH(QString, code);
    QFETCH(QString, mark);
    compareAndCheck([&](QWidget *dialog) {
        // The headers show which groups were compared: 1 on the left and 2 on the right.
        QCOMPARE(firstTree(dialog)->headerItem()->text(0), QStringLiteral("1 - ADMINISTRADORES"));
        QCOMPARE(secondTree(dialog)->headerItem()->text(0), QStringLiteral("2 - VENTAS"));
        QTreeWidgetItem *node = nodeByCode(inFirst ? firstTree(dialog) : secondTree(dialog), code);
        QVERIFY(node);
        // After a comparison the trees are fully open, so a difference deep in a branch is in
        // sight.
        QVERIFY(node->isExpanded() || node->childCount() == 0);
        QCOMPARE(node->text(3), mark);
        // Besides the words, a marked node has its own icon and colour.
        QCOMPARE(!node->icon(3).isNull(), !mark.isEmpty());
        // An item whose foreground was never set returns a default brush, whose style is NoBrush.
        QCOMPARE(node->foreground(0).style() != Qt::NoBrush, !mark.isEmpty());
        // The other tree never shows a node that only this one has.
        if (mark.contains(QStringLiteral("Solo")))
            QVERIFY(!nodeByCode(inFirst ? secondTree(dialog) : firstTree(dialog), code));
    });
}

void TestCompareGroups::choosingANodeChoosesItsMatch_data()
{
    QTest::addColumn<bool>("inFirst");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("other"); // chosen in the other tree; empty: nothing

    // The paired codes differ between the groups, so a match found by code instead of by caption
    // would fail here.
    QTest::newRow("matched submenu") << true << "002001"
                                     << "005001";
    QTest::newRow("matched, from the right") << false << "005002"
                                             << "002002";
    QTest::newRow("other program") << true << "002001001"
                                   << "005001001";
    // 005003 has no partner, but its parent 005 is paired with 002, so the other tree goes to that
    // nearest match above.
    QTest::newRow("only in the second, under a match") << false << "005003"
                                                       << "002";
    // Neither 003001 nor its parent 003 has a partner, so there is nothing to choose on the other
    // side.
    QTest::newRow("only in the first, no match above") << true << "003001"
                                                       << "";
    QTest::newRow("area only in the second") << false << "006"
                                             << "";
}

void TestCompareGroups::choosingANodeChoosesItsMatch()
{
    QFETCH(bool, inFirst);
    QFETCH(QString, chosen);
    QFETCH(QString, other);
    compareAndCheck([&](QWidget *dialog) {
        QTreeWidget *from = inFirst ? firstTree(dialog) : secondTree(dialog);
        QTreeWidget *to = inFirst ? secondTree(dialog) : firstTree(dialog);
        // A node chosen before, so that an empty answer means the other tree let go of it.
        click(to, to->topLevelItem(0));
        click(from, nodeByCode(from, chosen));
        // The tree that was clicked must keep its own choice while the other one follows.
        QCOMPARE(currentCode(from), chosen);
        QCOMPARE(currentCode(to), other);
        // Saves a picture for one data row, and only when the variable names a folder; the folder
        // must exist, or the save fails the test.
        const QString shots = qEnvironmentVariable("RULFEX_SCREENSHOT_DIR");
        if (!shots.isEmpty() && QTest::currentDataTag() == QLatin1String("other program"))
            QVERIFY(dialog->grab().save(shots + QStringLiteral("/comparar-grupos.png")));
    });
}

void TestCompareGroups::expandingFollowsTheMatch()
{
    compareAndCheck([](QWidget *dialog) {
        QTreeWidget *left = firstTree(dialog);
        QTreeWidget *right = secondTree(dialog);
        // The click makes the node current; the Left key then collapses it, as it does for an open
        // node in a tree view.
        click(left, nodeByCode(left, "002"));
        QTest::keyClick(left, Qt::Key_Left);
        QVERIFY(!nodeByCode(left, "002")->isExpanded());
        QVERIFY(!nodeByCode(right, "005")->isExpanded());
        QVERIFY(nodeByCode(right, "005001")->isExpanded()); // only the matched node follows

        // The same pair driven from the right, which shows that the trees follow each other in
        // both directions.
        click(right, nodeByCode(right, "005"));
        QTest::keyClick(right, Qt::Key_Right);
        QVERIFY(nodeByCode(left, "002")->isExpanded());

        // A node without a match moves nothing on the other side.
        click(left, nodeByCode(left, "003"));
        QTest::keyClick(left, Qt::Key_Left);
        QVERIFY(!nodeByCode(left, "003")->isExpanded());
        // A top node without children never counts as expanded, so it is let through by its child
        // count.
        for (int i = 0; i < right->topLevelItemCount(); ++i)
            QVERIFY(right->topLevelItem(i)->isExpanded() || !right->topLevelItem(i)->childCount());
    });
}

void TestCompareGroups::choosingADifferenceSelectsItInBothTrees_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");

    // The list starts with the changed program, then has the nodes only in the first group and
    // then those only in the second. The report puts the changed programs last, so row numbers
    // here do not follow its lines.
    QTest::newRow("other program") << 0 << "002001001"
                                   << "005001001";
    QTest::newRow("area only in the first") << 1 << "003"
                                            << "";
    QTest::newRow("only in the first, below it") << 2 << "003001"
                                                 << "";
    // The side that lacks the node shows the nearest matched parent: 002 is the partner of 005,
    // which holds 005003.
    QTest::newRow("only in the second, under a match") << 3 << "002"
                                                       << "005003";
    QTest::newRow("area only in the second") << 4 << ""
                                             << "006";
}

void TestCompareGroups::choosingADifferenceSelectsItInBothTrees()
{
    QFETCH(int, row);
    QFETCH(QString, first);
    QFETCH(QString, second);
    compareAndCheck([&](QWidget *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstDiferencias"));
        // Guards the row numbers in the data: with fewer entries, topLevelItem would return null
        // for the last ones.
        QCOMPARE(list->topLevelItemCount(), 5);
        // The node is shown even inside a branch the user had collapsed.
        for (QTreeWidget *side : {firstTree(dialog), secondTree(dialog)})
            side->collapseAll();
        click(list, list->topLevelItem(row));
        QCOMPARE(currentCode(firstTree(dialog)), first);
        QCOMPARE(currentCode(secondTree(dialog)), second);
        for (QTreeWidget *side : {firstTree(dialog), secondTree(dialog)}) {
            // The rectangle of an item inside a collapsed branch is not valid, so this proves that
            // the branch was opened again. A side with nothing chosen is skipped.
            if (QTreeWidgetItem *current = side->currentItem(); current && current->isSelected())
                QVERIFY(side->visualItemRect(current).isValid());
        }
    });
}

void TestCompareGroups::reportButtonsWaitForAComparison()
{
    MessageRecorder recorder;
    // compareAndCheck would click BtnComparar before the check runs, so this test arms its own
    // answer to see the buttons beforehand.
    ModalAnswer answer(compareDialog, [](QWidget *dialog) {
        for (const char *name : {"BtnVistaPrevia", "BtnImprimir"}) {
            const auto *button = dialog->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY(button->isVisible());
            QVERIFY(!button->isEnabled());
        }
        clickButton(dialog, "BtnComparar");
        for (const char *name : {"BtnVistaPrevia", "BtnImprimir"})
            QVERIFY(dialog->findChild<QPushButton *>(QLatin1String(name))->isEnabled());
        clickButton(dialog, "BtnCerrar");
    });
    FrmGnGmenu->CompararGrupos1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
}

void TestCompareGroups::refusedComparisonKeepsWhatWasShown()
{
    // An error message is expected here, while compareAndCheck demands none, so the dialog is
    // driven directly.
    MessageRecorder recorder;
    ModalAnswer answer(compareDialog, [this, &recorder](QWidget *dialog) {
        clickButton(dialog, "BtnComparar");
        // The tree is kept as text, since the items themselves could be replaced by the second
        // comparison.
        const QString shown = treeText(secondTree(dialog));
        QVERIFY(shown.contains(QStringLiteral("TESORERÍA")));
        // The other group goes while the dialog is open, as another administrator may do.
        m_fixture.exec(QStringLiteral("delete from gn_gmenu where cod_gusu = 2"));
        // The group goes after its menu rows, so no row is left pointing to a missing group.
        m_fixture.exec(QStringLiteral("delete from gn_gusua where cod_gusu = 2"));
        clickButton(dialog, "BtnComparar");
        QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
        QCOMPARE(recorder.lastText(), QStringLiteral("El grupo de usuarios 2 no existe."));
        // The refusal leaves both trees as the first comparison filled them, and does not empty
        // one side.
        QCOMPARE(treeText(secondTree(dialog)), shown);
        QVERIFY(nodeByCode(firstTree(dialog), "003"));
        clickButton(dialog, "BtnCerrar");
    });
    FrmGnGmenu->CompararGrupos1->trigger();
    QVERIFY(answer.answered());
}

void TestCompareGroups::reportFormats_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::newRow("pdf") << "comparacion.pdf";
    QTest::newRow("rtf") << "comparacion.rtf";
}

void TestCompareGroups::reportFormats()
{
    QFETCH(QString, fileName);
    QVERIFY(RptCompararGrupos);
    // The comparison writes through the listing's own export filters.
    QCOMPARE(RptCompararGrupos->frxRptCompararGrupos().exports(),
             DtmGnGMenu->frxRptGnMenu->exports());
    // Calls the server method as the form would, through its own connection. The first two
    // arguments are the groups; the third starts empty and is read back after the call as the
    // answer.
    const auto run = [&](const QString &method) {
        rulfex::CallArgs args {{1, false}, {2, false}, {QVariant(), true}};
        FrmGnGmenu->DCOMCnction->AppServerCall(method, args);
        return args.at(2).value;
    };
    const QList<MenuDifferenceRow> differences
        = differenceRowsFromAnswer(run(QStringLiteral("CompararGrupos")));
    RptCompararGrupos->setComparison({1, QStringLiteral("ADMINISTRADORES")},
                                     {2, QStringLiteral("VENTAS")},
                                     differences,
                                     "OPERA");
    const QString path = m_out.filePath(fileName);
    // ExportTo returns the list of files it wrote, here exactly the one asked for.
    QCOMPARE(RptCompararGrupos->ExportTo(path), QStringList {path});
    // The extension chooses the format on export, and the matching reader here.
    const QString text = fileName.endsWith(QLatin1String(".pdf")) ? pdfText(path) : rtfText(path);
    QVERIFY2(!text.isEmpty(), "the file could not be read back");
    // The whole text goes into the failure message, since the missing line alone does not show
    // what was printed instead.
    QVERIFY2(firstMissingLine(text).isEmpty(), qPrintable(firstMissingLine(text) + "\n" + text));
}

// With no differences the report still prints its sections and total, each with a zero.
void TestCompareGroups::reportOfEqualGroups()
{
    RptCompararGrupos->setComparison({1, QStringLiteral("ADMINISTRADORES")},
                                     {1, QStringLiteral("ADMINISTRADORES")},
                                     {},
                                     "OPERA");
    const QString path = m_out.filePath(QStringLiteral("iguales.pdf"));
    RptCompararGrupos->ExportTo(path);
    const QString text = pdfText(path);
    for (const QStringList &words : {QStringList {"ADMINISTRADORES:", "0"},
                                     QStringList {"otro", "programa:", "0"},
                                     QStringList {"Total", "de", "diferencias:", "0"}})
        QVERIFY2(lineOf(words).match(text).hasMatch(), qPrintable(text));

    // A file of no known format is refused and nothing is written.
    const QString odd = m_out.filePath(QStringLiteral("comparacion.doc"));
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, RptCompararGrupos->ExportTo(odd));
    QVERIFY(!QFile::exists(odd));
}

void TestCompareGroups::longReportRepeatsItsHeadings()
{
    QList<MenuDifferenceRow> differences;
    // Numbers divisible by 3 exist only in the second group and the others only in the first: 1
    // has code 001001 on the left, and 3 has 004003 on the right. Of 150 rows that makes 100 and
    // 50.
    for (int i = 1; i <= 150; ++i)
        differences.append(
            {i % 3 ? QStringLiteral("solo-primero") : QStringLiteral("solo-segundo"),
             QStringLiteral("VENTAS > OPCIÓN %1").arg(i),
             i % 3 ? QStringLiteral("001%1").arg(i, 3, 10, QLatin1Char('0')) : QString(),
             i % 3 ? QString() : QStringLiteral("004%1").arg(i, 3, 10, QLatin1Char('0')),
             {},
             {}});
    RptCompararGrupos->setComparison({1, QStringLiteral("ADMINISTRADORES")},
                                     {2, QStringLiteral("VENTAS")},
                                     differences,
                                     "OPERA");
    const QString path = m_out.filePath(QStringLiteral("larga.pdf"));
    RptCompararGrupos->ExportTo(path);
    // pdftotext ends each page with a form feed, so splitting there gives one text per page, and
    // the empty piece after the last is dropped.
    const QStringList pages = pdfText(path).split(QChar(0x0c), Qt::SkipEmptyParts);
    // Repeated headings can only be seen on later pages, so the report must be long enough to have
    // some.
    QVERIFY2(pages.size() >= 3, qPrintable(QString::number(pages.size())));
    for (const QString &page : pages) {
        if (page.trimmed().isEmpty())
            continue;
        QVERIFY(lineOf({"Grupo", "2:", "2", "-", "VENTAS"}).match(page).hasMatch());
        // The column titles are looked for on each page as well, not just the line that names the
        // group.
        QVERIFY(
            lineOf({"CAMINO", "NODO", "1", "PROGRAMA", "1", "NODO", "2"}).match(page).hasMatch());
    }
    const QString all = pages.join(QString());
    // The white space after the number keeps OPCIÓN 10 from standing in for OPCIÓN 1. No row may
    // be lost where a page breaks.
    for (int i = 1; i <= 150; ++i)
        QVERIFY2(all.contains(QRegularExpression(QStringLiteral("OPCIÓN %1\\s").arg(i))),
                 qPrintable(QString::number(i)));
    // The section counts must add up to the total: 100 and 50 make 150.
    QVERIFY(lineOf({"ADMINISTRADORES:", "100"}).match(all).hasMatch());
    QVERIFY(lineOf({"VENTAS:", "50"}).match(all).hasMatch());
    QVERIFY(lineOf({"Total", "de", "diferencias:", "150"}).match(all).hasMatch());
}

void TestCompareGroups::previewFromTheDialog()
{
    const QString path = m_out.filePath(QStringLiteral("vista.pdf"));
    // Set inside the nested answer and checked after the dialog has closed, so the test fails if
    // the preview never appeared.
    bool previewed = false;
    compareAndCheck([&](QWidget *dialog) {
        // Armed before the click on BtnVistaPrevia, because that click does not return while the
        // preview is open. The outer answer has already stopped its timer, so the two do not
        // compete.
        ModalAnswer preview(QStringLiteral("frxRptCompararGruposPreview"), [&](QWidget *window) {
            previewed = true;
            bool exported = false;
            // The export is called by name, so the test needs no header of the preview window.
            // invokeMethod tells whether the call was made, and exported whether it succeeded.
            QVERIFY(QMetaObject::invokeMethod(window,
                                              "exportTo",
                                              Q_RETURN_ARG(bool, exported),
                                              Q_ARG(QString, path),
                                              Q_ARG(QString, QString())));
            QVERIFY(exported);
            // Closing the preview lets the click that opened it return.
            qobject_cast<QDialog *>(window)->accept();
        });
        clickButton(dialog, "BtnVistaPrevia");
        QVERIFY(preview.answered());
    });
    QVERIFY(previewed);
    const QString text = pdfText(path);
    QVERIFY2(firstMissingLine(text).isEmpty(), qPrintable(firstMissingLine(text) + "\n" + text));
}

void TestCompareGroups::printFromTheDialog()
{
    const QString path = m_out.filePath(QStringLiteral("impreso.pdf"));
    compareAndCheck([&](QWidget *dialog) {
        // The printer belongs to the form class, so the plain widget has to be cast to reach it.
        auto *form = qobject_cast<TFrmCompararGrupos *>(dialog);
        QVERIFY(form);
        // The printer is a PDF file here, as a user without a printer chooses it.
        form->printer().setOutputFormat(QPrinter::PdfFormat);
        // The file is set before the print dialog opens, and the dialog is only accepted or
        // rejected, so these settings are the ones used.
        form->printer().setOutputFileName(path);
        {
            // The block ends this answer before the next one is armed for a window of the same
            // name.
            ModalAnswer cancel(QStringLiteral("printDialog"),
                               [](QWidget *print) { qobject_cast<QDialog *>(print)->reject(); });
            clickButton(dialog, "BtnImprimir");
            QVERIFY(cancel.answered());
            // Cancelling the print dialog must leave no file behind; the second round then prints
            // to the same path.
            QVERIFY(!QFile::exists(path));
        }
        ModalAnswer print(QStringLiteral("printDialog"),
                          [](QWidget *window) { qobject_cast<QDialog *>(window)->accept(); });
        clickButton(dialog, "BtnImprimir");
        QVERIFY(print.answered());
    });
    // The printed file must hold the same lines in the same order as the exported and previewed
    // ones.
    const QString text = pdfText(path);
    QVERIFY2(firstMissingLine(text).isEmpty(), qPrintable(firstMissingLine(text) + "\n" + text));
}

// The dialogs are real widgets, so the test runs with a full QApplication.
QTEST_MAIN(TestCompareGroups)
#include "tst_comparegroups.moc"
