// How the SQLite storage reads a client statement: the column packet it builds while stepping must
// be the one the generic packer makes from the typed rows of the same statement, compared as they
// go on the wire, byte for byte; and the reading stops, refusing the whole result, past its rows,
// its bytes, its time or once its caller stops waiting, the storage staying usable afterwards.

#include "StorageReadChecks.h"
#include "platform/dataset/Exception.h"
#include "platform/remote/CallCancellation.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "server/SqliteStorage.h"
#include "tests/support/CrossJoin.h"
#include "tests/support/Refusal.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace rulfex;
using namespace rulfex::server;

namespace {

const QStringList kTables {QStringLiteral("tipos"), QStringLiteral("bordes")};
const QString kProvider = QStringLiteral("DtsPPrueba");

// A join of `copies` copies of tipos: rows enough that only a limit ends it.
QString crossJoin(int copies, const QString &selected)
{
    return ::crossJoin(QStringLiteral("tipos"), copies, selected);
}

} // namespace

class TstSqliteRead : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void packedAsTheRowsWouldBe_data();
    void packedAsTheRowsWouldBe();
    void boundedReading_data();
    void boundedReading();
    void packedValuesCountAsThePacketTakesThem_data();
    void packedValuesCountAsThePacketTakesThem();
    void cancelledCallStopsTheStatement();
    void keptStatementIsNotAnotherProvidersToRead();
    void keptStatementIsCheckedAgainAfterASchemaChange();
    void keptStatementReadsResultsOfAnySize();
    void keptStatementTakesTheColumnsDeclaredAnew_data();
    void keptStatementTakesTheColumnsDeclaredAnew();

private:
    QTemporaryDir m_dir;
    std::unique_ptr<SqliteStorage> m_storage;
};

void TstSqliteRead::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_storage = std::make_unique<SqliteStorage>(m_dir.filePath(QStringLiteral("tipos.sqlite")),
                                                OpenMode::Create);
    m_storage->execute(QStringLiteral(
        "CREATE TABLE tipos (id INTEGER PRIMARY KEY, corto SMALLINT, entero INTEGER, "
        "largo BIGINT, texto TEXT, variable VARCHAR(20), fijo CHAR(3), hora TIMESTAMP, "
        "doble DOUBLE, bytes BLOB, vacia INTEGER, cambia INTEGER, sin_tipo)"));
    // Row 1 holds what each declared type expects; the others nulls, edges, and values of
    // another type (a column that changes its kind after typed values).
    m_storage->execute(QStringLiteral(
        "INSERT INTO tipos VALUES "
        "(1, -32768, -2147483648, -9223372036854775808, 'Gestión «Compras» ñ €', 'a', 'A', "
        "'2024-02-29T23:59:59.999', 1.5, x'00ff41', NULL, 7, 3), "
        "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 8, 'tres'), "
        "(3, 32767, 2147483647, 9223372036854775807, '', '', '   ', '1899-12-30T00:00:00', "
        "-0.0, x'', NULL, 'nueve', 4.5), "
        "(4, 40000, 2147483648, 12, CAST(x'ff41' AS TEXT), 7, 'ZZZ', '2031-07-01 08:05:03', "
        "12, 'texto', NULL, NULL, NULL), "
        "(5, '12', ' 5 ', 1.0, 42, x'41', 'B', 'no es fecha', 'NaN', 5, NULL, 10, x'00')"));
    // Times at the calendar's edges, and texts that turn out not to be valid UTF-8 only past
    // their first plain ASCII bytes (each column's first such text, since from there on the
    // column keeps a list of values).
    m_storage->execute(QStringLiteral("CREATE TABLE bordes (id INTEGER PRIMARY KEY, hora "
                                      "TIMESTAMP, palabra VARCHAR(40), cola VARCHAR(40))"));
    m_storage->execute(QStringLiteral(
        "INSERT INTO bordes VALUES "
        "(1, '2000-02-29T12:00:00.000', 'abcdefghijklmnopq', 'abcdefghijklmnopñ'), "
        "(2, '2400-02-29T00:00:00.000', 'año', 'abcdefgh'), "
        "(3, '0001-01-01T00:00:00.000', 'ab' || CAST(x'80' AS TEXT) || 'cdefghijkl', "
        "'abcdefghijklmnop' || CAST(x'c3' AS TEXT) || 'x'), "
        "(4, '9999-12-31T23:59:59.999', 'x', 'abcdefgh' || CAST(x'ff' AS TEXT)), "
        "(5, '1582-10-10 07:08:09', '', CAST(x'e282ac' AS TEXT)), "
        "(6, '2023-02-29T12:00:00.000', NULL, CAST(x'e282' AS TEXT)), "
        "(7, '1900-02-29T00:00:00', 'ok', 'ok'), "
        "(8, '2100-02-29T00:00:00.000', 'ok', 'ok'), "
        "(9, '0000-01-01T00:00:00.000', 'ok', 'ok'), "
        "(10, '2024-04-31T10:00:00', 'ok', 'ok'), "
        "(11, '2024-13-01T10:00:00', 'ok', 'ok'), "
        "(12, '2024-12-01T24:00:00', 'ok', 'ok'), "
        "(13, '2024-12-01T23:60:00', 'ok', 'ok'), "
        "(14, '2024-12-01T23:59:60', 'ok', 'ok'), "
        "(15, '2024-00-10T10:00:00', 'ok', 'ok'), "
        "(16, '2024-01-00T10:00:00', 'ok', 'ok')"));
}

void TstSqliteRead::init()
{
    m_storage->setReadLimits({});
}

void TstSqliteRead::packedAsTheRowsWouldBe_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("every type, nulls, edges and strays")
        << QStringLiteral("select * from tipos order by id");
    QTest::newRow("each value what its type expects")
        << QStringLiteral("select * from tipos where id = 1");
    QTest::newRow("no nulls in a column") << QStringLiteral(
        "select id, corto, texto, hora from tipos where id in (1, 3) order by id");
    QTest::newRow("a kind that changes after typed rows")
        << QStringLiteral("select cambia, hora, bytes from tipos order by id");
    QTest::newRow("times written with a T or a space")
        << QStringLiteral("select id, hora from tipos where id in (1, 3, 4) order by id");
    QTest::newRow("times and texts at their edges")
        << QStringLiteral("select id, hora, palabra, cola from bordes order by id");
    // Each after a time that is one, so that it is the first of its column that is not.
    for (int id = 6; id <= 16; ++id)
        QTest::addRow("a time that names no day (%d)", id)
            << QStringLiteral("select hora from bordes where id in (1, %1) order by id").arg(id);
    QTest::newRow("no rows") << QStringLiteral("select * from tipos where id < 0");
    QTest::newRow("computed columns")
        << QStringLiteral("select count(*) as codigo, max(hora) as ultima, sum(doble) as total, "
                          "upper(texto) as mayusculas from tipos group by id % 2 order by 1");
}

void TstSqliteRead::packedAsTheRowsWouldBe()
{
    QFETCH(QString, statement);
    const ColumnPacket packed = m_storage->clientSelectColumns(statement, {}, kTables, kProvider);
    const ColumnPacket fromRows
        = columnPacketOf(m_storage->clientSelect(statement, {}, kTables, kProvider));

    compareOnTheWire(packed, fromRows);
}

void TstSqliteRead::boundedReading_data()
{
    QTest::addColumn<qint64>("maxRows");
    QTest::addColumn<qint64>("maxBytes");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("refusal"); // empty: the statement is read

    const ReadLimits defaults;
    const qint64 rows = defaults.maxRows;
    const qint64 bytes = defaults.maxBytes;
    const int timeout = int(defaults.statementTimeout.count());
    const QString pastRows = QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa "
                                            "de 4 filas, el límite del servidor; no se envió "
                                            "nada. Acote la consulta.");
    QTest::newRow("rows up to the limit")
        << qint64(5) << bytes << timeout << QStringLiteral("select id from tipos") << QString();
    QTest::newRow("one row past the limit")
        << qint64(4) << bytes << timeout << QStringLiteral("select id from tipos") << pastRows;
    QTest::newRow("a join of 8 copies past the default rows")
        << rows << bytes << timeout << crossJoin(8, QStringLiteral("t0.id"))
        << QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa de 200.000 filas, "
                          "el límite del servidor; no se envió nada. Acote la consulta.");
    QTest::newRow("bytes past the limit")
        << rows << qint64(1024 * 1024) << timeout
        << crossJoin(3, QStringLiteral("printf('%.20000c', 'x')"))
        << QStringLiteral("Consulta rechazada (DtsPPrueba): el resultado pasa de 1 MiB, el "
                          "límite del servidor; no se envió nada. Acote la consulta.");
    QTest::newRow("a join with no rows out, past its time")
        << rows << bytes << 300 << crossJoin(14, QStringLiteral("count(*)"))
        << QStringLiteral("Consulta rechazada (DtsPPrueba): la consulta tardó más de 300 "
                          "milisegundos y se canceló.");
}

void TstSqliteRead::boundedReading()
{
    QFETCH(qint64, maxRows);
    QFETCH(qint64, maxBytes);
    QFETCH(int, timeoutMs);
    QFETCH(QString, statement);
    QFETCH(QString, refusal);
    m_storage->setReadLimits({maxRows, maxBytes, std::chrono::milliseconds(timeoutMs)});

    compareBoundedRead(*m_storage, statement, refusal, kTables, kProvider);
    if (QTest::currentTestFailed())
        return;
    // Whatever stopped it, the storage still reads under the authorizer as before.
    QVERIFY(!refusalOf([&] {
                 m_storage->clientSelect(
                     QStringLiteral("select * from sqlite_master"), {}, kTables, kProvider);
             }).isEmpty());
}

// What each packed value adds to the result's bytes, the share it takes in the packet: a number
// or a time 9, a text its UTF-8 and 5, a null 1. A limit right at the sum reads; one below refuses.
void TstSqliteRead::packedValuesCountAsThePacketTakesThem_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<qint64>("bytes");

    QTest::newRow("integers") << QStringLiteral("select largo from tipos where id in (1, 3)")
                              << qint64(9 + 9);
    QTest::newRow("texts") << QStringLiteral("select texto from tipos where id in (1, 3)")
                           << qint64((4 + 27 + 1) + (4 + 0 + 1));
    QTest::newRow("times") << QStringLiteral("select hora from tipos where id in (1, 3)")
                           << qint64(9 + 9);
    QTest::newRow("nulls") << QStringLiteral("select vacia from tipos where id in (1, 2)")
                           << qint64(1 + 1);
}

void TstSqliteRead::packedValuesCountAsThePacketTakesThem()
{
    QFETCH(QString, statement);
    QFETCH(qint64, bytes);
    const ReadLimits defaults;

    m_storage->setReadLimits({defaults.maxRows, bytes, defaults.statementTimeout});
    QCOMPARE(m_storage->clientSelectColumns(statement, {}, kTables, kProvider).rowCount, 2);
    m_storage->setReadLimits({defaults.maxRows, bytes - 1, defaults.statementTimeout});
    QVERIFY(refusalOf([&] {
                m_storage->clientSelectColumns(statement, {}, kTables, kProvider);
            }).contains(QStringLiteral("el límite del servidor")));
}

void TstSqliteRead::cancelledCallStopsTheStatement()
{
    std::atomic<int> asked {0};
    {
        // The caller stops waiting once the statement has been asked a few times: mid-statement.
        const CallCancellation cancellation([&asked] { return ++asked > 3; });
        QCOMPARE(refusalOf([&] {
                     m_storage->clientSelectColumns(
                         crossJoin(14, QStringLiteral("count(*)")), {}, kTables, kProvider);
                 }),
                 QStringLiteral("Consulta cancelada (DtsPPrueba): el cliente dejó de esperarla."));
    }
    QVERIFY(asked > 3);
    QVERIFY(!CallCancellation::requested());
    QCOMPARE(m_storage->clientSelect(QStringLiteral("select id from tipos"), {}, kTables, kProvider)
                 .rows.size(),
             5);
}

void TstSqliteRead::keptStatementIsNotAnotherProvidersToRead()
{
    const QString statement = QStringLiteral("select id from tipos where id = 1");
    QCOMPARE(m_storage->clientSelectColumns(statement, {}, kTables, kProvider).rowCount, 1);
    QCOMPARE(refusalOf([&] {
                 m_storage->clientSelectColumns(
                     statement, {}, {QStringLiteral("otra")}, QStringLiteral("DtsPOtro"));
             }),
             QStringLiteral("La consulta lee la tabla tipos, que no pertenece al proveedor "
                            "DtsPOtro; el servidor no la ejecutó."));
    // The server's own statements run outside any client's rules.
    QCOMPARE(m_storage->query(QStringLiteral("select count(*) from sqlite_master")).rows.size(), 1);
}

void TstSqliteRead::keptStatementIsCheckedAgainAfterASchemaChange()
{
    const QStringList tables {QStringLiteral("cambiante")};
    const QString statement = QStringLiteral("select * from cambiante");
    m_storage->execute(QStringLiteral("CREATE TABLE cambiante (a INTEGER)"));
    m_storage->execute(QStringLiteral("INSERT INTO cambiante VALUES (1)"));
    const auto cleanUp = qScopeGuard([this] {
        const QString kind = m_storage
                                 ->query(QStringLiteral("select type from sqlite_master where "
                                                        "name = 'cambiante'"))
                                 .rows.value(0)
                                 .value(0)
                                 .toString();
        if (!kind.isEmpty())
            m_storage->execute(QStringLiteral("DROP %1 cambiante").arg(kind));
    });
    QCOMPARE(m_storage->clientSelectColumns(statement, {}, tables, kProvider).fields.size(), 1);

    m_storage->execute(QStringLiteral("ALTER TABLE cambiante ADD COLUMN b TEXT"));
    QCOMPARE(m_storage->clientSelectColumns(statement, {}, tables, kProvider).fields.size(), 2);

    // Under the same name now stands a view of a table that the provider may not read.
    m_storage->execute(QStringLiteral("DROP TABLE cambiante"));
    m_storage->execute(QStringLiteral("CREATE VIEW cambiante AS SELECT * FROM tipos"));
    QCOMPARE(refusalOf([&] { m_storage->clientSelectColumns(statement, {}, tables, kProvider); }),
             QStringLiteral("La consulta lee la tabla tipos, que no pertenece al proveedor "
                            "DtsPPrueba; el servidor no la ejecutó."));
}

// A kept statement's arrays start at the size of its last result: a larger result, a smaller
// one, none, and columns whose kind changed last time are packed as the rows would be.
void TstSqliteRead::keptStatementReadsResultsOfAnySize()
{
    const QString statement
        = QStringLiteral("select * from tipos where id >= :desde and id <= :hasta order by id");
    const QList<QPair<int, int>> ranges {{1, 1}, {1, 5}, {4, 5}, {9, 9}, {1, 5}, {2, 3}};
    for (const auto &[from, to] : ranges) {
        const ParamList params {{QStringLiteral("desde"), FieldType::Integer, from},
                                {QStringLiteral("hasta"), FieldType::Integer, to}};
        const ColumnPacket packed
            = m_storage->clientSelectColumns(statement, params, kTables, kProvider);
        const ColumnPacket fromRows
            = columnPacketOf(m_storage->clientSelect(statement, params, kTables, kProvider));
        compareOnTheWire(packed, fromRows);
        if (QTest::currentTestFailed()) {
            qWarning("ids %d to %d", from, to);
            return;
        }
    }
}

void TstSqliteRead::keptStatementTakesTheColumnsDeclaredAnew_data()
{
    QTest::addColumn<QString>("declared"); // the column's declaration after the first read
    QTest::addColumn<int>("type"); // FieldType read afterwards
    QTest::addColumn<int>("size");

    QTest::newRow("wider text") << "VARCHAR(30)" << int(FieldType::String) << 30;
    QTest::newRow("fixed text") << "CHAR(4)" << int(FieldType::FixedChar) << 4;
    QTest::newRow("number") << "BIGINT" << int(FieldType::LargeInt) << 0;
}

// The column descriptions kept with a statement are the ones of its latest preparation: a table
// made again under the same name with other declarations is read with the new ones.
void TstSqliteRead::keptStatementTakesTheColumnsDeclaredAnew()
{
    QFETCH(QString, declared);
    QFETCH(int, type);
    QFETCH(int, size);
    const QStringList tables {QStringLiteral("redeclarada")};
    const QString statement = QStringLiteral("select a from redeclarada");
    const auto cleanUp = qScopeGuard(
        [this] { m_storage->execute(QStringLiteral("DROP TABLE IF EXISTS redeclarada")); });
    m_storage->execute(QStringLiteral("CREATE TABLE redeclarada (a VARCHAR(10))"));
    m_storage->execute(QStringLiteral("INSERT INTO redeclarada VALUES ('12')"));
    const ColumnPacket before = m_storage->clientSelectColumns(statement, {}, tables, kProvider);
    QCOMPARE(before.fields.value(0).size, 10);

    m_storage->execute(QStringLiteral("DROP TABLE redeclarada"));
    m_storage->execute(QStringLiteral("CREATE TABLE redeclarada (a %1)").arg(declared));
    m_storage->execute(QStringLiteral("INSERT INTO redeclarada VALUES ('12')"));
    const ColumnPacket after = m_storage->clientSelectColumns(statement, {}, tables, kProvider);
    QCOMPARE(after.fields.size(), 1);
    QCOMPARE(int(after.fields.at(0).type), type);
    QCOMPARE(after.fields.at(0).size, size);
    QCOMPARE(after.rowCount, 1);
}

QTEST_GUILESS_MAIN(TstSqliteRead)
#include "tst_sqliteread.moc"
