#include "server/PgClientRows.h"
#include "server/ColumnBuilder.h"
#include "server/PgValueText.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/CallCancellation.h"

#include <QDateTime>

#include <libpq-fe.h>

#include <charconv>
#include <optional>
#include <poll.h>
#include <string_view>
#include <vector>

namespace rulfex::server {

// The decoding of each value is PgValueText's; here it is applied to libpq's results.
FieldDef pgFieldOf(const pg_result *result, int column)
{
    return pgField(QString::fromUtf8(PQfname(result, column)),
                   PQftype(result, column),
                   PQfmod(result, column));
}

// One value of a result, read in place from libpq's buffer: a menu holds thousands of them.
QVariant pgValueOf(const pg_result *result, int row, int column, FieldType type)
{
    if (PQgetisnull(result, row, column))
        return {};
    return pgValue({PQgetvalue(result, row, column), size_t(PQgetlength(result, row, column))},
                   type);
}

namespace {

// How often a wait for the next row looks whether the caller still waits.
constexpr int cancellationCheckMs = 50;

// What a value costs in the result, near enough for a budget.
constexpr qint64 valueOverhead = 9;

// What a row's values cost in the result.
qint64 rowBytes(const pg_result *row)
{
    qint64 bytes = 0;
    const int columns = PQnfields(row);
    for (int c = 0; c < columns; ++c)
        bytes += valueOverhead + PQgetlength(row, 0, c);
    return bytes;
}

// Asks the server to stop the query that `conn` is running; the query then ends with an error.
void cancelQuery(pg_conn *conn)
{
    PGcancel *cancel = PQgetCancel(conn);
    if (!cancel)
        return;
    char error[256] = {};
    PQcancel(cancel, error, int(sizeof error));
    PQfreeCancel(cancel);
}

// The next result of the query, waiting for it without blocking the check for cancellation.
// `cancelled` is set (and the query cancelled) once the caller stops waiting.
pg_result *nextResult(pg_conn *conn, bool &cancelled)
{
    while (PQisBusy(conn)) {
        if (!cancelled && CallCancellation::requested()) {
            cancelled = true;
            cancelQuery(conn);
        }
        pollfd socket {PQsocket(conn), POLLIN, 0};
        if (socket.fd < 0)
            break;
        if (::poll(&socket, 1, cancellationCheckMs) < 0 && errno != EINTR)
            break;
        if (!PQconsumeInput(conn))
            break; // the connection failed: PQgetResult says so
    }
    return PQgetResult(conn);
}

// Reads the rest of a query that was cancelled, dropping its rows.
void drainQuery(pg_conn *conn)
{
    bool cancelled = true;
    while (pg_result *result = nextResult(conn, cancelled))
        PQclear(result);
}

// The rows of the query at the front of `conn`, one result each, handed to `start` (the first
// result, which describes the columns) and `add` (each row, which answers what its values cost).
// Each row is counted against the budget before it is taken, its bytes once it is.
template<typename Start, typename Add>
PgResultPtr readRows(pg_conn *conn, ResultBudget &budget, const Start &start, const Add &add)
{
    const bool singleRows = PQsetSingleRowMode(conn) == 1;
    bool cancelled = false;
    bool started = false;
    PgResultPtr failure;
    try {
        while (PgResultPtr result {nextResult(conn, cancelled)}) {
            const ExecStatusType status = PQresultStatus(result.get());
            if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK) {
                if (!failure)
                    failure = std::move(result);
                continue;
            }
            if (!started) {
                start(result.get());
                started = true;
            }
            if (status == PGRES_TUPLES_OK && !singleRows && PQntuples(result.get()) > 0)
                throw Exception(QStringLiteral("Error interno del servidor: la consulta no se "
                                               "pudo leer fila a fila."));
            if (status == PGRES_SINGLE_TUPLE) {
                budget.addRow();
                budget.addBytes(add(result.get()));
            }
        }
    } catch (...) {
        cancelQuery(conn);
        drainQuery(conn);
        throw;
    }
    if (cancelled)
        throw Exception(cancelledMessage(budget.provider()));
    return failure;
}

// A column packed from libpq's texts as they arrive: numbers parsed in place, texts copied as they
// are (the connection speaks UTF-8), plain timestamps read as wall clocks; anything else as the
// value pgValueOf() gives, packed at the end by the generic packer.
class PgColumn
{
public:
    PgColumn(const pg_result *description, int column, FieldType type)
        : m_builder(kindOf(description, column, type))
        , m_column(column)
        , m_type(type)
    {
    }

    // Adds the value of this column in `row`; answers what it costs in the result.
    qint64 add(const pg_result *row)
    {
        // A null has no length: only an empty value needs asking which of the two it is.
        const int length = PQgetlength(row, 0, m_column);
        if (length == 0 && PQgetisnull(row, 0, m_column)) {
            m_builder.appendNull();
            return valueOverhead;
        }
        if (!m_builder.typed() || !addTyped({PQgetvalue(row, 0, m_column), size_t(length)}))
            m_builder.appendValue(pgValueOf(row, 0, m_column, m_type));
        return valueOverhead + length;
    }

    PacketColumn take() { return m_builder.take(); }

private:
    static PacketColumn::Kind kindOf(const pg_result *description, int column, FieldType type)
    {
        using Kind = PacketColumn::Kind;
        switch (type) {
        case FieldType::SmallInt:
        case FieldType::Integer:
            return Kind::Int32;
        case FieldType::LargeInt:
            return Kind::Int64;
        case FieldType::String:
        case FieldType::FixedChar:
            return Kind::Text;
        case FieldType::DateTime:
            return PQftype(description, column) == TimestampOid ? Kind::Time : Kind::Mixed;
        default:
            return Kind::Mixed;
        }
    }

    bool addTyped(std::string_view text)
    {
        switch (m_builder.kind()) {
        case PacketColumn::Kind::Int32:
            m_builder.appendInt(pgInt32(text));
            return true;
        case PacketColumn::Kind::Int64:
            m_builder.appendInt(pgInt64(text));
            return true;
        case PacketColumn::Kind::Text:
            m_builder.appendUtf8(text.data(), qsizetype(text.size()));
            return true;
        case PacketColumn::Kind::Time: {
            const auto wallClock = plainWallClockParts(text);
            if (!wallClock)
                return false;
            m_builder.appendLocalTime(wallClock->julianDay, wallClock->msecsOfDay);
            return true;
        }
        default:
            return false;
        }
    }

    ColumnBuilder m_builder;
    int m_column;
    FieldType m_type;
};

} // namespace

void PgResultDeleter::operator()(pg_result *result) const
{
    PQclear(result);
}

PgResultPtr nextClientResult(pg_conn *conn, bool &cancelled)
{
    return PgResultPtr(nextResult(conn, cancelled));
}

PgResultPtr readClientRows(pg_conn *conn, ResultBudget &budget, DataPacket &packet)
{
    packet = DataPacket();
    return readRows(
        conn,
        budget,
        [&packet](const pg_result *description) {
            for (int c = 0; c < PQnfields(description); ++c)
                packet.fields.append(pgFieldOf(description, c));
        },
        [&packet](const pg_result *row) {
            QVariantList values;
            values.reserve(packet.fields.size());
            for (int c = 0; c < packet.fields.size(); ++c)
                values.append(pgValueOf(row, 0, c, packet.fields.at(c).type));
            packet.rows.append(std::move(values));
            return rowBytes(row);
        });
}

PgResultPtr readClientColumns(pg_conn *conn, ResultBudget &budget, ColumnPacket &packet)
{
    packet = ColumnPacket();
    std::vector<PgColumn> columns;
    PgResultPtr failure = readRows(
        conn,
        budget,
        [&](const pg_result *description) {
            for (int c = 0; c < PQnfields(description); ++c) {
                packet.fields.append(pgFieldOf(description, c));
                columns.emplace_back(description, c, packet.fields.constLast().type);
            }
        },
        [&columns](const pg_result *row) {
            qint64 bytes = 0;
            for (PgColumn &column : columns)
                bytes += column.add(row);
            return bytes;
        });
    if (failure)
        return failure;
    packet.rowCount = int(budget.rows());
    if (packet.rowCount > 0) {
        for (PgColumn &column : columns)
            packet.columns.append(column.take());
    }
    return nullptr;
}

} // namespace rulfex::server
