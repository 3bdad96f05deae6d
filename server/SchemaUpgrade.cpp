#include "server/SchemaUpgrade.h"
#include "server/MenuHistory.h"
#include "server/PgReaderRole.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QRegularExpression>

#include <optional>

namespace rulfex::server {

namespace {

// Lets one upgrade at a time run on a PostgreSQL database; SQLite's write transaction already
// locks the whole file.
constexpr qint64 upgradeLock = 0x72756c6676; // "rulfv"

// The tables as the first version made them, written for SQLite; baselineStatement() turns them
// into PostgreSQL's. Kept as they were: later versions change them through their own steps.
const char *const baselineTables[] = {
    R"(CREATE TABLE IF NOT EXISTS gn_gusua (
  cod_gusu SMALLINT NOT NULL,
  nom_gusu VARCHAR(40),
  act_usua VARCHAR(8),
  act_hora TIMESTAMP,
  act_esta VARCHAR(1),
  PRIMARY KEY (cod_gusu)
))",
    R"(CREATE TABLE IF NOT EXISTS gn_gmenu (
  cod_gusu SMALLINT NOT NULL,
  cod_menu VARCHAR(20) NOT NULL,
  nom_menu VARCHAR(40),
  cod_nodo VARCHAR(20),
  cod_prog VARCHAR(8),
  act_usua VARCHAR(8),
  act_hora TIMESTAMP,
  act_esta VARCHAR(1),
  PRIMARY KEY (cod_gusu, cod_menu)
))",
    R"(CREATE TABLE IF NOT EXISTS gn_modul (
  cod_modu SMALLINT NOT NULL,
  nom_modu VARCHAR(40),
  ins_modu VARCHAR(1),
  PRIMARY KEY (cod_modu)
))",
    R"(CREATE TABLE IF NOT EXISTS gn_progr (
  cod_prog VARCHAR(8) NOT NULL,
  nom_prog VARCHAR(40),
  cod_modu SMALLINT,
  PRIMARY KEY (cod_prog)
))",
    R"(CREATE TABLE IF NOT EXISTS GN_EMPRE (
  COD_EMPR SMALLINT NOT NULL,
  INI_EMPR CHAR(10) NOT NULL,
  NOM_EMPR CHAR(80) NOT NULL,
  BMP_REPO BLOB,
  NIT_EMPR DOUBLE PRECISION NOT NULL,
  PAI_EMPR SMALLINT,
  EMP_DEFA CHAR(1),
  PRIMARY KEY (COD_EMPR)
))",
    R"(CREATE TABLE IF NOT EXISTS gn_usuar (
  cod_usua VARCHAR(8) NOT NULL,
  nom_usua VARCHAR(40),
  cla_usua VARCHAR(128),
  tip_usua VARCHAR(2),
  aud_usua VARCHAR(1),
  cod_gusu SMALLINT,
  cod_empr VARCHAR(10),
  PRIMARY KEY (cod_usua)
))",
};

// On PostgreSQL text compares byte by byte, as on SQLite, and timestamps keep milliseconds.
QString baselineStatement(const char *sqliteText, SqlDialect dialect)
{
    QString text = QString::fromLatin1(sqliteText);
    if (dialect == SqlDialect::Sqlite)
        return text;
    static const QRegularExpression sizedText(QStringLiteral(R"(\b((?:VAR)?CHAR\(\d+\)))"));
    static const QRegularExpression timestamp(QStringLiteral(R"(\bTIMESTAMP\b)"));
    static const QRegularExpression blob(QStringLiteral(R"(\bBLOB\b)"));
    text.replace(sizedText, QStringLiteral("\\1 COLLATE \"C\""));
    text.replace(timestamp, QStringLiteral("TIMESTAMP(3)"));
    text.replace(blob, QStringLiteral("BYTEA"));
    return text;
}

void createBaselineTables(Storage &storage)
{
    for (const char *table : baselineTables)
        storage.execute(baselineStatement(table, storage.dialect()));
}

// blo_usua 'S' keeps a user out; ver_usua changes whenever a password changes or the user is
// disabled, so that every server ends the sessions opened before.
void addUserAccessColumns(Storage &storage)
{
    const QString flag = storage.dialect() == SqlDialect::PostgreSql
        ? QStringLiteral("VARCHAR(1) COLLATE \"C\"")
        : QStringLiteral("VARCHAR(1)");
    storage.execute(QStringLiteral("ALTER TABLE gn_usuar ADD COLUMN blo_usua %1").arg(flag));
    storage.execute(
        QStringLiteral("ALTER TABLE gn_usuar ADD COLUMN ver_usua INTEGER NOT NULL DEFAULT 0"));
}

// The code allocator counts a parent's children and the tree reads a group by parent: without
// this index both scan the whole group, and building a large group one add at a time grows with
// the square of its size.
void indexNodesByParent(Storage &storage)
{
    storage.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS gn_gmenu_nodo ON gn_gmenu (cod_gusu, cod_nodo)"));
}

// Failed logins per user name and per address, shared by every server over the database.
void addLoginFailureTable(Storage &storage)
{
    storage.execute(QStringLiteral("CREATE TABLE rulfex_intentos (\n"
                                   "  clave VARCHAR(200) NOT NULL,\n"
                                   "  fallos INTEGER NOT NULL,\n"
                                   "  ultimo BIGINT NOT NULL,\n"
                                   "  PRIMARY KEY (clave)\n)"));
}

bool columnExists(Storage &storage, const QString &table, const QString &column)
{
    const QString statement = storage.dialect() == SqlDialect::Sqlite
        ? QStringLiteral("SELECT 1 FROM pragma_table_info(:t) WHERE lower(name) = :c")
        : QStringLiteral("SELECT 1 FROM information_schema.columns WHERE table_schema = "
                         "current_schema() AND table_name = :t AND column_name = :c");
    return !storage
                .query(statement,
                       {{QStringLiteral("t"), FieldType::String, table},
                        {QStringLiteral("c"), FieldType::String, column}})
                .rows.isEmpty();
}

// The rows that one change wrote share a change-set number, so that the change can be undone
// whole. The history step creates the table from its current definition, so a new database has
// the column already; rows recorded before it are each a change of their own.
void addHistoryChangeSets(Storage &storage)
{
    const QString table = QStringLiteral("gn_hmenu");
    const QString column = QStringLiteral("num_camb");
    if (!columnExists(storage, table, column)) {
        storage.execute(QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 BIGINT NOT NULL DEFAULT 0")
                            .arg(table, column));
        storage.execute(QStringLiteral("UPDATE %1 SET %2 = num_hist").arg(table, column));
    }
    storage.execute(
        QStringLiteral("CREATE INDEX IF NOT EXISTS gn_hmenu_camb ON gn_hmenu (num_camb)"));
}

QList<SchemaStep> buildSteps()
{
    return {
        {1, QStringLiteral("Tablas del menú, los usuarios y el catálogo"), createBaselineTables},
        {2,
         QStringLiteral("Usuarios: marca de deshabilitado y versión de la clave, para cerrar sus "
                        "sesiones"),
         addUserAccessColumns},
        {3,
         QStringLiteral("Rol de lectura propio de la base de datos para las consultas de los "
                        "clientes (PostgreSQL)"),
         setUpReader},
        {4, QStringLiteral("Índice de los nodos de menú por nodo padre"), indexNodesByParent},
        {5,
         QStringLiteral("Intentos fallidos de entrar, por usuario y por equipo"),
         addLoginFailureTable},
        {6, QStringLiteral("Historial de los cambios de los nodos de menú"), createHistoryTable},
        {7,
         QStringLiteral("Números del historial de una secuencia, sin esperar a otros cambios "
                        "(PostgreSQL)"),
         numberHistoryFromSequence},
        {8,
         QStringLiteral("Historial: número del cambio que escribió cada fila"),
         addHistoryChangeSets},
        {9,
         QStringLiteral("Historial: la secuencia pasa de los números escritos sin ella "
                        "(PostgreSQL)"),
         pushHistorySequencePastRows},
        {10,
         QStringLiteral("Rol de lectura: comprueba las sesiones con cada consulta de los clientes "
                        "(PostgreSQL)"),
         letReaderCheckSessions},
    };
}

bool tableExists(Storage &storage, const QString &name)
{
    const QString statement = storage.dialect() == SqlDialect::Sqlite
        ? QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND lower(name) = :t")
        : QStringLiteral("SELECT 1 FROM pg_catalog.pg_tables WHERE schemaname = "
                         "current_schema() AND tablename = :t");
    return !storage.query(statement, {{QStringLiteral("t"), FieldType::String, name}})
                .rows.isEmpty();
}

const QString versionTable = QStringLiteral("rulfex_esquema");

void createVersionTable(Storage &storage)
{
    const QString timestamp = storage.dialect() == SqlDialect::PostgreSql
        ? QStringLiteral("TIMESTAMP(3)")
        : QStringLiteral("TIMESTAMP");
    storage.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n"
                                   "  version INTEGER NOT NULL,\n"
                                   "  descripcion VARCHAR(200) NOT NULL,\n"
                                   "  aplicada %2 NOT NULL,\n"
                                   "  PRIMARY KEY (version)\n)")
                        .arg(versionTable, timestamp));
}

void recordStep(Storage &storage, const SchemaStep &step)
{
    storage.execute(QStringLiteral("INSERT INTO %1 (version, descripcion, aplicada) "
                                   "VALUES (:v, :d, :t)")
                        .arg(versionTable),
                    {{QStringLiteral("v"), FieldType::Integer, step.version},
                     {QStringLiteral("d"), FieldType::String, step.description},
                     {QStringLiteral("t"), FieldType::DateTime, QDateTime::currentDateTime()}});
}

// The last step the database records; none in one made before versions were recorded.
std::optional<int> recordedVersion(Storage &storage)
{
    if (!tableExists(storage, versionTable))
        return std::nullopt;
    const QVariant last
        = storage.query(QStringLiteral("SELECT MAX(version) FROM %1").arg(versionTable))
              .rows.value(0)
              .value(0);
    if (last.isNull())
        return std::nullopt;
    return last.toInt();
}

// One upgrade at a time on a PostgreSQL database. The advisory lock needs no table, but a login
// may have lost the right to it (the reader's design takes it from PUBLIC); the version table's
// lock then does the same.
void lockForUpgrade(Storage &storage)
{
    const QVariant mayLock
        = storage
              .query(QStringLiteral("SELECT has_function_privilege(current_user, "
                                    "'pg_catalog.pg_advisory_xact_lock(bigint)', 'EXECUTE')"))
              .rows.value(0)
              .value(0);
    if (mayLock.toString() == QLatin1String("t")) {
        storage.query(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(upgradeLock));
        return;
    }
    createVersionTable(storage);
    storage.execute(QStringLiteral("LOCK TABLE %1 IN SHARE ROW EXCLUSIVE MODE").arg(versionTable));
}

[[noreturn]] void refuseNewer(int stored)
{
    throw Exception(
        QStringLiteral("La base de datos tiene la versión %1 del esquema, más nueva que "
                       "la %2 que conoce este programa; actualice rulfex-server y el "
                       "módulo antes de usarla.")
            .arg(stored)
            .arg(currentSchemaVersion()));
}

} // namespace

const QList<SchemaStep> &schemaSteps()
{
    static const QList<SchemaStep> steps = buildSteps();
    return steps;
}

int currentSchemaVersion()
{
    return schemaSteps().constLast().version;
}

int storedSchemaVersion(Storage &storage)
{
    if (const std::optional<int> recorded = recordedVersion(storage))
        return *recorded;
    return tableExists(storage, QStringLiteral("gn_gmenu")) ? 1 : 0;
}

void upgradeSchema(Storage &storage)
{
    storage.inWriteTransaction([&storage] {
        if (storage.dialect() == SqlDialect::PostgreSql)
            lockForUpgrade(storage);
        // Read under the lock: another upgrade may have finished while this one waited.
        const bool recorded = recordedVersion(storage).has_value();
        const int stored = storedSchemaVersion(storage);
        if (stored > currentSchemaVersion())
            refuseNewer(stored);
        if (recorded && stored == currentSchemaVersion())
            return;
        createVersionTable(storage);
        for (const SchemaStep &step : schemaSteps()) {
            // A database made before versions were recorded holds the first step's tables:
            // the step still runs (it only adds what is missing) and is recorded.
            if (recorded && step.version <= stored)
                continue;
            step.apply(storage);
            recordStep(storage, step);
        }
    });
}

void requireCurrentSchema(Storage &storage)
{
    const int stored = storedSchemaVersion(storage);
    if (stored == 0)
        throw Exception(
            QStringLiteral("La base de datos no tiene las tablas del servidor de menús; "
                           "créelas con «rulfex-server init --db ...»."));
    if (stored > currentSchemaVersion())
        refuseNewer(stored);
    if (!recordedVersion(storage))
        throw Exception(QStringLiteral("La base de datos se creó con una versión anterior del "
                                       "servidor de menús, que no registraba la del esquema; "
                                       "actualícela con «rulfex-server upgrade --db ...»."));
    if (stored < currentSchemaVersion())
        throw Exception(QStringLiteral("La base de datos tiene la versión %1 del esquema y este "
                                       "programa usa la %2; actualícela con «rulfex-server "
                                       "upgrade --db ...».")
                            .arg(stored)
                            .arg(currentSchemaVersion()));
}

} // namespace rulfex::server
