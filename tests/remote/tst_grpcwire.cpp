// The wire form of values and messages, and the addresses of the network binding.

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "tests/support/Refusal.h"

#include <QDateTime>
#include <QPoint>
#include <QTest>

#include <cmath>
#include <functional>
#include <limits>

using namespace rulfex;

// QTest::addColumn does not compile for a type unknown to the meta-type system; this lets
// malformedMessagesAreRefused_data keep its decoding steps in a table column.
Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// Same type and same value; NaN equals NaN, -0.0 differs from 0.0, date-times keep their zone.
bool identical(const QVariant &a, const QVariant &b)
{
    // Null is settled before the types are looked at: one null against one value differs, and two
    // nulls are equal.
    if (a.isValid() != b.isValid())
        return false;
    // Both sides have the same validity by now, so testing one is enough.
    if (!a.isValid())
        return true;
    // QVariant's own equality promotes numbers, so an int 1 would equal a qlonglong 1. Comparing
    // the meta-types first makes a changed integer width count as a difference.
    if (a.metaType() != b.metaType())
        return false;
    switch (a.metaType().id()) {
    case QMetaType::Double: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        // The == operator is false for NaN against itself and true for 0.0 against -0.0, so NaN
        // needs its own branch and equal values must also agree in sign bit.
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    case QMetaType::QDateTime: {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        // QDateTime's == compares instants, so 08:00 UTC would equal 09:00 at +01:00. Comparing
        // clock date, clock time, spec and offset tells those two apart. The offset is skipped for
        // invalid date-times, which carry no meaningful one.
        return x.isValid() == y.isValid() && x.date() == y.date() && x.time() == y.time()
            && x.timeSpec() == y.timeSpec()
            && (!x.isValid() || x.offsetFromUtc() == y.offsetFromUtc());
    }
    case QMetaType::QVariantList: {
        const QVariantList x = a.toList();
        const QVariantList y = b.toList();
        // Equal sizes are a precondition of the loop, which indexes both lists with one counter.
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            // Recursion applies the same strict rules inside arrays; QVariantList's own == would
            // fall back to QVariant equality, where NaN differs from itself and integer widths are
            // ignored.
            if (!identical(x.at(i), y.at(i)))
                return false;
        }
        return true;
    }
    default:
        // Both types are known to be equal here, so no numeric promotion can hide a difference. A
        // null QString and an empty one still compare equal.
        return a == b;
    }
}

// Encodes, serializes, parses and decodes one value, so a difference introduced at any of those
// steps shows up in the result that the callers hand to identical().
QVariant roundTrip(const QVariant &value)
{
    remote::Value wire;
    encodeValue(value, wire);
    // Through bytes, as it travels.
    remote::Value parsed;
    // A failed parse gives back a marker text instead of a null, because a null would match the
    // "null" row and pass unnoticed.
    if (!parsed.ParseFromString(wire.SerializeAsString()))
        return QStringLiteral("<no se pudo leer>");
    return decodeValue(parsed);
}

// A packet of one column holding `values`, beside a column of row numbers, through bytes.
DataPacket packetRoundTrip(const QVariantList &values)
{
    DataPacket packet;
    // The tested column is declared Unknown, so its declared type says nothing about the values,
    // which change from case to case and can be of several types at once.
    packet.fields = {{QStringLiteral("valor"), FieldType::Unknown, 0, false},
                     {QStringLiteral("fila"), FieldType::Integer, 0, true}};
    // The row number is narrowed from qsizetype to int because the caller compares it strictly
    // with an int variant. It reveals rows that come back out of order or shifted between columns.
    for (qsizetype row = 0; row < values.size(); ++row)
        packet.rows.append({values.at(row), int(row)});
    remote::DataPacket wire;
    encodeDataPacket(packet, wire);
    remote::DataPacket parsed;
    // An empty packet has no fields, so the caller's check for two fields fails on it.
    if (!parsed.ParseFromString(wire.SerializeAsString()))
        return {};
    return decodeDataPacket(parsed);
}

// A column whose arrays the test fills by hand, in a packet of `rows` rows.
remote::DataPacket packetWithColumn(int rows, const std::function<void(remote::Column &)> &fill)
{
    // Builds the column form of a packet: field and column match one to one, and the row count is
    // taken as given, whatever the column ends up holding. With a `fill` that does nothing the
    // column keeps its default kind, which the cases below use as a column of nulls.
    remote::DataPacket packet;
    packet.add_fields()->set_name("a");
    packet.set_row_count(rows);
    // add_columns() returns a pointer to an element owned by the packet, so `fill` edits it in
    // place and nothing has to be copied back or freed.
    fill(*packet.add_columns());
    return packet;
}

} // namespace

// Qt Test runs a slot ending in _data first, then runs its namesake once for each row of that
// table, with QFETCH reading the row's columns by name and type. Round trips go through
// roundTrip() or packetRoundTrip() and are judged by identical(). Failures go through refusalOf(),
// whose text is matched against the expected message; a non-empty text means the call was refused.
// A new case normally needs just a new row.
class TstGrpcWire : public QObject
{
    Q_OBJECT

private slots:
    void valuesComeBackIdentical_data();
    void valuesComeBackIdentical();
    void narrowerTypesWidenToTheConvention_data();
    void narrowerTypesWidenToTheConvention();
    void valuesWithoutWireFormAreRefused();
    void malformedMessagesAreRefused_data();
    void malformedMessagesAreRefused();
    void messagesRoundTrip();
    void packetsComeBackIdenticalColumnByColumn_data();
    void packetsComeBackIdenticalColumnByColumn();
    void packetsWithoutRowsOrColumns();
    void wideRepliesOfNullsAreRead();
    void addresses_data();
    void addresses();
    void loopbackHosts_data();
    void loopbackHosts();
    void peerAddresses_data();
    void peerAddresses();
};

// The rows cover the edges of each type that must survive without any change of type, sign, zone
// or nullness.
void TstGrpcWire::valuesComeBackIdentical_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::newRow("null") << QVariant();
    QTest::newRow("int min") << QVariant(std::numeric_limits<int>::min());
    QTest::newRow("int zero") << QVariant(0);
    // 9223372036854775807 needs 63 bits, so a detour through a double, with its 53 bits of
    // precision, would change it.
    QTest::newRow("largeint max") << QVariant(std::numeric_limits<qlonglong>::max());
    // 5 would fit an int, but it must come back as a qlonglong: the type travels with the value
    // and is not picked by magnitude.
    QTest::newRow("largeint small") << QVariant(qlonglong(5));
    QTest::newRow("text accents") << QVariant(QStringLiteral("Gestión «Compras» ñÑ €\t\n"));
    // An empty text is a valid variant and must not turn into null, which identical() tells apart
    // by isValid().
    QTest::newRow("empty text") << QVariant(QString());
    // The value is exact in a double but needs more than the 24 bits of precision of a float, so
    // narrowing on the way would show.
    QTest::newRow("double") << QVariant(900123456.75);
    QTest::newRow("negative zero") << QVariant(-0.0);
    QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN());
    QTest::newRow("infinity") << QVariant(-std::numeric_limits<double>::infinity());
    // The last millisecond of a leap day: losing the milliseconds or shifting the zone changes the
    // time or the date.
    QTest::newRow("local time with ms")
        << QVariant(QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime));
    // A date before 1970, so the instant is negative when counted from the Unix epoch.
    QTest::newRow("utc") << QVariant(QDateTime(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC));
    // The offset is in seconds, here -18000, and has to come back as an offset, not converted to
    // UTC or local time.
    QTest::newRow("offset") << QVariant(
        QDateTime(QDate(2031, 7, 1), QTime(8, 5, 3, 1), Qt::OffsetFromUTC, -5 * 3600));
    // The variant is valid while the date-time in it is not, so this must stay distinct from the
    // null of the first row.
    QTest::newRow("invalid date-time") << QVariant(QDateTime());
    // The length is given because the third byte is zero: built from the literal alone, the array
    // would stop after "BM" and hold 2 bytes instead of 6.
    QTest::newRow("bytes with zeros") << QVariant(QByteArray("BM\0\x01\xff\0", 6));
    QTest::newRow("empty bytes") << QVariant(QByteArray());
    QTest::newRow("bool") << QVariant(true);
    // An array holds a null, a nested array and an empty array beside plain values, so encoding
    // has to recurse and keep the empty list distinct from null.
    QTest::newRow("variant array") << QVariant(QVariantList {1,
                                                             QStringLiteral("\"ZGnGusua\""),
                                                             QVariant(),
                                                             QVariantList {2.5, QByteArray("x")},
                                                             QVariantList {}});
}

void TstGrpcWire::valuesComeBackIdentical()
{
    QFETCH(QVariant, value);
    const QVariant back = roundTrip(value);
    // On a mismatch the message shows the value that came back; the row name printed by Qt Test
    // tells which one was sent.
    QVERIFY2(identical(back, value), qPrintable(back.toString()));
}

// Types that do not come back as themselves. `expected` holds the wider type that decoding yields,
// so these rows fix the mapping as well as the value.
void TstGrpcWire::narrowerTypesWidenToTheConvention_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("short") << QVariant::fromValue<short>(-7) << QVariant(-7);
    // 4000000000 is above the int maximum of 2147483647, so an unsigned int widens to qlonglong
    // and not to int.
    QTest::newRow("uint") << QVariant(4000000000u) << QVariant(qlonglong(4000000000LL));
    // 1.5 is exact in both float and double, so the strict comparison is not upset by rounding.
    QTest::newRow("float") << QVariant(1.5f) << QVariant(1.5);
    // A plain date becomes a local date-time at the first moment of that day. startOfDay() also
    // copes with zones where a clock change skips midnight.
    QTest::newRow("date") << QVariant(QDate(2024, 5, 6))
                          << QVariant(QDate(2024, 5, 6).startOfDay());
    QTest::newRow("string list") << QVariant(QStringList {QStringLiteral("a"), QStringLiteral("b")})
                                 << QVariant(
                                        QVariantList {QStringLiteral("a"), QStringLiteral("b")});
    QTest::newRow("char") << QVariant(QChar(u'ñ')) << QVariant(QStringLiteral("ñ"));
}

void TstGrpcWire::narrowerTypesWidenToTheConvention()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    // Compared with `expected` and not with `value`, since the type is meant to change and
    // identical() is strict about types.
    QVERIFY(identical(roundTrip(value), expected));
}

void TstGrpcWire::valuesWithoutWireFormAreRefused()
{
    remote::Value wire;
    QVERIFY(refusalOf([&] {
                encodeValue(QVariant(QPoint(1, 2)), wire);
            }).startsWith(QStringLiteral("El servidor de aplicaciones no admite valores de tipo")));
    // 18446744073709551615 does not fit a signed 64-bit integer, whose maximum is
    // 9223372036854775807. It has to be refused, because wrapping it would deliver -1.
    QVERIFY(refusalOf([&] {
                encodeValue(QVariant(std::numeric_limits<qulonglong>::max()), wire);
            }).contains(QStringLiteral("excede el rango")));
    // Inside an array too: the whole value is refused.
    QVERIFY(!refusalOf([&] { encodeValue(QVariantList {1, QPoint()}, wire); }).isEmpty());

    // One declared column and one row of two values: the encoder must refuse it before it travels,
    // as decoding refuses a row that does not match its columns.
    DataPacket ragged {{{QStringLiteral("a"), FieldType::Integer, 0, false}}, {{1, 2}}};
    remote::DataPacket packet;
    QVERIFY(!refusalOf([&] { encodeDataPacket(ragged, packet); }).isEmpty());
}

// The steps are stored as functions so that the refusal happens inside the test, under
// refusalOf(), and not while the table is being built. `detail` is the inner part of the message;
// the test adds the fixed text around it.
void TstGrpcWire::malformedMessagesAreRefused_data()
{
    QTest::addColumn<std::function<void()>>("decode");
    QTest::addColumn<QString>("detail");

    // A default message has no member set. That is not a null, which is sent by setting the null
    // member, so it is refused instead of being read as one.
    QTest::newRow("value without member")
        << std::function<void()>([] { decodeValue(remote::Value()); })
        << QStringLiteral("un valor no indica su tipo");
    // 24 * 3600 * 1000 is 86400000, one past the last millisecond of a day, 86399999. The day
    // number is a good one, so the time is the sole fault.
    QTest::newRow("time past midnight") << std::function<void()>([] {
        remote::Value value;
        value.mutable_timestamp_value()->set_julian_day(2460000);
        value.mutable_timestamp_value()->set_msecs_of_day(24 * 3600 * 1000);
        decodeValue(value);
    }) << QStringLiteral("hora fuera del día");
    QTest::newRow("negative time") << std::function<void()>([] {
        remote::Value value;
        value.mutable_timestamp_value()->set_julian_day(2460000);
        value.mutable_timestamp_value()->set_msecs_of_day(-1);
        decodeValue(value);
    }) << QStringLiteral("hora fuera del día");
    // The time is left at its default of 0, so the refusal can come from the day alone.
    QTest::newRow("day off the calendar") << std::function<void()>([] {
        remote::Value value;
        value.mutable_timestamp_value()->set_julian_day(std::numeric_limits<qint64>::max());
        decodeValue(value);
    }) << QStringLiteral("fecha fuera del calendario");
    // 19 hours is 68400 seconds, beyond the range of -12 to +14 hours that civil time zones use.
    QTest::newRow("impossible offset") << std::function<void()>([] {
        remote::Value value;
        value.mutable_timestamp_value()->set_julian_day(2460000);
        value.mutable_timestamp_value()->set_zone(remote::Timestamp::ZONE_OFFSET);
        value.mutable_timestamp_value()->set_offset_seconds(19 * 3600);
        decodeValue(value);
    }) << QStringLiteral("desfase horario imposible");
    // The cast puts in a number that the enum has no name for; the refusal must repeat it, here 9,
    // so the message tells what arrived.
    QTest::newRow("unknown zone") << std::function<void()>([] {
        remote::Value value;
        value.mutable_timestamp_value()->set_julian_day(2460000);
        value.mutable_timestamp_value()->set_zone(remote::Timestamp::Zone(9));
        decodeValue(value);
    }) << QStringLiteral("zona horaria desconocida (9)");
    // The first element is a proper null and is accepted; the second has no member set. The check
    // therefore has to be made on the elements as well as on the outer value.
    QTest::newRow("null inside an array") << std::function<void()>([] {
        remote::Value value;
        value.mutable_list_value()->add_values()->mutable_null_value();
        value.mutable_list_value()->add_values(); // no member
        decodeValue(value);
    }) << QStringLiteral("un valor no indica su tipo");
    QTest::newRow("unknown field type") << std::function<void()>([] {
        remote::FieldDef def;
        def.set_type(remote::FieldType(42));
        decodeFieldDef(def);
    }) << QStringLiteral("tipo de campo desconocido (42)");
    QTest::newRow("negative size") << std::function<void()>([] {
        remote::FieldDef def;
        def.set_size(-1);
        decodeFieldDef(def);
    }) << QStringLiteral("tamaño de campo negativo");
    // This packet uses the form with whole rows, not the form with columns: two fields, but one
    // value in the row.
    QTest::newRow("row shorter than the columns") << std::function<void()>([] {
        remote::DataPacket packet;
        packet.add_fields()->set_name("a");
        packet.add_fields()->set_name("b");
        packet.add_rows()->add_values()->set_int32_value(1);
        decodeDataPacket(packet);
    }) << QStringLiteral("una fila no coincide con las columnas");
    // The column has no null marks, so both rows need a value, and there is one integer for them.
    QTest::newRow("column shorter than the rows") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_INT32);
            column.add_ints(1);
        }));
    }) << QStringLiteral("una columna no coincide con las filas");
    // Three rows with two marks. The single text agrees with the single non-null mark, so the
    // number of marks is what is wrong.
    QTest::newRow("null marks shorter than the rows") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(3, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_STRING);
            column.add_is_null(true);
            column.add_is_null(false);
            column.set_text_data("x");
            column.add_text_lengths(1);
        }));
    }) << QStringLiteral("una columna no coincide con las filas");
    // Null rows take no place in the value arrays: with two rows and one null, one double is
    // expected, and two are sent.
    QTest::newRow("values beside the nulls") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_DOUBLE);
            column.add_is_null(true);
            column.add_is_null(false);
            column.add_floats(1.5);
            column.add_floats(2.5);
        }));
    }) << QStringLiteral("una columna no coincide con las filas");
    QTest::newRow("mixed column shorter than the rows") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_MIXED);
            column.add_values()->set_bool_value(true);
        }));
    }) << QStringLiteral("una columna no coincide con las filas");
    // Once a column lists zones it needs one per time; two times with one zone would leave the
    // second time without a zone.
    QTest::newRow("zones shorter than the times") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_TIMESTAMP);
            column.add_times_ms(0);
            column.add_times_ms(1);
            column.add_zones(remote::Timestamp::ZONE_UTC);
        }));
    }) << QStringLiteral("una columna no coincide con las filas");
    // The integers are missing and the text array is filled instead. The expected text names the
    // foreign array, not the wrong count, so that check has to win.
    QTest::newRow("values in the array of another type") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(1, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_INT64);
            column.set_text_data("1");
            column.add_text_lengths(1);
        }));
    }) << QStringLiteral("una columna trae valores de otro tipo");
    // The texts lie end to end in one block and are cut by their lengths: 2 + 2 asks for 4 bytes
    // of a block of 3, and the second text would be read past its end.
    QTest::newRow("text lengths past the block") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_STRING);
            column.set_text_data("abc");
            column.add_text_lengths(2);
            column.add_text_lengths(2);
        }));
    }) << QStringLiteral("los textos de una columna no ocupan su bloque");
    // Here 1 byte of 3 is claimed. The leftover 2 bytes belong to no row, so the lengths must add
    // up to the block exactly, not merely fit in it.
    QTest::newRow("text lengths short of the block") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(1, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_STRING);
            column.set_text_data("abc");
            column.add_text_lengths(1);
        }));
    }) << QStringLiteral("los textos de una columna no ocupan su bloque");
    // 4294967295 + 3 is 4294967298, which wraps to 2 in 32 bits, exactly the size of "ab". A sum
    // kept in 32 bits would accept these lengths, so the total has to be wider.
    QTest::newRow("text lengths that overflow") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_STRING);
            column.set_text_data("ab");
            column.add_text_lengths(std::numeric_limits<uint32_t>::max());
            column.add_text_lengths(3);
        }));
    }) << QStringLiteral("los textos de una columna no ocupan su bloque");
    // The lengths 2 + 2 cover the 4 bytes, so the text itself is at fault: 0xC3 opens a two-byte
    // sequence and "(" cannot continue it.
    QTest::newRow("text that is not UTF-8") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(2, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_STRING);
            column.set_text_data("ok\xc3(");
            column.add_text_lengths(2);
            column.add_text_lengths(2);
        }));
    }) << QStringLiteral("un texto no es UTF-8 válido");
    // The kind is left at its default, the column of nulls, which may not carry values in any
    // array; a single blob is enough to refuse it.
    QTest::newRow("values in a column of nulls") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(
            1, [](remote::Column &column) { column.add_blobs()->push_back('x'); }));
    }) << QStringLiteral("una columna trae valores de otro tipo");
    QTest::newRow("unknown column kind") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(
            1, [](remote::Column &column) { column.set_kind(remote::Column::Kind(12)); }));
    }) << QStringLiteral("clase de columna desconocida (12)");
    // The conversion to qint64 comes before the + 1, so the sum is 2147483648 and not an int
    // overflow. The array can hold it, but the declared kind cannot.
    QTest::newRow("integer beyond its kind") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(1, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_INT32);
            column.add_ints(qint64(std::numeric_limits<int>::max()) + 1);
        }));
    }) << QStringLiteral("un entero fuera de rango");
    // Booleans travel in the integer array as 0 or 1, so 2 has no meaning there.
    QTest::newRow("boolean neither 0 nor 1") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(1, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_BOOL);
            column.add_ints(2);
        }));
    }) << QStringLiteral("un valor lógico fuera de rango");
    // One time, one zone and one offset, so the counts agree and the 68400 seconds are what is
    // refused, with the same text as for a single value.
    QTest::newRow("impossible offset in a column") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(1, [](remote::Column &column) {
            column.set_kind(remote::Column::KIND_TIMESTAMP);
            column.add_times_ms(0);
            column.add_zones(remote::Timestamp::ZONE_OFFSET);
            column.add_offsets_seconds(19 * 3600);
        }));
    }) << QStringLiteral("desfase horario imposible");
    // packetWithColumn() gives one field and one column; the extra column has no field to belong
    // to.
    QTest::newRow("columns without their fields") << std::function<void()>([] {
        remote::DataPacket packet = packetWithColumn(1, [](remote::Column &) {});
        packet.add_columns();
        decodeDataPacket(packet);
    }) << QStringLiteral("las columnas no coinciden con los campos");
    QTest::newRow("negative row count") << std::function<void()>([] {
        remote::DataPacket packet;
        packet.set_row_count(-1);
        decodeDataPacket(packet);
    }) << QStringLiteral("número de filas negativo");
    // Nulls take no space in the message, so a few bytes could claim 2147483647 rows. The count
    // has to be refused before rows are built for it.
    QTest::newRow("huge row count, one column of nulls") << std::function<void()>([] {
        decodeDataPacket(
            packetWithColumn(std::numeric_limits<int>::max(), [](remote::Column &) {}));
    }) << QStringLiteral("el número de filas (2147483647) no corresponde a los datos recibidos");
    // Far below the int maximum and still refused, so the limit depends on the data received.
    // wideRepliesOfNullsAreRead() holds the other side: 100000 rows, 20 of their 21 columns null,
    // are read.
    QTest::newRow("fifty million rows of nulls") << std::function<void()>([] {
        decodeDataPacket(packetWithColumn(50000000, [](remote::Column &) {}));
    }) << QStringLiteral("el número de filas (50000000) no corresponde a los datos recibidos");
    // Without fields there is no column to measure against, yet the count is still limited;
    // packetsWithoutRowsOrColumns() shows that 3 such rows are accepted.
    QTest::newRow("huge row count without fields") << std::function<void()>([] {
        remote::DataPacket packet;
        packet.set_row_count(std::numeric_limits<int>::max());
        decodeDataPacket(packet);
    }) << QStringLiteral("el número de filas (2147483647) no corresponde a los datos recibidos");
    // The integer column really has its 1000000 values, but the eight empty ones would bring the
    // packet to 9000000 cells. One full column does not justify any number of null columns beside
    // it.
    QTest::newRow("many columns of nulls beside a short one") << std::function<void()>([] {
        remote::DataPacket packet;
        constexpr int rows = 1000000;
        packet.set_row_count(rows);
        remote::Column *ints = packet.add_columns();
        packet.add_fields()->set_name("n");
        ints->set_kind(remote::Column::KIND_INT32);
        for (int row = 0; row < rows; ++row)
            ints->add_ints(0);
        for (int column = 0; column < 8; ++column) {
            packet.add_fields()->set_name("nulo");
            packet.add_columns();
        }
        decodeDataPacket(packet);
    }) << QStringLiteral("el número de filas (1000000) no corresponde a los datos recibidos");
    // One row and one column, both matching the single field: either form would be consistent
    // alone, so it is their presence together that is refused.
    QTest::newRow("rows and columns at once") << std::function<void()>([] {
        remote::DataPacket packet = packetWithColumn(1, [](remote::Column &) {});
        packet.add_rows()->add_values()->mutable_null_value();
        decodeDataPacket(packet);
    }) << QStringLiteral("un paquete trae filas y columnas a la vez");
    QTest::newRow("unknown change kind") << std::function<void()>([] {
        remote::RowChange change;
        change.set_kind(remote::ChangeKind(3));
        decodeRowChange(change);
    }) << QStringLiteral("clase de cambio desconocida (3)");
    // One column with two new values: the lists are matched by position, so the second value has
    // no column.
    QTest::newRow("new values do not match the columns") << std::function<void()>([] {
        remote::RowChange change;
        change.add_columns()->set_name("cod_menu");
        change.add_new_values()->set_string_value("001");
        change.add_new_values()->set_string_value("002");
        decodeRowChange(change);
    }) << QStringLiteral("los valores nuevos no coinciden con las columnas");
    QTest::newRow("parameter without value") << std::function<void()>([] {
        google::protobuf::RepeatedPtrField<remote::Param> params;
        params.Add()->set_name("pCodGusu");
        decodeParams(params);
    }) << QStringLiteral("un valor no indica su tipo");
}

void TstGrpcWire::malformedMessagesAreRefused()
{
    QFETCH(std::function<void()>, decode);
    QFETCH(QString, detail);
    // The whole text is compared, not a fragment, so a message refused for a different reason
    // fails the test. For the last row it must read "Mensaje mal formado: un valor no indica su
    // tipo."
    QCOMPARE(refusalOf(decode), QStringLiteral("Mensaje mal formado: %1.").arg(detail));
}

void TstGrpcWire::messagesRoundTrip()
{
    // Three columns, matched by position with the three old and three new values of the change
    // below.
    const QList<FieldDef> columns {{QStringLiteral("cod_gusu"), FieldType::SmallInt, 0, true},
                                   {QStringLiteral("cod_menu"), FieldType::String, 20, true},
                                   {QStringLiteral("cod_prog"), FieldType::String, 8, false}};
    RowChange change;
    change.kind = ChangeKind::Modify;
    change.mainTable = QStringLiteral("GN_GMENU");
    change.columns = columns;
    change.oldValues = {1, QStringLiteral("001"), QVariant()};
    change.newValues = {1, QStringLiteral("001002"), QStringLiteral("ZGnGusua")};
    remote::RowChange wireChange;
    encodeRowChange(change, wireChange);
    const RowChange back = decodeRowChange(wireChange);
    QCOMPARE(back.kind, change.kind);
    QCOMPARE(back.mainTable, change.mainTable);
    QCOMPARE(back.columns, change.columns);
    QCOMPARE(back.oldValues, change.oldValues);
    // The null is checked by itself, so that it comes back as a null and not as an empty text.
    QVERIFY(!back.oldValues.at(2).isValid());
    QCOMPARE(back.newValues, change.newValues);

    // An insertion has no old values: none travel, none come back.
    change.kind = ChangeKind::Insert;
    change.oldValues.clear();
    // wireChange still holds the old values of the modification. The next check passes only if
    // encoding clears or replaces what the message held, so callers may reuse it.
    encodeRowChange(change, wireChange);
    QVERIFY(decodeRowChange(wireChange).oldValues.isEmpty());

    // The second parameter has a type but a null value; both must survive, since the null alone
    // does not tell the type.
    const ParamList params {{QStringLiteral("P_COD_GUSU"), FieldType::Integer, 3},
                            {QStringLiteral("P_COD_MENU"), FieldType::String, QVariant()}};
    google::protobuf::RepeatedPtrField<remote::Param> wireParams;
    encodeParams(params, wireParams);
    QCOMPARE(decodeParams(wireParams), params);

    const CallArgs args {{QVariantList {QStringLiteral("x")}, true}, {QStringLiteral("y"), false}};
    google::protobuf::RepeatedPtrField<remote::CallArg> wireArgs;
    encodeCallArgs(args, wireArgs);
    const CallArgs argsBack = decodeCallArgs(wireArgs);
    // Checked first because QCOMPARE leaves the test on failure, which keeps the at() calls below
    // within range.
    QCOMPARE(argsBack.size(), 2);
    QVERIFY(argsBack.at(0).byRef && !argsBack.at(1).byRef);
    // The by-reference argument is an array and is compared strictly, so its elements keep their
    // types too.
    QVERIFY(identical(argsBack.at(0).value, args.at(0).value));

    // The struct is filled by position: the first value is the user name, the fifth the auditor
    // flag and the last the group code, as the checks below read them. A member added in the
    // middle would shift the rest.
    LoginInfo info {QStringLiteral("ana"),
                    QStringLiteral("Ana Muñoz"),
                    QStringLiteral("01"),
                    QStringLiteral("A"),
                    true,
                    7};
    remote::LoginInfo wireInfo;
    encodeLoginInfo(info, wireInfo);
    const LoginInfo infoBack = decodeLoginInfo(wireInfo);
    QCOMPARE(infoBack.userName, info.userName);
    QCOMPARE(infoBack.auditor, true);
    QCOMPARE(infoBack.groupCode, 7);
}

// The same promise as for single values, but for whole columns, where one kind, the null marks and
// the shared arrays have to serve all the rows. `expected` differs from `values` just for the
// types that widen.
void TstGrpcWire::packetsComeBackIdenticalColumnByColumn_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariantList>("expected");
    const QVariant null;
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 59, 999), Qt::LocalTime);
    const QDateTime utc(QDate(1899, 12, 30), QTime(0, 0), Qt::UTC);
    const QDateTime offset(QDate(2031, 7, 1), QTime(8, 5, 3, 1), Qt::OffsetFromUTC, -5 * 3600);
    // This day lies before Julian day 0, so its day number is negative. The 1 ms matters when a
    // negative count of milliseconds is split: -86399999 divided by 86400000 gives 0 if truncated,
    // while the right day is -1.
    const QDateTime ancient(QDate(-5000, 3, 1), QTime(0, 0, 0, 1), Qt::UTC);
    const QByteArray bytes("BM\0\x01\xff\0", 6);
    const QString text = QStringLiteral("Gestión «Compras» ñ €");
    // One wall clock in each zone: equal times that are not the same time.
    const QDateTime wallUtc(local.date(), local.time(), Qt::UTC);
    const QDateTime wallEast(local.date(), local.time(), Qt::OffsetFromUTC, 3600);
    const QDateTime wallWest(local.date(), local.time(), Qt::OffsetFromUTC, -3600);
    const auto same = [](const QVariantList &values) {
        return values;
    };

    // Nulls stand at the start, middle and end of the columns, because a misplaced mark shifts the
    // values after it. Repeated texts and times are broken by nulls and by different neighbours,
    // so reusing the previous value must notice each change, zone included. Columns that mix types
    // must keep the type of each row: the int 1 and the qlonglong 1 may not merge. Zones that
    // first appear after a local time must not alter the earlier rows.
    QList<std::pair<const char *, QVariantList>> columns {
        {"ints with nulls", {null, std::numeric_limits<int>::min(), null, 0, null}},
        {"large ints", {std::numeric_limits<qlonglong>::max(), qlonglong(-1)}},
        {"texts", {text, QString(), null, QStringLiteral("A")}},
        {"repeated texts",
         {text,
          text,
          null,
          text,
          QStringLiteral("A"),
          QStringLiteral("A"),
          QString(),
          QString(),
          QStringLiteral("Gestión"),
          text}},
        {"doubles", {-0.0, std::numeric_limits<double>::quiet_NaN(), null, 900123456.75}},
        {"bytes", {bytes, QByteArray(), null}},
        {"bools", {true, null, false}},
        {"local times", {local, null, local.addDays(-1)}},
        {"zones after a local time", {local, null, utc, offset, local}},
        {"offset first", {offset, utc, local}},
        {"before julian day 0", {ancient, utc}},
        {"invalid date-time", {local, QDateTime()}},
        {"repeated times, one wall clock in each zone",
         {local, local, null, local, wallUtc, wallUtc, wallEast, wallWest, wallWest, local}},
        {"ints beside large ints", {1, qlonglong(1), null}},
        {"ints beside texts", {1, text, null, true}},
        {"arrays", {QVariantList {1, null}, null, QVariantList {}}},
        {"only nulls", {null, null}},
        {"one row", {text}},
    };
    // These columns come back as they were sent, so the same list fills both `values` and
    // `expected`.
    for (const auto &[name, values] : columns)
        QTest::newRow(name) << values << same(values);
    // A short and an int share this column; both come back as int, so widening must not make it
    // look like a column of mixed types to the reader.
    QTest::newRow("narrow types") << QVariantList {QVariant::fromValue<short>(-7), 5}
                                  << QVariantList {-7, 5};
    // Widened to qlonglong as for a single value, with a null beside it that must stay null.
    QTest::newRow("unsigned") << QVariantList {QVariant(4000000000u), null}
                              << QVariantList {qlonglong(4000000000LL), null};
    QTest::newRow("dates") << QVariantList {QDate(2024, 5, 6), null}
                           << QVariantList {QDate(2024, 5, 6).startOfDay(), null};
    QTest::newRow("chars") << QVariantList {QChar(u'ñ'), QStringLiteral("b")}
                           << QVariantList {QStringLiteral("ñ"), QStringLiteral("b")};
}

void TstGrpcWire::packetsComeBackIdenticalColumnByColumn()
{
    QFETCH(QVariantList, values);
    QFETCH(QVariantList, expected);
    const DataPacket back = packetRoundTrip(values);
    // The sizes are settled before the loop, since at() needs indexes in range; each row is
    // checked the same way before its two values are read.
    QCOMPARE(back.fields.size(), 2);
    QCOMPARE(back.rows.size(), expected.size());
    for (qsizetype row = 0; row < expected.size(); ++row) {
        QCOMPARE(back.rows.at(row).size(), 2);
        QVERIFY2(
            identical(back.rows.at(row).at(0), expected.at(row)),
            qPrintable(
                QStringLiteral("fila %1: %2").arg(row).arg(back.rows.at(row).at(0).toString())));
        // The second column repeats the row number, so a null or a reused value in the first
        // column that displaced its neighbour would show here.
        QVERIFY(identical(back.rows.at(row).at(1), QVariant(int(row))));
    }
}

void TstGrpcWire::packetsWithoutRowsOrColumns()
{
    DataPacket noColumns;
    // Three rows without a single value: no column can tell how many there were, so the count has
    // to travel by itself.
    noColumns.rows = {{}, {}, {}};
    remote::DataPacket wire;
    encodeDataPacket(noColumns, wire);
    remote::DataPacket parsed;
    QVERIFY(parsed.ParseFromString(wire.SerializeAsString()));
    const DataPacket back = decodeDataPacket(parsed);
    QCOMPARE(back.fields.size(), 0);
    QCOMPARE(back.rows.size(), 3);
    QVERIFY(back.rows.at(2).isEmpty());

    DataPacket noRows;
    noRows.fields = {{QStringLiteral("a"), FieldType::Blob, 0, false}};
    // `wire` still holds the packet of three rows; the final check for no rows requires encoding
    // to drop that earlier content.
    encodeDataPacket(noRows, wire);
    // ParseFromString() clears the message before reading, so `parsed` can be used again.
    QVERIFY(parsed.ParseFromString(wire.SerializeAsString()));
    // A packet without rows must still deliver its field definitions, which are all the caller has
    // to describe an empty result.
    QCOMPARE(decodeDataPacket(parsed).fields, noRows.fields);
    QVERIFY(decodeDataPacket(parsed).rows.isEmpty());
}

// Columns of nulls cost nothing on the wire; a reply as wide and long as a served statement gives
// is still read in full.
void TstGrpcWire::wideRepliesOfNullsAreRead()
{
    // 100000 rows by 21 columns are 2100000 cells, with values in one column of the 21. It bounds
    // from below the limit that the refused row counts in malformedMessagesAreRefused_data() bound
    // from above.
    constexpr int rows = 100000;
    constexpr int nullColumns = 20;
    DataPacket packet;
    packet.fields.append({QStringLiteral("n"), FieldType::Integer, 0, false});
    for (int column = 0; column < nullColumns; ++column)
        packet.fields.append({QStringLiteral("nulo%1").arg(column), FieldType::String, 8, false});
    packet.rows.reserve(rows);
    for (int row = 0; row < rows; ++row) {
        // The list starts as 21 null variants; setting the first leaves the other 20 null.
        QVariantList values(nullColumns + 1);
        values[0] = row;
        packet.rows.append(values);
    }
    remote::DataPacket wire;
    encodeDataPacket(packet, wire);
    remote::DataPacket parsed;
    QVERIFY(parsed.ParseFromString(wire.SerializeAsString()));
    const DataPacket back = decodeDataPacket(parsed);
    // Checked before constLast(), which needs a list that is not empty.
    QCOMPARE(back.rows.size(), rows);
    // The last row holds 99999, so the integers reached the end without slipping.
    QCOMPARE(back.rows.constLast().value(0), QVariant(rows - 1));
    // Index 20 is the last of the 21 columns, the farthest null from the column that has values.
    QVERIFY(!back.rows.constLast().value(nullColumns).isValid());
}

// An empty `host` marks an address that must be refused; `port` is not looked at in those rows.
// `anyPort` goes straight to parseHostPort().
void TstGrpcWire::addresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("anyPort");
    QTest::addColumn<QString>("host"); // empty: refused
    QTest::addColumn<int>("port");

    QTest::newRow("ipv4") << "127.0.0.1:50051" << false << "127.0.0.1" << 50051;
    // The brackets part the colons of the address from the one before the port; they are not kept
    // in the parsed host.
    QTest::newRow("ipv6") << "[::1]:7000" << false << "::1" << 7000;
    QTest::newRow("name") << "servidor-1.empresa.local:443" << false << "servidor-1.empresa.local"
                          << 443;
    QTest::newRow("blanks around") << " localhost:1 " << false << "localhost" << 1;
    // Port 0 lets the system choose a free port, which makes sense for listening but not for
    // connecting. The same text is therefore accepted here and refused in the next row.
    QTest::newRow("any port to listen") << "127.0.0.1:0" << true << "127.0.0.1" << 0;
    QTest::newRow("any port to connect") << "127.0.0.1:0" << false << "" << 0;
    QTest::newRow("no port") << "127.0.0.1" << false << "" << 0;
    QTest::newRow("no host") << ":50051" << false << "" << 0;
    QTest::newRow("empty port") << "127.0.0.1:" << false << "" << 0;
    // 65536 is one past the highest port, 65535.
    QTest::newRow("port too big") << "127.0.0.1:65536" << false << "" << 0;
    // Qt's text-to-number conversion accepts a leading plus sign, so a port must be checked for
    // more than being convertible.
    QTest::newRow("signed port") << "127.0.0.1:+80" << false << "" << 0;
    QTest::newRow("empty") << "" << false << "" << 0;
    // This form and the next are target names that gRPC itself understands. They are refused here,
    // so an address is limited to a host and a port.
    QTest::newRow("unix socket") << "unix:/tmp/rulfex.sock" << false << "" << 0;
    QTest::newRow("resolver scheme") << "dns:///servidor:50051" << false << "" << 0;
    // "::1:50051" is also a complete IPv6 address, so without brackets there is no telling where
    // the host ends.
    QTest::newRow("ipv6 without brackets") << "::1:50051" << false << "" << 0;
    QTest::newRow("bracketed name") << "[localhost]:50051" << false << "" << 0;
    QTest::newRow("blank inside") << "mi servidor:50051" << false << "" << 0;
}

void TstGrpcWire::addresses()
{
    QFETCH(QString, address);
    QFETCH(bool, anyPort);
    QFETCH(QString, host);
    QFETCH(int, port);
    if (host.isEmpty()) {
        QVERIFY(refusalOf([&] {
                    parseHostPort(address, anyPort);
                }).startsWith(QStringLiteral("Dirección del servidor de aplicaciones no válida")));
        // A refused address has no parsed result, so the checks below do not apply to it.
        return;
    }
    const HostPort parsed = parseHostPort(address, anyPort);
    QCOMPARE(parsed.host, host);
    QCOMPARE(parsed.port, port);
    // The text form must be readable again. For "::1" that means toString() has to put the
    // brackets back, as the form without them is refused.
    QCOMPARE(parseHostPort(parsed.toString(), anyPort).host, host);
}

void TstGrpcWire::loopbackHosts_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("localhost") << "localhost" << true;
    // Host names do not depend on case, so neither may the answer.
    QTest::newRow("LOCALHOST") << "LOCALHOST" << true;
    QTest::newRow("127.0.0.1") << "127.0.0.1" << true;
    QTest::newRow("127.8.9.10") << "127.8.9.10" << true;
    QTest::newRow("::1") << "::1" << true;
    QTest::newRow("any ipv4") << "0.0.0.0" << false;
    QTest::newRow("any ipv6") << "::" << false;
    QTest::newRow("lan") << "192.168.1.20" << false;
    // A name that merely starts with "localhost" can resolve to any machine, so the match must
    // cover the whole name.
    QTest::newRow("name") << "localhost.example.com" << false;
}

void TstGrpcWire::loopbackHosts()
{
    QFETCH(QString, host);
    QFETCH(bool, loopback);
    QCOMPARE(isLoopbackHost(host), loopback);
}

// `peer` is written the way gRPC names the other end of a call: a scheme, the address and usually
// a port. `address` is what must remain once the scheme and the port are gone.
void TstGrpcWire::peerAddresses_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<QString>("address");
    QTest::newRow("ipv4") << "ipv4:127.0.0.1:50511"
                          << "127.0.0.1";
    QTest::newRow("ipv6") << "ipv6:[::1]:50511"
                          << "::1";
    // The zone is part of the address and stays, with its %25 escape as received; the brackets and
    // the port go.
    QTest::newRow("ipv6 with a zone") << "ipv6:[fe80::1%25eth0]:7"
                                      << "fe80::1%25eth0";
    // A socket path has neither host nor port, so the text comes back whole.
    QTest::newRow("unix socket") << "unix:/run/rulfex.sock"
                                 << "unix:/run/rulfex.sock";
    QTest::newRow("no port") << "ipv4:10.1.2.3"
                             << "10.1.2.3";
    QTest::newRow("empty") << ""
                           << "";
}

// Failed logins are counted per address: two connections from one machine are one caller.
void TstGrpcWire::peerAddresses()
{
    QFETCH(QString, peer);
    QFETCH(QString, address);
    // The port differs between connections of one machine, so leaving it in would give each
    // connection a count of its own.
    QCOMPARE(peerAddress(peer), address);
}

// Runs the tests under a QCoreApplication, so they need no display. The moc output is included
// after it because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstGrpcWire)
#include "tst_grpcwire.moc"
