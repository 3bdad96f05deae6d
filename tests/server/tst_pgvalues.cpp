// PostgreSQL's text forms read as the dataset's values, without a database: the edges that the
// server's hand-written readers must get right.

#include "server/PgValueText.h"

#include <QDateTime>
#include <QTest>

#include <cmath>

using namespace rulfex;
using namespace rulfex::server;

// Checks how the server turns PostgreSQL's column descriptions and text output into the dataset's
// field definitions and values. The rows run through pgField, pgValue, plainWallClock and
// plainWallClockParts directly, so no connection or server is needed. The test functions share no
// state; what ties them together is the data. One set of rows settles which timestamps
// plainWallClock accepts, another checks the day and milliseconds worked out from accepted ones,
// and a third covers floats that plain equality can't judge.
Q_DECLARE_METATYPE(rulfex::FieldType)

class TestPgValues : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs a slot named x_data with the slot x by name and runs x once for each row.
    // Renaming one of the two without the other breaks the pairing.
    void fields_data();
    void fields();
    void values_data();
    void values();
    void wallClock_data();
    void wallClock();
    void wallClockParts_data();
    void wallClockParts();
    void specialFloats_data();
    void specialFloats();
};

// The modifier is PostgreSQL's type modifier, with -1 for a type declared without one. For
// character types it is the length plus 4, so only those rows expect a size other than 0.
void TestPgValues::fields_data()
{
    QTest::addColumn<uint>("type");
    QTest::addColumn<int>("modifier");
    QTest::addColumn<FieldType>("expected");
    QTest::addColumn<int>("size");
    QTest::newRow("smallint") << uint(Int2Oid) << -1 << FieldType::SmallInt << 0;
    QTest::newRow("integer") << uint(Int4Oid) << -1 << FieldType::Integer << 0;
    QTest::newRow("bigint") << uint(Int8Oid) << -1 << FieldType::LargeInt << 0;
    // The modifier 44 less the 4 that PostgreSQL adds gives a size of 40.
    QTest::newRow("varchar(40)") << uint(VarcharOid) << 44 << FieldType::String << 40;
    // With no declared length the size must be 0, not -1 - 4 = -5.
    QTest::newRow("varchar without length") << uint(VarcharOid) << -1 << FieldType::String << 0;
    QTest::newRow("char(10)") << uint(BpcharOid) << 14 << FieldType::FixedChar << 10;
    QTest::newRow("text") << uint(TextOid) << -1 << FieldType::String << 0;
    QTest::newRow("boolean as text") << uint(BoolOid) << -1 << FieldType::String << 0;
    // The modifier 3 is the number of decimals of the seconds and must not end up as the field's
    // size.
    QTest::newRow("timestamp(3)") << uint(TimestampOid) << 3 << FieldType::DateTime << 0;
    QTest::newRow("timestamptz") << uint(TimestampTzOid) << -1 << FieldType::DateTime << 0;
    QTest::newRow("real") << uint(Float4Oid) << -1 << FieldType::Float << 0;
    QTest::newRow("double") << uint(Float8Oid) << -1 << FieldType::Float << 0;
    // For numeric the modifier packs both numbers: 12 * 65536 + 3 + 4 = 786439. Neither precision
    // nor scale is kept, so the size stays 0.
    QTest::newRow("numeric(12,3)") << uint(NumericOid) << 786439 << FieldType::Float << 0;
    QTest::newRow("bytea") << uint(ByteaOid) << -1 << FieldType::Blob << 0;
    // A type that the reader has no case for falls back to text instead of being refused.
    QTest::newRow("unknown type (json)") << 114u << -1 << FieldType::String << 0;
}

void TestPgValues::fields()
{
    QFETCH(uint, type);
    QFETCH(int, modifier);
    QFETCH(FieldType, expected);
    QFETCH(int, size);
    const FieldDef field = pgField(QStringLiteral("columna"), type, modifier);
    QCOMPARE(field.name, QStringLiteral("columna"));
    // Compared as integers, so a mismatch prints the two enum numbers.
    QCOMPARE(int(field.type), int(expected));
    QCOMPARE(field.size, size);
}

void TestPgValues::values_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QVariant>("expected");
    // Builds the expected QVariant from a QDateTime in local time, which is what this constructor
    // uses when no zone is given. A reader that answered in UTC would differ wherever local time
    // isn't UTC.
    const auto at = [](int y, int mo, int d, int h, int mi, int s, int ms) {
        return QVariant(QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms)));
    };
    // The expected QVariant holds an int: a smallint has no narrower type of its own here, and
    // values() compares the types too.
    QTest::newRow("smallint minimum")
        << QByteArray("-32768") << FieldType::SmallInt << QVariant(-32768);
    QTest::newRow("integer") << QByteArray("2147483647") << FieldType::Integer
                             << QVariant(2147483647);
    // The lowest 64-bit value has a magnitude that no positive qint64 can hold, so a reader that
    // collects the digits first and negates afterwards would overflow here.
    QTest::newRow("bigint minimum") << QByteArray("-9223372036854775808") << FieldType::LargeInt
                                    << QVariant(qlonglong(std::numeric_limits<qint64>::min()));
    QTest::newRow("double") << QByteArray("1.5") << FieldType::Float << QVariant(1.5);
    QTest::newRow("numeric") << QByteArray("-0.001") << FieldType::Float << QVariant(-0.001);
    QTest::newRow("exponent") << QByteArray("1e-300") << FieldType::Float << QVariant(1e-300);
    QTest::newRow("timestamp") << QByteArray("2024-05-01 08:30:00") << FieldType::DateTime
                               << at(2024, 5, 1, 8, 30, 0, 0);
    QTest::newRow("timestamp, milliseconds")
        << QByteArray("2024-02-29 23:59:59.999") << FieldType::DateTime
        << at(2024, 2, 29, 23, 59, 59, 999);
    // One decimal counts tenths: ".5" is 500 ms, not 5 ms.
    QTest::newRow("timestamp, one decimal") << QByteArray("2031-07-01 08:05:03.5")
                                            << FieldType::DateTime << at(2031, 7, 1, 8, 5, 3, 500);
    // The extra digits are cut, not rounded. Rounding .999999 up would carry through seconds,
    // minutes and hours into 1 March.
    QTest::newRow("timestamp, six decimals dropped to three")
        << QByteArray("2024-02-29 23:59:59.999999") << FieldType::DateTime
        << at(2024, 2, 29, 23, 59, 59, 999);
    QTest::newRow("timestamp before 1900")
        << QByteArray("1899-12-30 00:00:00") << FieldType::DateTime << at(1899, 12, 30, 0, 0, 0, 0);
    // The result is an invalid QDateTime inside the QVariant, not an empty QVariant, so the value
    // keeps its type.
    QTest::newRow("infinity has no date")
        << QByteArray("infinity") << FieldType::DateTime << QVariant(QDateTime());
    // The text is "\x" followed by two hex digits per byte. The expected array needs its explicit
    // length of 3, because its first byte is zero and would otherwise end the string at once.
    QTest::newRow("bytea") << QByteArray("\\x00ff41") << FieldType::Blob
                           << QVariant(QByteArray("\x00\xff\x41", 3));
    QTest::newRow("empty bytea") << QByteArray("\\x") << FieldType::Blob << QVariant(QByteArray());
    QTest::newRow("text, UTF-8") << QByteArray("Gestión «Compras» ñ €") << FieldType::String
                                 << QVariant(QStringLiteral("Gestión «Compras» ñ €"));
    QTest::newRow("empty text") << QByteArray("") << FieldType::String << QVariant(QString(""));
    // char(n) values are padded with blanks, and the trailing ones must survive the reading.
    QTest::newRow("fixed char keeps its blanks")
        << QByteArray("A  ") << FieldType::FixedChar << QVariant(QStringLiteral("A  "));
}

void TestPgValues::values()
{
    QFETCH(QByteArray, text);
    QFETCH(FieldType, type);
    QFETCH(QVariant, expected);
    // The value is passed as a pointer and a length, so the reader gets its end from the length.
    // The cast is there because braces reject an implicit conversion from the signed qsizetype as
    // narrowing.
    const QVariant value = pgValue({text.constData(), size_t(text.size())}, type);
    // The types are compared first because QVariant's equality converts between numeric types: an
    // int and a qlonglong with the same number are equal.
    QCOMPARE(value.metaType(), expected.metaType());
    QCOMPARE(value, expected);
}

// "read" tells whether plainWallClock must give a value. The accepted form is exactly "YYYY-MM-DD
// HH:MM:SS", with an optional dot and one to six decimals; the other rows each break one part of
// that form.
void TestPgValues::wallClock_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("read");
    QTest::newRow("seconds") << QByteArray("2024-05-01 08:30:00") << true;
    QTest::newRow("six decimals") << QByteArray("2024-05-01 08:30:00.123456") << true;
    QTest::newRow("a dot and no decimals") << QByteArray("2024-05-01 08:30:00.") << false;
    QTest::newRow("seven decimals") << QByteArray("2024-05-01 08:30:00.1234567") << false;
    // A zone would make the text a moment rather than a wall clock reading, so trailing text after
    // the seconds is refused.
    QTest::newRow("with a zone") << QByteArray("2024-05-01 08:30:00+02") << false;
    QTest::newRow("before Christ") << QByteArray("0044-03-15 12:00:00 BC") << false;
    QTest::newRow("year past 9999") << QByteArray("10000-01-01 00:00:00") << false;
    // 2023 is not a leap year, so the digits are well formed but the day does not exist.
    QTest::newRow("no such day") << QByteArray("2023-02-29 00:00:00") << false;
    // The hours end at 23; 24:00:00 is not read as midnight of the next day.
    QTest::newRow("no such hour") << QByteArray("2024-05-01 24:00:00") << false;
    QTest::newRow("letters in the decimals") << QByteArray("2024-05-01 08:30:00.1x") << false;
    QTest::newRow("ISO with a T") << QByteArray("2024-05-01T08:30:00") << false;
    QTest::newRow("too short") << QByteArray("2024-05-01") << false;
}

void TestPgValues::wallClock()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, read);
    // Looks only at whether a value came back; wallClockParts checks what the value is.
    QCOMPARE(plainWallClock({text.constData(), size_t(text.size())}).has_value(), read);
}

// The day is worked out by hand for packing: it must be the day QDate gives, across the leap
// years' rules and at both ends of the years read.
void TestPgValues::wallClockParts_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDate>("date");
    QTest::addColumn<QTime>("time");
    QTest::newRow("first day read")
        << QByteArray("0001-01-01 00:00:00") << QDate(1, 1, 1) << QTime(0, 0);
    QTest::newRow("last moment read")
        << QByteArray("9999-12-31 23:59:59.999") << QDate(9999, 12, 31) << QTime(23, 59, 59, 999);
    QTest::newRow("leap day of a fourth year")
        << QByteArray("2024-02-29 12:00:00") << QDate(2024, 2, 29) << QTime(12, 0);
    // 2000 is divisible by 100 but also by 400, so it does have a 29 February. The ".5" must give
    // 500 ms.
    QTest::newRow("leap day of a 400th year")
        << QByteArray("2000-02-29 00:00:00.5") << QDate(2000, 2, 29) << QTime(0, 0, 0, 500);
    // 1900 is divisible by 100 and not by 400, so 1 March follows 28 February. A plain
    // every-fourth-year rule would be a day out from here.
    QTest::newRow("1 March after a century without one")
        << QByteArray("1900-03-01 08:30:00") << QDate(1900, 3, 1) << QTime(8, 30);
    QTest::newRow("the epoch of Delphi dates")
        << QByteArray("1899-12-30 00:00:00") << QDate(1899, 12, 30) << QTime(0, 0);
    QTest::newRow("decimals past the millisecond")
        << QByteArray("2031-07-01 08:05:03.123456") << QDate(2031, 7, 1) << QTime(8, 5, 3, 123);
    QTest::newRow("end of a year")
        << QByteArray("1999-12-31 23:59:59") << QDate(1999, 12, 31) << QTime(23, 59, 59);
    // QDate extends the Gregorian calendar backwards without a gap, so the day count must run
    // straight through this date.
    QTest::newRow("Gregorian reform")
        << QByteArray("1582-10-15 00:00:00") << QDate(1582, 10, 15) << QTime(0, 0);
}

void TestPgValues::wallClockParts()
{
    QFETCH(QByteArray, text);
    QFETCH(QDate, date);
    QFETCH(QTime, time);
    const auto parts = plainWallClockParts({text.constData(), size_t(text.size())});
    // QVERIFY leaves the function on failure, so the lines below don't read an empty optional.
    QVERIFY(parts.has_value());
    QCOMPARE(parts->julianDay, date.toJulianDay());
    // For 08:05:03.123 this is 28800000 + 300000 + 3123 = 29103123.
    QCOMPARE(parts->msecsOfDay, time.msecsSinceStartOfDay());
}

// How PostgreSQL writes the special values of float8 and numeric.
void TestPgValues::specialFloats_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("expected");
    QTest::newRow("NaN") << QByteArray("NaN") << std::nan("");
    QTest::newRow("Infinity") << QByteArray("Infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("-Infinity") << QByteArray("-Infinity")
                               << -std::numeric_limits<double>::infinity();
    QTest::newRow("negative zero") << QByteArray("-0") << -0.0;
}

void TestPgValues::specialFloats()
{
    QFETCH(QByteArray, text);
    QFETCH(double, expected);
    const double value
        = pgValue({text.constData(), size_t(text.size())}, FieldType::Float).toDouble();
    // NaN is not equal to anything, itself included, so it is recognized with isnan instead of by
    // value.
    if (std::isnan(expected))
        QVERIFY(std::isnan(value));
    else
        QCOMPARE(value, expected);
    // -0.0 == 0.0 holds, so the comparison above can't tell them apart; only the sign bit shows
    // that "-0" kept its sign.
    QCOMPARE(std::signbit(value), std::signbit(expected));
}

QTEST_GUILESS_MAIN(TestPgValues)
#include "tst_pgvalues.moc"
