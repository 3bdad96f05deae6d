// The SQLite storage keeps its own statements prepared between calls. What must hold all the
// same: a statement left after any kind of run (read whole, stopped halfway by the reader,
// failed) keeps no read snapshot, so the connection sees what another one commits afterwards;
// more statement texts than the cache keeps still run; a read may run its own statement again
// while it reads; and the row reader sees the values that query() gives. A commit that grows the
// write-ahead log past its bound leaves the copy back into the file to another thread: it still
// happens, and a storage closed right after loses nothing.

#include "server/SqliteStatementCache.h"
#include "server/SqliteStorage.h"

#include "platform/dataset/Exception.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace rulfex;
using namespace rulfex::server;

Q_DECLARE_METATYPE(rulfex::ParamList)

namespace {

const QString countRows = QStringLiteral("SELECT count(*) FROM filas");
const QString allRows = QStringLiteral("SELECT id, texto FROM filas ORDER BY id");

qint64 countOf(Storage &storage)
{
    return storage.query(countRows).rows.value(0).value(0).toLongLong();
}

} // namespace

class TstSqliteStatements : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void seesLaterCommitsAfterEveryRun_data();
    void seesLaterCommitsAfterEveryRun();
    void moreTextsThanTheCacheKeeps();
    void readRunsItsOwnStatementAgain();
    void rowReaderMatchesQuery_data();
    void rowReaderMatchesQuery();
    void timestampsStoredAsIsoText_data();
    void timestampsStoredAsIsoText();
    void markersBindTheirOwnValues_data();
    void markersBindTheirOwnValues();
    void longLogIsCopiedBack_data();
    void longLogIsCopiedBack();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<SqliteStorage> m_storage;
    std::unique_ptr<SqliteStorage> m_other;
};

void TstSqliteStatements::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    const QString path = m_dir->filePath(QStringLiteral("filas.sqlite"));
    m_storage = std::make_unique<SqliteStorage>(path, OpenMode::Create);
    m_storage->execute(
        QStringLiteral("CREATE TABLE filas (id INTEGER PRIMARY KEY, texto VARCHAR(20), "
                       "corto SMALLINT, fijo CHAR(3))"));
    m_storage->execute(QStringLiteral("INSERT INTO filas (id, texto, corto, fijo) VALUES "
                                      "(1, 'uno', 1, 'A'), (2, 'Gestión ñ €', NULL, '  '), "
                                      "(3, NULL, -32768, NULL), (4, '', 32767, 'ZZZ')"));
    m_other = std::make_unique<SqliteStorage>(path, OpenMode::Existing);
}

void TstSqliteStatements::cleanup()
{
    m_other.reset();
    m_storage.reset();
    m_dir.reset();
}

void TstSqliteStatements::seesLaterCommitsAfterEveryRun_data()
{
    QTest::addColumn<QString>("run");
    QTest::newRow("query read whole") << QStringLiteral("query");
    QTest::newRow("rows read whole") << QStringLiteral("rows");
    QTest::newRow("rows stopped by the reader") << QStringLiteral("stopped");
    QTest::newRow("statement that failed") << QStringLiteral("failed");
    QTest::newRow("write") << QStringLiteral("write");
}

void TstSqliteStatements::seesLaterCommitsAfterEveryRun()
{
    QFETCH(QString, run);
    const qint64 before = countOf(*m_storage);
    if (run == QLatin1String("query")) {
        QCOMPARE(m_storage->query(allRows).rows.size(), before);
    } else if (run == QLatin1String("rows")) {
        int seen = 0;
        m_storage->readRows(allRows, {}, [&](const RowView &) { ++seen; });
        QCOMPARE(seen, before);
    } else if (run == QLatin1String("stopped")) {
        QVERIFY_THROWS_EXCEPTION(Exception, m_storage->readRows(allRows, {}, [](const RowView &) {
            throw Exception(QStringLiteral("basta"));
        }));
    } else if (run == QLatin1String("failed")) {
        QVERIFY_THROWS_EXCEPTION(
            Exception,
            m_storage->execute(QStringLiteral("INSERT INTO filas (id, texto) VALUES (1, 'otra')")));
    } else {
        m_storage->execute(QStringLiteral("UPDATE filas SET texto = :t WHERE id = 1"),
                           {{QStringLiteral("t"), FieldType::String, QStringLiteral("cambio")}});
    }

    m_other->execute(QStringLiteral("INSERT INTO filas (id, texto) VALUES (10, 'nueva')"));
    QCOMPARE(countOf(*m_storage), before + 1);
    QCOMPARE(m_storage->query(allRows).rows.size(), before + 1);
}

void TstSqliteStatements::moreTextsThanTheCacheKeeps()
{
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    const auto closeDb = qScopeGuard([db] { sqlite3_close_v2(db); });
    SqliteStatementCache cache(
        db, [](int) { throw Exception(QStringLiteral("preparación")); }, 2);
    const auto valueOf = [](const SqliteStatementCache::Lease &lease) {
        return sqlite3_step(lease.statement()) == SQLITE_ROW
            ? sqlite3_column_int(lease.statement(), 0)
            : -1;
    };
    // The first stays lent while the others come and go: it is never the one evicted.
    const SqliteStatementCache::Lease held = cache.acquire(QStringLiteral("SELECT 1"));
    for (int round = 0; round < 2; ++round) {
        for (int value = 2; value <= 5; ++value) {
            const SqliteStatementCache::Lease lease
                = cache.acquire(QStringLiteral("SELECT %1").arg(value));
            QCOMPARE(valueOf(lease), value);
            QVERIFY(cache.size() <= 2);
        }
    }
    QCOMPARE(valueOf(held), 1);
    QVERIFY_THROWS_EXCEPTION(Exception, cache.acquire(QStringLiteral("SELECT FROM")));
    QVERIFY_THROWS_EXCEPTION(Exception, cache.acquire(QStringLiteral("SELECT 1; SELECT 2")));
}

void TstSqliteStatements::readRunsItsOwnStatementAgain()
{
    QList<qint64> inner;
    m_storage->readRows(allRows, {}, [&](const RowView &row) {
        inner.append(m_storage->query(allRows).rows.size() * 100 + row.integer(0));
    });
    QCOMPARE(inner, (QList<qint64> {401, 402, 403, 404}));
}

void TstSqliteStatements::rowReaderMatchesQuery_data()
{
    QTest::addColumn<QString>("column");
    for (const char *column : {"id", "texto", "corto", "fijo"})
        QTest::newRow(column) << QString::fromLatin1(column);
}

void TstSqliteStatements::rowReaderMatchesQuery()
{
    QFETCH(QString, column);
    const QString statement = QStringLiteral("SELECT %1 FROM filas ORDER BY id").arg(column);
    QList<QVariant> expected;
    for (const QVariantList &row : m_storage->query(statement).rows)
        expected.append(row.value(0));
    QList<QVariant> read;
    m_storage->readRows(statement, {}, [&](const RowView &row) {
        QCOMPARE(row.isNull(0), isNullValue(expected.value(read.size())));
        read.append(row.isNull(0) ? QVariant() : QVariant(row.text(0)));
        if (!row.isNull(0) && column != QLatin1String("texto") && column != QLatin1String("fijo"))
            QCOMPARE(row.integer(0), expected.value(read.size() - 1).toLongLong());
    });
    QCOMPARE(read.size(), expected.size());
    for (qsizetype i = 0; i < read.size(); ++i)
        QCOMPARE(read.at(i).toString(), expected.at(i).toString());
}

void TstSqliteStatements::timestampsStoredAsIsoText_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::newRow("local, milliseconds")
        << QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime);
    QTest::newRow("local, whole second")
        << QDateTime(QDate(2031, 7, 1), QTime(8, 5, 3), Qt::LocalTime);
    QTest::newRow("local, first year") << QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::LocalTime);
    QTest::newRow("local, last year")
        << QDateTime(QDate(9999, 12, 31), QTime(12, 0, 0, 7), Qt::LocalTime);
    QTest::newRow("utc") << QDateTime(QDate(2024, 5, 1), QTime(8, 30), Qt::UTC);
    QTest::newRow("offset") << QDateTime(
        QDate(2024, 5, 1), QTime(8, 30), Qt::OffsetFromUTC, -3 * 3600);
}

void TstSqliteStatements::timestampsStoredAsIsoText()
{
    QFETCH(QDateTime, when);
    m_storage->execute(QStringLiteral("CREATE TABLE horas (h TEXT)"));
    m_storage->execute(QStringLiteral("INSERT INTO horas (h) VALUES (:h)"),
                       {{QStringLiteral("h"), FieldType::DateTime, when}});
    const DataPacket stored = m_storage->query(QStringLiteral("SELECT h FROM horas"));
    QCOMPARE(stored.rows.value(0).value(0).toString(), when.toString(Qt::ISODateWithMs));
}

// Values are found by marker name without case, whatever the order of the list: a marker written
// again takes the same value, and a list in the markers' order binds by position.
void TstSqliteStatements::markersBindTheirOwnValues_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<ParamList>("params");
    QTest::addColumn<QStringList>("expected");
    const ParamValue a {QStringLiteral("a"), FieldType::String, QStringLiteral("uno")};
    const ParamValue b {QStringLiteral("b"), FieldType::String, QStringLiteral("dos")};
    const ParamValue otherA {QStringLiteral("A"), FieldType::String, QStringLiteral("otro")};
    ParamList many; // past the length searched without an index
    QString columns;
    QStringList values;
    for (int i = 0; i < 40; ++i) {
        many.append({QStringLiteral("v%1").arg(i), FieldType::String, QString::number(i)});
        columns += QStringLiteral("%1:v%2").arg(i == 0 ? "" : ", ").arg(39 - i);
        values.append(QString::number(39 - i));
    }
    QTest::newRow("in order") << "SELECT :a, :b" << ParamList {a, b} << QStringList {"uno", "dos"};
    QTest::newRow("other order") << "SELECT :b, :a" << ParamList {a, b}
                                 << QStringList {"dos", "uno"};
    QTest::newRow("written again")
        << "SELECT :a, :b, :a, :B" << ParamList {a, b} << QStringList {"uno", "dos", "uno", "dos"};
    QTest::newRow("first of a name wins")
        << "SELECT :a, :b" << ParamList {a, otherA, b} << QStringList {"uno", "dos"};
    QTest::newRow("first of a name wins out of order")
        << "SELECT :b, :a" << ParamList {otherA, a, b} << QStringList {"dos", "otro"};
    QTest::newRow("many, reversed") << "SELECT " + columns << many << values;
}

void TstSqliteStatements::markersBindTheirOwnValues()
{
    QFETCH(QString, statement);
    QFETCH(ParamList, params);
    QFETCH(QStringList, expected);
    const DataPacket packet = m_storage->query(statement, params);
    QCOMPARE(packet.rows.size(), 1);
    QStringList read;
    for (const QVariant &value : packet.rows.first())
        read.append(value.toString());
    QCOMPARE(read, expected);
}

void TstSqliteStatements::longLogIsCopiedBack_data()
{
    QTest::addColumn<bool>("closeAtOnce");
    QTest::newRow("storage kept open") << false;
    QTest::newRow("storage closed right after the commit") << true;
}

void TstSqliteStatements::longLogIsCopiedBack()
{
    QFETCH(bool, closeAtOnce);
    const QString path = m_dir->filePath(QStringLiteral("filas.sqlite"));
    const qint64 sizeBefore = QFileInfo(path).size();
    constexpr int rows = 3000; // two rows a page: well past the log's bound of pages
    m_storage->inWriteTransaction([&] {
        for (int id = 100; id < 100 + rows; ++id)
            m_storage->execute(QStringLiteral("INSERT INTO filas (id, texto) VALUES (:i, :t)"),
                               {{QStringLiteral("i"), FieldType::Integer, id},
                                {QStringLiteral("t"), FieldType::String, QString(1500, u'x')}});
    });
    if (closeAtOnce) {
        m_other.reset();
        m_storage.reset();
        QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
        m_storage = std::make_unique<SqliteStorage>(path, OpenMode::Existing);
    } else {
        // Nobody else writes or checkpoints: only the storage's own copying grows the file.
        QTRY_VERIFY(QFileInfo(path).size() > sizeBefore + rows * 1500);
    }
    QCOMPARE(countOf(*m_storage), qint64(rows + 4));
}

QTEST_GUILESS_MAIN(TstSqliteStatements)
#include "tst_sqlitestatements.moc"
