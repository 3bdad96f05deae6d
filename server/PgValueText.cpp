/*
 * Decides how a PostgreSQL result column is read and turns its text into values. pgField picks a
 * FieldType from the column's type, and that FieldType later selects the branch in pgValue, so the
 * two switches have to agree. Timestamps go first through the fixed-position reader,
 * plainWallClockParts by way of plainWallClock, and only what it refuses reaches Qt's slower ISO
 * parser.
 */
#include "server/PgValueText.h"

#include <QByteArray>
#include <QDateTime>

#include <charconv>
#include <limits>

namespace rulfex::server {

namespace {

template<typename Number> Number integerText(std::string_view text)
{
    // from_chars leaves the value untouched when the text holds no number or one out of range, so
    // this initial 0 is the answer in both cases.
    Number value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// PostgreSQL writes float8's and numeric's special values as words, which toDouble() reads as 0.
double floatText(std::string_view text)
{
    if (text == "NaN")
        return std::numeric_limits<double>::quiet_NaN();
    if (text == "Infinity")
        return std::numeric_limits<double>::infinity();
    if (text == "-Infinity")
        return -std::numeric_limits<double>::infinity();
    return QByteArray(text.data(), qsizetype(text.size())).toDouble();
}

// Read by hand first: menus carry one timestamp per row, and the general parser costs several
// times more.
QVariant dateTimeText(std::string_view text)
{
    if (const auto wallClock = plainWallClock(text))
        return QDateTime(wallClock->first, wallClock->second);
    const QString written = QString::fromLatin1(text.data(), qsizetype(text.size()));
    QDateTime value = QDateTime::fromString(written, Qt::ISODateWithMs);
    // A refused text is tried once more with T between date and time. Words such as infinity fail
    // both attempts and come back as an invalid QDateTime.
    if (!value.isValid())
        value = QDateTime::fromString(QString(written).replace(QLatin1Char(' '), QLatin1Char('T')),
                                      Qt::ISODateWithMs);
    return value;
}

} // namespace

FieldDef pgField(const QString &name, unsigned int type, int modifier)
{
    FieldDef field;
    field.name = name;
    switch (type) {
    case Int2Oid:
        field.type = FieldType::SmallInt;
        break;
    case Int4Oid:
        field.type = FieldType::Integer;
        break;
    case Int8Oid:
        field.type = FieldType::LargeInt;
        break;
    case VarcharOid:
        field.type = FieldType::String;
        // The modifier of a sized column is its length plus 4: VARCHAR(40) arrives as 44 and gives
        // 40. Without a declared length it is -1, and the size becomes 0.
        field.size = modifier >= 4 ? modifier - 4 : 0;
        break;
    case BpcharOid:
        field.type = FieldType::FixedChar;
        field.size = modifier >= 4 ? modifier - 4 : 0;
        break;
    case TimestampOid:
    case TimestampTzOid:
        field.type = FieldType::DateTime;
        break;
    case Float4Oid:
    case Float8Oid:
    case NumericOid:
        field.type = FieldType::Float;
        break;
    case ByteaOid:
        field.type = FieldType::Blob;
        break;
    default: // text, boolean ("t"/"f") and anything else
        field.type = FieldType::String;
        break;
    }
    return field;
}

std::optional<WallClockParts> plainWallClockParts(std::string_view text)
{
    // The length is tested first because the separators are read at fixed positions: 19 characters
    // reach the seconds, 26 add a dot and six decimals.
    if (text.size() < 19 || text.size() > 26 || text[4] != '-' || text[7] != '-' || text[10] != ' '
        || text[13] != ':' || text[16] != ':')
        return std::nullopt;
    int millis = 0;
    if (text.size() > 19) {
        // A zone fails here, as in "2024-05-01 08:30:00+02", where position 19 holds a plus sign;
        // so does a dot with no digits after it.
        if (text[19] != '.' || text.size() == 20 || digitsAt(text, 20, text.size() - 20) < 0)
            return std::nullopt;
        // .5 is 500 ms; decimals past the third are dropped.
        for (size_t i = 20; i < 23; ++i)
            millis = millis * 10 + (i < text.size() ? text[i] - '0' : 0);
    }
    return wallClockOf(digitsAt(text, 0, 4),
                       digitsAt(text, 5, 2),
                       digitsAt(text, 8, 2),
                       digitsAt(text, 11, 2),
                       digitsAt(text, 14, 2),
                       digitsAt(text, 17, 2),
                       millis);
}

std::optional<std::pair<QDate, QTime>> plainWallClock(std::string_view text)
{
    const auto parts = plainWallClockParts(text);
    if (!parts)
        return std::nullopt;
    // Built from the same parts that packets keep, so both forms accept exactly the same texts.
    return std::pair {QDate::fromJulianDay(parts->julianDay),
                      QTime::fromMSecsSinceStartOfDay(parts->msecsOfDay)};
}

int pgInt32(std::string_view text)
{
    return integerText<int>(text);
}

qint64 pgInt64(std::string_view text)
{
    return integerText<qint64>(text);
}

QVariant pgValue(std::string_view text, FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
        return pgInt32(text);
    case FieldType::LargeInt:
        return qlonglong(pgInt64(text));
    case FieldType::Float:
        return floatText(text);
    case FieldType::DateTime:
        return dateTimeText(text);
    case FieldType::Blob: {
        // bytea arrives in its hex text form: \x0a1b...
        const std::string_view hex = text.starts_with("\\x") ? text.substr(2) : text;
        // fromRawData only borrows the characters; fromHex builds its own array from them, so the
        // result does not depend on the text's lifetime.
        return QByteArray::fromHex(QByteArray::fromRawData(hex.data(), qsizetype(hex.size())));
    }
    default:
        return QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
}

} // namespace rulfex::server
