#pragma once

// Asks a rulfex-server whether it is serving, through the standard gRPC health service, as
// scripts and the service manager's checks do.

#include "platform/remote/grpc/GrpcExport.h"

#include <QString>

#include <chrono>

namespace rulfex {

enum class HealthState { Serving, NotServing, Unreachable };

struct HealthReport
{
    HealthState state = HealthState::Unreachable;
    QString detail; // one Spanish sentence
};

// `address` is HOST:PORT; `tlsCaFile` the CA certificate (PEM) of a TLS server, empty for a
// plain loopback server. Throws rulfex::Exception for a bad address, a non-loopback address
// without a CA, or a CA file that cannot be read.
RULFEX_GRPC_EXPORT HealthReport checkServerHealth(const QString &address,
                                                  const QString &tlsCaFile,
                                                  std::chrono::milliseconds deadline);

} // namespace rulfex
