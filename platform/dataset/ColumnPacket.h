#pragma once

// A record packet kept column by column: a column whose values share one kind keeps them in one
// array of that kind, nulls marked beside; any other column keeps its values as they are. This is
// the form in which records travel over the network, and a storage can build it straight from a
// database's result, without a QVariant per value.

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/DatasetExport.h"

#include <QByteArray>

#include <functional>
#include <limits>

namespace rulfex {

struct RULFEX_DATASET_EXPORT PacketColumn
{
    enum class Kind : quint8 { Null, Int32, Int64, Bool, Double, Text, Bytes, Time, Mixed };
    // How a time is kept: the local wall clock (as the database keeps it), UTC, or a fixed offset.
    enum class Zone : quint8 { Local, Utc, Offset };

    Kind kind = Kind::Null; // Null: every value null, no array
    QList<bool> isNull; // one flag per row, or none when no value is null
    QList<qint64> ints; // Int32, Int64, and Bool as 0 or 1
    QList<double> floats; // Double
    QByteArray textData; // Text: the texts in UTF-8, one after the other
    QList<quint32> textLengths; // Text: the length in bytes of each
    QList<QByteArray> blobs; // Bytes
    QList<qint64> timesMs; // Time: the wall clock in ms since the start of Julian day 0
    QList<Zone> zones; // Time: one per time, or none when every time is local
    QList<int> offsetsSeconds; // Time: one per time, or none when every offset is 0
    QVariantList values; // Mixed: one value per row

    void appendText(QStringView text);
    // A local wall clock: a day and the milliseconds since its start.
    void appendLocalTime(qint64 julianDay, int msecsOfDay);
};

struct ColumnPacket
{
    QList<FieldDef> fields;
    int rowCount = 0;
    QList<PacketColumn> columns; // one per field, or none when there are no rows
};

// Milliseconds in a day, and the last Julian day (either way) whose wall clock fits a time array.
inline constexpr qint64 msecsPerDay = 24 * 60 * 60 * 1000;
inline constexpr qint64 maxColumnJulianDay = std::numeric_limits<qint64>::max() / msecsPerDay - 1;

// An unsigned number as the signed 64 bits a packet carries; throws rulfex::Exception past them.
RULFEX_DATASET_EXPORT qint64 checkedUnsigned(qulonglong number);

// One column's values, `valueAt(row)` for each of `rowCount` rows. Throws rulfex::Exception for a
// number out of the range a packet carries.
RULFEX_DATASET_EXPORT PacketColumn
packetColumnOf(qsizetype rowCount, const std::function<const QVariant &(qsizetype row)> &valueAt);

// The packet column by column. Throws rulfex::Exception for a row whose length is not the number
// of fields, and as packetColumnOf().
RULFEX_DATASET_EXPORT ColumnPacket columnPacketOf(const DataPacket &packet);

} // namespace rulfex
