#pragma once

// Reading the rows of a client statement from a PostgreSQL connection, in single-row mode: the
// rows are counted against the result's budget as they arrive and packed as they are read, so that
// a result past the limits never sits whole in the server's memory. The statement is cancelled on
// the server as soon as the budget refuses it or its caller stops waiting.

#include "server/ReadLimits.h"

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"

#include <memory>

struct pg_conn;
struct pg_result;

namespace rulfex::server {

struct PgResultDeleter
{
    void operator()(pg_result *result) const;
};
using PgResultPtr = std::unique_ptr<pg_result, PgResultDeleter>;

// A result column's field, and one of its values, as the storage gives them.
FieldDef pgFieldOf(const pg_result *result, int column);
QVariant pgValueOf(const pg_result *result, int row, int column, FieldType type);

// The next result of the query at the front of `conn` (null past its last), waiting without
// blocking the check for cancellation: once the caller stops waiting, the statement running on
// the connection is cancelled and `cancelled` is set.
PgResultPtr nextClientResult(pg_conn *conn, bool &cancelled);

// Reads the result of the query at the front of `conn`: just sent, or, in pipeline mode, the next
// one whose results were not read yet. Returns null once its rows were read to the end (nothing of
// the query is left to read), or PostgreSQL's error result when it refused the query. Throws
// rulfex::Exception with the budget's refusal, or when the caller stopped waiting
// (CallCancellation), after cancelling the query and reading what it still sent.
PgResultPtr readClientRows(pg_conn *conn, ResultBudget &budget, DataPacket &packet);
PgResultPtr readClientColumns(pg_conn *conn, ResultBudget &budget, ColumnPacket &packet);

} // namespace rulfex::server
