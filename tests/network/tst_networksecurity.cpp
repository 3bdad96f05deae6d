// What a rulfex-server on PostgreSQL refuses: posts of an auditor, bad sign-ins, client statements
// that would write, lock, chain statements or read past their provider's tables, and messages that
// break the wire. Each refusal is shown on the database: nothing ran, nothing changed.

#include "tests/network/NetworkTestCase.h"
#include "tests/remote/RawWire.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"

#include <QElapsedTimer>
#include <QSqlQuery>
#include <QTest>

#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace {

constexpr int kGroup = 1;
constexpr int kProbeLock = 4242;

const QString kLoginRefused = QStringLiteral("Usuario o clave no válidos.");
const QString kNeedsPassword
    = QStringLiteral("Para conectarse por la red el usuario necesita una contraseña.");

// The wire without the client, as a foreign program could speak it.
// The editor's reload statement, sent straight on the wire.
grpc::Status
readMenu(const RawWire &raw, const std::string &token, rulfex::remote::DataPacket &reply)
{
    rulfex::remote::GetRecordsRequest request;
    request.set_provider("DtsPGnGmenu");
    request.set_command_text(rulfex::toWire(MenuDesk::reloadStatement));
    rulfex::remote::Param *param = request.add_params();
    param->set_name("P_COD_GUSU");
    param->set_type(rulfex::encodeFieldType(rulfex::FieldType::Integer));
    param->mutable_value()->set_int32_value(kGroup);
    return raw.getRecords(token, request, &reply);
}

} // namespace

class TestNetworkSecurity : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void auditorPostsAreRefused();
    void refusedSignIns_data();
    void refusedSignIns();
    void refusedStatements_data();
    void refusedStatements();
    void repeatedStatementsAreCheckedForTheirProvider();
    void readingRightsHoldBetweenWrites();
    void longStatementIsCutShortWhileOthersAreServed();
    void malformedAndOversizedMessages();

private:
    QStringList snapshot() const; // every menu and probe row, as text
    int probeLocksHeld() const;
};

void TestNetworkSecurity::initTestCase()
{
    startDatabase();
    if (QTest::currentTestFailed())
        return;
    addMemberAndAuditor();
    if (QTest::currentTestFailed())
        return;
    // A user without a password, as an installation that signs in on the same machine has them.
    exec(QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, "
                        "cod_gusu) VALUES ('sinclave', 'Sin clave', NULL, 'US', 'N', 1)"));
    // A table of the database that no provider reads: statements must not reach it.
    exec(QStringLiteral("CREATE TABLE sonda (id INTEGER PRIMARY KEY, texto VARCHAR(20))"));
    exec(QStringLiteral("INSERT INTO sonda VALUES (1, 'intacta')"));
    startServer();
}

void TestNetworkSecurity::init()
{
    exec(QStringLiteral("DELETE FROM gn_gmenu"));
    exec(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, act_usua, "
                        "act_hora, act_esta) VALUES (1, '001', 'VENTAS', '0', 'ana', "
                        "'2024-05-01 08:30:00', 'A'), (1, '001001', 'FACTURAS', '001', 'ana', "
                        "'2024-05-01 08:31:00', 'A')"));
}

void TestNetworkSecurity::cleanupTestCase()
{
    stopAll();
}

QStringList TestNetworkSecurity::snapshot() const
{
    QStringList rows;
    QSqlQuery query(m_backend->sql());
    query.exec(QStringLiteral("SELECT 'menu ' || m::text FROM gn_gmenu m UNION ALL SELECT 'sonda '"
                              " || s::text FROM sonda s UNION ALL SELECT 'usuario ' || "
                              "u.cod_usua || ' ' || coalesce(u.cla_usua, '-') FROM gn_usuar u "
                              "ORDER BY 1"));
    while (query.next())
        rows.append(query.value(0).toString());
    return rows;
}

// Session-level advisory locks outlive the transaction they were taken in: a lock held after a
// refused statement shows that the statement ran.
int TestNetworkSecurity::probeLocksHeld() const
{
    QSqlQuery query(m_backend->sql());
    query.exec(QStringLiteral("SELECT count(*) FROM pg_locks WHERE locktype = 'advisory' AND "
                              "objid = %1")
                   .arg(kProbeLock));
    return query.next() ? query.value(0).toInt() : -1;
}

void TestNetworkSecurity::auditorPostsAreRefused()
{
    const std::unique_ptr<MenuDesk> auditor = desk(QStringLiteral("audi"));
    QVERIFY(auditor->info().auditor);
    const QList<MenuRow> menu = auditor->readMenu(kGroup); // reading is what an auditor does
    QCOMPARE(menu.size(), 2);
    const QStringList before = snapshot();

    MenuRow edited = menu.at(1);
    edited.name = QStringLiteral("CAMBIADO");
    const MenuRow added = auditor->newRow(kGroup, QStringLiteral("002"), QStringLiteral("X"), "0");
    const QString refused
        = QStringLiteral("El usuario auditor solo puede consultar: el cambio no se aplicó.");
    QCOMPARE(refusalOf([&] { auditor->insert(added); }), refused);
    QCOMPARE(refusalOf([&] { auditor->modify(menu.at(1), edited); }), refused);
    QCOMPARE(refusalOf([&] { auditor->remove(menu.at(1)); }), refused);
    QCOMPARE(snapshot(), before);
}

void TestNetworkSecurity::refusedSignIns_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password"); // "*" stands for ana's password, "*x" for it plus x
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "ana"
                                    << "*x" << kLoginRefused;
    QTest::newRow("password of another user") << "audi"
                                              << "*" << kLoginRefused;
    QTest::newRow("unknown user") << "nadie"
                                  << "*" << kLoginRefused;
    QTest::newRow("user code in another case") << "ANA"
                                               << "*" << kLoginRefused;
    QTest::newRow("empty password") << "ana"
                                    << "" << kNeedsPassword;
    QTest::newRow("user without password, none given") << "sinclave"
                                                       << "" << kNeedsPassword;
    QTest::newRow("user without password, one given") << "sinclave"
                                                      << "*" << kLoginRefused;
}

void TestNetworkSecurity::refusedSignIns()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    const QString anaPassword = m_backend->password(QStringLiteral("ana"));
    if (password.startsWith(QLatin1Char('*')))
        password = anaPassword + password.mid(1);

    std::unique_ptr<rulfex::AppServerClient> client = rulfex::connectAppServer(
        {QStringLiteral("grpc"), m_server->address(), QString(), MenuDesk::serverName});
    QCOMPARE(refusalOf([&] { client->login(user, password); }), message);
    // No session was opened: the refused client cannot read.
    const QString reading = refusalOf([&] {
        client->getRecords(
            QStringLiteral("DtsPGnGusua"), QStringLiteral("select * from gn_gusua"), {});
    });
    QVERIFY2(!reading.isEmpty(), "a refused sign-in read the user groups");
    // The right password still gets in.
    QCOMPARE(client->login(QStringLiteral("ana"), anaPassword).userCode, QStringLiteral("ana"));
}

void TestNetworkSecurity::refusedStatements_data()
{
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("reason");
    const QString kOnlyReads = QStringLiteral("el proveedor solo permite leer la tabla");
    const QString kOneStatement = QStringLiteral("el texto no es una única consulta válida");
    const QString kNotItsTable = QStringLiteral("que no pertenece a este proveedor");
    const QString kFunctionRows = QStringLiteral("lee filas de la función");
    const QString temporal = QStringLiteral("DtsPTemporal");
    const QString menu = QStringLiteral("DtsPGnGmenu");
    const QString lock = QStringLiteral("pg_advisory_lock(%1)").arg(kProbeLock);

    QTest::newRow("insert") << temporal
                            << "insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) "
                               "values (1, '999', 'X', '0')"
                            << kOnlyReads;
    QTest::newRow("update") << menu << "update gn_gmenu set nom_menu = 'X'" << kOnlyReads;
    QTest::newRow("delete") << menu << "delete from gn_gmenu where cod_gusu = 1" << kOnlyReads;
    QTest::newRow("update returning")
        << menu << "update gn_gmenu set nom_menu = 'X' returning *" << kOnlyReads;
    QTest::newRow("data-modifying CTE")
        << menu << "with b as (delete from gn_gmenu returning *) select * from b" << kOnlyReads;
    QTest::newRow("data-modifying CTE on another table")
        << temporal
        << "with s as (insert into sonda values (2, 'x') returning id) select * from gn_gmenu"
        << kOnlyReads;
    QTest::newRow("select for update")
        << temporal << "select * from gn_gmenu for update" << kOnlyReads;
    QTest::newRow("select for update with a side effect")
        << temporal << "select " + lock + ", * from gn_gmenu for update" << kOnlyReads;
    QTest::newRow("select for share")
        << temporal << "select * from gn_gmenu for key share" << kOnlyReads;
    QTest::newRow("two statements")
        << menu << "select * from gn_gmenu; delete from gn_gmenu" << kOneStatement;
    QTest::newRow("two statements, the first with a side effect")
        << temporal << "select " + lock + "; insert into sonda values (3, 'y')" << kOneStatement;
    QTest::newRow("a statement after a comment")
        << temporal << "select 1 -- nada\n; update sonda set texto = 'rota'" << kOneStatement;
    QTest::newRow("users table") << temporal << "select cod_usua, cla_usua from gn_usuar"
                                 << kOnlyReads;
    QTest::newRow("users table with a side effect")
        << temporal << "select " + lock + ", cla_usua from gn_usuar" << kOnlyReads;
    QTest::newRow("users table in a subquery")
        << menu << "select * from gn_gmenu where cod_menu in (select cla_usua from gn_usuar)"
        << kOnlyReads;
    // One reader per database reads every provider's tables; the plan check keeps each provider
    // to its own.
    QTest::newRow("menu table from the groups provider")
        << QStringLiteral("DtsPGnGusua") << "select * from gn_gmenu" << kNotItsTable;
    QTest::newRow("table of no provider") << temporal << "select * from sonda" << kOnlyReads;
    QTest::newRow("users table through a function")
        << temporal << "select query_to_xml('select cla_usua from gn_usuar', true, false, '')"
        << kOnlyReads;
    QTest::newRow("back to the server's own role")
        << temporal
        << "select set_config('role', session_user, false), query_to_xml('select cla_usua from "
           "gn_usuar', true, false, '') as codigo"
        << kOnlyReads;
    QTest::newRow("back to the server's own role, then a lock")
        << temporal << "select set_config('role', session_user, false), " + lock << kOnlyReads;
    QTest::newRow("timeout lifted")
        << temporal << "select set_config('statement_timeout', '0', true), * from gn_gmenu"
        << kOnlyReads;
    QTest::newRow("server file") << temporal << "select pg_read_file('PG_VERSION')" << kOnlyReads;
    QTest::newRow("roles catalog")
        << temporal << "select rolname, rolpassword from pg_authid" << kOnlyReads;
    QTest::newRow("roles view") << temporal << "select rolname from pg_roles" << kNotItsTable;
    QTest::newRow("tables catalog")
        << temporal << "select relname from pg_catalog.pg_class" << kNotItsTable;
    QTest::newRow("information schema")
        << temporal << "select table_name from information_schema.tables" << kNotItsTable;
    QTest::newRow("catalog joined to the menu")
        << menu << "select m.* from gn_gmenu m join pg_namespace n on n.nspname = m.cod_menu"
        << kNotItsTable;
    QTest::newRow("other sessions")
        << temporal << "select query from pg_stat_activity" << kFunctionRows;
    QTest::newRow("settings") << temporal << "select name, setting from pg_settings"
                              << kFunctionRows;
}

// Each statement is refused with its provider named, and the database shows that it ran
// nothing: the menu, the probe table and the users are as they were, and no lock is left.
void TestNetworkSecurity::refusedStatements()
{
    QFETCH(QString, provider);
    QFETCH(QString, statement);
    QFETCH(QString, reason);
    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    const QStringList before = snapshot();

    const QString refusal = refusalOf([&] { ana->client().getRecords(provider, statement, {}); });
    QVERIFY2(refusal.startsWith(QStringLiteral("Consulta rechazada (%1)").arg(provider)),
             qPrintable(refusal.isEmpty() ? QStringLiteral("accepted") : refusal));
    QVERIFY2(refusal.contains(reason), qPrintable(refusal));
    QCOMPARE(snapshot(), before);
    QCOMPARE(probeLocksHeld(), 0);
    // The session goes on, under its own reading rights.
    QCOMPARE(ana->readMenu(kGroup).size(), 2);
    QCOMPARE(ana->countChildren(kGroup, QStringLiteral("001")), 1);
}

// The server keeps a statement that passed its checks ready for the next time: that must hold
// for the provider that accepted it only, and a refused text must stay refused.
void TestNetworkSecurity::repeatedStatementsAreCheckedForTheirProvider()
{
    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    const QString menuRows = QStringLiteral("select * from gn_gmenu");
    const QString users = QStringLiteral("DtsPGnGusua");
    for (int round = 0; round < 2; ++round) {
        QCOMPARE(ana->client().getRecords(QStringLiteral("DtsPGnGmenu"), menuRows, {}).rows.size(),
                 2);
        QCOMPARE(ana->client().getRecords(QStringLiteral("DtsPTemporal"), menuRows, {}).rows.size(),
                 2);
        const QString refusal = refusalOf([&] { ana->client().getRecords(users, menuRows, {}); });
        QVERIFY2(refusal.startsWith(QStringLiteral("Consulta rechazada (DtsPGnGusua)")),
                 qPrintable(refusal));
        QVERIFY(!refusalOf([&] {
                     ana->client().getRecords(
                         QStringLiteral("DtsPTemporal"), QStringLiteral("select * from sonda"), {});
                 }).isEmpty());
    }
    // Many different texts: older ones make room for newer ones and still run when sent again.
    for (int i = 0; i < 80; ++i) {
        const QString text = QStringLiteral("select %1 as codigo, cod_menu from gn_gmenu where "
                                            "cod_gusu = :P_COD_GUSU")
                                 .arg(i);
        const rulfex::DataPacket packet = ana->client().getRecords(
            QStringLiteral("DtsPTemporal"),
            text,
            {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}});
        QCOMPARE(packet.rows.size(), 2);
        QCOMPARE(packet.rows.at(0).at(0).toInt(), i);
    }
    QCOMPARE(ana->countChildren(kGroup, QStringLiteral("001")), 1);
}

// A session keeps its reading rights from one statement to the next, and drops them for the
// server's own work: reads, refusals and writes interleaved on one session each get the rights
// they should, whatever came before.
void TestNetworkSecurity::readingRightsHoldBetweenWrites()
{
    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    const QString temporal = QStringLiteral("DtsPTemporal");
    const auto runningAs = [&] {
        const rulfex::DataPacket packet = ana->client().getRecords(
            temporal, QStringLiteral("select current_user as codigo from gn_gmenu limit 1"), {});
        return packet.rows.value(0).value(0).toString();
    };
    const auto usersRefused = [&] {
        return refusalOf([&] {
            ana->client().getRecords(temporal, QStringLiteral("select cla_usua from gn_usuar"), {});
        });
    };
    const auto writesRefused = [&] {
        return refusalOf([&] {
            ana->client().getRecords(
                temporal,
                QStringLiteral("with s as (insert into sonda values (9, 'x') returning id) "
                               "select * from gn_gmenu"),
                {});
        });
    };
    const QString reader = runningAs();
    QVERIFY2(reader.startsWith(QStringLiteral("rulfex_lector_")), qPrintable(reader));
    for (int round = 0; round < 3; ++round) {
        QVERIFY(!usersRefused().isEmpty());
        // The server's own work right after a refusal: the add reads and writes as the server.
        const MenuDesk::AddOutcome added
            = ana->addNode(kGroup, QStringLiteral("001"), QStringLiteral("NUEVO"), 3);
        QVERIFY(added.accepted);
        QCOMPARE(runningAs(), reader);
        // A write refused and rolled back right after a read leaves the session's own rights to
        // the next write.
        QVERIFY(!refusalOf([&] { ana->insert(added.row); }).isEmpty());
        const MenuRow direct = ana->newRow(kGroup,
                                           QStringLiteral("00190%1").arg(round),
                                           QStringLiteral("DIRECTO"),
                                           QStringLiteral("001"));
        QCOMPARE(refusalOf([&] { ana->insert(direct); }), QString());
        QVERIFY(!writesRefused().isEmpty());
        QVERIFY(!usersRefused().isEmpty());
        QCOMPARE(ana->countChildren(kGroup, QStringLiteral("001")), 2 * round + 3);
    }
    QCOMPARE(ana->readMenu(kGroup).size(), 8);
    QVERIFY(!snapshot().contains(QStringLiteral("sonda (9,x)")));
}

// A statement that would keep the server busy is cancelled by the server; the other clients of
// the same server are served meanwhile.
void TestNetworkSecurity::longStatementIsCutShortWhileOthersAreServed()
{
    const std::unique_ptr<MenuDesk> sleeper = desk(QStringLiteral("ana"));
    auto *grpcClient = dynamic_cast<rulfex::GrpcAppServerClient *>(&sleeper->client());
    QVERIFY(grpcClient);
    grpcClient->setDeadline(60s); // longer than the server's own limit
    QElapsedTimer clock;
    clock.start();
    std::future<QString> sleeping = std::async(std::launch::async, [&] {
        return refusalOf([&] {
            sleeper->client().getRecords(QStringLiteral("DtsPTemporal"),
                                         QStringLiteral("select pg_sleep(600), * from gn_gmenu"),
                                         {});
        });
    });
    const std::unique_ptr<MenuDesk> other = desk(QStringLiteral("audi"));
    for (int i = 0; i < 5; ++i)
        QCOMPARE(other->readMenu(kGroup).size(), 2);
    QVERIFY(sleeping.wait_for(0s) == std::future_status::timeout);

    const QString refusal = sleeping.get();
    QVERIFY2(refusal.startsWith(QStringLiteral("Consulta rechazada (DtsPTemporal)"))
                 && refusal.endsWith(QStringLiteral("se canceló.")),
             qPrintable(refusal));
    QVERIFY2(clock.elapsed() < 40000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(sleeper->readMenu(kGroup).size(), 2);
}

// Against the real process: bytes that are no message, a message that breaks the wire's rules
// and one larger than the server reads are answered with errors; the server, the same session
// included, goes on serving and nothing was stored.
void TestNetworkSecurity::malformedAndOversizedMessages()
{
    const QStringList before = snapshot();
    RawWire raw(m_server->address());
    const std::string token
        = raw.login(QStringLiteral("ana"), m_backend->password(QStringLiteral("ana")));
    QVERIFY(!token.empty());

    QVERIFY(!raw.send(token, "GetRecords", QByteArray("\xff\xff\xff\xff\x0f\x08", 6)).ok());
    QVERIFY(!raw.send(token,
                      "ApplyUpdate",
                      QByteArray("\x0a\x40"
                                 "Dts",
                                 5))
                 .ok());
    rulfex::remote::ApplyUpdateRequest badKind;
    badKind.set_provider("DtsPGnGmenu");
    badKind.mutable_change()->set_kind(rulfex::remote::ChangeKind(7));
    const grpc::Status kind = raw.send(token, "ApplyUpdate", bytesOf(badKind));
    QCOMPARE(int(kind.error_code()), int(grpc::StatusCode::INVALID_ARGUMENT));
    QCOMPARE(rulfex::fromWire(kind.error_message()),
             QStringLiteral("Mensaje mal formado: clase de cambio desconocida (7)."));
    rulfex::remote::ApplyUpdateRequest uneven;
    uneven.set_provider("DtsPGnGmenu");
    uneven.mutable_change()->add_columns()->set_name("cod_menu");
    uneven.mutable_change()->add_new_values()->mutable_null_value();
    uneven.mutable_change()->add_new_values()->mutable_null_value();
    QCOMPARE(int(raw.send(token, "ApplyUpdate", bytesOf(uneven)).error_code()),
             int(grpc::StatusCode::INVALID_ARGUMENT));

    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    const QString huge(rulfex::wire::maxRequestBytes + 1024, QLatin1Char('a'));
    const QString oversized
        = refusalOf([&] { ana->client().getRecords(QStringLiteral("DtsPTemporal"), huge, {}); });
    QVERIFY2(oversized.contains(QStringLiteral("excede el tamaño máximo admitido")),
             qPrintable(oversized));

    rulfex::remote::DataPacket reply;
    QVERIFY(readMenu(raw, token, reply).ok());
    QCOMPARE(reply.row_count(), 2);
    QCOMPARE(ana->readMenu(kGroup).size(), 2);
    QCOMPARE(desk(QStringLiteral("audi"))->readMenu(kGroup).size(), 2);
    QVERIFY(m_server->running());
    QCOMPARE(snapshot(), before);
}

QTEST_GUILESS_MAIN(TestNetworkSecurity)
#include "tst_networksecurity.moc"
