#pragma once

// Database URLs may carry a password (postgresql://user:password@host/db, or ?password=... in
// the query). Whatever shows a URL to a person (messages, logs, the process list) shows it with
// the password masked; the URL itself is kept untouched where the connection needs it.

#include "platform/remote/RemoteExport.h"

#include <QString>

namespace rulfex {

// `text` with the password of every postgresql:// or postgres:// URL in it replaced by "****".
RULFEX_REMOTE_EXPORT QString maskedSecrets(const QString &text);

// Overwrites, in place, the password of every such URL in a NUL-terminated argument with '*'.
// Called on argv at start, so that the process list no longer shows it.
RULFEX_REMOTE_EXPORT void maskSecretsInPlace(char *argument);

} // namespace rulfex
