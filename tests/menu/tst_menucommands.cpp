// The pop-up commands of the main menu form, run as a person runs them: the command is triggered,
// the real capture dialog is answered by typing and clicking, and the message boxes are answered
// by a recorder. Everything is stored through the in-process server on a real SQLite file.

#include "MenuFixture.h"
#include "OtherDesk.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBCmbCodigoBox.h"
#include "framework/TDBEdit.h"
#include "framework/TZrCmbCodigo.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"
#include "menu/UModulos.h"
#include "platform/dataset/Exception.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

using Kind = MessageService::Kind;

// The refusal text for a code that another row already holds. The tests compare it exactly with
// the recorder's last message, so a change of wording in the form must be repeated here.
const QString kCodeTaken = QStringLiteral("Código de Gestión Ya Existe en la Base de Datos");
const QString kSegmentLength
    = QStringLiteral("Longitud del Código No Válida. El Código Debe Tener 3 Caracteres");

// Makes the node with this caption the current one, which is the node the menu commands act on.
// The caption is the one on screen, so a program entry read from the table needs its code in
// brackets, as in "ORDENES [PED01]". A failed check returns from this helper and not from the test
// that called it, so the test runs on with the failure recorded.
void selectNode(const QString &caption)
{
    QTreeWidgetItem *node = findNode(FrmGnGmenu->TreeView1, caption);
    QVERIFY2(node, qPrintable(caption));
    FrmGnGmenu->TreeView1->setCurrentItem(node);
}

// Replaces the whole text through key events, so that the field's own key handling and signals
// take part, which a call of setText would skip in part. Passing an empty text leaves the field
// cleared.
void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    // The deletion is a step of its own, because typing an empty text sends no key and would leave
    // the selected text in place.
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Moves the combo to the item by keys. From index 2 to a target at 1 the index is reset to -1,
// Home gives 0 and one Down gives 1. When the item is already the current one no key is sent, so
// nothing is reported as activated; a test that needs the signal must pass through another item
// first.
void chooseItem(QComboBox *combo, const QString &shown)
{
    const int index = combo->findText(shown);
    // A missing item gives -1 and ends the helper here, before any key is sent.
    QVERIFY2(index >= 0, qPrintable(shown));
    combo->setFocus();
    // As the keyboard does: each step is a choice of the user, reported as activated.
    if (combo->currentIndex() < 0 || combo->currentIndex() > index) {
        // Starting from no choice makes Home a real change of index, so it is reported even when
        // the target is the first item and the loop below has nothing left to do.
        combo->setCurrentIndex(-1);
        QTest::keyClick(combo, Qt::Key_Home);
    }
    while (combo->currentIndex() < index)
        QTest::keyClick(combo, Qt::Key_Down);
    // Confirms the text and not the index, as a slot run by one of the steps could have refilled
    // the list or moved the choice.
    QCOMPARE(combo->currentText(), shown);
}

QStringList shownItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items.append(combo->itemText(i));
    return items;
}

// Tells whether a refused OK left the dialog in use. An accepted dialog is hidden and fails the
// first test; one covered by another modal window is still visible but fails the second.
bool dialogOpen(const QWidget *dialog)
{
    return dialog->isVisible() && QApplication::activeModalWidget() == dialog;
}

// Gives the code of the current node, but only if that node is also selected, since a tree can
// have a current item that is not highlighted. With no payload or no selection the result is
// empty, which matches none of the codes the tests expect.
QString selectedCode()
{
    const QTreeWidget *tree = FrmGnGmenu->TreeView1;
    const QTreeWidgetItem *current = tree->currentItem();
    const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(current);
    return dato && current->isSelected() ? dato->lstCodMenu.trimmed() : QString();
}

// The node can be seen: every parent expanded and its row inside the tree's visible area.
bool inView(const QTreeWidgetItem *item)
{
    // Climbs from the item to its top-level ancestor; one collapsed ancestor is enough to hide it.
    // A null item skips the loop and gives false at the end.
    for (const QTreeWidgetItem *up = item ? item->parent() : nullptr; up; up = up->parent()) {
        if (!up->isExpanded())
            return false;
    }
    const QTreeWidget *tree = FrmGnGmenu->TreeView1;
    // The whole row must lie inside the viewport, so a row cut off at an edge counts as out of
    // view.
    return item && tree->viewport()->rect().contains(tree->visualItemRect(item));
}

// The sample menu below forty more areas, so that a node at its end lies out of view.
MenuRows tallMenu()
{
    // The loop runs from 4 to 43, padded to three digits: "004" with "AREA 4" up to "043" with
    // "AREA 43". With the sample's three areas that makes 43, so the next proposed area is "044",
    // a number the data rows below rely on.
    MenuRows rows = sampleMenu();
    for (int segment = 4; segment <= 43; ++segment)
        rows.append({QStringLiteral("%1").arg(segment, 3, 10, QLatin1Char('0')),
                     QStringLiteral("AREA %1").arg(segment),
                     QStringLiteral("0"),
                     {}});
    return rows;
}

} // namespace

// Each test follows one pattern: rows go into the table, the module is opened and builds its tree
// from them, a node is selected, and a command is triggered. The recorder and the ModalAnswer must
// exist before the trigger, because the dialog is opened and answered inside that call. Afterwards
// the test compares the table, the tree, the two parallel lists and the dataset state, which must
// be back in Browse so that no pending row is left.
class TestMenuCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so no test depends on the rows or the open module of another.
    void init();
    void cleanup();

    void firstAreaOfAnEmptyMenu();
    void furtherAreaGoesLastUntilTheRebuild();
    void emptyDescriptionOrCancelStoresNothing_data();
    void emptyDescriptionOrCancelStoresNothing();
    void segmentRulesKeepTheDialogOpen();
    void submenuUnderAnArea();
    void submenuNeedsASelectedNode();
    void noChildBelowLevelSix();

    void programEntryUnderASubmenu();
    void anotherModuleDropsTheProgram();
    void programNeedsASelectedNode();
    void addedNodeIsShownAndSelected_data();
    void addedNodeIsShownAndSelected();

    void editChildlessSubmenu();
    void editAreaWithChildrenLocksItsCode();
    void programEditLocksTheCodeOfAParent();
    void editOfAProgramEntry();
    void editKeepsTheProgramWhenItsModuleIsChosenAgain();
    void editedNodeStaysShownAndSelected_data();
    void editedNodeStaysShownAndSelected();

    void deleteRefusedForANodeWithChildren();
    void deleteLeafAfterConfirming_data();
    void deleteLeafAfterConfirming();

    void staleNodeTouchesNoOtherRow_data();
    void staleNodeTouchesNoOtherRow();
    void refusedEditKeepsEverything();
    void refusedDeleteKeepsTheTree();
    void proposalWithoutAGroupLeavesNoRow();
    void twoUsersAddUnderTheSameParent_data();
    void twoUsersAddUnderTheSameParent();

private:
    // One fixture object serves the whole class; init gives it a new database and cleanup closes
    // the module.
    MenuFixture m_fixture;
};

void TestMenuCommands::init()
{
    // The database is named after the running function. The name does not include the data tag, so
    // the rows of one data-driven test pass the same name.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestMenuCommands::cleanup()
{
    // Qt Test also runs this after a failed test, so the forms do not stay open for the next one.
    m_fixture.closeModule();
}

// With no rows there is neither a parent nor a code to count from, so this fixes the starting
// values: an empty prefix, the segment "001" and the parent "0".
void TestMenuCommands::firstAreaOfAnEmptyMenu()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [](QWidget *) {
        QCOMPARE(FrmGestion->LblCodMenu->text(), QStringLiteral("Código de Gestión"));
        QCOMPARE(FrmGestion->LblDescripcion->text(), QStringLiteral("Descripción de Gestion"));
        QCOMPARE(FrmGestion->EdtCodigo1->text(), QString());
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("001"));
        QVERIFY(!FrmGestion->EdtNodo->isEnabled());
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("ventas"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);

    QCOMPARE(m_fixture.codes(1), QStringList {"001"});
    // Typed in lower case and stored in capitals: the descriptions of areas and submenus are
    // turned to upper case by the form.
    QCOMPARE(m_fixture.stored(1, "001", "nom_menu").toString(), QStringLiteral("VENTAS"));
    // An area has no parent row; "0" is stored in its place.
    QCOMPARE(m_fixture.stored(1, "001", "cod_nodo").toString(), QStringLiteral("0"));
    QVERIFY(m_fixture.stored(1, "001", "cod_prog").isNull());
    QCOMPARE(m_fixture.stored(1, "001", "act_esta").toString(), QStringLiteral("A"));
    QCOMPARE(m_fixture.stored(1, "001", "act_usua").toString(), QStringLiteral("OPERA"));

    // The braces hold the node's normal and selected picture: 0 and 1 for a node without children.
    // Nodes with children have other numbers, as the submenu test shows.
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), QStringLiteral("VENTAS{0,1}"));
    QCOMPARE(FrmGnGmenu->ListaDatoMenu.at(0)->lSmNivelOp, qint16(1));
    // ListaDatoMenu and ListaNodosMenu are kept in step, so index 0 must be the new node in both.
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.code(0), QStringLiteral("001"));
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->RecordCount(), 1);
}

// Separates three orders: by code in the table, by time of adding in the tree, and by code again
// once the tree is rebuilt.
void TestMenuCommands::furtherAreaGoesLastUntilTheRebuild()
{
    // The gap between 001 and 005 shows how the proposal is reached. The expected "003" is the two
    // areas plus one; the highest code plus one would be "006" and the first gap "002".
    m_fixture.addRows(1, {{"001", "VENTAS", "0", {}}, {"005", "CAJA", "0", {}}});
    // A row of another group must not count: if it did, the proposal in group 1 would be "004".
    m_fixture.addRows(2, {{"001", "OTRO", "0", {}}});
    m_fixture.openModule();
    // Right after adding a submenu the prefix field is not empty; an area still gets a bare code.
    FrmGestion->EdtCodigo1->setText(QStringLiteral("001"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [](QWidget *) {
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("003"));
        // The code 002 falls between the two stored ones, so the place by code and the place at
        // the end differ and can be told apart.
        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("002"));
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("COMPRAS"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(m_fixture.codes(1), (QStringList {"001", "002", "005"}));
    QCOMPARE(treeText(FrmGnGmenu->TreeView1),
             QStringLiteral("VENTAS{0,1}; CAJA{0,1}; COMPRAS{0,1}"));

    // A move to another group and back orders the siblings by code again.
    DtmGnGMenu->QryGnGusua->Next();
    DtmGnGMenu->QryGnGusua->First();
    QCOMPARE(treeText(FrmGnGmenu->TreeView1),
             QStringLiteral("VENTAS{0,1}; COMPRAS{0,1}; CAJA{0,1}"));
}

void TestMenuCommands::emptyDescriptionOrCancelStoresNothing_data()
{
    QTest::addColumn<bool>("cancel");
    QTest::newRow("accepted with an empty description") << false;
    QTest::newRow("cancelled") << true;
}

// Both ways out of the dialog must undo the row that the command began, without any message.
void TestMenuCommands::emptyDescriptionOrCancelStoresNothing()
{
    QFETCH(bool, cancel);
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    const QString before = treeText(FrmGnGmenu->TreeView1);
    MessageRecorder recorder;
    // The cancelled case types a valid description first, so that nothing but the Cancel button
    // can be the reason why no row is stored. The other case leaves the field empty and presses
    // OK.
    ModalAnswer answer(QStringLiteral("FrmGestion"), [cancel](QWidget *) {
        if (cancel)
            typeInto(FrmGestion->DBEnom_menu, QStringLiteral("NO SE GUARDA"));
        QTest::mouseClick(cancel ? FrmGestion->BitBtn2 : FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), before);
    // Browse and six records show that the started row was discarded from the dataset too, and not
    // just kept out of the table.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->RecordCount(), 6);
}

// Makes three attempts in one opening of the dialog: too short, taken, and accepted. The dialog
// must survive the first two with its fields as typed.
void TestMenuCommands::segmentRulesKeepTheDialogOpen()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [&recorder](QWidget *dialog) {
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("Tesoreria"));

        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("12"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
        // The message can be read right after the click, because the recorder answers it at once
        // and the click returns when the OK handler is done.
        QCOMPARE(recorder.lastText(), kSegmentLength);
        QVERIFY(dialogOpen(dialog));

        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("002"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
        QCOMPARE(recorder.lastText(), kCodeTaken);
        QVERIFY(dialogOpen(dialog));
        // The description already reads in capitals in the field, before anything is stored, and a
        // refusal does not clear it.
        QCOMPARE(FrmGestion->DBEnom_menu->text(), QStringLiteral("TESORERIA"));
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("002"));

        // Letters are accepted: a segment needs three characters, not three digits.
        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("A1B"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar1->trigger();
    QVERIFY(answer.answered());
    // Exactly two errors, one for each refused attempt, so the third went through without a
    // message.
    QCOMPARE(recorder.count(Kind::Error), 2);
    QCOMPARE(m_fixture.stored(1, "A1B", "nom_menu").toString(), QStringLiteral("TESORERIA"));
    // The row whose code was typed in the second attempt keeps its own description.
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString(), QStringLiteral("COMPRAS"));
}

// A child's code is the parent's code followed by its own three characters. COMPRAS is 002 and has
// the children 001 and 002, so the dialog proposes 003 and the row is stored as 002003 with 002 as
// its parent.
void TestMenuCommands::submenuUnderAnArea()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("COMPRAS"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [](QWidget *) {
        QCOMPARE(FrmGestion->LblCodMenu->text(), QStringLiteral("Código de SubMenu"));
        QCOMPARE(FrmGestion->LblDescripcion->text(), QStringLiteral("Descripción de SubMenu"));
        QCOMPARE(FrmGestion->EdtNodo->text(), QStringLiteral("002"));
        QCOMPARE(FrmGestion->EdtDescNodo->text(), QStringLiteral("COMPRAS"));
        QCOMPARE(FrmGestion->EdtCodigo1->text(), QStringLiteral("002"));
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("003"));
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("devoluciones"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar4->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.stored(1, "002003", "cod_nodo").toString(), QStringLiteral("002"));
    QCOMPARE(m_fixture.stored(1, "002003", "nom_menu").toString(), QStringLiteral("DEVOLUCIONES"));
    QVERIFY(m_fixture.stored(1, "002003", "cod_prog").isNull());

    QTreeWidgetItem *area = findNode(FrmGnGmenu->TreeView1, QStringLiteral("COMPRAS"));
    // An area with children shows picture 2 in both states.
    QCOMPARE(TFrmGnGmenu::ImageIndex(area), 2);
    QCOMPARE(TFrmGnGmenu::SelectedIndex(area), 2);
    QCOMPARE(area->child(area->childCount() - 1)->text(0), QStringLiteral("DEVOLUCIONES"));
    const TDatoMenu *added = TFrmGnGmenu::DatoDeNodo(area->child(area->childCount() - 1));
    QCOMPARE(added->lstCodMenu, QStringLiteral("002003"));
    // The level follows from the length of the code: six characters in groups of three make level
    // 2.
    QCOMPARE(added->lSmNivelOp, qint16(2));

    // A childless area takes its parent picture when it gets its first child.
    selectNode(QStringLiteral("CAJA"));
    ModalAnswer second(QStringLiteral("FrmGestion"), [](QWidget *) {
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("001"));
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("ARQUEO"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar4->trigger();
    QVERIFY(second.answered());
    // The areas are joined by "; ", so the last section is CAJA with its one child. Its pictures
    // have gone from 0 and 1 to 2 and 2, while the new leaf has the childless pair.
    QCOMPARE(treeText(FrmGnGmenu->TreeView1).section("; ", -1),
             QStringLiteral("CAJA{2,2}(ARQUEO{0,1})"));
}

// No node is selected after opening, so the command must stop with a message. No answer for a
// dialog is prepared, because none may open.
void TestMenuCommands::submenuNeedsASelectedNode()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    MessageRecorder recorder;
    FrmGnGmenu->Adicionar4->trigger();
    QCOMPARE(recorder.count(Kind::Information), 1);
    QCOMPARE(recorder.lastText(),
             QStringLiteral("No Existe Nivel de Gestión seleccionado para adicionar Modulo!!"));
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
}

// Six levels of three characters give a code of 18; a seventh would need 21, which the command
// refuses.
void TestMenuCommands::noChildBelowLevelSix()
{
    m_fixture.addRows(1,
                      {{"001", "N1", "0", {}},
                       {"001001", "N2", "001", {}},
                       {"001001001", "N3", "001001", {}},
                       {"001001001001", "N4", "001001001", {}},
                       {"001001001001001", "N5", "001001001001", {}},
                       {"001001001001001001", "N6", "001001001001001", {}}});
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("N6"));
    MessageRecorder recorder;
    // This answer is not expected to run. If the dialog did open, it would be closed at once
    // instead of waiting for input, and the check of answered() below would then report it.
    ModalAnswer answer(QStringLiteral("FrmGestion"),
                       [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    FrmGnGmenu->Adicionar4->trigger();
    QVERIFY(!answer.answered());
    QCOMPARE(recorder.count(Kind::Error), 1);
    QCOMPARE(recorder.lastText(),
             QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!"));
    // No half-made row stays behind.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    // The row count of the dataset is compared as well as the table, since a row that was started
    // but not posted would show up here and not in the table.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->RecordCount(), 6);
    QCOMPARE(m_fixture.codes(1).size(), 6);
}

// The two lists depend on each other: choosing a module fills the program list, and choosing a
// program fills the description. The order of the steps in the answer is therefore fixed.
void TestMenuCommands::programEntryUnderASubmenu()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("PEDIDOS"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmModulo"), [](QWidget *) {
        QCOMPARE(FrmModulo->EdtCodigo1->text(), QStringLiteral("002001"));
        // PEDIDOS has one child, 002001001, so the next segment is 002 and the full code
        // 002001002.
        QCOMPARE(FrmModulo->EdtCodigo2->text(), QStringLiteral("002"));
        QCOMPARE(FrmModulo->ZrCmbCdg->currentIndex(), -1);
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
        QCOMPARE(shownItems(FrmModulo->DBCmbCdgBx1), (QStringList {"FAC01", "FAC02"}));
        chooseItem(FrmModulo->DBCmbCdgBx1, QStringLiteral("FAC02"));
        // The description comes from the program and keeps its mixed case, unlike the text typed
        // in the other dialog.
        QCOMPARE(FrmModulo->DBEnom_menu->text(), QStringLiteral("Notas Credito"));
        QTest::mouseClick(FrmModulo->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar3->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.stored(1, "002001002", "cod_prog").toString(), QStringLiteral("FAC02"));
    QCOMPARE(m_fixture.stored(1, "002001002", "cod_nodo").toString(), QStringLiteral("002001"));
    QCOMPARE(m_fixture.stored(1, "002001002", "nom_menu").toString(),
             QStringLiteral("Notas Credito"));

    // Shown last under its parent, with its description alone until the next rebuild.
    QTreeWidgetItem *parent = findNode(FrmGnGmenu->TreeView1, QStringLiteral("PEDIDOS"));
    // The one child read from the table and the new one, which comes after it.
    QCOMPARE(parent->childCount(), 2);
    QCOMPARE(parent->child(1)->text(0), QStringLiteral("Notas Credito"));
    const TDatoMenu *added = TFrmGnGmenu::DatoDeNodo(parent->child(1));
    // For a program entry lStPath holds the program's code, the same value the row stores in
    // cod_prog.
    QCOMPARE(added->lStPath, QStringLiteral("FAC02"));
    QCOMPARE(added->lSmNivelOp, qint16(3));
    // A parent on the second level shows picture 3, where an area with children shows 2.
    QCOMPARE(TFrmGnGmenu::ImageIndex(parent), 3);
}

// A program belongs to its module, so FAC01 may not outlive the change from VENTAS to COMPRAS.
// With no program chosen again, OK stores nothing and the started row is discarded.
void TestMenuCommands::anotherModuleDropsTheProgram()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("VENTAS"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmModulo"), [](QWidget *) {
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
        chooseItem(FrmModulo->DBCmbCdgBx1, QStringLiteral("FAC01"));
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("COMPRAS"));
        // The list is replaced and not extended: the two programs of VENTAS are gone.
        QCOMPARE(shownItems(FrmModulo->DBCmbCdgBx1), QStringList {"PED01"});
        QTest::mouseClick(FrmModulo->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar3->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    QCOMPARE(findNode(FrmGnGmenu->TreeView1, QStringLiteral("VENTAS"))->childCount(), 0);
}

void TestMenuCommands::addedNodeIsShownAndSelected_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("segment"); // typed over the proposal; empty keeps it
    QTest::addColumn<QString>("takenBefore"); // stored by another desk before the command
    QTest::addColumn<bool>("takenWhileOpen"); // the shown code stored by another desk meanwhile
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("caption");

    // The 43 areas of the tall menu make 044 the next code, and the new node lands at the very end
    // of the tree, below the visible rows.
    QTest::newRow("area at the end, out of view") << "Adicionar1"
                                                  << "VENTAS"
                                                  << ""
                                                  << "" << false << "044"
                                                  << "ARQUEO";
    QTest::newRow("submenu under a collapsed area") << "Adicionar4"
                                                    << "COMPRAS"
                                                    << ""
                                                    << "" << false << "002003"
                                                    << "ARQUEO";
    QTest::newRow("program two levels down") << "Adicionar3"
                                             << "PEDIDOS"
                                             << ""
                                             << "" << false << "002001002"
                                             << "Notas Credito";
    QTest::newRow("segment typed in the dialog") << "Adicionar4"
                                                 << "COMPRAS"
                                                 << "007"
                                                 << "" << false << "002007"
                                                 << "ARQUEO";
    // The other desk stores 002003 after this one has read its rows. The proposal must already be
    // 002004, so it has to count what is in the table now and not what was read on opening.
    QTest::newRow("next code taken by another desk before the command")
        << "Adicionar4"
        << "COMPRAS"
        << ""
        << "002003" << false << "002004"
        << "ARQUEO";
    // Here the dialog already shows 002003 when the other desk stores it. OK is refused, and the
    // user types 004 over it.
    QTest::newRow("shown code taken while the dialog is open") << "Adicionar4"
                                                               << "COMPRAS"
                                                               << ""
                                                               << "" << true << "002004"
                                                               << "ARQUEO";
}

// After any of the add commands the new node must be current, selected and visible, wherever it
// lands. The test starts from a collapsed tree scrolled to the top, so that the command itself has
// to expand and scroll.
void TestMenuCommands::addedNodeIsShownAndSelected()
{
    QFETCH(QString, command);
    QFETCH(QString, selected);
    QFETCH(QString, segment);
    QFETCH(QString, takenBefore);
    QFETCH(bool, takenWhileOpen);
    QFETCH(QString, code);
    QFETCH(QString, caption);
    m_fixture.addRows(1, tallMenu());
    m_fixture.openModule();
    OtherDesk other(1);
    // The first three characters are the parent of a two-level code: 002003 goes under 002. A
    // deeper code in this column would need another way to find its parent.
    if (!takenBefore.isEmpty())
        other.addNode(takenBefore, QStringLiteral("DEL OTRO"), takenBefore.left(3));
    // Selecting comes before collapsing, because making a node current can expand and scroll the
    // tree to it, which would undo the starting position.
    selectNode(selected);
    FrmGnGmenu->TreeView1->collapseAll();
    FrmGnGmenu->TreeView1->scrollToTop();

    MessageRecorder recorder;
    const bool program = command == QLatin1String("Adicionar3");
    const QString dialogName = program ? QStringLiteral("FrmModulo") : QStringLiteral("FrmGestion");
    ModalAnswer answer(dialogName, [&](QWidget *dialog) {
        QLineEdit *segmentEdit = program ? FrmModulo->EdtCodigo2 : FrmGestion->EdtCodigo2;
        QPushButton *ok = program ? FrmModulo->BitBtn1 : FrmGestion->BitBtn1;
        if (program) {
            chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
            chooseItem(FrmModulo->DBCmbCdgBx1, QStringLiteral("FAC02"));
        } else {
            typeInto(FrmGestion->DBEnom_menu, caption);
        }
        if (!segment.isEmpty())
            typeInto(segmentEdit, segment);
        if (takenWhileOpen) {
            // The prefix and the segment together are the full code; for an area the prefix is
            // empty. Dropping the last three characters then gives the parent, as 002 from 002003.
            const QString shownCode
                = (program ? FrmModulo->EdtCodigo1 : FrmGestion->EdtCodigo1)->text()
                + segmentEdit->text();
            other.addNode(shownCode, QStringLiteral("DEL OTRO"), shownCode.chopped(3));
            QTest::mouseClick(ok, Qt::LeftButton);
            QCOMPARE(recorder.lastText(), kCodeTaken);
            QVERIFY(dialogOpen(dialog));
            // The expected refusal is cleared away, so that the count of 0 at the end speaks for
            // the second attempt.
            recorder.clear();
            typeInto(segmentEdit, code.right(3));
        }
        QTest::mouseClick(ok, Qt::LeftButton);
    });
    // The command is found by the object name of its action, so the data rows must spell these
    // names as the form does.
    FrmGnGmenu->findChild<QAction *>(command)->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    // A three-character code is an area and has "0" as its parent; a longer one has itself less
    // its last segment, as 002001 for 002001002.
    QCOMPARE(m_fixture.stored(1, code, "cod_nodo").toString(),
             code.size() == 3 ? QStringLiteral("0") : code.chopped(3));

    // The node is checked by the code in its payload and then by its caption, since a caption
    // alone could belong to another node.
    QCOMPARE(selectedCode(), code);
    QCOMPARE(FrmGnGmenu->TreeView1->currentItem()->text(0), caption);
    QVERIFY(inView(FrmGnGmenu->TreeView1->currentItem()));
}

// The same rule as for a submenu: without a selected node there is no parent to build the code
// from, so a message comes instead of the dialog.
void TestMenuCommands::programNeedsASelectedNode()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    MessageRecorder recorder;
    FrmGnGmenu->Adicionar3->trigger();
    QCOMPARE(recorder.count(Kind::Information), 1);
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
}

// A node without children may change its code, because no other row refers to it. The test follows
// such a change through the table, the tree and the lists, and then uses the node again.
void TestMenuCommands::editChildlessSubmenu()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRow(1, {"002003", "DEVOLUCIONES", "002", {}});
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("DEVOLUCIONES"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [&recorder](QWidget *dialog) {
        QVERIFY(FrmGestion->EdtCodigo2->isVisibleTo(dialog));
        QCOMPARE(FrmGestion->EdtNodo->text(), QStringLiteral("002"));
        QCOMPARE(FrmGestion->EdtDescNodo->text(), QStringLiteral("COMPRAS"));
        QCOMPARE(FrmGestion->EdtCodigo1->text(), QStringLiteral("002"));
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("003"));
        // 001 under COMPRAS is PEDIDOS, so the check for taken codes applies to edits too.
        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("001"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
        QCOMPARE(recorder.lastText(), kCodeTaken);
        QVERIFY(dialogOpen(dialog));
        typeInto(FrmGestion->EdtCodigo2, QStringLiteral("009"));
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("Garantias"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Editar2->trigger();
    QVERIFY(answer.answered());
    // Seven rows, with 002009 in place of 002003: the row itself was changed, and no second one
    // was added.
    QCOMPARE(m_fixture.codes(1),
             (QStringList {"001", "002", "002001", "002001001", "002002", "002009", "003"}));
    QCOMPARE(m_fixture.stored(1, "002009", "nom_menu").toString(), QStringLiteral("GARANTIAS"));
    // An edit marks the row with "M", where a newly added row has "A".
    QCOMPARE(m_fixture.stored(1, "002009", "act_esta").toString(), QStringLiteral("M"));

    // The node keeps its place; its caption, payload and list entry follow the row.
    QTreeWidgetItem *area = findNode(FrmGnGmenu->TreeView1, QStringLiteral("COMPRAS"));
    // Index 2 is the third child, where the node stood under its old code.
    QTreeWidgetItem *edited = area->child(2);
    QCOMPARE(edited->text(0), QStringLiteral("GARANTIAS"));
    QCOMPARE(TFrmGnGmenu::DatoDeNodo(edited)->lstCodMenu, QStringLiteral("002009"));
    // Looking up by the new code and by the tree item must lead to the same entry, and the old
    // code must lead to none. Later commands find the row of a node through these links.
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.indexOf(QStringLiteral("002009")),
             FrmGnGmenu->ListaNodosMenu.indexOfItem(edited));
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.indexOf(QStringLiteral("002003")), -1);

    // So a second command on the same node acts on its row: here, deleting it.
    recorder.clear();
    selectNode(QStringLiteral("GARANTIAS"));
    FrmGnGmenu->Eliminar4->trigger();
    QCOMPARE(recorder.count(Kind::Confirmation), 1);
    // A row that does not exist reads as null. The recorder made without an argument confirms, so
    // the deletion went ahead.
    QVERIFY(m_fixture.stored(1, "002009", "nom_menu").isNull());
    QCOMPARE(m_fixture.codes(1).size(), 6);
}

// The children carry the code of their parent, both as their cod_nodo and as the start of their
// own code: 002001 begins with 002. A new code for the parent would cut them off, so the code is
// shown but the fields for changing it are hidden.
void TestMenuCommands::editAreaWithChildrenLocksItsCode()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("COMPRAS"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [](QWidget *dialog) {
        QVERIFY(!FrmGestion->EdtCodigo1->isVisibleTo(dialog));
        QVERIFY(!FrmGestion->EdtCodigo2->isVisibleTo(dialog));
        QCOMPARE(FrmGestion->DBEcod_menu->text(), QStringLiteral("002"));
        // The parent field stays empty for an area; the stored "0" is not shown to the user.
        QCOMPARE(FrmGestion->EdtNodo->text(), QString());
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("compras nacionales"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Editar1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString(),
             QStringLiteral("COMPRAS NACIONALES"));
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("COMPRAS NACIONALES")));
    // COMPRAS is still the second area and still has both children, so the rename did not rebuild
    // or move its branch.
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItem(1)->childCount(), 2);
}

// The same lock in the program dialog, where the segment stays visible but read-only. PEDIDOS has
// a child and is locked; its child ORDENES has none and is not.
void TestMenuCommands::programEditLocksTheCodeOfAParent()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();

    selectNode(QStringLiteral("PEDIDOS"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmModulo"), [](QWidget *dialog) {
        QVERIFY(FrmModulo->EdtCodigo2->isReadOnly());
        static_cast<QDialog *>(dialog)->reject();
    });
    FrmGnGmenu->Editar3->trigger();
    QVERIFY(answer.answered());
    // Leaving the dialog by reject must end the edit, or the second command would start on a
    // dataset still in editing.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);

    selectNode(QStringLiteral("ORDENES [PED01]"));
    ModalAnswer leaf(QStringLiteral("FrmModulo"), [](QWidget *dialog) {
        QVERIFY(!FrmModulo->EdtCodigo2->isReadOnly());
        static_cast<QDialog *>(dialog)->reject();
    });
    FrmGnGmenu->Editar3->trigger();
    QVERIFY(leaf.answered());
    // Still "A": opening and rejecting the dialog does not mark the row as modified.
    QCOMPARE(m_fixture.stored(1, "002001001", "act_esta").toString(), QStringLiteral("A"));
}

// The dialog first finds the module that the stored program belongs to, COMPRAS for PED01, and
// shows both. Module, program and segment are then all changed in a single edit.
void TestMenuCommands::editOfAProgramEntry()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("ORDENES [PED01]"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmModulo"), [](QWidget *) {
        QCOMPARE(FrmModulo->ZrCmbCdg->currentText(), QStringLiteral("COMPRAS"));
        QCOMPARE(FrmModulo->DBCmbCdgBx1->currentText(), QStringLiteral("PED01"));
        QCOMPARE(FrmModulo->EdtCodigo2->text(), QStringLiteral("001"));
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
        chooseItem(FrmModulo->DBCmbCdgBx1, QStringLiteral("FAC01"));
        typeInto(FrmModulo->EdtCodigo2, QStringLiteral("005"));
        QTest::mouseClick(FrmModulo->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Editar3->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.stored(1, "002001005", "cod_prog").toString(), QStringLiteral("FAC01"));
    // Choosing another program also replaces the description with that program's own.
    QCOMPARE(m_fixture.stored(1, "002001005", "nom_menu").toString(), QStringLiteral("Facturas"));
    // Nothing is left under the old code 002001001, so the entry has moved to 002001005.
    QVERIFY(m_fixture.stored(1, "002001001", "cod_prog").isNull());
    // The caption shows the description alone until the next rebuild.
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("Facturas")));
}

// On OK the program list has no choice, yet the edit keeps the stored PED01. This differs from
// adding, where an empty program list means that nothing is stored.
void TestMenuCommands::editKeepsTheProgramWhenItsModuleIsChosenAgain()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("ORDENES [PED01]"));
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmModulo"), [](QWidget *) {
        // Choosing the module again refills the program list with nothing chosen in it.
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
        // COMPRAS was the module to begin with, and chooseItem sends no key for the current item.
        // The step to VENTAS before it is what makes this a real choice that refills the list.
        chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("COMPRAS"));
        typeInto(FrmModulo->DBEnom_menu, QStringLiteral("Ordenes de compra"));
        QTest::mouseClick(FrmModulo->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Editar3->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(m_fixture.stored(1, "002001001", "cod_prog").toString(), QStringLiteral("PED01"));
    QCOMPARE(m_fixture.stored(1, "002001001", "nom_menu").toString(),
             QStringLiteral("Ordenes de compra"));
}

void TestMenuCommands::editedNodeStaysShownAndSelected_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("segment"); // typed over the node's own; empty keeps it
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("caption");

    QTest::newRow("childless submenu with a new code") << "Editar2"
                                                       << "PROVEEDORES"
                                                       << "009"
                                                       << "002009"
                                                       << "GARANTIAS";
    QTest::newRow("area with children") << "Editar1"
                                        << "COMPRAS"
                                        << ""
                                        << "002"
                                        << "GARANTIAS";
    // This node is the last row, so scrolling to the bottom would leave it in view; the test has
    // to scroll to the top to hide it.
    QTest::newRow("last area, scrolled out of view") << "Editar1"
                                                     << "AREA 43"
                                                     << ""
                                                     << "043"
                                                     << "GARANTIAS";
    QTest::newRow("program entry with a new code") << "Editar3"
                                                   << "ORDENES [PED01]"
                                                   << "005"
                                                   << "002001005"
                                                   << "Facturas";
}

// The counterpart of the test for added nodes: after an edit the same node must still be current
// and selected, be brought back into view, and carry its new code and caption.
void TestMenuCommands::editedNodeStaysShownAndSelected()
{
    QFETCH(QString, command);
    QFETCH(QString, node);
    QFETCH(QString, segment);
    QFETCH(QString, code);
    QFETCH(QString, caption);
    m_fixture.addRows(1, tallMenu());
    m_fixture.openModule();
    QTreeWidget *tree = FrmGnGmenu->TreeView1;
    tree->expandAll();
    selectNode(node);
    // The user scrolls the tree away from the node before opening the command by its key.
    if (inView(tree->currentItem()))
        tree->scrollToBottom();
    // A node near the top, such as COMPRAS, is hidden by the scroll to the bottom and is left so.
    // AREA 43 is still visible there and needs this second scroll.
    if (inView(tree->currentItem()))
        tree->scrollToTop();

    MessageRecorder recorder;
    const bool program = command == QLatin1String("Editar3");
    const QString dialogName = program ? QStringLiteral("FrmModulo") : QStringLiteral("FrmGestion");
    ModalAnswer answer(dialogName, [&](QWidget *) {
        if (program) {
            chooseItem(FrmModulo->ZrCmbCdg, QStringLiteral("VENTAS"));
            chooseItem(FrmModulo->DBCmbCdgBx1, QStringLiteral("FAC01"));
        } else {
            typeInto(FrmGestion->DBEnom_menu, caption);
        }
        if (!segment.isEmpty())
            typeInto(program ? FrmModulo->EdtCodigo2 : FrmGestion->EdtCodigo2, segment);
        QTest::mouseClick(program ? FrmModulo->BitBtn1 : FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->findChild<QAction *>(command)->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.stored(1, code, "act_esta").toString(), QStringLiteral("M"));

    QCOMPARE(selectedCode(), code);
    QCOMPARE(tree->currentItem()->text(0), caption);
    QVERIFY(inView(tree->currentItem()));
}

// The refusal must come before the question: one information, no confirmation, and the row, the
// tree node and the list entries all stay.
void TestMenuCommands::deleteRefusedForANodeWithChildren()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("COMPRAS"));
    MessageRecorder recorder;
    FrmGnGmenu->Eliminar1->trigger();
    QCOMPARE(recorder.count(Kind::Information), 1);
    QCOMPARE(recorder.lastText(),
             QStringLiteral("Nodo del Programa Tiene Opciones configuradas!!!"));
    QCOMPARE(recorder.count(Kind::Confirmation), 0);
    QCOMPARE(m_fixture.codes(1).size(), 6);
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 6);
}

void TestMenuCommands::deleteLeafAfterConfirming_data()
{
    QTest::addColumn<bool>("confirm");
    QTest::newRow("OK") << true;
    QTest::newRow("Cancel") << false;
}

// Deleting a leaf takes it out of four places together: the table, the tree and the two lists.
// Cancel must leave the table and the tree as they were.
void TestMenuCommands::deleteLeafAfterConfirming()
{
    QFETCH(bool, confirm);
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("PROVEEDORES"));
    const QString before = treeText(FrmGnGmenu->TreeView1);
    // The argument is the recorder's reply to the confirmation: true stands for OK and false for
    // Cancel.
    MessageRecorder recorder(confirm);
    FrmGnGmenu->Eliminar4->trigger();
    QCOMPARE(recorder.count(Kind::Confirmation), 1);
    QCOMPARE(recorder.lastText(), QStringLiteral("Esta seguro de Borrar este Nodo del Menu?"));
    if (!confirm) {
        QCOMPARE(m_fixture.codes(1).size(), 6);
        QCOMPARE(treeText(FrmGnGmenu->TreeView1), before);
        return;
    }
    QVERIFY(!m_fixture.codes(1).contains(QStringLiteral("002002")));
    QVERIFY(!findNode(FrmGnGmenu->TreeView1, QStringLiteral("PROVEEDORES")));
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 5);
    QCOMPARE(FrmGnGmenu->ListaDatoMenu.count(), 5);
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.indexOf(QStringLiteral("002002")), -1);
    // Entry i must mean the same node in both lists. PROVEEDORES stood in the middle, so removing
    // it from one list alone would shift the entries after it against each other.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(FrmGnGmenu->ListaDatoMenu.at(i)->lstCodMenu, FrmGnGmenu->ListaNodosMenu.code(i));
    // The parent keeps its parent picture although it has one child fewer.
    QCOMPARE(TFrmGnGmenu::ImageIndex(findNode(FrmGnGmenu->TreeView1, QStringLiteral("COMPRAS"))),
             2);
}

void TestMenuCommands::staleNodeTouchesNoOtherRow_data()
{
    QTest::addColumn<QString>("command");
    QTest::newRow("edit") << "Editar2";
    QTest::newRow("program edit") << "Editar3";
    QTest::newRow("delete") << "Eliminar4";
    QTest::newRow("add below") << "Adicionar4";
}

// The node is still in the tree but its row is no longer in the reloaded dataset. A command that
// failed to find the row and carried on would act on whichever row the dataset stands on, so each
// of the four commands must stop with a message and rebuild the tree.
void TestMenuCommands::staleNodeTouchesNoOtherRow()
{
    QFETCH(QString, command);
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("PROVEEDORES"));

    // Another user deletes the node; this desk's rows are reloaded, its tree is not.
    OtherDesk(1).deleteNode(QStringLiteral("002002"));
    FrmGnGmenu->AbrirQueryMenu();

    MessageRecorder recorder;
    const auto refuse = [](QWidget *dialog) {
        static_cast<QDialog *>(dialog)->reject();
    };
    // Both dialogs have an answer, whichever command runs, so that one opened by mistake is closed
    // and noticed instead of blocking the test.
    ModalAnswer gestion(QStringLiteral("FrmGestion"), refuse);
    ModalAnswer modulo(QStringLiteral("FrmModulo"), refuse);
    FrmGnGmenu->findChild<QAction *>(command)->trigger();
    QVERIFY(!gestion.answered() && !modulo.answered());
    QCOMPARE(recorder.count(Kind::Information), 1);
    // A fragment is compared and not the whole message, so the rest of the wording is free to
    // change.
    QVERIFY(recorder.lastText().contains(QStringLiteral("ya no está")));
    QCOMPARE(recorder.count(Kind::Confirmation), 0);
    QCOMPARE(m_fixture.codes(1), (QStringList {"001", "002", "002001", "002001001", "003"}));
    // The sibling PEDIDOS keeps its "A", so the edit did not land on a neighbouring row.
    QCOMPARE(m_fixture.stored(1, "002001", "act_esta").toString(), QStringLiteral("A"));
    // The tree agrees with the table again.
    QVERIFY(!findNode(FrmGnGmenu->TreeView1, QStringLiteral("PROVEEDORES")));
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 5);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
}

// The dialog accepts the edit, but the server compares it with a row that has changed since it was
// read and refuses it. The pending change must then be dropped, with the other user's value left
// in the table.
void TestMenuCommands::refusedEditKeepsEverything()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("CAJA"));
    // Another user renames the area after this desk read it: this desk's edit is stale.
    OtherDesk(1).renameNode(QStringLiteral("003"), QStringLiteral("CAJA GENERAL"));

    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [](QWidget *) {
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("CAJA MENOR"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Editar1->trigger();
    QVERIFY(answer.answered());
    QCOMPARE(recorder.count(Kind::Error), 1);
    // The message is a fixed heading, a carriage return and then the reason for the refusal.
    QVERIFY(recorder.lastText().startsWith(
        QStringLiteral("Problemas Editando Nodo del Menu de Usuario!!") + QChar(13)));
    // Longer than the heading and the one separator, so a reason really follows them; its wording
    // is not fixed here.
    QVERIFY(recorder.lastText().size()
            > QStringLiteral("Problemas Editando Nodo del Menu de Usuario!!").size() + 1);
    QCOMPARE(m_fixture.stored(1, "003", "nom_menu").toString(), QStringLiteral("CAJA GENERAL"));
    // The tree shows the caption it had before the command: neither the refused text nor the other
    // user's name.
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("CAJA")));
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
}

// Unlike the stale node test, the dataset is not reloaded here, so the row still seems to exist
// and the question is asked. The refusal comes from the server after the confirmation, and the
// node may leave the tree and the lists only when the deletion has succeeded.
void TestMenuCommands::refusedDeleteKeepsTheTree()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    selectNode(QStringLiteral("CAJA"));
    // Another user deletes the area after this desk read it: the server refuses this deletion.
    OtherDesk(1).deleteNode(QStringLiteral("003"));
    const QString before = treeText(FrmGnGmenu->TreeView1);

    MessageRecorder recorder;
    FrmGnGmenu->Eliminar1->trigger();
    QCOMPARE(recorder.count(Kind::Confirmation), 1);
    QCOMPARE(recorder.count(Kind::Error), 1);
    QVERIFY(recorder.lastText().startsWith(
        QStringLiteral("Problemas Editando Nodo del Menu de Usuario!!") + QChar(13)));
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), before);
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 6);
    QCOMPARE(FrmGnGmenu->ListaDatoMenu.count(), 6);
}

// A code is proposed for the current user group. The filter leaves the group dataset with no row,
// so the proposal fails before the dialog opens, and the row already started must be discarded.
void TestMenuCommands::proposalWithoutAGroupLeavesNoRow()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    // This relies on the groups of the test database having numbers of 100 or less.
    DtmGnGMenu->QryGnGusua->setFilter(QStringLiteral("cod_gusu > 100"));
    DtmGnGMenu->QryGnGusua->setFiltered(true);
    MessageRecorder recorder;
    ModalAnswer answer(QStringLiteral("FrmGestion"),
                       [](QWidget *dialog) { static_cast<QDialog *>(dialog)->reject(); });
    FrmGnGmenu->Adicionar1->trigger();
    QVERIFY(!answer.answered());
    QCOMPARE(recorder.count(Kind::Error), 1);
    QCOMPARE(recorder.lastText(), QStringLiteral("Grupo de Usuarios No Válido"));
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    QCOMPARE(m_fixture.codes(1).size(), 6);
}

// The two rows cover the two guards against a double code: the check made by the dialog, and the
// refusal by the server when the other row arrives after that check.
void TestMenuCommands::twoUsersAddUnderTheSameParent_data()
{
    QTest::addColumn<bool>("beforeTheCheck");
    QTest::newRow("the other stores first, before the check") << true;
    QTest::newRow("the other stores between the check and the post") << false;
}

// The other desk takes 002003, the code proposed to this one. Noticed by the check, the user can
// type another code in the open dialog; noticed at the post, the dialog is already answered and
// the whole addition is given up.
void TestMenuCommands::twoUsersAddUnderTheSameParent()
{
    QFETCH(bool, beforeTheCheck);
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    OtherDesk other(1);
    selectNode(QStringLiteral("COMPRAS"));
    const QString before = treeText(FrmGnGmenu->TreeView1);
    MessageRecorder recorder;

    if (!beforeTheCheck) {
        // The other user's row lands while this desk posts its own, after the check passed.
        DtmGnGMenu->QryGnGmenu->BeforePost = [&other](rulfex::ClientDataSet &) {
            DtmGnGMenu->QryGnGmenu->BeforePost = nullptr;
            other.addNode(QStringLiteral("002003"), QStringLiteral("DEL OTRO"), "002");
        };
    }
    ModalAnswer answer(QStringLiteral("FrmGestion"), [&](QWidget *dialog) {
        // Both cases start from the same proposal, because the other desk has stored nothing yet
        // when the dialog opens.
        QCOMPARE(FrmGestion->EdtCodigo2->text(), QStringLiteral("003"));
        typeInto(FrmGestion->DBEnom_menu, QStringLiteral("MIO"));
        if (beforeTheCheck) {
            other.addNode(QStringLiteral("002003"), QStringLiteral("DEL OTRO"), "002");
            QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
            QCOMPARE(recorder.lastText(), kCodeTaken);
            QVERIFY(dialogOpen(dialog));
            typeInto(FrmGestion->EdtCodigo2, QStringLiteral("004"));
        }
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
    FrmGnGmenu->Adicionar4->trigger();
    QVERIFY(answer.answered());
    // The hook refers to the local object other, so it must not stay on the dataset when this test
    // ends.
    DtmGnGMenu->QryGnGmenu->BeforePost = nullptr;

    QCOMPARE(m_fixture.stored(1, "002003", "nom_menu").toString(), QStringLiteral("DEL OTRO"));
    if (beforeTheCheck) {
        QCOMPARE(m_fixture.stored(1, "002004", "nom_menu").toString(), QStringLiteral("MIO"));
        // The six sample rows, the other desk's 002003 and this desk's 002004.
        QCOMPARE(m_fixture.codes(1).size(), 8);
        return;
    }
    // The loser sees the server's refusal; nothing of the pending row is left behind.
    QCOMPARE(recorder.count(Kind::Error), 1);
    QVERIFY(recorder.lastText().startsWith(
        QStringLiteral("Problemas Adicionando Nivel de Gestión al Menu!!") + QChar(13)));
    // The six sample rows and the other desk's one; MIO was not stored.
    QCOMPARE(m_fixture.codes(1).size(), 7);
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    // Neither node is in the tree: the refused one was never added, and the other desk's row is
    // not fetched into it by the refusal.
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), before);
}

// Defines main, with the application object that the widgets need. The .moc file is included after
// it because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestMenuCommands)
#include "tst_menucommands.moc"
