#pragma once

// What a user is told when a connection to PostgreSQL cannot be opened or breaks under a call:
// libpq's reasons ("too many clients already", "no connection to the server" ...) are English
// and meant for an operator; these are the Spanish sentences that stand for them.

#include "server/ServerExport.h"

#include <QString>

namespace rulfex::server {

enum class PgFailure : quint8 {
    TooManyClients, // the cluster's max_connections are taken
    NotAccepting, // the cluster is starting up, shutting down or recovering
    Unreachable, // nothing answers at the address, or the connection broke
    Other, // a refusal of this login or database: told as libpq tells it
};

// The kind of a failure from libpq's message and, where there is one, its SQLSTATE.
RULFEX_SERVER_EXPORT PgFailure pgFailureOf(const QString &message, const QString &sqlState = {});

// True when the failure leaves the connection unusable: a fresh connection may work.
RULFEX_SERVER_EXPORT bool pgConnectionGone(const QString &message, const QString &sqlState = {});

// The refusal of a connection that could not be opened, in Spanish.
RULFEX_SERVER_EXPORT QString pgOpenFailureText(const QString &message,
                                               const QString &sqlState = {});

// A call whose connection broke before anything of it was committed.
RULFEX_SERVER_EXPORT QString pgConnectionLostText();
// A change whose connection broke while its commit was on its way.
RULFEX_SERVER_EXPORT QString pgCommitUnknownText();

} // namespace rulfex::server
