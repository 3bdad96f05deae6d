/*
 * Defines the server's three logging categories, with no level set in code.
 */
#include "platform/remote/grpc/ServerLogging.h"

namespace rulfex {

Q_LOGGING_CATEGORY(logServerCall, "rulfex.server.call")
Q_LOGGING_CATEGORY(logServerSession, "rulfex.server.session")
Q_LOGGING_CATEGORY(logServerServe, "rulfex.server.serve")

} // namespace rulfex
