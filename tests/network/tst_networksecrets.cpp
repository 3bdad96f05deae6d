// What a served PostgreSQL URL shows of its password: nothing in the process list of a running
// rulfex-server, nothing in its log; and a URL without one, whose password libpq reads from the
// file that PGPASSFILE names, on a cluster that checks passwords.

#include "tests/network/NetworkTestCase.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

class TestNetworkSecrets : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void passwordStaysOutOfTheProcessList();
    void urlWithoutPasswordReadsThePasswordFile();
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
    // The cluster checks passwords: the URL carries the real one, which must not show.
    const QString secret = m_backend->databasePassword();
    QVERIFY(!secret.isEmpty());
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

void TestNetworkSecrets::urlWithoutPasswordReadsThePasswordFile()
{
    const QString secret = QStringLiteral("Clave-De-Pgpass-38");
    exec(QStringLiteral("CREATE ROLE menu_pgpass LOGIN SUPERUSER PASSWORD '%1'").arg(secret));
    // The cluster trusts its local users; from now on this role must give its password.
    const QString hba
        = m_backend
              ->scalar(QStringLiteral("SELECT setting FROM pg_settings WHERE name = 'hba_file'"))
              .toString();
    QFile rules(hba);
    QVERIFY(rules.open(QIODevice::ReadOnly));
    const QByteArray trusted = rules.readAll();
    rules.close();
    QVERIFY(rules.open(QIODevice::WriteOnly | QIODevice::Truncate));
    rules.write("local all menu_pgpass scram-sha-256\n" + trusted);
    rules.close();
    QVERIFY(m_backend->scalar(QStringLiteral("SELECT pg_reload_conf()")).toBool());

    QString url = m_backend->database();
    url.replace(QStringLiteral("postgres@"), QStringLiteral("menu_pgpass@"));
    // The cluster's own password file, named in its URLs, is for its superuser: without it libpq
    // looks where PGPASSFILE says.
    url = url.section(QLatin1Char('?'), 0, 0);
    QTemporaryDir home;
    const QString passFile = home.filePath(QStringLiteral("pgpass"));
    QFile pass(passFile);
    QVERIFY(pass.open(QIODevice::WriteOnly));
    pass.write("*:*:*:menu_pgpass:" + secret.toUtf8() + "\n");
    pass.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    pass.close();

    // Without the file the cluster refuses the server: the password is really asked for.
    m_server = std::make_unique<ServerProcess>(TestBackend::serverTool());
    qputenv("PGPASSFILE", QFile::encodeName(home.filePath(QStringLiteral("no-existe"))));
    QString error;
    QVERIFY(!m_server->start(url, 0, error));
    QVERIFY2(error.contains(QStringLiteral("PostgreSQL")), qPrintable(error));

    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    const bool started = m_server->start(url, 0, error);
    qunsetenv("PGPASSFILE");
    QVERIFY2(started, qPrintable(error));
    QCOMPARE(desk(QStringLiteral("ana"))->readMenu(1).size(), 0);
    QVERIFY(!m_server->log().contains(secret));
}

QTEST_GUILESS_MAIN(TestNetworkSecrets)
#include "tst_networksecrets.moc"
