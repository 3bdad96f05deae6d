// The pop-up commands that look at the menus whole, run as a person runs them on the real form
// and dialogs, through the in-process server on a real SQLite file.

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "menu/UGnGmenu.h"
#include "menu/URevisarMenu.h"

#include <QLineEdit>

#include <QAction>
#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

const QString checkDialog = QStringLiteral("TFrmRevisarMenu");

// An orphaned branch (its parent 009 is missing) and an entry whose program is not in the
// catalogue, beside the sample menu.
MenuRows brokenMenu()
{
    // By code, the sample menu has VENTAS 001, COMPRAS 002 with PEDIDOS 002001 and PROVEEDORES
    // 002002 below it, ORDENES 002001001 under PEDIDOS, and CAJA 003.
    MenuRows rows = sampleMenu();
    rows.append({"009001", "PERDIDO", "009", {}});
    // Its own parent, 009001, is present and PED01 is a known program, so this row gives no
    // finding of its own. It is here to show that a repair carries the whole branch.
    rows.append({"009001001", "FACTURAS", "009001", QStringLiteral("PED01")});
    // CAJA 003 exists, so the only thing wrong with this entry is its program, and it still shows
    // in the tree.
    rows.append({"003001", "VIEJO", "003", QStringLiteral("NOEXISTE")});
    return rows;
}

// Joins columns 1 and 2 of each finding, code and kind, as in "003001 programa-inexistente". With
// no list in the dialog it returns no lines, so the caller's comparison fails rather than a null
// pointer being read.
QStringList shownFindings(QWidget *dialog)
{
    const auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstHallazgos"));
    QStringList lines;
    for (int i = 0; list && i < list->topLevelItemCount(); ++i)
        lines.append(list->topLevelItem(i)->text(1) + QLatin1Char(' ')
                     + list->topLevelItem(i)->text(2));
    return lines;
}

// Callers use the result without a null check: the button has to exist even for a user who may not
// repair, and only its visibility differs.
QPushButton *repairButton(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("BtnReparar"));
}

// As a mouse does it: a click, then the second press that makes it a double click.
void doubleClick(QTreeWidget *list, QTreeWidgetItem *item)
{
    // visualItemRect() works in viewport coordinates, so the row has to be scrolled into view
    // before its centre is a point that can be clicked.
    list->scrollToItem(item);
    const QPoint at = list->visualItemRect(item).center();
    // An item view takes its mouse events on the viewport, not on the tree widget itself, and the
    // point was worked out in the viewport's coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void closeDialog(QWidget *dialog)
{
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnCerrar")),
                      Qt::LeftButton);
}

} // namespace

// Each test arms a ModalAnswer with what to do in the dialog, then triggers the form's action. The
// answer has to come first, because the dialog opens and finishes inside trigger(); answered()
// afterwards proves that it opened at all, since otherwise the checks in the lambda would be
// skipped unnoticed.
class TestMenuInsightDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void checkListsTheFindingsAndRepairs();
    void doubleClickGoesToTheNode();
    void hiddenNodeIsShownByItsPathOfCodes();
    void auditorGetsNoRepair();
    void whereUsedFromAProgramEntry();
    void whereUsedOfATypedCode();
    void compareWithAnotherGroup();
    void viewAsAMember();

private:
    // One test object serves the whole run, so this member outlives each test and init() has to
    // give it new data every time.
    MenuFixture m_fixture;
};

void TestMenuInsightDialogs::init()
{
    // The running test's name goes to the fixture, so the tests do not share one database name.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
    // Only group 1 gets a menu here. Tests that need a second group add its rows themselves,
    // before openModule().
    m_fixture.addRows(1, brokenMenu());
}

void TestMenuInsightDialogs::cleanup()
{
    // A failed check returns from the test at once, but Qt Test still calls cleanup(), so the
    // module is closed here and not at the end of each test.
    m_fixture.closeModule();
}

void TestMenuInsightDialogs::checkListsTheFindingsAndRepairs()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    // The starting point for the last check: with 009 missing, the branch is stored but cannot be
    // reached from the top of the tree.
    QVERIFY(!treeText(FrmGnGmenu->TreeView1).contains(QStringLiteral("PERDIDO")));
    ModalAnswer answer(checkDialog, [](QWidget *dialog) {
        QCOMPARE(shownFindings(dialog),
                 (QStringList {"003001 programa-inexistente", "009001 padre-ausente"}));
        QVERIFY(repairButton(dialog)->isVisible());
        QTest::mouseClick(repairButton(dialog), Qt::LeftButton);
        // The dialog stays open and lists its findings anew. The repair deals with the missing
        // parent only; the entry with the unknown program is left for a person to correct.
        QCOMPARE(shownFindings(dialog), QStringList {"003001 programa-inexistente"});
        closeDialog(dialog);
    });
    FrmGnGmenu->RevisarMenu1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    // 001 to 003 are taken: the recovered area takes 004, the branch goes under it.
    QCOMPARE(m_fixture.stored(1, "004", "nom_menu").toString(), QStringLiteral("RECUPERADOS"));
    QCOMPARE(m_fixture.stored(1, "004001", "nom_menu").toString(), QStringLiteral("PERDIDO"));
    // The child moves with its branch: 009001001 becomes 004001001, and its parent column changes
    // from 009001 to 004001 to match.
    QCOMPARE(m_fixture.stored(1, "004001001", "cod_nodo").toString(), QStringLiteral("004001"));
    QCOMPARE(m_fixture.stored(1, "004001", "act_usua").toString(), QStringLiteral("OPERA"));
    // The tree shows the branch again.
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("PERDIDO")));
}

void TestMenuInsightDialogs::doubleClickGoesToTheNode()
{
    m_fixture.openModule();
    // Starting on VENTAS makes sure that the selection checked at the end comes from the double
    // click and was not there before.
    FrmGnGmenu->TreeView1->setCurrentItem(
        findNode(FrmGnGmenu->TreeView1, QStringLiteral("VENTAS")));
    ModalAnswer answer(checkDialog, [](QWidget *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstHallazgos"));
        // Row 0 is the entry with the unknown program, whose node is in the tree. The code is
        // checked first so that a change in the order of findings fails here and not later.
        QTreeWidgetItem *item = list->topLevelItem(0);
        QCOMPARE(item->text(1), QStringLiteral("003001"));
        // Nothing closes the dialog afterwards: the double click itself has to end it for
        // trigger() to return.
        doubleClick(list, item);
    });
    FrmGnGmenu->RevisarMenu1->trigger();
    QVERIFY(answer.answered());
    QTreeWidgetItem *current = FrmGnGmenu->TreeView1->currentItem();
    QVERIFY(current);
    QCOMPARE(TFrmGnGmenu::DatoDeNodo(current)->lstCodMenu, QStringLiteral("003001"));
}

void TestMenuInsightDialogs::hiddenNodeIsShownByItsPathOfCodes()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer answer(checkDialog, [](QWidget *dialog) {
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstHallazgos"));
        QTreeWidgetItem *item = list->topLevelItem(1);
        QCOMPARE(item->text(1), QStringLiteral("009001"));
        // Column 3 holds the place of the node. This one hangs from no visible parent, so the
        // column shows its code where a path of names would otherwise stand.
        QCOMPARE(item->text(3), QStringLiteral("009001"));
        doubleClick(list, item);
    });
    FrmGnGmenu->RevisarMenu1->trigger();
    QVERIFY(answer.answered());
    // The double click cannot select a node that the tree lacks, so the user gets exactly one
    // message saying so.
    QCOMPARE(recorder.count(), 1);
    QVERIFY2(recorder.lastText().contains(QStringLiteral("no se muestra en el árbol")),
             qPrintable(recorder.lastText()));
}

void TestMenuInsightDialogs::auditorGetsNoRepair()
{
    m_fixture.openModule(QStringLiteral("AUDITOR"));
    const QStringList before = m_fixture.codes(1);
    ModalAnswer answer(checkDialog, [](QWidget *dialog) {
        // The auditor sees the same two findings as any other user; only the means to repair them
        // is hidden.
        QCOMPARE(shownFindings(dialog).size(), 2);
        QVERIFY(!repairButton(dialog)->isVisible());
        closeDialog(dialog);
    });
    FrmGnGmenu->RevisarMenu1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(m_fixture.codes(1), before);
}

// Takes columns 0, 2 and 3 of each use: group, path of names and code, as in "2|ALMACEN > ORDENES
// DE ALMACEN|007001". Column 1 is left out.
QStringList shownUses(QWidget *dialog)
{
    const auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstUsos"));
    QStringList lines;
    for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem *item = list->topLevelItem(i);
        lines.append(QStringList {item->text(0), item->text(2), item->text(3)}.join('|'));
    }
    return lines;
}

void TestMenuInsightDialogs::whereUsedFromAProgramEntry()
{
    // The same program under another name, code and group, so the search has to go by program and
    // look beyond the current group.
    m_fixture.addRows(2,
                      {{"007", "ALMACEN", "0", {}},
                       {"007001", "ORDENES DE ALMACEN", "007", QStringLiteral("PED01")}});
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->setCurrentItem(
        findNode(FrmGnGmenu->TreeView1, QStringLiteral("ORDENES [PED01]")));
    ModalAnswer answer(QStringLiteral("TFrmDondeSeUsa"), [](QWidget *dialog) {
        QCOMPARE(dialog->findChild<QLineEdit *>(QStringLiteral("EdtPrograma"))->text(),
                 QStringLiteral("PED01"));
        // The orphaned entry under the missing 009 is not reached by any menu.
        QCOMPARE(shownUses(dialog),
                 (QStringList {"1|COMPRAS > PEDIDOS > ORDENES|002001001",
                               "2|ALMACEN > ORDENES DE ALMACEN|007001"}));
        auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstUsos"));
        // Row 1 belongs to group 2 while the form is on group 1, so going there means changing the
        // group first and then selecting the node in its tree.
        doubleClick(list, list->topLevelItem(1));
    });
    FrmGnGmenu->DondeSeUsa1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(DtmGnGMenu->QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger(), 2);
    QTreeWidgetItem *current = FrmGnGmenu->TreeView1->currentItem();
    QVERIFY(current);
    QCOMPARE(TFrmGnGmenu::DatoDeNodo(current)->lstCodMenu, QStringLiteral("007001"));
}

void TestMenuInsightDialogs::whereUsedOfATypedCode()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    FrmGnGmenu->TreeView1->setCurrentItem(
        findNode(FrmGnGmenu->TreeView1, QStringLiteral("VENTAS")));
    ModalAnswer answer(QStringLiteral("TFrmDondeSeUsa"), [](QWidget *dialog) {
        auto *code = dialog->findChild<QLineEdit *>(QStringLiteral("EdtPrograma"));
        // VENTAS has no program, so the box starts empty and the code has to be typed.
        QCOMPARE(code->text(), QString());
        // Typed in small letters on purpose: the search has to find PED01 all the same.
        QTest::keyClicks(code, QStringLiteral("ped01"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnBuscar")),
                          Qt::LeftButton);
        QCOMPARE(shownUses(dialog), QStringList {"1|COMPRAS > PEDIDOS > ORDENES|002001001"});
        // The X is added to what the box already holds, which gives a code that no entry uses. The
        // earlier result has to go from the list, and no message appears.
        QTest::keyClicks(code, QStringLiteral("X"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnBuscar")),
                          Qt::LeftButton);
        QVERIFY(shownUses(dialog).isEmpty());
        closeDialog(dialog);
    });
    FrmGnGmenu->DondeSeUsa1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
}

void TestMenuInsightDialogs::compareWithAnotherGroup()
{
    // Nodes are paired by their path of names, without regard to case or accents, and not by code.
    // "Ventas" 004 pairs with VENTAS 001 and PROVEEDORES 005002 with 002002, so neither is listed
    // as a difference; ÓRDENES pairs with ORDENES and differs only in its program.
    m_fixture.addRows(2,
                      {{"004", "Ventas", "0", {}},
                       {"005", "COMPRAS", "0", {}},
                       {"005001", "Pedidos", "005", {}},
                       {"005001001", "ÓRDENES", "005001", QStringLiteral("PED02")},
                       {"005002", "PROVEEDORES", "005", {}},
                       {"006", "TESORERÍA", "0", {}}});
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("TFrmCompararGrupos"), [](QWidget *dialog) {
        auto *groups = dialog->findChild<QComboBox *>(QStringLiteral("CmbGrupo"));
        QCOMPARE(groups->count(), 1); // every group but the current one
        QCOMPARE(groups->itemText(0), QStringLiteral("2 - VENTAS"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnComparar")),
                          Qt::LeftButton);
        const auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstDiferencias"));
        QStringList lines;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem *item = list->topLevelItem(i);
            lines.append(QStringList {item->text(0),
                                      item->text(1),
                                      item->text(2),
                                      item->text(3),
                                      item->text(4),
                                      item->text(5)}
                             .join('|'));
        }
        // The columns are kind, path, code in group 1, code in group 2, program in group 1 and
        // program in group 2. A node found on one side leaves the other side's columns empty, as
        // TESORERÍA does with its 006 in the fourth. The orphaned PERDIDO branch is not compared,
        // as no path leads to it.
        QCOMPARE(lines,
                 (QStringList {"Otro programa|COMPRAS > PEDIDOS > ORDENES|002001001|005001001|"
                               "PED01|PED02",
                               "Solo en el grupo 1|CAJA|003|||",
                               "Solo en el grupo 1|CAJA > VIEJO|003001||NOEXISTE|",
                               "Solo en el grupo 2|TESORERÍA||006||"}));
        closeDialog(dialog);
    });
    FrmGnGmenu->CompararGrupos1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
}

void TestMenuInsightDialogs::viewAsAMember()
{
    // NOMINA is not installed: its entry goes, and the submenu that was only there for it.
    m_fixture.addRows(1,
                      {{"001001", "LIQUIDACION", "001", {}},
                       {"001001001", "LIQUIDAR", "001001", QStringLiteral("NOM01")},
                       {"001002", "FACTURACION", "001", {}},
                       {"001002001", "FACTURAS", "001002", QStringLiteral("FAC01")}});
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("TFrmVerComoUsuario"), [](QWidget *dialog) {
        QTest::keyClicks(dialog->findChild<QLineEdit *>(QStringLiteral("EdtUsuario")),
                         QStringLiteral("OPERA"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnVer")),
                          Qt::LeftButton);
        // CAJA > VIEJO points to a program not in the catalogue; CAJA was not empty, so it goes.
        QCOMPARE(treeText(dialog->findChild<QTreeWidget *>(QStringLiteral("ArbolEfectivo"))),
                 QStringLiteral("VENTAS{0,0}(FACTURACION{0,0}(FACTURAS [FAC01]{0,0})); "
                                "COMPRAS{0,0}(PEDIDOS{0,0}(ORDENES [PED01]{0,0}); "
                                "PROVEEDORES{0,0})"));
        closeDialog(dialog);
    });
    FrmGnGmenu->VerComoUsuario1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
}

// The Q_OBJECT class is declared in a .cpp, so the file that moc generates for it has to be
// included after the class.
QTEST_MAIN(TestMenuInsightDialogs)
#include "tst_menuinsightdialogs.moc"
