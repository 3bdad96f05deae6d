#pragma once

// The server side of the network binding: serves an AppService to many gRPC clients at once.
// Login opens a session of the service under a random token; every other call must carry a
// live token. A session's calls run one after the other, each on the server thread that received
// it: a session must not keep resources bound to one thread. Sessions that stay idle too long are
// closed.
//
// The log (qInfo) says who did what: peer, user, provider or method, operation and outcome. It
// never holds a password, a token or the values of a call.

#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcExport.h"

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

    // Stops serving: calls under way get a short grace time, then every session is closed.
    void shutdown();

    bool isListening() const;

    // Live sessions, after closing those that idled past their time.
    int sessionCount() const;

private:
    class Service;
    std::unique_ptr<Service> m_service;
};

} // namespace rulfex
