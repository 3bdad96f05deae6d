#pragma once

// Addresses of the network binding: "HOST:PORT", with an IPv6 host in brackets ("[::1]:50051").

#include "platform/remote/grpc/GrpcExport.h"

#include <QString>

namespace rulfex {

struct RULFEX_GRPC_EXPORT HostPort
{
    QString host; // without brackets
    int port = 0;

    // The address as gRPC takes it: brackets around an IPv6 host.
    QString toString() const;
};

// Reads "HOST:PORT". Throws rulfex::Exception with a Spanish message when it is not of that form.
// Port 0 (any free port) is accepted only when `allowAnyPort` is set, as for a listening address.
RULFEX_GRPC_EXPORT HostPort parseHostPort(const QString &address, bool allowAnyPort = false);

// True for "localhost" and for addresses in 127.0.0.0/8 or ::1.
RULFEX_GRPC_EXPORT bool isLoopbackHost(const QString &host);

} // namespace rulfex
