#pragma once

// The rows of one table held for a load of many at once, each value as the engine takes it: a
// whole number, a real, or UTF-8 text and bytes. Texts read from a file are kept as views into the
// file's own bytes where they need no decoding, so a load of a hundred thousand rows makes no copy
// and no QString of them; what had to be decoded or converted is owned by the batch.

#include "server/ServerExport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QVariant>

#include <deque>
#include <vector>

namespace rulfex::server {

struct TableDef;

struct BatchValue
{
    enum class Kind : quint8 { Null, Integer, Real, Text, Bytes };

    Kind kind = Kind::Null;
    qint32 size = 0; // of text and bytes
    union {
        qint64 integer = 0;
        double real;
        const char *data;
    };

    QByteArrayView bytes() const { return {data, size}; }
};

class RULFEX_SERVER_EXPORT RowBatch
{
public:
    explicit RowBatch(const TableDef &table);

    const TableDef &table() const { return *m_table; }
    qsizetype width() const { return m_width; }
    qsizetype rowCount() const { return m_width > 0 ? qsizetype(m_values.size()) / m_width : 0; }

    // The values of row `row`, width() of them.
    const BatchValue *row(qsizetype row) const { return m_values.data() + row * m_width; }
    BatchValue *row(qsizetype row) { return m_values.data() + row * m_width; }

    // Values are appended row after row, width() to a row.
    void appendNull();
    void appendInteger(qint64 value);
    void appendReal(double value);
    // `text` must outlive the batch (the bytes of the file being read).
    void appendText(QByteArrayView text);
    void appendOwnedText(QByteArray text);
    void appendOwnedBytes(QByteArray bytes);
    // A value typed as its column's type makes it (int, qlonglong, double, QString, QDateTime,
    // QByteArray, or null).
    void appendVariant(const QVariant &value);

    // The value as a QVariant of its column's type, for writers that bind through a ParamList.
    QVariant variant(qsizetype row, qsizetype column) const;
    // The value as text, as a key or a message shows it.
    QString text(qsizetype row, qsizetype column) const;

private:
    void appendBytes(BatchValue::Kind kind, QByteArray bytes);

    const TableDef *m_table;
    qsizetype m_width;
    std::vector<BatchValue> m_values;
    std::deque<QByteArray> m_owned; // keeps its elements in place as it grows
};

} // namespace rulfex::server
