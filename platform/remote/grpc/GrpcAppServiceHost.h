#pragma once

// The server side of the gRPC binding: serves the calls of SessionCalls to many gRPC clients at
// once, each on the server thread that received it. The session token travels in the request
// metadata; a refusal by the service is marked in the trailing metadata.

#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcExport.h"
#include "platform/remote/grpc/SessionCalls.h"

#include <chrono>
#include <memory>

namespace rulfex {

struct GrpcHostOptions
{
    std::chrono::milliseconds sessionIdleTimeout {std::chrono::minutes(30)};
};

class RULFEX_GRPC_EXPORT GrpcAppServiceHost
{
public:
    explicit GrpcAppServiceHost(std::shared_ptr<AppService> service, GrpcHostOptions options = {});
    // Serves sessions that other listeners of the process share.
    explicit GrpcAppServiceHost(std::shared_ptr<SessionCalls> calls);
    ~GrpcAppServiceHost(); // stops serving and closes every session

    GrpcAppServiceHost(const GrpcAppServiceHost &) = delete;
    GrpcAppServiceHost &operator=(const GrpcAppServiceHost &) = delete;

    // Starts serving on "HOST:PORT" (port 0: any free port) and returns the port bound. Without a
    // certificate and key (PEM files) only a loopback address is accepted: passwords never cross
    // the network in the clear. Throws rulfex::Exception with a Spanish message when it cannot
    // listen.
    int listen(const QString &address,
               const QString &tlsCertFile = QString(),
               const QString &tlsKeyFile = QString());

    // Stops serving: calls under way get a short grace time, then every session of its calls is
    // closed.
    void shutdown();

    bool isListening() const;

    // Live sessions, after closing those that idled past their time.
    int sessionCount() const;

private:
    class Service;
    std::unique_ptr<Service> m_service;
};

} // namespace rulfex
