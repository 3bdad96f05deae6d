/*
 * Converts loose values to the type of a field, names those types in Spanish for display, and
 * finds the named parameters in a statement. Conversion reports failure by its result rather than
 * by throwing. The marker search is a single pass over the text that steps over quoted parts and
 * comments.
 */
#include "platform/dataset/DataTypes.h"

#include <QDateTime>

#include <limits>

namespace rulfex {

QString fieldTypeName(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
        return QStringLiteral("entero corto");
    case FieldType::Integer:
        return QStringLiteral("entero");
    case FieldType::LargeInt:
        return QStringLiteral("entero largo");
    case FieldType::String:
        return QStringLiteral("texto");
    case FieldType::FixedChar:
        return QStringLiteral("texto fijo");
    case FieldType::DateTime:
        return QStringLiteral("fecha y hora");
    case FieldType::Float:
        return QStringLiteral("número");
    case FieldType::Blob:
        return QStringLiteral("binario");
    case FieldType::Unknown:
        break;
    }
    return QStringLiteral("desconocido");
}

namespace {

// A floating number is accepted only if it is whole: 3.0 gives 3, while 3.5 is cut to 3, no longer
// compares equal and fails. Text must be an integer as written, so "3.0" fails. The output may be
// changed even on failure.
bool toInteger(const QVariant &value, qlonglong &out)
{
    bool ok = false;
    switch (value.metaType().id()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        out = qlonglong(d);
        return double(out) == d;
    }
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        out = text.toLongLong(&ok);
        return ok;
    }
    default:
        out = value.toLongLong(&ok);
        return ok;
    }
}

bool toDateTime(const QVariant &value, QDateTime &out)
{
    if (value.metaType().id() == QMetaType::QDateTime) {
        out = value.toDateTime();
        return out.isValid();
    }
    if (value.metaType().id() == QMetaType::QDate) {
        out = value.toDate().startOfDay();
        return out.isValid();
    }
    // Any other value is read as text, and the first format that gives a valid time wins.
    const QString text = value.toString().trimmed();
    out = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!out.isValid())
        out = QDateTime::fromString(text, Qt::ISODate);
    if (!out.isValid())
        out = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return out.isValid();
}

} // namespace

// A null succeeds for every type and leaves the output an invalid variant; a failure leaves it
// invalid too, so only the result tells them apart. The output is cleared before the input is
// read, so the two must not be the same object.
bool convertValue(const QVariant &value, FieldType type, QVariant &out)
{
    out = QVariant();
    if (isNullValue(value))
        return true;
    switch (type) {
    case FieldType::SmallInt: {
        qlonglong n = 0;
        // The range is tested on the 64-bit number before it is narrowed: 40000 is refused here
        // but accepted as Integer.
        if (!toInteger(value, n) || n < -32768 || n > 32767)
            return false;
        out = int(n);
        return true;
    }
    case FieldType::Integer: {
        qlonglong n = 0;
        if (!toInteger(value, n) || n < std::numeric_limits<int>::min()
            || n > std::numeric_limits<int>::max())
            return false;
        out = int(n);
        return true;
    }
    case FieldType::LargeInt: {
        qlonglong n = 0;
        if (!toInteger(value, n))
            return false;
        out = n;
        return true;
    }
    case FieldType::String:
    case FieldType::FixedChar:
        // Bytes are taken as UTF-8, and times are written in ISO form with milliseconds, which
        // toDateTime() can read back.
        if (value.metaType().id() == QMetaType::QByteArray)
            out = QString::fromUtf8(value.toByteArray());
        else if (value.metaType().id() == QMetaType::QDateTime)
            out = value.toDateTime().toString(Qt::ISODateWithMs);
        else
            out = value.toString();
        return true;
    case FieldType::DateTime: {
        QDateTime dt;
        if (!toDateTime(value, dt))
            return false;
        out = dt;
        return true;
    }
    case FieldType::Float: {
        bool ok = false;
        // Text is trimmed and read with a decimal point whatever the locale, so "3.5" converts and
        // "3,5" fails.
        const double d = value.metaType().id() == QMetaType::QString
            ? value.toString().trimmed().toDouble(&ok)
            : value.toDouble(&ok);
        if (!ok)
            return false;
        out = d;
        return true;
    }
    case FieldType::Blob:
        out = value.toByteArray();
        return true;
    case FieldType::Unknown:
        out = value;
        return true;
    }
    return false;
}

namespace {

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_');
}

// Skips a quoted literal or identifier starting at `i`; returns the index after its end.
qsizetype skipQuoted(const QString &text, qsizetype i)
{
    // The opening character decides what closes the text, so a double quote inside single quotes
    // is plain content. An unclosed quote runs to the end of the statement.
    const QChar quote = text.at(i);
    ++i;
    while (i < text.size()) {
        if (text.at(i) == quote) {
            if (i + 1 < text.size() && text.at(i + 1) == quote) {
                i += 2; // a doubled quote stands for one
                continue;
            }
            return i + 1;
        }
        ++i;
    }
    return i;
}

} // namespace

// For a = :id and b = ':x' the result is one marker: name id, position 4, length 3 with the colon
// counted; the quoted :x is skipped. A name used twice gives two markers, in the order of the
// text.
QList<ParamMarker> findParamMarkers(const QString &statement)
{
    QList<ParamMarker> markers;
    const qsizetype n = statement.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = statement.at(i);
        if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
            i = skipQuoted(statement, i);
        } else if (c == QLatin1Char('-') && i + 1 < n && statement.at(i + 1) == QLatin1Char('-')) {
            // A line comment on the last line has no newline, so it ends the search.
            const qsizetype end = statement.indexOf(QLatin1Char('\n'), i);
            i = end < 0 ? n : end + 1;
        } else if (c == QLatin1Char('/') && i + 1 < n && statement.at(i + 1) == QLatin1Char('*')) {
            // The search starts after the opening pair, so its own asterisk cannot serve as the
            // end. The first closing pair ends the comment; nesting is not counted.
            const qsizetype end = statement.indexOf(QLatin1String("*/"), i + 2);
            i = end < 0 ? n : end + 2;
        } else if (c == QLatin1Char(':')) {
            if (i + 1 < n && statement.at(i + 1) == QLatin1Char(':')) {
                // Both colons are passed at once; otherwise the second one would start a marker
                // named after the type.
                i += 2; // a cast, not a marker
                continue;
            }
            qsizetype j = i + 1;
            // A colon followed by a digit, a blank or the end is no marker; only the colon is
            // passed.
            if (j < n && isNameStart(statement.at(j))) {
                while (j < n && isNamePart(statement.at(j)))
                    ++j;
                markers.append({statement.mid(i + 1, j - i - 1), i, j - i});
            }
            i = j;
        } else {
            ++i;
        }
    }
    return markers;
}

// With TZ unset, glibc may check the zone file again on local time conversions; naming the file
// explicitly avoids that. A TZ already set is kept. This changes the environment of the whole
// process, so it belongs before other threads start.
void readLocalZoneOnce()
{
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
}

} // namespace rulfex
