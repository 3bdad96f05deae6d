#pragma once

// The server side of rulfex-server's own TCP protocol (TcpFrame.h): serves the calls of
// SessionCalls on one thread per connection, which reads a call, serves it and writes its reply
// itself, so that a call costs no hand-over between threads. Plain TCP only on this machine's
// loopback; TLS elsewhere, with the same certificate and key files as the gRPC listener.
//
// What a connection gets when it breaks the protocol, before it is closed:
// - a greeting that is not "RULFEX/1": a ReplyFrame INVALID_ARGUMENT;
// - a frame longer than tcpwire::maxCallFrameBytes: RESOURCE_EXHAUSTED (the rest of the frame
//   is never read, so the stream cannot be trusted any more);
// - more connections than the listener takes: RESOURCE_EXHAUSTED, a refusal whose message is
//   for the user.
// A frame that does not parse (INVALID_ARGUMENT) or names no known method (UNIMPLEMENTED) is
// answered and the connection goes on: the frames around it are still whole. A connection idle
// past its time is closed without a word; its session lives on.

#include "platform/remote/grpc/SessionCalls.h"
#include "platform/remote/tcp/TcpExport.h"

#include <QString>

#include <chrono>
#include <memory>

namespace rulfex {

struct TcpHostOptions
{
    // Connections served at once; each holds a thread.
    int maxConnections = 1024;
    // A connection that sends no call for this long is closed.
    std::chrono::milliseconds connectionIdleTimeout {std::chrono::minutes(10)};
    // How long a new connection may take over its TLS handshake and greeting.
    std::chrono::milliseconds handshakeTimeout {std::chrono::seconds(10)};
};

class RULFEX_TCP_EXPORT TcpAppServiceHost
{
public:
    TcpAppServiceHost(std::shared_ptr<AppService> service,
                      std::chrono::milliseconds sessionIdleTimeout = std::chrono::minutes(30),
                      TcpHostOptions options = {});
    // Serves sessions that other listeners of the process share.
    explicit TcpAppServiceHost(std::shared_ptr<SessionCalls> calls, TcpHostOptions options = {});
    ~TcpAppServiceHost(); // stops serving, closing every session if it was serving

    TcpAppServiceHost(const TcpAppServiceHost &) = delete;
    TcpAppServiceHost &operator=(const TcpAppServiceHost &) = delete;

    // Starts serving on "HOST:PORT" (port 0: any free port) and returns the port bound, under
    // the same rules as the gRPC listener. Throws rulfex::Exception with a Spanish message when
    // it cannot listen.
    int listen(const QString &address,
               const QString &tlsCertFile = QString(),
               const QString &tlsKeyFile = QString());

    // Stops accepting, ends every connection (calls in progress are cancelled) and closes every
    // session of its calls. Does nothing when it is not serving.
    void shutdown();

    bool isListening() const;
    int sessionCount() const;
    // Connections open now, refused ones on their way out included.
    int connectionCount() const;

private:
    class Listener;
    std::unique_ptr<Listener> m_listener;
};

} // namespace rulfex
