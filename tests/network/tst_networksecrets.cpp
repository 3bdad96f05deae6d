// What a served PostgreSQL URL shows of its password: nothing in the process list of a running
// rulfex-server, nothing in its log.

#include "tests/network/NetworkTestCase.h"

#include <QFile>
#include <QTest>

class TestNetworkSecrets : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void passwordStaysOutOfTheProcessList();
};

void TestNetworkSecrets::initTestCase()
{
    startDatabase();
    if (QTest::currentTestFailed())
        return;
    QString error;
    QVERIFY2(m_backend->addUser(QStringLiteral("ana"), 1, false, error), qPrintable(error));
}

void TestNetworkSecrets::cleanupTestCase()
{
    stopAll();
}

void TestNetworkSecrets::passwordStaysOutOfTheProcessList()
{
    const QString secret = QStringLiteral("Secreto-En-Ps-71");
    QString url = m_backend->database();
    const QString user = QStringLiteral("postgres@");
    QVERIFY(url.contains(user));
    url.replace(user, QStringLiteral("postgres:") + secret + QLatin1Char('@'));

    m_server = std::make_unique<ServerProcess>(TestBackend::serverTool());
    QString error;
    QVERIFY2(m_server->start(url, 0, error), qPrintable(error));
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(m_server->pid()));
    QVERIFY(cmdline.open(QIODevice::ReadOnly));
    const QByteArray shown = cmdline.readAll();
    QVERIFY2(shown.contains("serve"), shown.constData());
    QVERIFY2(!shown.contains(secret.toUtf8()), shown.constData());
    QVERIFY(shown.contains("postgres:****"));
    // The server serves with the URL as given, and tells nothing of it.
    QCOMPARE(desk(QStringLiteral("ana"))->readMenu(1).size(), 0);
    QVERIFY(!m_server->log().contains(secret));
}

QTEST_GUILESS_MAIN(TestNetworkSecrets)
#include "tst_networksecrets.moc"
