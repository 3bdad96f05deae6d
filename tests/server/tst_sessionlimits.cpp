// The caps on the sessions one server process keeps open, in total and per user.

#include "ServerFixture.h"

#include "server/MenuService.h"
#include "server/PasswordHash.h"
#include "server/ServeSettings.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <vector>

namespace {

using rulfex::AppSession;
using rulfex::Channel;
using rulfex::server::MenuService;
using rulfex::server::SessionLimits;

// Only the hash of this text reaches the database; the logins below pass {} as their second
// argument.
const QString secret = QStringLiteral("Montaña-2024");

} // namespace

// Both tests share the database that initTestCase makes once. The caps test opens sessions on it
// through a MenuService of its own for each row, so no count carries over between rows; the
// settings test uses just its path.
class TestSessionLimits : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void capsRefuseInSpanishAndFreeWithTheSession_data();
    void capsRefuseInSpanishAndFreeWithTheSession();
    void serveReadsTheCaps_data();
    void serveReadsTheCaps();

private:
    QTemporaryDir m_dir;
    // Declared after m_dir, so it is destroyed before the directory that holds its file is
    // removed.
    std::unique_ptr<ServerFixture> m_db;
};

// A failed check here makes Qt Test skip the test functions, so they use m_db without testing it
// for null.
void TestSessionLimits::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(m_db->create(m_dir.filePath(QStringLiteral("menu.sqlite")), error), qPrintable(error));
    QVERIFY2(m_db->fillMenuSuite(rulfex::server::hashPassword(secret), error), qPrintable(error));
}

void TestSessionLimits::capsRefuseInSpanishAndFreeWithTheSession_data()
{
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perUser");
    QTest::addColumn<QString>("refusal");
    // One cap is 2 and the other 10, so the third login can hit just the one its row names.
    QTest::newRow("per user") << 10 << 2 << "El usuario OPERA ya tiene abiertas 2 sesiones";
    QTest::newRow("in total") << 2 << 10 << "ya tiene abiertas 2 sesiones, su máximo";
}

void TestSessionLimits::capsRefuseInSpanishAndFreeWithTheSession()
{
    QFETCH(int, total);
    QFETCH(int, perUser);
    QFETCH(QString, refusal);
    SessionLimits limits;
    limits.maxSessions = total;
    limits.maxSessionsPerUser = perUser;
    MenuService service(m_db->path(), {}, {}, {}, limits);
    // Declared after the service, so the sessions end before it, even when a failed check returns
    // early.
    std::vector<std::unique_ptr<AppSession>> sessions;
    sessions.push_back(service.login("OPERA", {}, Channel::InProcess));
    sessions.push_back(service.login("OPERA", {}, Channel::InProcess));
    try {
        // QFAIL records the failure and returns without throwing, so the catch below can't mistake
        // it for a refusal.
        service.login("OPERA", {}, Channel::InProcess);
        QFAIL("a session past the cap was opened");
    } catch (const rulfex::Exception &error) {
        QVERIFY2(error.message().contains(refusal), qPrintable(error.message()));
    }
    // Another user is refused only by the total.
    const bool otherFits = total > 2;
    // AUDIT would be the third session: it fits under a total of 10 and is refused under a total
    // of 2.
    try {
        sessions.push_back(service.login("AUDIT", {}, Channel::InProcess));
        QVERIFY(otherFits);
    } catch (const rulfex::Exception &error) {
        QVERIFY2(!otherFits, qPrintable(error.message()));
    }
    // The refused third login must leave no trace in the count.
    QCOMPARE(service.sessions().openFor(QStringLiteral("OPERA")), 2);
    // An ended session frees its place.
    sessions.erase(sessions.begin());
    // OPERA is back to one session here, so this login fits under either cap; a refusal would
    // escape as an exception and fail the test.
    sessions.push_back(service.login("OPERA", {}, Channel::InProcess));
    sessions.clear();
    QCOMPARE(service.sessions().open(), 0);
}

void TestSessionLimits::serveReadsTheCaps_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("perUser");
    // Expected values come from a default-constructed SessionLimits, so this row follows a change
    // of the defaults.
    QTest::newRow("defaults") << QStringList {} << SessionLimits {}.maxSessions
                              << SessionLimits {}.maxSessionsPerUser;
    // The two numbers differ, so options read into each other's field would fail.
    QTest::newRow("both") << QStringList {"--max-sessions", "300", "--max-sessions-per-user", "4"}
                          << 300 << 4;
}

void TestSessionLimits::serveReadsTheCaps()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, total);
    QFETCH(int, perUser);
    const auto configuration = rulfex::server::readServeConfiguration(
        QStringList {"--db", m_db->path()} + arguments, QString());
    QCOMPARE(configuration.sessions.maxSessions, total);
    QCOMPARE(configuration.sessions.maxSessionsPerUser, perUser);
}

QTEST_GUILESS_MAIN(TestSessionLimits)
#include "tst_sessionlimits.moc"
