#pragma once

// Timestamps as the server writes them in its files and its SQLite databases,
// "2024-05-01T08:30:00.000" (local time, to the millisecond), written and read by hand: Qt's
// general formatter and parser cost more per value than everything else a row of a dump or of
// the history does.

#include "server/ServerExport.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace rulfex::server {

// The local time as "yyyy-MM-ddTHH:mm:ss.zzz" in `text` (23 characters and a null); false, with
// nothing written, for a time of another zone or a year outside 0..9999.
RULFEX_SERVER_EXPORT bool writeLocalTimestamp(const QDateTime &time, char (&text)[24]);

// "yyyy-MM-ddTHH:mm:ss.zzz" as QDateTime::toString() writes it for `time`.
RULFEX_SERVER_EXPORT QString timestampText(const QDateTime &time);

// True for text exactly as timestampText() writes it, naming a real day and time of day: such
// text can be stored as it is where a timestamp column takes it.
RULFEX_SERVER_EXPORT bool isTimestampText(const QString &text);
// The same for UTF-8 text, as a file holds it.
RULFEX_SERVER_EXPORT bool isTimestampText(QByteArrayView text);

// The local time that timestampText() wrote, or an invalid one for any other text, as
// QDateTime::fromString() with that format reads it.
RULFEX_SERVER_EXPORT QDateTime timestampFromText(const QString &text);

} // namespace rulfex::server
