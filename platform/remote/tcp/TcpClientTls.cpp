/*
 * Sets up the client's side of TLS and runs the handshake of each new connection. The constructor
 * builds one context that trusts the given authorities and demands a valid server certificate;
 * handshake() derives a session from it, ties the check to the requested host and drives OpenSSL
 * over a non-blocking socket, waiting in waitForSocket between steps. A finished session passes to
 * the caller, while the socket stays the caller's throughout.
 */
#include "platform/remote/tcp/TcpClientTls.h"

#include "platform/dataset/Exception.h"

#include <QHostAddress>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <poll.h>

namespace rulfex {

namespace {

// Adds every certificate of `pem` to the context's trust store; how many were added.
int addAuthorities(SSL_CTX *context, const std::string &pem)
{
    BIO *source = BIO_new_mem_buf(pem.data(), int(pem.size()));
    if (!source)
        return 0;
    X509_STORE *store = SSL_CTX_get_cert_store(context);
    int added = 0;
    while (X509 *certificate = PEM_read_bio_X509(source, nullptr, nullptr, nullptr)) {
        // The store takes its own reference to the certificate, so ours is released whether or not
        // it was added.
        if (X509_STORE_add_cert(store, certificate) == 1)
            ++added;
        X509_free(certificate);
    }
    ERR_clear_error(); // the end of the text reads as an error
    BIO_free(source);
    return added;
}

// Takes the oldest queued error, usually the root cause, and clears the rest so that they are not
// blamed on a later operation. An empty queue is reported as a connection closed during the
// handshake.
std::string lastError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "la conexión se cerró durante el saludo TLS";
    char text[256];
    ERR_error_string_n(code, text, sizeof(text));
    return text;
}

} // namespace

TcpClientTls::TcpClientTls(const std::string &rootCertificates)
    : m_context(SSL_CTX_new(TLS_client_method()))
{
    if (!m_context)
        throw Exception(
            QStringLiteral("No se pudo preparar TLS para el servidor de aplicaciones."));
    SSL_CTX_set_min_proto_version(m_context, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, nullptr);
    if (addAuthorities(m_context, rootCertificates) == 0) {
        // The destructor does not run for an object whose constructor throws, so the context must
        // be freed here.
        SSL_CTX_free(m_context);
        throw Exception(QStringLiteral("El certificado de la autoridad para el servidor de "
                                       "aplicaciones no se pudo leer: no es un certificado PEM."));
    }
}

TcpClientTls::~TcpClientTls()
{
    SSL_CTX_free(m_context);
}

FrameStream::Result TcpClientTls::handshake(int fd,
                                            const QString &host,
                                            FrameStream::Clock::time_point deadline,
                                            SSL *&session,
                                            std::string &detail) const
{
    session = nullptr;
    SSL *ssl = SSL_new(m_context);
    if (!ssl) {
        detail = lastError();
        return FrameStream::Result::Failed;
    }
    const std::string name = host.toStdString();
    const bool isAddress = !QHostAddress(host).isNull();
    X509_VERIFY_PARAM *checks = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(checks, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    // An IP address is matched against the certificate's address entries and sends no server name,
    // since SNI carries DNS names only. A DNS name is both checked and sent, so that a server with
    // several certificates can choose.
    const bool named = isAddress
        ? X509_VERIFY_PARAM_set1_ip_asc(checks, name.c_str()) == 1
        : SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
    if (!named || SSL_set_fd(ssl, fd) != 1) {
        detail = lastError();
        SSL_free(ssl);
        return FrameStream::Result::Failed;
    }
    for (;;) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry would make a mere
        // wait look like a failure.
        ERR_clear_error();
        const int done = SSL_connect(ssl);
        if (done == 1)
            break;
        const int error = SSL_get_error(ssl, done);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else {
            detail = lastError();
            // A rejected certificate also shows up as a general handshake error; the verification
            // result names the actual reason, such as an expired certificate, and replaces the
            // vaguer text.
            const long verified = SSL_get_verify_result(ssl);
            if (verified != X509_V_OK)
                detail = X509_verify_cert_error_string(verified);
            SSL_free(ssl);
            return FrameStream::Result::Failed;
        }
        if (const FrameStream::Result waited = waitForSocket(fd, events, deadline);
            waited != FrameStream::Result::Done) {
            // SSL_free leaves the descriptor open, because SSL_set_fd does not take it over; the
            // caller closes it.
            SSL_free(ssl);
            return waited;
        }
    }
    session = ssl;
    return FrameStream::Result::Done;
}

} // namespace rulfex
