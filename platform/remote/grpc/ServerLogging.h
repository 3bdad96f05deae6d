#pragma once

// The server's logging categories. `rulfex.server.call`: one line per call (debug);
// `rulfex.server.session`: sign-ins, refusals and sessions that end (info); `rulfex.server.serve`:
// listening, stopping and failures (info and warning). Lines never carry a password, a hash, a
// session token or a call's arguments.

#include <QLoggingCategory>

namespace rulfex {

Q_DECLARE_LOGGING_CATEGORY(logServerCall)
Q_DECLARE_LOGGING_CATEGORY(logServerSession)
Q_DECLARE_LOGGING_CATEGORY(logServerServe)

} // namespace rulfex
