#pragma once

// PostgreSQL's text form of the values the server reads, turned into the dataset's values: pure
// functions of the text and the column's type, with no connection or result behind them.

#include "server/ServerExport.h"
#include "server/WallClockDigits.h"

#include "platform/dataset/DataTypes.h"

#include <QDate>
#include <QString>
#include <QTime>
#include <QVariant>

#include <optional>
#include <string_view>
#include <utility>

namespace rulfex::server {

// Type identifiers (Oid) of the built-in types the server's tables use.
enum PgType : unsigned int {
    BoolOid = 16,
    ByteaOid = 17,
    Int8Oid = 20,
    Int2Oid = 21,
    Int4Oid = 23,
    TextOid = 25,
    Float4Oid = 700,
    Float8Oid = 701,
    BpcharOid = 1042,
    VarcharOid = 1043,
    TimestampOid = 1114,
    TimestampTzOid = 1184,
    NumericOid = 1700,
};

// The field a result column of `type` and type modifier `modifier` (libpq's PQftype, PQfmod) is
// read as: sizes of VARCHAR(n) and CHAR(n) kept, unknown types as text.
RULFEX_SERVER_EXPORT FieldDef pgField(const QString &name, unsigned int type, int modifier);

// A timestamp without zone as PostgreSQL writes it in ISO style, "2024-05-01 08:30:00" with up to
// six decimals, as a day and a time of day (milliseconds; further decimals dropped). Anything else
// (a zone, a year past 9999, BC, infinity) gives nothing.
RULFEX_SERVER_EXPORT std::optional<std::pair<QDate, QTime>> plainWallClock(std::string_view text);

// The same wall clock as the numbers a packet keeps, worked out without QDate.
RULFEX_SERVER_EXPORT std::optional<WallClockParts> plainWallClockParts(std::string_view text);

// An integer column's text; 0 when it holds no number.
RULFEX_SERVER_EXPORT int pgInt32(std::string_view text);
RULFEX_SERVER_EXPORT qint64 pgInt64(std::string_view text);

// The value of a non-null column of `type` written as `text`: numbers, timestamps (local wall
// clock; an invalid QDateTime for what has no date, such as infinity), bytea's hex form as bytes,
// anything else as UTF-8 text.
RULFEX_SERVER_EXPORT QVariant pgValue(std::string_view text, FieldType type);

} // namespace rulfex::server
