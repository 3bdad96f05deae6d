#include "server/ColumnBuilder.h"

#include <QDateTime>

namespace rulfex::server {

namespace {

using Kind = PacketColumn::Kind;

constexpr qint64 numberBytes = 8;
constexpr qint64 lengthBytes = 4;
constexpr qint64 nullBytes = 1;

// The bytes a value of no array takes, near enough for a budget.
qint64 valueBytes(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return lengthBytes + value.toString().size() * 3;
    case QMetaType::QByteArray:
        return lengthBytes + value.toByteArray().size();
    default:
        return numberBytes + nullBytes;
    }
}

// The wall clock of a packed time, as a local date and time.
QDateTime localTimeOf(qint64 timeMs)
{
    qint64 day = timeMs / msecsPerDay;
    qint64 ms = timeMs % msecsPerDay;
    if (ms < 0) {
        ms += msecsPerDay;
        --day;
    }
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(ms)));
}

} // namespace

ColumnBuilder::ColumnBuilder(PacketColumn::Kind kind)
{
    m_column.kind = kind;
    m_typed = kind != Kind::Mixed && kind != Kind::Null;
}

qint64 ColumnBuilder::appendNull()
{
    if (!m_typed) {
        m_values.append(QVariant());
        return nullBytes;
    }
    m_column.isNull.append(true);
    ++m_nulls;
    ++m_rows;
    return nullBytes;
}

qint64 ColumnBuilder::appendInt(qint64 value)
{
    m_column.isNull.append(false);
    m_column.ints.append(value);
    ++m_rows;
    return numberBytes + nullBytes;
}

qint64 ColumnBuilder::appendDouble(double value)
{
    m_column.isNull.append(false);
    m_column.floats.append(value);
    ++m_rows;
    return numberBytes + nullBytes;
}

qint64 ColumnBuilder::appendUtf8(const char *text, qsizetype length)
{
    m_column.isNull.append(false);
    m_column.textData.append(text, length);
    m_column.textLengths.append(quint32(length));
    ++m_rows;
    return lengthBytes + length + nullBytes;
}

qint64 ColumnBuilder::appendBytes(const char *data, qsizetype length)
{
    m_column.isNull.append(false);
    m_column.blobs.append(QByteArray(data, length));
    ++m_rows;
    return lengthBytes + length + nullBytes;
}

qint64 ColumnBuilder::appendLocalTime(qint64 julianDay, int msecsOfDay)
{
    m_column.isNull.append(false);
    m_column.appendLocalTime(julianDay, msecsOfDay);
    ++m_rows;
    return numberBytes + nullBytes;
}

qint64 ColumnBuilder::appendValue(const QVariant &value)
{
    if (m_typed)
        becomeList();
    m_values.append(value);
    return valueBytes(value);
}

QVariant ColumnBuilder::typedValue(qsizetype index) const
{
    switch (m_column.kind) {
    case Kind::Int32:
        return int(m_column.ints.at(index));
    case Kind::Int64:
        return qlonglong(m_column.ints.at(index));
    case Kind::Bool:
        return m_column.ints.at(index) != 0;
    case Kind::Double:
        return m_column.floats.at(index);
    case Kind::Bytes:
        return m_column.blobs.at(index);
    case Kind::Time:
        return localTimeOf(m_column.timesMs.at(index));
    default:
        return {};
    }
}

// The values so far, rebuilt from the arrays in the types the generic packer gives those arrays.
void ColumnBuilder::becomeList()
{
    m_values.reserve(m_rows + 1);
    qsizetype next = 0; // index into the array of non-null values
    qsizetype textStart = 0;
    for (qsizetype row = 0; row < m_rows; ++row) {
        if (m_column.isNull.at(row)) {
            m_values.append(QVariant());
            continue;
        }
        if (m_column.kind == Kind::Text) {
            const quint32 length = m_column.textLengths.at(next);
            m_values.append(
                QString::fromUtf8(m_column.textData.constData() + textStart, qsizetype(length)));
            textStart += length;
        } else {
            m_values.append(typedValue(next));
        }
        ++next;
    }
    m_column = PacketColumn();
    m_column.kind = Kind::Mixed;
    m_typed = false;
}

PacketColumn ColumnBuilder::take()
{
    if (!m_typed)
        return packetColumnOf(m_values.size(), [this](qsizetype row) -> const QVariant & {
            return m_values.at(row);
        });
    if (m_nulls == m_rows)
        return {}; // no value at all (or no row): a column of nulls
    PacketColumn column = std::move(m_column);
    if (m_nulls == 0)
        column.isNull.clear();
    return column;
}

} // namespace rulfex::server
