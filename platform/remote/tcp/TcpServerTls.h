#pragma once

// The server side of TLS on the TCP listener: one OpenSSL context made from the certificate
// chain and private key (PEM files) that the gRPC listener takes too, TLS 1.2 at least, and the
// handshake of each accepted connection.

#include "platform/remote/tcp/TcpExport.h"

#include <QString>

#include <chrono>
#include <memory>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;

namespace rulfex {

class RULFEX_TCP_EXPORT TcpServerTls
{
public:
    using Clock = std::chrono::steady_clock;

    // Throws rulfex::Exception with a Spanish message when a file cannot be read or the pair
    // does not make a usable TLS identity.
    TcpServerTls(const QString &certFile, const QString &keyFile);
    ~TcpServerTls();
    TcpServerTls(const TcpServerTls &) = delete;
    TcpServerTls &operator=(const TcpServerTls &) = delete;

    // Runs the server's handshake on `fd` (non-blocking) until `deadline`. Returns the TLS
    // session, owned by the caller (FrameStream takes it), or null when the handshake failed.
    SSL *accept(int fd, Clock::time_point deadline) const;

private:
    SSL_CTX *m_context = nullptr;
};

} // namespace rulfex
