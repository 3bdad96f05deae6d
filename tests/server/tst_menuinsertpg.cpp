// A node posted through a session on a throwaway PostgreSQL cluster, where the insert, its
// history record, the session's check and the node's look-ups go as one statement: what is
// stored, what is recorded and what is refused, in the order the refusals always came.

#include "tests/support/PgCluster.h"

#include "server/MenuHistory.h"
#include "server/MenuServer.h"
#include "server/MenuService.h"
#include "server/Schema.h"

#include "platform/dataset/Exception.h"

#include <QTest>

#include <memory>

using namespace rulfex::server;

// One cluster and one database serve the whole run, while init() puts the same few rows back
// before each data row, so a case never sees what an earlier one stored. The session under test
// works through its own service on m_url. m_admin stands beside it to prepare the rows, to change
// the user behind the session's back and to read the outcome.
class TestMenuInsertPg : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void postedNode_data();
    void postedNode();

private:
    rulfex::DataPacket query(const QString &statement);

    // Members are destroyed in reverse order, so m_admin lets go of the database before the
    // cluster it belongs to goes away.
    PgCluster m_cluster;
    QString m_url;
    std::unique_ptr<Storage> m_admin;
};

namespace {

// Builds the insert a client would post, with a name derived from the code: 001001 becomes "Nodo
// 001001". The program is a null QVariant, and the stamp carries a user, OTRO, who is not the one
// signed in, so that postedNode() can tell whose stamp was stored.
rulfex::RowChange insertOf(int group, const QString &code, const QString &parent)
{
    rulfex::RowChange change;
    change.kind = rulfex::ChangeKind::Insert;
    change.mainTable = QStringLiteral("gn_gmenu");
    // The columns come from the server's own table definition, and newValues pairs with them by
    // position alone.
    for (const rulfex::FieldDef &column : menuTable().columns)
        change.columns.append(column);
    // In gn_gmenu's order: group, code, name, parent, program, and the client's own stamp.
    change.newValues = {group,
                        code,
                        QStringLiteral("Nodo %1").arg(code),
                        parent,
                        QVariant(),
                        QStringLiteral("OTRO"),
                        QDateTime::currentDateTime(),
                        QStringLiteral("A")};
    return change;
}

} // namespace

void TestMenuInsertPg::initTestCase()
{
    // QVERIFY2 leaves the function on failure, so nothing below runs against a cluster that did
    // not start, and the text left in error is what gets reported.
    QString error;
    QVERIFY2(m_cluster.start(error), qPrintable(error));
    QVERIFY2(m_cluster.createDatabase(QStringLiteral("altas"), error), qPrintable(error));
    m_url = m_cluster.url(QStringLiteral("altas"));
    m_admin = openStorage(m_url);
    ensureSchema(*m_admin);
    // insertOf() lists eight values by position. A column added to the table stops the run here
    // instead of shifting values into the wrong columns.
    QCOMPARE(menuTable().columns.size(), 8);
}

// The tables are emptied completely because a stored case leaves a node and a history record, and
// some cases alter or delete OPERA. postedNode() reads the history unfiltered and relies on
// finding it empty.
void TestMenuInsertPg::init()
{
    m_admin->execute(QStringLiteral("DELETE FROM gn_hmenu"));
    m_admin->execute(QStringLiteral("DELETE FROM gn_gmenu"));
    m_admin->execute(QStringLiteral("DELETE FROM gn_gusua"));
    m_admin->execute(QStringLiteral("DELETE FROM gn_usuar"));
    m_admin->execute(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'UNO')"));
    // This single node plays two parts: it is the parent of 001001 and the code already taken in
    // the refusals.
    m_admin->execute(
        QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) VALUES (1, "
                       "'001', 'Ventas', '0')"));
    // The version starts at 0, so the case that adds 1 to it makes the row differ from what the
    // session saw at sign-in.
    m_admin->execute(QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua, tip_usua, aud_usua, "
                                    "cod_gusu, cod_empr, ver_usua) VALUES ('OPERA', 'Operador', "
                                    "'AD', 'N', 1, '1', 0)"));
}

rulfex::DataPacket TestMenuInsertPg::query(const QString &statement)
{
    return m_admin->query(statement);
}

void TestMenuInsertPg::postedNode_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<QString>("meanwhile"); // done to the user's row after the sign-in
    QTest::addColumn<QString>("refusal"); // empty: stored
    QTest::addColumn<bool>("sessionEnded");

    QTest::newRow("under an area") << 1 << "001001"
                                   << "001"
                                   << ""
                                   << "" << false;
    QTest::newRow("at the top") << 1 << "002"
                                << "0"
                                << ""
                                << "" << false;
    // Group 1 holds only 001, so 009 has no row to hang 009001 from.
    QTest::newRow("parent missing") << 1 << "009001"
                                    << "009"
                                    << ""
                                    << "El nodo padre 009 no existe en el grupo 1" << false;
    QTest::newRow("code taken") << 1 << "001"
                                << "0"
                                << ""
                                << "El código de menú 001 ya existe en el grupo 1." << false;
    // Only group 1 exists. The node goes at the top and its code is unused in group 7, which
    // leaves the group as the one reason to refuse.
    QTest::newRow("group missing") << 7 << "001"
                                   << "0"
                                   << ""
                                   << "El grupo de usuarios 7 no existe" << false;
    // The session's refusal wins over the node's own.
    QTest::newRow("password changed, code taken") << 1 << "001"
                                                  << "0"
                                                  << "UPDATE gn_usuar SET ver_usua = ver_usua + 1"
                                                  << "La sesión de OPERA terminó" << true;
    // The flag is written in lower case and must still end the session.
    QTest::newRow("user disabled") << 1 << "003"
                                   << "0"
                                   << "UPDATE gn_usuar SET blo_usua = 's'"
                                   << "La sesión de OPERA terminó" << true;
    // With no user row left to compare against, the answer is the same as for a changed one.
    QTest::newRow("user removed") << 1 << "003"
                                  << "0"
                                  << "DELETE FROM gn_usuar"
                                  << "La sesión de OPERA terminó" << true;
}

void TestMenuInsertPg::postedNode()
{
    QFETCH(int, group);
    QFETCH(QString, code);
    QFETCH(QString, parent);
    QFETCH(QString, meanwhile);
    QFETCH(QString, refusal);
    QFETCH(bool, sessionEnded);
    // The sign-in has to come before the meanwhile statement. Run the other way round, the login
    // itself would meet the changed user and no open session would be put to the test.
    const std::shared_ptr<rulfex::AppService> service = createMenuService(m_url);
    const std::unique_ptr<rulfex::AppSession> session
        = service->login(QStringLiteral("OPERA"), QString(), rulfex::Channel::InProcess);
    if (!meanwhile.isEmpty())
        m_admin->execute(meanwhile);
    // Counted over all groups, so a node stored under the wrong group would show up as well.
    const qint64 nodesBefore = query(QStringLiteral("SELECT count(*) FROM gn_gmenu"))
                                   .rows.value(0)
                                   .value(0)
                                   .toLongLong();

    QString refused;
    bool ended = false;
    // Handlers are tried in order, so SessionEnded is looked for before the general Exception.
    // Only the first sets ended, which separates a session that is over from a change that was
    // merely turned down.
    try {
        session->applyUpdate(QStringLiteral("DtsPGnGmenu"), insertOf(group, code, parent));
    } catch (const rulfex::SessionEnded &e) {
        ended = true;
        refused = e.message();
    } catch (const rulfex::Exception &e) {
        refused = e.message();
    }

    // The empty case needs its own branch: any string contains the empty string, so contains()
    // alone would let a refusal pass where the node should have been stored.
    QVERIFY2(refusal.isEmpty() ? refused.isEmpty() : refused.contains(refusal),
             qPrintable(refused));
    QCOMPARE(ended, sessionEnded);
    const QList<HistoryEntry> history = readHistory(*m_admin, {});
    const qint64 nodesAfter = query(QStringLiteral("SELECT count(*) FROM gn_gmenu"))
                                  .rows.value(0)
                                  .value(0)
                                  .toLongLong();
    // A refusal must leave neither the node nor a history record behind, since both belong to the
    // same statement.
    if (!refusal.isEmpty()) {
        QCOMPARE(nodesAfter, nodesBefore);
        QVERIFY(history.isEmpty());
        return;
    }
    QCOMPARE(nodesAfter, nodesBefore + 1);
    const rulfex::DataPacket stored = query(
        QStringLiteral("SELECT nom_menu, cod_nodo, cod_prog, act_usua, act_esta FROM gn_gmenu "
                       "WHERE cod_gusu = %1 AND cod_menu = '%2'")
            .arg(group)
            .arg(code));
    // constFirst() needs a row to be there, and a failed comparison returns before reaching it.
    QCOMPARE(stored.rows.size(), 1);
    const QVariantList row = stored.rows.constFirst();
    QCOMPARE(row.at(0).toString(), QStringLiteral("Nodo %1").arg(code));
    QCOMPARE(row.at(1).toString(), parent);
    // A missing program is stored as NULL, while the history entry read further down gives it as
    // an empty string.
    QVERIFY(row.at(2).isNull());
    QCOMPARE(row.at(3).toString(), QStringLiteral("OPERA")); // the session's user, not the client's
    QCOMPARE(row.at(4).toString(), QStringLiteral("A"));
    // init() emptied the history, so the single entry can only come from this insert.
    QCOMPARE(history.size(), 1);
    const HistoryEntry &entry = history.constFirst();
    QCOMPARE(entry.action, QStringLiteral("A"));
    QCOMPARE(entry.group, group);
    QCOMPARE(entry.user, QStringLiteral("OPERA"));
    QCOMPARE(entry.command, QStringLiteral("menú (cliente)"));
    // A change of one node is a change set of its own, numbered after its only entry.
    QCOMPARE(entry.changeSet, entry.number);
    // An insert has no earlier state. The later state is checked for presence before the lines
    // below reach into it.
    QVERIFY(!entry.before);
    QVERIFY(entry.after);
    QCOMPARE(entry.after->code, code);
    QCOMPARE(entry.after->name, QStringLiteral("Nodo %1").arg(code));
    QCOMPARE(entry.after->parent, parent);
    QVERIFY(entry.after->program.isEmpty());
}

// Runs on a QCoreApplication, so no display is needed. The .moc is included because the Q_OBJECT
// class lives in this source file.
QTEST_GUILESS_MAIN(TestMenuInsertPg)
#include "tst_menuinsertpg.moc"
