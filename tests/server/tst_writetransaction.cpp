// The write transaction that holds a storage's connection for its life, on SQLite and on a
// throwaway PostgreSQL cluster: what it keeps, what it rolls back, how transactions nest, and that
// another thread's statement waits for it.

#include "ServerFixture.h"

#include "tests/support/PgCluster.h"

#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <memory>
#include <optional>

using namespace rulfex::server;
using namespace std::chrono_literals;

namespace {

const QString insertGroup
    = QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (50, 'CINCUENTA')");
const QString countGroup = QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = 50");
const QString removeGroup = QStringLiteral("DELETE FROM gn_gusua WHERE cod_gusu = 50");

int count(Storage &storage)
{
    return storage.query(countGroup).rows.value(0).value(0).toInt();
}

} // namespace

class TestWriteTransaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void keepsOnlyWhatTheOutermostCommits_data();
    void keepsOnlyWhatTheOutermostCommits();
    void workThatThrowsIsRolledBack_data();
    void workThatThrowsIsRolledBack();
    void otherThreadWaitsForTheTransaction_data();
    void otherThreadWaitsForTheTransaction();

private:
    // Calls `rows` once for each storage, to add its rows to a table whose first column is it.
    void addStorageRows(const std::function<void(const QString &storage)> &rows);
    Storage &storageNamed(const QString &name);

    QTemporaryDir m_dir;
    ServerFixture m_sqliteFixture;
    PgCluster m_cluster;
    std::unique_ptr<Storage> m_sqlite;
    std::unique_ptr<Storage> m_pg;
};

void TestWriteTransaction::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_sqliteFixture.create(m_dir.filePath(QStringLiteral("menu.sqlite")), error),
             qPrintable(error));
    m_sqlite = openStorage(m_sqliteFixture.path());
    QVERIFY2(m_cluster.start(error), qPrintable(error));
    QVERIFY2(m_cluster.createDatabase(QStringLiteral("menu"), error), qPrintable(error));
    m_pg = openStorage(m_cluster.url(QStringLiteral("menu")));
    ensureSchema(*m_pg);
}

void TestWriteTransaction::init()
{
    m_sqlite->execute(removeGroup);
    m_pg->execute(removeGroup);
}

void TestWriteTransaction::addStorageRows(const std::function<void(const QString &)> &rows)
{
    rows(QStringLiteral("sqlite"));
    rows(QStringLiteral("postgresql"));
}

Storage &TestWriteTransaction::storageNamed(const QString &name)
{
    return name == QLatin1String("sqlite") ? *m_sqlite : *m_pg;
}

void TestWriteTransaction::keepsOnlyWhatTheOutermostCommits_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<bool>("nested");
    QTest::addColumn<bool>("innerCommits");
    QTest::addColumn<bool>("outerCommits");
    QTest::addColumn<int>("kept");
    addStorageRows([](const QString &storage) {
        const auto row = [&storage](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", qPrintable(storage), name) << storage;
        };
        row("committed") << false << false << true << 1;
        row("destroyed uncommitted") << false << false << false << 0;
        row("inner and outer commit") << true << true << true << 1;
        row("inner commits, outer is destroyed") << true << true << false << 0;
        row("inner is destroyed, outer commits") << true << false << true << 1;
    });
}

// A transaction made inside another of the same thread joins it: only the outermost one commits
// or rolls back, and its statements run without waiting for the lock their thread holds.
void TestWriteTransaction::keepsOnlyWhatTheOutermostCommits()
{
    QFETCH(QString, storage);
    QFETCH(bool, nested);
    QFETCH(bool, innerCommits);
    QFETCH(bool, outerCommits);
    QFETCH(int, kept);
    Storage &store = storageNamed(storage);
    {
        WriteTransaction outer(store);
        if (nested) {
            WriteTransaction inner(store);
            store.execute(insertGroup);
            if (innerCommits)
                inner.commit();
        } else {
            store.execute(insertGroup);
        }
        QCOMPARE(count(store), 1);
        if (outerCommits)
            outer.commit();
    }
    QCOMPARE(count(store), kept);
}

void TestWriteTransaction::workThatThrowsIsRolledBack_data()
{
    QTest::addColumn<QString>("storage");
    addStorageRows([](const QString &storage) { QTest::newRow(qPrintable(storage)) << storage; });
}

void TestWriteTransaction::workThatThrowsIsRolledBack()
{
    QFETCH(QString, storage);
    Storage &store = storageNamed(storage);
    const QString refusal = QStringLiteral("Cambio rechazado a mitad.");
    try {
        store.inWriteTransaction([&] {
            store.execute(insertGroup);
            throw rulfex::Exception(refusal);
        });
        QFAIL("the work's refusal did not pass on");
    } catch (const rulfex::Exception &error) {
        QCOMPARE(error.message(), refusal);
    }
    QCOMPARE(count(store), 0);
    // The connection is free and outside any transaction: a new one commits.
    store.inWriteTransaction([&] { store.execute(insertGroup); });
    QCOMPARE(count(store), 1);
}

void TestWriteTransaction::otherThreadWaitsForTheTransaction_data()
{
    workThatThrowsIsRolledBack_data();
}

// The transaction holds the connection: a statement sent on it from another thread runs after
// the commit, and sees it.
void TestWriteTransaction::otherThreadWaitsForTheTransaction()
{
    QFETCH(QString, storage);
    Storage &store = storageNamed(storage);
    std::optional<WriteTransaction> transaction(std::in_place, store);
    store.execute(insertGroup);
    std::future<int> counted = std::async(std::launch::async, [&store] { return count(store); });
    QCOMPARE(counted.wait_for(300ms), std::future_status::timeout);
    transaction->commit();
    transaction.reset();
    QCOMPARE(counted.get(), 1);
}

QTEST_GUILESS_MAIN(TestWriteTransaction)
#include "tst_writetransaction.moc"
