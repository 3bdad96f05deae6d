// Copy and move of menu branches on a throwaway PostgreSQL cluster: two administrators pasting
// under one parent at once through two connections take distinct codes (the group's advisory
// lock), and a refusal stores nothing.

#include "tests/server/ConcurrentPastes.h"
#include "tests/support/PgCluster.h"

#include "server/BranchRecoding.h"
#include "server/MenuRestructure.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QTest>

#include <memory>

using namespace rulfex::server;

namespace {

const QString userCode = QStringLiteral("OPERA");

// Branch 003 is built to overflow. Placed under 001001, its root gets a nine-character code and
// its leaf keeps the 17 characters after 003, so the leaf would need 26 characters.
const QList<QVariantList> fixtureRows {
    {1, "001", "Administración", "0"},
    {1, "001001", "Seguridad", "001"},
    {1, "002", "Ventas", "0"},
    {1, "003", "Profundo", "0"},
    {1, "00300000000000000001", "Hoja larga", "003"},
    {2, "001", "Destino", "0"},
};

} // namespace

class TestMenuRestructurePg : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void concurrentPastesTakeDistinctCodes();
    void overflowStoresNothing_data();
    void overflowStoresNothing();

private:
    // Declared before m_storage, so that on destruction the connection closes while the cluster
    // still exists.
    PgCluster m_cluster;
    QString m_url;
    std::unique_ptr<Storage> m_storage;
};

// Runs once for the whole class, so the tests share this data. The concurrent pastes add to group
// 2 and the overflow test works on group 1, which keeps their counts apart. If a check fails here,
// Qt Test runs none of the tests.
void TestMenuRestructurePg::initTestCase()
{
    QString error;
    QVERIFY2(m_cluster.start(error), qPrintable(error));
    QVERIFY2(m_cluster.createDatabase(QStringLiteral("menu"), error), qPrintable(error));
    m_url = m_cluster.url(QStringLiteral("menu"));
    m_storage = openStorage(m_url);
    ensureSchema(*m_storage);
    for (int group = 1; group <= 2; ++group)
        m_storage->execute(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (:g, "
                                          ":n)"),
                           {{QStringLiteral("g"), rulfex::FieldType::SmallInt, group},
                            {QStringLiteral("n"), rulfex::FieldType::String, "GRUPO"}});
    for (const QVariantList &row : fixtureRows)
        m_storage->execute(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                          "cod_nodo) VALUES (:g, :c, :n, :p)"),
                           {{QStringLiteral("g"), rulfex::FieldType::SmallInt, row.at(0)},
                            {QStringLiteral("c"), rulfex::FieldType::String, row.at(1)},
                            {QStringLiteral("n"), rulfex::FieldType::String, row.at(2)},
                            {QStringLiteral("p"), rulfex::FieldType::String, row.at(3)}});
}

void TestMenuRestructurePg::concurrentPastesTakeDistinctCodes()
{
    constexpr int pastesEach = 4;
    // The callback opens a new Storage at each call, because the lock can only be seen at work
    // between separate connections. m_storage stays out of the pastes and does the counting
    // afterwards.
    const ConcurrentPastes pasted = pasteFromTwoConnections(
        [this] { return openStorage(m_url); }, QStringLiteral("001"), pastesEach, userCode);
    QVERIFY(pasted.finished);
    QCOMPARE(pasted.failures[0], QString());
    QCOMPARE(pasted.failures[1], QString());
    // The roots of both connections go into one list, so a code given twice shortens it. With 4
    // pastes each, 8 codes must remain.
    QStringList all = pasted.roots[0] + pasted.roots[1];
    all.removeDuplicates();
    QCOMPARE(all.size(), 2 * pastesEach);
    // Group 2 starts with one node, and each paste adds the two nodes of the copied branch: 1 + 2
    // * 2 * 4 = 17.
    QCOMPARE(countGroupNodes(*m_storage, 2), 1 + 2 * 2 * pastesEach);
}

void TestMenuRestructurePg::overflowStoresNothing_data()
{
    QTest::addColumn<bool>("move");
    QTest::newRow("copy") << false;
    QTest::newRow("move") << true;
}

// Both rows use the same stored branch. The second can do so because the first must leave the
// group as it was.
void TestMenuRestructurePg::overflowStoresNothing()
{
    QFETCH(bool, move);
    const int before = countGroupNodes(*m_storage, 1);
    try {
        if (move)
            moveBranch(*m_storage, 1, "003", "001001", userCode);
        else
            copyBranch(*m_storage, 1, "003", 1, "001001", userCode);
        // Reached only if no exception came. QFAIL records the failure and leaves the function.
        QFAIL("the change was not refused");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(codeOverflowMessage()), qPrintable(e.message()));
    }
    QCOMPARE(countGroupNodes(*m_storage, 1), before);
    // An equal count would not reveal a leaf that was re-coded in place, so its old code and
    // parent are checked too.
    const rulfex::DataPacket kept = m_storage->query(
        QStringLiteral("SELECT cod_nodo FROM gn_gmenu WHERE cod_gusu = 1 AND cod_menu = "
                       "'00300000000000000001'"));
    QCOMPARE(kept.rows.value(0).value(0).toString(), QStringLiteral("003"));
}

QTEST_GUILESS_MAIN(TestMenuRestructurePg)
#include "tst_menurestructurepg.moc"
