#include "server/TimestampText.h"

#include <cstdio>

namespace rulfex::server {

namespace {

const QString timestampFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz");

int digitsAt(const QString &text, qsizetype at, qsizetype count)
{
    int value = 0;
    for (qsizetype i = at; i < at + count; ++i) {
        const char16_t c = text.at(i).unicode();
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

bool timestampShaped(const QString &text)
{
    return text.size() == timestampLength && text.at(4) == u'-' && text.at(7) == u'-'
        && text.at(10) == u'T' && text.at(13) == u':' && text.at(16) == u':' && text.at(19) == u'.';
}

QDate timestampDate(const QString &text)
{
    return QDate(digitsAt(text, 0, 4), digitsAt(text, 5, 2), digitsAt(text, 8, 2));
}

QTime timestampClock(const QString &text)
{
    return QTime(
        digitsAt(text, 11, 2), digitsAt(text, 14, 2), digitsAt(text, 17, 2), digitsAt(text, 20, 3));
}

} // namespace

bool isTimestampText(const QString &text)
{
    return timestampShaped(text) && digitsAt(text, 0, 4) >= 0 && timestampDate(text).isValid()
        && timestampClock(text).isValid();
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
