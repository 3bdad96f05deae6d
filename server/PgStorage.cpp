#include "server/PgStorage.h"
#include "server/PgClientRows.h"
#include "server/PgClientStatement.h"
#include "server/PgConnectionFailure.h"
#include "server/PgReaderRole.h"
#include "server/PgValueText.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QSet>

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <utility>

namespace rulfex::server {

namespace {

// Client statements that passed the checks stay prepared on the connection under these names, up
// to this many per connection.
constexpr char clientStatementPrefix[] = "rulfex_cliente_";
constexpr int clientStatementCacheSize = 64;

constexpr int grantAttempts = 3;

constexpr std::size_t deferredWriteLimit = 64;

// Session checks stay prepared on the reader connection under these names.
constexpr char readerCheckPrefix[] = "rulfex_sesion_";

// The server's own statements stay prepared on its connection under these names, up to this many.
constexpr char serverStatementPrefix[] = "rulfex_servidor_";
constexpr qsizetype preparedStatementLimit = 256;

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
            type = ByteaOid;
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
    bindEach(params, positional.names, [&bound](int, const QVariant &value) { bound.add(value); });
    return bound;
}

namespace {

// Sends the prepared statement `name` with `bound`; its results are read afterwards.
bool sendPrepared(pg_conn *conn, const char *name, const BoundValues &bound)
{
    return PQsendQueryPrepared(conn,
                               name,
                               int(bound.values.size()),
                               bound.values.data(),
                               bound.lengths.data(),
                               bound.formats.data(),
                               0)
        == 1;
}

// Runs the prepared statement `name` with `bound` and waits for its result.
pg_result *execPrepared(pg_conn *conn, const char *name, const BoundValues &bound)
{
    return PQexecPrepared(conn,
                          name,
                          int(bound.values.size()),
                          bound.values.data(),
                          bound.lengths.data(),
                          bound.formats.data(),
                          0);
}

} // namespace

namespace {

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
    : m_url(url)
{
    m_conn = PQconnectdb(url.toUtf8().constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString reason = m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()
                                      : QStringLiteral("sin memoria");
        PQfinish(m_conn);
        m_conn = nullptr;
        // The URL may carry a password: the message names the failure, never the URL.
        if (pgConnectionGone(reason))
            throw ConnectionLost(pgOpenFailureText(reason)); // may answer again in a moment
        throw Exception(pgOpenFailureText(reason));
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
    PQfinish(m_reader);
    PQfinish(m_conn);
}

void PgStorage::failIfGone(pg_conn *conn, const pg_result *result) const
{
    const QString message = result ? QString::fromUtf8(PQresultErrorMessage(result))
                                   : QString::fromUtf8(PQerrorMessage(conn));
    if (PQstatus(conn) != CONNECTION_OK || pgConnectionGone(message, sqlState(result)))
        throw ConnectionLost(pgConnectionLostText());
}

void PgStorage::fail(pg_result *result, const QString &context) const
{
    failIfGone(m_conn, result);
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
    refuseFailedAhead();
    const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
    BoundValues bound = bind(positional, params);
    const QByteArray text = positional.text.toUtf8();
    ResultPtr result;
    if (const QByteArray *name = preparedName(text, bound); name && !hasPending())
        result.reset(execPrepared(m_conn, name->constData(), bound));
    else if (hasPending() || preparable(text))
        result = runPipelined(&text, &bound);
    else
        result.reset(PQexecParams(m_conn,
                                  text.constData(),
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

namespace {

QByteArray preparedKey(const QByteArray &text, const BoundValues &bound)
{
    QByteArray key;
    for (const Oid type : bound.types)
        key += QByteArray::number(type) + ',';
    return key + '\n' + text;
}

} // namespace

// The server's own statements that read or change rows are prepared once per connection: the
// next time the same text comes, PostgreSQL skips parsing and planning it. Anything else (a
// GRANT, a schema change) runs as it comes, and may change what a prepared statement would
// answer, so the connection forgets its prepared statements then.
bool PgStorage::preparable(const QByteArray &text)
{
    const QByteArray head = text.left(7).trimmed().toUpper();
    const bool rows = head.startsWith("SELECT") || head.startsWith("INSERT")
        || head.startsWith("UPDATE") || head.startsWith("DELETE") || head.startsWith("WITH");
    if (!rows)
        m_prepared.clear();
    return rows && m_prepared.size() < preparedStatementLimit;
}

const QByteArray *PgStorage::preparedName(const QByteArray &text, const BoundValues &bound) const
{
    const auto it = m_prepared.constFind(preparedKey(text, bound));
    return it == m_prepared.cend() ? nullptr : &it.value();
}

// What waits to go out (the transaction's BEGIN, deferred writes) and `text`, when given, in one
// round trip, followed by the queries sent ahead: all of it goes out in a pipeline and the answers
// are read back in order. A statement not yet prepared is prepared in the same pipeline. The first
// statement that fails is the answer (PostgreSQL skips the ones after it); otherwise `text`'s, or
// the last one's. The queries sent ahead keep their answers, and answer nothing here: null when
// nothing but them went out.
PgStorage::ResultPtr PgStorage::runPipelined(const QByteArray *text, const BoundValues *bound)
{
    const bool begin = std::exchange(m_beginPending, false);
    const std::vector<DeferredWrite> writes = std::exchange(m_deferred, {});
    std::vector<ReadAhead *> ahead;
    for (const std::shared_ptr<ReadAhead> &query : m_ahead) {
        if (!query->answered)
            ahead.push_back(query.get());
    }
    if (!PQenterPipelineMode(m_conn))
        fail(nullptr, {});
    // Per answer: a preparation's, a statement's, or the index in `ahead` of a query sent ahead.
    constexpr int preparation = -2;
    constexpr int statement = -1;
    std::vector<int> counted;
    int role = statement; // what the next statement sent is
    std::vector<std::pair<QByteArray, QByteArray>> preparing; // key, name
    const auto send = [&](const QByteArray &statement, const BoundValues *values) {
        static const BoundValues none;
        const BoundValues &v = values ? *values : none;
        const int n = int(v.values.size());
        const QByteArray *name = values ? preparedName(statement, v) : nullptr;
        if (!name && values && preparable(statement)) {
            preparing.emplace_back(preparedKey(statement, v),
                                   QByteArray(serverStatementPrefix)
                                       + QByteArray::number(++m_preparedCount));
            if (!PQsendPrepare(m_conn,
                               preparing.back().second.constData(),
                               statement.constData(),
                               n,
                               v.types.data()))
                return false;
            counted.push_back(preparation);
            name = &preparing.back().second;
        }
        counted.push_back(role);
        if (name)
            return sendPrepared(m_conn, name->constData(), v);
        return bool(PQsendQueryParams(m_conn,
                                      statement.constData(),
                                      n,
                                      v.types.data(),
                                      v.values.data(),
                                      v.lengths.data(),
                                      v.formats.data(),
                                      0));
    };
    // names are pointed at while the pipeline is sent
    preparing.reserve(writes.size() + ahead.size() + 1);
    bool sent = !begin || send(QByteArrayLiteral("BEGIN"), nullptr);
    for (const DeferredWrite &write : writes)
        sent = sent && send(write.text, write.bound.get());
    sent = sent && (!text || send(*text, bound));
    for (std::size_t i = 0; i < ahead.size(); ++i) {
        role = int(i);
        sent = sent && send(ahead[i]->sent.text, ahead[i]->sent.bound.get());
    }
    sent = sent && PQpipelineSync(m_conn);
    const auto lastStatement = std::find(counted.crbegin(), counted.crend(), statement);
    const std::size_t last = std::size_t(counted.crend() - lastStatement) - 1;
    ResultPtr answer;
    bool complete = sent;
    std::size_t prepared = 0;
    for (std::size_t i = 0; sent && i < counted.size(); ++i) {
        ResultPtr result = pipelineResult();
        complete = complete && result;
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
        const bool failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
        const bool isPreparation = counted[i] == preparation;
        if (isPreparation) {
            if (!failed)
                m_prepared.insert(preparing[prepared].first, preparing[prepared].second);
            ++prepared;
        }
        // A preparation answers for the statement after it, which is skipped when it failed.
        const int owner = isPreparation && i + 1 < counted.size() ? counted[i + 1] : counted[i];
        if (owner >= 0) {
            ReadAhead &query = *ahead[size_t(owner)];
            if (!query.answered || PQresultStatus(query.answer.get()) == PGRES_COMMAND_OK)
                query.answer = std::move(result); // a failure already kept stays the answer
            query.answered = true;
        } else if (!answer && result && (failed || i == last)) {
            answer = std::move(result);
        }
    }
    complete = complete && sent && ResultPtr(PQgetResult(m_conn)); // the pipeline's end
    const bool left = PQexitPipelineMode(m_conn);
    const bool onlyAhead = lastStatement == counted.crend();
    if (!complete || !left || (!answer && !onlyAhead))
        fail(nullptr, {});
    return answer;
}

// The next answer of a pipeline, read to the end of its statement.
PgStorage::ResultPtr PgStorage::pipelineResult()
{
    ResultPtr result(PQgetResult(m_conn));
    if (result && PQresultStatus(result.get()) != PGRES_PIPELINE_SYNC)
        while (ResultPtr(PQgetResult(m_conn)))
            ; // the statement's end is marked by a null answer
    return result;
}

bool PgStorage::hasPending() const
{
    return m_beginPending || !m_deferred.empty() || hasUnsentAhead();
}

bool PgStorage::hasUnsentAhead() const
{
    return std::any_of(
        m_ahead.cbegin(), m_ahead.cend(), [](const auto &query) { return !query->answered; });
}

PgStorage::ResultPtr PgStorage::execText(const QString &sql)
{
    return ResultPtr(PQexec(m_conn, sql.toUtf8().constData()));
}

void PgStorage::runOrThrow(const QString &sql)
{
    ResultPtr result = execText(sql);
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
    const ConnectionLock lock(*this);
    ResultPtr result = run(statement, params);
    return readAll(result.get());
}

void PgStorage::executeDeferred(const QString &statement, const ParamList &params)
{
    const ConnectionLock lock(*this);
    if (!m_beginPending && PQtransactionStatus(m_conn) != PQTRANS_INTRANS) {
        run(statement, params); // no transaction to travel with
        return;
    }
    const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
    m_deferred.push_back(
        {positional.text.toUtf8(), std::make_shared<BoundValues>(bind(positional, params))});
    // A pipeline is written whole before its answers are read: kept short, the answers never
    // fill the socket while libpq still writes.
    if (m_deferred.size() >= deferredWriteLimit)
        flushPending();
}

Storage::PendingQuery PgStorage::queryAhead(const QString &statement, const ParamList &params)
{
    const ConnectionLock lock(*this);
    if (!m_beginPending && PQtransactionStatus(m_conn) != PQTRANS_INTRANS)
        return Storage::queryAhead(statement, params); // no transaction to travel with
    const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
    auto query = std::make_shared<ReadAhead>();
    query->statement = statement;
    query->params = params;
    query->sent
        = {positional.text.toUtf8(), std::make_shared<BoundValues>(bind(positional, params))};
    m_ahead.push_back(query);
    return [this, query] {
        return takeAhead(*query);
    };
}

DataPacket PgStorage::takeAhead(ReadAhead &query)
{
    const ConnectionLock lock(*this);
    const auto queued = std::find_if(
        m_ahead.begin(), m_ahead.end(), [&](const auto &kept) { return kept.get() == &query; });
    if (queued == m_ahead.end()) // its transaction ended before it went out
        return this->query(query.statement, query.params);
    if (!query.answered) {
        ResultPtr result = runPipelined(nullptr, nullptr);
        const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_COMMAND_OK;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            fail(result.get(), {});
    }
    const ResultPtr answer = std::move(query.answer);
    m_ahead.erase(queued);
    if (PQresultStatus(answer.get()) != PGRES_TUPLES_OK)
        fail(answer.get(), {});
    return readAll(answer.get());
}

// A query sent ahead that failed left the transaction failed: the statements after it are
// refused for its reason, not for the transaction's state.
void PgStorage::refuseFailedAhead()
{
    for (const std::shared_ptr<ReadAhead> &query : m_ahead) {
        if (query->answered && PQresultStatus(query->answer.get()) != PGRES_TUPLES_OK)
            fail(query->answer.get(), {});
    }
}

// Sends what waits, alone; a failure of it is thrown here.
void PgStorage::flushPending()
{
    ResultPtr result = runPipelined(nullptr, nullptr);
    const ExecStatusType status = PQresultStatus(result.get());
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        fail(result.get(), {});
}

int PgStorage::execute(const QString &statement, const ParamList &params)
{
    const ConnectionLock lock(*this);
    ResultPtr result = run(statement, params);
    return QByteArray(PQcmdTuples(result.get())).toInt();
}

// BEGIN travels with the transaction's first statement: a write that runs nothing costs nothing,
// and one that does saves the round trip.
void PgStorage::beginWrite()
{
    m_beginPending = true;
}

void PgStorage::commitWrite()
{
    try {
        refuseFailedAhead();
    } catch (...) {
        rollbackWrite();
        throw;
    }
    m_ahead.clear(); // asked for nothing more: not sent after the commit
    if (m_beginPending && m_deferred.empty()) {
        m_beginPending = false;
        return; // no statement ran: there is nothing to commit
    }
    try {
        static const QByteArray commit = QByteArrayLiteral("COMMIT");
        ResultPtr result = runPipelined(&commit, nullptr);
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
            failIfGone(m_conn, result.get());
            rollbackWrite(); // a deferred write failed: COMMIT was skipped, the transaction is open
            fail(result.get(), {});
        }
    } catch (const ConnectionLost &) {
        // The commit may have reached the server before the connection broke.
        throw ConnectionLost(pgCommitUnknownText(), true);
    }
}

void PgStorage::rollbackWrite() noexcept
{
    m_deferred.clear();
    m_ahead.clear();
    if (std::exchange(m_beginPending, false))
        return;
    if (PQstatus(m_conn) == CONNECTION_OK)
        execText(QStringLiteral("ROLLBACK"));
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
    ResultPtr plan(PQexec(m_reader, explain.toUtf8().constData()));
    if (!plan || PQresultStatus(plan.get()) != PGRES_TUPLES_OK)
        refuseClientStatement(plan.get(), tables, provider);
    const QString refusal
        = planRefusal(planReads(QByteArray(PQgetvalue(plan.get(), 0, 0))), tables, provider);
    if (!refusal.isEmpty())
        throw Exception(refusal);
}

// PostgreSQL's reason for refusing a client statement, told in Spanish where the reason is one
// that a client statement meets.
void PgStorage::refuseClientStatement(pg_result *result,
                                      const QStringList &tables,
                                      const QString &provider) const
{
    failIfGone(m_reader, result);
    const QString state = sqlState(result);
    const QString refused = QStringLiteral("Consulta rechazada (%1)").arg(provider);
    if (state == QLatin1String("42501")) // insufficient_privilege
        throw Exception(QStringLiteral("%1: %2.").arg(refused, readableTablesText(tables)));
    if (state == QLatin1String("25006")) // read_only_sql_transaction
        throw Exception(QStringLiteral("%1: solo se admiten consultas de lectura.").arg(refused));
    if (state == QLatin1String("57014")) // query_canceled, by the statement timeout
        throw Exception(timeLimitMessage(provider, readLimits().statementTimeout));
    // Anything but one query expression fails to parse where clientQueryText() puts it.
    if (state == QLatin1String("42601") || state == QLatin1String("0A000")) {
        const QString reason
            = QString::fromUtf8(PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY));
        throw Exception(QStringLiteral("%1: el texto no es una única consulta válida (%2); %3.")
                            .arg(refused, reason, readableTablesText(tables)));
    }
    if (!result)
        throw Exception(QStringLiteral("%1: %2").arg(
            refused, QString::fromUtf8(PQerrorMessage(m_reader)).trimmed()));
    fail(result, refused);
}

// The name of a prepared statement for `text` that passed the checks for `tables`, preparing and
// checking it first when the reader connection has not seen it. A refused text is not kept.
QString PgStorage::checkedStatement(const QString &text,
                                    const BoundTypes &types,
                                    const QStringList &tables,
                                    const QString &provider)
{
    QString key = tables.join(QLatin1Char(',')).toLower() + QLatin1Char('\n');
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
    ResultPtr result(PQprepare(m_reader,
                               name.toUtf8().constData(),
                               clientQueryText(text).toUtf8().constData(),
                               int(types.size()),
                               types.data()));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        refuseClientStatement(result.get(), tables, provider);
    try {
        checkPlanReadsOnly(name, tables, int(types.size()), provider);
    } catch (...) {
        ResultPtr(PQexec(m_reader, QStringLiteral("DEALLOCATE %1").arg(name).toUtf8().constData()));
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
    ResultPtr(
        PQexec(m_reader, QStringLiteral("DEALLOCATE %1").arg(oldest->name).toUtf8().constData()));
    m_statements.erase(oldest);
}

// The reader connection: opened at the first client statement with the reader's name and secret,
// and opened again after it was lost. Client statements are prepared, checked and run here, never
// on the server's own connection.
pg_conn *PgStorage::readerConnection()
{
    if (m_reader && PQstatus(m_reader) == CONNECTION_OK)
        return m_reader;
    closeReader();
    const ReaderLogin login = readerLogin(*this);
    const QByteArray url = m_url.toUtf8();
    const QByteArray user = login.role.toUtf8();
    const QByteArray password = login.secret.toUtf8();
    // Later keywords win over what the URL says: the URL's user and password are the server's own.
    const char *const keywords[] = {"dbname", "user", "password", "application_name", nullptr};
    const char *const values[]
        = {url.constData(), user.constData(), password.constData(), "rulfex-lector", nullptr};
    pg_conn *reader = PQconnectdbParams(keywords, values, 1);
    if (!reader || PQstatus(reader) != CONNECTION_OK) {
        const QString reason = reader ? QString::fromUtf8(PQerrorMessage(reader)).trimmed()
                                      : QStringLiteral("sin memoria");
        PQfinish(reader);
        // A cluster that is full, restarting or gone is no matter of the reader's login.
        if (pgConnectionGone(reason))
            throw ConnectionLost(pgConnectionLostText());
        if (pgFailureOf(reason) != PgFailure::Other)
            throw Exception(pgOpenFailureText(reason));
        throw Exception(
            readerConnectionRefusal(login.role,
                                    QString::fromUtf8(PQdb(m_conn)),
                                    QByteArray(PQhost(m_conn)).startsWith('/'),
                                    query(QStringLiteral("SELECT host(inet_client_addr())"))
                                        .rows.value(0)
                                        .value(0)
                                        .toString(),
                                    reason.section(QLatin1Char('\n'), 0, 0)));
    }
    PQsetClientEncoding(reader, "UTF8");
    PQsetNoticeProcessor(
        reader, [](void *, const char *) {}, nullptr);
    // A client statement is one prepared query expression: it cannot change any of these.
    const QString settings
        = QStringLiteral("SET datestyle = 'ISO, YMD'; SET default_transaction_read_only = on; "
                         "SET statement_timeout = %1; "
                         // A generic plan keeps every table scan in the plan whatever the
                         // parameter values, so the plan that was checked is the plan that runs.
                         "SET plan_cache_mode = force_generic_plan")
              .arg(readLimits().statementTimeout.count());
    const ResultPtr set(PQexec(reader, settings.toUtf8().constData()));
    if (!set || PQresultStatus(set.get()) != PGRES_COMMAND_OK) {
        const QString reason = QString::fromUtf8(PQerrorMessage(reader)).trimmed();
        PQfinish(reader);
        throw Exception(
            QStringLiteral("No se pudo preparar la conexión de lectura: %1").arg(reason));
    }
    m_reader = reader;
    return m_reader;
}

void PgStorage::closeReader()
{
    PQfinish(m_reader);
    m_reader = nullptr;
    m_statements.clear();
    m_readerChecks.clear();
}

// The reader may read the providers' tables that init granted; a table that a provider reads and
// the reader lacks (one added to the database since) is granted by the server's own login, which
// owns the tables.
void PgStorage::grantReading(const QString &role, const QStringList &tables)
{
    const QString key = tables.join(QLatin1Char(',')).toLower();
    if (m_readableTables.contains(key))
        return;
    for (const QString &table : tables) {
        // Two sessions granting at once may make one fail ("tuple concurrently updated"); the
        // next look finds the other's grant.
        for (int attempt = 1;; ++attempt) {
            const QString granted
                = query(QStringLiteral("SELECT has_table_privilege(:r, :t, 'SELECT')"),
                        {{QStringLiteral("r"), FieldType::String, role},
                         {QStringLiteral("t"), FieldType::String, table}})
                      .rows.value(0)
                      .value(0)
                      .toString();
            if (granted == QLatin1String("t"))
                break;
            try {
                execute(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, role));
                break;
            } catch (const Exception &) {
                if (attempt == grantAttempts)
                    throw;
            }
        }
    }
    m_readableTables.insert(key);
}

// Runs a checked statement on the reader connection, its rows read by `read` within the read
// limits.
void PgStorage::runChecked(const QString &name,
                           const BoundValues &bound,
                           const QStringList &tables,
                           const QString &provider,
                           const ClientRead &read)
{
    if (!sendPrepared(m_reader, name.toUtf8().constData(), bound))
        refuseClientStatement(nullptr, tables, provider);
    ResultBudget budget(readLimits(), provider);
    const PgResultPtr refused = read(m_reader, budget);
    if (refused)
        refuseClientStatement(refused.get(), tables, provider);
    if (PQstatus(m_reader) != CONNECTION_OK)
        refuseClientStatement(nullptr, tables, provider);
}

void PgStorage::readClientStatement(const QString &statement,
                                    const ParamList &params,
                                    const QStringList &tables,
                                    const QString &provider,
                                    const ClientRead &read,
                                    const SideCheck *check)
{
    const ConnectionLock lock(*this);
    QString name;
    BoundValues bound;
    try {
        readerConnection();
        grantReading(QString::fromUtf8(PQuser(m_reader)), tables);
        const PositionalStatement positional = toPositional(statement, SqlDialect::PostgreSql);
        bound = bind(positional, params);
        name = checkedStatement(positional.text, bound.types, tables, provider);
    } catch (...) {
        if (check) // a refused session says so before the statement's own refusal
            runSideCheck(*check);
        throw;
    }
    if (!check) {
        runChecked(name, bound, tables, provider, read);
        return;
    }
    // The check goes ahead of the read in one round trip on the reader connection, where the
    // reader may run it: one statement's wait and one backend's wake-up fewer than on the
    // server's own connection, and the check sees the read's snapshot.
    const PositionalStatement checkPositional
        = toPositional(check->statement, SqlDialect::PostgreSql);
    const BoundValues checkBound = bind(checkPositional, check->params);
    if (const QByteArray *checkName
        = readerCheckStatement(*check, checkPositional.text.toUtf8(), checkBound)) {
        const QByteArray kept = *checkName; // the table of checks may change meanwhile
        if (runCheckedBehindReaderCheck(
                *check, kept, checkBound, name, bound, tables, provider, read))
            return;
    }
    // Everything above may use the server's own connection; from here on only the reader's does,
    // so the check travels on the server's connection while the read runs.
    sendSideCheck(*check);
    try {
        runChecked(name, bound, tables, provider, read);
    } catch (...) {
        finishSideCheck(*check); // a refused session says so before the read's own refusal
        throw;
    }
    finishSideCheck(*check);
}

// The check's statement prepared on the reader connection, or null when the reader may not run
// it. Learnt once per reader connection: the first time, the check runs alone there, and a
// refusal of its rights sends it to the server's own connection from then on.
const QByteArray *PgStorage::readerCheckStatement(const SideCheck &check,
                                                  const QByteArray &text,
                                                  const BoundValues &bound)
{
    if (const auto known = m_readerChecks.constFind(check.statement);
        known != m_readerChecks.cend())
        return known->isEmpty() ? nullptr : &*known;
    const QByteArray name
        = QByteArray(readerCheckPrefix) + QByteArray::number(++m_readerCheckCount);
    const ResultPtr prepared(PQprepare(
        m_reader, name.constData(), text.constData(), int(bound.types.size()), bound.types.data()));
    bool allowed = prepared && PQresultStatus(prepared.get()) == PGRES_COMMAND_OK;
    if (allowed) {
        const ResultPtr tried(execPrepared(m_reader, name.constData(), bound));
        allowed = tried && PQresultStatus(tried.get()) == PGRES_TUPLES_OK;
    }
    if (PQstatus(m_reader) != CONNECTION_OK)
        return nullptr; // nothing learnt: the next reader connection tries again
    return &*m_readerChecks.insert(check.statement, allowed ? name : QByteArray());
}

// The check's answer, then the read's rows, then the end of the pipeline; the check's refusal
// wins over the read's own, and no rows are answered unless the check passed. False, with
// nothing answered, when the reader could not run the check (its right was taken away since):
// the caller then checks on the server's own connection.
bool PgStorage::runCheckedBehindReaderCheck(const SideCheck &check,
                                            const QByteArray &checkName,
                                            const BoundValues &checkBound,
                                            const QString &name,
                                            const BoundValues &bound,
                                            const QStringList &tables,
                                            const QString &provider,
                                            const ClientRead &read)
{
    if (!PQenterPipelineMode(m_reader))
        refuseClientStatement(nullptr, tables, provider);
    const bool sent = sendPrepared(m_reader, checkName.constData(), checkBound)
        && sendPrepared(m_reader, name.toUtf8().constData(), bound) && PQpipelineSync(m_reader);
    if (!sent) {
        closeReader();
        refuseClientStatement(nullptr, tables, provider);
    }
    // PostgreSQL sends the check's answer once the read is done too: the wait may be long, and a
    // caller that stops waiting cancels the read.
    bool cancelled = false;
    const PgResultPtr checked = nextClientResult(m_reader, cancelled);
    while (nextClientResult(m_reader, cancelled))
        ; // a single statement has one result; the loop only reaches the read's
    if (cancelled) {
        endReaderPipeline();
        throw Exception(cancelledMessage(provider));
    }
    const bool checkRan = checked && PQresultStatus(checked.get()) == PGRES_TUPLES_OK;
    PgResultPtr refused;
    try {
        ResultBudget budget(readLimits(), provider);
        refused = read(m_reader, budget);
    } catch (...) {
        endReaderPipeline();
        if (checkRan)
            check.judge(readAll(checked.get())); // a refused session says so first
        throw;
    }
    endReaderPipeline();
    if (!checkRan) {
        if (m_reader && PQstatus(m_reader) == CONNECTION_OK)
            m_readerChecks.insert(check.statement, QByteArray());
        return false;
    }
    check.judge(readAll(checked.get()));
    if (refused)
        refuseClientStatement(refused.get(), tables, provider);
    if (!m_reader || PQstatus(m_reader) != CONNECTION_OK)
        refuseClientStatement(nullptr, tables, provider);
    return true;
}

// Reads the reader's pipeline to its end and leaves pipeline mode; a connection that cannot is
// closed, and the next client statement opens another.
void PgStorage::endReaderPipeline()
{
    // Past the read's answer only its end is left; two empty answers in a row mean nothing is.
    int empty = 0;
    while (empty < 2 && PQstatus(m_reader) == CONNECTION_OK) {
        const ResultPtr result(PQgetResult(m_reader));
        if (!result) {
            ++empty;
            continue;
        }
        empty = 0;
        if (PQresultStatus(result.get()) == PGRES_PIPELINE_SYNC)
            break;
    }
    if (PQstatus(m_reader) != CONNECTION_OK || !PQexitPipelineMode(m_reader))
        closeReader();
}

void PgStorage::sendSideCheck(const SideCheck &check)
{
    if (hasPending())
        flushPending(); // the check is sent alone: what waits goes first
    const PositionalStatement positional = toPositional(check.statement, SqlDialect::PostgreSql);
    BoundValues bound = bind(positional, check.params);
    const QByteArray text = positional.text.toUtf8();
    const QByteArray *name = preparedName(text, bound);
    if (!name && preparable(text))
        name = prepareNow(text, bound); // once per connection: every read of a session sends it
    const bool sent = name ? sendPrepared(m_conn, name->constData(), bound)
                           : PQsendQueryParams(m_conn,
                                               text.constData(),
                                               int(bound.values.size()),
                                               bound.types.data(),
                                               bound.values.data(),
                                               bound.lengths.data(),
                                               bound.formats.data(),
                                               0);
    if (!sent)
        fail(nullptr, {});
}

// Prepares `text` on the server's connection and keeps it; null when PostgreSQL refused it, and
// the statement then goes unprepared and meets the refusal there.
const QByteArray *PgStorage::prepareNow(const QByteArray &text, const BoundValues &bound)
{
    const QByteArray name
        = QByteArray(serverStatementPrefix) + QByteArray::number(++m_preparedCount);
    const ResultPtr result(PQprepare(
        m_conn, name.constData(), text.constData(), int(bound.types.size()), bound.types.data()));
    if (!result || PQresultStatus(result.get()) != PGRES_COMMAND_OK)
        return nullptr;
    return &*m_prepared.insert(preparedKey(text, bound), name);
}

// Reads the check's answer to the end, which leaves the server's connection free again, and
// judges its rows.
void PgStorage::finishSideCheck(const SideCheck &check)
{
    ResultPtr result(PQgetResult(m_conn));
    while (ResultPtr(PQgetResult(m_conn)))
        ; // a single statement has one result; the loop only drains the connection
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK)
        fail(result.get(), {});
    check.judge(readAll(result.get()));
}

QByteArray PgStorage::encryptPassword(const QByteArray &secret, const QString &role)
{
    const ConnectionLock lock(*this);
    char *hashed = PQencryptPasswordConn(
        m_conn, secret.constData(), role.toUtf8().constData(), "scram-sha-256");
    if (!hashed)
        throw Exception(QStringLiteral("No se pudo cifrar la clave del rol de lectura: %1")
                            .arg(QString::fromUtf8(PQerrorMessage(m_conn)).trimmed()));
    const QByteArray result(hashed);
    PQfreemem(hashed);
    return result;
}

QString PgStorage::literal(const QString &text)
{
    const ConnectionLock lock(*this);
    const QByteArray bytes = text.toUtf8();
    char *quoted = PQescapeLiteral(m_conn, bytes.constData(), size_t(bytes.size()));
    if (!quoted)
        fail(nullptr, {});
    const QString result = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return result;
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

ColumnPacket PgStorage::checkedClientSelectColumns(const SideCheck &check,
                                                   const QString &statement,
                                                   const ParamList &params,
                                                   const QStringList &tables,
                                                   const QString &provider)
{
    ColumnPacket packet;
    readClientStatement(
        statement,
        params,
        tables,
        provider,
        [&packet](pg_conn *conn, ResultBudget &budget) {
            return readClientColumns(conn, budget, packet);
        },
        &check);
    return packet;
}

namespace {

// A connection is ready for the next caller when it is up and idle: a transaction left open is
// rolled back; one still busy with a statement (its results not read) is not reused.
bool readyForNextCaller(pg_conn *conn)
{
    if (PQstatus(conn) != CONNECTION_OK || PQpipelineStatus(conn) != PQ_PIPELINE_OFF)
        return false;
    switch (PQtransactionStatus(conn)) {
    case PQTRANS_IDLE:
        return true;
    case PQTRANS_INTRANS:
    case PQTRANS_INERROR: {
        const PgResultPtr rollback(PQexec(conn, "ROLLBACK"));
        return rollback && PQresultStatus(rollback.get()) == PGRES_COMMAND_OK;
    }
    default:
        return false;
    }
}

} // namespace

bool PgStorage::endLease()
{
    const ConnectionLock lock(*this);
    if (m_reader && !readyForNextCaller(m_reader))
        closeReader(); // opened again by the next client statement
    return readyForNextCaller(m_conn);
}

} // namespace rulfex::server
