// The menu application server through the in-process binding, on a real SQLite file: the checked
// read path, parameters, result columns, row changes and their refusals, logins and the method
// BuscarPathProgramaArreglo.

#include "ServerFixture.h"

#include "server/MenuServer.h"
#include "server/PasswordHash.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>

// Each test function, and each row of a data-driven one, gets its own freshly filled SQLite file
// and a client signed in as OPERA. Tests send statements, row changes or method calls through that
// client, then look at the file through the fixture, so an answer and its stored effect are
// checked separately. Refusal tests share one pattern: photograph the data, expect a
// rulfex::Exception whose text names the reason, and compare the data again. The data functions
// run before init(), so they may use m_dir and the constants but not the client or the fixture.
// Registration of the server must come before the first connection.
Q_DECLARE_METATYPE(rulfex::ParamList)
Q_DECLARE_METATYPE(rulfex::Channel)

namespace {

// The name connectAppServer gets for the server under test; connecting with it relies on
// initTestCase() having called registerMenuServer().
const QString serverName = QStringLiteral("ZGnGmenu.ZGnGmenuDmr");
// The fixture receives only the hash of this text, while the CLAVE logins send the text itself.
// The ñ is outside ASCII, so hashing and checking have to encode the password the same way.
const QString secret = QStringLiteral("Montaña-2024");
// One text serves a row that was changed and a row that is gone, so five rows of
// refusedChanges_data() expect it. It must match the server's wording, as a substring.
const QString staleMessage = QStringLiteral(
    "El nodo fue modificado o eliminado por otro usuario; vuelva a cargar el menú.");

// Flattens a result to text so that numbers and strings can be compared with one QStringList. A
// null arrives as an invalid QVariant and becomes "<null>", which keeps it apart from an empty
// string; a row without columns would give the same marker.
QStringList firstColumn(const rulfex::DataPacket &packet)
{
    QStringList values;
    for (const QVariantList &row : packet.rows)
        values.append(row.value(0).isValid() ? row.value(0).toString() : QStringLiteral("<null>"));
    return values;
}

// Builds a parameter without a declared type: the field type stays Unknown and the QVariant alone
// tells whether a number or a text was sent.
rulfex::ParamValue param(const char *name, const QVariant &value)
{
    return {QString::fromLatin1(name), rulfex::FieldType::Unknown, value};
}

} // namespace

// Qt Test finds the tests through the private slots and runs them in the order of declaration,
// pairing each one with the slot of the same name plus "_data". A new test must be declared here
// as a slot, or it is compiled but not run.
class TestMenuServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void refusedStatements_data();
    void refusedStatements();
    void parametersBoundByName_data();
    void parametersBoundByName();
    void resultColumns();

    void insertAndModifyAreStored();
    void refusedChanges_data();
    void refusedChanges();
    void auditorCannotChange();
    void concurrentSessionsWaitForEachOther();

    void login_data();
    void login();
    void loginInfoComesFromTheUserRow();
    void serverArgument_data();
    void serverArgument();
    void filesWithoutTheMenuDatabase_data();
    void filesWithoutTheMenuDatabase();

    void buscarPathProgramaArreglo();
    void methodRefusals();

private:
    // Connects to the current m_db, so it can be called only between init() and cleanup(). The
    // default empty password suits the fixture's users without one, which the in-process channel
    // accepts.
    std::unique_ptr<rulfex::AppServerClient> connectAs(const QString &user,
                                                       const QString &password = {});
    // The row of gn_gmenu as a client reads it (columns and values of "select *").
    rulfex::RowChange changeOf(rulfex::ChangeKind kind, int group, const QString &code);
    // Writes into the new values only; the old values must stay as they were read, because the
    // server compares them with the stored row.
    static void setValue(rulfex::RowChange &change, const QString &column, const QVariant &value);

    // Declared before the fixture and the client, so it is destroyed after them and the directory
    // goes away once the database files are no longer in use by either.
    QTemporaryDir m_dir;
    // Computed once in initTestCase() and stored again in each new database.
    QString m_hash;
    // Grows through the whole run and is never set back: the files of earlier tests stay in m_dir
    // until the end, so a repeated number could meet an old file.
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
    std::unique_ptr<rulfex::AppServerClient> m_client;
};

// Runs once, ahead of all data functions and of init(). The registration belongs here because
// init() already connects by server name.
void TestMenuServer::initTestCase()
{
    QVERIFY(m_dir.isValid());
    rulfex::server::registerMenuServer();
    m_hash = rulfex::server::hashPassword(secret);
}

// Runs before each test function and before each data row, so a test may change or delete rows
// without putting them back. The database has to exist and be filled before connectAs(), since the
// login reads the user from it.
void TestMenuServer::init()
{
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    QVERIFY2(m_db->fillMenuSuite(m_hash, error), qPrintable(error));
    m_client = connectAs(QStringLiteral("OPERA"));
    QVERIFY(m_client);
}

// The client goes first, so its session ends while the fixture it works on still exists.
void TestMenuServer::cleanup()
{
    m_client.reset();
    m_db.reset();
}

// Hands back a client that is already signed in. A refused connection or login throws
// rulfex::Exception instead of returning a null pointer, so callers that expect a refusal must
// wrap the call.
std::unique_ptr<rulfex::AppServerClient> TestMenuServer::connectAs(const QString &user,
                                                                   const QString &password)
{
    auto client = rulfex::connectAppServer({QStringLiteral("local"), m_db->path(), {}, serverName});
    client->login(user, password);
    return client;
}

// Reads the row as a client would and packs it as a change. The old values are the state at the
// moment of this call, which is what makes a later edit by someone else detectable. The row must
// exist: otherwise both value lists stay empty and setValue() would index past the end. The read
// goes through m_client even when another client sends the change.
rulfex::RowChange TestMenuServer::changeOf(rulfex::ChangeKind kind, int group, const QString &code)
{
    const rulfex::DataPacket packet = m_client->getRecords(
        QStringLiteral("DtsPGnGmenu"),
        QStringLiteral("select * from gn_gmenu where cod_gusu = :g and cod_menu = :m"),
        {param("g", group), param("m", code)});
    rulfex::RowChange change;
    change.kind = kind;
    change.mainTable = QStringLiteral("GN_GMENU");
    change.columns = packet.fields;
    if (!packet.rows.isEmpty()) {
        change.oldValues = packet.rows.constFirst();
        change.newValues = packet.rows.constFirst();
    }
    // An insert has no earlier row to compare with, but keeps the copied values as a complete
    // template; tests then overwrite the code so that it does not collide with the row it came
    // from.
    if (kind == rulfex::ChangeKind::Insert)
        change.oldValues.clear();
    // A delete is described by its old values alone. With the new values empty, setValue() must
    // not be called on it.
    if (kind == rulfex::ChangeKind::Delete)
        change.newValues.clear();
    return change;
}

// Finds the position by an exact, case-sensitive name and writes the value at the same index, as
// columns and newValues run in parallel. An unknown name changes nothing and gives no error, so a
// misspelt column would leave the test sending the copied value.
void TestMenuServer::setValue(rulfex::RowChange &change,
                              const QString &column,
                              const QVariant &value)
{
    for (int i = 0; i < change.columns.size(); ++i) {
        if (change.columns.at(i).name == column)
            change.newValues[i] = value;
    }
}

// -- The read path

void TestMenuServer::refusedStatements_data()
{
    // Each row names the provider, the statement and a piece of the expected refusal. The piece is
    // searched for with case, so it can be as short as a table name, yet it still proves that the
    // statement was refused for the intended reason.
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("message");
    const QString onlySelect = QStringLiteral("solo admite consultas SELECT de lectura");
    const QString oneStatement = QStringLiteral("admite una sola sentencia SELECT");
    const QString gmenu = QStringLiteral("DtsPGnGmenu");
    QTest::newRow("delete") << gmenu << "delete from gn_gmenu" << onlySelect;
    QTest::newRow("update") << gmenu << "update gn_gmenu set nom_menu = 'X'" << onlySelect;
    QTest::newRow("insert") << gmenu
                            << "insert into gn_gmenu (cod_gusu, cod_menu) values (1, '777')"
                            << onlySelect;
    QTest::newRow("drop") << gmenu << "drop table gn_gmenu" << onlySelect;
    QTest::newRow("create temp table")
        << gmenu << "create temp table t as select * from gn_gmenu" << onlySelect;
    // SQLite allows a "with" clause in front of a delete, so looking at the first word of a
    // statement cannot tell a read from a write.
    QTest::newRow("write inside a with")
        << gmenu << "with x as (select 1) delete from gn_gmenu" << onlySelect;
    QTest::newRow("begin") << gmenu << "begin immediate" << onlySelect;
    // Vacuum into and attach leave the menu rows alone but can create a new file, which is why the
    // test also looks for copia.sqlite and otra.sqlite afterwards.
    QTest::newRow("vacuum into") << gmenu << "vacuum into '" + m_dir.filePath("copia.sqlite") + "'"
                                 << onlySelect;
    QTest::newRow("pragma") << gmenu << "pragma journal_mode = delete" << onlySelect;
    QTest::newRow("attach") << gmenu
                            << "attach database '" + m_dir.filePath("otra.sqlite") + "' as x"
                            << onlySelect;
    // The first half is a valid read of a permitted table. Only the text after the semicolon makes
    // the statement unacceptable, so it must be refused as a whole and not cut after the first
    // select.
    QTest::newRow("delete after a select")
        << gmenu << "select * from gn_gmenu; delete from gn_gmenu" << oneStatement;
    QTest::newRow("second select")
        << gmenu << "select 1 from gn_gmenu;select 2 from gn_gmenu" << oneStatement;
    QTest::newRow("users table") << gmenu << "select cod_usua, cla_usua from gn_usuar"
                                 << "La consulta lee la tabla gn_usuar, que no pertenece al "
                                    "proveedor DtsPGnGmenu";
    // The table is named inside a nested select and its value leaves under the alias x. The check
    // therefore has to cover the tables the whole statement reads, not just the one in the outer
    // "from".
    QTest::newRow("users table in a subquery")
        << gmenu << "select (select max(cla_usua) from gn_usuar) as x from gn_gmenu"
        << "gn_usuar";
    QTest::newRow("users table in a join")
        << gmenu << "select m.* from gn_gmenu m join gn_usuar u on u.cod_gusu = m.cod_gusu"
        << "gn_usuar";
    QTest::newRow("schema table") << gmenu << "select sql from sqlite_master"
                                  << "sqlite_master";
    // Written as an ordinary select with a function in the "from", so it passes as a read by its
    // form and is refused with a different message from the schema table above.
    QTest::newRow("pragma table function") << gmenu << "select * from pragma_table_info('gn_usuar')"
                                           << "no ejecutó";
    // The same select is accepted from DtsPGnGmenu in other tests. Permission to read depends on
    // the pair of provider and table, not on the table alone.
    QTest::newRow("another provider's table") << "DtsPGnGusua"
                                              << "select * from gn_gmenu"
                                              << "gn_gmenu";
    QTest::newRow("scratch reads only menus") << "DtsPTemporal"
                                              << "select * from GN_EMPRE"
                                              << "GN_EMPRE";
    QTest::newRow("extension function") << gmenu << "select load_extension('x') from gn_gmenu"
                                        << "load_extension";
    // Values are matched to markers by name. A bare question mark has no name to look up in the
    // ParamList, so it is refused instead of being bound by position.
    QTest::newRow("client placeholder") << gmenu << "select * from gn_gmenu where cod_gusu = ?"
                                        << "marcadores de parámetro";
    QTest::newRow("unknown provider") << "DtsPGnUsuar"
                                      << "select * from gn_usuar"
                                      << "no tiene el proveedor";
    QTest::newRow("empty") << gmenu << "  \n "
                           << "está vacía";
    QTest::newRow("syntax error") << gmenu << "select from where"
                                  << "no es válida";
}

// Expects a refusal and then checks that it had no effect, first in the data and then in places a
// snapshot of rows might not show. An accepted statement reaches QFAIL, which ends the function
// there.
void TestMenuServer::refusedStatements()
{
    QFETCH(QString, provider);
    QFETCH(QString, statement);
    QFETCH(QString, message);
    // Must be taken before the call, as it is the reference for whatever the statement might have
    // changed.
    const QStringList before = m_db->snapshot();
    try {
        m_client->getRecords(provider, statement, {});
        QFAIL("the statement was accepted");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(m_db->snapshot(), before);
    QVERIFY(!QFileInfo::exists(m_dir.filePath("otra.sqlite")));
    QVERIFY(!QFileInfo::exists(m_dir.filePath("copia.sqlite")));
    QCOMPARE(m_db->value("pragma journal_mode").toString(), QStringLiteral("wal"));
    // The session is still usable after a refusal.
    QCOMPARE(m_client
                 ->getRecords(QStringLiteral("DtsPGnGusua"),
                              QStringLiteral("select count(*) as n from gn_gusua"),
                              {})
                 .rows.value(0)
                 .value(0),
             QVariant(2));
}

void TestMenuServer::parametersBoundByName_data()
{
    // The expected list holds the first column of the result as text. Most statements select
    // cod_menu there, so the codes show which rows the bound values picked.
    QTest::addColumn<QString>("statement");
    QTest::addColumn<rulfex::ParamList>("params");
    QTest::addColumn<QStringList>("expected");
    const QString byKey = QStringLiteral("select cod_menu from gn_gmenu  where cod_gusu = "
                                         ":P_COD_GUSU   and cod_menu = :P_COD_MENU");
    QTest::newRow("both markers") << byKey
                                  << rulfex::ParamList {param("P_COD_GUSU", 1),
                                                        param("P_COD_MENU", "002")}
                                  << QStringList {"002"};
    // The values come in the reverse order of the markers. Binding by position would look for
    // group "009" and menu 2 and find nothing.
    QTest::newRow("values in another order")
        << byKey << rulfex::ParamList {param("P_COD_MENU", "009"), param("P_COD_GUSU", 2)}
        << QStringList {"009"};
    QTest::newRow("names without case")
        << byKey << rulfex::ParamList {param("p_cod_gusu", 1), param("P_Cod_Menu", "001")}
        << QStringList {"001"};
    // The group is sent as the text "1" and still has to match the integer column.
    QTest::newRow("group as text")
        << byKey << rulfex::ParamList {param("P_COD_GUSU", "1"), param("P_COD_MENU", "001")}
        << QStringList {"001"};
    QTest::newRow("extra values are ignored") << byKey
                                              << rulfex::ParamList {param("OTRO", 5),
                                                                    param("P_COD_GUSU", 1),
                                                                    param("P_COD_MENU", "002"),
                                                                    param("MAS", "x")}
                                              << QStringList {"002"};
    // P_FALTA appears in the statement but not in the list. It becomes null, so coalesce falls
    // through to 'nulo'; the server neither refuses the statement nor binds an empty text.
    QTest::newRow("a marker without a value binds null")
        << "select coalesce(:P_FALTA, 'nulo') from gn_gmenu where cod_menu = :P_COD_MENU"
        << rulfex::ParamList {param("P_COD_MENU", "001")} << QStringList {"nulo"};
    // A single value has to reach both places. The inner select yields the top nodes 001 and 002
    // of group 1, and the outer one their children 001001 and 002001.
    QTest::newRow("one marker twice")
        << "select cod_menu from gn_gmenu where cod_gusu = :G and cod_nodo in "
           "(select cod_menu from gn_gmenu where cod_gusu = :G and cod_nodo = '0') order by 1"
        << rulfex::ParamList {param("G", 1)} << QStringList {"001001", "002001"};
    // Inside quotes the marker is plain text that equals no menu name, so the first condition
    // matches nothing and 009 comes from the second alone.
    QTest::newRow("a quoted marker is text")
        << "select cod_menu from gn_gmenu where nom_menu = ':P_COD_MENU' or cod_menu = :P_COD_MENU"
        << rulfex::ParamList {param("P_COD_MENU", "009")} << QStringList {"009"};
    // Pasted between quotes, this value would turn the condition into cod_menu = 'x' or '1'='1',
    // which is true for any row. Bound as a value it is just an odd code that no row has, so the
    // list is empty.
    QTest::newRow("a value is never statement text")
        << byKey << rulfex::ParamList {param("P_COD_GUSU", 1), param("P_COD_MENU", "x' or '1'='1")}
        << QStringList {};
    QTest::newRow("children count")
        << "select count(*) as CODIGO from gn_gmenu  where cod_gusu = :P_COD_GUSU     and cod_nodo "
           "= :P_COD_NODO "
        << rulfex::ParamList {param("P_COD_GUSU", 1), param("P_COD_NODO", "0")}
        << QStringList {"2"};
    // With "select *" the first column is cod_gusu, so the expected "2", "2" are the group numbers
    // of two rows and not menu codes.
    QTest::newRow("menu reload")
        << "select  * from gn_gmenu     where  cod_gusu = :P_COD_GUSU order  by cod_nodo,cod_menu  "
        << rulfex::ParamList {param("P_COD_GUSU", 2)} << QStringList {"2", "2"};
    // Only a comment follows the semicolon, so this does not count as a second statement, unlike
    // "second select" in refusedStatements_data().
    QTest::newRow("trailing semicolon and comment")
        << "select cod_menu from gn_gmenu where cod_menu = :M; -- fin\n"
        << rulfex::ParamList {param("M", "002001")} << QStringList {"002001"};
}

// Goes through DtsPTemporal, which may read gn_gmenu. firstColumn() keeps the row order, so the
// statements that return several codes have to sort them.
void TestMenuServer::parametersBoundByName()
{
    QFETCH(QString, statement);
    QFETCH(rulfex::ParamList, params);
    QFETCH(QStringList, expected);
    QCOMPARE(firstColumn(m_client->getRecords(QStringLiteral("DtsPTemporal"), statement, params)),
             expected);
}

// Compares names, types and sizes as well as values, because clients take their field definitions
// from the packet. The three reads cover a whole table, a chosen set of columns and computed
// columns.
void TestMenuServer::resultColumns()
{
    using rulfex::FieldDef;
    using rulfex::FieldType;
    const rulfex::DataPacket menu = m_client->getRecords(
        QStringLiteral("DtsPGnGmenu"),
        QStringLiteral("select  * from gn_gmenu\nwhere  COD_GUSU = :pCodGusu\norder by "
                       "COD_NODO,COD_MENU"),
        {param("pCodGusu", 1)});
    // Sizes are given for text only; numbers, dates and blobs carry 0. The 40 of nom_menu is the
    // limit that the "too long" case of refusedChanges() exceeds by one.
    const QList<FieldDef> menuFields {
        {"cod_gusu", FieldType::SmallInt, 0, false},
        {"cod_menu", FieldType::String, 20, false},
        {"nom_menu", FieldType::String, 40, false},
        {"cod_nodo", FieldType::String, 20, false},
        {"cod_prog", FieldType::String, 8, false},
        {"act_usua", FieldType::String, 8, false},
        {"act_hora", FieldType::DateTime, 0, false},
        {"act_esta", FieldType::String, 1, false},
    };
    QCOMPARE(menu.fields, menuFields);
    QCOMPARE(menu.rows.size(), 5);
    const QVariantList &first = menu.rows.constFirst(); // 001 (cod_nodo "0" sorts first)
    QCOMPARE(first.at(0), QVariant(1));
    QCOMPARE(first.at(1), QVariant(QStringLiteral("001")));
    // Menu 001 has no program. The null arrives as an invalid QVariant, not as an empty string,
    // and firstColumn() relies on that too.
    QVERIFY(!first.at(4).isValid());
    QCOMPARE(first.at(6).toDateTime(), QDateTime(QDate(2024, 3, 1), QTime(8, 30)));

    const rulfex::DataPacket company = m_client->getRecords(
        QStringLiteral("DtsPGnEmpre"),
        QStringLiteral("SELECT COD_EMPR, INI_EMPR, NOM_EMPR, BMP_REPO, NIT_EMPR, PAI_EMPR \nFROM "
                       "GN_EMPRE\nWHERE EMP_DEFA = 'S'"),
        {});
    const QList<FieldDef> companyFields {
        {"COD_EMPR", FieldType::SmallInt, 0, false},
        {"INI_EMPR", FieldType::FixedChar, 10, false},
        {"NOM_EMPR", FieldType::FixedChar, 80, false},
        {"BMP_REPO", FieldType::Blob, 0, false},
        {"NIT_EMPR", FieldType::Float, 0, false},
        {"PAI_EMPR", FieldType::SmallInt, 0, false},
    };
    QCOMPARE(company.fields, companyFields);
    // The length is passed explicitly so that the comparison covers exactly these six bytes,
    // including the line ending, which must come back without any text conversion.
    QCOMPARE(company.rows.value(0).value(3), QVariant(QByteArray("\x89PNG\r\n", 6)));
    QCOMPARE(company.rows.value(0).value(4), QVariant(900123456.0));

    // Computed columns take the name the statement gives them and the type of their values.
    const rulfex::DataPacket highest = m_client->getRecords(
        QStringLiteral("DtsPTemporal"),
        QStringLiteral("select MAX(cod_menu) CODIGO, count(*) as CUANTOS from gn_gmenu  where "
                       "cod_gusu = :P_COD_GUSU    and cod_nodo = :P_COD_NODO "),
        {param("P_COD_GUSU", 1), param("P_COD_NODO", "0")});
    // A computed column has no declared length, so the size comes from the values: the highest top
    // code of group 1 is "002", three characters, although cod_menu itself is declared with 20.
    QCOMPARE(highest.fields.at(0), (FieldDef {"CODIGO", FieldType::String, 3, false}));
    QCOMPARE(highest.fields.at(1), (FieldDef {"CUANTOS", FieldType::Integer, 0, false}));
    QCOMPARE(highest.rows, (QList<QVariantList> {{QStringLiteral("002"), 2}}));
}

// -- Row changes

void TestMenuServer::insertAndModifyAreStored()
{
    // Row 001 serves as the template, so the new row inherits the parent "0" and the null program
    // that the check below expects as "0" and 'nulo'.
    rulfex::RowChange insert = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("001"));
    const QDateTime forged(QDate(2024, 5, 6), QTime(7, 8, 9, 123));
    setValue(insert, "cod_menu", QStringLiteral("003"));
    setValue(insert, "nom_menu", QStringLiteral("Inventarios"));
    // The audit columns are the server's: the signed-in user and its clock, not what was sent.
    setValue(insert, "act_hora", forged);
    setValue(insert, "act_usua", QStringLiteral("OTRO"));
    setValue(insert, "act_esta", QStringLiteral("M"));
    // A second of slack on each side allows for a stamp stored with less precision than the clock
    // used here. The forged date of 2024 falls far outside this window, so storing it would fail
    // the check.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"), insert);
    const QDateTime after = QDateTime::currentDateTime().addSecs(1);
    // What was sent as OTRO and "M" is stored as OPERA and "A": the user comes from the session
    // and the state from the kind of change.
    QCOMPARE(m_db->row("select nom_menu, cod_nodo, coalesce(cod_prog, 'nulo'), act_usua, "
                       "act_esta from gn_gmenu where cod_gusu = 1 and cod_menu = '003'"),
             (QVariantList {"Inventarios", "0", "nulo", "OPERA", "A"}));
    const QDateTime stamped = QDateTime::fromString(
        m_db->value("select act_hora from gn_gmenu where cod_gusu = 1 and cod_menu = '003'")
            .toString(),
        Qt::ISODateWithMs);
    QVERIFY2(stamped >= before && stamped <= after, qPrintable(stamped.toString(Qt::ISODate)));

    // A modify may change the key; the row moves to its new code.
    rulfex::RowChange modify = changeOf(rulfex::ChangeKind::Modify, 1, QStringLiteral("003"));
    setValue(modify, "cod_menu", QStringLiteral("004"));
    setValue(modify, "nom_menu", QStringLiteral("Inventarios y bodegas"));
    // Sends the wrong state on purpose: the modify has to store "M" over this "A".
    setValue(modify, "act_esta", QStringLiteral("A"));
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"), modify);
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where cod_menu = '003'"), QVariant(0));
    QCOMPARE(m_db->row("select nom_menu, act_esta from gn_gmenu where cod_gusu = 1 and "
                       "cod_menu = '004'"),
             (QVariantList {"Inventarios y bodegas", "M"}));

    // The delete also needs a fresh read, because the modify has just changed the name, the state
    // and the code. Afterwards group 1 is back to the five rows of the fixture.
    m_client->applyUpdate(QStringLiteral("DtsPGnGmenu"),
                          changeOf(rulfex::ChangeKind::Delete, 1, QStringLiteral("004")));
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where cod_gusu = 1"), QVariant(5));
}

// The first text selects a branch of refusedChanges() and must be spelt the same there. An
// unmatched name would send a change without columns or values.
void TestMenuServer::refusedChanges_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("insert of a taken code")
        << "duplicate" << QStringLiteral("El código de menú 002 ya existe en el grupo 1.");
    QTest::newRow("modify onto a taken code")
        << "modify onto taken" << QStringLiteral("El código de menú 001 ya existe en el grupo 1.");
    QTest::newRow("modify of a row changed by someone else") << "stale modify" << staleMessage;
    QTest::newRow("modify of a row stamped again by someone else") << "stale stamp" << staleMessage;
    QTest::newRow("modify of a row removed by someone else") << "removed modify" << staleMessage;
    QTest::newRow("delete of a row removed by someone else") << "removed delete" << staleMessage;
    QTest::newRow("delete of a row changed by someone else") << "stale delete" << staleMessage;
    QTest::newRow("text longer than its column")
        << "too long" << QStringLiteral("tiene 41 caracteres; la columna admite 40");
    QTest::newRow("column of another table")
        << "unknown column"
        << QStringLiteral("La columna cla_usua no pertenece a la tabla gn_gmenu");
    QTest::newRow("value of the wrong type") << "wrong type" << QStringLiteral("cod_gusu");
    QTest::newRow("no code") << "no code" << QStringLiteral("código de menú (cod_menu)");
    QTest::newRow("values missing") << "short" << QStringLiteral("no está completo");
    QTest::newRow("provider without changes")
        << "read-only provider" << QStringLiteral("El proveedor DtsPTemporal es de solo lectura");
}

// Prepares one faulty change per row, sends it and expects both the right message and unchanged
// data. Apart from its single fault each change is kept acceptable, so the message can be tied to
// that fault.
void TestMenuServer::refusedChanges()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    QString provider = QStringLiteral("DtsPGnGmenu");
    rulfex::RowChange change;
    // Writes through the fixture instead of the client, like a second user would. The QVERIFY
    // leaves only the lambda: a failed statement marks the test as failed, but the code after the
    // call still runs.
    auto otherUser = [this](const char *statement) {
        QVERIFY(m_db->exec(statement));
    };

    if (situation == "duplicate") {
        change = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("002"));
        setValue(change, "nom_menu", QStringLiteral("DUPLICADO"));
    } else if (situation == "modify onto taken") {
        change = changeOf(rulfex::ChangeKind::Modify, 1, QStringLiteral("002"));
        setValue(change, "cod_menu", QStringLiteral("001"));
    } else if (situation == "stale modify" || situation == "stale stamp"
               || situation == "removed modify") {
        // The read has to come before otherUser(). In the other order the change would carry the
        // current values and be accepted.
        change = changeOf(rulfex::ChangeKind::Modify, 1, QStringLiteral("001"));
        setValue(change, "nom_menu", QStringLiteral("Mía"));
        otherUser(
            situation == "stale modify"
                ? "update gn_gmenu set nom_menu = 'Suya' where cod_gusu = 1 and cod_menu = '001'"
                : situation == "stale stamp"
                ? "update gn_gmenu set act_hora = '2024-03-01T08:30:00.001' where cod_menu = '001'"
                : "delete from gn_gmenu where cod_gusu = 1 and cod_menu = '001'");
    } else if (situation == "removed delete" || situation == "stale delete") {
        change = changeOf(rulfex::ChangeKind::Delete, 1, QStringLiteral("002001"));
        otherUser(situation == "removed delete"
                      ? "delete from gn_gmenu where cod_gusu = 1 and cod_menu = '002001'"
                      : "update gn_gmenu set cod_prog = null where cod_menu = '002001'");
    } else if (situation == "too long") {
        change = changeOf(rulfex::ChangeKind::Modify, 1, QStringLiteral("002"));
        // One character more than the 40 that nom_menu admits. SQLite does not enforce declared
        // text lengths, so the server has to check this itself.
        setValue(change, "nom_menu", QString(41, QLatin1Char('x')));
    } else if (situation == "unknown column") {
        change = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("002"));
        // Index 2 is nom_menu in the order of "select *". Only the name is replaced and the value
        // stays in place, so the lists still have equal lengths and the foreign column is the only
        // fault.
        change.columns[2].name = QStringLiteral("cla_usua");
        setValue(change, "cod_menu", QStringLiteral("005"));
    } else if (situation == "wrong type") {
        change = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("002"));
        setValue(change, "cod_gusu", QStringLiteral("uno"));
        // 005 is a free code; with the copied 002 the change would also be a duplicate and could
        // be refused for that reason instead.
        setValue(change, "cod_menu", QStringLiteral("005"));
    } else if (situation == "no code") {
        change = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("002"));
        setValue(change, "cod_menu", QVariant());
    } else if (situation == "short") {
        change = changeOf(rulfex::ChangeKind::Modify, 1, QStringLiteral("002"));
        // Leaves seven old values for eight columns, so values and columns no longer pair up.
        change.oldValues.removeLast();
    } else if (situation == "read-only provider") {
        // The insert itself is valid and uses a free code. DtsPTemporal can read gn_gmenu, as
        // other tests show, but accepts no changes to it.
        provider = QStringLiteral("DtsPTemporal");
        change = changeOf(rulfex::ChangeKind::Insert, 1, QStringLiteral("002"));
        setValue(change, "cod_menu", QStringLiteral("005"));
    }
    // Taken after otherUser() so that the other user's edit belongs to the reference; an earlier
    // snapshot would differ even when the server did nothing.
    const QStringList before = m_db->snapshot();
    try {
        m_client->applyUpdate(provider, change);
        QFAIL("the change was stored");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QCOMPARE(m_db->snapshot(), before);
}

// The changes are built from rows read by m_client and sent by the auditor's client. Both work on
// the same file, so the old values are current and staleness cannot be the cause of a refusal.
void TestMenuServer::auditorCannotChange()
{
    auto auditor = connectAs(QStringLiteral("AUDIT"));
    // An auditor reads like anyone else...
    QCOMPARE(auditor
                 ->getRecords(QStringLiteral("DtsPGnGmenu"),
                              QStringLiteral("select cod_menu from gn_gmenu where cod_gusu = 2"),
                              {})
                 .rows.size(),
             2);
    // ...and every change is refused by the server, whatever the client lets through, as an
    // auditor's even when the change itself would be refused too.
    const QStringList before = m_db->snapshot();
    // Holds one change of each kind plus an insert with a foreign column.
    QList<rulfex::RowChange> changes;
    for (const rulfex::ChangeKind kind :
         {rulfex::ChangeKind::Insert, rulfex::ChangeKind::Modify, rulfex::ChangeKind::Delete}) {
        rulfex::RowChange change = changeOf(kind, 1, QStringLiteral("002"));
        // The delete is left out because its new values are empty and setValue() has nothing to
        // write into.
        if (kind != rulfex::ChangeKind::Delete)
            setValue(change, "cod_menu", QStringLiteral("006"));
        changes.append(change);
    }
    changes.append(changes.constFirst());
    // Renaming the column in the copy leaves the first change as it was. On its own this insert
    // would be refused for cla_usua; getting the auditor's message instead shows that the user is
    // checked before the content.
    changes.last().columns[2].name = QStringLiteral("cla_usua");
    for (const rulfex::RowChange &change : std::as_const(changes)) {
        try {
            auditor->applyUpdate(QStringLiteral("DtsPGnGmenu"), change);
            QFAIL("an auditor's change was stored");
        } catch (const rulfex::Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("El usuario auditor no puede modificar datos."));
        }
    }
    QCOMPARE(m_db->snapshot(), before);
}

// Two desks post at the same time on their own connections: a writer waits for the other's
// transaction instead of failing with a busy database.
void TestMenuServer::concurrentSessionsWaitForEachOther()
{
    const QString path = m_db->path();
    constexpr int rowsPerDesk = 25;
    // Body of one thread. The client is created inside it, so each desk has its own connection. An
    // exception must not leave the thread, so its message is handed out through the pointer and
    // judged later by the main thread.
    auto desk = [path](int group, QString *failure) {
        try {
            auto client = rulfex::connectAppServer({QStringLiteral("local"), path, {}, serverName});
            client->login(QStringLiteral("OPERA"), {});
            rulfex::RowChange change;
            change.kind = rulfex::ChangeKind::Insert;
            // Only the four columns needed are sent; the audit columns are absent, as the server
            // fills them in.
            change.columns = {{"cod_gusu", rulfex::FieldType::SmallInt, 0, false},
                              {"cod_menu", rulfex::FieldType::String, 20, false},
                              {"nom_menu", rulfex::FieldType::String, 40, false},
                              {"cod_nodo", rulfex::FieldType::String, 20, false}};
            for (int i = 0; i < rowsPerDesk; ++i) {
                // Pads the counter to two digits, so 7 gives "507" and the codes run from 500 to
                // 524. Both desks use the same codes and do not collide, because they post to
                // different groups.
                const QString code = QStringLiteral("5%1").arg(i, 2, 10, QLatin1Char('0'));
                change.newValues = {group, code, QStringLiteral("Nodo %1").arg(i), "0"};
                client->applyUpdate(QStringLiteral("DtsPGnGmenu"), change);
                // Reads after each insert so that reads, and not just writes, overlap with the
                // other desk's transactions.
                client->getRecords(QStringLiteral("DtsPGnGmenu"),
                                   QStringLiteral("select * from gn_gmenu where cod_gusu = :g"),
                                   {param("g", group)});
            }
        } catch (const rulfex::Exception &e) {
            *failure = e.message();
        }
    };
    QString firstFailure;
    QString secondFailure;
    std::unique_ptr<QThread> first(QThread::create(desk, 1, &firstFailure));
    std::unique_ptr<QThread> second(QThread::create(desk, 2, &secondFailure));
    first->start();
    second->start();
    // Both waits must finish before the failure texts are read, since the threads write to them.
    // The limit of 60 seconds turns a deadlock between the desks into a failed test instead of a
    // hang.
    QVERIFY(first->wait(60000));
    QVERIFY(second->wait(60000));
    QVERIFY2(firstFailure.isEmpty(), qPrintable(firstFailure));
    QVERIFY2(secondFailure.isEmpty(), qPrintable(secondFailure));
    // The pattern means a 5 and exactly two more characters, which fits the posted codes and none
    // of the fixture's. Two desks with 25 rows each make 50, so a lost insert would show.
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where cod_menu like '5__'"),
             QVariant(2 * rowsPerDesk));
}

// -- Logins

void TestMenuServer::login_data()
{
    // The channel matters for users without a password: in process they are accepted whatever text
    // is sent, over the network they are refused either way. A user with a password needs the
    // exact one on both channels.
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<rulfex::Channel>("channel");
    QTest::addColumn<bool>("accepted");
    const auto local = rulfex::Channel::InProcess;
    const auto network = rulfex::Channel::Network;
    QTest::newRow("no password, in process") << "OPERA"
                                             << "" << local << true;
    QTest::newRow("no password, any text, in process") << "OPERA"
                                                       << "x" << local << true;
    QTest::newRow("no password, over the network") << "OPERA"
                                                   << "" << network << false;
    QTest::newRow("no password, over the network, some text") << "OPERA"
                                                              << "x" << network << false;
    QTest::newRow("right password, network") << "CLAVE" << secret << network << true;
    QTest::newRow("right password, in process") << "CLAVE" << secret << local << true;
    // Differs from the right password in the case of its first letter alone.
    QTest::newRow("wrong password") << "CLAVE"
                                    << "montaña-2024" << network << false;
    QTest::newRow("empty password for a user who has one") << "CLAVE"
                                                           << "" << local << false;
    QTest::newRow("unknown user") << "NADIE" << secret << network << false;
    QTest::newRow("empty user") << ""
                                << "" << local << false;
    QTest::newRow("code in another case") << "opera"
                                          << "" << local << false;
}

// Talks to the service directly because login() there takes the channel as an argument, so the
// network rules can be tested without opening a network connection.
void TestMenuServer::login()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(rulfex::Channel, channel);
    QFETCH(bool, accepted);
    const auto service = rulfex::server::createMenuService(m_db->path());
    try {
        const std::unique_ptr<rulfex::AppSession> session = service->login(user, password, channel);
        // Reached only when the login succeeded; a row that expects a refusal fails here, and one
        // that expects success but was refused fails in the catch below.
        QVERIFY(accepted);
        QCOMPARE(session->info().userCode, user);
    } catch (const rulfex::Exception &e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        // The same words whichever of the two was wrong; never the password or its hash.
        QCOMPARE(e.message(), QStringLiteral("Usuario o clave no válidos."));
    }
}

// Signs in several times. A client may log in again, and the answer then describes the new user:
// m_client starts in group 1 as OPERA and ends in group 2 as CLAVE.
void TestMenuServer::loginInfoComesFromTheUserRow()
{
    const rulfex::LoginInfo opera = m_client->login(QStringLiteral("OPERA"), {});
    QCOMPARE(opera.userName, QStringLiteral("Operador"));
    QCOMPARE(opera.userType, QStringLiteral("AD"));
    QCOMPARE(opera.companyCode, QStringLiteral("1"));
    QCOMPARE(opera.groupCode, 1);
    QVERIFY(!opera.auditor);

    const rulfex::LoginInfo auditor = connectAs(QStringLiteral("AUDIT"))->login("AUDIT", {});
    QVERIFY(auditor.auditor);
    const rulfex::LoginInfo withPassword = m_client->login(QStringLiteral("CLAVE"), secret);
    QCOMPARE(withPassword.groupCode, 2);
    QCOMPARE(withPassword.companyCode, QStringLiteral("7"));
}

// The three arguments fail for different reasons: a kind of database the in-process server does
// not serve, a file that does not exist, and no argument at all.
void TestMenuServer::serverArgument_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("message");
    QTest::newRow("PostgreSQL URL") << "postgresql://menu@127.0.0.1/rulfex"
                                    << "PostgreSQL";
    QTest::newRow("missing file") << m_dir.filePath("no-existe.sqlite") << "no existe";
    QTest::newRow("nothing") << ""
                             << "No se indicó la base de datos";
}

// No login is made, so the refusal has to come from the connection itself. The final check matters
// because SQLite by default creates a missing file when it opens one.
void TestMenuServer::serverArgument()
{
    QFETCH(QString, server);
    QFETCH(QString, message);
    try {
        rulfex::connectAppServer({QStringLiteral("local"), server, {}, serverName});
        QFAIL("the server argument was accepted");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QVERIFY(!QFileInfo::exists(m_dir.filePath("no-existe.sqlite")));
}

// A file that is no database, or a database without the menu's tables, is refused by the
// in-process server as by rulfex-server, and left exactly as it was.
void TestMenuServer::filesWithoutTheMenuDatabase_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: a file of 0 bytes
    QTest::addColumn<QString>("foreignTable"); // when set, a SQLite database with only this table
    QTest::addColumn<QString>("message");
    const QString notDatabase = QStringLiteral("no es una base de datos SQLite; no se modificó.");
    QTest::newRow("empty file") << QByteArray() << QString() << notDatabase;
    QTest::newRow("text") << QByteArray("cod_gusu;nom_gusu\n1;VENTAS\n") << QString()
                          << notDatabase;
    QTest::newRow("zeros") << QByteArray(4096, '\0') << QString() << notDatabase;
    // Thirteen bytes of the sixteen that open a SQLite file, so a check that accepts a partial
    // match of the header would let it through.
    QTest::newRow("start of a header only")
        << QByteArray("SQLite format") << QString() << notDatabase;
    // A valid SQLite file that lacks the menu's tables. The message is different here: it points
    // to the command that prepares a database.
    QTest::newRow("another program's database")
        << QByteArray() << QStringLiteral("clientes") << QStringLiteral("rulfex-server init");
}

// Writes the foreign file, keeps its bytes and expects the refusal to leave them identical. The
// number comes from the counter shared with init(), so each row has a path of its own.
void TestMenuServer::filesWithoutTheMenuDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, foreignTable);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("ajeno-%1.sqlite").arg(++m_dbNumber));
    if (foreignTable.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    } else {
        // The returned storage is not kept beyond this statement, so the bytes read below are
        // those of the finished file.
        rulfex::server::openStorage(path, rulfex::server::OpenMode::Create)
            ->execute(QStringLiteral("create table %1 (id integer)").arg(foreignTable));
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    try {
        auto client = rulfex::connectAppServer({QStringLiteral("local"), path, {}, serverName});
        // The connection and the login stand in the same block because the test accepts a refusal
        // from either step; what counts is that the file is not served.
        client->login(QStringLiteral("OPERA"), {});
        QFAIL("the file was served");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(message), qPrintable(e.message()));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // SQLite keeps this companion file beside a database in WAL mode. Finding one would mean that
    // the server had started to work on the foreign file, which comparing the main file's bytes
    // alone could miss.
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
}

// -- Server methods

void TestMenuServer::buscarPathProgramaArreglo()
{
    // The call changes this list in place and puts its answer into the last element, which starts
    // as null. The first code is sent inside double quotes and has to be found without them.
    rulfex::CallArgs args {
        {QVariantList {QStringLiteral("\"ZGnGusua\""),
                       QStringLiteral("zvefactu"),
                       QStringLiteral("NOEXISTE")},
         true},
        {QStringLiteral("OPERA  1AD"), false},
        {QStringLiteral("AD"), true},
        {QStringLiteral("OPERA"), true},
        {QVariant(), true},
    };
    m_client->callMethod(QStringLiteral("BuscarPathProgramaArreglo"), args);
    const QVariantList answer = args[4].value.toList();
    // The text gives for each code the code, its name and its menu paths. Parts with spaces and
    // the empty name are in quotes, single words are not, and a quote inside a part is doubled.
    // ZGnGusua hangs in two places of the menu and so has two paths; NOEXISTE is still listed,
    // with an empty name.
    QCOMPARE(answer.value(0).toString(),
             QStringLiteral("ZGnGusua,\"Grupos de Usuarios\",\"Administración > Seguridad > Grupos "
                            "de Usuarios\",\"Ventas > Grupos, \"\"rápido\"\"\",zvefactu,"
                            "Facturación,NOEXISTE,\"\""));
    // The text plus one entry for each of the three codes asked. The entries hold the paths as
    // lists, so the quotes around rápido are not doubled there.
    QCOMPARE(answer.size(), 4);
    QCOMPARE(answer.at(1).toList().value(2).toStringList(),
             (QStringList {"Administración > Seguridad > Grupos de Usuarios",
                           "Ventas > Grupos, \"rápido\""}));
    QCOMPARE(args[2].value, QVariant(QStringLiteral("AD")));
    QCOMPARE(args[3].value, QVariant(QStringLiteral("OPERA")));

    // Another group sees its own menu; no code asked gives an empty list.
    m_client->login(QStringLiteral("CLAVE"), secret);
    // The other arguments still name OPERA, yet the answer shows the menu of CLAVE's group. The
    // group is taken from the signed-in session, not from what the client sends.
    args[0].value = QVariantList {QStringLiteral("\"ZGnGusua\"")};
    m_client->callMethod(QStringLiteral("BuscarPathProgramaArreglo"), args);
    QCOMPARE(args[4].value.toList().value(0).toString(),
             QStringLiteral("ZGnGusua,\"Grupos de Usuarios\",\"Solo ventas > Grupos\""));
    args[0].value = QVariantList {};
    m_client->callMethod(QStringLiteral("BuscarPathProgramaArreglo"), args);
    // With no codes the answer still has its first element, an empty text, so it is a list of one
    // and not an empty list.
    QCOMPARE(args[4].value.toList(), QVariantList {QString()});
}

// Covers a known method called with two arguments instead of the five used above, and a name the
// server does not have. The second refusal must repeat the name as it was sent.
void TestMenuServer::methodRefusals()
{
    rulfex::CallArgs args {{QVariantList {}, true}, {QString(), false}};
    QVERIFY_THROWS_EXCEPTION(
        rulfex::Exception, m_client->callMethod(QStringLiteral("BuscarPathProgramaArreglo"), args));
    try {
        m_client->callMethod(QStringLiteral("BorrarTodo"), args);
        QFAIL("an unknown method ran");
    } catch (const rulfex::Exception &e) {
        QCOMPARE(e.message(),
                 QStringLiteral("El servidor de menús no tiene el método \"BorrarTodo\"."));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestMenuServer)
#include "tst_menuserver.moc"
