#pragma once

// One column of a result packed while the result is read, a row at a time, without a QVariant per
// value: a value that fits the column's array goes in as it is; the first one that does not turns
// the column into a list of values (the ones before it rebuilt), packed at the end by the generic
// packer. Either way the packet is the one the generic packer makes from the same values.

#include "platform/dataset/ColumnPacket.h"

#include <cstring>
#include <vector>

namespace rulfex::server {

class ColumnBuilder
{
public:
    // What a value takes in the packet, near enough for a budget: a number, a text's length, a null
    // flag.
    static constexpr qint64 numberBytes = 8;
    static constexpr qint64 lengthBytes = 4;
    static constexpr qint64 nullBytes = 1;

    // `kind` is the array the column's values go in: Int32, Int64, Double, Text, Bytes or Time.
    explicit ColumnBuilder(PacketColumn::Kind kind);

    // Room for `rows` values and `textBytes` bytes of text, so that a result of about that size
    // grows no array while it is read.
    void reserve(qsizetype rows, qsizetype textBytes);
    // The bytes of text so far.
    qsizetype textBytes() const { return m_textSize; }

    PacketColumn::Kind kind() const { return m_column.kind; }
    // False once the column keeps a list of values: from then on only appendValue() is used.
    bool typed() const { return m_typed; }

    // Each returns the bytes the value takes in the packet, for the result's budget.
    qint64 appendNull();
    qint64 appendInt(qint64 value);
    qint64 appendDouble(double value);
    qint64 appendUtf8(const char *text, qsizetype length) // valid UTF-8
    {
        // Inline: most values of a menu are short texts, and a call costs as much as the copy.
        markValue();
        const qsizetype end = m_textSize + length;
        if (end > m_text.size())
            growText(end);
        std::memcpy(m_text.data() + m_textSize, text, size_t(length));
        m_textSize = end;
        m_textLengths.push_back(quint32(length));
        return lengthBytes + length + nullBytes;
    }
    qint64 appendBytes(const char *data, qsizetype length);
    qint64 appendLocalTime(qint64 julianDay, int msecsOfDay);
    qint64 appendValue(const QVariant &value);

    // The values of a column that keeps a list, for a reader that converts them before packing.
    QVariantList &values() { return m_values; }

    PacketColumn take();

private:
    // A value that is not null: flagged only once the column has a null, as most columns have none.
    void markValue()
    {
        if (m_nulls > 0)
            m_isNull.push_back(false);
        ++m_rows;
    }
    void growText(qsizetype size);
    void becomeList();
    QVariant typedValue(qsizetype index) const;

    // The arrays grow here, where an append costs a store, and go into the packet's lists once,
    // when the column is taken: a result has thousands of values.
    PacketColumn m_column; // the kind, and the blobs of a Bytes column
    std::vector<bool> m_isNull; // one flag per row once a null came, none before
    std::vector<qint64> m_numbers; // Int32, Int64 and Bool; Time as milliseconds (timesMs)
    std::vector<double> m_floats;
    QByteArray m_text; // the texts one after the other, in a buffer grown by doubling
    qsizetype m_textSize = 0; // the bytes of m_text in use
    std::vector<quint32> m_textLengths;
    QVariantList m_values;
    qsizetype m_rows = 0; // the rows in the arrays
    qsizetype m_nulls = 0;
    bool m_typed = true;
};

} // namespace rulfex::server
