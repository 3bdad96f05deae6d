#pragma once

// The client side of the network binding over rulfex-server's own TCP protocol: the shared
// client (RemoteAppServerClient) with its calls carried by a TcpCallTransport, TLS when an
// authority is given (RULFEX_TLS_CA), plain only to a server on this machine.

#include "platform/remote/grpc/RemoteAppServerClient.h"
#include "platform/remote/tcp/TcpExport.h"

namespace rulfex {

class RULFEX_TCP_EXPORT TcpAppServerClient final : public RemoteAppServerClient
{
public:
    // `server` as RemoteAppServerClient takes it: "HOST:PORT", or several separated by commas.
    explicit TcpAppServerClient(const QString &server,
                                RemoteClientOptions options
                                = RemoteClientOptions::fromEnvironment());
    ~TcpAppServerClient() override;
};

// Makes connectAppServer() open a TcpAppServerClient for protocol "tcp".
RULFEX_TCP_EXPORT void registerTcpProtocol();

} // namespace rulfex
