#pragma once

// The rules every listener of the server follows before it binds: an address of the form
// "HOST:PORT" (port 0: any free port), and TLS (certificate and key, PEM files) for any address
// that is not this machine's loopback, so that passwords never cross the network in the clear.

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcExport.h"

#include <QByteArray>
#include <QString>

namespace rulfex {

// Checks `address` against the rules; throws rulfex::Exception with a Spanish message when it
// breaks one. A certificate or a key alone is refused too.
RULFEX_GRPC_EXPORT HostPort checkListenAddress(const QString &address,
                                               const QString &tlsCertFile,
                                               const QString &tlsKeyFile);

// The contents of a PEM file; `what` names it in the message ("el certificado") when it cannot
// be read or is empty.
RULFEX_GRPC_EXPORT QByteArray readPemFile(const QString &path, const QString &what);

} // namespace rulfex
