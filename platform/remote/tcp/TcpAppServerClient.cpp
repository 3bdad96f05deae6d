#include "platform/remote/tcp/TcpAppServerClient.h"

#include "platform/remote/tcp/TcpCallTransport.h"
#include "platform/remote/tcp/TcpClientTls.h"

namespace rulfex {

namespace {

// The transports of one client, one server at a time; the TLS context, with its authority read
// once, is shared by all of them.
CallTransportFactory tcpTransports()
{
    auto tls = std::make_shared<std::shared_ptr<const TcpClientTls>>();
    return [tls](const HostPort &address, const std::string &rootCertificates) {
        if (!rootCertificates.empty() && !*tls)
            *tls = std::make_shared<const TcpClientTls>(rootCertificates);
        return std::make_unique<TcpCallTransport>(address, *tls);
    };
}

} // namespace

TcpAppServerClient::TcpAppServerClient(const QString &server, RemoteClientOptions options)
    : RemoteAppServerClient(server, std::move(options), tcpTransports())
{
}

TcpAppServerClient::~TcpAppServerClient() = default;

void registerTcpProtocol()
{
    registerProtocol(QStringLiteral("tcp"), [](const ConnectionTarget &target) {
        return std::make_unique<TcpAppServerClient>(target.server);
    });
}

} // namespace rulfex

// What a client that loads this library at run time calls to register the protocol.
extern "C" Q_DECL_EXPORT void rulfex_register_tcp_protocol()
{
    rulfex::registerTcpProtocol();
}
