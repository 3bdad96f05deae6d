// The main menu form on a real SQLite file through the in-process server: creation, the tree of
// the current user group, its pictures, the pop-up menu and the code proposals.

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/MessageService.h"
#include "framework/TDBEdit.h"
#include "framework/TZInfoAyuda.h"
#include "framework/TZNavegador.h"
#include "framework/TZanforDBgrid.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGnGmenu.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Exception.h"
#include "server/MenuServer.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <algorithm>

namespace {

// Looks the data set up through the global data module on each call, so it is usable only after
// the module has been opened and the reference must not be kept past the closing in cleanup().
rulfex::ClientDataSet &groups()
{
    return *DtmGnGMenu->QryGnGusua;
}

// The caption is the text as shown in the tree, so a program entry needs its bracketed code, as in
// "ORDENES [PED01]". The QVERIFY2 here leaves only this helper: the failure is recorded, but the
// calling test runs on with whatever was selected before.
void selectNode(const QString &caption)
{
    QTreeWidgetItem *node = findNode(FrmGnGmenu->TreeView1, caption);
    QVERIFY2(node, qPrintable(caption));
    FrmGnGmenu->TreeView1->setCurrentItem(node);
}

// Right-clicks the tree over `caption` (or its empty part) as the user does.
void rightClick(const QString &caption = {})
{
    QTreeWidget *tree = FrmGnGmenu->TreeView1;
    // Without a caption the click lands five pixels inside the bottom right corner of the
    // viewport, which the tests count on being clear of nodes. With a caption, the node's branch
    // must be open, because a node in a closed branch has no rectangle to aim at.
    QPoint where(tree->viewport()->width() - 5, tree->viewport()->height() - 5);
    if (!caption.isEmpty())
        where = tree->visualItemRect(findNode(tree, caption)).center();
    // QTest delivers only the press and the release, in viewport coordinates. The press still
    // matters, since it is the step that could change the selection before the menu is asked for.
    QTest::mouseClick(tree->viewport(), Qt::RightButton, {}, where);
    // What the window system sends after a right-click: the request for a context menu.
    QContextMenuEvent request(
        QContextMenuEvent::Mouse, where, tree->viewport()->mapToGlobal(where));
    QApplication::sendEvent(tree->viewport(), &request);
}

using MethodHandler = std::function<void(const QString &method, rulfex::CallArgs &args)>;

// The menu server with its late-bound method replaced: the help-info request is answered by the
// test (or fails), everything else goes to the real server.
class SessionWithMethod : public rulfex::AppSession
{
public:
    // Takes over the real session, which then lives exactly as long as this wrapper.
    SessionWithMethod(std::unique_ptr<rulfex::AppSession> real, MethodHandler method)
        : m_real(std::move(real))
        , m_method(std::move(method))
    {
    }
    const rulfex::LoginInfo &info() const override { return m_real->info(); }
    rulfex::DataPacket getRecords(const QString &provider,
                                  const QString &statement,
                                  const rulfex::ParamList &params) override
    {
        return m_real->getRecords(provider, statement, params);
    }
    void applyUpdate(const QString &provider, const rulfex::RowChange &change) override
    {
        m_real->applyUpdate(provider, change);
    }
    // The handler gets the caller's own argument list, so what it writes into the arguments is
    // what the caller reads back as the answer, and an exception it throws reaches the caller as a
    // failed request. The real session's method is not called.
    void callMethod(const QString &method, rulfex::CallArgs &args) override
    {
        m_method(method, args);
    }

private:
    std::unique_ptr<rulfex::AppSession> m_real;
    MethodHandler m_method;
};

// Wraps sessions rather than requests: each login is made by the real service, with the user,
// password and channel unchanged, and the session that comes back is put inside a
// SessionWithMethod holding its own copy of the handler.
class ServiceWithMethod : public rulfex::AppService
{
public:
    ServiceWithMethod(std::shared_ptr<rulfex::AppService> real, MethodHandler method)
        : m_real(std::move(real))
        , m_method(std::move(method))
    {
    }
    std::unique_ptr<rulfex::AppSession>
    login(const QString &user, const QString &password, rulfex::Channel channel) override
    {
        return std::make_unique<SessionWithMethod>(m_real->login(user, password, channel),
                                                   m_method);
    }

private:
    std::shared_ptr<rulfex::AppService> m_real;
    MethodHandler m_method;
};

// Registers the wrapping service under the real menu server's name, so the form reaches it without
// knowing. It must be called before the module is opened, and it stays in force beyond the calling
// test until restoreMenuServer() is called.
void replaceServerMethod(MethodHandler method)
{
    // The handler is captured by value because the factory runs later, when the module connects,
    // after this function has returned. Only the handler's own reference captures still depend on
    // the test's local variables.
    rulfex::registerServerClass(QString::fromLatin1(rulfex::server::menuServerName),
                                [method](const QString &server, const QString &alias) {
                                    return std::make_shared<ServiceWithMethod>(
                                        rulfex::server::createMenuService(server, alias), method);
                                });
}

// Puts the plain service back under the same name. The tests call it on the failing path too;
// otherwise later tests would go through a handler that may refer to local variables that no
// longer exist.
void restoreMenuServer()
{
    rulfex::registerServerClass(QString::fromLatin1(rulfex::server::menuServerName),
                                [](const QString &server, const QString &alias) {
                                    return rulfex::server::createMenuService(server, alias);
                                });
}

// Presses `key` in the tree and gives back the objectName of the modal window it opened, closed
// again unanswered (empty when none opened).
QString modalOpenedBy(QWidget *target, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
{
    // A modal dialog runs its own event loop inside keyClick, so the call does not return while
    // the dialog is open. The timer ticks inside that loop, notes the name and rejects the dialog,
    // which lets keyClick return. If several open one after the other, the last name remains.
    QString opened;
    QTimer watcher;
    watcher.setInterval(5);
    QObject::connect(&watcher, &QTimer::timeout, [&opened] {
        QWidget *modal = QApplication::activeModalWidget();
        // A modal window that is not visible is passed over, and a later tick looks again.
        if (!modal || !modal->isVisible())
            return;
        opened = modal->objectName();
        // Rejecting takes the cancelling way out, so a test using this helper expects the stored
        // menu to be unchanged afterwards.
        if (auto *dialog = qobject_cast<QDialog *>(modal))
            dialog->reject();
    });
    // The watcher has to run before the key is sent; started afterwards, it would never get its
    // turn while a dialog blocks keyClick.
    watcher.start();
    QTest::keyClick(target, key, modifiers);
    return opened;
}

// Gives null when the tree has no such menu. Fetch it anew at each use, since the menu goes away
// some time after a choice has been made and a kept pointer would dangle.
QMenu *keyChoice()
{
    return FrmGnGmenu->TreeView1->findChild<QMenu *>(QStringLiteral("MenuTreeKeyChoice"));
}

// Hidden actions are left out but separators are kept: a plain one gives an empty text and a
// titled one gives its title. Submenus appear under their own titles, so the list shows one level
// only.
QStringList menuTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions()) {
        if (action->isVisible())
            texts.append(action->text());
    }
    return texts;
}

} // namespace

// Each test puts its rows in the database first, then opens the module and works on the form and
// data module through the globals FrmGnGmenu and DtmGnGMenu. The tree is filled while the module
// opens, so rows added later would not be in it until a refill.
class TestMenuForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before every test function and again before every data row, so the rows of
    // one table do not share a module.
    void init();
    void cleanup();

    void creationSetsUpTheForm();
    void nodePicturesComeFromTheStrip();
    void helpTexts_data();
    void helpTexts();
    void notAnArrayIsRefused();
    void helpTextsComeFromTheServer();
    void failedHelpRequestStillBringsTheFormUp();
    void helpRequestArguments();
    void failedCreationLeavesNoForm();
    void moreNodesThanTheTreeHolds();

    void tree_data();
    void tree();
    void listsRunBesideTheTree();
    void fillingTheTreeRefreshesBoundControlsOnce();

    void movingThroughGroupsRebuildsTheTree();
    void fieldChangesAndListingsKeepTheTree();
    void noCurrentGroupKeepsTheTree();

    void popupAvailability_data();
    void popupAvailability();
    void rightClickKeepsTheSelection();
    void auditorsGetNoPopup();

    void treeTakesTheExtraSpace();
    void everyControlHasAnAccessibleName();

    void treeKeys_data();
    void treeKeys();
    void insOffersTheGroupsThatAdd_data();
    void insOffersTheGroupsThatAdd();
    void popupKeysOpenThePopupOnTheSelection_data();
    void popupKeysOpenThePopupOnTheSelection();
    void popupNamesItsNode();
    void deleteBoxNamesTheNode();
    void keysInAnEditBoxStayThere();
    void auditorsGetNoKeys_data();
    void auditorsGetNoKeys();

    void proposals_data();
    void proposals();
    void proposalRefusals();

private:
    // Group 1's sample menu in the module's form, every branch open.
    TFrmGnGmenu &openSampleMenuExpanded();

    // One fixture serves the whole run; init() and cleanup() give it a database and close its
    // module around each test.
    MenuFixture m_fixture;
};

// The branches are opened because a node in a closed one cannot be hit with the mouse. The
// reference is to the global form and ends with the closing in cleanup().
TFrmGnGmenu &TestMenuForm::openSampleMenuExpanded()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    FrmGnGmenu->TreeView1->expandAll();
    return *FrmGnGmenu;
}

void TestMenuForm::init()
{
    // The database is named after the test function, so all data rows of one function pass the
    // same name.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestMenuForm::cleanup()
{
    // Qt Test calls this after a failed check as well, so a test may stop anywhere without closing
    // the module itself.
    m_fixture.closeModule();
}

void TestMenuForm::creationSetsUpTheForm()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    TFrmGnGmenu &form = *FrmGnGmenu;

    QCOMPARE(form.objectName(), QStringLiteral("FrmGnGmenu"));
    QCOMPARE(form.windowTitle(), QStringLiteral(" GESTION GENERAL - Menú General"));
    QCOMPARE(gStNombProg, QStringLiteral("ZgnGmenu"));
    QCOMPARE(form.Label1->text(), QStringLiteral("Grupo Usuarios"));
    QCOMPARE(form.Label2->text(), QStringLiteral("Descripción Grupo de Usuarios"));
    QCOMPARE(form.TreeView1->indentation(), 19);
    // The tree's designed size is its least; at the form's starting size it is all there.
    QCOMPARE(form.TreeView1->minimumSize(), QSize(650, 257));
    // expandedTo() takes the larger value in each direction, so the size equals the result only
    // when it is at least 650 wide and 257 high. A tree of 700 by 250 would become 700 by 257 and
    // fail.
    QCOMPARE(form.TreeView1->size().expandedTo(QSize(650, 257)), form.TreeView1->size());
    QCOMPARE(form.size(), QSize(795, 496));
    // The tree fits in the scroll box below the grid without scrolling.
    QVERIFY(form.ScBFrm->viewport()->height() >= form.TreeView1->geometry().bottom());
    QVERIFY(DtmGnGMenu->QryGnGusua->Active());
    QVERIFY(DtmGnGMenu->QryGnProgr->Active());
    // The flag has to start cleared, because while it is set the tree does not follow the moves
    // through the groups.
    QVERIFY(!form.gBoReporte);
    // This holds for the ordinary user OPERA; for an auditor the same property is false, as
    // failedHelpRequestStillBringsTheFormUp() and auditorsGetNoPopup() check.
    QVERIFY(form.PpMnProgramasAutoPopup());
    QCOMPARE(DtmGnGMenu->CodiUsua(), QStringLiteral("OPERA"));

    // The nine commands carry the operation they perform in their Tag.
    const QList<QPair<QMenu *, QList<QAction *>>> groups {
        {form.CrearGestion, {form.Adicionar1, form.Editar1, form.Eliminar1}},
        {form.CrearSubMenu1, {form.Adicionar4, form.Editar2, form.Eliminar4}},
        {form.AdicionarPrograma1, {form.Adicionar3, form.Editar3, form.Eliminar3}},
    };
    // The captions are compared to the letter, including the blank before "Programa". Other tests
    // look the groups up by these same texts, so a changed caption has to be changed there too.
    QCOMPARE(form.CrearGestion->title(), QStringLiteral("Gestiónes"));
    QCOMPARE(form.CrearSubMenu1->title(), QStringLiteral("SubMenus"));
    QCOMPARE(form.AdicionarPrograma1->title(), QStringLiteral(" Programa"));
    for (const auto &[group, commands] : groups) {
        // Compares the action pointers themselves, so each submenu must hold exactly these three
        // commands in this order, with nothing added between them.
        QCOMPARE(group->actions(), commands);
        const QStringList captions {"Adicionar", "Editar", "Eliminar"};
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(commands.at(i)->text(), captions.at(i));
            // The Tag follows the position in each group: 0 adds, 1 edits and 2 deletes.
            QCOMPARE(commands.at(i)->property("Tag").toInt(), i);
        }
    }

    // The first group's menu is shown as soon as the form is up.
    QCOMPARE(form.TreeView1->topLevelItemCount(), 3);
}

void TestMenuForm::nodePicturesComeFromTheStrip()
{
    const QImage strip(QStringLiteral(":/menu/Hojas.bmp"));
    // 144 by 16 pixels is room for nine pictures of 16 by 16 side by side, the count that
    // loadStrip() must arrive at below.
    QCOMPARE(strip.size(), QSize(144, 16));
    // An image without a colour table reports a count of 0, so the lower bound makes sure that the
    // picture is indexed at all.
    QVERIFY(strip.colorCount() <= 16 && strip.colorCount() > 0);
    // A Windows bitmap of 4 bits per pixel: 16 colours.
    QFile file(QStringLiteral(":/menu/Hojas.bmp"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Thirty bytes reach just past the field needed. The bitmap's file header takes 14 bytes, and
    // the bits per pixel stand 14 bytes into the header after it, at offset 28, in two bytes with
    // the low one first.
    const QByteArray header = file.read(30);
    QVERIFY(header.startsWith("BM"));
    QCOMPARE(int(header.at(28)), 4);

    NodeImageList images;
    // The colour given here is the one to be made transparent; the loop below checks that it is
    // gone from the corner of each picture while the middle stays opaque.
    images.loadStrip(QStringLiteral(":/menu/Hojas.bmp"), qRgb(128, 128, 0));
    QCOMPARE(images.count(), 9);
    for (int i = 0; i < images.count(); ++i) {
        const QImage picture = images.pixmap(i).toImage();
        QCOMPARE(picture.size(), QSize(16, 16));
        QCOMPARE(picture.pixelColor(0, 0).alpha(), 0); // the olive background is transparent
        QVERIFY(picture.pixelColor(8, 8).alpha() == 255);
    }
    // The pictures differ from one another.
    for (int i = 1; i < images.count(); ++i)
        QVERIFY(images.pixmap(i).toImage() != images.pixmap(i - 1).toImage());
}

void TestMenuForm::helpTexts_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QStringList>("texts");
    // An empty answer means no texts at all, not one empty text.
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("commas and blanks") << "a,b c" << QStringList {"a", "b", "c"};
    // Quotes keep the comma and the blank inside one text; without them both would separate, as in
    // the row before.
    QTest::newRow("quoted") << "\"uno, dos\",tres" << QStringList {"uno, dos", "tres"};
    // Read without the C++ escapes, the answer is "di ""hola""": the outer quotes enclose the text
    // and each doubled quote inside stands for one.
    QTest::newRow("doubled quote") << "\"di \"\"hola\"\"\"" << QStringList {"di \"hola\""};
    // Blanks and commas differ here: a comma with nothing before the next one, or nothing after
    // it, still makes an empty text, while leading blanks make none.
    QTest::newRow("empty item") << "a,,b" << QStringList {"a", "", "b"};
    QTest::newRow("trailing comma") << "a," << QStringList {"a", ""};
    QTest::newRow("leading blanks") << "   x" << QStringList {"x"};
}

void TestMenuForm::helpTexts()
{
    QFETCH(QString, answer);
    QFETCH(QStringList, texts);
    // TextosAyuda() returns a list of variants, so the plain strings of the table are converted
    // before the comparison.
    QVariantList expected;
    for (const QString &text : texts)
        expected.append(text);
    // The answer is wrapped in a list of one element, the shape in which helpRequestArguments()
    // has the server leave it in the fifth argument.
    QCOMPARE(TFrmGnGmenu::TextosAyuda(QVariantList {answer}), expected);
}

void TestMenuForm::notAnArrayIsRefused()
{
    // A bare string is refused although its text could be split, and so is a list without a first
    // element to read. Both must throw rather than give an empty list, which would look like a
    // program without help.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, TFrmGnGmenu::TextosAyuda(QStringLiteral("a,b")));
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, TFrmGnGmenu::TextosAyuda(QVariantList {}));
}

void TestMenuForm::helpTextsComeFromTheServer()
{
    m_fixture.openModule();
    // The server answers with the program's code, name and paths for the label's help.
    QVERIFY(FrmGnGmenu->ZInfoAyuda->Textos().contains(QStringLiteral("ZGnGusua")));
    QVERIFY(FrmGnGmenu->ZInfoAyuda->Textos().contains(QStringLiteral("Grupos de Usuarios")));
    QCOMPARE(gStCodiUsua, QStringLiteral("OPERA"));
    // The preview hook has been reached, so the data module is listed. After a failed help request
    // the same list stays empty.
    QCOMPARE(FrmGnGmenu->RptPreviewComponents(), QList<QObject *> {DtmGnGMenu});
}

void TestMenuForm::failedHelpRequestStillBringsTheFormUp()
{
    m_fixture.addRows(1, sampleMenu());
    replaceServerMethod([](const QString &, rulfex::CallArgs &) {
        throw rulfex::Exception(QStringLiteral("sin métodos"));
    });
    // The recorder is handed to openModule() because an error message is expected during the
    // opening itself; its count and text are checked afterwards.
    MessageRecorder recorder;
    try {
        m_fixture.openModule(QStringLiteral("AUDITOR"), &recorder);
    } catch (...) {
        restoreMenuServer();
        throw;
    }
    // Restored before the first check, since a failing QCOMPARE returns from the test at once and
    // would leave the failing server registered for the tests that follow.
    restoreMenuServer();

    // The message is shown and the form is up all the same, with its tree.
    QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
    QCOMPARE(recorder.lastText(), QStringLiteral("sin métodos"));
    QVERIFY(FrmGnGmenu->isVisible());
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItemCount(), 3);
    QVERIFY(FrmGnGmenu->ZInfoAyuda->Textos().isEmpty());
    // The report-preview hook is not reached; the auditor still gets no pop-up menu.
    QVERIFY(FrmGnGmenu->RptPreviewComponents().isEmpty());
    QVERIFY(!FrmGnGmenu->PpMnProgramasAutoPopup());
}

void TestMenuForm::helpRequestArguments()
{
    QString method;
    rulfex::CallArgs asked;
    // The handler writes to this test's local variables by reference, which is why the real server
    // must be back in place before the function ends.
    replaceServerMethod([&](const QString &name, rulfex::CallArgs &args) {
        method = name;
        // The request is copied before the answers are written into it, so the checks below see
        // the arguments as the form sent them.
        asked = args;
        args[2].value = QStringLiteral("SU"); // what the server leaves here reaches the globals
        // One string holding two texts: the comma separates them and the quotes keep "dos tres"
        // together, which gives the two entries checked at the end.
        args[4].value = QVariantList {QStringLiteral("uno,\"dos tres\"")};
    });
    try {
        m_fixture.openModule();
    } catch (...) {
        restoreMenuServer();
        throw;
    }
    restoreMenuServer();

    QCOMPARE(method, QStringLiteral("BuscarPathProgramaArreglo"));
    QCOMPARE(asked.size(), 5);
    QVERIFY(asked[0].byRef);
    // The program name travels as the only element of an array, and the quotes are part of the
    // text sent.
    QCOMPARE(asked[0].value, QVariant(QVariantList {QStringLiteral("\"ZGnGusua\"")}));
    // User, blank, password (none here), blank, then company and user type side by side.
    QVERIFY(!asked[1].byRef);
    // Built from "OPERA", a blank, the empty password, another blank, then "1" and "AD". The empty
    // password is what puts two blanks side by side.
    QCOMPARE(asked[1].value.toString(), QStringLiteral("OPERA  1AD"));
    QVERIFY(asked[2].byRef);
    QCOMPARE(asked[2].value.toString(), QStringLiteral("AD"));
    QVERIFY(asked[3].byRef);
    QCOMPARE(asked[3].value.toString(), QStringLiteral("OPERA"));
    QVERIFY(asked[4].byRef);
    // The last argument goes in without a value; it is only the place where the server leaves the
    // help texts.
    QVERIFY(!asked[4].value.isValid());

    // The user type went out as "AD" and comes back as "SU" because the handler overwrote it. The
    // user code was left untouched, so the next check finds it unchanged.
    QCOMPARE(gStTipoUsuario, QStringLiteral("SU"));
    QCOMPARE(gStCodiUsua, QStringLiteral("OPERA"));
    QCOMPARE(FrmGnGmenu->ZInfoAyuda->Textos(), (QStringList {"uno", "dos tres"}));
}

// Sets the connection globals and makes the data module by hand instead of calling openModule(),
// because the creation of the form is the very step that has to fail.
void TestMenuForm::failedCreationLeavesNoForm()
{
    gStProtocolo = QStringLiteral("local");
    // The file lies in a directory that does not exist, so SQLite can neither open nor create it.
    gStParSrv = m_fixture.databasePath() + QStringLiteral(".no-existe/menu.sqlite");
    gStParUsu = QStringLiteral("OPERA");
    DtmGnGMenu = new TDtmGnGMenu();
    // As Create() throws, the assignment does not take place, and the global must still be null in
    // the next check.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, FrmGnGmenu = TFrmGnGmenu::Create());
    QVERIFY(!FrmGnGmenu);
    const QWidgetList windows = QApplication::topLevelWidgets();
    // The null global alone would not show a form that was built halfway and then left behind, so
    // the application's top-level windows are searched by name as well.
    QVERIFY(std::none_of(windows.cbegin(), windows.cend(), [](const QWidget *w) {
        return w->objectName() == QLatin1String("FrmGnGmenu");
    }));
    // The data module no longer asks a destroyed form for the user's code.
    QVERIFY(!DtmGnGMenu->CodiUsua);
}

// One area and MaxNodes children under it make one row more than the lists can hold. Opening must
// report this once and keep the nodes that fitted.
void TestMenuForm::moreNodesThanTheTreeHolds()
{
    m_fixture.addRows(1, {{"001", "MUCHOS", "0", {}}});
    m_fixture.addChildren(1, QStringLiteral("001"), 1, rulfex::MenuNodeList::MaxNodes);
    MessageRecorder recorder;
    m_fixture.openModule(QStringLiteral("OPERA"), &recorder);
    QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
    QVERIFY2(recorder.lastText().contains(QStringLiteral("32767")),
             qPrintable(recorder.lastText()));
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), rulfex::MenuNodeList::MaxNodes);
    // Both lists have to stop at the same length, because an index into one is also used for the
    // other.
    QCOMPARE(FrmGnGmenu->ListaDatoMenu.count(), rulfex::MenuNodeList::MaxNodes);

    // No room for another node: the command refuses before any row is made.
    recorder.clear();
    FrmGnGmenu->Adicionar1->trigger();
    QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
    // Still browsing means that no new row was begun, so nothing has to be cancelled; the number
    // of stored codes below is unchanged for the same reason.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    QCOMPARE(m_fixture.codes(1).size(), rulfex::MenuNodeList::MaxNodes + 1);
}

void TestMenuForm::tree_data()
{
    // The expected text gives each node as its caption and two picture numbers in braces, with its
    // children in parentheses. A node without children has {0,1}; a parent has its level plus one
    // twice, so an area with children has {2,2} and a submenu with children {3,3}.
    QTest::addColumn<MenuRows>("rows");
    QTest::addColumn<QString>("expected");

    QTest::newRow("empty menu") << MenuRows {} << QString();
    QTest::newRow("areas, submenus and a program")
        << sampleMenu()
        << "VENTAS{0,1}; COMPRAS{2,2}(PEDIDOS{3,3}(ORDENES [PED01]{0,1}); "
           "PROVEEDORES{0,1}); CAJA{0,1}";
    // HUERFANO has no parent in the menu, so it gets no node. NIETO does have its parent among the
    // rows, but that parent is not in the tree, so it is left out too. CLIENTES shows that the
    // filling goes on after them.
    QTest::newRow("missing parent leaves out the subtree")
        << MenuRows {{"001", "VENTAS", "0", {}},
                     {"009001", "HUERFANO", "009", {}},
                     {"009001001", "NIETO", "009001", {}},
                     {"001001", "CLIENTES", "001", {}}}
        << "VENTAS{2,2}(CLIENTES{0,1})";
    // An empty program code is not the same as none: it marks a program entry and gives "[]",
    // while a row without a code shows its caption alone.
    QTest::newRow("empty program code shows empty brackets")
        << MenuRows {{"001", "VENTAS", "0", {}},
                     {"001001", "Facturas", "001", QStringLiteral("FAC01")},
                     {"001002", "SIN PROGRAMA", "001", QString("")}}
        << "VENTAS{2,2}(Facturas [FAC01]{0,1}; SIN PROGRAMA []{0,1})";
    // The child names its parent "00a" and is still placed under "00A".
    QTest::newRow("parent found without regard to case")
        << MenuRows {{"00A", "LETRAS", "0", {}}, {"00A001", "HIJO", "00a", {}}}
        << "LETRAS{2,2}(HIJO{0,1})";
    QTest::newRow("deep levels use their parent pictures")
        << MenuRows {{"001", "N1", "0", {}},
                     {"001001", "N2", "001", {}},
                     {"001001001", "N3", "001001", {}},
                     {"001001001001", "N4", "001001001", {}},
                     {"001001001001001", "N5", "001001001001", {}},
                     {"001001001001001001", "N6", "001001001001001", {}}}
        << "N1{2,2}(N2{3,3}(N3{4,4}(N4{5,5}(N5{6,6}(N6{0,1})))))";
}

void TestMenuForm::tree()
{
    QFETCH(MenuRows, rows);
    QFETCH(QString, expected);
    m_fixture.addRows(1, rows);
    m_fixture.openModule();
    // The whole tree is compared as one string, so captions, nesting, order and pictures are all
    // checked at once.
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), expected);
    // A rebuild leaves the menu rows at their end.
    QVERIFY(DtmGnGMenu->QryGnGmenu->Eof());
}

// The two lists run in parallel: entry i of ListaNodosMenu and entry i of ListaDatoMenu belong to
// the same node, and code that adds or removes a node must keep them in step.
void TestMenuForm::listsRunBesideTheTree()
{
    m_fixture.addRows(1, sampleMenu());
    // This row has no parent in the menu. It is the seventh row stored, yet both lists must stop
    // at six and its code must not be found.
    m_fixture.addRow(1, {"007001", "HUERFANO", "007", {}});
    m_fixture.openModule();
    const TFrmGnGmenu &form = *FrmGnGmenu;

    QCOMPARE(form.ListaNodosMenu.count(), 6);
    QCOMPARE(form.ListaDatoMenu.count(), 6);
    // Rows come in order of parent, then code; each entry is its node.
    const QStringList order {"001", "002", "003", "002001", "002002", "002001001"};
    const QList<int> levels {1, 1, 1, 2, 2, 3};
    for (int i = 0; i < order.size(); ++i) {
        QCOMPARE(form.ListaNodosMenu.code(i), order.at(i));
        const TDatoMenu *dato = form.ListaDatoMenu.at(i);
        QCOMPARE(dato->lstCodMenu, order.at(i));
        QCOMPARE(int(dato->lSmNivelOp), levels.at(i));
        // The data reached from the node and the data at the same place in the list are one
        // object, compared by pointer, and the next line finds the way back from node to index.
        QCOMPARE(TFrmGnGmenu::DatoDeNodo(form.ListaNodosMenu.item(i)), dato);
        QCOMPARE(form.ListaNodosMenu.indexOfItem(form.ListaNodosMenu.item(i)), i);
    }
    // Only the program entry carries a path. The submenu PEDIDOS at index 3 has an empty one.
    QCOMPARE(form.ListaDatoMenu.at(5)->lStPath, QStringLiteral("PED01"));
    QCOMPARE(form.ListaDatoMenu.at(3)->lStPath, QString());
    QCOMPARE(form.ListaNodosMenu.indexOf(QStringLiteral("007001")), -1);
}

// The edits bound to the menu rows lay out their text on every row change they hear of: a
// tree of thousands of nodes must not make them follow every row on the way.
void TestMenuForm::fillingTheTreeRefreshesBoundControlsOnce()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    // The spies are attached after the opening, so the filling done while the module opened is not
    // counted and only the explicit refill below is.
    QSignalSpy rowChanges(DtmGnGMenu->DtsGnGmenu, &rulfex::DataSource::dataChanged);
    QSignalSpy stateChanges(DtmGnGMenu->DtsGnGmenu, &rulfex::DataSource::stateChanged);
    FrmGnGmenu->LlenarArbolMenu();
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 6);
    // Six rows are walked but a single change is announced. Were the bound controls to follow the
    // walk, the count would grow with the number of rows.
    QCOMPARE(rowChanges.count(), 1);
    QCOMPARE(stateChanges.count(), 0);
}

// Moves through the groups in three ways, by the navigator, by the grid and directly on the data
// set, and expects the tree to follow each of them.
void TestMenuForm::movingThroughGroupsRebuildsTheTree()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRows(2, {{"001", "SOLO VENTAS", "0", {}}});
    m_fixture.openModule();
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItemCount(), 3);

    // The navigator shows only the moves; its "next" goes to the second group.
    TZNavegador *navigator = FrmGnGmenu->ZNvgdrFrm;
    QCOMPARE(navigator->VisibleButtons(),
             TZNavegador::TButtonSet(TZNavegador::nbFirst | TZNavegador::nbPrior
                                     | TZNavegador::nbNext | TZNavegador::nbLast));
    // The real button is clicked rather than the data set moved, so the link from the navigator to
    // the groups is tested too.
    QTest::mouseClick(navigator->button(TZNavegador::nbNext), Qt::LeftButton);
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), QStringLiteral("SOLO VENTAS{0,1}"));
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), 1);

    // A click on the first row of the grid goes back to the first group.
    TZanforDBgrid *grid = FrmGnGmenu->DBGFrm;
    QCOMPARE(grid->Columns(), (QStringList {"cod_gusu", "nom_gusu"}));
    QTest::mouseClick(grid->viewport(),
                      Qt::LeftButton,
                      {},
                      grid->visualRect(grid->model()->index(0, 1)).center());
    // Checks that the click moved the data set itself before looking at the tree, so a failure
    // shows which of the two steps went wrong.
    QCOMPARE(groups().FieldByName(QStringLiteral("cod_gusu")).AsInteger(), 1);
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItemCount(), 3);

    // No control takes part in this move, so the rebuild has to come from the data set's own
    // notice.
    groups().Last();
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItemCount(), 1);
}

void TestMenuForm::fieldChangesAndListingsKeepTheTree()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRows(2, {{"001", "SOLO VENTAS", "0", {}}});
    m_fixture.openModule();
    QTreeWidgetItem *first = FrmGnGmenu->TreeView1->topLevelItem(0);
    // A rebuild replaces the nodes, so a mark kept in a spare data role of the first node
    // disappears with it. Finding the mark again proves that the tree was left alone, which equal
    // captions would not.
    first->setData(0, Qt::UserRole + 50, QStringLiteral("marca"));

    // A field's value changing is not a move to another group.
    groups().Edit();
    groups().FieldByName(QStringLiteral("act_usua")).setAsString(QStringLiteral("OTRO"));
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItem(0)->data(0, Qt::UserRole + 50).toString(),
             QStringLiteral("marca"));
    groups().Cancel();
    // The node is fetched and marked again after the cancel, so the second half depends neither on
    // the old pointer nor on what cancelling does to the tree.
    first = FrmGnGmenu->TreeView1->topLevelItem(0);
    first->setData(0, Qt::UserRole + 50, QStringLiteral("marca"));

    // While a listing runs (its flag set) the moves through the groups leave the tree alone.
    FrmGnGmenu->gBoReporte = true;
    // The three moves end on the first group, where they began, so the tree that was kept still
    // belongs to the current group when the flag is cleared.
    groups().Next();
    groups().Last();
    groups().First();
    FrmGnGmenu->gBoReporte = false;
    QCOMPARE(FrmGnGmenu->TreeView1->topLevelItem(0)->data(0, Qt::UserRole + 50).toString(),
             QStringLiteral("marca"));
}

void TestMenuForm::noCurrentGroupKeepsTheTree()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    const QString before = treeText(FrmGnGmenu->TreeView1);
    // The filter matches no group, which leaves the groups open but without a current row.
    groups().setFilter(QStringLiteral("cod_gusu > 100"));
    groups().setFiltered(true);
    QVERIFY(groups().IsEmpty());
    QCOMPARE(treeText(FrmGnGmenu->TreeView1), before);
    FrmGnGmenu->AbrirQueryMenu();
    // Opening the menu query without a current group must keep the six rows of the last group, so
    // that rows and tree still agree.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->RecordCount(), 6);
}

void TestMenuForm::popupAvailability_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<bool>("gestion");
    QTest::addColumn<bool>("subMenus");
    QTest::addColumn<bool>("addProgram");
    // An empty caption stands for no selected node, since the form opens without one; the
    // right-click then goes to the empty part of the tree.
    QTest::newRow("none") << "" << true << true << true;
    QTest::newRow("management area") << "COMPRAS" << true << true << true;
    QTest::newRow("submenu") << "PEDIDOS" << false << true << true;
    // A program entry can have nothing below it, so each way of adding is off. For PEDIDOS, a
    // submenu, only the group for areas is off.
    QTest::newRow("program entry") << "ORDENES [PED01]" << false << false << false;
}

void TestMenuForm::popupAvailability()
{
    QFETCH(QString, selected);
    QFETCH(bool, gestion);
    QFETCH(bool, subMenus);
    QFETCH(bool, addProgram);
    TFrmGnGmenu &form = openSampleMenuExpanded();
    if (!selected.isEmpty())
        selectNode(selected);

    rightClick(selected);
    // The menu may appear only after more events have been handled, so the check waits for it
    // instead of looking once.
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    QCOMPARE(form.CrearGestion->menuAction()->isEnabled(), gestion);
    QCOMPARE(form.CrearSubMenu1->menuAction()->isEnabled(), subMenus);
    QCOMPARE(form.Adicionar3->isEnabled(), addProgram);
    // The program group and its other commands are always there.
    QVERIFY(form.AdicionarPrograma1->menuAction()->isEnabled());
    QVERIFY(form.Editar3->isEnabled() && form.Eliminar3->isEnabled());
    // An open pop-up takes the mouse and keyboard input of the application, so each test closes
    // the one it opened.
    form.PpMnProgramas->close();
}

void TestMenuForm::rightClickKeepsTheSelection()
{
    TFrmGnGmenu &form = openSampleMenuExpanded();
    selectNode(QStringLiteral("ORDENES [PED01]"));

    // Right-clicking the area COMPRAS opens the menu for the program entry still selected.
    rightClick(QStringLiteral("COMPRAS"));
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    // An ordinary Qt tree makes the node under any mouse press current, the right button included.
    // Here the selection must survive, because the commands work on the selected node and not on
    // the one under the pointer.
    QCOMPARE(form.TreeView1->currentItem()->text(0), QStringLiteral("ORDENES [PED01]"));
    QVERIFY(!form.CrearSubMenu1->menuAction()->isEnabled());
    form.PpMnProgramas->close();
}

void TestMenuForm::auditorsGetNoPopup()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.addRows(2, {{"001", "SOLO VENTAS", "0", {}}});
    m_fixture.openModule(QStringLiteral("AUDITOR"));
    TFrmGnGmenu &form = *FrmGnGmenu;
    QVERIFY(gBoUsuaAudi);
    QVERIFY(!form.PpMnProgramasAutoPopup());

    selectNode(QStringLiteral("COMPRAS"));
    rightClick(QStringLiteral("COMPRAS"));
    QTest::qWait(50); // give a pop-up the chance to show, should one be wrongly requested
    QVERIFY(!form.PpMnProgramas->isVisible());

    // Browsing still works.
    groups().Next();
    QCOMPARE(treeText(form.TreeView1), QStringLiteral("SOLO VENTAS{0,1}"));
}

void TestMenuForm::treeTakesTheExtraSpace()
{
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule();
    TFrmGnGmenu &form = *FrmGnGmenu;
    const QSize start = form.TreeView1->size();
    const int gridHeight = form.DBGFrm->height();
    const QPoint editsAt = form.DBEnom_gusu->pos();

    form.resize(form.size() + QSize(300, 400));
    // The layout reacts through events after the resize, hence the wait. The whole 300 pixels of
    // extra width go to the tree.
    QTRY_COMPARE(form.TreeView1->width(), start.width() + 300);
    // The grid grows at most to its preferred height; all the rest goes to the tree.
    const int gridGrowth = form.DBGFrm->height() - gridHeight;
    QVERIFY(gridGrowth < 200);
    // The 400 extra pixels of height are split between grid and tree. If the grid grew by 60, the
    // tree would have to grow by 340.
    QCOMPARE(form.TreeView1->height(), start.height() + 400 - gridGrowth);
    QCOMPARE(form.DBEnom_gusu->pos(), editsAt);

    form.resize(795, 496);
    // Back at the starting size the tree must have its first size again, so growing leaves no
    // lasting change in the layout.
    QTRY_COMPARE(form.TreeView1->size(), start);
}

void TestMenuForm::everyControlHasAnAccessibleName()
{
    m_fixture.openModule();
    // The names are collected and reported together, so one run lists all the controls that lack
    // an accessible name.
    QStringList unnamed;
    for (QWidget *control : FrmGnGmenu->findChildren<QWidget *>()) {
        // Buttons and menus count even when they refuse the keyboard focus, since they can still
        // be used with the mouse.
        const bool interactive = control->focusPolicy() != Qt::NoFocus
            || qobject_cast<QAbstractButton *>(control) || qobject_cast<QMenu *>(control);
        // isVisibleTo() asks whether the control shows whenever the form does, which leaves out
        // those hidden on purpose. Menus are hidden until they pop up, so they are always taken
        // in.
        const bool shown = control->isVisibleTo(FrmGnGmenu) || qobject_cast<QMenu *>(control);
        if (!interactive || !shown)
            continue;
        // A scroll area's bars and viewports are parts of the control that owns them.
        if (qobject_cast<QScrollBar *>(control) || control->objectName().startsWith(u"qt_")
            || control->parent()->objectName().startsWith(u"qt_")
            || (qobject_cast<QMenu *>(control) && control->objectName().isEmpty())
            || control->inherits("QTableCornerButton"))
            continue;
        if (control->accessibleName().isEmpty())
            unnamed.append(QStringLiteral("%1 (%2 in %3)")
                               .arg(control->objectName(),
                                    control->metaObject()->className(),
                                    control->parent()->objectName()));
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));
}

void TestMenuForm::treeKeys_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("opens");
    // With no node selected an area is all that can be added, so the dialog opens at once, without
    // the choice menu that insOffersTheGroupsThatAdd() tests.
    QTest::newRow("Ins without a node adds an area") << "" << int(Qt::Key_Insert) << "FrmGestion";
    QTest::newRow("Ins under a program entry") << "ORDENES [PED01]" << int(Qt::Key_Insert) << "";
    QTest::newRow("F2 on an area") << "COMPRAS" << int(Qt::Key_F2) << "FrmGestion";
    // Areas and submenus are edited in the same dialog; only a program entry has one of its own.
    QTest::newRow("F2 on a submenu") << "PEDIDOS" << int(Qt::Key_F2) << "FrmGestion";
    QTest::newRow("F2 on a program entry") << "ORDENES [PED01]" << int(Qt::Key_F2) << "FrmModulo";
    QTest::newRow("F2 without a node") << "" << int(Qt::Key_F2) << "";
    QTest::newRow("Del on a program entry")
        << "ORDENES [PED01]" << int(Qt::Key_Delete) << "MessageServiceBox";
    QTest::newRow("Del on an empty area") << "CAJA" << int(Qt::Key_Delete) << "MessageServiceBox";
    // F2 and Del need a node to work on and do nothing without one, unlike Ins.
    QTest::newRow("Del without a node") << "" << int(Qt::Key_Delete) << "";
}

void TestMenuForm::treeKeys()
{
    QFETCH(QString, selected);
    QFETCH(int, key);
    QFETCH(QString, opens);
    TFrmGnGmenu &form = openSampleMenuExpanded();
    if (!selected.isEmpty())
        selectNode(selected);
    // The real boxes: the delete confirmation is answered by the watcher with Cancelar.
    const MessageService::Handler previous = MessageService::setHandler({});
    const QString opened = modalOpenedBy(form.TreeView1, Qt::Key(key));
    MessageService::setHandler(previous);

    QCOMPARE(opened, opens);
    // In these cases Ins either opens a dialog directly or does nothing, so the choice menu must
    // not have been left open.
    QVERIFY(!keyChoice() || !keyChoice()->isVisible());
    // Nothing was stored: every dialog was cancelled.
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
}

void TestMenuForm::insOffersTheGroupsThatAdd_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("opens");
    // The second column is compared with the menu caption as it stands, so the blank before
    // "Programa" belongs to it.
    QTest::newRow("submenu under an area") << "COMPRAS"
                                           << "SubMenus"
                                           << "FrmGestion";
    QTest::newRow("program under an area") << "COMPRAS"
                                           << " Programa"
                                           << "FrmModulo";
    QTest::newRow("program under a submenu") << "PEDIDOS"
                                             << " Programa"
                                             << "FrmModulo";
}

void TestMenuForm::insOffersTheGroupsThatAdd()
{
    QFETCH(QString, selected);
    QFETCH(QString, group);
    QFETCH(QString, opens);
    TFrmGnGmenu &form = openSampleMenuExpanded();
    selectNode(selected);

    QTest::keyClick(form.TreeView1, Qt::Key_Insert);
    // The choice is a pop-up menu that does not block, so keyClick has already returned and the
    // test waits for the menu to show.
    QTRY_VERIFY(keyChoice() && keyChoice()->isVisible());
    QMenu *choice = keyChoice();
    // The first text is the selected node's caption, used as a heading. The group for areas is not
    // offered, although the pop-up menu leaves it enabled on an area.
    QCOMPARE(menuTexts(choice), (QStringList {selected, "SubMenus", " Programa"}));
    QVERIFY(choice->actions().first()->isSeparator());

    QAction *chosen = nullptr;
    for (QAction *action : choice->actions()) {
        if (action->text() == group)
            chosen = action;
    }
    QVERIFY(chosen);
    bool answered = false;
    // The answer must be prepared before the trigger, since trigger() does not return while the
    // dialog is open.
    ModalAnswer answer(opens, [&answered](QWidget *) { answered = true; });
    chosen->trigger();
    QVERIFY(answered);
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
    // The menu is removed through later events rather than inside trigger(), so its end is waited
    // for.
    QTRY_VERIFY(!keyChoice());
}

void TestMenuForm::popupKeysOpenThePopupOnTheSelection_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    // Key and modifiers are stored as int and converted back when the key is sent.
    QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
    // What the window system sends after the Menu key, with the mouse pointer somewhere else.
    QTest::newRow("keyboard request for a context menu")
        << int(Qt::Key_unknown) << int(Qt::NoModifier);
}

void TestMenuForm::popupKeysOpenThePopupOnTheSelection()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    TFrmGnGmenu &form = openSampleMenuExpanded();
    selectNode(QStringLiteral("PEDIDOS"));

    if (key == Qt::Key_unknown) {
        // The position given lies away from the selected node on purpose: a request from the
        // keyboard must place the menu by the selection and ignore this point.
        QContextMenuEvent request(QContextMenuEvent::Keyboard, QPoint(600, 200));
        QApplication::sendEvent(form.TreeView1, &request);
    } else {
        QTest::keyClick(form.TreeView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    }
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    // Enabled for the selected submenu, as a right-click would, and shown below it.
    QVERIFY(!form.CrearGestion->menuAction()->isEnabled());
    QVERIFY(form.CrearSubMenu1->menuAction()->isEnabled());
    const QRect node = form.TreeView1->visualItemRect(form.TreeView1->currentItem());
    // The node's rectangle is in viewport coordinates and the menu's position in screen
    // coordinates, hence the mapping.
    QCOMPARE(form.PpMnProgramas->pos(), form.TreeView1->viewport()->mapToGlobal(node.bottomLeft()));
    form.PpMnProgramas->close();
}

void TestMenuForm::popupNamesItsNode()
{
    TFrmGnGmenu &form = openSampleMenuExpanded();
    // The editing submenus, the commands that restructure, then a separator and the commands
    // that look at the menus whole, then the group's menu in and out of files, its history, and
    // last undo and redo.
    const QStringList items {"Gestiónes",
                             "SubMenus",
                             " Programa",
                             "",
                             "Copiar",
                             "Pegar",
                             "Copiar menú del grupo...",
                             "",
                             "Mover a...",
                             "Subir",
                             "Bajar",
                             "",
                             "Dónde se usa...",
                             "Comparar con otro grupo...",
                             "Revisar menú...",
                             "Ver como usuario...",
                             "",
                             "Exportar menú...",
                             "Importar menú...",
                             "Historial...",
                             "",
                             "Deshacer",
                             "Rehacer"};

    // With nothing selected the menu has no heading, so its texts are exactly the list above; the
    // two later parts expect the same list with one text in front.
    rightClick();
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    QCOMPARE(menuTexts(form.PpMnProgramas), items);
    form.PpMnProgramas->close();

    // A right-click elsewhere names the node still selected, above the same items.
    selectNode(QStringLiteral("ORDENES [PED01]"));
    rightClick(QStringLiteral("CAJA"));
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    QCOMPARE(menuTexts(form.PpMnProgramas), QStringList {"ORDENES [PED01]"} + items);
    // The heading is a separator that carries a text, so it can be read but not chosen.
    QVERIFY(form.PpMnProgramas->actions().first()->isSeparator());
    form.PpMnProgramas->close();

    selectNode(QStringLiteral("COMPRAS"));
    rightClick(QStringLiteral("COMPRAS"));
    QTRY_VERIFY(form.PpMnProgramas->isVisible());
    QCOMPARE(menuTexts(form.PpMnProgramas), QStringList {"COMPRAS"} + items);
    form.PpMnProgramas->close();
}

void TestMenuForm::deleteBoxNamesTheNode()
{
    TFrmGnGmenu &form = openSampleMenuExpanded();
    selectNode(QStringLiteral("ORDENES [PED01]"));
    // The real message box is wanted here, because its main text and its informative text are
    // checked separately.
    const MessageService::Handler previous = MessageService::setHandler({});

    QString text;
    QString informative;
    // Prepared before the key is pressed: the callback runs while keyClick is held up by the box.
    // A failing QVERIFY inside it leaves only the callback, so answered() and the texts are
    // checked again outside.
    ModalAnswer answer(QStringLiteral("MessageServiceBox"), [&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        text = box->text();
        informative = box->informativeText();
        // Confirms the deletion, where treeKeys() cancels it, so this is the path on which the row
        // really goes.
        box->button(QMessageBox::Ok)->click();
    });
    QTest::keyClick(form.TreeView1, Qt::Key_Delete);
    MessageService::setHandler(previous);

    QVERIFY(answer.answered());
    QCOMPARE(text, QStringLiteral("Esta seguro de Borrar este Nodo del Menu?"));
    QCOMPARE(informative, QStringLiteral("ORDENES [PED01]"));
    // The row must be gone from the database and, in the next line, the node from the tree; either
    // one alone would leave the two out of step.
    QVERIFY(!m_fixture.codes(1).contains(QStringLiteral("002001001")));
    QVERIFY(!findNode(form.TreeView1, QStringLiteral("ORDENES [PED01]")));
}

void TestMenuForm::keysInAnEditBoxStayThere()
{
    TFrmGnGmenu &form = openSampleMenuExpanded();
    // A node is selected so that F2 and Del would have something to work on if the tree got the
    // keys by mistake.
    selectNode(QStringLiteral("CAJA"));
    MessageRecorder recorder;

    for (const Qt::Key key : {Qt::Key_Insert, Qt::Key_F2, Qt::Key_Delete})
        QCOMPARE(modalOpenedBy(form.DBEnom_gusu, key), QString());
    QTest::keyClick(form.DBEnom_gusu, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(!form.PpMnProgramas->isVisible());
    // Looking for modal windows is not enough, since a question or an error may go to the recorder
    // instead of a box, so no message may have been recorded either.
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
}

void TestMenuForm::auditorsGetNoKeys_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Ins") << "" << int(Qt::Key_Insert) << int(Qt::NoModifier);
    QTest::newRow("Ins on an area") << "COMPRAS" << int(Qt::Key_Insert) << int(Qt::NoModifier);
    QTest::newRow("F2") << "COMPRAS" << int(Qt::Key_F2) << int(Qt::NoModifier);
    // The same key on the same node brings up the delete box for an ordinary user in treeKeys(),
    // so silence here comes from the user being an auditor.
    QTest::newRow("Del") << "CAJA" << int(Qt::Key_Delete) << int(Qt::NoModifier);
    QTest::newRow("Ctrl+P") << "CAJA" << int(Qt::Key_P) << int(Qt::ControlModifier);
    QTest::newRow("Shift+F10") << "CAJA" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key") << "CAJA" << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

void TestMenuForm::auditorsGetNoKeys()
{
    QFETCH(QString, selected);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule(QStringLiteral("AUDITOR"));
    TFrmGnGmenu &form = *FrmGnGmenu;
    if (!selected.isEmpty())
        selectNode(selected);
    MessageRecorder recorder;

    QCOMPARE(modalOpenedBy(form.TreeView1, Qt::Key(key), Qt::KeyboardModifiers(modifiers)),
             QString());
    QVERIFY(!form.PpMnProgramas->isVisible());
    // Ins has a menu of its own besides the pop-up, so its absence is checked separately.
    QVERIFY(!keyChoice());
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
}

void TestMenuForm::proposals_data()
{
    QTest::addColumn<MenuRows>("rows");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("expected");

    QTest::newRow("first area") << MenuRows {} << "0"
                                << "001";
    QTest::newRow("areas without gaps")
        << MenuRows {{"001", "A", "0", {}}, {"002", "B", "0", {}}, {"003", "C", "0", {}}} << "0"
        << "004";
    // Three areas make 004 the first number tried. It is taken, so the proposal goes one past the
    // greatest code and gives 005.
    QTest::newRow("areas with a taken probe")
        << MenuRows {{"001", "A", "0", {}}, {"002", "B", "0", {}}, {"004", "D", "0", {}}} << "0"
        << "005";
    // Two areas remain, so 003 is tried first and found taken; the result is 004, and the gap at
    // 002 stays open.
    QTest::newRow("a deleted area is not reused")
        << MenuRows {{"001", "A", "0", {}}, {"003", "C", "0", {}}} << "0"
        << "004";
    QTest::newRow("submenus without gaps") << MenuRows {{"002", "B", "0", {}},
                                                        {"002001", "B1", "002", {}},
                                                        {"002002", "B2", "002", {}}}
                                           << "002"
                                           << "002003";
    QTest::newRow("submenus with a taken probe") << MenuRows {{"002", "B", "0", {}},
                                                              {"002001", "B1", "002", {}},
                                                              {"002003", "B3", "002", {}}}
                                                 << "002"
                                                 << "002004";
    // PEDIDOS-like parents at any depth follow the same rule: 002001 has no children yet, so 001
    // is put after its code.
    QTest::newRow("first child of a submenu")
        << MenuRows {{"002", "B", "0", {}}, {"002001", "B1", "002", {}}} << "002001"
        << "002001001";
    QTest::newRow("another group's codes do not count") << MenuRows {} << "0"
                                                        << "001";
}

void TestMenuForm::proposals()
{
    QFETCH(MenuRows, rows);
    QFETCH(QString, parent);
    QFETCH(QString, expected);
    m_fixture.addRows(1, rows);
    // The other group always holds an area 001. If its codes were counted, the rows that expect
    // 001 for an empty menu would fail.
    m_fixture.addRows(2, {{"001", "OTRO GRUPO", "0", {}}});
    m_fixture.openModule();
    QCOMPARE(FrmGnGmenu->BuscarMaximoNodo(parent), expected);
    // The proposal reserves nothing and leaves the menu rows alone.
    QCOMPARE(DtmGnGMenu->QryGnGmenu->State(), rulfex::DataSetState::Browse);
    // Only the stored rows of group 1 are counted, and their number must be the same as before the
    // proposal.
    QCOMPARE(m_fixture.codes(1).size(), rows.size());
}

void TestMenuForm::proposalRefusals()
{
    m_fixture.addRows(1, {{"005", "MUCHOS", "0", {}}});
    // 999 children: the count is 999 and the first probe, 1000, is free.
    m_fixture.addChildren(1, QStringLiteral("005"), 1, 999);
    // A parent with a thousand children: the probing starts above 999 and no fallback is used.
    m_fixture.addRows(1, {{"006", "MILES", "0", {}}});
    // The last two arguments are the first number and how many to add, so this makes children 1 to
    // 1000 and the proposal tries 1001.
    m_fixture.addChildren(1, QStringLiteral("006"), 1, 1000);
    // 002..999 and 1000 taken: the probe 1000 is taken at count 999, so the fallback goes past
    // the greatest code in text order, 007999: 7999 + 1 after the parent code.
    m_fixture.addRows(1, {{"007", "HUECO", "0", {}}});
    // Starting at 2 and adding 999 gives 002 to 1000, which leaves only 001 free.
    m_fixture.addChildren(1, QStringLiteral("007"), 2, 999);
    m_fixture.openModule();
    TFrmGnGmenu &form = *FrmGnGmenu;

    // A number above 999 is written with all its digits, so the code grows to seven characters
    // here.
    QCOMPARE(form.BuscarMaximoNodo(QStringLiteral("005")), QStringLiteral("0051000"));
    QCOMPARE(form.BuscarMaximoNodo(QStringLiteral("006")), QStringLiteral("0061001"));
    // In text order 007999 comes after 0071000, because 9 sorts after 1, so the number that
    // follows is worked out from 999 and not from 1000.
    QCOMPARE(form.BuscarMaximoNodo(QStringLiteral("007")), QStringLiteral("0078000"));

    // No parent code, or no current user group, before any query.
    try {
        form.BuscarMaximoNodo(QString());
        QFAIL("an empty parent code was accepted");
    } catch (const rulfex::Exception &e) {
        // The text is compared because other failures throw the same exception type, and a
        // database error must not pass for this refusal.
        QCOMPARE(e.message(), QStringLiteral("Código de Nodo No Válido"));
    }
    // The groups are filtered away only now, since the proposals above need a current group.
    groups().setFilter(QStringLiteral("cod_gusu > 100"));
    groups().setFiltered(true);
    try {
        form.BuscarMaximoNodo(QStringLiteral("0"));
        QFAIL("a proposal was made without a user group");
    } catch (const rulfex::Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("Grupo de Usuarios No Válido"));
    }
}

// Makes the application object and runs the tests. The class is declared in a source file, so its
// generated moc code has to be included after it.
QTEST_MAIN(TestMenuForm)
#include "tst_menuform.moc"
