#include "platform/remote/tcp/TcpServerTls.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/ListenAddress.h"
#include "platform/remote/tcp/TcpFrame.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <poll.h>

namespace rulfex {

namespace {

// OpenSSL's reason for the last failure, for the log or a message.
QString lastTlsError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("sin detalle");
    char text[256] = {};
    ERR_error_string_n(code, text, sizeof(text));
    return QString::fromLatin1(text);
}

} // namespace

TcpServerTls::TcpServerTls(const QString &certFile, const QString &keyFile)
{
    // Read first for the same messages as the gRPC listener gives for a missing or empty file.
    readPemFile(keyFile, QStringLiteral("la clave privada"));
    readPemFile(certFile, QStringLiteral("el certificado"));
    m_context = SSL_CTX_new(TLS_server_method());
    if (!m_context)
        throw Exception(QStringLiteral("No se pudo preparar TLS: %1").arg(lastTlsError()));
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    // A TLS 1.2 client asking for handshake after handshake would make the connection's thread
    // spend its time on them.
    SSL_CTX_set_options(m_context, SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(m_context,
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    const QByteArray cert = QFile::encodeName(certFile);
    const QByteArray key = QFile::encodeName(keyFile);
    if (SSL_CTX_use_certificate_chain_file(m_context, cert.constData()) != 1
        || SSL_CTX_use_PrivateKey_file(m_context, key.constData(), SSL_FILETYPE_PEM) != 1
        || SSL_CTX_check_private_key(m_context) != 1) {
        const QString reason = lastTlsError();
        SSL_CTX_free(m_context);
        m_context = nullptr;
        throw Exception(QStringLiteral("El certificado \"%1\" y la clave privada \"%2\" no forman "
                                       "una identidad TLS válida (%3).")
                            .arg(certFile, keyFile, reason));
    }
}

TcpServerTls::~TcpServerTls()
{
    SSL_CTX_free(m_context);
}

SSL *TcpServerTls::accept(int fd, Clock::time_point deadline) const
{
    SSL *ssl = SSL_new(m_context);
    if (!ssl)
        return nullptr;
    if (SSL_set_fd(ssl, fd) != 1) {
        SSL_free(ssl);
        return nullptr;
    }
    for (;;) {
        ERR_clear_error();
        const int result = SSL_accept(ssl);
        if (result == 1)
            return ssl;
        const int error = SSL_get_error(ssl, result);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        // A broken socket is ready too: the next step of the handshake fails on it.
        if (events == 0 || waitForSocket(fd, events, deadline) != FrameStream::Result::Done) {
            ERR_clear_error();
            SSL_free(ssl);
            return nullptr;
        }
    }
}

} // namespace rulfex
