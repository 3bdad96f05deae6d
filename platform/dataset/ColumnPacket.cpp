/*
 * Turns a packet of rows into one typed array per column. Each column is read twice through the
 * same accessor: a first pass settles the one kind its non-null values share, a second appends
 * them to that kind's array. Nulls take no place in the arrays, so a reader must walk the null
 * flags along with them. A column whose kinds differ keeps its values untouched, one per row.
 */
#include "platform/dataset/ColumnPacket.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QStringEncoder>

namespace rulfex {

namespace {

using Kind = PacketColumn::Kind;
using Zone = PacketColumn::Zone;

// A bare date becomes the first moment of that day in local time, which is later than 00:00 where
// a clock change skips midnight.
QDateTime dateTimeOf(const QVariant &value)
{
    if (value.metaType().id() == QMetaType::QDate)
        return value.toDate().startOfDay();
    return value.toDateTime();
}

// Keeps the multiplication in appendTime() within 64 bits. The limit is one day short of the
// quotient, 106751991166, because a day at the quotient itself could overflow once its time of day
// is added.
bool fitsTimeColumn(const QDateTime &dateTime)
{
    if (!dateTime.isValid())
        return false;
    const qint64 julianDay = dateTime.date().toJulianDay();
    return julianDay >= -maxColumnJulianDay && julianDay <= maxColumnJulianDay;
}

// The kind of array a non-null value goes in; Mixed for what only a value of its own can carry.
Kind kindOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return Kind::Int32;
    // A 32-bit unsigned number goes with the 64-bit ones, since values such as 4294967295 do not
    // fit a signed 32-bit integer.
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return Kind::Int64;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Double;
    case QMetaType::QString:
    case QMetaType::QChar:
        return Kind::Text;
    case QMetaType::QByteArray:
        return Kind::Bytes;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return fitsTimeColumn(dateTimeOf(value)) ? Kind::Time : Kind::Mixed;
    default:
        return Kind::Mixed;
    }
}

// Unsigned types take the checked path, so a number above the signed range throws instead of
// turning negative.
qint64 integerOf(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return checkedUnsigned(value.toULongLong());
    default:
        return value.toLongLong();
    }
}

// Stores the wall clock, not the instant: 1970-01-01 01:00 is day 2440588, kept as 210866806800000
// whatever its zone.
void appendTime(const QDateTime &dateTime, PacketColumn &column)
{
    // Taken before the append, so it is this time's own position and the number of entries the
    // zone and offset lists must be padded to.
    const qsizetype index = column.timesMs.size();
    column.timesMs.append(dateTime.date().toJulianDay() * msecsPerDay
                          + dateTime.time().msecsSinceStartOfDay());
    Zone zone = Zone::Local;
    int offset = 0;
    if (dateTime.timeSpec() == Qt::UTC) {
        zone = Zone::Utc;
    } else if (dateTime.timeSpec() != Qt::LocalTime) {
        // A named zone travels as the offset it had at that moment: the wall clock stays put.
        zone = Zone::Offset;
        offset = dateTime.offsetFromUtc();
    }
    // Zones and offsets are kept only once one differs from the local default.
    if (zone != Zone::Local || !column.zones.isEmpty()) {
        // A UTC time after two local ones finds no zones yet: two Local entries are added, then
        // Utc, and the lists line up again. The offsets stay empty, as UTC has offset 0.
        while (column.zones.size() < index)
            column.zones.append(Zone::Local);
        column.zones.append(zone);
    }
    if (offset != 0 || !column.offsetsSeconds.isEmpty()) {
        while (column.offsetsSeconds.size() < index)
            column.offsetsSeconds.append(0);
        column.offsetsSeconds.append(offset);
    }
}

// Expects a non-null value of the column's own kind. Null and Mixed columns have no typed array,
// so nothing is appended for them.
void appendValue(const QVariant &value, PacketColumn &column)
{
    switch (column.kind) {
    case Kind::Int32:
    case Kind::Int64:
        column.ints.append(integerOf(value));
        return;
    case Kind::Bool:
        column.ints.append(value.toBool() ? 1 : 0);
        return;
    case Kind::Double:
        column.floats.append(value.toDouble());
        return;
    case Kind::Text:
        column.appendText(value.toString());
        return;
    case Kind::Bytes:
        column.blobs.append(value.toByteArray());
        return;
    case Kind::Time:
        appendTime(dateTimeOf(value), column);
        return;
    default:
        return;
    }
}

} // namespace

// The largest number accepted is 9223372036854775807; one more throws.
qint64 checkedUnsigned(qulonglong number)
{
    if (number > qulonglong(std::numeric_limits<qint64>::max()))
        throw Exception(
            QStringLiteral("El número %1 excede el rango que admite el servidor de aplicaciones.")
                .arg(number));
    return qint64(number);
}

// Converted in place at the end of the block: no string of its own per value.
void PacketColumn::appendText(QStringView text)
{
    // The block first grows by the encoder's upper bound, then shrinks to the bytes really
    // written. "año" is three UTF-16 units but adds four bytes, so the length kept is 4. An empty
    // text still adds a length of 0, which keeps the lengths in step with the values.
    const qsizetype start = textData.size();
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    textData.resize(start + encoder.requiredSpace(text.size()));
    char *end = encoder.appendToBuffer(textData.data() + start, text);
    const qsizetype length = end - (textData.constData() + start);
    textData.resize(start + length);
    if (quint64(length) > std::numeric_limits<quint32>::max())
        throw Exception(QStringLiteral("Un texto es demasiado largo para enviarlo."));
    textLengths.append(quint32(length));
}

// Gives the same number as appendTime() for a local time. Zones and offsets grow only if an
// earlier time already started them; otherwise their absence still means local and 0. The caller
// keeps the day within maxColumnJulianDay, sets the kind and records nulls.
void PacketColumn::appendLocalTime(qint64 julianDay, int msecsOfDay)
{
    timesMs.append(julianDay * msecsPerDay + msecsOfDay);
    if (!zones.isEmpty())
        zones.append(Zone::Local);
    if (!offsetsSeconds.isEmpty())
        offsetsSeconds.append(0);
}

// The accessor is called more than once per row, so it must give the same value each time, by a
// reference that stays valid while it is used.
PacketColumn packetColumnOf(qsizetype rowCount,
                            const std::function<const QVariant &(qsizetype row)> &valueAt)
{
    PacketColumn column;
    bool hasNulls = false;
    for (qsizetype row = 0; row < rowCount; ++row) {
        const QVariant &value = valueAt(row);
        if (isNullValue(value)) {
            hasNulls = true;
            continue;
        }
        const Kind kind = kindOf(value);
        if (column.kind == Kind::Null)
            column.kind = kind;
        // Int32 beside Int64 is already a mismatch, as kinds are not widened. The second test is
        // needed because a first value of kind Mixed equals the column's kind. Stopping early
        // leaves hasNulls incomplete, which does no harm: a mixed column does not use it.
        if (kind != column.kind || kind == Kind::Mixed) {
            column.kind = Kind::Mixed;
            break;
        }
    }
    if (column.kind == Kind::Mixed) {
        column.values.reserve(rowCount);
        for (qsizetype row = 0; row < rowCount; ++row)
            column.values.append(valueAt(row));
        return column;
    }
    if (column.kind == Kind::Null)
        return column;
    if (hasNulls)
        column.isNull.reserve(rowCount);
    // For 5, null, 7 the integers become 5, 7 and the flags false, true, false. Without nulls
    // there are no flags at all.
    for (qsizetype row = 0; row < rowCount; ++row) {
        const QVariant &value = valueAt(row);
        const bool null = isNullValue(value);
        if (hasNulls)
            column.isNull.append(null);
        if (!null)
            appendValue(value, column);
    }
    return column;
}

ColumnPacket columnPacketOf(const DataPacket &packet)
{
    ColumnPacket result;
    result.fields = packet.fields;
    // Every row is checked before any column is built, because the accessor below indexes each row
    // by field position.
    for (const QVariantList &row : packet.rows) {
        if (row.size() != packet.fields.size())
            throw Exception(QStringLiteral(
                "El servidor de aplicaciones armó una fila que no coincide con sus columnas."));
    }
    // Without rows the result still carries the fields, with a row count of 0 and no columns.
    if (packet.rows.isEmpty())
        return result;
    result.rowCount = int(packet.rows.size());
    result.columns.reserve(packet.fields.size());
    for (qsizetype column = 0; column < packet.fields.size(); ++column) {
        // The explicit reference return type matters: without it the lambda would return a copy,
        // and the function wrapper would hand out a reference to a temporary.
        result.columns.append(
            packetColumnOf(packet.rows.size(), [&](qsizetype row) -> const QVariant & {
                return packet.rows.at(row).at(column);
            }));
    }
    return result;
}

} // namespace rulfex
