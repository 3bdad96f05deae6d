// The tcp protocol against real rulfex-server processes on one PostgreSQL database: a client
// signs in, reads and adds; after its server restarts, its next call goes through on a session
// it opened again by itself; given two servers, it goes on through the other when one is killed.

#include "tests/network/NetworkTestCase.h"

#include "platform/remote/tcp/TcpAppServerClient.h"

#include <QSqlQuery>
#include <QTest>

namespace {

constexpr int kGroup = 1;
const QString kParent = QStringLiteral("0");
const QString kTcp = QStringLiteral("tcp");

} // namespace

class TestNetworkTcp : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void signsInReadsAddsAndOutlivesARestart();
    // Kills m_server for good, so it has to stay behind the test that restarts it.
    void goesOnThroughTheOtherServer();

private:
    // Starts `server` with a tcp listener beside its gRPC one, and waits for both.
    void startWithTcp(ServerProcess &server);
    MenuRow addOne(MenuDesk &desk, const QString &name);
    int storedCount(const QString &name);

    std::unique_ptr<ServerProcess> m_other;
};

void TestNetworkTcp::initTestCase()
{
    qputenv("RULFEX_GRPC_DEADLINE_MS", QByteArray::number(5000));
    // Has to come before the first MenuDesk that is built with kTcp.
    rulfex::registerTcpProtocol();
    startDatabase();
    if (QTest::currentTestFailed())
        return;
    addMemberAndAuditor();
    // Fills the base class's m_server by hand in place of startServer(), so that startWithTcp()
    // can open the tcp listener too.
    m_server = std::make_unique<ServerProcess>(TestBackend::serverTool());
    startWithTcp(*m_server);
    if (QTest::currentTestFailed())
        return;
    m_other = std::make_unique<ServerProcess>(TestBackend::serverTool());
    startWithTcp(*m_other);
}

void TestNetworkTcp::cleanupTestCase()
{
    if (m_other && QTest::currentTestFailed())
        qWarning().noquote() << m_other->log().right(4000);
    m_other.reset();
    stopAll();
}

// A failure returns from this helper only; initTestCase() checks currentTestFailed() before it
// goes on to the second server.
void TestNetworkTcp::startWithTcp(ServerProcess &server)
{
    QString error;
    QVERIFY2(server.startWithTcp(m_backend->database(), 0, error), qPrintable(error));
}

// A refused add prints its messages and returns an empty MenuRow, so callers test whether `code`
// is empty. QVERIFY cannot be used here, since it returns without a value.
MenuRow TestNetworkTcp::addOne(MenuDesk &desk, const QString &name)
{
    const MenuDesk::AddOutcome outcome = desk.addNode(kGroup, kParent, name, 10);
    if (!outcome.accepted)
        qWarning().noquote() << outcome.refusalMessages.join(QStringLiteral(" | "));
    return outcome.accepted ? outcome.row : MenuRow {};
}

// Counts in the database itself, past the servers and the client. A failed query gives -1, which
// no expected count equals.
int TestNetworkTcp::storedCount(const QString &name)
{
    QSqlQuery query(m_backend->sql());
    query.prepare(QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = 1 AND "
                                 "trim(nom_menu) = ?"));
    query.addBindValue(name);
    if (!query.exec() || !query.next())
        return -1;
    return query.value(0).toInt();
}

void TestNetworkTcp::signsInReadsAddsAndOutlivesARestart()
{
    const QString ana = QStringLiteral("ana");
    MenuDesk desk(m_server->tcpAddress(), ana, m_backend->password(ana), kTcp);
    QCOMPARE(desk.info().userCode.trimmed(), ana);
    // Measured and not assumed, so the test does not depend on what the menu already holds.
    const int before = desk.readMenu(kGroup).size();

    const MenuRow added = addOne(desk, QStringLiteral("Por TCP"));
    QVERIFY(!added.code.isEmpty());
    QCOMPARE(desk.storedRow(kGroup, added.code).name, QStringLiteral("Por TCP"));
    QCOMPARE(desk.readMenu(kGroup).size(), before + 1);
    QCOMPARE(storedCount(QStringLiteral("Por TCP")), 1);

    // The restarted server knows nothing of the session: the client signs in again unasked.
    QString error;
    // The desk keeps the address it was built with, so the server has to come back on the same one
    // for the next call to reach it.
    QVERIFY2(m_server->restart(error), qPrintable(error));
    QCOMPARE(desk.readMenu(kGroup).size(), before + 1);
    QVERIFY2(m_server->log().contains(QStringLiteral("usuario \"%1\" entrar: correcto").arg(ana)),
             qPrintable(m_server->log()));
    // The read above was the first call after the restart; this shows that a write goes through as
    // well and is stored once.
    const MenuRow again = addOne(desk, QStringLiteral("Tras reiniciar"));
    QVERIFY(!again.code.isEmpty());
    QCOMPARE(storedCount(QStringLiteral("Tras reiniciar")), 1);
}

void TestNetworkTcp::goesOnThroughTheOtherServer()
{
    const QString ana = QStringLiteral("ana");
    MenuDesk desk(m_server->tcpAddress() + QLatin1Char(',') + m_other->tcpAddress(),
                  ana,
                  m_backend->password(ana),
                  kTcp);
    const MenuRow first = addOne(desk, QStringLiteral("Antes de caer"));
    QVERIFY(!first.code.isEmpty());
    // Shows that the desk began on m_server, without which the kill would prove nothing. The text
    // stops before the result, so a refused sign-in would count too. It holds only while no
    // earlier test signs ana in on m_other.
    QVERIFY(!m_other->log().contains(QStringLiteral("usuario \"%1\" entrar").arg(ana)));

    m_server->kill();
    // The first call after the kill is a write, the harder case: the counts at the end show that
    // it was neither lost nor stored twice on its way to the other server.
    const MenuRow second = addOne(desk, QStringLiteral("Por el otro"));
    QVERIFY(!second.code.isEmpty());
    // Added through the killed server and found through the other, as both work on one database.
    QVERIFY(desk.nodeExists(kGroup, first.code));
    QVERIFY2(m_other->log().contains(QStringLiteral("usuario \"%1\" entrar: correcto").arg(ana)),
             qPrintable(m_other->log()));
    QCOMPARE(storedCount(QStringLiteral("Antes de caer")), 1);
    QCOMPARE(storedCount(QStringLiteral("Por el otro")), 1);
}

QTEST_GUILESS_MAIN(TestNetworkTcp)
#include "tst_networktcp.moc"
