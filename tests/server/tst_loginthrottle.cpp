// Failed logins over the network: the waits they cause, kept in the database for every server
// over it, and the bound on password checks running at once.

#include "ServerFixture.h"

#include "server/LoginThrottle.h"
#include "server/MenuService.h"
#include "server/PasswordHash.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

using rulfex::Channel;
using rulfex::server::LoginPolicy;
using rulfex::server::LoginThrottle;
using rulfex::server::MenuService;

const QString secret = QStringLiteral("Montaña-2024");
const QString wrong = QStringLiteral("otra-clave-1");
// Compared in full, so a login refused for a wait, which has another text, cannot pass for an
// ordinary refusal.
const QString refused = QStringLiteral("Usuario o clave no válidos.");

// Small round numbers the tests count with: a user's third failure brings a wait of 1 s, the
// fourth 2 s, and so on up to 8 s. An address has four free failures, and 60 s without one clears
// the count.
LoginPolicy testPolicy()
{
    LoginPolicy policy;
    policy.freeUserFailures = 2;
    policy.freePeerFailures = 4;
    policy.firstDelayMs = 1000;
    policy.maxDelayMs = 8000;
    policy.forgetAfterMs = 60 * 1000;
    return policy;
}

} // namespace

// Each test works on a database of its own and on a clock that moves only when the test adds to
// m_now, so waits are checked to the millisecond without sleeping.
class TestLoginThrottle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void delayGrowsAndIsCapped_data();
    void delayGrowsAndIsCapped();
    void failuresMakeEvenTheRightPasswordWait();
    void theWaitEndsAndASuccessClearsTheUser();
    void failuresAreForgottenAfterAQuietSpell();
    void serversOverOneDatabaseShareTheFailures();
    void oneAddressTryingManyUsersWaits();
    void inProcessLoginsAreNotSlowed();
    void wrongLoginsAllGetTheSameAnswer_data();
    void wrongLoginsAllGetTheSameAnswer();
    void passwordChecksBeyondTheBoundWaitTheirTurn();
    void eachLoginReadsTheAccountAsItIsNow();

private:
    // Every call opens another server over the current test's database, so two calls give two
    // servers that share their failures.
    std::unique_ptr<MenuService> service(const LoginPolicy &policy = testPolicy());
    // The message of the refusal, or empty when the login was accepted.
    QString attempt(MenuService &service,
                    const QString &user,
                    const QString &password,
                    const QString &peer = QStringLiteral("10.0.0.1"),
                    Channel channel = Channel::Network);
    void failTimes(MenuService &service, int times, const QString &user, const QString &peer);

    QTemporaryDir m_dir;
    QString m_hash;
    // Numbers the database files, menu-1.sqlite, menu-2.sqlite and so on, because they all stay in
    // m_dir until the run ends.
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
    // The time in milliseconds that the services read through service()'s lambda. It is atomic
    // since logins may run on several threads, and it is not set back between tests: it just moves
    // forward.
    std::atomic<qint64> m_now {1'700'000'000'000};
};

// One hash of the right password is made here and handed to each database that init() fills.
void TestLoginThrottle::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_hash = rulfex::server::hashPassword(secret);
}

// QTest runs this before each test function and again before each data row, so no failure counted
// in one row reaches the next.
void TestLoginThrottle::init()
{
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    QVERIFY2(m_db->fillMenuSuite(m_hash, error), qPrintable(error));
}

// The clock lambda holds this object's pointer, so a service must not outlive the test object. The
// tests keep theirs in locals.
std::unique_ptr<MenuService> TestLoginThrottle::service(const LoginPolicy &policy)
{
    return std::make_unique<MenuService>(
        m_db->path(), rulfex::server::ReadLimits {}, policy, [this] { return m_now.load(); });
}

// Turns the outcome of a login into text that QCOMPARE can show. The session is dropped at once,
// and an exception of another type is not caught here but passes on to the test.
QString TestLoginThrottle::attempt(MenuService &service,
                                   const QString &user,
                                   const QString &password,
                                   const QString &peer,
                                   Channel channel)
{
    try {
        service.loginFrom(user, password, channel, peer);
        return {};
    } catch (const rulfex::Exception &error) {
        return error.message();
    }
}

void TestLoginThrottle::failTimes(MenuService &service,
                                  int times,
                                  const QString &user,
                                  const QString &peer)
{
    for (int i = 0; i < times; ++i)
        QCOMPARE(attempt(service, user, wrong, peer), refused);
}

// With two free failures the wait is 1000 ms doubled for each failure after the third: 5 failures
// give 1000 * 2 * 2 = 4000, and 6 give 8000, the cap.
void TestLoginThrottle::delayGrowsAndIsCapped_data()
{
    QTest::addColumn<int>("failures");
    QTest::addColumn<qint64>("delay");
    QTest::newRow("none") << 0 << qint64(0);
    QTest::newRow("within the free ones") << 2 << qint64(0);
    QTest::newRow("first counted") << 3 << qint64(1000);
    QTest::newRow("doubles") << 4 << qint64(2000);
    QTest::newRow("doubles again") << 5 << qint64(4000);
    QTest::newRow("reaches the cap") << 6 << qint64(8000);
    QTest::newRow("stays at the cap") << 7 << qint64(8000);
    // Doubling once per failure would overflow long before this count, so the cap has to hold
    // without the full power being worked out.
    QTest::newRow("far beyond") << 100000 << qint64(8000);
}

void TestLoginThrottle::delayGrowsAndIsCapped()
{
    QFETCH(int, failures);
    QFETCH(qint64, delay);
    const LoginThrottle throttle(testPolicy());
    QCOMPARE(throttle.delayAfter(failures, testPolicy().freeUserFailures), delay);
}

void TestLoginThrottle::failuresMakeEvenTheRightPasswordWait()
{
    const auto menu = service();
    // All three get the ordinary refusal: two are free, and the wait set by the third applies to
    // the attempt after it.
    failTimes(*menu, 3, QStringLiteral("CLAVE"), QStringLiteral("10.0.0.1"));
    // From another address too: the wait belongs to the user name.
    const QString message = attempt(*menu, "CLAVE", secret, QStringLiteral("10.0.0.2"));
    QVERIFY2(message.startsWith(QStringLiteral("Demasiados intentos fallidos")),
             qPrintable(message));
    // The clock has not moved since the third failure, so its whole first wait of 1000 ms is still
    // left.
    QVERIFY2(message.contains(QStringLiteral("1 s")), qPrintable(message));
    // A name nobody has is slowed down the same way, so the wait tells nothing about it.
    failTimes(*menu, 3, QStringLiteral("NADIE"), QStringLiteral("10.0.0.3"));
    // The whole text is compared, remaining time included, so an unknown name cannot be told from
    // a real one.
    QCOMPARE(attempt(*menu, "NADIE", secret, QStringLiteral("10.0.0.4")), message);
}

void TestLoginThrottle::theWaitEndsAndASuccessClearsTheUser()
{
    const auto menu = service();
    failTimes(*menu, 3, QStringLiteral("CLAVE"), QStringLiteral("10.0.0.1"));
    // 1 ms short of the wait of 1000 ms, so the right password is still turned away.
    m_now += 999;
    QVERIFY(!attempt(*menu, "CLAVE", secret).isEmpty());
    // Exactly 1000 ms after the third failure the login goes in. The attempt refused 1 ms earlier
    // has therefore not made the wait longer.
    m_now += 1;
    QCOMPARE(attempt(*menu, "CLAVE", secret, QStringLiteral("10.0.0.2")), QString());
    // The row's key is the user name in lower case after 'usuario:'. A successful login removes
    // the row.
    QCOMPARE(m_db->value("select count(*) from rulfex_intentos where clave = 'usuario:clave'"),
             QVariant(0));
    // Started again from nothing: the free failures are free again.
    failTimes(*menu, 2, QStringLiteral("CLAVE"), QStringLiteral("10.0.0.2"));
    QCOMPARE(attempt(*menu, "CLAVE", secret, QStringLiteral("10.0.0.2")), QString());
}

void TestLoginThrottle::failuresAreForgottenAfterAQuietSpell()
{
    const auto menu = service();
    // Many failures, but the wait never passes the cap.
    for (int i = 0; i < 12; ++i) {
        // Moving by the cap lets each attempt be checked and not turned away for waiting, while 8
        // s is too short a pause for the 60 s that clear the count.
        m_now += 8000;
        QCOMPARE(attempt(*menu, "CLAVE", wrong), refused);
    }
    QVERIFY(!attempt(*menu, "CLAVE", secret).isEmpty());
    m_now += 8000;
    QCOMPARE(attempt(*menu, "CLAVE", secret, QStringLiteral("10.0.0.9")), QString());

    failTimes(*menu, 3, QStringLiteral("AUDIT"), QStringLiteral("10.0.0.5"));
    // Exactly the limit, so the count must already be forgotten when the pause equals
    // forgetAfterMs.
    m_now += testPolicy().forgetAfterMs;
    // The count starts again: this failure is a free one and makes nobody wait.
    QCOMPARE(attempt(*menu, "AUDIT", wrong, QStringLiteral("10.0.0.5")), refused);
    // Tells the two cases apart: had the count gone on from three, the failure just before would
    // have been the fourth and this attempt would meet a wait of 2 s.
    QCOMPARE(attempt(*menu, "AUDIT", wrong, QStringLiteral("10.0.0.5")), refused);
}

void TestLoginThrottle::serversOverOneDatabaseShareTheFailures()
{
    const auto first = service();
    const auto second = service();
    // Two failures here and one on the other server make three for the user. The addresses differ
    // and stay under their own four free failures, so the wait can come from the user alone.
    failTimes(*first, 2, QStringLiteral("CLAVE"), QStringLiteral("10.0.0.1"));
    QCOMPARE(attempt(*second, "CLAVE", wrong, QStringLiteral("10.0.0.2")), refused);
    // The third failure went through the other server; this one waits all the same.
    QVERIFY(attempt(*first, "CLAVE", secret).startsWith(QStringLiteral("Demasiados")));
    QVERIFY(attempt(*second, "CLAVE", secret).startsWith(QStringLiteral("Demasiados")));
}

void TestLoginThrottle::oneAddressTryingManyUsersWaits()
{
    const auto menu = service();
    const QString attacker = QStringLiteral("192.0.2.7");
    // Each name fails once, well within its free failures, but the address reaches five, one past
    // its four free ones. The wait starts after the fifth, so all five still get the ordinary
    // answer.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(attempt(*menu, QStringLiteral("U%1").arg(i), wrong, attacker), refused);
    QVERIFY(attempt(*menu, "CLAVE", secret, attacker).startsWith(QStringLiteral("Demasiados")));
    // The real user, from elsewhere, is not kept out by it.
    QCOMPARE(attempt(*menu, "CLAVE", secret, QStringLiteral("10.0.0.1")), QString());
}

void TestLoginThrottle::inProcessLoginsAreNotSlowed()
{
    const auto menu = service();
    // Six failures would pass the free ones of a user and of an address, had they been counted.
    for (int i = 0; i < 6; ++i)
        QCOMPARE(attempt(*menu, "CLAVE", wrong, QString(), Channel::InProcess), refused);
    QCOMPARE(attempt(*menu, "CLAVE", secret, QString(), Channel::InProcess), QString());
    QCOMPARE(m_db->value("select count(*) from rulfex_intentos"), QVariant(0));
}

// Each row fails for another reason. The unknown user and the disabled account come with the right
// password, so the password cannot be what refuses them.
void TestLoginThrottle::wrongLoginsAllGetTheSameAnswer_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::newRow("unknown user") << "NADIE" << secret;
    QTest::newRow("wrong password") << "CLAVE" << wrong;
    QTest::newRow("account without a password") << "OPERA" << wrong;
    QTest::newRow("disabled account") << "BLOQ" << secret;
}

void TestLoginThrottle::wrongLoginsAllGetTheSameAnswer()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // Stored with the hash of the right password, so blo_usua = 'S' is what keeps BLOQ out. It is
    // inserted for each row, though one row logs in with it.
    QVERIFY(m_db->exec("insert into gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, "
                       "cod_gusu, cod_empr, blo_usua) values ('BLOQ', 'Bloqueado', ?, 'US', "
                       "'N', 2, '7', 'S')",
                       {m_hash}));
    const auto menu = service();
    QCOMPARE(attempt(*menu, user, password), refused);
    // Each is counted like any other failure.
    QCOMPARE(m_db->value("select fallos from rulfex_intentos where clave = ?",
                         {QStringLiteral("usuario:") + user.toLower()}),
             QVariant(1));
}

void TestLoginThrottle::passwordChecksBeyondTheBoundWaitTheirTurn()
{
    LoginPolicy policy = testPolicy();
    policy.concurrentChecks = 1;
    // The five wrong logins share one address. With four free failures the right login, if it came
    // last, would meet the address's wait and the result would depend on thread order.
    policy.freePeerFailures = 100;
    const auto menu = service(policy);
    constexpr int callers = 6;
    // Sized before the threads start: each writes its own element, so they need no lock and the
    // vector does not move under them.
    std::vector<QString> answers(callers);
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < callers; ++i) {
        // A different name per wrong login keeps each user at one failure, so no wait by user gets
        // in the way.
        const QString user = i == 0 ? QStringLiteral("CLAVE") : QStringLiteral("U%1").arg(i);
        const QString password = i == 0 ? secret : wrong;
        // The loop's values are captured by copy because the threads start after the loop has
        // ended. The service and the answers are shared by reference and outlive the joined
        // threads.
        threads.emplace_back(QThread::create(
            [&, i, user, password] { answers[i] = attempt(*menu, user, password); }));
    }
    for (const auto &thread : threads)
        thread->start();
    // The limit of two minutes turns a caller stuck in the queue into a failed test. Joining also
    // puts the writes to answers before the reads below.
    for (const auto &thread : threads)
        QVERIFY(thread->wait(120000));
    // Queued, not turned away: the right password got in and every wrong one got the usual no.
    QCOMPARE(answers[0], QString());
    for (int i = 1; i < callers; ++i)
        QCOMPARE(answers[i], refused);
}

// A session ended by the disabling, and the account enabled again from elsewhere: the next login
// reads the account as it is now.
void TestLoginThrottle::eachLoginReadsTheAccountAsItIsNow()
{
    const auto menu = service();
    const auto session = menu->loginFrom("CLAVE", secret, Channel::Network, "10.0.0.1");
    const QString read = QStringLiteral("select cod_gusu from gn_gusua");
    // Shows that the session could read before the change, so the exception below comes from the
    // disabling.
    QVERIFY(!session->getRecords("DtsPGnGusua", read, {}).rows.isEmpty());
    QVERIFY(m_db->exec("update gn_usuar set blo_usua = 'S', ver_usua = ver_usua + 1 where "
                       "cod_usua = 'CLAVE'"));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, session->getRecords("DtsPGnGusua", read, {}));
    QCOMPARE(attempt(*menu, "CLAVE", secret), refused);
    // ver_usua stays as it is, so a login that looked at that number alone would miss this change.
    QVERIFY(m_db->exec("update gn_usuar set blo_usua = 'N' where cod_usua = 'CLAVE'"));
    // The refusal above left one failure for CLAVE, still a free one, so no wait stands in the
    // way.
    QCOMPARE(attempt(*menu, "CLAVE", secret), QString());
}

QTEST_GUILESS_MAIN(TestLoginThrottle)
#include "tst_loginthrottle.moc"
