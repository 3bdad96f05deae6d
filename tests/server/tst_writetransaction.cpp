// The write transaction that holds a storage's connection for its life, on SQLite and on a
// throwaway PostgreSQL cluster: what it keeps, what it rolls back, how transactions nest, and that
// another thread's statement waits for it; and the rows that a transaction writes many at a time.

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
    void connectionServesTheNextTransaction_data();
    void connectionServesTheNextTransaction();
    void readAnswersAfterASchemaChange_data();
    void readAnswersAfterASchemaChange();
    void queryAheadAnswersWhenTaken_data();
    void queryAheadAnswersWhenTaken();
    void failedQueryAheadRefusesTheTransaction_data();
    void failedQueryAheadRefusesTheTransaction();
    void insertedRowsKeepEveryValue_data();
    void insertedRowsKeepEveryValue();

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

void TestWriteTransaction::connectionServesTheNextTransaction_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QString>("opening"); // what the transaction does first
    QTest::addColumn<bool>("refused");
    addStorageRows([](const QString &storage) {
        const auto row = [&storage](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", qPrintable(storage), name) << storage;
        };
        row("first statement refused") << QStringLiteral("duplicate") << true;
        row("deferred write refused") << QStringLiteral("deferred duplicate") << true;
        row("refused before any statement") << QStringLiteral("throw") << true;
        row("only a read") << QStringLiteral("read") << false;
        row("nothing at all") << QStringLiteral("nothing") << false;
    });
}

// However a transaction opens and ends, what it refused leaves nothing behind and the
// connection is ready for the next transaction on it.
void TestWriteTransaction::connectionServesTheNextTransaction()
{
    QFETCH(QString, storage);
    QFETCH(QString, opening);
    QFETCH(bool, refused);
    Storage &store = storageNamed(storage);
    store.execute(insertGroup);
    bool threw = false;
    try {
        store.inWriteTransaction([&] {
            if (opening == QLatin1String("duplicate"))
                store.execute(insertGroup);
            else if (opening == QLatin1String("deferred duplicate"))
                store.executeDeferred(insertGroup);
            else if (opening == QLatin1String("throw"))
                throw rulfex::Exception(QStringLiteral("Cambio rechazado."));
            else if (opening == QLatin1String("read"))
                QCOMPARE(count(store), 1);
        });
    } catch (const rulfex::Exception &error) {
        threw = true;
        if (opening.endsWith(QLatin1String("duplicate")) && storage == QLatin1String("postgresql"))
            QCOMPARE(error.message(),
                     QStringLiteral("Ya existe un registro con esa clave; no se guardó."));
    }
    QCOMPARE(threw, refused);
    QCOMPARE(count(store), 1);
    // A deferred write is seen by the transaction's next statement and kept by its commit.
    store.inWriteTransaction([&] {
        store.executeDeferred(removeGroup);
        QCOMPARE(count(store), 0);
    });
    QCOMPARE(count(store), 0);
    store.inWriteTransaction([&] { store.executeDeferred(insertGroup); });
    QCOMPARE(count(store), 1);
}

void TestWriteTransaction::readAnswersAfterASchemaChange_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("columns");
    for (const QString &storage : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        QTest::addRow("%s, column added", qPrintable(storage))
            << storage << QStringLiteral("ADD COLUMN c integer") << 3;
        QTest::addRow("%s, column dropped", qPrintable(storage))
            << storage << QStringLiteral("DROP COLUMN b") << 1;
    }
}

// A read run again after the server changed the table's columns answers with the new columns,
// although the connection kept the statement prepared from the first time.
void TestWriteTransaction::readAnswersAfterASchemaChange()
{
    QFETCH(QString, storage);
    QFETCH(QString, change);
    QFETCH(int, columns);
    Storage &store = storageNamed(storage);
    store.execute(QStringLiteral("DROP TABLE IF EXISTS rx_columnas"));
    store.execute(QStringLiteral("CREATE TABLE rx_columnas (a integer, b integer)"));
    store.execute(QStringLiteral("INSERT INTO rx_columnas (a, b) VALUES (1, 2)"));
    const QString read = QStringLiteral("SELECT * FROM rx_columnas WHERE a = :a");
    const rulfex::ParamList params {{QStringLiteral("a"), rulfex::FieldType::Integer, 1}};
    QCOMPARE(store.query(read, params).fields.size(), 2);
    store.execute(QStringLiteral("ALTER TABLE rx_columnas %1").arg(change));
    const rulfex::DataPacket after = store.query(read, params);
    QCOMPARE(after.fields.size(), columns);
    QCOMPARE(after.rows.size(), 1);
    store.execute(QStringLiteral("DROP TABLE rx_columnas"));
}

void TestWriteTransaction::queryAheadAnswersWhenTaken_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<QString>("taken"); // when the answer is asked for
    QTest::addColumn<int>("counted");
    addStorageRows([](const QString &storage) {
        const auto row = [&storage](const char *name) -> QTestData & {
            return QTest::addRow("%s: %s", qPrintable(storage), name) << storage;
        };
        row("at once") << QStringLiteral("at once") << 0;
        row("after the write it travels with") << QStringLiteral("after a write") << 1;
        row("after its transaction ended") << QStringLiteral("after the commit") << 1;
    });
}

// A query sent ahead answers what query() would when it is taken: at once, after the statement
// it went out with, or on its own once its transaction is over.
void TestWriteTransaction::queryAheadAnswersWhenTaken()
{
    QFETCH(QString, storage);
    QFETCH(QString, taken);
    QFETCH(int, counted);
    Storage &store = storageNamed(storage);
    Storage::PendingQuery ahead;
    store.inWriteTransaction([&] {
        ahead = store.queryAhead(countGroup, {});
        if (taken == QLatin1String("at once"))
            QCOMPARE(ahead().rows.value(0).value(0).toInt(), counted);
        store.executeDeferred(insertGroup);
        if (taken == QLatin1String("after a write")) {
            store.execute(QStringLiteral("UPDATE gn_gusua SET nom_gusu = 'CINCUENTA' WHERE "
                                         "cod_gusu = 50"));
            QCOMPARE(ahead().rows.value(0).value(0).toInt(), counted);
        }
    });
    if (taken == QLatin1String("after the commit"))
        QCOMPARE(ahead().rows.value(0).value(0).toInt(), counted);
    QCOMPARE(count(store), 1);
}

void TestWriteTransaction::failedQueryAheadRefusesTheTransaction_data()
{
    workThatThrowsIsRolledBack_data();
}

// A query sent ahead that fails is refused for its own reason, whichever statement of its
// transaction meets the failure first, and its transaction keeps nothing.
void TestWriteTransaction::failedQueryAheadRefusesTheTransaction()
{
    QFETCH(QString, storage);
    Storage &store = storageNamed(storage);
    const QString missing = QStringLiteral("rx_no_existe");
    try {
        store.inWriteTransaction([&] {
            const Storage::PendingQuery ahead
                = store.queryAhead(QStringLiteral("SELECT * FROM %1").arg(missing), {});
            store.execute(insertGroup);
            ahead();
        });
        QFAIL("the failed query did not refuse its transaction");
    } catch (const rulfex::Exception &error) {
        QVERIFY2(error.message().contains(missing), qPrintable(error.message()));
    }
    QCOMPARE(count(store), 0);
    store.inWriteTransaction([&] { store.executeDeferred(insertGroup); });
    QCOMPARE(count(store), 1);
}

void TestWriteTransaction::insertedRowsKeepEveryValue_data()
{
    QTest::addColumn<QString>("storage");
    QTest::addColumn<int>("rows");
    for (const QString &storage : {QStringLiteral("sqlite"), QStringLiteral("postgresql")}) {
        for (const int rows : {1, 25, 26, 63})
            QTest::addRow("%s, %d rows", qPrintable(storage), rows) << storage << rows;
    }
}

// Rows written many at a time keep their shared values, texts of every width (an empty text is
// not a null), and nulls, around the number of rows that one statement takes.
void TestWriteTransaction::insertedRowsKeepEveryValue()
{
    QFETCH(QString, storage);
    QFETCH(int, rows);
    Storage &store = storageNamed(storage);
    store.execute(QStringLiteral("DROP TABLE IF EXISTS rx_filas"));
    store.execute(QStringLiteral("CREATE TABLE rx_filas (k integer, t text, u text)"));
    const auto text = [](int row) {
        return row % 5 == 0 ? QString() : QStringLiteral("%1 Año \U0001D11E \"x\"").arg(row);
    };
    store.inWriteTransaction([&] {
        store.insertRows(QStringLiteral("rx_filas"),
                         {{QStringLiteral("k"), rulfex::FieldType::Integer, 7}},
                         {QStringLiteral("t"), QStringLiteral("u")},
                         rows,
                         [&](qsizetype row, RowValues &values) {
                             values.setText(0, text(int(row)));
                             if (row % 3 == 0)
                                 values.setNull(1);
                             else
                                 values.setText(1, QStringLiteral("u%1").arg(row));
                         });
    });
    QStringList expected;
    for (int row = 0; row < rows; ++row)
        expected.append(QStringLiteral("7|%1|%2").arg(
            text(row), row % 3 == 0 ? QStringLiteral("null") : QStringLiteral("u%1").arg(row)));
    QStringList stored;
    for (const QVariantList &row :
         store.query(QStringLiteral("SELECT k, t, COALESCE(u, 'null') FROM rx_filas")).rows)
        stored.append(
            QStringLiteral("%1|%2|%3")
                .arg(row.value(0).toString(), row.value(1).toString(), row.value(2).toString()));
    expected.sort();
    stored.sort();
    QCOMPARE(stored, expected);
    QCOMPARE(store.query(QStringLiteral("SELECT count(*) FROM rx_filas WHERE t IS NULL"))
                 .rows.value(0)
                 .value(0)
                 .toInt(),
             0);
    store.execute(QStringLiteral("DROP TABLE rx_filas"));
}

QTEST_GUILESS_MAIN(TestWriteTransaction)
#include "tst_writetransaction.moc"
