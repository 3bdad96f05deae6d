#pragma once

// The login role that client statements run under on PostgreSQL. Each served database has its
// own, named after the database's OID (so two databases of one cluster never share one), that may
// log in only to read the providers' tables. Its secret is made once per database, sent to
// PostgreSQL already hashed, and kept in the table rulfex_lector, which only the server's own login
// can read, so that every server process of the database can open reader connections. Because the
// reader is the session user of those connections, nothing a statement does (RESET ROLE, SET
// SESSION AUTHORIZATION ...) leads back to the server's own rights.

#include "server/ServerExport.h"
#include "server/Storage.h"

#include <QString>
#include <QStringList>

namespace rulfex::server {

class PgStorage;

struct ReaderLogin
{
    QString role;
    QString secret;
};

// Functions of pg_catalog that PostgreSQL lets everyone run and that write, touch large objects,
// other sessions, settings, notifications, locks or snapshots. They are revoked from PUBLIC in the
// served database and granted back to the server's own login.
RULFEX_SERVER_EXPORT const QStringList &confinedFunctions();

// The reader's name for the database the storage is connected to.
RULFEX_SERVER_EXPORT QString readerRoleName(PgStorage &storage);

// Creates the reader (or brings an existing one to this design) inside the caller's write
// transaction: the role and its secret, its reading rights, the revocations above, and the removal
// of the reader roles of the earlier design (rulfex_lee_*). What the server's login is not allowed
// to do is left undone; readerLogin() then says what an administrator must grant. Does nothing on
// SQLite.
RULFEX_SERVER_EXPORT void setUpReader(Storage &storage);

// The schema step that lets an existing reader read the users' session columns (blocked flag and
// credential version), so that client reads carry their session's check. Does nothing on SQLite
// or without a reader.
RULFEX_SERVER_EXPORT void letReaderCheckSessions(Storage &storage);

// The reader's name and secret, after checking that it is confined. Throws a Spanish refusal that
// tells the administrator what to grant when the reader is missing or can still run one of
// confinedFunctions().
RULFEX_SERVER_EXPORT ReaderLogin readerLogin(PgStorage &storage);

// What readerLogin() would refuse with; empty when the reader is ready, or on SQLite.
RULFEX_SERVER_EXPORT QString readerProblem(Storage &storage);

// The refusal for a reader connection that PostgreSQL did not accept: the pg_hba.conf line that
// lets it in when that is the cause. `localSocket` tells whether the server connects through a
// Unix socket; `clientAddress` is the server's address as PostgreSQL sees it otherwise.
RULFEX_SERVER_EXPORT QString readerConnectionRefusal(const QString &role,
                                                     const QString &database,
                                                     bool localSocket,
                                                     const QString &clientAddress,
                                                     const QString &reason);

} // namespace rulfex::server
