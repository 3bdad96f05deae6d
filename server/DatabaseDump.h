#pragma once

// The whole database in one portable JSON file: every table of the schema, row by row, typed by
// the schema so that a file written from SQLite loads into PostgreSQL and back. Users' password
// hashes stay out unless asked for; a user whose hash was left out is restored disabled, since
// they could otherwise sign in without the password they had.

#include "server/ServerExport.h"

#include <QByteArray>
#include <QString>

namespace rulfex::server {

class Storage;

inline constexpr int dumpFileVersion = 1;

// Reads every table in one read transaction (repeatable read on PostgreSQL), so that the file
// shows one moment of the database while others go on writing.
RULFEX_SERVER_EXPORT QByteArray dumpDatabase(Storage &storage, bool withSecrets);

struct RestoreSummary
{
    int tables = 0;
    int rows = 0;
    int usersDisabled = 0; // restored without their password hash
};

// Loads a dump into a database whose schema is current and whose tables are all empty. The file
// is checked whole (format, version, schema version, every value against its column) before the
// rows are written in one write transaction; a refusal names the table and row and writes nothing.
RULFEX_SERVER_EXPORT RestoreSummary restoreDatabase(Storage &storage, const QByteArray &content);

} // namespace rulfex::server
