#pragma once

// Salted, deliberately slow password hashes (Argon2id through libsodium). The hash text carries
// its own salt and cost, so it is all that gn_usuar.cla_usua keeps.

#include "server/ServerExport.h"

#include <QString>

namespace rulfex::server {

// Throws rulfex::Exception when libsodium cannot start or runs out of memory.
RULFEX_SERVER_EXPORT QString hashPassword(const QString &password);

// True when `password` matches `hash`; false for a malformed hash.
bool verifyPassword(const QString &hash, const QString &password);

// Spends about the time of one verification, so that an unknown user is not told apart from a
// wrong password by the answer's delay.
void spendVerificationTime(const QString &password);

} // namespace rulfex::server
