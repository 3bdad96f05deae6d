// The database connections that a menu service's sessions share: bounded per use, leased for one
// call, waited for within bounds, and replaced when they are lost.

#include "ServerFixture.h"

#include "server/MenuService.h"
#include "server/PasswordHash.h"
#include "server/ServeSettings.h"
#include "server/SqliteStorage.h"
#include "server/StoragePool.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/CallCancellation.h"

#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using rulfex::AppSession;
using rulfex::Channel;
using rulfex::server::ConnectionLost;
using rulfex::server::MenuService;
using rulfex::server::PoolSizes;
using rulfex::server::SessionLimits;
using rulfex::server::Storage;
using rulfex::server::StoragePool;
using rulfex::server::StorageUse;

const QString secret = QStringLiteral("Montaña-2024");
const QString groupsRead = QStringLiteral("select cod_gusu from gn_gusua");

QString refusalOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const rulfex::Exception &error) {
        return error.message();
    }
    return {};
}

} // namespace

class TestStoragePool : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void sessionsShareTheBoundedConnections();
    void busyPoolWaitsWithinBounds_data();
    void busyPoolWaitsWithinBounds();
    void lostConnectionIsReplaced_data();
    void lostConnectionIsReplaced();
    void leftOpenTransactionEndsWithTheLease();
    void serveReadsThePoolSizes_data();
    void serveReadsThePoolSizes();

private:
    // A pool of real SQLite connections to the fixture's file; `opened` counts the connections.
    std::shared_ptr<StoragePool> sqlitePool(const PoolSizes &sizes, std::atomic<int> *opened);

    QTemporaryDir m_dir;
    std::unique_ptr<ServerFixture> m_db;
};

void TestStoragePool::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(m_db->create(m_dir.filePath(QStringLiteral("menu.sqlite")), error), qPrintable(error));
    QVERIFY2(m_db->fillMenuSuite(rulfex::server::hashPassword(secret), error), qPrintable(error));
}

std::shared_ptr<StoragePool> TestStoragePool::sqlitePool(const PoolSizes &sizes,
                                                         std::atomic<int> *opened)
{
    return std::make_shared<StoragePool>(
        [path = m_db->path(), opened] {
            if (opened)
                ++*opened;
            return std::make_unique<rulfex::server::SqliteStorage>(
                path, rulfex::server::OpenMode::Existing);
        },
        sizes);
}

// Many sessions, read from at once by several threads, cost no more connections than the pool's
// sizes; a session that only reads never opens a writing one.
void TestStoragePool::sessionsShareTheBoundedConnections()
{
    PoolSizes sizes;
    sizes.readers = 2;
    sizes.writers = 1;
    SessionLimits limits;
    limits.maxSessions = 500;
    limits.maxSessionsPerUser = 500;
    MenuService service(m_db->path(), {}, {}, {}, limits, sizes);
    std::vector<std::unique_ptr<AppSession>> sessions;
    for (int i = 0; i < 200; ++i)
        sessions.push_back(service.login("OPERA", {}, Channel::InProcess));
    QCOMPARE(service.pool().openCount(StorageUse::Read), 1); // the one that checked the schema

    std::atomic<int> failures = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            for (size_t i = size_t(t); i < sessions.size(); i += 8) {
                try {
                    if (sessions[i]->getRecords("DtsPGnGusua", groupsRead, {}).rows.isEmpty())
                        ++failures;
                } catch (const rulfex::Exception &) {
                    ++failures;
                }
            }
        });
    }
    for (std::thread &reader : readers)
        reader.join();
    QCOMPARE(failures.load(), 0);
    QVERIFY(service.pool().openCount(StorageUse::Read) <= sizes.readers);
    QCOMPARE(service.pool().openCount(StorageUse::Write), 0);
    QCOMPARE(service.pool().idleCount(StorageUse::Read),
             service.pool().openCount(StorageUse::Read));
}

void TestStoragePool::busyPoolWaitsWithinBounds_data()
{
    QTest::addColumn<int>("givenBackAfterMs"); // -1: never
    QTest::addColumn<bool>("callerGone");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("given back in time") << 100 << false << QString();
    QTest::newRow("none comes free")
        << -1 << false << "El servidor está ocupado: ninguna conexión con la base de datos";
    QTest::newRow("caller stops waiting")
        << -1 << true << "La llamada se canceló mientras esperaba una conexión libre";
}

void TestStoragePool::busyPoolWaitsWithinBounds()
{
    QFETCH(int, givenBackAfterMs);
    QFETCH(bool, callerGone);
    QFETCH(QString, refusal);
    PoolSizes sizes;
    sizes.readers = 1;
    sizes.wait = 2s;
    std::atomic<int> opened = 0;
    const auto pool = sqlitePool(sizes, &opened);
    auto held = std::make_unique<StoragePool::Lease>(pool->lease(StorageUse::Read));
    std::future<void> giveBack;
    if (givenBackAfterMs >= 0)
        giveBack = std::async(std::launch::async, [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(givenBackAfterMs));
            held.reset();
        });

    const rulfex::CallCancellation cancellation([callerGone] { return callerGone; });
    const auto started = std::chrono::steady_clock::now();
    const QString refused = refusalOf([&] {
        const StoragePool::Lease lease = pool->lease(StorageUse::Read);
        QVERIFY(!lease.storage().query(groupsRead).rows.isEmpty());
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    if (giveBack.valid())
        giveBack.get();
    QVERIFY2(refusal.isEmpty() ? refused.isEmpty() : refused.startsWith(refusal),
             qPrintable(refused));
    QCOMPARE(opened.load(), 1);
    // A caller that is gone is let go at once, not at the end of the wait.
    if (callerGone)
        QVERIFY(waited < 1s);
}

void TestStoragePool::lostConnectionIsReplaced_data()
{
    QTest::addColumn<int>("losses");
    QTest::addColumn<bool>("afterCommit");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<bool>("refused");
    QTest::newRow("lost once") << 1 << false << 2 << false;
    QTest::newRow("lost again on the fresh one") << 2 << false << 2 << true;
    QTest::newRow("lost once the commit was sent") << 1 << true << 1 << true;
}

// The call that meets a lost connection runs again on a fresh one unless it may have committed;
// the lost connection and the idle ones beside it are closed, never given to another call.
void TestStoragePool::lostConnectionIsReplaced()
{
    QFETCH(int, losses);
    QFETCH(bool, afterCommit);
    QFETCH(int, attempts);
    QFETCH(bool, refused);
    std::atomic<int> opened = 0;
    const auto pool = sqlitePool({}, &opened);
    {
        // Two idle readers, both from before the loss.
        const StoragePool::Lease first = pool->lease(StorageUse::Read);
        const StoragePool::Lease second = pool->lease(StorageUse::Read);
    }
    QCOMPARE(pool->idleCount(StorageUse::Read), 2);
    const QString lossMessage = QStringLiteral("Se perdió la conexión con la base de datos.");
    int tried = 0;
    const QString refusal = refusalOf([&] {
        const int rows = pool->run(StorageUse::Read, [&](Storage &storage) {
            if (++tried <= losses)
                throw ConnectionLost(lossMessage, afterCommit);
            return int(storage.query(groupsRead).rows.size());
        });
        QVERIFY(rows > 0);
    });
    QCOMPARE(tried, attempts);
    QCOMPARE(refusal, refused ? lossMessage : QString());
    QCOMPARE(pool->openCount(StorageUse::Read), refused ? 0 : 1);
    QCOMPARE(opened.load(), 2 + attempts - 1);
}

// A call that ends with a transaction open leaves nothing behind: the next caller, and every other
// connection, find the database as it was.
void TestStoragePool::leftOpenTransactionEndsWithTheLease()
{
    const auto pool = sqlitePool({}, nullptr);
    {
        const StoragePool::Lease lease = pool->lease(StorageUse::Write);
        lease.storage().execute(QStringLiteral("BEGIN IMMEDIATE"));
        lease.storage().execute(
            QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (77, 'Abierto')"));
    }
    QCOMPARE(
        m_db->value(QStringLiteral("select count(*) from gn_gusua where cod_gusu = 77")).toInt(),
        0);
    QString error;
    QVERIFY2(m_db->exec(QStringLiteral("update gn_gusua set nom_gusu = nom_gusu"), {}, &error),
             qPrintable(error));
    const StoragePool::Lease again = pool->lease(StorageUse::Write);
    QCOMPARE(pool->openCount(StorageUse::Write), 1);
    again.storage().execute(
        QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (77, 'Cerrado')"));
    QCOMPARE(
        m_db->value(QStringLiteral("select nom_gusu from gn_gusua where cod_gusu = 77")).toString(),
        QStringLiteral("Cerrado"));
    again.storage().execute(QStringLiteral("DELETE FROM gn_gusua WHERE cod_gusu = 77"));
}

void TestStoragePool::serveReadsThePoolSizes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("readers");
    QTest::addColumn<int>("writers");
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("defaults") << QStringList {} << PoolSizes {}.readers << PoolSizes {}.writers
                              << 30 << QString();
    QTest::newRow("all three")
        << QStringList {"--pool-readers", "3", "--pool-writers", "5", "--pool-wait", "7"} << 3 << 5
        << 7 << QString();
    QTest::newRow("no readers") << QStringList {"--pool-readers", "0"} << 0 << 0 << 0
                                << "El valor de --pool-readers debe ser un número entero entre 1 "
                                   "y 1000: 0";
    QTest::newRow("wait is no number")
        << QStringList {"--pool-wait", "mucho"} << 0 << 0 << 0
        << "El valor de --pool-wait debe ser un número entero entre 1 y 3600: mucho";
}

void TestStoragePool::serveReadsThePoolSizes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, readers);
    QFETCH(int, writers);
    QFETCH(int, waitSeconds);
    QFETCH(QString, refusal);
    try {
        const auto configuration = rulfex::server::readServeConfiguration(
            QStringList {"--db", m_db->path()} + arguments, QString());
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        QCOMPARE(configuration.pool.readers, readers);
        QCOMPARE(configuration.pool.writers, writers);
        QCOMPARE(configuration.pool.wait,
                 std::chrono::milliseconds(std::chrono::seconds(waitSeconds)));
    } catch (const rulfex::server::UsageError &error) {
        QCOMPARE(error.message(), refusal);
    }
}

QTEST_GUILESS_MAIN(TestStoragePool)
#include "tst_storagepool.moc"
