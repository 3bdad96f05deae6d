#pragma once

// The client side of the network binding over gRPC: the shared client (RemoteAppServerClient)
// with its calls carried by a gRPC channel, opened again after the channel fails.

#include "platform/remote/grpc/GrpcExport.h"
#include "platform/remote/grpc/RemoteAppServerClient.h"

namespace rulfex {

using GrpcClientOptions = RemoteClientOptions;

class RULFEX_GRPC_EXPORT GrpcAppServerClient final : public RemoteAppServerClient
{
public:
    // `server` as RemoteAppServerClient takes it: "HOST:PORT", or several separated by commas.
    explicit GrpcAppServerClient(const QString &server,
                                 GrpcClientOptions options = GrpcClientOptions::fromEnvironment());
    ~GrpcAppServerClient() override;
};

// Makes connectAppServer() open a GrpcAppServerClient for protocol "grpc".
RULFEX_GRPC_EXPORT void registerGrpcProtocol();

} // namespace rulfex
