// Undo, redo and the history of the menus in the main form, run as a person runs them: the change
// is made with the real pop-up command and capture dialog, then Ctrl+Z and Ctrl+Y are pressed in
// the tree, or "Historial..." is opened and its "Restaurar" clicked. The server (in process on
// SQLite, or rulfex-server on PostgreSQL with the backend variant) takes the change back, does it
// again or restores, and refuses when another desk changed those rows since.

#include "MenuFixture.h"
#include "OtherDesk.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBEdit.h"
#include "menu/MenuUndoCommands.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

using Kind = MessageService::Kind;

// A failed QVERIFY2 returns from this helper alone: the test is marked as failed, but its caller
// goes on with the selection as it was.
void selectNode(const QString &caption)
{
    QTreeWidgetItem *node = findNode(FrmGnGmenu->TreeView1, caption);
    QVERIFY2(node, qPrintable(caption));
    FrmGnGmenu->TreeView1->setCurrentItem(node);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    // Edits use the same capture dialog as additions, so the box can already hold a name.
    // Selecting all and deleting it first keeps the typed text from being joined to the old one.
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Answers the capture dialog with `name` in its description.
std::unique_ptr<ModalAnswer> nameInDialog(const QString &name)
{
    // The lambda takes `name` by value because it runs later, once the dialog is open. The caller
    // creates the answer before it triggers the command and keeps it alive until the dialog has
    // closed.
    return std::make_unique<ModalAnswer>(QStringLiteral("FrmGestion"), [name](QWidget *) {
        typeInto(FrmGestion->DBEnom_menu, name);
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
}

// The keys pressed in the tree, with the form's window active as it is under the user's hands.
void pressInTree(Qt::Key key)
{
    // Keyboard focus and shortcuts depend on the active window, so the form is activated and
    // waited for on each press; a dialog closed just before may have left another window, or none,
    // active.
    FrmGnGmenu->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FrmGnGmenu));
    FrmGnGmenu->TreeView1->setFocus();
    QTest::keyClick(FrmGnGmenu->TreeView1, key, Qt::ControlModifier);
}

// The text tells both whether there is a change to undo and which one: a plain "Deshacer" means
// there is none, "Deshacer editar TESORERIA" names the change that Ctrl+Z would take back.
QString undoText()
{
    return FrmGnGmenu->undoCommands()->undoAction()->text();
}

QString redoText()
{
    return FrmGnGmenu->undoCommands()->redoAction()->text();
}

// The history dialog's list as text: one line per record, its columns joined by " | ".
QStringList historyLines(QWidget *dialog)
{
    // Five columns are kept in each line: user, origin, operation, the node before and the node
    // after. The time is left out because it differs on every run. If the list is not found the
    // result is empty, which a comparison in the caller then shows.
    auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstHistorial"));
    QStringList lines;
    for (int i = 0; list && i < list->topLevelItemCount(); ++i) {
        QStringList columns;
        for (int column = 1; column < list->columnCount(); ++column) // all but the time
            columns.append(list->topLevelItem(i)->text(column));
        lines.append(columns.join(QStringLiteral(" | ")));
    }
    return lines;
}

void chooseHistoryLine(QWidget *dialog, int line)
{
    auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstHistorial"));
    QVERIFY(list && line < list->topLevelItemCount());
    // visualItemRect gives viewport coordinates, so the click goes to the viewport and not to the
    // list itself. A line scrolled out of sight would not receive it, which the comparison below
    // would reveal.
    QTest::mouseClick(list->viewport(),
                      Qt::LeftButton,
                      {},
                      list->visualItemRect(list->topLevelItem(line)).center());
    QCOMPARE(list->currentItem(), list->topLevelItem(line));
}

QPushButton *restoreButton(QWidget *dialog)
{
    return dialog->findChild<QPushButton *>(QStringLiteral("BtnRestaurar"));
}

// Opens "Historial..." on the selection, runs `inside` on the dialog and closes it.
bool withHistory(const std::function<void(QWidget *dialog)> &inside)
{
    // `inside` can be captured by reference because the answer lives no longer than this call. A
    // check that fails within `inside` leaves only that function, so the closing click still
    // happens and the dialog does not stay open.
    ModalAnswer answer(QStringLiteral("TFrmHistorial"), [&inside](QWidget *dialog) {
        inside(dialog);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("BtnCerrar")),
                          Qt::LeftButton);
    });
    // The answer above has to exist before this trigger, since the dialog is modal and is worked
    // and closed while the trigger runs. The result is false if no such dialog was answered, which
    // is why callers verify it.
    FrmGnGmenu->Historial1->trigger();
    return answer.answered();
}

} // namespace

// Each test, and each data row of a test, starts from a new database and its own opened module, so
// the undo list begins empty and codes such as 002002 can be written out as expected values.
class TestMenuUndo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    // QtTest joins a test to the slot of the same name ending in _data and runs it once for each
    // row. Renaming one without the other leaves QFETCH with nothing to fetch.
    void undoAndRedoEachCommand_data();
    void undoAndRedoEachCommand();
    void undoAndRedoRestructureKeys_data();
    void undoAndRedoRestructureKeys();
    void editThatChangesNothingIsNoChange();
    void undoRefusedAfterAnotherDeskChangedTheRow();
    void undoReachesAcrossGroups();
    void auditorsCannotUndo();
    void historyOfANodeNewestFirst();
    void restoreDeletedBranchSaysWhereItWent_data();
    void restoreDeletedBranchSaysWhereItWent();
    void restoreEarlierVersionOfANode();

private:
    MenuFixture m_fixture;
};

void TestMenuUndo::init()
{
    // The rows are stored before a test opens the module, so the first load of the tree already
    // has them. Group 2 holds a single node, which undoReachesAcrossGroups uses to tell which
    // group's menu is on display.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRows(2, {{"001", "OTRO", "0", {}}});
}

// QtTest runs this after a failed test too, so the module is closed before the next database is
// created.
void TestMenuUndo::cleanup()
{
    m_fixture.closeModule();
}

void TestMenuUndo::undoAndRedoEachCommand_data()
{
    // `command` is the object name of a pop-up action, and `description` is what must follow
    // "Deshacer" and "Rehacer" in the action texts. Additions and edits are described by the new
    // name, deletions by the name of the node that went.
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("description");
    QTest::newRow("add an area") << "Adicionar1"
                                 << ""
                                 << "adicionar TESORERIA";
    QTest::newRow("add a submenu") << "Adicionar4"
                                   << "CAJA"
                                   << "adicionar TESORERIA";
    QTest::newRow("edit an area") << "Editar1"
                                  << "COMPRAS"
                                  << "editar TESORERIA";
    QTest::newRow("edit a submenu") << "Editar2"
                                    << "PROVEEDORES"
                                    << "editar TESORERIA";
    QTest::newRow("delete a submenu") << "Eliminar4"
                                      << "PROVEEDORES"
                                      << "eliminar PROVEEDORES";
    QTest::newRow("delete an empty area") << "Eliminar1"
                                          << "CAJA"
                                          << "eliminar CAJA";
}

void TestMenuUndo::undoAndRedoEachCommand()
{
    QFETCH(QString, command);
    QFETCH(QString, selected);
    QFETCH(QString, description);
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    QCOMPARE(undoText(), QStringLiteral("Deshacer"));
    QVERIFY(!FrmGnGmenu->undoCommands()->undoAction()->isEnabled());
    // The codes and the tree are kept as they are before the command, so that undo can be held
    // against both the stored rows and what the form shows.
    const QStringList found = m_fixture.codes(1);
    const QString foundTree = treeText(FrmGnGmenu->TreeView1);
    if (!selected.isEmpty())
        selectNode(selected);
    MessageRecorder recorder;
    // The answer is prepared for the deletions as well, although no name is captured there.
    // "Tesoreria" is typed in mixed case and stored as TESORERIA, as the expected descriptions
    // show.
    const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
    auto *action = FrmGnGmenu->findChild<QAction *>(command);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(recorder.count(Kind::Error), 0);
    const QStringList left = m_fixture.codes(1);
    // Codes alone would not reveal an edit, because renaming leaves them as they are. Editing
    // COMPRAS gives "TESORERIAPROVEEDORES" here, while deleting PROVEEDORES gives just "COMPRAS",
    // since a missing row adds an empty text.
    const QString leftNames = m_fixture.stored(1, "002", "nom_menu").toString()
        + m_fixture.stored(1, "002002", "nom_menu").toString();
    QCOMPARE(undoText(), QStringLiteral("Deshacer ") + description);

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(m_fixture.codes(1), found);
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString(), QStringLiteral("COMPRAS"));
    // The first picture of the tree was taken fully expanded, so it is expanded again before the
    // two are compared.
    FrmGnGmenu->TreeView1->expandAll();
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), foundTree);
    QCOMPARE(redoText(), QStringLiteral("Rehacer ") + description);
    // The command was the only change made, so after one undo the list is empty again and the
    // change is found on the redo side.
    QCOMPARE(undoText(), QStringLiteral("Deshacer"));

    pressInTree(Qt::Key_Y);
    QCOMPARE(recorder.count(Kind::Error), 0);
    // Redo must end in the state the command itself left, both in codes and in names, and not
    // merely in something other than the starting state.
    QCOMPARE(m_fixture.codes(1), left);
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString()
                 + m_fixture.stored(1, "002002", "nom_menu").toString(),
             leftNames);
    QCOMPARE(undoText(), QStringLiteral("Deshacer ") + description);
    QVERIFY(!FrmGnGmenu->undoCommands()->redoAction()->isEnabled());
}

// The restructure commands by their keys in the tree: each is one change to undo and redo.
void TestMenuUndo::undoAndRedoRestructureKeys_data()
{
    QTest::addColumn<QStringList>("steps"); // a node to select, or a key pressed with Ctrl
    QTest::addColumn<QString>("description");
    // Steps run from left to right: select PEDIDOS, Ctrl+C, select CAJA, Ctrl+V. The copy changes
    // nothing stored, so the paste is the one change named in the description.
    QTest::newRow("paste") << QStringList {"PEDIDOS", "C", "CAJA", "V"} << "pegar PEDIDOS";
    QTest::newRow("reorder down") << QStringList {"PEDIDOS", "Down"} << "bajar PEDIDOS";
    QTest::newRow("reorder up") << QStringList {"COMPRAS", "Up"} << "subir COMPRAS";
}

void TestMenuUndo::undoAndRedoRestructureKeys()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, description);
    m_fixture.openModule();
    MessageRecorder recorder;
    // Each row joins code and name, because a reorder is a matter of which name holds which code.
    // Two childless siblings that changed places would leave the list of codes identical.
    const auto menuOf = [this] {
        QStringList rows;
        for (const QString &code : m_fixture.codes(1))
            rows.append(code + QLatin1Char(' ') + m_fixture.stored(1, code, "nom_menu").toString());
        return rows;
    };
    const QStringList found = menuOf();
    const QHash<QString, Qt::Key> keys {
        {"C", Qt::Key_C}, {"V", Qt::Key_V}, {"Down", Qt::Key_Down}, {"Up", Qt::Key_Up}};
    // A step found in `keys` is pressed with Ctrl, and any other text is taken as a caption to
    // select. A node captioned "C" or "Up" could therefore not be used in the data.
    for (const QString &step : steps) {
        FrmGnGmenu->TreeView1->expandAll();
        if (keys.contains(step))
            pressInTree(keys.value(step));
        else
            selectNode(step);
    }
    QCOMPARE(recorder.count(Kind::Error), 0);
    const QStringList left = menuOf();
    // Without this check a key that did nothing would still pass the comparison after the undo, as
    // `found` and `left` would be the same.
    QVERIFY(left != found);
    QCOMPARE(undoText(), QStringLiteral("Deshacer ") + description);

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(menuOf(), found);
    QCOMPARE(redoText(), QStringLiteral("Rehacer ") + description);

    pressInTree(Qt::Key_Y);
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(menuOf(), left);
}

// The server records nothing for an edit accepted as it was: the undo list takes nothing either,
// not even the node's older change of an earlier load of the module.
void TestMenuUndo::editThatChangesNothingIsNoChange()
{
    m_fixture.openModule();
    selectNode(QStringLiteral("CAJA"));
    MessageRecorder recorder;
    {
        const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
        FrmGnGmenu->Editar1->trigger();
    }
    // Opening the module again empties the undo list, while the rename from CAJA to TESORERIA
    // stays stored. That leaves an older change of this node which the next edit must not bring
    // into the list.
    m_fixture.closeModule();
    m_fixture.openModule();
    QCOMPARE(undoText(), QStringLiteral("Deshacer"));
    selectNode(QStringLiteral("TESORERIA"));
    const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("TESORERIA"));
    FrmGnGmenu->Editar1->trigger();
    // This proves that the dialog was opened and accepted. If the command had not run at all, the
    // undo list would be empty too and the test would pass for the wrong reason.
    QVERIFY(answer->answered());
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(undoText(), QStringLiteral("Deshacer"));
    QVERIFY(!FrmGnGmenu->undoCommands()->undoAction()->isEnabled());
}

void TestMenuUndo::undoRefusedAfterAnotherDeskChangedTheRow()
{
    m_fixture.openModule();
    selectNode(QStringLiteral("CAJA"));
    MessageRecorder recorder;
    const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
    FrmGnGmenu->Editar1->trigger();
    QCOMPARE(m_fixture.stored(1, "003", "nom_menu").toString(), QStringLiteral("TESORERIA"));
    {
        // The other desk is held in its own block so that it is gone before the undo is pressed.
        // It renames the same row, 003, that the undo would have to put back to CAJA.
        OtherDesk other(1);
        other.renameNode(QStringLiteral("003"), QStringLiteral("BANCOS"));
    }

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 1);
    QVERIFY2(recorder.lastText().contains(QStringLiteral("No se puede deshacer")),
             qPrintable(recorder.lastText()));
    QVERIFY2(recorder.lastText().contains(QStringLiteral("se modificó después")),
             qPrintable(recorder.lastText()));
    // The refused undo must leave the other desk's BANCOS in place, neither going back to CAJA nor
    // rewriting TESORERIA.
    QCOMPARE(m_fixture.stored(1, "003", "nom_menu").toString(), QStringLiteral("BANCOS"));
    // The tree shows what is stored now, and the change is still there to undo.
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("BANCOS")));
    QCOMPARE(undoText(), QStringLiteral("Deshacer editar TESORERIA"));
    QVERIFY(!FrmGnGmenu->undoCommands()->redoAction()->isEnabled());
}

void TestMenuUndo::undoReachesAcrossGroups()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
    FrmGnGmenu->Adicionar1->trigger();
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size() + 1);
    // Moving the group dataset makes the form show group 2, while the change waiting to be undone
    // belongs to group 1.
    DtmGnGMenu->QryGnGusua->Next(); // group 2
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), QStringLiteral("OTRO{0,1}"));

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 0);
    // The node added to group 1 is gone again, from seven rows back to six, and the tree still
    // shows group 2: undoing does not bring the user back to the group that changed.
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), QStringLiteral("OTRO{0,1}"));
}

void TestMenuUndo::auditorsCannotUndo()
{
    m_fixture.openModule(QStringLiteral("AUDITOR"));
    const rulfex::MenuUndoCommands &commands = *FrmGnGmenu->undoCommands();
    QVERIFY(!commands.undoAction()->isEnabled());
    QVERIFY(!commands.redoAction()->isEnabled());
}

void TestMenuUndo::historyOfANodeNewestFirst()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    // The second pass selects TESORERIA because the first one has just renamed CAJA to it. Each
    // answer ends with its pass, so just one is waiting when a dialog opens.
    for (const QString &name : {QStringLiteral("Tesoreria"), QStringLiteral("Bancos")}) {
        selectNode(name == QLatin1String("Bancos") ? QStringLiteral("TESORERIA")
                                                   : QStringLiteral("CAJA"));
        const std::unique_ptr<ModalAnswer> answer = nameInDialog(name);
        FrmGnGmenu->Editar1->trigger();
    }
    selectNode(QStringLiteral("BANCOS"));

    QStringList lines;
    // It starts as false so that the check after the dialog fails if the code inside stops before
    // reaching the button. The button has to be read while the dialog is open.
    bool restoreOffered = false;
    QVERIFY(withHistory([&](QWidget *dialog) {
        QVERIFY(dialog->windowTitle().contains(QStringLiteral("del nodo BANCOS (003)")));
        lines = historyLines(dialog);
        chooseHistoryLine(dialog, 0);
        restoreOffered = restoreButton(dialog)->isEnabled();
    }));
    QCOMPARE(recorder.count(Kind::Error), 0);
    // The node before one change is the node after the change below it: CAJA became TESORERIA,
    // then TESORERIA became BANCOS, with the later one on top.
    QCOMPARE(lines,
             (QStringList {"OPERA | menú (cliente) | Modificación | 003 TESORERIA | 003 BANCOS",
                           "OPERA | menú (cliente) | Modificación | 003 CAJA | 003 TESORERIA"}));
    QVERIFY(restoreOffered);
}

void TestMenuUndo::restoreDeletedBranchSaysWhereItWent_data()
{
    QTest::addColumn<bool>("codeTaken");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("told");
    // In the first row code 002002 is still free and the branch takes it again. In the second
    // another node holds it, so the branch gets the next one under 002, which is 002003, and the
    // message has to say so.
    QTest::newRow("back in its place") << false << "002002"
                                       << "volvió a su lugar";
    QTest::newRow("its code taken since") << true << "002003"
                                          << "bajo «COMPRAS» (002) con el código 002003";
}

void TestMenuUndo::restoreDeletedBranchSaysWhereItWent()
{
    QFETCH(bool, codeTaken);
    QFETCH(QString, code);
    QFETCH(QString, told);
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    selectNode(QStringLiteral("PROVEEDORES"));
    MessageRecorder recorder;
    FrmGnGmenu->Eliminar4->trigger();
    QVERIFY(!m_fixture.stored(1, "002002", "nom_menu").isValid());
    if (codeTaken) {
        OtherDesk other(1);
        other.addNode(QStringLiteral("002002"), QStringLiteral("NUEVO"), QStringLiteral("002"));
    }
    FrmGnGmenu->TreeView1->setCurrentItem(nullptr); // the group's history
    // Messages from the deletion are dropped here, so the counts further down concern the restore
    // alone.
    recorder.clear();

    QStringList after;
    // It starts as true, the opposite of what is expected, so that an early return inside the
    // dialog cannot pass for a disabled button.
    bool insertRestorable = true;
    QVERIFY(withHistory([&](QWidget *dialog) {
        QVERIFY(dialog->windowTitle().contains(QStringLiteral("del grupo 1")));
        const QStringList before = historyLines(dialog);
        const qsizetype deletion = before.indexOf(
            QStringLiteral("OPERA | menú (cliente) | Baja | 002002 PROVEEDORES | -"));
        QVERIFY2(deletion >= 0, qPrintable(before.join(QLatin1Char('\n'))));
        chooseHistoryLine(dialog, int(deletion));
        QTest::mouseClick(restoreButton(dialog), Qt::LeftButton);
        after = historyLines(dialog);
        chooseHistoryLine(dialog, 0);
        insertRestorable = restoreButton(dialog)->isEnabled();
    }));
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(recorder.count(Kind::Information), 1);
    QVERIFY2(recorder.lastText().contains(told), qPrintable(recorder.lastText()));
    QCOMPARE(m_fixture.stored(1, code, "nom_menu").toString(), QStringLiteral("PROVEEDORES"));
    // Besides its name, the restored row must hang from COMPRAS again, whichever of the two codes
    // it received.
    QCOMPARE(m_fixture.stored(1, code, "cod_nodo").toString(), QStringLiteral("002"));
    // The dialog read the history again: the restore is its newest line, with nothing to restore.
    QCOMPARE(after.value(0),
             QStringLiteral("OPERA | menu restore | Alta | - | %1 PROVEEDORES").arg(code));
    QVERIFY(!insertRestorable);
    // The tree shows the restored node, selected, and the restore can be undone.
    QVERIFY(FrmGnGmenu->TreeView1->currentItem());
    QCOMPARE(FrmGnGmenu->TreeView1->currentItem()->text(0), QStringLiteral("PROVEEDORES"));
    QCOMPARE(undoText(), QStringLiteral("Deshacer restaurar PROVEEDORES"));
    pressInTree(Qt::Key_Z);
    // Undoing the restore removes the node from the code it was given. For 002003 that means the
    // added copy goes, and nothing is put back at 002002.
    QVERIFY(!m_fixture.stored(1, code, "nom_menu").isValid());
}

void TestMenuUndo::restoreEarlierVersionOfANode()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    selectNode(QStringLiteral("CAJA"));
    {
        const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
        FrmGnGmenu->Editar1->trigger();
    }
    selectNode(QStringLiteral("TESORERIA"));
    QVERIFY(withHistory([&](QWidget *dialog) {
        chooseHistoryLine(dialog, 0);
        QTest::mouseClick(restoreButton(dialog), Qt::LeftButton);
    }));
    QCOMPARE(recorder.count(Kind::Error), 0);
    QVERIFY2(recorder.lastText().contains(QStringLiteral("volvió a llamarse «CAJA»")),
             qPrintable(recorder.lastText()));
    QCOMPARE(m_fixture.stored(1, "003", "nom_menu").toString(), QStringLiteral("CAJA"));
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("CAJA")));
}

// QTEST_MAIN supplies the main function with a QApplication, which the widgets need. The moc file
// is included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(TestMenuUndo)
#include "tst_menuundo.moc"
