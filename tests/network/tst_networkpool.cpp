// rulfex-server's sessions over PostgreSQL hold no backend of their own: many signed-in clients
// cost the pool's few, and a client's session reads on after its backends end or the cluster
// restarts, without signing in again and without libpq's English.

#include "tests/network/NetworkTestCase.h"

#include "server/StoragePool.h"

#include "platform/dataset/Exception.h"

#include <QSqlQuery>
#include <QTest>

#include <memory>
#include <vector>

namespace {

const QString signIn = QStringLiteral("entrar");

} // namespace

class TestNetworkPool : public NetworkTestCase
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void backendsStayFewWithManyClients();
    void sessionReadsOnAfterItsBackendsEnd();
    void sessionReadsOnAfterTheClusterRestarts();

private:
    int backends();
    // What the server logged since `from`; no line of it may carry libpq's own words.
    QString logSince(qsizetype from) const { return m_server->log().mid(from); }
    void requireNoLibpqWords(qsizetype from) const;
};

void TestNetworkPool::initTestCase()
{
    startDatabase();
    addMemberAndAuditor();
    exec(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) VALUES "
                        "(1, '001', 'Ventas', '0'), (1, '002', 'Compras', '0')"));
    startServer();
}

void TestNetworkPool::cleanupTestCase()
{
    stopAll();
}

int TestNetworkPool::backends()
{
    // The server's connections are the database's; the test's own side connection is left out.
    QSqlQuery query(m_backend->sql());
    if (!query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = "
                                   "current_database() AND pid <> pg_backend_pid() AND "
                                   "backend_type = 'client backend'"))
        || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestNetworkPool::requireNoLibpqWords(qsizetype from) const
{
    const QString log = logSince(from);
    for (const char *english : {"no connection to the server",
                                "too many clients",
                                "server closed the connection",
                                "terminating connection"})
        QVERIFY2(!log.contains(QLatin1String(english)), qPrintable(log));
}

void TestNetworkPool::backendsStayFewWithManyClients()
{
    std::vector<std::unique_ptr<MenuDesk>> desks;
    for (int i = 0; i < 40; ++i) {
        desks.push_back(desk(i % 2 ? QStringLiteral("ana") : QStringLiteral("audi")));
        QCOMPARE(desks.back()->readMenu(1).size(), 2);
    }
    // The default pool: reading connections of two backends each, writing ones of one.
    const rulfex::server::PoolSizes pool;
    const int open = backends();
    QVERIFY2(open > 0 && open <= 2 * pool.readers + pool.writers,
             qPrintable(QString::number(open)));
}

void TestNetworkPool::sessionReadsOnAfterItsBackendsEnd()
{
    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    QCOMPARE(ana->readMenu(1).size(), 2);
    const qsizetype logBefore = m_server->log().size();
    exec(QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = "
                        "current_database() AND pid <> pg_backend_pid() AND "
                        "backend_type = 'client backend'"));
    QTRY_COMPARE(backends(), 0);

    QCOMPARE(ana->readMenu(1).size(), 2);
    QCOMPARE(ana->countChildren(1, QStringLiteral("0")), 2);
    QCOMPARE(logSince(logBefore).count(signIn), 0);
    requireNoLibpqWords(logBefore);
}

void TestNetworkPool::sessionReadsOnAfterTheClusterRestarts()
{
    const std::unique_ptr<MenuDesk> ana = desk(QStringLiteral("ana"));
    QCOMPARE(ana->readMenu(1).size(), 2);
    const qsizetype logBefore = m_server->log().size();
    QString error;
    QVERIFY2(m_backend->restartDatabase(error), qPrintable(error));
    // The test's own side connection ended with the cluster too.
    m_backend->sql().close();
    QVERIFY(m_backend->sql().open());

    QCOMPARE(ana->readMenu(1).size(), 2);
    const MenuDesk::AddOutcome added
        = ana->addNode(1, QStringLiteral("0"), QStringLiteral("Tras reiniciar"), 3);
    QVERIFY2(added.accepted, qPrintable(added.refusalMessages.join(QLatin1Char('\n'))));
    QCOMPARE(ana->readMenu(1).size(), 3);
    QCOMPARE(logSince(logBefore).count(signIn), 0);
    requireNoLibpqWords(logBefore);
}

QTEST_GUILESS_MAIN(TestNetworkPool)
#include "tst_networkpool.moc"
