// The PostgreSQL storage packs a client statement's result column by column straight from the
// database's texts. Whatever the column type, null or edge value, the packet must be the one
// the generic packer makes from the typed rows of the same statement: compared as they go on the
// wire, byte for byte.

#include "StorageReadChecks.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "server/PgStorage.h"
#include "server/Schema.h"

#include <QtTest>

using namespace rulfex;
using namespace rulfex::server;

namespace {

// Fills one table with ordinary and extreme values on a test cluster, then reads it through
// clientSelectColumns and checks the packet or the refusal. Complete reads are compared with a
// packet built from clientSelect's rows; reads that pass a limit or fail midway must be refused
// with the expected message. The tests share one PgStorage made in initTestCase, so a test that
// changes its settings has to put them back. They only read the table, and the expected limits
// depend on its four rows.
const QStringList kTables {QStringLiteral("tipos")};
const QString kProvider = QStringLiteral("DtsPPrueba");

} // namespace

class TstPgColumns : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void packedAsTheRowsWouldBe_data();
    void packedAsTheRowsWouldBe();
    void readingStopsAtTheLimits_data();
    void readingStopsAtTheLimits();
    void failureAfterSomeRowsRefusesTheRead_data();
    void failureAfterSomeRowsRefusesTheRead();

private:
    std::unique_ptr<PgCluster> m_cluster;
    // Declared after the cluster so that it is destroyed first, the same order cleanupTestCase
    // follows.
    std::unique_ptr<PgStorage> m_storage;
};

// The order is fixed: the cluster must run before the database is created, and the database must
// exist before a storage is opened on its URL.
void TstPgColumns::initTestCase()
{
    m_cluster = std::make_unique<PgCluster>();
    QString error;
    QVERIFY2(m_cluster->start(error), qPrintable(error));
    QVERIFY2(m_cluster->createDatabase(QStringLiteral("columnas"), error), qPrintable(error));
    m_storage = std::make_unique<PgStorage>(m_cluster->url(QStringLiteral("columnas")));
    // Client statements run as the database's reader, which init makes.
    rulfex::server::ensureSchema(*m_storage);
    m_storage->execute(QStringLiteral(
        "CREATE TABLE tipos (id INTEGER PRIMARY KEY, corto SMALLINT, largo BIGINT, texto TEXT, "
        "variable VARCHAR(20), fijo CHAR(3), logico BOOLEAN, hora TIMESTAMP(6), "
        "hora_rara TIMESTAMP, zonal TIMESTAMPTZ, doble DOUBLE PRECISION, real4 REAL, "
        "decimal NUMERIC(12,3), bytes BYTEA, vacia INTEGER)"));
    // Rows 1 and 3 hold the lowest and highest SMALLINT and BIGINT. Row 2 is null in everything
    // but id, and vacia is null in all four rows, which gives a column without a single value. The
    // empty texts and empty bytea of row 3 stand against the nulls of row 2, so confusing empty
    // with null would show. The limit and failure tests count on exactly four rows with ids 1 to
    // 4.
    m_storage->execute(QStringLiteral(
        "INSERT INTO tipos VALUES "
        "(1, -32768, -9223372036854775808, 'Gestión «Compras» ñ €', 'a', 'A', true, "
        "'2024-02-29 23:59:59.999999', '2024-05-01 08:30:00', '2024-05-01 08:30:00+02', "
        "'NaN', 1.5, 123456789.125, '\\x00ff41', NULL), "
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
        "(3, 32767, 9223372036854775807, '', '', '   ', false, '1899-12-30 00:00:00', "
        "'infinity', '1970-01-01 00:00:00+00', '-Infinity', -0.0, -0.001, '\\x', NULL), "
        "(4, 0, 0, 'x', 'y', 'ZZZ', NULL, '2031-07-01 08:05:03.5', '0044-03-15 12:00:00 BC', "
        "NULL, 1e-300, 3.4e38, 0, NULL, NULL)"));
}

void TstPgColumns::cleanupTestCase()
{
    // The storage goes first, so its connections are closed while the server is still there.
    m_storage.reset();
    m_cluster.reset();
}

void TstPgColumns::packedAsTheRowsWouldBe_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("every type, nulls and edges")
        << QStringLiteral("select * from tipos order by id");
    // Leaves ids 1 and 3, whose four selected columns all have values; the texto of row 3 is
    // empty, not null.
    QTest::newRow("no nulls in a column") << QStringLiteral(
        "select id, largo, texto, hora from tipos where id <> 2 and id <> 4 order by id");
    // Read as 4, 3, 2, 1, corto gives 0, 32767, null, -32768: the null turns up once values have
    // already been packed.
    QTest::newRow("first null after several values")
        << QStringLiteral("select * from tipos order by id desc");
    QTest::newRow("one row") << QStringLiteral("select * from tipos where id = 1");
    QTest::newRow("no rows") << QStringLiteral("select * from tipos where id < 0");
    // These columns come from expressions, not from table columns, and the aggregates skip nulls:
    // the count is 4 and the sum 123456789.125 - 0.001 + 0 = 123456789.124.
    QTest::newRow("computed columns") << QStringLiteral(
        "select count(*) as codigo, max(hora) as ultima, sum(decimal) as total from tipos");
}

void TstPgColumns::packedAsTheRowsWouldBe()
{
    QFETCH(QString, statement);
    // The statement runs twice, once for each packer, so rows that come in another order the
    // second time would look like a packing error; hence the "order by id" in the rows above.
    const ColumnPacket packed = m_storage->clientSelectColumns(statement, {}, kTables, kProvider);
    const ColumnPacket fromRows
        = columnPacketOf(m_storage->clientSelect(statement, {}, kTables, kProvider));

    compareOnTheWire(packed, fromRows);
}

// Rows arrive one at a time: past a limit the whole result is refused, the statement is
// cancelled on the server, and the connection reads on.
void TstPgColumns::readingStopsAtTheLimits_data()
{
    QTest::addColumn<qint64>("maxRows");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("refusal");
    // Default limits, so that a case can tighten one limit and leave the other at its usual value.
    const ReadLimits defaults;
    // The limit is inclusive: four rows pass a limit of 4, and the next case refuses the same four
    // at 3.
    QTest::newRow("rows up to the limit")
        << qint64(4) << defaults.maxBytes << QStringLiteral("select id from tipos") << QString();
    QTest::newRow("one row past the limit")
        << qint64(3) << defaults.maxBytes << QStringLiteral("select id from tipos")
        << QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa de 3 filas, el "
                          "límite del servidor; no se envió nada. Acote la consulta.");
    // 1 MiB is 1048576 bytes. The first text of 600000 fits; the second brings the total to
    // 1200000 and passes the limit.
    QTest::newRow("bytes past the limit")
        << defaults.maxRows << qint64(1024 * 1024)
        << QStringLiteral("select repeat('x', 600000) from tipos")
        << QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa de 1 MiB, el "
                          "límite del servidor; no se envió nada. Acote la consulta.");
    // Six uses of a four-row table make 4^6 = 4096 combinations, well past 1000.
    QTest::newRow("a join past the limit")
        << qint64(1000) << defaults.maxBytes
        << QStringLiteral("select t.id from tipos t, tipos u, tipos v, tipos w, tipos x, tipos y")
        << QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa de 1000 filas, el "
                          "límite del servidor; no se envió nada. Acote la consulta.");
}

void TstPgColumns::readingStopsAtTheLimits()
{
    QFETCH(qint64, maxRows);
    QFETCH(qint64, maxBytes);
    QFETCH(QString, statement);
    QFETCH(QString, refusal);
    m_storage->setReadLimits({maxRows, maxBytes, ReadLimits().statementTimeout});
    // The storage is shared and the checks below can return early, so the default limits are
    // restored by a guard on whichever way out is taken.
    const auto restore = qScopeGuard([this] { m_storage->setReadLimits({}); });

    compareBoundedRead(*m_storage, statement, refusal, kTables, kProvider);
    // A failed check inside the helper returns only from the helper, so this test has to stop by
    // itself.
    if (QTest::currentTestFailed())
        return;
    // Shows the connection still answers after a refusal. The 1 is the number of result rows, not
    // the count they carry.
    QCOMPARE(m_storage->query(QStringLiteral("select count(*) from tipos")).rows.size(), 1);
}

// Rows arrive before PostgreSQL meets the failure: the read is refused whole, as a statement
// that fails before its first row, and the connection reads on.
void TstPgColumns::failureAfterSomeRowsRefusesTheRead_data()
{
    QTest::addColumn<QString>("statement");
    // Ids 1 and 2 give 10 / 2 = 5 and 10 / 1 = 10; id 3 divides by zero.
    QTest::newRow("division by zero on the third row")
        << QStringLiteral("select id, 10 / (3 - id) as cociente from tipos");
    // The text to convert depends on id, so the conversion fails while rows are being read and not
    // when the statement is parsed.
    QTest::newRow("a text that is no number on the third row")
        << QStringLiteral("select (case when id = 3 then 'x' else '1' end)::int as n from tipos");
}

void TstPgColumns::failureAfterSomeRowsRefusesTheRead()
{
    QFETCH(QString, statement);
    // The message includes PostgreSQL's own reason, so it is taken from a first run; the helper is
    // then given it as the refusal to expect.
    const QString refusal
        = refusalOf([&] { m_storage->clientSelectColumns(statement, {}, kTables, kProvider); });
    QVERIFY2(refusal.startsWith(QStringLiteral("Consulta rechazada (DtsPPrueba): ")),
             qPrintable(refusal));
    compareBoundedRead(*m_storage, statement, refusal, kTables, kProvider);
}

QTEST_GUILESS_MAIN(TstPgColumns)
#include "tst_pgcolumns.moc"
