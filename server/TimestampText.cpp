/*
 * Writes and reads 23-character local timestamps at fixed positions, and falls back on QDateTime's
 * own format handling for what the quick path does not take. Writing fills a 24-byte buffer that
 * then becomes the QString. Reading and checking share templates that work on QString and on raw
 * bytes alike: length and separators are tested first, and only then are the digits between them
 * read.
 */
#include "server/TimestampText.h"

#include <cstdio>

namespace rulfex::server {

namespace {

const QString timestampFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

char16_t unitAt(const QString &text, qsizetype at)
{
    return text.at(at).unicode();
}

char16_t unitAt(QByteArrayView text, qsizetype at)
{
    // Without the unsigned step a byte above 0x7F would be sign-extended where char is signed, so
    // 0xE9 would become 0xFFE9.
    return char16_t(static_cast<unsigned char>(text.at(at)));
}

// Does not check the range itself: timestampShaped() must have accepted the length first. "08"
// gives 0, then 8; the first non-digit gives -1.
template<typename Text> int digitsAt(const Text &text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = unitAt(text, i);
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

} // namespace

bool writeLocalTimestamp(const QDateTime &time, char (&text)[24])
{
    const QDate date = time.date();
    if (time.timeSpec() != Qt::LocalTime || !date.isValid() || date.year() < 0
        || date.year() > 9999)
        return false;
    const QTime clock = time.time();
    std::snprintf(text,
                  sizeof text,
                  "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                  date.year(),
                  date.month(),
                  date.day(),
                  clock.hour(),
                  clock.minute(),
                  clock.second(),
                  clock.msec());
    return true;
}

QString timestampText(const QDateTime &time)
{
    char text[24];
    if (writeLocalTimestamp(time, text))
        return QString::fromLatin1(text, 23);
    return time.toString(timestampFormat);
}

namespace {

constexpr qsizetype timestampLength = 23;

template<typename Text> bool timestampShaped(const Text &text)
{
    return text.size() == timestampLength && unitAt(text, 4) == u'-' && unitAt(text, 7) == u'-'
        && unitAt(text, 10) == u'T' && unitAt(text, 13) == u':' && unitAt(text, 16) == u':'
        && unitAt(text, 19) == u'.';
}

template<typename Text> QDate timestampDate(const Text &text)
{
    return QDate(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
}

template<typename Text> QTime timestampClock(const Text &text)
{
    return QTime(
        digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
}

template<typename Text> bool timestampTextOf(const Text &text)
{
    // The year needs its own test because QDate accepts negative years, so the -1 of a bad digit
    // would pass as a real one. A -1 in the month, the day or a clock field already makes QDate or
    // QTime invalid.
    return timestampShaped(text) && digitsAt(text, 0, 4) >= 0 && timestampDate(text).isValid()
        && timestampClock(text).isValid();
}

} // namespace

bool isTimestampText(const QString &text)
{
    return timestampTextOf(text);
}

bool isTimestampText(QByteArrayView text)
{
    return timestampTextOf(text);
}

QDateTime timestampFromText(const QString &text)
{
    if (!timestampShaped(text))
        return QDateTime::fromString(text, timestampFormat);
    const QDate date = timestampDate(text);
    const QTime clock = timestampClock(text);
    if (!date.isValid() || !clock.isValid())
        return QDateTime::fromString(text, timestampFormat);
    return QDateTime(date, clock);
}

} // namespace rulfex::server
