// The menu service's pooled connections on a throwaway PostgreSQL cluster: the backends stay
// within the pool's sizes however many sessions there are, and a session goes on after its
// connection is ended or the cluster restarts.

#include "tests/support/PgCluster.h"

#include "server/MenuService.h"
#include "server/PgStorage.h"
#include "server/Schema.h"
#include "server/StoragePool.h"

#include "platform/dataset/Exception.h"

#include <QTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using namespace rulfex::server;

namespace {

const QString menuRead = QStringLiteral(
    "select cod_menu, nom_menu from gn_gmenu where cod_gusu = 1 order by cod_menu");
constexpr int menuRows = 2;

// The backends of the served database's connections, told apart by who they log in as.
const QString readerBackends = QStringLiteral("application_name = 'rulfex-lector'");
const QString ownBackends = QStringLiteral("application_name <> 'rulfex-lector'");

} // namespace

class TestStoragePoolPg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void backendsDoNotFollowTheSessions();
    void sessionReadsOnAfterItsConnectionEnds_data();
    void sessionReadsOnAfterItsConnectionEnds();
    void changeIsStoredOnceAfterItsConnectionEnds();
    void sessionReadsOnAfterARestart();

private:
    // Runs `statement` on the cluster's own database, so that it never counts or ends itself.
    rulfex::DataPacket admin(const QString &statement);
    int backends(const QString &which = QStringLiteral("true"));
    // Ends the backends that `which` selects (at least one) and waits until they are gone.
    void endBackends(const QString &which);

    PgCluster m_cluster;
    QString m_url;
};

void TestStoragePoolPg::initTestCase()
{
    QString error;
    QVERIFY2(m_cluster.start(error), qPrintable(error));
    QVERIFY2(m_cluster.createDatabase(QStringLiteral("menu"), error), qPrintable(error));
    m_url = m_cluster.url(QStringLiteral("menu"));
    const std::unique_ptr<Storage> storage = openStorage(m_url);
    ensureSchema(*storage);
    storage->execute(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'UNO')"));
    storage->execute(
        QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) "
                       "VALUES (1, '001', 'Ventas', '0'), (1, '002', 'Compras', '0')"));
    storage->execute(QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua, tip_usua, aud_usua, "
                                    "cod_gusu, cod_empr) VALUES ('OPERA', 'Operador', 'AD', 'N', "
                                    "1, '1')"));
}

rulfex::DataPacket TestStoragePoolPg::admin(const QString &statement)
{
    PgStorage cluster(m_cluster.url(QStringLiteral("postgres")));
    return cluster.query(statement);
}

int TestStoragePoolPg::backends(const QString &which)
{
    return admin(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = 'menu' "
                                "AND backend_type = 'client backend' AND %1")
                     .arg(which))
        .rows.value(0)
        .value(0)
        .toInt();
}

void TestStoragePoolPg::endBackends(const QString &which)
{
    const int ended = admin(QStringLiteral("SELECT count(pg_terminate_backend(pid)) FROM "
                                           "pg_stat_activity WHERE datname = 'menu' AND "
                                           "backend_type = 'client backend' AND %1")
                                .arg(which))
                          .rows.value(0)
                          .value(0)
                          .toInt();
    QVERIFY(ended > 0);
    // pg_terminate_backend() only asks: the backends end a moment later.
    QTRY_COMPARE(backends(which), 0);
}

// Each reading connection is two backends (the server's own and the reader's), each writing one
// at least one: 150 sessions reading at once from six threads stay within them.
void TestStoragePoolPg::backendsDoNotFollowTheSessions()
{
    PoolSizes sizes;
    sizes.readers = 3;
    sizes.writers = 1;
    SessionLimits limits;
    limits.maxSessionsPerUser = 500;
    MenuService service(m_url, {}, {}, {}, limits, sizes);
    std::vector<std::unique_ptr<rulfex::AppSession>> sessions;
    for (int i = 0; i < 150; ++i)
        sessions.push_back(service.login("OPERA", {}, rulfex::Channel::InProcess));
    std::atomic<int> failures = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (size_t i = size_t(t); i < sessions.size(); i += 6) {
                try {
                    if (sessions[i]->getRecords("DtsPGnGmenu", menuRead, {}).rows.size()
                        != menuRows)
                        ++failures;
                } catch (const rulfex::Exception &) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(failures.load(), 0);
    QVERIFY(service.pool().openCount(StorageUse::Read) <= sizes.readers);
    const int open = backends();
    QVERIFY2(open <= 2 * sizes.readers + sizes.writers, qPrintable(QString::number(open)));
    sessions.clear();
}

void TestStoragePoolPg::sessionReadsOnAfterItsConnectionEnds_data()
{
    QTest::addColumn<QString>("ended");
    QTest::newRow("the reader's") << readerBackends;
    QTest::newRow("the server's own") << ownBackends;
    QTest::newRow("every one") << QStringLiteral("true");
}

void TestStoragePoolPg::sessionReadsOnAfterItsConnectionEnds()
{
    QFETCH(QString, ended);
    MenuService service(m_url);
    const std::unique_ptr<rulfex::AppSession> session
        = service.login("OPERA", {}, rulfex::Channel::InProcess);
    QCOMPARE(session->getRecords("DtsPGnGmenu", menuRead, {}).rows.size(), menuRows);
    QCOMPARE(session->getRecordColumns("DtsPGnGmenu", menuRead, {}).rowCount, menuRows);
    endBackends(ended);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(session->getRecords("DtsPGnGmenu", menuRead, {}).rows.size(), menuRows);
    QCOMPARE(session->getRecordColumns("DtsPGnGmenu", menuRead, {}).rowCount, menuRows);
    QCOMPARE(service.pool().openCount(StorageUse::Read), 1);
}

// A change whose connection ended before its commit runs again on a fresh connection: it is
// stored, and stored once.
void TestStoragePoolPg::changeIsStoredOnceAfterItsConnectionEnds()
{
    StoragePool pool([this] { return openStorage(m_url); }, {});
    pool.run(StorageUse::Write,
             [](Storage &storage) { storage.query(QStringLiteral("SELECT 1")); });
    QCOMPARE(pool.idleCount(StorageUse::Write), 1);
    endBackends(QStringLiteral("true"));
    if (QTest::currentTestFailed())
        return;

    int attempts = 0;
    pool.run(StorageUse::Write, [&attempts](Storage &storage) {
        ++attempts;
        storage.inWriteTransaction([&storage] {
            storage.execute(
                QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (9, 'NUEVE')"));
        });
    });
    QCOMPARE(attempts, 2);
    const std::unique_ptr<Storage> check = openStorage(m_url);
    QCOMPARE(check->query(QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = 9"))
                 .rows.value(0)
                 .value(0)
                 .toInt(),
             1);
    check->execute(QStringLiteral("DELETE FROM gn_gusua WHERE cod_gusu = 9"));
}

// The restart ends every connection of the pool; the same session reads on, and what it is told
// on the way is never libpq's English.
void TestStoragePoolPg::sessionReadsOnAfterARestart()
{
    MenuService service(m_url);
    const std::unique_ptr<rulfex::AppSession> session
        = service.login("OPERA", {}, rulfex::Channel::InProcess);
    QCOMPARE(session->getRecords("DtsPGnGmenu", menuRead, {}).rows.size(), menuRows);
    QString error;
    QVERIFY2(m_cluster.restart(error), qPrintable(error));
    QCOMPARE(session->getRecords("DtsPGnGmenu", menuRead, {}).rows.size(), menuRows);
    QCOMPARE(session->getRecordColumns("DtsPGnGmenu", menuRead, {}).rowCount, menuRows);
}

QTEST_GUILESS_MAIN(TestStoragePoolPg)
#include "tst_storagepoolpg.moc"
