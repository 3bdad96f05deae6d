/*
 * Gathers one result column row by row into an array picked by the column's kind, then hands it
 * over as a PacketColumn. Non-null values sit close together in their array while null flags count
 * rows, so the two indexes differ once a null has come. appendValue() turns the whole column into
 * a list of QVariant, after which the typed appends no longer apply. take() ends the work and
 * chooses its route by m_typed.
 */
#include "server/ColumnBuilder.h"

#include <QDateTime>

#include <algorithm>

namespace rulfex::server {

namespace {

using Kind = PacketColumn::Kind;
constexpr qint64 numberBytes = ColumnBuilder::numberBytes;
constexpr qint64 lengthBytes = ColumnBuilder::lengthBytes;
constexpr qint64 nullBytes = ColumnBuilder::nullBytes;

constexpr qsizetype minimumTextBuffer = 256;

// The bytes a value of no array takes, near enough for a budget.
qint64 valueBytes(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QString:
        // Three bytes per UTF-16 unit is the most UTF-8 needs: a surrogate pair is two units but
        // only four bytes.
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
    // Division rounds toward zero, so a time before day 0 needs a step back: -1 gives day 0 and ms
    // -1, corrected to day -1 and its last millisecond.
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
    // Mixed and Null have no array of their own, so such a column keeps a list from its first row.
    m_typed = kind != Kind::Mixed && kind != Kind::Null;
}

void ColumnBuilder::reserve(qsizetype rows, qsizetype textBytes)
{
    if (!m_typed || rows <= 0)
        return;
    switch (m_column.kind) {
    case Kind::Text:
        m_textLengths.reserve(size_t(rows));
        // The buffer is resized, not reserved, because appendUtf8() compares with its size and
        // copies straight into it; m_textSize alone tells how much of it is text.
        if (textBytes > m_text.size())
            m_text.resize(textBytes);
        break;
    case Kind::Double:
        m_floats.reserve(size_t(rows));
        break;
    case Kind::Bytes:
        m_column.blobs.reserve(rows);
        break;
    default:
        m_numbers.reserve(size_t(rows));
        break;
    }
}

qint64 ColumnBuilder::appendNull()
{
    if (!m_typed) {
        m_values.append(QVariant());
        return nullBytes;
    }
    // The first null writes the flags skipped so far: a null in the third row gives false, false,
    // true.
    if (m_nulls == 0)
        m_isNull.assign(size_t(m_rows), false);
    m_isNull.push_back(true);
    ++m_nulls;
    ++m_rows;
    return nullBytes;
}

qint64 ColumnBuilder::appendInt(qint64 value)
{
    markValue();
    m_numbers.push_back(value);
    return numberBytes + nullBytes;
}

qint64 ColumnBuilder::appendDouble(double value)
{
    markValue();
    m_floats.push_back(value);
    return numberBytes + nullBytes;
}

// The text buffer grows by doubling and is cut to its length when the column is taken.
void ColumnBuilder::growText(qsizetype size)
{
    // Doubling an empty buffer gives 0, hence the minimum; a long text may need more than double.
    // From 256 bytes, a need of 300 gives 512 and a need of 900 gives 900.
    m_text.resize(std::max({size, 2 * m_text.size(), minimumTextBuffer}));
}

qint64 ColumnBuilder::appendBytes(const char *data, qsizetype length)
{
    markValue();
    m_column.blobs.append(QByteArray(data, length));
    return lengthBytes + length + nullBytes;
}

qint64 ColumnBuilder::appendLocalTime(qint64 julianDay, int msecsOfDay)
{
    markValue();
    m_numbers.push_back(julianDay * msecsPerDay + msecsOfDay);
    return numberBytes + nullBytes;
}

qint64 ColumnBuilder::appendValue(const QVariant &value)
{
    // The earlier rows must be in m_values before this one is appended, or the row order is lost.
    if (m_typed)
        becomeList();
    m_values.append(value);
    return valueBytes(value);
}

QVariant ColumnBuilder::typedValue(qsizetype index) const
{
    // The index counts non-null values, not rows. Text is missing here because finding a text
    // needs the running byte offset that becomeList() keeps.
    switch (m_column.kind) {
    case Kind::Int32:
        return int(m_numbers.at(size_t(index)));
    case Kind::Int64:
        return qlonglong(m_numbers.at(size_t(index)));
    case Kind::Bool:
        return m_numbers.at(size_t(index)) != 0;
    case Kind::Double:
        return m_floats.at(size_t(index));
    case Kind::Bytes:
        return m_column.blobs.at(index);
    case Kind::Time:
        return localTimeOf(m_numbers.at(size_t(index)));
    default:
        return {};
    }
}

// The values so far, rebuilt from the arrays in the types the generic packer gives those arrays.
void ColumnBuilder::becomeList()
{
    m_values.reserve(m_rows + 1);
    size_t next = 0; // index into the array of non-null values
    qsizetype textStart = 0;
    for (qsizetype row = 0; row < m_rows; ++row) {
        if (m_nulls > 0 && m_isNull[size_t(row)]) {
            m_values.append(QVariant());
            continue;
        }
        if (m_column.kind == Kind::Text) {
            const quint32 length = m_textLengths.at(next);
            m_values.append(QString::fromUtf8(m_text.constData() + textStart, qsizetype(length)));
            // Lengths are bytes of UTF-8, not characters, so they add up to the offset of the next
            // text.
            textStart += length;
        } else {
            m_values.append(typedValue(qsizetype(next)));
        }
        ++next;
    }
    m_column = PacketColumn();
    m_column.kind = Kind::Mixed;
    m_isNull = {};
    m_numbers = {};
    m_floats = {};
    m_text = {};
    m_textSize = 0;
    m_textLengths = {};
    m_rows = 0;
    m_nulls = 0;
    m_typed = false;
}

PacketColumn ColumnBuilder::take()
{
    if (!m_typed)
        return packetColumnOf(m_values.size(), [this](qsizetype row) -> const QVariant & {
            return m_values.at(row);
        });
    // Also true for no rows, as 0 equals 0.
    if (m_nulls == m_rows)
        return {}; // no value at all (or no row): a column of nulls
    // The blobs, and below the text, are moved out, so a typed column can be taken only once.
    PacketColumn column = std::move(m_column);
    if (m_nulls > 0)
        column.isNull = QList<bool>(m_isNull.begin(), m_isNull.end());
    switch (column.kind) {
    case Kind::Time:
        column.timesMs = QList<qint64>(m_numbers.begin(), m_numbers.end());
        break;
    case Kind::Double:
        column.floats = QList<double>(m_floats.begin(), m_floats.end());
        break;
    case Kind::Text:
        // What lies past m_textSize is spare room from growing, not text.
        m_text.truncate(m_textSize);
        column.textData = std::move(m_text);
        column.textLengths = QList<quint32>(m_textLengths.begin(), m_textLengths.end());
        break;
    case Kind::Bytes:
        break;
    default:
        column.ints = QList<qint64>(m_numbers.begin(), m_numbers.end());
        break;
    }
    return column;
}

} // namespace rulfex::server
