// The data module's record rules and code check against a real application server: in process on
// a SQLite file, or rulfex-server on PostgreSQL (RULFEX_TEST_BACKEND=pg).

#include "data/DGnGMenu.h"
#include "framework/SDCOMConnection.h"
#include "framework/Ugnnrmse.h"
#include "platform/dataset/Exception.h"
#include "server/MenuServer.h"
#include "tests/support/TestBackend.h"

#include <QSqlQuery>
#include <QTest>

#include <memory>

namespace {

// One signed-in desk: a connection and a data module on the same database file.
struct Desk
{
    // Declared ahead of module, so it is destroyed after it: members go in reverse order, and the
    // module was handed this object's address.
    SDCOMConnection connection;
    TDtmGnGMenu module;

    Desk()
    {
        connection.setServerName(QStringLiteral("ZGnGmenu.ZGnGmenuDmr"));
        connection.Open();
        // The group query is opened last because it fetches its rows through the connection that
        // is assigned here.
        module.setRemoteServer(&connection);
        module.QryGnGusua->Open();
    }

    // Puts the group query on the given group. openMenu reads its group from that row, so a test
    // has to choose the group first.
    void selectGroup(int group)
    {
        QVERIFY(module.QryGnGusua->Locate(QStringLiteral("cod_gusu"), group));
    }

    // Opens the menu rows of the group now current in QryGnGusua. Closing first lets a test call
    // it on a set that is already open, since the command text cannot be changed while the set is
    // open.
    void openMenu()
    {
        rulfex::ClientDataSet &menu = *module.QryGnGmenu;
        menu.Close();
        // Emptying the text drops the old parameters, so no value of an earlier call can remain in
        // P_COD_GUSU.
        menu.setCommandText(QString());
        menu.setCommandText(QStringLiteral("select  * from gn_gmenu     where  cod_gusu = "
                                           ":P_COD_GUSU order  by cod_nodo,cod_menu  "));
        // The parameter exists only once the statement has been read for its markers, so it is
        // filled after setCommandText. After selectGroup(1) it gets 1.
        menu.Params()
            .ParamByName(QStringLiteral("P_COD_GUSU"))
            .setAsInteger(module.QryGnGusua->FieldByName(QStringLiteral("cod_gusu")).AsInteger());
        menu.Open();
    }
};

} // namespace

// Qt Test runs init before and cleanup after each test and each data row, so every case starts
// with a new database and desk and cannot see rows stored by another.
class TestDataModule : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void newRowDefaultsAndEditStamp();
    void codeLength_data();
    void codeLength();
    void codigoExiste_data();
    void codigoExiste();
    void refusedPostKeepsInsertMode();
    void staleModifyIsRefused();

private:
    void exec(const QString &statement);
    int menuRows(int group);
    QString stored(int group, const QString &code, const QString &column);

    // The desk works on this backend's database, so the backend has to outlive it; both the
    // declaration order and cleanup see to that.
    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<Desk> m_desk;
};

// Runs once, before the first init, whereas the backend is built again for each case.
void TestDataModule::initTestCase()
{
    rulfex::server::registerMenuServer();
}

void TestDataModule::init()
{
    m_backend = std::make_unique<TestBackend>();
    QString error;
    QVERIFY2(m_backend->start(error), qPrintable(error));
    exec("insert into gn_gusua (cod_gusu, nom_gusu) values (1, 'ADMINISTRADORES')");
    exec("insert into gn_gusua (cod_gusu, nom_gusu) values (2, 'VENTAS')");
    // Group 1 gets three rows, with 002001 hanging under node 002, and group 2 alone holds 009.
    // The tests count on both facts: menuRows(1) is expected to be 3, and 009 must be free in
    // group 1.
    exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, act_esta) values "
         "(1, '001', 'VENTAS', '0', 'A'), (1, '002', 'COMPRAS', '0', 'A'), "
         "(1, '002001', 'PEDIDOS', '002', 'A'), (2, '009', 'SOLO VENTAS', '0', 'A')");
    QVERIFY2(m_backend->addUser(QStringLiteral("OPERA"), 1, false, error), qPrintable(error));
    // The name signed in here is the one expected later in act_usua. It is set before the desk is
    // built and opens its connection.
    m_backend->signInGlobals(QStringLiteral("OPERA"));
    m_desk = std::make_unique<Desk>();
    m_desk->selectGroup(1);
}

void TestDataModule::cleanup()
{
    // The desk goes first because its connection still refers to the backend.
    m_desk.reset();
    m_backend.reset();
}

void TestDataModule::exec(const QString &statement)
{
    QString error;
    QVERIFY2(m_backend->exec(statement, &error), qPrintable(error));
}

int TestDataModule::menuRows(int group)
{
    const QVariant count = m_backend->scalar(
        QStringLiteral("select count(*) from gn_gmenu where cod_gusu = %1").arg(group));
    // An invalid answer becomes -1, which no count can be, so it is not mistaken for a group
    // without rows.
    return count.isValid() ? count.toInt() : -1;
}

QString TestDataModule::stored(int group, const QString &code, const QString &column)
{
    // The column name is put into the text because an identifier cannot be bound; group and code
    // fill the two question marks in that order.
    const QVariant value = m_backend->scalar(
        QStringLiteral("select %1 from gn_gmenu where cod_gusu = ? and cod_menu = ?").arg(column),
        {group, code});
    // The marker keeps a missing value apart from an empty text when a comparison fails.
    return value.isValid() ? value.toString() : QStringLiteral("<ninguna>");
}

void TestDataModule::newRowDefaultsAndEditStamp()
{
    m_desk->openMenu();
    rulfex::ClientDataSet &menu = *m_desk->module.QryGnGmenu;
    // One second of slack lets a stamp cut to whole seconds pass: at 10:00:00.700 the limit is
    // 09:59:59.700, and a stamp of 10:00:00.000 is still later.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    menu.Insert();
    QCOMPARE(menu.FieldByName(QStringLiteral("act_esta")).AsString(), QStringLiteral("A"));
    QCOMPARE(menu.FieldByName(QStringLiteral("act_usua")).AsString(), QStringLiteral("OPERA"));
    QCOMPARE(menu.FieldByName(QStringLiteral("cod_gusu")).AsInteger(), 1);
    const QDateTime stamp = menu.FieldByName(QStringLiteral("act_hora")).AsDateTime();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentDateTime());
    // The defaults leave the code null, so the user has to supply it.
    QVERIFY(menu.FieldByName(QStringLiteral("cod_menu")).IsNull());
    menu.Cancel();

    // The edit stamp is written when the edit starts, and leaves the group alone.
    QVERIFY(menu.Locate(QStringLiteral("cod_menu"), QStringLiteral("002001")));
    // Nothing is written by the test between Edit and the checks, so the M and the user name come
    // from the module's own edit handling.
    menu.Edit();
    QCOMPARE(menu.FieldByName(QStringLiteral("act_esta")).AsString(), QStringLiteral("M"));
    QCOMPARE(menu.FieldByName(QStringLiteral("act_usua")).AsString(), QStringLiteral("OPERA"));
    QVERIFY(menu.FieldByName(QStringLiteral("act_hora")).AsDateTime() >= before);
    QCOMPARE(menu.FieldByName(QStringLiteral("cod_gusu")).AsInteger(), 1);
    menu.Post();
    // Read from the database rather than the open set, which shows that the stamp was sent with
    // the post.
    QCOMPARE(stored(1, QStringLiteral("002001"), QStringLiteral("act_esta")), QStringLiteral("M"));
}

void TestDataModule::codeLength_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("accepted");
    // Six groups of three digits and one of two make 20 characters, the longest code accepted; a
    // full seventh group makes 21.
    QTest::newRow("20 characters") << QVariant(QStringLiteral("00100200300400500600")) << true;
    QTest::newRow("21 characters") << QVariant(QStringLiteral("001002003004005006007")) << false;
    QTest::newRow("null") << QVariant() << true;
}

void TestDataModule::codeLength()
{
    QFETCH(QVariant, value);
    QFETCH(bool, accepted);
    m_desk->openMenu();
    rulfex::ClientDataSet &menu = *m_desk->module.QryGnGmenu;
    menu.Insert();
    rulfex::Field &code = menu.FieldByName(QStringLiteral("cod_menu"));
    // Gives the field an earlier value, so the refusal branch can show that 003 is still there.
    code.setAsString(QStringLiteral("003"));
    try {
        code.setValue(value);
        // Reaching this line with a value that should be refused fails the test; the check in the
        // handler covers the opposite case.
        QVERIFY(accepted);
        QCOMPARE(code.Value(), value);
    } catch (const rulfex::Exception &e) {
        QVERIFY(!accepted);
        QCOMPARE(
            e.message(),
            QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!"));
        QCOMPARE(code.AsString(), QStringLiteral("003"));
        QCOMPARE(menu.State(), rulfex::DataSetState::Insert);
    }
    menu.Cancel();
}

void TestDataModule::codigoExiste_data()
{
    QTest::addColumn<QString>("newCode");
    QTest::addColumn<QString>("oldCode");
    // The event travels as an int and is cast back to TEventMenu in the test, so the enum needs no
    // registration as a column type.
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("taken");
    QTest::newRow("insert, used in the group") << "002"
                                               << "" << int(emInsert) << true;
    QTest::newRow("insert, used in another group only") << "009"
                                                        << "" << int(emInsert) << false;
    QTest::newRow("insert, free") << "003"
                                  << "" << int(emInsert) << false;
    QTest::newRow("edit, keeps its own code") << "002001"
                                              << "002001" << int(emEdit) << false;
    QTest::newRow("edit, another node's code") << "002"
                                               << "002001" << int(emEdit) << true;
    QTest::newRow("edit, free code") << "002002"
                                     << "002001" << int(emEdit) << false;
    // Old and new code are not interchangeable when one has a trailing blank: 002 against an old
    // "002 " counts as taken, while the reverse in the next row does not.
    QTest::newRow("edit, old code with a trailing blank") << "002"
                                                          << "002 " << int(emEdit) << true;
    QTest::newRow("edit, new code with a trailing blank") << "002 "
                                                          << "002" << int(emEdit) << false;
    // Code 002 is in the group, yet a delete reports no clash.
    QTest::newRow("delete") << "002"
                            << "002" << int(emDelete) << false;
}

void TestDataModule::codigoExiste()
{
    QFETCH(QString, newCode);
    QFETCH(QString, oldCode);
    QFETCH(int, event);
    QFETCH(bool, taken);
    // init left the desk on group 1, so that is the group in which the code is looked for.
    QCOMPARE(m_desk->module.CodigoExiste(newCode, oldCode, TEventMenu(event)), taken);
    // The check leaves its query closed, with the statement text still in place.
    QVERIFY(!m_desk->module.QryTemporal->Active());
    QVERIFY(m_desk->module.QryTemporal->CommandText().contains(QStringLiteral(":P_COD_MENU")));
}

void TestDataModule::refusedPostKeepsInsertMode()
{
    m_desk->openMenu();
    rulfex::ClientDataSet &menu = *m_desk->module.QryGnGmenu;
    const int rowsBefore = menu.RecordCount();
    menu.Insert();
    menu.FieldByName(QStringLiteral("cod_menu")).setAsString(QStringLiteral("002"));
    menu.FieldByName(QStringLiteral("nom_menu")).setAsString(QStringLiteral("DUPLICADO"));
    menu.FieldByName(QStringLiteral("cod_nodo")).setAsString(QStringLiteral("0"));
    try {
        menu.Post();
        // QFAIL returns from the test, so a post that goes through never reaches the checks below.
        QFAIL("a duplicate code was stored");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(QStringLiteral("002")), qPrintable(e.message()));
    }
    QCOMPARE(menu.State(), rulfex::DataSetState::Insert);
    QCOMPARE(menu.FieldByName(QStringLiteral("nom_menu")).AsString(), QStringLiteral("DUPLICADO"));
    QCOMPARE(stored(1, QStringLiteral("002"), QStringLiteral("nom_menu")),
             QStringLiteral("COMPRAS"));
    // The refused row was not stored: group 1 still has the three rows from init.
    QCOMPARE(menuRows(1), 3);

    // The user mends the code and the same pending row is stored.
    menu.FieldByName(QStringLiteral("cod_menu")).setAsString(QStringLiteral("003"));
    // The description is not typed again; the row kept it through the refusal, which is why
    // DUPLICADO is found under 003.
    menu.Post();
    QCOMPARE(menu.State(), rulfex::DataSetState::Browse);
    QCOMPARE(menu.RecordCount(), rowsBefore + 1);
    QCOMPARE(stored(1, QStringLiteral("003"), QStringLiteral("nom_menu")),
             QStringLiteral("DUPLICADO"));
}

void TestDataModule::staleModifyIsRefused()
{
    // A second desk on the same database plays the other user, with its own connection and its own
    // copy of the rows.
    Desk other;
    other.selectGroup(1);
    m_desk->openMenu();
    // Both desks read before either writes, so both hold 001 with the name VENTAS.
    other.openMenu();

    rulfex::ClientDataSet &mine = *m_desk->module.QryGnGmenu;
    rulfex::ClientDataSet &theirs = *other.module.QryGnGmenu;
    QVERIFY(theirs.Locate(QStringLiteral("cod_menu"), QStringLiteral("001")));
    theirs.Edit();
    theirs.FieldByName(QStringLiteral("nom_menu")).setAsString(QStringLiteral("VENTAS NACIONALES"));
    theirs.Post();

    QVERIFY(mine.Locate(QStringLiteral("cod_menu"), QStringLiteral("001")));
    mine.Edit();
    mine.FieldByName(QStringLiteral("nom_menu")).setAsString(QStringLiteral("VENTAS EXTERIOR"));
    // This desk still holds VENTAS as the value read, but the table now says VENTAS NACIONALES, so
    // the update must not go through.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, mine.Post());
    QCOMPARE(mine.State(), rulfex::DataSetState::Edit);
    QCOMPARE(stored(1, QStringLiteral("001"), QStringLiteral("nom_menu")),
             QStringLiteral("VENTAS NACIONALES"));
    // Leaves the refused edit first; moving off a changed row would try to post it again.
    mine.Cancel();

    // A delete of a row removed by someone else is refused too and keeps the local row.
    QVERIFY(theirs.Locate(QStringLiteral("cod_menu"), QStringLiteral("002001")));
    theirs.Delete();
    QVERIFY(mine.Locate(QStringLiteral("cod_menu"), QStringLiteral("002001")));
    // Still counts 002001, because this desk has not read the table again since the other one
    // deleted the row.
    const int rows = mine.RecordCount();
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, mine.Delete());
    QCOMPARE(mine.RecordCount(), rows);
}

// Runs under a core application, so no display is needed.
QTEST_GUILESS_MAIN(TestDataModule)
#include "tst_datamodule.moc"
