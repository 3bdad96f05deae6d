#pragma once

// The client's side of TLS on the TCP binding: one context per client, holding the authority the
// servers' certificates must chain to, and the handshake of each new connection, which checks the
// chain and that the certificate names the host the client asked for (its DNS name or its IP
// address).

#include "platform/remote/tcp/TcpFrame.h"

#include <QString>

#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace rulfex {

class RULFEX_TCP_EXPORT TcpClientTls
{
public:
    // `rootCertificates` is PEM: one or more certificates. Throws rulfex::Exception with a
    // Spanish message when none can be read from it.
    explicit TcpClientTls(const std::string &rootCertificates);
    ~TcpClientTls();
    TcpClientTls(const TcpClientTls &) = delete;
    TcpClientTls &operator=(const TcpClientTls &) = delete;

    // Runs the handshake on the connected socket `fd` for `host` until `deadline`. On Done,
    // `session` holds the TLS session (for FrameStream to take); otherwise it is null, and
    // `detail` says why (OpenSSL's reason, for the log).
    FrameStream::Result handshake(int fd,
                                  const QString &host,
                                  FrameStream::Clock::time_point deadline,
                                  SSL *&session,
                                  std::string &detail) const;

private:
    SSL_CTX *m_context = nullptr;
};

} // namespace rulfex
