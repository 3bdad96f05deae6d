/*
 * Translates between the program's values, record packets, parameters, row changes, call arguments
 * and login data and their protobuf messages. Encoders fill a message given by reference; decoders
 * return a new object and throw an Exception when the message breaks a rule they check. Single
 * values go through encodeValue() and decodeValue(), which call themselves again for lists. Record
 * packets are written as columns, and on arrival every column's lengths are checked before any row
 * is allocated. The decoder also accepts packets written row by row, but not both forms in one
 * packet.
 */
#include "platform/remote/grpc/GrpcConvert.h"

#include <QDateTime>
#include <QStringDecoder>

#include <algorithm>
#include <limits>

namespace rulfex {

namespace {

// Bound for both signs: 18 hours are 64800 seconds, so 64800 and -64800 pass and 64801 does not.
constexpr int maxOffsetSeconds = 18 * 60 * 60;

// Being noreturn, it can end a function or a switch branch that would otherwise have to return a
// value.
[[noreturn]] void malformed(const QString &what)
{
    throw Exception(QStringLiteral("Mensaje mal formado: %1.").arg(what));
}

// Sends the date and the time of day as the clock shows them, with the zone beside them, not an
// instant in UTC. Noon on 1 January 1970 goes as day 2440588 and 43200000 ms in whatever zone.
void encodeTimestamp(const QDateTime &dateTime, remote::Timestamp &out)
{
    out.set_julian_day(dateTime.date().toJulianDay());
    out.set_msecs_of_day(dateTime.time().msecsSinceStartOfDay());
    switch (dateTime.timeSpec()) {
    case Qt::LocalTime:
        out.set_zone(remote::Timestamp::ZONE_LOCAL);
        break;
    case Qt::UTC:
        out.set_zone(remote::Timestamp::ZONE_UTC);
        break;
    case Qt::OffsetFromUTC:
    case Qt::TimeZone:
        // A named zone travels as the offset it had at that moment: the wall clock stays put.
        out.set_zone(remote::Timestamp::ZONE_OFFSET);
        out.set_offset_seconds(dateTime.offsetFromUtc());
        break;
    }
}

// Shared by single timestamps and timestamp columns, so both obey the same limits. The offset is
// looked at only for ZONE_OFFSET.
QDateTime decodeWallClock(qint64 julianDay, qint64 msecsOfDay, int zone, int offsetSeconds)
{
    const QDate date = QDate::fromJulianDay(julianDay);
    // An invalid date stands for an invalid date-time; any other day outside the calendar is not.
    if (!date.isValid() && julianDay != QDate().toJulianDay())
        malformed(QStringLiteral("fecha fuera del calendario"));
    if (msecsOfDay < 0 || msecsOfDay >= msecsPerDay)
        malformed(QStringLiteral("hora fuera del día"));
    if (!date.isValid())
        return QDateTime();
    // The cast to int loses nothing: the time was just checked to lie within one day.
    const QTime time = QTime::fromMSecsSinceStartOfDay(int(msecsOfDay));
    switch (zone) {
    case remote::Timestamp::ZONE_LOCAL:
        return QDateTime(date, time, Qt::LocalTime);
    case remote::Timestamp::ZONE_UTC:
        return QDateTime(date, time, Qt::UTC);
    case remote::Timestamp::ZONE_OFFSET:
        if (offsetSeconds < -maxOffsetSeconds || offsetSeconds > maxOffsetSeconds)
            malformed(QStringLiteral("desfase horario imposible"));
        return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds);
    default:
        malformed(QStringLiteral("zona horaria desconocida (%1)").arg(zone));
    }
}

QDateTime decodeTimestamp(const remote::Timestamp &stamp)
{
    return decodeWallClock(
        stamp.julian_day(), stamp.msecs_of_day(), stamp.zone(), stamp.offset_seconds());
}

// Each item goes through encodeValue(), so lists may hold nulls, mixed types and further lists.
void encodeList(const QVariantList &list, remote::ValueList &out)
{
    out.mutable_values()->Reserve(int(list.size()));
    for (const QVariant &item : list)
        encodeValue(item, *out.add_values());
}

// The wire value has no unsigned kind in use here, so the number goes as int64 once
// checkedUnsigned() has returned it as such.
void encodeUnsigned(qulonglong number, remote::Value &out)
{
    out.set_int64_value(checkedUnsigned(number));
}

// No values at all is accepted, since a change may lack its old or its new side. With 3 columns, 0
// or 3 values pass and 2 do not.
template<typename Wire, typename Item>
void checkCount(const google::protobuf::RepeatedPtrField<Wire> &values,
                const QList<Item> &columns,
                const QString &what)
{
    if (!values.empty() && values.size() != columns.size())
        malformed(QStringLiteral("%1 no coinciden con las columnas").arg(what));
}

QVariantList decodeValues(const google::protobuf::RepeatedPtrField<remote::Value> &values)
{
    QVariantList list;
    list.reserve(values.size());
    for (const remote::Value &value : values)
        list.append(decodeValue(value));
    return list;
}

void encodeValues(const QVariantList &values,
                  google::protobuf::RepeatedPtrField<remote::Value> &out)
{
    out.Reserve(int(values.size()));
    for (const QVariant &value : values)
        encodeValue(value, *out.Add());
}

// Record packets travel column by column, as a ColumnPacket keeps them: a column whose values
// share one kind keeps them in that kind's packed array, which spares one sub-message per value
// on both sides.
using ColumnKind = remote::Column::Kind;

// Maps kind by kind instead of casting, so the two enums may be numbered differently. Mixed leaves
// the switch and gets the return at the end.
ColumnKind wireKind(PacketColumn::Kind kind)
{
    switch (kind) {
    case PacketColumn::Kind::Null:
        return remote::Column::KIND_NULL;
    case PacketColumn::Kind::Int32:
        return remote::Column::KIND_INT32;
    case PacketColumn::Kind::Int64:
        return remote::Column::KIND_INT64;
    case PacketColumn::Kind::Bool:
        return remote::Column::KIND_BOOL;
    case PacketColumn::Kind::Double:
        return remote::Column::KIND_DOUBLE;
    case PacketColumn::Kind::Text:
        return remote::Column::KIND_STRING;
    case PacketColumn::Kind::Bytes:
        return remote::Column::KIND_BYTES;
    case PacketColumn::Kind::Time:
        return remote::Column::KIND_TIMESTAMP;
    case PacketColumn::Kind::Mixed:
        break;
    }
    return remote::Column::KIND_MIXED;
}

// AddAlreadyReserved() does not grow the array, and Reserve() counts the total, not the items to
// add. The target must therefore be empty, or the writes would run past its end.
template<typename Wire, typename Item>
void copyArray(const QList<Item> &items, google::protobuf::RepeatedField<Wire> &out)
{
    out.Reserve(int(items.size()));
    for (const Item &item : items)
        out.AddAlreadyReserved(Wire(item));
}

// Copies every array whatever the kind; those the column does not use are empty and add nothing to
// the message. `out` must be a new, empty column, as copyArray() requires.
void encodeColumn(const PacketColumn &column, remote::Column &out)
{
    out.set_kind(wireKind(column.kind));
    copyArray(column.isNull, *out.mutable_is_null());
    copyArray(column.ints, *out.mutable_ints());
    copyArray(column.floats, *out.mutable_floats());
    if (!column.textData.isEmpty())
        out.set_text_data(column.textData.constData(), size_t(column.textData.size()));
    copyArray(column.textLengths, *out.mutable_text_lengths());
    out.mutable_blobs()->Reserve(int(column.blobs.size()));
    for (const QByteArray &blob : column.blobs)
        out.add_blobs(blob.constData(), size_t(blob.size()));
    copyArray(column.timesMs, *out.mutable_times_ms());
    out.mutable_zones()->Reserve(int(column.zones.size()));
    // Cast by number: PacketColumn::Zone and the wire's Timestamp::Zone must keep the same values.
    for (const PacketColumn::Zone zone : column.zones)
        out.add_zones(remote::Timestamp::Zone(zone));
    copyArray(column.offsetsSeconds, *out.mutable_offsets_seconds());
    encodeValues(column.values, *out.mutable_values());
}

// Which arrays a column fills, one bit each.
enum ColumnArray : unsigned {
    intsArray = 1u << 0,
    floatsArray = 1u << 1,
    textsArray = 1u << 2,
    blobsArray = 1u << 3,
    timesArray = 1u << 4,
    valuesArray = 1u << 5,
};

// Reports what is really there, not what the kind promises. Parts that belong together share a
// bit, so a text block without lengths or zones without times still show up in checkColumn().
unsigned arraysOf(const remote::Column &column)
{
    unsigned arrays = 0;
    if (column.ints_size() != 0)
        arrays |= intsArray;
    if (column.floats_size() != 0)
        arrays |= floatsArray;
    if (column.text_lengths_size() != 0 || !column.text_data().empty())
        arrays |= textsArray;
    if (column.blobs_size() != 0)
        arrays |= blobsArray;
    if (column.times_ms_size() != 0 || column.zones_size() != 0
        || column.offsets_seconds_size() != 0)
        arrays |= timesArray;
    if (column.values_size() != 0)
        arrays |= valuesArray;
    return arrays;
}

// The one array a kind may fill, and how many entries it has. A null column has no array: its mask
// of 0 makes any filled array a foreign one.
struct ColumnArrayOfKind
{
    unsigned array;
    int size;
};

ColumnArrayOfKind arrayOfKind(const remote::Column &column)
{
    switch (column.kind()) {
    case remote::Column::KIND_NULL:
        return {0, 0};
    case remote::Column::KIND_INT32:
    case remote::Column::KIND_INT64:
    case remote::Column::KIND_BOOL:
        return {intsArray, column.ints_size()};
    case remote::Column::KIND_DOUBLE:
        return {floatsArray, column.floats_size()};
    case remote::Column::KIND_STRING:
        return {textsArray, column.text_lengths_size()};
    case remote::Column::KIND_BYTES:
        return {blobsArray, column.blobs_size()};
    case remote::Column::KIND_TIMESTAMP:
        return {timesArray, column.times_ms_size()};
    case remote::Column::KIND_MIXED:
        return {valuesArray, column.values_size()};
    // The kind comes from the message and may be a number that the enum does not name.
    default:
        malformed(QStringLiteral("clase de columna desconocida (%1)").arg(int(column.kind())));
    }
}

// Checks the lengths of a column's arrays against the row count before anything is built.
void checkColumn(const remote::Column &column, int rowCount)
{
    const ColumnArrayOfKind own = arrayOfKind(column);
    // Clears the bit of the kind's own array; anything left is data that decoding would silently
    // ignore. An int column that also has blobs gives intsArray | blobsArray, and the blobs bit
    // remains.
    if ((arraysOf(column) & ~own.array) != 0)
        malformed(QStringLiteral("una columna trae valores de otro tipo"));
    // A mixed column has one value per row and writes its nulls among them, so it may not carry
    // null marks as well.
    if (column.kind() == remote::Column::KIND_MIXED) {
        if (column.is_null_size() != 0 || own.size != rowCount)
            malformed(QStringLiteral("una columna no coincide con las filas"));
        return;
    }
    if (column.is_null_size() != 0 && column.is_null_size() != rowCount)
        malformed(QStringLiteral("una columna no coincide con las filas"));
    // The arrays hold only the values that are not null: 5 rows with 2 marked need exactly 3
    // entries. Without marks a null column counts as all null and any other as having none. A null
    // column that does carry marks must mark every row, as its own size is 0.
    int nulls = rowCount;
    if (column.is_null_size() != 0)
        nulls = int(std::count(column.is_null().begin(), column.is_null().end(), true));
    else if (column.kind() != remote::Column::KIND_NULL)
        nulls = 0;
    if (own.size != rowCount - nulls)
        malformed(QStringLiteral("una columna no coincide con las filas"));
    if (column.kind() == remote::Column::KIND_STRING) {
        // Summed in 64 bits: in 32 bits two lengths of 2147483648 would add up to 0 and match an
        // empty block, and the cuts would then read beyond it.
        quint64 total = 0;
        for (const uint32_t length : column.text_lengths())
            total += length;
        if (total != column.text_data().size())
            malformed(QStringLiteral("los textos de una columna no ocupan su bloque"));
    }
    // Zones and offsets may be left out as a whole, but when present they go one to each time,
    // because decoding reads them with the same index.
    if ((column.zones_size() != 0 && column.zones_size() != own.size)
        || (column.offsets_seconds_size() != 0 && column.offsets_seconds_size() != own.size))
        malformed(QStringLiteral("una columna no coincide con las filas"));
}

QVariant decodeColumnTime(const remote::Column &column, int index)
{
    const qint64 wallClock = column.times_ms(index);
    // Floor division: times before Julian day 0 keep a non-negative time of day.
    qint64 julianDay = wallClock / msecsPerDay;
    // Division rounds towards zero: -1 ms gives day 0 with remainder -1. Stepping back to day -1
    // leaves msecsPerDay - 1 as the time of day, which decodeWallClock() accepts.
    if (wallClock % msecsPerDay < 0)
        --julianDay;
    // A column without zones holds local times, and one without offsets counts as offset 0.
    const int zone
        = column.zones_size() != 0 ? column.zones(index) : int(remote::Timestamp::ZONE_LOCAL);
    const int offset = column.offsets_seconds_size() != 0 ? column.offsets_seconds(index) : 0;
    return QVariant(decodeWallClock(julianDay, wallClock - julianDay * msecsPerDay, zone, offset));
}

// `index` counts the values that are not null, not the rows; decodeColumn() keeps the two apart.
// Ranges are checked here because int32 and bool columns travel in the same 64-bit array as int64.
QVariant decodeColumnValue(const remote::Column &column, int index)
{
    switch (column.kind()) {
    case remote::Column::KIND_INT32: {
        const qint64 number = column.ints(index);
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            malformed(QStringLiteral("un entero fuera de rango"));
        return QVariant(int(number));
    }
    case remote::Column::KIND_INT64:
        return QVariant(qlonglong(column.ints(index)));
    case remote::Column::KIND_BOOL:
        if (column.ints(index) != 0 && column.ints(index) != 1)
            malformed(QStringLiteral("un valor lógico fuera de rango"));
        return QVariant(column.ints(index) == 1);
    case remote::Column::KIND_DOUBLE:
        return QVariant(column.floats(index));
    case remote::Column::KIND_BYTES: {
        const std::string &bytes = column.blobs(index);
        return QVariant(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    case remote::Column::KIND_TIMESTAMP:
        return decodeColumnTime(column, index);
    default:
        return QVariant();
    }
}

// The cells of one column, one per row: the rows are filled in place, their cells already there
// and null.
struct ColumnCells
{
    // One pointer to the first cell of each row. They hold only as long as no row is resized,
    // which decodeColumns() ensures by sizing all rows first.
    QVariant *const *rows;
    qsizetype column;

    QVariant &operator[](int row) const { return rows[row][column]; }
};

// The texts of a column, cut from its block; the lengths were checked to fill it exactly. A block
// of plain ASCII is valid UTF-8 whatever the cuts; any other is checked text by text.
void decodeTextColumn(const remote::Column &column, const ColumnCells &cells, int rowCount)
{
    const std::string &block = column.text_data();
    // Looks for a byte with the top bit set. Without one, each text can be taken as Latin-1, which
    // equals UTF-8 for these bytes and needs no check.
    const bool ascii = std::all_of(block.begin(), block.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0x80) == 0;
    });
    // Stateless, so that a character cut off at the end of a text is an error and is not carried
    // into the next one. The two bytes of "é" split into lengths 1 and 1 form a valid block but
    // two invalid texts.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const bool marksNulls = column.is_null_size() != 0;
    const char *next = block.data();
    // A text equal to the one before it (a code repeated down a column) shares that one's string.
    QByteArrayView previousBytes;
    // Points into the cells already filled, which do not move during the loop.
    const QVariant *previous = nullptr;
    int index = 0;
    for (int row = 0; row < rowCount; ++row) {
        // A null row takes no length and no bytes, and leaves `previous` alone: equal texts on
        // both sides of a null still share one string.
        if (marksNulls && column.is_null(row))
            continue;
        const qsizetype length = qsizetype(column.text_lengths(index++));
        const QByteArrayView bytes(next, length);
        // With the block "A1A1B2" and lengths 2, 2, 2 the second row copies the first row's value,
        // and the third is decoded anew.
        if (previous && bytes == previousBytes)
            cells[row] = *previous;
        else
            cells[row]
                = QVariant(ascii ? QString::fromLatin1(next, length) : decoder.decode(bytes));
        previous = &cells[row];
        previousBytes = bytes;
        next += length;
    }
    // One check after the loop covers all texts decoded. Texts copied from the one before need
    // none of their own.
    if (decoder.hasError())
        malformed(QStringLiteral("un texto no es UTF-8 válido"));
}

// The times of a column. A local time costs a conversion through the system's zone rules; rows
// stamped together carry the same time, so a time equal to the one before it takes that one's
// value as it is.
void decodeTimeColumn(const remote::Column &column, const ColumnCells &cells, int rowCount)
{
    const bool marksNulls = column.is_null_size() != 0;
    const bool zoned = column.zones_size() != 0;
    const bool offsets = column.offsets_seconds_size() != 0;
    const QVariant *previous = nullptr;
    int index = 0;
    for (int row = 0; row < rowCount; ++row) {
        if (marksNulls && column.is_null(row))
            continue;
        // `previous` is set only after a first value was read, so index - 1 is a valid position
        // here. Zone and offset are compared too, because the same wall clock in another zone is
        // another time.
        const bool same = previous && column.times_ms(index) == column.times_ms(index - 1)
            && (!zoned || column.zones(index) == column.zones(index - 1))
            && (!offsets || column.offsets_seconds(index) == column.offsets_seconds(index - 1));
        cells[row] = same ? *previous : decodeColumnTime(column, index);
        previous = &cells[row];
        ++index;
    }
}

// The column must have passed checkColumn(): the loops index the arrays without testing their
// sizes.
void decodeColumn(const remote::Column &column, const ColumnCells &cells, int rowCount)
{
    switch (column.kind()) {
    case remote::Column::KIND_NULL:
        // The cells were created null, so there is nothing to write.
        return;
    case remote::Column::KIND_STRING:
        decodeTextColumn(column, cells, rowCount);
        return;
    case remote::Column::KIND_TIMESTAMP:
        decodeTimeColumn(column, cells, rowCount);
        return;
    case remote::Column::KIND_MIXED:
        for (int row = 0; row < rowCount; ++row)
            cells[row] = decodeValue(column.values(row));
        return;
    default:
        break;
    }
    const bool marksNulls = column.is_null_size() != 0;
    // Moves on only at rows that hold a value: marks false, true, false with ints 7 and 9 give 7,
    // null, 9.
    int index = 0;
    for (int row = 0; row < rowCount; ++row) {
        if (!marksNulls || !column.is_null(row))
            cells[row] = decodeColumnValue(column, index++);
    }
}

// Most cells are backed by at least one byte of the message, so their number is bounded by the
// bytes received; the cells of a column of nulls that marks none, and rows without columns, cost
// nothing on the wire. Those are allowed up to this many, or as many as the backed cells, so that
// a row count alone never decides how much is allocated.
constexpr qint64 maxUnbackedCells = 4 * 1024 * 1024;

// Such a column has neither values nor marks, so its size on the wire is the same for any number
// of rows.
bool isUnbacked(const remote::Column &column)
{
    return column.kind() == remote::Column::KIND_NULL && column.is_null_size() == 0;
}

// Relies on checkColumn() having matched every other column to the row count; only then do those
// columns vouch for that many rows. Ten million rows with a single unmarked null column are
// refused, but pass if an int column stands beside it.
void checkCellsAgainstBytes(const remote::DataPacket &packet, qint64 rowCount)
{
    const qint64 unbackedColumns
        = std::count_if(packet.columns().begin(),
                        packet.columns().end(),
                        [](const remote::Column &column) { return isUnbacked(column); });
    // The row count comes in as qint64, so the products cannot overflow as they could in int.
    const qint64 backedCells = rowCount * (packet.columns_size() - unbackedColumns);
    const qint64 unbackedCells = packet.fields_size() == 0 ? rowCount : rowCount * unbackedColumns;
    if (unbackedCells > std::max(maxUnbackedCells, backedCells))
        malformed(QStringLiteral("el número de filas (%1) no corresponde a los datos recibidos")
                      .arg(rowCount));
}

// Checks come first, then the allocation, then the cells. A value found bad while the cells are
// filled still throws, and the caller's half-built packet is dropped.
void decodeColumns(const remote::DataPacket &packet, DataPacket &result)
{
    const int rowCount = packet.row_count();
    if (rowCount < 0)
        malformed(QStringLiteral("número de filas negativo"));
    // Without rows the sender leaves the columns out even when there are fields, so any column
    // here is an error.
    const int expectedColumns = rowCount == 0 ? 0 : packet.fields_size();
    if (packet.columns_size() != expectedColumns)
        malformed(QStringLiteral("las columnas no coinciden con los campos"));
    for (const remote::Column &column : packet.columns())
        checkColumn(column, rowCount);
    checkCellsAgainstBytes(packet, rowCount);
    const qsizetype columns = packet.columns_size();
    result.rows.resize(rowCount);
    // Taking data() once per row makes each row's list unshared and spares that test for every
    // cell. No list may be resized after this loop.
    std::vector<QVariant *> rows(size_t(rowCount), nullptr);
    for (int row = 0; row < rowCount; ++row) {
        result.rows[row].resize(columns);
        rows[size_t(row)] = result.rows[row].data();
    }
    for (qsizetype c = 0; c < columns; ++c)
        decodeColumn(packet.columns(int(c)), {rows.data(), c}, rowCount);
}

} // namespace

// Takes the length from the string, so zero characters inside the text survive. Bytes that are not
// UTF-8 become replacement characters; only text columns refuse them.
QString fromWire(const std::string &text)
{
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

std::string toWire(const QString &text)
{
    return text.toStdString();
}

// The receiver gets back the wire's type, not always the original one: a UShort returns as int, a
// UInt as qlonglong, a QDate as QDateTime and a QStringList as a list of variants.
void encodeValue(const QVariant &value, remote::Value &out)
{
    out.Clear();
    // Nulls are sorted out before the type is looked at, so a null of a type not supported below
    // is still sent.
    if (isNullValue(value)) {
        // Touching the member selects it: an explicit null, which decodeValue() tells apart from a
        // value never set.
        out.mutable_null_value();
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        // All these types fit into 32 signed bits; the character types travel as their numbers.
        out.set_int32_value(value.toInt());
        return;
    case QMetaType::LongLong:
    case QMetaType::Long:
        out.set_int64_value(value.toLongLong());
        return;
    // Even the 32-bit unsigned type needs the wider kind: 4294967295 does not fit into int32.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        encodeUnsigned(value.toULongLong(), out);
        return;
    case QMetaType::Bool:
        out.set_bool_value(value.toBool());
        return;
    case QMetaType::Double:
    case QMetaType::Float:
        out.set_double_value(value.toDouble());
        return;
    case QMetaType::QString:
    case QMetaType::QChar:
        out.set_string_value(toWire(value.toString()));
        return;
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        out.set_bytes_value(bytes.constData(), size_t(bytes.size()));
        return;
    }
    case QMetaType::QDateTime:
        encodeTimestamp(value.toDateTime(), *out.mutable_timestamp_value());
        return;
    case QMetaType::QDate:
        // A date travels as the first moment of that day in local time; nothing in the message
        // says that it had no time.
        encodeTimestamp(value.toDate().startOfDay(), *out.mutable_timestamp_value());
        return;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        encodeList(value.toList(), *out.mutable_list_value());
        return;
    default:
        // Types without a wire kind, QTime among them, fail here on the sending side instead of
        // arriving changed.
        throw Exception(QStringLiteral("El servidor de aplicaciones no admite valores de tipo %1.")
                            .arg(QString::fromLatin1(value.metaType().name())));
    }
}

QVariant decodeValue(const remote::Value &value)
{
    switch (value.kind_case()) {
    case remote::Value::kNullValue:
        return QVariant();
    case remote::Value::kInt32Value:
        return QVariant(int(value.int32_value()));
    case remote::Value::kInt64Value:
        return QVariant(qlonglong(value.int64_value()));
    case remote::Value::kStringValue:
        return QVariant(fromWire(value.string_value()));
    case remote::Value::kDoubleValue:
        return QVariant(value.double_value());
    case remote::Value::kTimestampValue:
        return QVariant(decodeTimestamp(value.timestamp_value()));
    case remote::Value::kBytesValue: {
        const std::string &bytes = value.bytes_value();
        return QVariant(QByteArray(bytes.data(), qsizetype(bytes.size())));
    }
    case remote::Value::kListValue:
        return QVariant(decodeValues(value.list_value().values()));
    case remote::Value::kBoolValue:
        return QVariant(value.bool_value());
    case remote::Value::KIND_NOT_SET:
        // Reached when the sender chose no kind, or one unknown to this program. That is an error,
        // not a null.
        break;
    }
    malformed(QStringLiteral("un valor no indica su tipo"));
}

// Cast by number: both FieldType enums must keep the same values.
remote::FieldType encodeFieldType(FieldType type)
{
    return remote::FieldType(int(type));
}

FieldType decodeFieldType(int type)
{
    // Unknown and Blob are taken as the lowest and highest type. A type added beyond them is
    // refused until this range is widened.
    if (type < int(FieldType::Unknown) || type > int(FieldType::Blob))
        malformed(QStringLiteral("tipo de campo desconocido (%1)").arg(type));
    return FieldType(type);
}

void encodeFieldDef(const FieldDef &def, remote::FieldDef &out)
{
    out.set_name(toWire(def.name));
    out.set_type(encodeFieldType(def.type));
    out.set_size(def.size);
    out.set_required(def.required);
}

FieldDef decodeFieldDef(const remote::FieldDef &def)
{
    if (def.size() < 0)
        malformed(QStringLiteral("tamaño de campo negativo"));
    return {fromWire(def.name()), decodeFieldType(def.type()), def.size(), def.required()};
}

// Clears `out` first, so a message can be used again. The fields are written even without rows, so
// that the receiver still learns the layout.
void encodeColumnPacket(const ColumnPacket &packet, remote::DataPacket &out)
{
    out.Clear();
    out.mutable_fields()->Reserve(int(packet.fields.size()));
    for (const FieldDef &def : packet.fields)
        encodeFieldDef(def, *out.add_fields());
    // Leaves out even empty columns: decodeColumns() expects none when the row count is 0.
    if (packet.rowCount == 0)
        return;
    out.set_row_count(packet.rowCount);
    out.mutable_columns()->Reserve(int(packet.columns.size()));
    for (const PacketColumn &column : packet.columns)
        encodeColumn(column, *out.add_columns());
}

void encodeDataPacket(const DataPacket &packet, remote::DataPacket &out)
{
    encodeColumnPacket(columnPacketOf(packet), out);
}

// The presence of rows chooses the form. A packet without records has none, so it takes the column
// path and comes back with its fields only.
DataPacket decodeDataPacket(const remote::DataPacket &packet)
{
    DataPacket result;
    result.fields.reserve(packet.fields_size());
    for (const remote::FieldDef &def : packet.fields())
        result.fields.append(decodeFieldDef(def));
    if (packet.rows_size() == 0) {
        decodeColumns(packet, result);
        return result;
    }
    // With both forms present it would be unclear which data counts, so the packet is refused.
    if (packet.columns_size() != 0 || packet.row_count() != 0)
        malformed(QStringLiteral("un paquete trae filas y columnas a la vez"));
    result.rows.reserve(packet.rows_size());
    for (const remote::Row &row : packet.rows()) {
        // Each row must have one value per field, since the values are matched to the fields by
        // position alone.
        if (row.values_size() != result.fields.size())
            malformed(QStringLiteral("una fila no coincide con las columnas"));
        result.rows.append(decodeValues(row.values()));
    }
    return result;
}

void encodeParams(const ParamList &params, google::protobuf::RepeatedPtrField<remote::Param> &out)
{
    out.Clear();
    out.Reserve(int(params.size()));
    for (const ParamValue &param : params) {
        remote::Param &wire = *out.Add();
        wire.set_name(toWire(param.name));
        wire.set_type(encodeFieldType(param.type));
        encodeValue(param.value, *wire.mutable_value());
    }
}

ParamList decodeParams(const google::protobuf::RepeatedPtrField<remote::Param> &params)
{
    ParamList result;
    result.reserve(params.size());
    for (const remote::Param &param : params)
        result.append(
            {fromWire(param.name()), decodeFieldType(param.type()), decodeValue(param.value())});
    return result;
}

// Old and new values go one by one in the order of the columns, and an empty list stays empty. The
// kind is cast by number, so both enums must agree.
void encodeRowChange(const RowChange &change, remote::RowChange &out)
{
    out.Clear();
    out.set_kind(remote::ChangeKind(int(change.kind)));
    out.set_main_table(toWire(change.mainTable));
    for (const FieldDef &def : change.columns)
        encodeFieldDef(def, *out.add_columns());
    encodeValues(change.oldValues, *out.mutable_old_values());
    encodeValues(change.newValues, *out.mutable_new_values());
}

RowChange decodeRowChange(const remote::RowChange &change)
{
    const int kind = change.kind();
    // Checked as a number before the cast, so no ChangeKind outside Insert to Delete gets into the
    // result. The test relies on those two being the ends of the enum.
    if (kind < int(ChangeKind::Insert) || kind > int(ChangeKind::Delete))
        malformed(QStringLiteral("clase de cambio desconocida (%1)").arg(kind));
    RowChange result;
    result.kind = ChangeKind(kind);
    result.mainTable = fromWire(change.main_table());
    for (const remote::FieldDef &def : change.columns())
        result.columns.append(decodeFieldDef(def));
    // Both counts are checked before any value is decoded, so each side of the result is either
    // empty or as long as the columns.
    checkCount(change.old_values(), result.columns, QStringLiteral("los valores anteriores"));
    checkCount(change.new_values(), result.columns, QStringLiteral("los valores nuevos"));
    result.oldValues = decodeValues(change.old_values());
    result.newValues = decodeValues(change.new_values());
    return result;
}

// Arguments carry no names: their order is what identifies them, and it is kept in both
// directions. The by-reference mark travels beside each value.
void encodeCallArgs(const CallArgs &args, google::protobuf::RepeatedPtrField<remote::CallArg> &out)
{
    out.Clear();
    out.Reserve(int(args.size()));
    for (const CallArg &arg : args) {
        remote::CallArg &wire = *out.Add();
        encodeValue(arg.value, *wire.mutable_value());
        wire.set_by_ref(arg.byRef);
    }
}

CallArgs decodeCallArgs(const google::protobuf::RepeatedPtrField<remote::CallArg> &args)
{
    CallArgs result;
    result.reserve(args.size());
    for (const remote::CallArg &arg : args)
        result.append({decodeValue(arg.value()), arg.by_ref()});
    return result;
}

// Does not clear `out`, but sets each field that decodeLoginInfo() reads. A new member needs a
// line in both functions, or it is lost on the way without an error.
void encodeLoginInfo(const LoginInfo &info, remote::LoginInfo &out)
{
    out.set_user_code(toWire(info.userCode));
    out.set_user_name(toWire(info.userName));
    out.set_company_code(toWire(info.companyCode));
    out.set_user_type(toWire(info.userType));
    out.set_auditor(info.auditor);
    out.set_group_code(info.groupCode);
}

// Nothing is checked here: a field the sender left out arrives as protobuf's default for it.
LoginInfo decodeLoginInfo(const remote::LoginInfo &info)
{
    LoginInfo result;
    result.userCode = fromWire(info.user_code());
    result.userName = fromWire(info.user_name());
    result.companyCode = fromWire(info.company_code());
    result.userType = fromWire(info.user_type());
    result.auditor = info.auditor();
    result.groupCode = info.group_code();
    return result;
}

} // namespace rulfex
