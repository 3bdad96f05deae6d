#pragma once

// The server's logging categories. `rulfex.server.call`: one line per call (debug);
// `rulfex.server.session`: sign-ins, refusals and sessions that end (info); `rulfex.server.serve`:
// listening, stopping and failures (info and warning). Lines never carry a password, a hash, a
// session token or a call's arguments.

#include "platform/remote/grpc/GrpcExport.h"

#include <QLoggingCategory>

// Declared by hand, as Q_DECLARE_LOGGING_CATEGORY would, to export them to the TCP listener.
namespace rulfex {

RULFEX_GRPC_EXPORT const QLoggingCategory &logServerCall();
RULFEX_GRPC_EXPORT const QLoggingCategory &logServerSession();
RULFEX_GRPC_EXPORT const QLoggingCategory &logServerServe();

} // namespace rulfex
