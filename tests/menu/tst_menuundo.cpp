// Undo and redo of the session's menu changes in the main form, run as a person runs them: the
// change is made with the real pop-up command and capture dialog, then Ctrl+Z and Ctrl+Y are
// pressed in the tree. The server (in process on SQLite, or rulfex-server on PostgreSQL with the
// backend variant) takes the change back or does it again, and refuses when another desk changed
// those rows since.

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBEdit.h"
#include "menu/MenuUndoCommands.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"

#include <QAction>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

using Kind = MessageService::Kind;

void selectNode(const QString &caption)
{
    QTreeWidgetItem *node = findNode(FrmGnGmenu->TreeView1, caption);
    QVERIFY2(node, qPrintable(caption));
    FrmGnGmenu->TreeView1->setCurrentItem(node);
}

void typeInto(QLineEdit *edit, const QString &text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// Answers the capture dialog with `name` in its description.
std::unique_ptr<ModalAnswer> nameInDialog(const QString &name)
{
    return std::make_unique<ModalAnswer>(QStringLiteral("FrmGestion"), [name](QWidget *) {
        typeInto(FrmGestion->DBEnom_menu, name);
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
    });
}

// The keys pressed in the tree, with the form's window active as it is under the user's hands.
void pressInTree(Qt::Key key)
{
    FrmGnGmenu->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FrmGnGmenu));
    FrmGnGmenu->TreeView1->setFocus();
    QTest::keyClick(FrmGnGmenu->TreeView1, key, Qt::ControlModifier);
}

QString undoText()
{
    return FrmGnGmenu->undoCommands()->undoAction()->text();
}

QString redoText()
{
    return FrmGnGmenu->undoCommands()->redoAction()->text();
}

// Another user at another desk, on the same database.
struct OtherDesk
{
    SDCOMConnection connection;
    TDtmGnGMenu module;

    explicit OtherDesk(int group)
    {
        connection.setServerName(QStringLiteral("ZGnGmenu.ZGnGmenuDmr"));
        connection.Open();
        module.setRemoteServer(&connection);
        module.QryGnGusua->Open();
        module.QryGnGusua->Locate(QStringLiteral("cod_gusu"), group);
        rulfex::ClientDataSet &menu = *module.QryGnGmenu;
        menu.setCommandText(QStringLiteral("select * from gn_gmenu where cod_gusu = :P"));
        menu.Params().ParamByName(QStringLiteral("P")).setAsInteger(group);
        menu.Open();
    }

    void renameNode(const QString &code, const QString &name)
    {
        rulfex::ClientDataSet &menu = *module.QryGnGmenu;
        menu.Locate(QStringLiteral("cod_menu"), code);
        menu.Edit();
        menu.FieldByName(QStringLiteral("nom_menu")).setAsString(name);
        menu.Post();
    }
};

} // namespace

class TestMenuUndo : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void undoAndRedoEachCommand_data();
    void undoAndRedoEachCommand();
    void undoRefusedAfterAnotherDeskChangedTheRow();
    void undoReachesAcrossGroups();
    void auditorsCannotUndo();

private:
    MenuFixture m_fixture;
};

void TestMenuUndo::init()
{
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRows(2, {{"001", "OTRO", "0", {}}});
}

void TestMenuUndo::cleanup()
{
    m_fixture.closeModule();
}

void TestMenuUndo::undoAndRedoEachCommand_data()
{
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
    const QStringList found = m_fixture.codes(1);
    const QString foundTree = treeText(FrmGnGmenu->TreeView1);
    if (!selected.isEmpty())
        selectNode(selected);
    MessageRecorder recorder;
    const std::unique_ptr<ModalAnswer> answer = nameInDialog(QStringLiteral("Tesoreria"));
    auto *action = FrmGnGmenu->findChild<QAction *>(command);
    QVERIFY(action);
    action->trigger();
    QCOMPARE(recorder.count(Kind::Error), 0);
    const QStringList left = m_fixture.codes(1);
    const QString leftNames = m_fixture.stored(1, "002", "nom_menu").toString()
        + m_fixture.stored(1, "002002", "nom_menu").toString();
    QCOMPARE(undoText(), QStringLiteral("Deshacer ") + description);

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(m_fixture.codes(1), found);
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString(), QStringLiteral("COMPRAS"));
    FrmGnGmenu->TreeView1->expandAll();
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), foundTree);
    QCOMPARE(redoText(), QStringLiteral("Rehacer ") + description);
    QCOMPARE(undoText(), QStringLiteral("Deshacer"));

    pressInTree(Qt::Key_Y);
    QCOMPARE(recorder.count(Kind::Error), 0);
    QCOMPARE(m_fixture.codes(1), left);
    QCOMPARE(m_fixture.stored(1, "002", "nom_menu").toString()
                 + m_fixture.stored(1, "002002", "nom_menu").toString(),
             leftNames);
    QCOMPARE(undoText(), QStringLiteral("Deshacer ") + description);
    QVERIFY(!FrmGnGmenu->undoCommands()->redoAction()->isEnabled());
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
        OtherDesk other(1);
        other.renameNode(QStringLiteral("003"), QStringLiteral("BANCOS"));
    }

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 1);
    QVERIFY2(recorder.lastText().contains(QStringLiteral("No se puede deshacer")),
             qPrintable(recorder.lastText()));
    QVERIFY2(recorder.lastText().contains(QStringLiteral("se modificó después")),
             qPrintable(recorder.lastText()));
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
    DtmGnGMenu->QryGnGusua->Next(); // group 2
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), QStringLiteral("OTRO{0,1}"));

    pressInTree(Qt::Key_Z);
    QCOMPARE(recorder.count(Kind::Error), 0);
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

QTEST_MAIN(TestMenuUndo)
#include "tst_menuundo.moc"
