/*
 * Collects table rows as compact typed values and gives them back as variants or text. The append
 * methods add one value each to a single sequence without naming a column, so callers must append
 * in column order and include the nulls. Text and bytes are held as pointer and length, either
 * into the caller's memory or into arrays the batch owns. The table is kept by pointer and must
 * outlive the batch.
 */
#include "server/RowBatch.h"
#include "server/Schema.h"
#include "server/TimestampText.h"

#include <QDateTime>

namespace rulfex::server {

RowBatch::RowBatch(const TableDef &table)
    : m_table(&table)
    , m_width(table.columns.size())
{
}

void RowBatch::appendNull()
{
    m_values.emplace_back();
}

void RowBatch::appendInteger(qint64 value)
{
    BatchValue &added = m_values.emplace_back();
    added.kind = BatchValue::Kind::Integer;
    added.integer = value;
}

void RowBatch::appendReal(double value)
{
    BatchValue &added = m_values.emplace_back();
    added.kind = BatchValue::Kind::Real;
    added.real = value;
}

// Stores only a pointer to the text, without copying it. The memory behind the view must stay
// unchanged for as long as the batch is read; otherwise use appendOwnedText.
void RowBatch::appendText(QByteArrayView text)
{
    BatchValue &added = m_values.emplace_back();
    added.kind = BatchValue::Kind::Text;
    added.data = text.data();
    added.size = qint32(text.size());
}

void RowBatch::appendBytes(BatchValue::Kind kind, QByteArray bytes)
{
    // The array is stored first and the pointer taken from the stored one, since the parameter is
    // empty after the move.
    const QByteArray &kept = m_owned.emplace_back(std::move(bytes));
    BatchValue &added = m_values.emplace_back();
    added.kind = kind;
    added.data = kept.constData();
    added.size = qint32(kept.size());
}

void RowBatch::appendOwnedText(QByteArray text)
{
    appendBytes(BatchValue::Kind::Text, std::move(text));
}

void RowBatch::appendOwnedBytes(QByteArray bytes)
{
    appendBytes(BatchValue::Kind::Bytes, std::move(bytes));
}

void RowBatch::appendVariant(const QVariant &value)
{
    if (isNullValue(value)) {
        appendNull();
        return;
    }
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
        appendInteger(value.toLongLong());
        return;
    case QMetaType::Double:
        appendReal(value.toDouble());
        return;
    case QMetaType::QByteArray:
        appendOwnedBytes(value.toByteArray());
        return;
    case QMetaType::QDateTime:
        // Times are kept as text, so variant() later returns a string for them, not a QDateTime.
        appendOwnedText(timestampText(value.toDateTime()).toUtf8());
        return;
    default:
        // Other types are kept by their string form: a bool true becomes the text "true".
        appendOwnedText(value.toString().toUtf8());
        return;
    }
}

QVariant RowBatch::variant(qsizetype row, qsizetype column) const
{
    const BatchValue &value = this->row(row)[column];
    switch (value.kind) {
    case BatchValue::Kind::Null:
        return {};
    case BatchValue::Kind::Integer:
        // The column's type picks the width of the result: a stored 7 comes back as a 64-bit value
        // from a LargeInt column and as an int from others.
        if (m_table->columns.at(column).type == FieldType::LargeInt)
            return qlonglong(value.integer);
        return int(value.integer);
    case BatchValue::Kind::Real:
        return value.real;
    case BatchValue::Kind::Text:
        return QString::fromUtf8(value.bytes());
    case BatchValue::Kind::Bytes:
        // Makes a copy, so the result stays usable after the batch is gone.
        return value.bytes().toByteArray();
    }
    return {};
}

QString RowBatch::text(qsizetype row, qsizetype column) const
{
    const BatchValue &value = this->row(row)[column];
    switch (value.kind) {
    case BatchValue::Kind::Integer:
        return QString::number(value.integer);
    case BatchValue::Kind::Real:
        return QString::number(value.real);
    case BatchValue::Kind::Text:
        return QString::fromUtf8(value.bytes());
    case BatchValue::Kind::Null:
    case BatchValue::Kind::Bytes:
        break;
    }
    // Nulls and bytes go through variant(); a null ends up as an empty string.
    return variant(row, column).toString();
}

} // namespace rulfex::server
