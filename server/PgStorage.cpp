#include "server/PgStorage.h"
#include "server/PgClientRows.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QSet>

#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <string_view>

namespace rulfex::server {

namespace {

constexpr Oid byteaOid = 17;

// Client statements that passed the checks stay prepared on the connection under these names, up
// to this many per connection.
constexpr char clientStatementPrefix[] = "rulfex_cliente_";
constexpr int clientStatementCacheSize = 64;

// Tries at preparing a reader role, and the advisory lock that lets one session at a time do it.
constexpr int roleSetupAttempts = 3;
constexpr qint64 roleSetupLock = 0x72756c6678; // "rulfx"
constexpr int roleSetupLockTimeoutMs = 10000;

constexpr char setConfigFunction[] = "pg_catalog.set_config(text, text, boolean)";

} // namespace

// The text (or, for a blob, binary) form of a bound value; null stays null.
struct BoundValues
{
    QList<QByteArray> storage;
    std::vector<const char *> values;
    std::vector<int> lengths;
    std::vector<int> formats;
    std::vector<Oid> types;

    void add(const QVariant &value)
    {
        if (isNullValue(value)) {
            storage.append(QByteArray());
            values.push_back(nullptr);
            lengths.push_back(0);
            formats.push_back(0);
            types.push_back(0);
            return;
        }
        QByteArray bytes;
        int format = 0;
        Oid type = 0; // let the server infer the type from where the value is used
        switch (value.metaType().id()) {
        case QMetaType::QByteArray:
            bytes = value.toByteArray();
            format = 1;
            type = byteaOid;
            break;
        case QMetaType::QDateTime:
            bytes
                = value.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toLatin1();
            break;
        case QMetaType::Double:
        case QMetaType::Float:
            bytes = QByteArray::number(value.toDouble(), 'g', 17);
            break;
        case QMetaType::Bool:
            bytes = value.toBool() ? "true" : "false";
            break;
        default:
            bytes = value.toString().toUtf8();
            break;
        }
        storage.append(bytes);
        values.push_back(storage.constLast().constData());
        lengths.push_back(int(storage.constLast().size()));
        formats.push_back(format);
        types.push_back(type);
    }
};

BoundValues bind(const PositionalStatement &positional, const ParamList &params)
{
    BoundValues bound;
    for (const QString &name : positional.names)
        bound.add(boundValue(params, name));
    return bound;
}

namespace {

// What a plan reads: the tables it scans (a view shows as the tables under it) and the functions
// it scans as row sources (system views such as pg_settings are functions underneath).
struct PlanReads
{
    QSet<QString> relations;
    QStringList functions;
};

void collectReads(const QJsonValue &node, PlanReads &reads)
{
    if (node.isArray()) {
        for (const QJsonValue &item : node.toArray())
            collectReads(item, reads);
        return;
    }
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    const QString nodeType = object.value(QLatin1String("Node Type")).toString();
    if (nodeType == QLatin1String("Function Scan")
        || nodeType == QLatin1String("Table Function Scan")) {
        const QString name = object.value(QLatin1String("Function Name")).toString();
        reads.functions.append(name.isEmpty() ? nodeType : name);
    }
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("Relation Name"))
            reads.relations.insert(it.value().toString().toLower());
        else
            collectReads(it.value(), reads);
    }
}

QString sqlState(const pg_result *result)
{
    const char *state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    return state ? QString::fromLatin1(state) : QString();
}

} // namespace

void PgStorage::ResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

PgStorage::PgStorage(const QString &url)
{
    m_conn = PQconnectdb(url.toUtf8().constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString reason = m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()
                                      : QStringLiteral("sin memoria");
        PQfinish(m_conn);
        m_conn = nullptr;
        // The URL may carry a password: the message names the failure, never the URL.
        throw Exception(
            QStringLiteral("No se pudo abrir la base de datos PostgreSQL: %1").arg(reason));
    }
    PQsetClientEncoding(m_conn, "UTF8");
    // Notices ("relation already exists, skipping" ...) tell an operator nothing: errors come back
    // as results and are reported from there.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
    runOrThrow(QStringLiteral("SET datestyle = 'ISO, YMD'"));
}

PgStorage::~PgStorage()
{
    PQfinish(m_conn);
}

void PgStorage::fail(pg_result *result, const QString &context) const
{
    QString reason = result ? QString::fromUtf8(PQresultErrorMessage(result)).trimmed()
                            : QString::fromUtf8(PQerrorMessage(m_conn)).trimmed();
    if (reason.startsWith(QLatin1String("ERROR:")))
        reason = reason.mid(6).trimmed();
    if (sqlState(result) == QLatin1String("23505"))
        throw Exception(QStringLiteral("Ya existe un registro con esa clave; no se guardó."));
    throw Exception(context.isEmpty() ? reason : QStringLiteral("%1: %2").arg(context, reason));
}

PgStorage::ResultPtr PgStorage::run(const QString &statement, const ParamList &params)
{
    useOwnSettings();
    const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
    BoundValues bound = bind(positional, params);
    ResultPtr result(PQexecParams(m_conn,
                                  positional.text.toUtf8().constData(),
                                  int(bound.values.size()),
                                  bound.types.data(),
                                  bound.values.data(),
                                  bound.lengths.data(),
                                  bound.formats.data(),
                                  0));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(result.get(), {});
    return result;
}

PgStorage::ResultPtr PgStorage::execText(const QString &sql)
{
    return ResultPtr(PQexec(m_conn, sql.toUtf8().constData()));
}

PgStorage::ResultPtr PgStorage::runPlain(const QString &sql)
{
    useOwnSettings();
    return execText(sql);
}

namespace {

// What takes the session back from the reader's role and settings to its own.
const QStringList &ownSettingsCommands()
{
    static const QStringList commands {QStringLiteral("RESET ROLE"),
                                       QStringLiteral("RESET default_transaction_read_only"),
                                       QStringLiteral("RESET statement_timeout"),
                                       QStringLiteral("RESET plan_cache_mode")};
    return commands;
}

} // namespace

// Back to the connection's own user and settings, for a statement of the server itself.
void PgStorage::useOwnSettings()
{
    if (m_session == SessionSettings::Own)
        return;
    ResultPtr result = execText(ownSettingsCommands().join(QStringLiteral("; ")));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        fail(result.get(), {});
    m_session = SessionSettings::Own;
    m_sessionRole.clear();
}

// BEGIN of a write transaction. After a client statement the return to the session's own settings
// goes with it, in the same round trip but committed on its own first (a sync between the two):
// a BEGIN in the same implicit transaction would stay read-only, and a rollback of the write
// would take the settings back with it.
void PgStorage::beginOwnTransaction()
{
    if (m_session == SessionSettings::Own) {
        runOrThrow(QStringLiteral("BEGIN"));
        return;
    }
    m_session = SessionSettings::Unknown;
    if (!PQenterPipelineMode(m_conn))
        fail(nullptr, {});
    const bool sent = sendCommands(ownSettingsCommands()) && PQpipelineSync(m_conn)
        && sendCommands({QStringLiteral("BEGIN")}) && PQpipelineSync(m_conn);
    ResultPtr resetError;
    ResultPtr beginError;
    ResultPtr begin;
    const bool read = sent && readSegment(int(ownSettingsCommands().size()), resetError, nullptr)
        && readSegment(1, beginError, &begin);
    PQexitPipelineMode(m_conn);
    if (read && !resetError && !beginError) {
        m_session = SessionSettings::Own;
        m_sessionRole.clear();
        return;
    }
    if (read && !beginError)
        execText(QStringLiteral("ROLLBACK")); // under settings that are not known
    fail(resetError ? resetError.get() : beginError.get(), {});
}

bool PgStorage::sendCommands(const QStringList &commands)
{
    for (const QString &command : commands) {
        if (!PQsendQueryParams(
                m_conn, command.toUtf8().constData(), 0, nullptr, nullptr, nullptr, nullptr, 0))
            return false;
    }
    return true;
}

// Every command answers with one result and a null, and the sync closes the segment. After an
// error PostgreSQL skips the rest of the segment. False when the connection failed.
bool PgStorage::readSegment(int commands, ResultPtr &firstError, ResultPtr *last)
{
    return readResults(commands, firstError, last) && readSync();
}

bool PgStorage::readResults(int commands, ResultPtr &firstError, ResultPtr *last)
{
    for (int i = 0; i < commands; ++i) {
        ResultPtr result(PQgetResult(m_conn));
        if (!result)
            return false;
        while (PGresult *extra = PQgetResult(m_conn))
            PQclear(extra);
        const ExecStatusType status = PQresultStatus(result.get());
        const bool ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok && !firstError && status != PGRES_PIPELINE_ABORTED)
            firstError = std::move(result);
        else if (last && i == commands - 1)
            *last = std::move(result);
    }
    return true;
}

bool PgStorage::readSync()
{
    const ResultPtr sync(PQgetResult(m_conn));
    return sync && PQresultStatus(sync.get()) == PGRES_PIPELINE_SYNC;
}

void PgStorage::runOrThrow(const QString &sql)
{
    ResultPtr result = runPlain(sql);
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        fail(result.get(), {});
}

DataPacket PgStorage::readAll(pg_result *result) const
{
    DataPacket packet;
    const int columns = PQnfields(result);
    for (int c = 0; c < columns; ++c)
        packet.fields.append(pgFieldOf(result, c));
    const int rows = PQntuples(result);
    packet.rows.reserve(rows);
    for (int r = 0; r < rows; ++r) {
        QVariantList row;
        row.reserve(columns);
        for (int c = 0; c < columns; ++c)
            row.append(pgValueOf(result, r, c, packet.fields.at(c).type));
        packet.rows.append(row);
    }
    return packet;
}

DataPacket PgStorage::query(const QString &statement, const ParamList &params)
{
    QMutexLocker lock(&m_mutex);
    ResultPtr result = run(statement, params);
    return readAll(result.get());
}

int PgStorage::execute(const QString &statement, const ParamList &params)
{
    QMutexLocker lock(&m_mutex);
    ResultPtr result = run(statement, params);
    return QByteArray(PQcmdTuples(result.get())).toInt();
}

void PgStorage::inWriteTransaction(const std::function<void()> &work)
{
    QMutexLocker lock(&m_mutex);
    beginOwnTransaction();
    try {
        work();
    } catch (...) {
        runPlain(QStringLiteral("ROLLBACK"));
        throw;
    }
    runOrThrow(QStringLiteral("COMMIT"));
}

// A role that may log in nowhere and only read `tables`; the connection's own user is made a
// member so that it can take the role for the length of one transaction. Every session of every
// server on the database comes here at its first read, often at the same moment: what is already
// in place is only checked, and what is missing is added by one session at a time.
QString PgStorage::readerRole(const QStringList &tables)
{
    QStringList sorted;
    for (const QString &table : tables)
        sorted.append(table.toLower());
    sorted.sort();
    const QString key = sorted.join(QLatin1Char(','));
    if (const auto it = m_roles.constFind(key); it != m_roles.constEnd())
        return *it;
    const QString role = QStringLiteral("rulfex_lee_") + sorted.join(QLatin1Char('_'));
    if (!readerRoleReady(role, sorted)) {
        // Roles belong to the whole cluster: a server on another database may create the same
        // one between our check and our CREATE ROLE. The second try then finds it.
        for (int attempt = 1;; ++attempt) {
            try {
                prepareReaderRole(role, sorted);
                break;
            } catch (const Exception &) {
                if (attempt == roleSetupAttempts)
                    throw;
            }
        }
    }
    if (!readerRoleReady(role, sorted))
        throw Exception(QStringLiteral(
            "El servidor de menús no puede limitar las consultas de los clientes en esta base de "
            "datos. Un administrador debe ejecutar en ella: REVOKE EXECUTE ON FUNCTION "
            "pg_catalog.set_config(text, text, boolean) FROM PUBLIC"));
    m_roles.insert(key, role);
    return role;
}

// A role that can run set_config() can set "role" back to the connection's own user in the middle
// of its statement, and read or do as that user from there on: the reader must not have it.
bool PgStorage::readerRoleReady(const QString &role, const QStringList &tables)
{
    QString condition = QStringLiteral("pg_has_role(CURRENT_USER, rolname, 'MEMBER') AND NOT "
                                       "has_function_privilege(rolname, "
                                       "'%1', 'EXECUTE')")
                            .arg(QLatin1String(setConfigFunction));
    ParamList params {{QStringLiteral("r"), FieldType::String, role}};
    for (qsizetype i = 0; i < tables.size(); ++i) {
        condition += QStringLiteral(" AND has_table_privilege(rolname, :t%1, 'SELECT')").arg(i);
        params.append({QStringLiteral("t%1").arg(i), FieldType::String, tables.at(i)});
    }
    ResultPtr ready
        = run(QStringLiteral("SELECT %1 FROM pg_roles WHERE rolname = :r").arg(condition), params);
    return PQntuples(ready.get()) == 1 && PQgetvalue(ready.get(), 0, 0)[0] == 't';
}

void PgStorage::prepareReaderRole(const QString &role, const QStringList &tables)
{
    runOrThrow(QStringLiteral("BEGIN"));
    try {
        // GRANT rewrites the table's catalog row even when the privilege is there already; two
        // sessions doing it at once make one of them fail.
        runOrThrow(QStringLiteral("SET LOCAL lock_timeout = %1").arg(roleSetupLockTimeoutMs));
        runOrThrow(QStringLiteral("SELECT pg_advisory_xact_lock(%1)").arg(roleSetupLock));
        ResultPtr exists = run(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = :r"),
                               {{QStringLiteral("r"), FieldType::String, role}});
        if (PQntuples(exists.get()) == 0)
            runOrThrow(QStringLiteral("CREATE ROLE %1 NOLOGIN").arg(role));
        for (const QString &table : tables)
            runOrThrow(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, role));
        ResultPtr member = run(QStringLiteral("SELECT pg_has_role(CURRENT_USER, :r, 'MEMBER')"),
                               {{QStringLiteral("r"), FieldType::String, role}});
        if (PQgetvalue(member.get(), 0, 0)[0] != 't')
            runOrThrow(QStringLiteral("GRANT %1 TO CURRENT_USER").arg(role));
        // Everyone may run set_config() unless told otherwise. Only the function's owner (a
        // superuser) can revoke that; for anyone else REVOKE changes nothing and readerRole()
        // then refuses to run client statements.
        ResultPtr setConfig
            = run(QStringLiteral("SELECT has_function_privilege(:r, '%1', 'EXECUTE')")
                      .arg(QLatin1String(setConfigFunction)),
                  {{QStringLiteral("r"), FieldType::String, role}});
        if (PQgetvalue(setConfig.get(), 0, 0)[0] == 't')
            runOrThrow(QStringLiteral("REVOKE EXECUTE ON FUNCTION %1 FROM PUBLIC")
                           .arg(QLatin1String(setConfigFunction)));
        runOrThrow(QStringLiteral("COMMIT"));
    } catch (...) {
        runPlain(QStringLiteral("ROLLBACK"));
        throw;
    }
}

void PgStorage::checkPlanReadsOnly(const QString &name,
                                   const QStringList &tables,
                                   int parameterCount,
                                   const QString &provider)
{
    QStringList nulls;
    for (int i = 0; i < parameterCount; ++i)
        nulls.append(QStringLiteral("NULL"));
    const QString explain = QStringLiteral("EXPLAIN (FORMAT JSON) EXECUTE %1%2")
                                .arg(name,
                                     nulls.isEmpty() ? QString()
                                                     : QLatin1Char('(')
                                             + nulls.join(QLatin1Char(',')) + QLatin1Char(')'));
    ResultPtr plan = execText(explain);
    if (!plan || PQresultStatus(plan.get()) != PGRES_TUPLES_OK)
        refuseClientStatement(plan.get(), tables, provider);
    PlanReads reads;
    collectReads(QJsonDocument::fromJson(QByteArray(PQgetvalue(plan.get(), 0, 0))).array(), reads);
    QSet<QString> allowed;
    for (const QString &table : tables)
        allowed.insert(table.toLower());
    for (const QString &relation : std::as_const(reads.relations)) {
        if (!allowed.contains(relation))
            throw Exception(QStringLiteral("Consulta rechazada (%1): lee la tabla %2, que no "
                                           "pertenece a este proveedor.")
                                .arg(provider, relation));
    }
    if (!reads.functions.isEmpty())
        throw Exception(QStringLiteral("Consulta rechazada (%1): lee filas de la función %2; el "
                                       "proveedor solo lee sus tablas.")
                            .arg(provider, reads.functions.constFirst()));
}

// PostgreSQL's reason for refusing a client statement, told in Spanish where the reason is one
// that a client statement meets.
void PgStorage::refuseClientStatement(pg_result *result,
                                      const QStringList &tables,
                                      const QString &provider) const
{
    const QString state = sqlState(result);
    const QString refused = QStringLiteral("Consulta rechazada (%1)").arg(provider);
    if (state == QLatin1String("42501")) // insufficient_privilege
        throw Exception(
            QStringLiteral("%1: el proveedor solo permite leer %2.")
                .arg(refused,
                     tables.size() == 1
                         ? QStringLiteral("la tabla ") + tables.constFirst()
                         : QStringLiteral("las tablas ") + tables.join(QStringLiteral(", "))));
    if (state == QLatin1String("25006")) // read_only_sql_transaction
        throw Exception(QStringLiteral("%1: solo se admiten consultas de lectura.").arg(refused));
    if (state == QLatin1String("57014")) // query_canceled, by the statement timeout
        throw Exception(timeLimitMessage(provider, readLimits().statementTimeout));
    if (state == QLatin1String("42601")) { // syntax_error, several statements included
        const QString reason
            = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        throw Exception(QStringLiteral("%1: el texto no es una única consulta válida (%2).")
                            .arg(refused, reason));
    }
    fail(result, refused);
}

// The commands that put the session under `role` with the settings every client statement runs
// under, leaving out what the session already has. A client statement is one prepared SELECT: it
// cannot change any of them (set_config() is out of the reader's reach), so they stay set from
// one client statement to the next, and go only when the server runs a statement of its own.
QStringList PgStorage::readerSettings(const QString &role) const
{
    QStringList commands;
    if (m_session != SessionSettings::Reader) {
        commands = {
            QStringLiteral("SET default_transaction_read_only = on"),
            QStringLiteral("SET statement_timeout = %1").arg(readLimits().statementTimeout.count()),
            // A generic plan keeps every table scan in the plan whatever the parameter
            // values, so the plan that was checked is the plan that runs.
            QStringLiteral("SET plan_cache_mode = force_generic_plan")};
    }
    if (m_session != SessionSettings::Reader || m_sessionRole != role)
        commands.append(QStringLiteral("SET ROLE %1").arg(role));
    return commands;
}

void PgStorage::useReaderSettings(const QString &role)
{
    const QStringList commands = readerSettings(role);
    if (commands.isEmpty())
        return;
    m_session = SessionSettings::Unknown; // until PostgreSQL says they all took effect
    ResultPtr result = execText(commands.join(QStringLiteral("; ")));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        fail(result.get(), {});
    m_session = SessionSettings::Reader;
    m_sessionRole = role;
}

// The name of a prepared statement for `text` that passed the checks, preparing and checking it
// first when this connection has not seen it. A refused text is not kept.
QString PgStorage::checkedStatement(const QString &text,
                                    const BoundTypes &types,
                                    const QString &role,
                                    const QStringList &tables,
                                    const QString &provider)
{
    QString key = role + QLatin1Char('\n');
    for (const Oid type : types)
        key += QString::number(type) + QLatin1Char(',');
    key += QLatin1Char('\n') + text;
    if (auto it = m_statements.find(key); it != m_statements.end()) {
        it->lastUse = ++m_statementClock;
        return it->name;
    }
    if (m_statements.size() >= clientStatementCacheSize)
        forgetLeastUsedStatement();

    const QString name = QLatin1String(clientStatementPrefix) + QString::number(++m_statementCount);
    useReaderSettings(role);
    // One prepared statement: PostgreSQL itself refuses a text of several statements.
    ResultPtr result(PQprepare(m_conn,
                               name.toUtf8().constData(),
                               text.toUtf8().constData(),
                               int(types.size()),
                               types.data()));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        refuseClientStatement(result.get(), tables, provider);
    try {
        checkPlanReadsOnly(name, tables, int(types.size()), provider);
    } catch (...) {
        execText(QStringLiteral("DEALLOCATE %1").arg(name));
        throw;
    }
    m_statements.insert(key, {name, ++m_statementClock});
    return name;
}

void PgStorage::forgetLeastUsedStatement()
{
    auto oldest = m_statements.begin();
    for (auto it = m_statements.begin(); it != m_statements.end(); ++it) {
        if (it->lastUse < oldest->lastUse)
            oldest = it;
    }
    execText(QStringLiteral("DEALLOCATE %1").arg(oldest->name));
    m_statements.erase(oldest);
}

// Runs a checked statement under the reader role, its rows read by `read` within the read limits.
// Whatever settings the session still lacks go to PostgreSQL with the statement, in one round trip
// and one implicit transaction: if any of them fails the statement is skipped, and if the
// statement fails they are undone with it.
void PgStorage::runChecked(const QString &name,
                           const QString &role,
                           const BoundValues &bound,
                           const QStringList &tables,
                           const QString &provider,
                           const ClientRead &read)
{
    const QStringList settings = readerSettings(role);
    if (!PQenterPipelineMode(m_conn))
        fail(nullptr, QStringLiteral("Consulta rechazada (%1)").arg(provider));
    if (!settings.isEmpty())
        m_session = SessionSettings::Unknown;
    const bool sent = sendCommands(settings)
        && PQsendQueryPrepared(m_conn,
                               name.toUtf8().constData(),
                               int(bound.values.size()),
                               bound.values.data(),
                               bound.lengths.data(),
                               bound.formats.data(),
                               0)
        && PQpipelineSync(m_conn);
    ResultPtr firstError;
    bool done = sent && readResults(int(settings.size()), firstError, nullptr);
    if (done) {
        try {
            if (firstError) {
                ResultPtr skipped; // the statement, skipped after a failed setting
                done = readResults(1, skipped, nullptr);
            } else {
                ResultBudget budget(readLimits(), provider);
                firstError.reset(read(m_conn, budget).release());
            }
        } catch (...) {
            readSync();
            PQexitPipelineMode(m_conn);
            throw;
        }
    }
    done = done && readSync();
    PQexitPipelineMode(m_conn);
    if (!done)
        fail(firstError.get(), QStringLiteral("Consulta rechazada (%1)").arg(provider));
    if (firstError)
        refuseClientStatement(firstError.get(), tables, provider);
    m_session = SessionSettings::Reader;
    m_sessionRole = role;
}

void PgStorage::readClientStatement(const QString &statement,
                                    const ParamList &params,
                                    const QStringList &tables,
                                    const QString &provider,
                                    const ClientRead &read)
{
    QMutexLocker lock(&m_mutex);
    const QString role = readerRole(tables);
    const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
    const BoundValues bound = bind(positional, params);
    const QString name = checkedStatement(positional.text, bound.types, role, tables, provider);
    runChecked(name, role, bound, tables, provider, read);
}

DataPacket PgStorage::clientSelect(const QString &statement,
                                   const ParamList &params,
                                   const QStringList &tables,
                                   const QString &provider)
{
    DataPacket packet;
    readClientStatement(
        statement, params, tables, provider, [&packet](pg_conn *conn, ResultBudget &budget) {
            return readClientRows(conn, budget, packet);
        });
    return packet;
}

ColumnPacket PgStorage::clientSelectColumns(const QString &statement,
                                            const ParamList &params,
                                            const QStringList &tables,
                                            const QString &provider)
{
    ColumnPacket packet;
    readClientStatement(
        statement, params, tables, provider, [&packet](pg_conn *conn, ResultBudget &budget) {
            return readClientColumns(conn, budget, packet);
        });
    return packet;
}

} // namespace rulfex::server
