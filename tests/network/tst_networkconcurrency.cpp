// Many clients on one PostgreSQL database through one rulfex-server: adds under one parent at
// once, and edits of a row that another client changed in between.

#include "tests/network/NetworkTestCase.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QSet>
#include <QSqlQuery>
#include <QTest>

#include <latch>
#include <thread>

namespace {

constexpr int kGroup = 1;
// The row that init() puts back before each test. A child's code is this one plus three digits, so
// the first child is 001001 and the eightieth 001080.
const QString kParent = QStringLiteral("001");

// What one client thread did.
struct ClientRun
{
    // Rows as addNode returned them, kept to be compared later with what the database holds.
    QList<MenuRow> accepted;
    // Counts refused tries, not refused adds: one add that is refused five times and then accepted
    // adds five here and one row to `accepted`.
    int refusals = 0;
    int gaveUp = 0;
    QStringList refusalMessages;
    QStringList errors; // anything but a refusal of a taken code
};

} // namespace

class TestNetworkConcurrency : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void concurrentAddsUnderOneParent();
    void staleChangeIsRefused_data();
    void staleChangeIsRefused();
    void concurrentEditsOfOneRowKeepOne();

private:
    // `where` is a whole clause with its WHERE keyword, put into the query as it stands; left
    // empty, it gives the full table.
    QList<MenuRow> storedRows(const QString &where = QString()) const;
};

void TestNetworkConcurrency::initTestCase()
{
    startDatabase();
    // A failed QVERIFY inside startDatabase() returns only from that function, so the failure has
    // to be looked up here before m_backend is used.
    if (QTest::currentTestFailed())
        return;
    QString error;
    // Users u0 to u19. The tests sign in one user per client, so a kClients above 20 needs more
    // users here.
    for (int i = 0; i < 20; ++i)
        QVERIFY2(m_backend->addUser(QStringLiteral("u%1").arg(i), kGroup, false, error),
                 qPrintable(error));
    startServer();
}

// QTest calls this before each test function and before each data row, so no case sees rows left
// by another.
void TestNetworkConcurrency::init()
{
    exec(QStringLiteral("DELETE FROM gn_gmenu"));
    // The fixed stamp lies well before any test's `start`, which tells an untouched row apart from
    // one stamped during the test.
    exec(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, act_usua, "
                        "act_hora, act_esta) VALUES (1, '001', 'VENTAS', '0', 'u0', "
                        "'2024-05-01 08:30:00.250', 'A')"));
}

void TestNetworkConcurrency::cleanupTestCase()
{
    stopAll();
}

// The menu rows as the database holds them, read past the server.
QList<MenuRow> TestNetworkConcurrency::storedRows(const QString &where) const
{
    QSqlQuery query(m_backend->sql());
    // The columns stand in the order in which menuRowFromValues gets them. Sorting by code lets
    // callers compare the result index by index with a sorted list.
    query.exec(QStringLiteral("SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, act_usua, "
                              "act_hora, act_esta FROM gn_gmenu %1 ORDER BY cod_menu")
                   .arg(where));
    QList<MenuRow> rows;
    while (query.next()) {
        QVariantList values;
        // Eight is the number of columns selected above; the two change together.
        for (int c = 0; c < 8; ++c)
            values.append(query.value(c));
        rows.append(menuRowFromValues(values));
    }
    return rows;
}

void TestNetworkConcurrency::concurrentAddsUnderOneParent()
{
    constexpr int kClients = 20;
    constexpr int kAddsEach = 4;
    constexpr int kMaxAttempts = 60;
    const QDateTime start = QDateTime::currentDateTime();

    // Signed in before the start, so that the adds themselves race.
    std::vector<std::unique_ptr<MenuDesk>> desks;
    for (int c = 0; c < kClients; ++c)
        desks.push_back(desk(QStringLiteral("u%1").arg(c)));

    // Sized before the threads start and not resized while they run: each thread writes only its
    // own element, so no lock is needed.
    std::vector<ClientRun> runs(kClients);
    // Holds every thread at the gate until all kClients have arrived, so that the first ones
    // created don't finish their adds before the last ones exist.
    std::latch go(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        // `c` is copied because the loop goes on changing it; what is captured by reference
        // outlives the threads, which are joined below.
        threads.emplace_back([&, c] {
            ClientRun &run = runs[size_t(c)];
            go.arrive_and_wait();
            for (int a = 0; a < kAddsEach; ++a) {
                // An exception leaving a thread's function would end the whole process. Failures
                // are therefore stored in `run`, and the main thread checks them after the join.
                try {
                    const MenuDesk::AddOutcome outcome = desks[size_t(c)]->addNode(
                        kGroup, kParent, QStringLiteral("NODO %1-%2").arg(c).arg(a), kMaxAttempts);
                    run.refusals += outcome.refusals;
                    run.refusalMessages += outcome.refusalMessages;
                    if (outcome.accepted)
                        run.accepted.append(outcome.row);
                    else
                        ++run.gaveUp;
                } catch (const rulfex::Exception &error) {
                    run.errors.append(error.message());
                }
            }
        });
    }
    // Joined before any check: a failing QVERIFY returns from the test, and destroying a thread
    // that is still joinable calls std::terminate.
    for (std::thread &thread : threads)
        thread.join();

    QList<MenuRow> accepted;
    int refusals = 0;
    int gaveUp = 0;
    for (const ClientRun &run : runs) {
        QVERIFY2(run.errors.isEmpty(), qPrintable(run.errors.join(QLatin1Char('\n'))));
        for (const QString &message : run.refusalMessages)
            QVERIFY2(message.contains(QStringLiteral("ya existe"), Qt::CaseInsensitive),
                     qPrintable(message));
        accepted += run.accepted;
        refusals += run.refusals;
        gaveUp += run.gaveUp;
    }
    qInfo("%lld adds accepted, %d refusals reported to their clients, %d adds given up",
          qlonglong(accepted.size()),
          refusals,
          gaveUp);
    // Every add ends as accepted or given up: 20 clients with 4 adds each make 80, for example 78
    // accepted and 2 given up.
    QCOMPARE(accepted.size() + gaveUp, qsizetype(kClients * kAddsEach));
    // Clients racing for the same proposals must have met refusals; each one came back to them.
    QVERIFY(refusals > 0);

    // No code was accepted twice, and the stored children are exactly the accepted adds.
    QSet<QString> codes;
    for (const MenuRow &row : std::as_const(accepted)) {
        QVERIFY2(!codes.contains(row.code), qPrintable(row.code));
        codes.insert(row.code);
    }
    // The rows were gathered client by client; sorting by code gives them the order of
    // storedRows().
    std::sort(accepted.begin(), accepted.end(), [](const MenuRow &a, const MenuRow &b) {
        return a.code < b.code;
    });
    const QList<MenuRow> stored = storedRows(QStringLiteral("WHERE cod_nodo = '001'"));
    QCOMPARE(stored.size(), accepted.size());
    for (qsizetype i = 0; i < stored.size(); ++i)
        QVERIFY2(sameExceptStampTime(stored.at(i), accepted.at(i))
                     && stampedBetween(stored.at(i), start, QDateTime::currentDateTime()),
                 qPrintable(stored.at(i).code + QStringLiteral(" / ") + accepted.at(i).code));
    // The proposals climb from the count: the accepted codes leave no gap.
    for (qsizetype i = 0; i < stored.size(); ++i)
        QCOMPARE(stored.at(i).code, kParent + QStringLiteral("%1").arg(i + 1, 3, 10, QChar(u'0')));
}

void TestNetworkConcurrency::staleChangeIsRefused_data()
{
    // Edit and delete on either side, in all four combinations.
    QTest::addColumn<bool>("firstDeletes");
    QTest::addColumn<bool>("secondDeletes");
    QTest::newRow("edit after another's edit") << false << false;
    QTest::newRow("delete after another's edit") << false << true;
    QTest::newRow("edit after another's delete") << true << false;
    QTest::newRow("delete after another's delete") << true << true;
}

// Two clients read the same row; the first changes it, the second then posts from what it had
// read. The second is refused, and the first one's change is what the database keeps.
void TestNetworkConcurrency::staleChangeIsRefused()
{
    QFETCH(bool, firstDeletes);
    QFETCH(bool, secondDeletes);
    const std::unique_ptr<MenuDesk> first = desk(QStringLiteral("u1"));
    const std::unique_ptr<MenuDesk> second = desk(QStringLiteral("u2"));
    // value(0) on an empty list gives a default row, so a missing row fails the comparison of the
    // code below.
    const MenuRow readByFirst = first->readMenu(kGroup).value(0);
    const MenuRow readBySecond = second->readMenu(kGroup).value(0);
    QCOMPARE(readByFirst.code, QStringLiteral("001"));
    QCOMPARE(readBySecond, readByFirst);

    const QDateTime start = QDateTime::currentDateTime();
    // User and estado are set as well as the name, since the stored row is compared with this one
    // in everything but its stamp time.
    MenuRow edited = readByFirst;
    edited.name = QStringLiteral("VENTAS Y COBROS");
    edited.user = QStringLiteral("u1");
    edited.estado = QStringLiteral("M");
    if (firstDeletes)
        first->remove(readByFirst);
    else
        first->modify(readByFirst, edited);

    MenuRow stale = readBySecond;
    stale.name = QStringLiteral("COMPRAS");
    stale.user = QStringLiteral("u2");
    stale.estado = QStringLiteral("M");
    const QString refusal = refusalOf([&] {
        if (secondDeletes)
            second->remove(readBySecond);
        else
            second->modify(readBySecond, stale);
    });
    QCOMPARE(refusal,
             QStringLiteral("El nodo fue modificado o eliminado por otro usuario; vuelva a "
                            "cargar el menú."));

    const QList<MenuRow> stored = storedRows();
    // A stale edit must not bring the deleted row back. With no row left there is nothing to
    // reload, so the case ends here.
    if (firstDeletes) {
        QVERIFY(stored.isEmpty());
        return;
    }
    QCOMPARE(stored.size(), 1);
    QVERIFY(sameExceptStampTime(stored.first(), edited));
    QVERIFY(stampedBetween(stored.first(), start, QDateTime::currentDateTime()));
    // After a reload the second client's edit goes through, on top of the first one's.
    const MenuRow reloaded = second->readMenu(kGroup).value(0);
    QCOMPARE(reloaded, stored.first());
    stale.hora = reloaded.hora;
    // The new row is the one refused before, except for its hora; what lets it through is the old
    // row passed with it, which now matches the database.
    second->modify(reloaded, stale);
    QVERIFY(sameExceptStampTime(storedRows().value(0), stale));
    QVERIFY(stampedBetween(storedRows().value(0), start, QDateTime::currentDateTime()));
}

// Eight clients read the same row and post their edits at once: exactly one is stored, every
// other is refused, and the row holds the accepted edit whole.
void TestNetworkConcurrency::concurrentEditsOfOneRowKeepOne()
{
    constexpr int kClients = 8;
    const QDateTime start = QDateTime::currentDateTime();
    std::vector<std::unique_ptr<MenuDesk>> desks;
    std::vector<MenuRow> read;
    for (int c = 0; c < kClients; ++c) {
        desks.push_back(desk(QStringLiteral("u%1").arg(c)));
        // Everyone reads before any thread starts, so all eight edits are based on the same
        // version of the row.
        read.push_back(desks.back()->readMenu(kGroup).value(0));
    }
    std::vector<MenuRow> edits(kClients);
    std::vector<QString> outcomes(kClients);
    std::latch go(kClients);
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        MenuRow &edit = edits[size_t(c)];
        edit = read[size_t(c)];
        // Name and user both carry the client's number, so a row mixed from two edits would match
        // none of them.
        edit.name = QStringLiteral("EDICION %1").arg(c);
        edit.user = QStringLiteral("u%1").arg(c);
        edit.estado = QStringLiteral("M");
        threads.emplace_back([&, c] {
            go.arrive_and_wait();
            outcomes[size_t(c)]
                = refusalOf([&] { desks[size_t(c)]->modify(read[size_t(c)], edits[size_t(c)]); });
        });
    }
    for (std::thread &thread : threads)
        thread.join();

    int winner = -1;
    for (int c = 0; c < kClients; ++c) {
        // An empty outcome means the edit went through. If clients 3 and 5 both succeeded,
        // `winner` would be 3 on reaching 5 and the comparison with -1 would fail.
        if (outcomes[size_t(c)].isEmpty()) {
            QCOMPARE(winner, -1);
            winner = c;
        } else {
            QVERIFY2(outcomes[size_t(c)].startsWith(QStringLiteral("El nodo fue modificado")),
                     qPrintable(outcomes[size_t(c)]));
        }
    }
    // Must come before `winner` is used as an index: -1 cast to size_t would lie far outside
    // `edits`.
    QVERIFY(winner >= 0);
    const QList<MenuRow> stored = storedRows();
    QCOMPARE(stored.size(), 1);
    QVERIFY(sameExceptStampTime(stored.first(), edits[size_t(winner)]));
    QVERIFY(stampedBetween(stored.first(), start, QDateTime::currentDateTime()));
}

QTEST_GUILESS_MAIN(TestNetworkConcurrency)
#include "tst_networkconcurrency.moc"
