// Two rulfex-server processes over one PostgreSQL database: clients given both addresses add
// nodes under one parent through either, and when one server is killed its clients go on through
// the other without signing in again themselves.

#include "tests/network/NetworkTestCase.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QSet>
#include <QSqlQuery>
#include <QTest>

#include <thread>

namespace {

constexpr int kGroup = 1;
constexpr int kClients = 4;
constexpr int kAddsEach = 6;
// Goes to addNode as its last argument. Four threads add under one parent at the same time, and
// one add that is not accepted fails the test.
constexpr int kMaxAttempts = 60;
const QString kParent = QStringLiteral("0");

} // namespace

class TestNetworkServers : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void serverListsAreCheckedWhole_data();
    void serverListsAreCheckedWhole();
    // Must stay the last slot: Qt Test runs slots in the order they are declared, and this one
    // leaves m_server killed.
    void clientsGoOnThroughTheOtherServer();

private:
    // Every client adds `kAddsEach` nodes under the parent; the accepted rows are appended.
    void addFromAll(std::vector<std::unique_ptr<MenuDesk>> &desks,
                    QList<MenuRow> &accepted,
                    const QString &round);

    std::unique_ptr<ServerProcess> m_other;
};

void TestNetworkServers::initTestCase()
{
    // Set before a server is started or a client is built, so that code reading the variable at
    // either point finds 5000.
    qputenv("RULFEX_GRPC_DEADLINE_MS", QByteArray::number(5000));
    startDatabase();
    // A failed QVERIFY inside startDatabase() returns from that helper only, so the caller has to
    // ask and stop by itself.
    if (QTest::currentTestFailed())
        return;
    QString error;
    // One user for each client, c0 to c3; clientsGoOnThroughTheOtherServer builds the same codes
    // to sign in.
    for (int c = 0; c < kClients; ++c)
        QVERIFY2(m_backend->addUser(QStringLiteral("c%1").arg(c), kGroup, false, error),
                 qPrintable(error));
    startServer();
    if (QTest::currentTestFailed())
        return;
    m_other = std::make_unique<ServerProcess>(TestBackend::serverTool());
    QVERIFY2(m_other->start(m_backend->database(), 0, error), qPrintable(error));
}

void TestNetworkServers::cleanupTestCase()
{
    if (m_other && QTest::currentTestFailed())
        qWarning().noquote() << m_other->log().right(4000);
    // The base class does not know m_other, so it is destroyed here and not by stopAll(). It is
    // still null if initTestCase() returned early, which reset() accepts.
    m_other.reset();
    stopAll();
}

void TestNetworkServers::serverListsAreCheckedWhole_data()
{
    QTest::addColumn<QString>("servers");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("empty item") << "127.0.0.1:5000,,127.0.0.1:5001"
                                << "";
    QTest::newRow("trailing comma") << "127.0.0.1:5000,"
                                    << "";
    QTest::newRow("no port in the second") << "127.0.0.1:5000,127.0.0.1"
                                           << "";
    // The first address is on this machine and the second is not, so the message has to name the
    // second one.
    QTest::newRow("second off this machine without TLS") << "127.0.0.1:5000,192.0.2.1:5000"
                                                         << "192.0.2.1:5000";
}

// A list with one bad address is refused whole, before any password is sent.
void TestNetworkServers::serverListsAreCheckedWhole()
{
    QFETCH(QString, servers);
    QFETCH(QString, refusal);
    try {
        // The constructor alone must throw: no login is called here. QFAIL returns from the slot
        // without throwing, so an accepted list does not end up in the catch below.
        rulfex::GrpcAppServerClient client(servers, rulfex::GrpcClientOptions {});
        QFAIL("the list was accepted");
    } catch (const rulfex::Exception &error) {
        QVERIFY2(!error.message().isEmpty(), "a refusal without words");
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
    }
}

// Runs one thread for each desk. Each thread writes only to its own element of `added` and
// `failures`, which get their full size before the first thread starts, so no lock is needed.
// Results are checked after the join, on the test's own thread, because a QVERIFY inside a lambda
// would leave only that lambda.
void TestNetworkServers::addFromAll(std::vector<std::unique_ptr<MenuDesk>> &desks,
                                    QList<MenuRow> &accepted,
                                    const QString &round)
{
    std::vector<QList<MenuRow>> added(desks.size());
    std::vector<QStringList> failures(desks.size());
    std::vector<std::thread> threads;
    for (size_t c = 0; c < desks.size(); ++c) {
        // `c` is copied because the loop goes on changing it; what is captured by reference lives
        // until the join.
        threads.emplace_back([&, c] {
            for (int n = 0; n < kAddsEach; ++n) {
                // Unique over rounds, clients and adds, which the final check relies on: round
                // ANTES, client 2, add 5 gives "ANTES C2 N5".
                const QString name = QStringLiteral("%1 C%2 N%3").arg(round).arg(c).arg(n);
                try {
                    const MenuDesk::AddOutcome outcome
                        = desks[c]->addNode(kGroup, kParent, name, kMaxAttempts);
                    if (outcome.accepted)
                        added[c].append(outcome.row);
                    else
                        failures[c].append(name + QStringLiteral(": ")
                                           + outcome.refusalMessages.join(QStringLiteral(" | ")));
                } catch (const rulfex::Exception &error) {
                    // An exception that left the thread's function would end the whole process, so
                    // it is kept as text and the remaining adds still run.
                    failures[c].append(name + QStringLiteral(": ") + error.message());
                }
            }
        });
    }
    // Comes before every check: a QVERIFY that returned with threads still joinable would destroy
    // them and terminate the program.
    for (std::thread &thread : threads)
        thread.join();
    for (size_t c = 0; c < desks.size(); ++c) {
        // Returns at the first client with failures, leaving `accepted` incomplete; callers look
        // at currentTestFailed() before they use it.
        QVERIFY2(failures[c].isEmpty(), qPrintable(failures[c].join(QLatin1Char('\n'))));
        accepted.append(added[c]);
    }
}

void TestNetworkServers::clientsGoOnThroughTheOtherServer()
{
    const QString first = m_server->address();
    const QString second = m_other->address();
    std::vector<std::unique_ptr<MenuDesk>> desks;
    for (int c = 0; c < kClients; ++c) {
        const QString user = QStringLiteral("c%1").arg(c);
        // Half start on each server.
        const QString servers
            = c % 2 == 0 ? first + QLatin1Char(',') + second : second + QLatin1Char(',') + first;
        // Clients 0 and 2 list m_server first, clients 1 and 3 list m_other first.
        desks.push_back(std::make_unique<MenuDesk>(servers, user, m_backend->password(user)));
    }

    QList<MenuRow> accepted;
    addFromAll(desks, accepted, QStringLiteral("ANTES"));
    if (QTest::currentTestFailed())
        return;
    // Killed between the rounds, when all threads are joined: no add is under way whose outcome
    // would be unknown, so the count below can be exact.
    m_server->kill();
    addFromAll(desks, accepted, QStringLiteral("DESPUES"));
    if (QTest::currentTestFailed())
        return;
    // 2 rounds of 4 clients with 6 adds each: 48 rows.
    QCOMPARE(accepted.size(), 2 * kClients * kAddsEach);

    // Every accepted add is stored once, under its own code; nothing else is there.
    QSqlQuery query(m_backend->sql());
    QVERIFY(query.exec(QStringLiteral("SELECT cod_menu, nom_menu FROM gn_gmenu WHERE cod_gusu = 1 "
                                      "AND cod_nodo = '0'")));
    QHash<QString, QString> stored;
    while (query.next()) {
        const QString code = query.value(0).toString().trimmed();
        // Checked before the insert, because QHash would silently replace the earlier row and hide
        // a code given twice.
        QVERIFY2(!stored.contains(code), qPrintable(code));
        stored.insert(code, query.value(1).toString().trimmed());
    }
    // Equal sizes, together with the match by code below, rule out extra rows. This needs a parent
    // without children when the test starts.
    QCOMPARE(stored.size(), accepted.size());
    QSet<QString> names;
    for (const MenuRow &row : accepted) {
        // A code that was not stored yields an empty name, so a lost row fails here just as a
        // wrong name does.
        QCOMPARE(stored.value(row.code), row.name);
        QVERIFY2(!names.contains(row.name), qPrintable(row.name));
        names.insert(row.name);
    }
    // The clients that started on the killed server went on by themselves.
    QVERIFY(!m_server->running());
    // The first accepted row is client 0's first add from before the kill, read now by every
    // client from the database both servers share.
    for (const auto &desk : desks)
        QVERIFY(desk->nodeExists(kGroup, accepted.constFirst().code));
}

QTEST_GUILESS_MAIN(TestNetworkServers)
#include "tst_networkservers.moc"
