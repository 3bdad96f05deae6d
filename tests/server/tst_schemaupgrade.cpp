// The versioned schema on both storages: a database made before versions were recorded comes
// forward with every byte of its data, new databases start at the latest version, and the server
// refuses a database whose schema it does not know.

#include "server/MenuHistory.h"
#include "server/MenuServer.h"
#include "server/Schema.h"
#include "server/SchemaUpgrade.h"
#include "server/Storage.h"

#include "platform/remote/AppServer.h"
#include "tests/support/PgCluster.h"
#include "tests/support/Refusal.h"
#include "tests/support/ToolRun.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::server;

namespace {

// The tables exactly as `rulfex-server init` made them before the schema carried a version.
const char *const unversionedSqliteTables[] = {
    "CREATE TABLE IF NOT EXISTS gn_gusua (\n  cod_gusu SMALLINT NOT NULL,\n  nom_gusu "
    "VARCHAR(40),\n  act_usua VARCHAR(8),\n  act_hora TIMESTAMP,\n  act_esta VARCHAR(1),\n  "
    "PRIMARY KEY (cod_gusu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_gmenu (\n  cod_gusu SMALLINT NOT NULL,\n  cod_menu "
    "VARCHAR(20) NOT NULL,\n  nom_menu VARCHAR(40),\n  cod_nodo VARCHAR(20),\n  cod_prog "
    "VARCHAR(8),\n  act_usua VARCHAR(8),\n  act_hora TIMESTAMP,\n  act_esta VARCHAR(1),\n  "
    "PRIMARY KEY (cod_gusu, cod_menu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_modul (\n  cod_modu SMALLINT NOT NULL,\n  nom_modu "
    "VARCHAR(40),\n  ins_modu VARCHAR(1),\n  PRIMARY KEY (cod_modu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_progr (\n  cod_prog VARCHAR(8) NOT NULL,\n  nom_prog "
    "VARCHAR(40),\n  cod_modu SMALLINT,\n  PRIMARY KEY (cod_prog)\n)",
    "CREATE TABLE IF NOT EXISTS GN_EMPRE (\n  COD_EMPR SMALLINT NOT NULL,\n  INI_EMPR CHAR(10) "
    "NOT NULL,\n  NOM_EMPR CHAR(80) NOT NULL,\n  BMP_REPO BLOB,\n  NIT_EMPR DOUBLE PRECISION NOT "
    "NULL,\n  PAI_EMPR SMALLINT,\n  EMP_DEFA CHAR(1),\n  PRIMARY KEY (COD_EMPR)\n)",
    "CREATE TABLE IF NOT EXISTS gn_usuar (\n  cod_usua VARCHAR(8) NOT NULL,\n  nom_usua "
    "VARCHAR(40),\n  cla_usua VARCHAR(128),\n  tip_usua VARCHAR(2),\n  aud_usua VARCHAR(1),\n  "
    "cod_gusu SMALLINT,\n  cod_empr VARCHAR(10),\n  PRIMARY KEY (cod_usua)\n)",
};

// The same six tables as PostgreSQL stored them: BYTEA for the blob, TIMESTAMP(3) to keep
// milliseconds, and COLLATE "C", which orders text by its bytes as SQLite does by default. The
// column order must match the SQLite list, because fillUnversioned() inserts by position into
// both. Adjacent literals join into one statement, so the commas at the line ends alone separate
// the tables.
const char *const unversionedPgTables[] = {
    "CREATE TABLE IF NOT EXISTS gn_gusua (\n  cod_gusu SMALLINT NOT NULL,\n  nom_gusu "
    "VARCHAR(40) COLLATE \"C\",\n  act_usua VARCHAR(8) COLLATE \"C\",\n  act_hora "
    "TIMESTAMP(3),\n  act_esta VARCHAR(1) COLLATE \"C\",\n  PRIMARY KEY (cod_gusu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_gmenu (\n  cod_gusu SMALLINT NOT NULL,\n  cod_menu "
    "VARCHAR(20) COLLATE \"C\" NOT NULL,\n  nom_menu VARCHAR(40) COLLATE \"C\",\n  cod_nodo "
    "VARCHAR(20) COLLATE \"C\",\n  cod_prog VARCHAR(8) COLLATE \"C\",\n  act_usua VARCHAR(8) "
    "COLLATE \"C\",\n  act_hora TIMESTAMP(3),\n  act_esta VARCHAR(1) COLLATE \"C\",\n  PRIMARY "
    "KEY (cod_gusu, cod_menu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_modul (\n  cod_modu SMALLINT NOT NULL,\n  nom_modu "
    "VARCHAR(40) COLLATE \"C\",\n  ins_modu VARCHAR(1) COLLATE \"C\",\n  PRIMARY KEY "
    "(cod_modu)\n)",
    "CREATE TABLE IF NOT EXISTS gn_progr (\n  cod_prog VARCHAR(8) COLLATE \"C\" NOT NULL,\n  "
    "nom_prog VARCHAR(40) COLLATE \"C\",\n  cod_modu SMALLINT,\n  PRIMARY KEY (cod_prog)\n)",
    "CREATE TABLE IF NOT EXISTS GN_EMPRE (\n  COD_EMPR SMALLINT NOT NULL,\n  INI_EMPR CHAR(10) "
    "COLLATE \"C\" NOT NULL,\n  NOM_EMPR CHAR(80) COLLATE \"C\" NOT NULL,\n  BMP_REPO BYTEA,\n  "
    "NIT_EMPR DOUBLE PRECISION NOT NULL,\n  PAI_EMPR SMALLINT,\n  EMP_DEFA CHAR(1) COLLATE "
    "\"C\",\n  PRIMARY KEY (COD_EMPR)\n)",
    "CREATE TABLE IF NOT EXISTS gn_usuar (\n  cod_usua VARCHAR(8) COLLATE \"C\" NOT NULL,\n  "
    "nom_usua VARCHAR(40) COLLATE \"C\",\n  cla_usua VARCHAR(128) COLLATE \"C\",\n  tip_usua "
    "VARCHAR(2) COLLATE \"C\",\n  aud_usua VARCHAR(1) COLLATE \"C\",\n  cod_gusu SMALLINT,\n  "
    "cod_empr VARCHAR(10) COLLATE \"C\",\n  PRIMARY KEY (cod_usua)\n)",
};

// The names go into the SQL unquoted, so GN_EMPRE works on both engines although PostgreSQL folds
// it to lower case.
const QStringList menuTables {
    "gn_gusua", "gn_gmenu", "gn_modul", "gn_progr", "GN_EMPRE", "gn_usuar"};

// Rows that use every column type: accents, nulls, milliseconds, a blob with a zero byte.
void fillUnversioned(Storage &storage)
{
    // The 123 ms would disappear if a step or a reader kept whole seconds only, and the comparison
    // would show it.
    const QDateTime stamp(QDate(2024, 5, 1), QTime(8, 30, 0, 123));
    using rulfex::FieldType;
    storage.execute("INSERT INTO gn_gusua VALUES (1, 'Administración', 'ADMIN', :h, 'A')",
                    {{"h", FieldType::DateTime, stamp}});
    // A group with nothing but its key, so that nulls are seen to remain nulls and not turn into
    // empty text.
    storage.execute("INSERT INTO gn_gusua VALUES (2, NULL, NULL, NULL, NULL)");
    storage.execute("INSERT INTO gn_modul VALUES (3, 'Compras «Gestión»', 'S')");
    storage.execute("INSERT INTO gn_progr VALUES ('COMPR001', 'Órdenes de compra', 3)");
    storage.execute("INSERT INTO gn_gmenu VALUES (1, '001', 'Compras', '0', NULL, 'ADMIN', :h, "
                    "'A')",
                    {{"h", FieldType::DateTime, stamp}});
    // 61 seconds later, 08:31:01.123, so the two menu rows can't exchange their times unnoticed.
    storage.execute("INSERT INTO gn_gmenu VALUES (1, '001001', 'Órdenes', '001', 'COMPR001', "
                    "'ADMIN', :h, 'M')",
                    {{"h", FieldType::DateTime, stamp.addSecs(61)}});
    // The explicit length of 7 is needed because the fifth byte is zero; without it the array
    // would end after "PNG". The .5 in the number shows whether the fraction survives.
    storage.execute("INSERT INTO GN_EMPRE VALUES (1, 'EMP', 'Empresa ñandú', :logo, 900123456.5, "
                    "57, 'S')",
                    {{"logo", FieldType::Blob, QByteArray("\x89PNG\0\xff\x01", 7)}});
    storage.execute("INSERT INTO gn_usuar VALUES ('ANA', 'Ana', '$argon2id$v=19$falso', 'US', "
                    "'N', 1, '1')");
}

// Leaves a database without any version table, holding the old tables and a few rows. The storage
// must be empty: the tables are created only if missing, but the rows would collide with existing
// keys.
void createUnversioned(Storage &storage)
{
    if (storage.dialect() == SqlDialect::Sqlite) {
        for (const char *statement : unversionedSqliteTables)
            storage.execute(QString::fromUtf8(statement));
    } else {
        for (const char *statement : unversionedPgTables)
            storage.execute(QString::fromUtf8(statement));
    }
    fillUnversioned(storage);
}

// Every row of every menu table with its column names and types, in key order.
// The columns that steps after the first add; a database brought forward has them with their
// defaults, checked apart.
const QStringList columnsAddedByLaterSteps {QStringLiteral("blo_usua"), QStringLiteral("ver_usua")};

// Turns the contents into lines that can be compared as a whole: for each table a header with the
// columns' names, types and sizes, then one line per row. Columns named in leftOut, in lower case,
// are skipped in both the header and the rows.
QStringList dataOf(Storage &storage, const QStringList &leftOut = {})
{
    QStringList lines;
    for (const QString &table : menuTables) {
        // The first two columns cover the keys, since gn_gmenu's is made of two columns and the
        // other tables' of one. The order is therefore fixed and two readings can be compared line
        // by line.
        const rulfex::DataPacket packet
            = storage.query(QStringLiteral("SELECT * FROM %1 ORDER BY 1, 2").arg(table));
        QString header = table + QLatin1Char(':');
        for (const rulfex::FieldDef &field : packet.fields) {
            if (leftOut.contains(field.name.toLower()))
                continue;
            // Lower case makes the names independent of how the engine reports them, and it is the
            // form in which leftOut is compared.
            header += QStringLiteral(" %1/%2/%3")
                          .arg(field.name.toLower())
                          .arg(int(field.type))
                          .arg(field.size);
        }
        lines.append(header);
        for (const QVariantList &row : packet.rows) {
            QStringList values;
            for (qsizetype i = 0; i < row.size(); ++i) {
                if (leftOut.contains(packet.fields.at(i).name.toLower()))
                    continue;
                const QVariant &value = row.at(i);
                // Nulls get a mark of their own so that they differ from empty text. Blobs are
                // written in hex, which keeps the zero byte visible: the sample logo becomes
                // 89504e4700ff01. Times keep their milliseconds.
                values.append(value.isNull() ? QStringLiteral("<null>")
                                  : value.metaType().id() == QMetaType::QByteArray
                                  ? QString::fromLatin1(value.toByteArray().toHex())
                                  : value.metaType().id() == QMetaType::QDateTime
                                  ? value.toDateTime().toString(Qt::ISODateWithMs)
                                  : value.toString());
            }
            lines.append(values.join(QLatin1Char('|')));
        }
    }
    return lines;
}

// Counts the rows of the version table, one per applied step. The table must exist, so this can't
// be called on an unversioned database.
int recordedSteps(Storage &storage)
{
    return storage.query("SELECT COUNT(*) FROM rulfex_esquema").rows.value(0).value(0).toInt();
}

} // namespace

// Most functions run on both engines through freshDatabase(), which hands out an empty database
// according to the row's "postgres" column. From there a test either calls ensureSchema() for a
// new schema or createUnversioned() and then upgradeSchema() for an old one, and compares
// versions, recorded steps and contents. The PostgreSQL cluster is started once and shared, with a
// separate database for each request; the command tests use SQLite files.
class TestSchemaUpgrade : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void unversionedComesForwardWithItsData_data();
    void unversionedComesForwardWithItsData();
    void refusals_data();
    void refusals();
    void newDatabaseIsCurrent_data();
    void newDatabaseIsCurrent();
    void declaredColumnsMatchTheTableList();
    void historyRowsKeepTheirValuesAsChangesOfTheirOwn_data();
    void historyRowsKeepTheirValuesAsChangesOfTheirOwn();
    void childrenOfAParentAreFoundByIndex_data();
    void childrenOfAParentAreFoundByIndex();
    void upgradeCommand_data();
    void upgradeCommand();

private:
    void addBackendRows();
    // A new empty database of the row's backend, opened.
    std::unique_ptr<Storage> freshDatabase(QString *name = nullptr);

    // Declared first, so the directory is removed last, after the cluster has been destroyed.
    QTemporaryDir m_dir;
    std::unique_ptr<PgCluster> m_cluster;
    // Counts the databases handed out, so their names differ on the shared cluster as well as in
    // the directory.
    int m_databases = 0;
};

void TestSchemaUpgrade::initTestCase()
{
    QVERIFY(m_dir.isValid());
    registerMenuServer();
    // Started once because the rows need only separate databases, not separate servers. If it
    // doesn't start, this function fails and Qt Test runs none of the tests, the SQLite ones
    // included.
    m_cluster = std::make_unique<PgCluster>();
    QString error;
    QVERIFY2(m_cluster->start(error), qPrintable(error));
}

void TestSchemaUpgrade::cleanupTestCase()
{
    m_cluster.reset();
}

// Adds the column that freshDatabase() fetches, with one row for each engine.
void TestSchemaUpgrade::addBackendRows()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

// Reads "postgres" from the current data row, so it can be called only from tests whose data has
// that column. The name it hands back is a file path or a URL, with which the same database can be
// opened a second time.
std::unique_ptr<Storage> TestSchemaUpgrade::freshDatabase(QString *name)
{
    QFETCH(bool, postgres);
    const QString base = QStringLiteral("esquema%1").arg(++m_databases);
    QString target = m_dir.filePath(base + QStringLiteral(".sqlite"));
    if (postgres) {
        QString error;
        // QVERIFY can't be used here, as it returns without a value and this function must return
        // one. qFatal ends the run instead.
        if (!m_cluster->createDatabase(base, error))
            qFatal("%s", qPrintable(error));
        target = m_cluster->url(base);
    }
    if (name)
        *name = target;
    return openStorage(target, OpenMode::Create);
}

void TestSchemaUpgrade::unversionedComesForwardWithItsData_data()
{
    addBackendRows();
}

void TestSchemaUpgrade::unversionedComesForwardWithItsData()
{
    QString target;
    const std::unique_ptr<Storage> storage = freshDatabase(&target);
    createUnversioned(*storage);
    // Read with all columns, as the later ones don't exist yet. The readings after the upgrade
    // leave those out, which makes the two comparable.
    const QStringList before = dataOf(*storage);
    // Tables without a version record count as version 1, as opposed to 0 for a database with no
    // tables.
    QCOMPARE(storedSchemaVersion(*storage), 1);
    // refusalOf gives the message of the refusal, or an empty string if nothing was refused. The
    // message must point the user to the upgrade command.
    QVERIFY(refusalOf([&] { requireCurrentSchema(*storage); }).contains("rulfex-server upgrade"));

    upgradeSchema(*storage);
    QCOMPARE(storedSchemaVersion(*storage), currentSchemaVersion());
    // The first step gets its record too, although its tables were already there, so the count
    // equals the whole list of steps.
    QCOMPARE(recordedSteps(*storage), int(schemaSteps().size()));
    QCOMPARE(refusalOf([&] { requireCurrentSchema(*storage); }), QString());
    // Compares the columns' types and sizes as well as the rows, because dataOf() writes them into
    // the headers.
    QCOMPARE(dataOf(*storage, columnsAddedByLaterSteps), before);
    // Users brought forward are enabled, with their sessions' first credential version.
    QCOMPARE(storage->query("SELECT count(*) FROM gn_usuar WHERE blo_usua IS NULL AND ver_usua = 0")
                 .rows.value(0)
                 .value(0)
                 .toInt(),
             storage->query("SELECT count(*) FROM gn_usuar").rows.value(0).value(0).toInt());
    // The server opens the database by its name and must accept it too, not just the storage
    // already open here.
    QCOMPARE(refusalOf([&] { createMenuService(target); }), QString());

    // A second upgrade finds nothing to do and records nothing twice.
    upgradeSchema(*storage);
    QCOMPARE(recordedSteps(*storage), int(schemaSteps().size()));
    QCOMPARE(dataOf(*storage, columnsAddedByLaterSteps), before);
}

// Five states on two engines make ten rows. An empty refusal means that the schema must be
// accepted.
void TestSchemaUpgrade::refusals_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("refusal");
    for (const bool postgres : {false, true}) {
        const char *engine = postgres ? "postgresql" : "sqlite";
        // A database with no tables is sent to init; upgrade is suggested only where there are
        // tables to bring forward.
        QTest::addRow("%s, no tables", engine) << postgres << "empty"
                                               << "rulfex-server init";
        QTest::addRow("%s, unversioned", engine) << postgres << "unversioned"
                                                 << "rulfex-server upgrade";
        QTest::addRow("%s, a step short", engine) << postgres << "older"
                                                  << "rulfex-server upgrade";
        QTest::addRow("%s, newer", engine) << postgres << "newer"
                                           << "más nueva";
        QTest::addRow("%s, current", engine) << postgres << "current"
                                             << "";
    }
}

void TestSchemaUpgrade::refusals()
{
    QFETCH(QString, state);
    QFETCH(QString, refusal);
    QString target;
    const std::unique_ptr<Storage> storage = freshDatabase(&target);
    if (state == QLatin1String("unversioned")) {
        createUnversioned(*storage);
    } else if (state != QLatin1String("empty")) {
        // Starts from the current schema; the two conditions below then alter the version records
        // and leave the tables alone.
        ensureSchema(*storage);
        // Removing the last step's record is enough to look a step short, because the version is
        // read from the records.
        if (state == QLatin1String("older"))
            storage->execute("DELETE FROM rulfex_esquema WHERE version = :v",
                             {{"v", rulfex::FieldType::Integer, currentSchemaVersion()}});
        // Records one version past the latest known, as a later program would have left it.
        if (state == QLatin1String("newer"))
            storage->execute("INSERT INTO rulfex_esquema VALUES (:v, 'futura', :t)",
                             {{"v", rulfex::FieldType::Integer, currentSchemaVersion() + 1},
                              {"t", rulfex::FieldType::DateTime, QDateTime::currentDateTime()}});
    }

    const QString refused = refusalOf([&] { requireCurrentSchema(*storage); });
    if (refusal.isEmpty())
        QCOMPARE(refused, QString());
    else
        QVERIFY2(refused.contains(refusal), qPrintable(refused));
    // The server, in process as the module runs it or behind `serve`, refuses the same way.
    QCOMPARE(refusalOf([&] { createMenuService(target); }), refused);

    // An upgrade can't help here, as no step leads back from a later version. It must refuse and
    // leave the records as they were.
    if (state == QLatin1String("newer")) {
        const int steps = recordedSteps(*storage);
        QVERIFY(refusalOf([&] { upgradeSchema(*storage); }).contains("más nueva"));
        QCOMPARE(recordedSteps(*storage), steps);
    }
}

void TestSchemaUpgrade::newDatabaseIsCurrent_data()
{
    addBackendRows();
}

void TestSchemaUpgrade::newDatabaseIsCurrent()
{
    const std::unique_ptr<Storage> storage = freshDatabase();
    // A database with no tables has version 0, which is what sets it apart from an unversioned one
    // with version 1.
    QCOMPARE(storedSchemaVersion(*storage), 0);
    ensureSchema(*storage);
    QCOMPARE(storedSchemaVersion(*storage), currentSchemaVersion());
    QCOMPARE(recordedSteps(*storage), int(schemaSteps().size()));
    QCOMPARE(refusalOf([&] { requireCurrentSchema(*storage); }), QString());

    // A database upgraded from before the versions has the same tables as a new one.
    const std::unique_ptr<Storage> upgraded = freshDatabase();
    createUnversioned(*upgraded);
    upgradeSchema(*upgraded);
    // Emptied ahead of the loop, which begins with gn_gusua, so no menu row still names a group
    // when the groups are deleted.
    upgraded->execute("DELETE FROM gn_gmenu");
    for (const QString &table : menuTables)
        upgraded->execute(QStringLiteral("DELETE FROM %1").arg(table));
    // With the sample rows gone, the upgraded side consists of headers, so this compares the
    // names, order, types and sizes of the columns. Nothing is left out, as both databases have
    // the columns of the later steps.
    QCOMPARE(dataOf(*upgraded), dataOf(*storage));
}

// Covers both ways to the current schema, since the index has to exist after an upgrade as well as
// in a new database.
void TestSchemaUpgrade::childrenOfAParentAreFoundByIndex_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<bool>("fromUnversioned");
    QTest::newRow("sqlite, new") << false << false;
    QTest::newRow("sqlite, upgraded") << false << true;
    QTest::newRow("postgresql, new") << true << false;
    QTest::newRow("postgresql, upgraded") << true << true;
}

// The allocator's count of a parent's children must not scan the whole group.
void TestSchemaUpgrade::childrenOfAParentAreFoundByIndex()
{
    QFETCH(bool, postgres);
    QFETCH(bool, fromUnversioned);
    const std::unique_ptr<Storage> storage = freshDatabase();
    if (fromUnversioned) {
        createUnversioned(*storage);
        upgradeSchema(*storage);
    } else {
        ensureSchema(*storage);
    }
    // PostgreSQL is asked for the index definitions instead of a plan: its planner may scan a
    // table this small even when a fitting index exists, so a plan would prove little.
    if (postgres) {
        const auto found = storage->query(
            QStringLiteral("SELECT indexdef FROM pg_catalog.pg_indexes WHERE schemaname = "
                           "current_schema() AND tablename = 'gn_gmenu'"));
        QStringList definitions;
        for (const QVariantList &row : found.rows)
            definitions.append(row.value(0).toString());
        // The order of the columns counts: the group comes first and then the parent, which serves
        // a search by both.
        QVERIFY2(
            definitions.join(QLatin1Char('\n')).contains(QStringLiteral("(cod_gusu, cod_nodo)")),
            qPrintable(definitions.join(QLatin1Char('\n'))));
        return;
    }
    // SQLite explains the query without running it. The primary key also starts with cod_gusu and
    // could narrow the search to the group, but it would then read the whole group, so the plan
    // has to name the other index.
    const auto plan = storage->query(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT count(*) FROM gn_gmenu WHERE cod_gusu = 1 "
                       "AND cod_nodo = '001'"));
    QStringList steps;
    // The last column of SQLite's plan holds the readable description of the step.
    for (const QVariantList &row : plan.rows)
        steps.append(row.constLast().toString());
    // The text also matches "COVERING INDEX gn_gmenu_nodo", which is how SQLite words it when the
    // index alone answers the query.
    QVERIFY2(steps.join(QLatin1Char('\n')).contains(QStringLiteral("INDEX gn_gmenu_nodo")),
             qPrintable(steps.join(QLatin1Char('\n'))));
}

void TestSchemaUpgrade::historyRowsKeepTheirValuesAsChangesOfTheirOwn_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

// A database that recorded history before the rows carried their change's number keeps every
// row, each one a change of its own.
void TestSchemaUpgrade::historyRowsKeepTheirValuesAsChangesOfTheirOwn()
{
    const std::unique_ptr<Storage> storage = freshDatabase();
    ensureSchema(*storage);
    // Back to what the history step left.
    storage->execute(QStringLiteral("DROP INDEX gn_hmenu_camb"));
    // The index is dropped before the column because SQLite refuses to drop a column that an index
    // still uses.
    storage->execute(QStringLiteral("ALTER TABLE gn_hmenu DROP COLUMN num_camb"));
    // This trigger is dropped on PostgreSQL alone.
    if (storage->dialect() == rulfex::server::SqlDialect::PostgreSql)
        storage->execute(QStringLiteral("DROP TRIGGER gn_hmenu_numero ON gn_hmenu"));
    // Without the later records the stored version is 7, so upgradeSchema() runs the steps after
    // it again. The objects those steps create had to be removed first, or they would be in the
    // way.
    storage->execute(QStringLiteral("DELETE FROM rulfex_esquema WHERE version > 7"));
    // The numbers leave a gap on purpose: an upgrade that numbered the changes by counting rows
    // would give 1 and 2 instead of 4 and 9.
    for (const int number : {4, 9})
        storage->execute(
            QStringLiteral("INSERT INTO gn_hmenu (num_hist, fec_hist, usu_hist, "
                           "ord_hist, acc_hist, cod_gusu, nue_menu, nue_nomb) "
                           "VALUES (:n, :f, 'ADMIN', 'menu import', 'A', 1, '001', "
                           "'Ventas')"),
            {{QStringLiteral("n"), rulfex::FieldType::LargeInt, number},
             {QStringLiteral("f"), rulfex::FieldType::DateTime, QDateTime::currentDateTime()}});
    QCOMPARE(storedSchemaVersion(*storage), 7);

    upgradeSchema(*storage);

    QCOMPARE(storedSchemaVersion(*storage), currentSchemaVersion());
    const rulfex::DataPacket rows = storage->query(QStringLiteral(
        "SELECT num_hist, num_camb, usu_hist, nue_nomb FROM gn_hmenu ORDER BY num_hist"));
    QCOMPARE(rows.rows.size(), 2);
    for (const QVariantList &row : rows.rows) {
        // Each old row becomes a change of its own, so its change number equals its record number.
        QCOMPARE(row.at(1).toLongLong(), row.at(0).toLongLong());
        QCOMPARE(row.at(2).toString(), QStringLiteral("ADMIN"));
        QCOMPARE(row.at(3).toString(), QStringLiteral("Ventas"));
    }
    // A record written after the upgrade takes a number past the rows it found.
    storage->inWriteTransaction([&] {
        // The missing first state means that the node didn't exist before, so this records a
        // creation. It is done inside a write transaction, as a part of the change that it
        // describes.
        recordNodeChanges(
            *storage,
            1,
            {{std::nullopt,
              NodeState {
                  QStringLiteral("002"), QStringLiteral("Compras"), QStringLiteral("0"), {}}}},
            QStringLiteral("ADMIN"),
            QStringLiteral("alta"));
    });
    // The next number follows the highest one found: 9 + 1 = 10. Numbering that went on from the
    // count of rows would give 3.
    QCOMPARE(storage->query(QStringLiteral("SELECT MAX(num_hist) FROM gn_hmenu"))
                 .rows.value(0)
                 .value(0)
                 .toLongLong(),
             10);
}

// What the apply path checks values against is what the steps really created.
void TestSchemaUpgrade::declaredColumnsMatchTheTableList()
{
    const std::unique_ptr<Storage> storage
        = openStorage(m_dir.filePath(QStringLiteral("columnas.sqlite")), OpenMode::Create);
    ensureSchema(*storage);
    for (const TableDef &table : schemaTables()) {
        // "notnull" is quoted because SQLite also knows it as an operator.
        const rulfex::DataPacket columns = storage->query(
            QStringLiteral("SELECT name, type, \"notnull\" FROM pragma_table_info('%1')")
                .arg(table.name));
        // Checked before the loop, so that table.columns.at(i) stays within the list.
        QCOMPARE(columns.rows.size(), table.columns.size());
        for (qsizetype i = 0; i < columns.rows.size(); ++i) {
            const QVariantList &row = columns.rows.at(i);
            // Reads a declaration such as VARCHAR(40) back into a field with type and size, which
            // can then be compared with the listed one.
            const rulfex::FieldDef declared
                = fieldFromDeclaredType(row.at(0).toString(), row.at(1).toString());
            // Matched by position, so a column listed in a different order fails even if it
            // exists.
            const rulfex::FieldDef &listed = table.columns.at(i);
            QCOMPARE(declared.name, listed.name);
            QCOMPARE(int(declared.type), int(listed.type));
            QCOMPARE(declared.size, listed.size);
            QCOMPARE(row.at(2).toInt() != 0, listed.required);
        }
    }
}

// The exit codes are 0 for an upgrade done or not needed, 1 for a schema that can't be upgraded, 2
// for wrong arguments and 3 for a file that isn't there.
void TestSchemaUpgrade::upgradeCommand_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    QTest::newRow("unversioned") << "unversioned" << 0 << "Esquema actualizado";
    QTest::newRow("current") << "current" << 0 << "ya tiene la versión";
    QTest::newRow("newer") << "newer" << 1 << "más nueva";
    QTest::newRow("no tables") << "empty" << 1 << "rulfex-server init";
    QTest::newRow("no such file") << "missing" << 3 << "no existe";
    QTest::newRow("no --db") << "usage" << 2 << "Falta la opción --db";
}

void TestSchemaUpgrade::upgradeCommand()
{
    QFETCH(QString, state);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString path = m_dir.filePath(QStringLiteral("orden-%1.sqlite").arg(state));
    QStringList before;
    // These two states must not create a file: one checks that the command doesn't create it
    // either, the other gives no path at all.
    if (state != QLatin1String("missing") && state != QLatin1String("usage")) {
        // Lives only inside this block, so the database is closed before the command opens it.
        const std::unique_ptr<Storage> storage = openStorage(path, OpenMode::Create);
        if (state == QLatin1String("unversioned"))
            createUnversioned(*storage);
        if (state == QLatin1String("current") || state == QLatin1String("newer"))
            ensureSchema(*storage);
        if (state == QLatin1String("newer"))
            storage->execute("INSERT INTO rulfex_esquema VALUES (:v, 'futura', :t)",
                             {{"v", rulfex::FieldType::Integer, currentSchemaVersion() + 1},
                              {"t", rulfex::FieldType::DateTime, QDateTime::currentDateTime()}});
        // The empty state has no tables to read, so "before" stays empty and the comparison at the
        // end is skipped.
        if (state != QLatin1String("empty"))
            before = dataOf(*storage,
                            state == QLatin1String("unversioned") ? columnsAddedByLaterSteps
                                                                  : QStringList {});
    }

    // The usage case leaves out --db altogether.
    const ToolRun run
        = runServerTool(state == QLatin1String("usage") ? QStringList {"upgrade"}
                                                        : QStringList {"upgrade", "--db", path});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY2((exitCode == 0 ? run.out : run.err).contains(message), qPrintable(run.out + run.err));
    // Opening a missing database must not create it; otherwise a mistyped path would leave a new,
    // empty file behind.
    if (state == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(path));
    // Applies to the unversioned, current and newer states. For the newer one it shows that a
    // refused upgrade left the data alone.
    if (!before.isEmpty()) {
        const std::unique_ptr<Storage> storage = openStorage(path);
        // Leaves out the same columns as the first reading. Only the unversioned database gains
        // them during the command, so the other states are compared in full.
        QCOMPARE(dataOf(*storage,
                        state == QLatin1String("unversioned") ? columnsAddedByLaterSteps
                                                              : QStringList {}),
                 before);
        // The newer state also gets here, but its schema is still refused, so acceptance is
        // checked only after a success.
        if (exitCode == 0)
            QCOMPARE(refusalOf([&] { requireCurrentSchema(*storage); }), QString());
    }
}

QTEST_GUILESS_MAIN(TestSchemaUpgrade)
#include "tst_schemaupgrade.moc"
