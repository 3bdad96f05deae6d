// The menu server's restructuring methods through the in-process binding, signed in as a real
// user of the menu suite: their answers, their refusals (an auditor, bad arguments, the tree's
// rules) and that a refusal stores nothing.

#include "ServerFixture.h"

#include "server/MenuServer.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Calls the server's restructuring methods by name, the way a client would, and checks either the
// answer or the refusal. init() fills a new database for each row; methods() connects to it in
// process, signs in as the row's user and appends the argument that receives the answer.
// answerText() flattens that answer into one string to compare. A refusal arrives as an exception,
// after which the stored data must equal the snapshot taken before the call.
const QString serverName = QStringLiteral("ZGnGmenu.ZGnGmenuDmr");

// The answer as text: "old>new" pairs, and the counts of a group copy as "n/n/n".
QString answerText(const QVariant &answer)
{
    QStringList parts;
    for (const QVariant &item : answer.toList()) {
        const QVariantList pair = item.toList();
        // A three-part item holds the counts and becomes "5/2/0"; other items are old and new
        // codes and become "009>001". An item with missing parts gives empty text instead of
        // failing, because value() tolerates a bad index.
        if (pair.size() == 3)
            parts.append(
                QStringLiteral("%1/%2/%3")
                    .arg(pair.at(0).toString(), pair.at(1).toString(), pair.at(2).toString()));
        else
            parts.append(pair.value(0).toString() + QLatin1Char('>') + pair.value(1).toString());
    }
    return parts.join(QLatin1Char(' '));
}

} // namespace

// initTestCase() runs once for the whole class, while init() and cleanup() run around each data
// row.
class TestRestructureMethods : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void methods_data();
    void methods();

private:
    QTemporaryDir m_dir;
    int m_dbNumber = 0;
    // Destroyed before m_dir, which is declared earlier and holds its database file.
    std::unique_ptr<ServerFixture> m_db;
};

void TestRestructureMethods::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Registered once for the process, ahead of the rows that ask connectAppServer for serverName.
    rulfex::server::registerMenuServer();
}

void TestRestructureMethods::init()
{
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    // The rows rely on the users and menus set up here, among them OPERA, AUDIT and the nodes of
    // groups 1 and 2.
    QVERIFY2(m_db->fillMenuSuite(QString(), error), qPrintable(error));
}

void TestRestructureMethods::cleanup()
{
    m_db.reset();
}

// A row fills either "answer" or "refusal". An empty refusal means that the call must succeed.
void TestRestructureMethods::methods_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments"); // the answer argument is added by reference
    QTest::addColumn<QString>("answer"); // empty when refused
    QTest::addColumn<QString>("refusal");

    // Node 009 of group 2 already has the child 009001, so the copied root gets 009002 and its
    // child 002001 becomes 009002001.
    QTest::newRow("copy a branch under another group's area")
        << "OPERA"
        << "CopiarRama" << QVariantList {1, "002", 2, "009"} << "002>009002 002001>009002001"
        << QString();
    // The counts are nodes deleted, created and merged. Nothing matches by name here, so both
    // nodes are created, after group 1's 001 and 002. The lower-case mode shows that case doesn't
    // matter.
    QTest::newRow("copy a whole group, merging") << "OPERA"
                                                 << "CopiarGrupo" << QVariantList {2, 1, "fusionar"}
                                                 << "0/2/0 009>003 009001>003001" << QString();
    // Group 1's five nodes go first, so the two copied ones start again at 001.
    QTest::newRow("copy a whole group, replacing")
        << "OPERA"
        << "CopiarGrupo" << QVariantList {2, 1, "REEMPLAZAR"} << "5/2/0 009>001 009001>001001"
        << QString();
    // "0" as the target stands for the top level, where 001 and 002 are taken and 003 is free.
    QTest::newRow("move a branch to the top") << "OPERA"
                                              << "MoverRama" << QVariantList {1, "001001", "0"}
                                              << "001001>003 001001001>003001" << QString();
    // 001 and 002 change places, and each takes its whole branch along, so all five nodes get new
    // codes.
    QTest::newRow("move a node down among its siblings")
        << "OPERA"
        << "OrdenarNodo" << QVariantList {1, "001", "ABAJO"}
        << "001>002 001001>002001 001001001>002001001 002>001 002001>001001" << QString();

    QTest::newRow("an auditor copies") << "AUDIT"
                                       << "CopiarRama" << QVariantList {1, "002", 2, "009"}
                                       << QString() << "auditor no puede modificar";
    QTest::newRow("an auditor moves") << "AUDIT"
                                      << "MoverRama" << QVariantList {1, "001001", "0"} << QString()
                                      << "auditor no puede modificar";
    QTest::newRow("an auditor reorders") << "AUDIT"
                                         << "OrdenarNodo" << QVariantList {1, "002", "ARRIBA"}
                                         << QString() << "auditor no puede modificar";
    QTest::newRow("an auditor copies a group") << "AUDIT"
                                               << "CopiarGrupo" << QVariantList {1, 2, "FUSIONAR"}
                                               << QString() << "auditor no puede modificar";
    // The three values and the answer argument that methods() appends make four, one short of the
    // five expected.
    QTest::newRow("too few arguments")
        << "OPERA"
        << "CopiarRama" << QVariantList {1, "002", 2} << QString() << "espera 5";
    QTest::newRow("an unknown copy mode")
        << "OPERA"
        << "CopiarGrupo" << QVariantList {1, 2, "TODO"} << QString() << "REEMPLAZAR";
    QTest::newRow("an unknown direction")
        << "OPERA"
        << "OrdenarNodo" << QVariantList {1, "002", "LEJOS"} << QString() << "ARRIBA";
    QTest::newRow("a group that is no number")
        << "OPERA"
        << "MoverRama" << QVariantList {"uno", "001", "0"} << QString() << "debe ser un número";
    // A blank counts as an empty code.
    QTest::newRow("an empty node")
        << "OPERA"
        << "MoverRama" << QVariantList {1, " ", "0"} << QString() << "vacío";
    QTest::newRow("move under its own descendant")
        << "OPERA"
        << "MoverRama" << QVariantList {1, "001", "001001"} << QString() << "debajo de sí mismo";
}

void TestRestructureMethods::methods()
{
    QFETCH(QString, user);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, answer);
    QFETCH(QString, refusal);
    // The "local" binding runs the server within this process, on the file that the fixture
    // created.
    const auto client
        = rulfex::connectAppServer({QStringLiteral("local"), m_db->path(), {}, serverName});
    client->login(user, QString());
    rulfex::CallArgs args;
    for (const QVariant &value : std::as_const(arguments))
        args.append({value, false});
    // The last argument is passed by reference: the true flag lets the server write its answer
    // into it.
    args.append({QVariant(), true});
    // Taken after the login, so anything that signing in might store doesn't count as a change
    // made by the refused call.
    const QStringList before = m_db->snapshot();
    try {
        client->callMethod(method, args);
        // Reached when the call returned normally, which is a failure for a row that expects a
        // refusal.
        QVERIFY2(refusal.isEmpty(), "the method was not refused");
        QCOMPARE(answerText(args.constLast().value), answer);
    } catch (const rulfex::Exception &e) {
        // The first condition catches a refusal in a row that should succeed; the server's message
        // is then printed as the reason.
        QVERIFY2(!refusal.isEmpty() && e.message().contains(refusal), qPrintable(e.message()));
        QCOMPARE(m_db->snapshot(), before);
    }
}

QTEST_GUILESS_MAIN(TestRestructureMethods)
#include "tst_restructuremethods.moc"
