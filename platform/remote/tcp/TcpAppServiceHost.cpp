/*
 * Accepts TCP connections, plain or TLS, and turns the frames read from them into calls on a
 * shared SessionCalls. One accept thread polls the listening sockets and starts a thread per
 * connection, which does the handshake, checks the greeting and answers one frame at a time until
 * the client leaves, idles too long or the listener stops. The threads share a connection list
 * under one mutex and a pipe that wakes the accept thread. A connection that ends marks itself
 * finished and wakes the accept thread, which joins it. shutdown() stops accepting first, then
 * ends the connections, and closes the sessions last.
 */
#include "platform/remote/tcp/TcpAppServiceHost.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/ListenAddress.h"
#include "platform/remote/grpc/ServerLogging.h"
#include "platform/remote/tcp/TcpFrame.h"
#include "platform/remote/tcp/TcpServerTls.h"

#include <QtGlobal>

#include <grpcpp/support/status_code_enum.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <list>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace rulfex {

namespace {

using Clock = std::chrono::steady_clock;

// A refused connection's thread lives only to say why: a few at once are enough.
constexpr int maxRefusingConnections = 32;
// Bounds each step of a refusal: the TLS handshake, the write of the reply and the wait for the
// client to close.
constexpr std::chrono::seconds refusalTimeout {2};
// Long enough for the largest reply to a slow reader.
constexpr std::chrono::minutes replyTimeout {2};
// How long the accept loop leaves the listening sockets alone after running out of resources.
constexpr std::chrono::milliseconds backOffTime {100};
// A connection keeps no more than this for its next call after a large one.
constexpr size_t keptFrameBytes = 1024 * 1024;

// A peer that broke its connection makes the next write on it raise SIGPIPE, which ends the
// process. Plain sends ask for none (MSG_NOSIGNAL), but OpenSSL writes with write(2), in a read
// as well (an alert, a goodbye). So a connection's thread blocks the signal for its whole life:
// raised there, it stays pending on that thread and is dropped when the thread ends.
void blockBrokenPipeSignal()
{
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

// A socket file descriptor that closes itself.
class Socket
{
public:
    explicit Socket(int fd = -1)
        : m_fd(fd)
    {
    }
    ~Socket() { reset(); }
    Socket(Socket &&other) noexcept
        : m_fd(other.release())
    {
    }
    Socket &operator=(Socket &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_fd = other.release();
        }
        return *this;
    }

    int fd() const { return m_fd; }
    // Gives the descriptor up without closing it; from then on the caller must see that it is
    // closed.
    int release() { return std::exchange(m_fd, -1); }
    void reset()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Forgetting the number keeps a later reset or the destructor from closing a descriptor
        // the system has since handed to someone else.
        m_fd = -1;
    }

private:
    int m_fd;
};

// The peer as gRPC writes it, so that the login throttle counts per address whatever the
// transport: "ipv4:127.0.0.1:5000", "ipv6:[::1]:5000".
QString peerText(const sockaddr_storage &address)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto &ipv4 = reinterpret_cast<const sockaddr_in &>(address);
        ::inet_ntop(AF_INET, &ipv4.sin_addr, text, sizeof(text));
        return QStringLiteral("ipv4:%1:%2").arg(QLatin1String(text)).arg(ntohs(ipv4.sin_port));
    }
    if (address.ss_family == AF_INET6) {
        const auto &ipv6 = reinterpret_cast<const sockaddr_in6 &>(address);
        if (IN6_IS_ADDR_V4MAPPED(&ipv6.sin6_addr)) {
            ::inet_ntop(AF_INET, &ipv6.sin6_addr.s6_addr[12], text, sizeof(text));
            return QStringLiteral("ipv4:%1:%2").arg(QLatin1String(text)).arg(ntohs(ipv6.sin6_port));
        }
        ::inet_ntop(AF_INET6, &ipv6.sin6_addr, text, sizeof(text));
        return QStringLiteral("ipv6:[%1]:%2").arg(QLatin1String(text)).arg(ntohs(ipv6.sin6_port));
    }
    return QStringLiteral("desconocido");
}

// The port the system really gave the socket, in host byte order, which matters when port 0 was
// asked for; 0 when it cannot be read.
int boundPort(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port);
    return ntohs(reinterpret_cast<const sockaddr_in6 &>(address).sin6_port);
}

// A listening socket on `address` (`port` replaces its port), or an invalid one.
Socket listeningSocket(const addrinfo &address, int port)
{
    Socket socket(::socket(address.ai_family,
                           address.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                           address.ai_protocol));
    if (socket.fd() < 0)
        return socket;
    const int on = 1;
    // A restarted server takes its port back at once; SO_REUSEPORT stays off, so that a second
    // server on a port in use is refused instead of sharing it.
    ::setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    // Works on a copy, because the address found is const and carries port 0, the service asked of
    // getaddrinfo; the real port is written in before the bind.
    sockaddr_storage where {};
    std::memcpy(&where, address.ai_addr, address.ai_addrlen);
    // An IPv6 socket takes IPv6 only. Otherwise one bound to the wildcard address would claim IPv4
    // as well, and the separate IPv4 socket on the same port could not be bound.
    if (address.ai_family == AF_INET6) {
        ::setsockopt(socket.fd(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on));
        reinterpret_cast<sockaddr_in6 &>(where).sin6_port = htons(quint16(port));
    } else {
        reinterpret_cast<sockaddr_in &>(where).sin_port = htons(quint16(port));
    }
    // A failed bind or listen hands back a Socket without a descriptor, which listeningSockets()
    // skips.
    if (::bind(socket.fd(), reinterpret_cast<const sockaddr *>(&where), address.ai_addrlen) != 0
        || ::listen(socket.fd(), SOMAXCONN) != 0)
        socket.reset();
    return socket;
}

// Every address of `host`, bound on one port: "localhost" listens on 127.0.0.1 and ::1 alike.
std::vector<Socket> listeningSockets(const HostPort &where)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const QByteArray host = where.host.toUtf8();
    std::vector<Socket> sockets;
    if (::getaddrinfo(host.constData(), "0", &hints, &found) != 0)
        return sockets;
    int port = where.port;
    for (const addrinfo *address = found; address; address = address->ai_next) {
        Socket socket = listeningSocket(*address, port);
        // One address that cannot be bound does not spoil the others; listen() fails only when
        // none is left.
        if (socket.fd() < 0)
            continue;
        port = boundPort(socket.fd());
        sockets.push_back(std::move(socket));
    }
    ::freeaddrinfo(found);
    return sockets;
}

QString noListenMessage(const HostPort &where)
{
    return QStringLiteral("No se pudo escuchar en %1: el puerto está ocupado por otro programa o "
                          "la dirección no es de este equipo.")
        .arg(where.toString());
}

// An error found by the listener itself, so `refusal` stays false: the service did not turn the
// call down.
CallStatus protocolError(grpc::StatusCode code, const QString &message)
{
    return {int(code), message, false};
}

// Packs an outcome for the client. The body is dropped unless the call succeeded, so an error
// carries just its code, flag and message.
std::string replyFrame(const CallStatus &status, std::string body)
{
    remote::ReplyFrame frame;
    frame.set_code(status.code);
    frame.set_refusal(status.refusal);
    frame.set_message(toWire(status.message));
    if (status.ok())
        frame.set_body(std::move(body)); // a large reply is copied once less
    return frame.SerializeAsString();
}

// Serves one call's body with `call`; a body that does not parse is refused before any work.
template<typename Request, typename Reply, typename Call>
CallStatus serveBody(const std::string &bodyBytes, std::string &replyBytes, Call &&call)
{
    Request request;
    if (!request.ParseFromString(bodyBytes))
        return protocolError(grpc::StatusCode::INVALID_ARGUMENT,
                             QStringLiteral("Mensaje mal formado: la petición no se pudo leer."));
    Reply reply;
    const CallStatus status = call(request, reply);
    // Only a successful call has its reply serialised; otherwise `replyBytes` is left as the
    // caller passed it.
    if (status.ok())
        replyBytes = reply.SerializeAsString();
    return status;
}

} // namespace

// Holds the sockets and threads behind the public class. The accept thread and the connection
// threads use `this`, so the destructor must run shutdown(), which joins them, before the members
// go.
class TcpAppServiceHost::Listener
{
public:
    Listener(std::shared_ptr<SessionCalls> calls, TcpHostOptions options)
        : m_calls(std::move(calls))
        , m_options(options)
    {
    }
    ~Listener() { shutdown(); }

    int listen(const QString &address, const QString &tlsCertFile, const QString &tlsKeyFile);
    void shutdown();
    // True from listen() until shutdown() takes the accept thread out of its member.
    bool isListening() const
    {
        std::lock_guard lock(m_mutex);
        return m_acceptThread.joinable();
    }
    int sessionCount() { return m_calls->sessionCount(); }
    // Counts refused connections too, for as long as their threads are still turning them away.
    int connectionCount() const
    {
        std::lock_guard lock(m_mutex);
        int open = 0;
        for (const Connection &connection : m_connections)
            open += connection.finished ? 0 : 1;
        return open;
    }

private:
    // One accepted connection and its thread. `peer` and `refused` are set before the thread
    // starts and do not change afterwards, so they are read without the lock. The entry must
    // outlive its thread: it is destroyed only after a join, or when the thread could not be
    // started.
    struct Connection
    {
        int fd = -1; // -1 once its thread is closing it; guarded by m_mutex
        QString peer;
        bool refused = false;
        // Set once the descriptor is closed. It tells the accept thread that the entry can be
        // joined, and takes the connection out of the counts and limits.
        std::atomic<bool> finished {false};
        std::thread thread;
    };

    void acceptLoop();
    bool acceptOne(int listeningFd);
    void reapFinished();
    void serve(Connection &connection);
    void serveCalls(FrameStream &stream, const QString &peer);
    std::string serveFrame(const std::string &payload, FrameStream &stream, const QString &peer);
    void refuseBusy(FrameStream &stream, const QString &peer);
    void refuseConnection(FrameStream &stream, const QString &peer, const CallStatus &status);
    std::unique_ptr<FrameStream> openStream(Connection &connection);
    void release(Connection &connection, std::unique_ptr<FrameStream> stream);
    void wake();

    std::shared_ptr<SessionCalls> m_calls;
    TcpHostOptions m_options;
    // Null when serving plain TCP. Written before the accept thread starts and reset after every
    // connection thread is joined, so those threads read it without the lock.
    std::unique_ptr<TcpServerTls> m_tls;
    std::vector<Socket> m_listening;
    // The accept thread polls the read end; wake() writes to the other. Both stay open after
    // shutdown() until the next listen() replaces them, as connection threads still write to the
    // pipe while they end.
    Socket m_wakeRead;
    Socket m_wakeWrite;
    std::atomic<bool> m_stopping {false};
    // Guards m_acceptThread, m_connections and each connection's `fd`. It must not be held while
    // joining a connection thread, which needs it in release() to finish.
    mutable std::mutex m_mutex;
    std::thread m_acceptThread;
    std::list<Connection> m_connections; // stable addresses: each thread holds its own
};

int TcpAppServiceHost::Listener::listen(const QString &address,
                                        const QString &tlsCertFile,
                                        const QString &tlsKeyFile)
{
    // The address, the certificate, the sockets and the pipe are all prepared in local variables
    // first. If any of them throws, the members are untouched and whatever sockets were opened
    // close themselves.
    const HostPort where = checkListenAddress(address, tlsCertFile, tlsKeyFile);
    const bool tls = !tlsCertFile.isEmpty();
    if (isListening())
        throw Exception(QStringLiteral("El servidor de aplicaciones ya está escuchando."));
    std::unique_ptr<TcpServerTls> context
        = tls ? std::make_unique<TcpServerTls>(tlsCertFile, tlsKeyFile) : nullptr;
    std::vector<Socket> sockets = listeningSockets(where);
    if (sockets.empty())
        throw Exception(noListenMessage(where));
    int pipeEnds[2] = {-1, -1};
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Exception(noListenMessage(where));
    // Read back from the socket, so that the caller and the log get the real port when port 0 was
    // asked for.
    const int port = boundPort(sockets.front().fd());

    std::lock_guard lock(m_mutex);
    m_wakeRead = Socket(pipeEnds[0]);
    m_wakeWrite = Socket(pipeEnds[1]);
    m_tls = std::move(context);
    m_listening = std::move(sockets);
    // Cleared before the thread starts, so that listening again after a shutdown() does not end
    // the new accept loop at once.
    m_stopping = false;
    m_acceptThread = std::thread([this] { acceptLoop(); });
    qCInfo(logServerServe).noquote() << QStringLiteral("rulfex-server: escuchando (tcp) en %1%2")
                                            .arg(HostPort {where.host, port}.toString(),
                                                 tls ? QStringLiteral(" (TLS)") : QString());
    return port;
}

// Makes the accept loop's poll return. shutdown() uses it to have m_stopping noticed, and each
// ending connection to have its thread joined soon. The pipe does not block, so neither can hang
// here.
void TcpAppServiceHost::Listener::wake()
{
    const char byte = 1;
    const ssize_t written = ::write(m_wakeWrite.fd(), &byte, 1);
    (void)written; // a full pipe already holds a wake-up
}

void TcpAppServiceHost::Listener::acceptLoop()
{
    std::vector<pollfd> watched;
    // The wake-up pipe must stay first: while backing off, poll is given a count of 1 and so
    // watches this entry alone.
    watched.push_back({m_wakeRead.fd(), POLLIN, 0});
    for (const Socket &socket : m_listening)
        watched.push_back({socket.fd(), POLLIN, 0});
    bool backOff = false;
    while (!m_stopping) {
        // Out of descriptors or threads, the waiting connection stays queued and the socket
        // stays readable: the loop only listens to its wake-ups for a moment, instead of spinning.
        const nfds_t count = backOff ? 1 : nfds_t(watched.size());
        // Without a back-off it waits with no time limit, so whatever the loop has to notice
        // besides a new connection must go through wake().
        const int ready = ::poll(watched.data(), count, backOff ? int(backOffTime.count()) : -1);
        if (ready < 0 && errno != EINTR) {
            qCWarning(logServerServe).noquote()
                << QStringLiteral("rulfex-server: el servidor TCP dejó de aceptar conexiones: %1")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)));
            break;
        }
        // Empties the pipe, or poll would return at once on every round. The read end does not
        // block, so the loop ends when nothing is left. Several wake-ups may be merged into one,
        // which is enough because reapFinished() looks at the whole list.
        if (watched.front().revents != 0) {
            char drained[64];
            while (::read(m_wakeRead.fd(), drained, sizeof(drained)) > 0) { }
        }
        reapFinished();
        // The last poll did not look at the listening sockets, so their `revents` are left over
        // from an earlier round. Go round again and poll them all. An ending connection cuts the
        // pause short through the pipe, just when it has given its descriptor back.
        if (std::exchange(backOff, false))
            continue;
        // Takes one connection per ready socket and round, so that a busy address does not starve
        // the others; those still queued make the next poll return at once.
        for (size_t i = 1; i < watched.size() && !m_stopping && !backOff; ++i) {
            if (watched[i].revents & POLLIN)
                backOff = !acceptOne(watched[i].fd);
        }
    }
}

// Joins the threads of connections that have ended.
void TcpAppServiceHost::Listener::reapFinished()
{
    // Finished entries are moved out under the lock and joined outside it. Splicing moves the list
    // node itself, so the reference a thread holds to its connection stays valid until that thread
    // has ended.
    std::list<Connection> ended;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            const auto next = std::next(it);
            if (it->finished)
                ended.splice(ended.end(), m_connections, it);
            it = next;
        }
    }
    for (Connection &connection : ended)
        connection.thread.join();
}

// Takes one waiting connection; false when the process is out of what a connection needs.
bool TcpAppServiceHost::Listener::acceptOne(int listeningFd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof(address);
    Socket accepted(::accept4(listeningFd,
                              reinterpret_cast<sockaddr *>(&address),
                              &length,
                              SOCK_CLOEXEC | SOCK_NONBLOCK));
    // Only a lack of descriptors or memory asks for a back-off. Other failures, such as a client
    // that left before being accepted, return true and the loop polls again.
    if (accepted.fd() < 0)
        return errno != EMFILE && errno != ENFILE && errno != ENOBUFS && errno != ENOMEM;
    const int on = 1;
    // A call is one small frame each way: nothing to gain from waiting to fill a segment.
    ::setsockopt(accepted.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));

    // Held until the return, so that the new thread, which needs the lock in release(), cannot
    // close the descriptor while `accepted` still owns it.
    std::lock_guard lock(m_mutex);
    // Served and refused connections are counted apart, so that refusals do not use up places for
    // real clients. With maxConnections at 100 and 100 being served, the next 32 get a thread that
    // explains the refusal and a 33rd at the same time is simply closed.
    int serving = 0;
    int refusing = 0;
    for (const Connection &connection : m_connections) {
        if (!connection.finished)
            ++(connection.refused ? refusing : serving);
    }
    const bool refused = serving >= m_options.maxConnections;
    if (refused && refusing >= maxRefusingConnections)
        return true; // closed without a word: the refusals already on their way are enough
    Connection &connection = m_connections.emplace_back();
    connection.fd = accepted.fd();
    connection.peer = peerText(address);
    connection.refused = refused;
    try {
        connection.thread = std::thread([this, &connection] { serve(connection); });
    } catch (const std::system_error &) {
        // The entry has no thread to join, so it must leave the list here: shutdown() joins every
        // entry it finds. Returning false makes the loop back off.
        m_connections.pop_back(); // closed by `accepted`
        return false;
    }
    accepted.release(); // the connection's thread closes it
    return true;
}

// The connection's stream once its TLS handshake (if any) is through; null when it failed.
std::unique_ptr<FrameStream> TcpAppServiceHost::Listener::openStream(Connection &connection)
{
    SSL *ssl = nullptr;
    // A refused connection goes through the handshake as well, since its client reads the reason
    // over TLS, but it gets the short refusal time instead of the configured one.
    if (m_tls) {
        const Clock::time_point deadline = Clock::now()
            + (connection.refused ? std::chrono::milliseconds(refusalTimeout)
                                  : m_options.handshakeTimeout);
        ssl = m_tls->accept(connection.fd, deadline);
        if (!ssl)
            return nullptr;
    }
    return std::make_unique<FrameStream>(connection.fd, ssl);
}

// Ends the connection: from here on shutdown() leaves its descriptor alone.
void TcpAppServiceHost::Listener::release(Connection &connection,
                                          std::unique_ptr<FrameStream> stream)
{
    int fd = -1;
    {
        std::lock_guard lock(m_mutex);
        // The number is withdrawn under the lock before the close. Otherwise shutdown() could act
        // on a descriptor that was already closed and reused for something else.
        fd = std::exchange(connection.fd, -1);
    }
    // The stream owns the descriptor once it exists. After a failed handshake there is no stream,
    // and the descriptor is closed directly.
    if (stream)
        stream.reset(); // closes the descriptor
    else
        ::close(fd);
    // From here reapFinished() may take the entry, but its join still waits for this thread, so
    // the wake-up below is written before the entry is destroyed.
    connection.finished = true;
    wake();
}

void TcpAppServiceHost::Listener::serve(Connection &connection)
{
    blockBrokenPipeSignal();
    std::unique_ptr<FrameStream> stream = openStream(connection);
    if (stream) {
        if (connection.refused)
            refuseBusy(*stream, connection.peer);
        else
            serveCalls(*stream, connection.peer);
    }
    // Reached after a failed handshake too: an entry that never became finished would keep its
    // place in the connection limit and would not be reaped.
    release(connection, std::move(stream));
}

void TcpAppServiceHost::Listener::refuseConnection(FrameStream &stream,
                                                   const QString &peer,
                                                   const CallStatus &status)
{
    qCInfo(logServerSession).noquote()
        << QStringLiteral("rulfex-server: %1 conexión rechazada: %2").arg(peer, status.message);
    // The result of the write is ignored, because the connection ends after this whether or not
    // the client got the reason.
    stream.writeFrame(replyFrame(status, {}), Clock::now() + refusalTimeout);
}

// Tells a connection past the limit why it is turned away, in the reply its first call waits
// for, and waits a moment for the client to close: closing first, with the client's call still
// unread, would reset the connection and could take the reply with it.
void TcpAppServiceHost::Listener::refuseBusy(FrameStream &stream, const QString &peer)
{
    // Fixed before the reply is written, so the write and the wait for the client share the same
    // two seconds.
    const Clock::time_point deadline = Clock::now() + refusalTimeout;
    refuseConnection(stream,
                     peer,
                     {int(grpc::StatusCode::RESOURCE_EXHAUSTED),
                      QStringLiteral("El servidor de aplicaciones ya atiende el máximo de %1 "
                                     "conexiones; inténtelo de nuevo más tarde.")
                          .arg(m_options.maxConnections),
                      true});
    // Bytes the client sends meanwhile are read and thrown away. The loop ends when the client
    // closes, the deadline passes or the listener stops.
    char unread = 0;
    while (!m_stopping && stream.readExact(&unread, 1, deadline) == FrameStream::Result::Done) { }
}

void TcpAppServiceHost::Listener::serveCalls(FrameStream &stream, const QString &peer)
{
    const FrameStream::Result greeted
        = expectGreeting(stream, Clock::now() + m_options.handshakeTimeout);
    // Failed gets an explanation; any other result short of Done ends the connection without a
    // word.
    if (greeted == FrameStream::Result::Failed) {
        refuseConnection(stream,
                         peer,
                         protocolError(grpc::StatusCode::INVALID_ARGUMENT,
                                       QStringLiteral("Saludo no válido: el cliente no habla el "
                                                      "protocolo del servidor de aplicaciones "
                                                      "(se espera %1).")
                                           .arg(QLatin1String(tcpwire::greeting))));
        return;
    }
    if (greeted != FrameStream::Result::Done)
        return;
    // One buffer serves all the calls of the connection, so that small frames do not allocate each
    // time.
    std::string payload;
    while (!m_stopping) {
        // The idle time starts afresh for each frame, once the previous reply is written; a long
        // call does not use it up.
        const FrameStream::Result read = stream.readFrame(
            payload, tcpwire::maxCallFrameBytes, Clock::now() + m_options.connectionIdleTimeout);
        // The client is told the limit and the connection ends; no further frame is read from it.
        if (read == FrameStream::Result::TooLarge) {
            refuseConnection(stream,
                             peer,
                             protocolError(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                           QStringLiteral("La llamada excede el tamaño máximo "
                                                          "admitido por el servidor de "
                                                          "aplicaciones (%1 MiB).")
                                               .arg(tcpwire::maxCallFrameBytes / (1024 * 1024))));
            return;
        }
        if (read != FrameStream::Result::Done)
            return; // closed, broken or idle past its time
        // A frame that did not parse is answered like any call: the frames around it are whole.
        const std::string reply = serveFrame(payload, stream, peer);
        // Swapping with an empty string really gives the memory back, where clear() would keep it.
        // After a 20 MiB call, an idle connection would otherwise hold those 20 MiB until its next
        // large frame.
        if (payload.capacity() > keptFrameBytes)
            std::string().swap(payload);
        if (stream.writeFrame(reply, Clock::now() + replyTimeout) != FrameStream::Result::Done)
            return;
    }
}

std::string TcpAppServiceHost::Listener::serveFrame(const std::string &payload,
                                                    FrameStream &stream,
                                                    const QString &peer)
{
    // Taken before parsing, so that the time spent reading a large call out of its frame counts
    // against its deadline.
    const Clock::time_point received = Clock::now();
    remote::CallFrame frame;
    if (!frame.ParseFromString(payload))
        return replyFrame(protocolError(grpc::StatusCode::INVALID_ARGUMENT,
                                        QStringLiteral("Mensaje mal formado: la llamada no se "
                                                       "pudo leer.")),
                          {});
    CallContext context;
    context.peer = peer;
    context.sessionToken = frame.session_token();
    // The client sends a duration, not a time of day, so the two clocks need not agree: 5000 means
    // five seconds after `received`. With 0 the context keeps its default, no deadline.
    if (frame.deadline_ms() != 0)
        context.deadline = received + std::chrono::milliseconds(frame.deadline_ms());
    // Holds references to this listener and the stream, so it is valid only while the call runs.
    // Including m_stopping lets a shutdown end a long call as if its client had left.
    context.clientGone = [this, &stream] {
        return m_stopping || stream.peerGone();
    };

    std::string body;
    CallStatus status;
    // The number comes from the client and may match no case; the default then answers
    // UNIMPLEMENTED and the connection goes on to its next call.
    switch (tcpwire::Method(frame.method())) {
    case tcpwire::Method::Login:
        // Login opens a new session, so a token sent along with it is dropped, as CallContext
        // requires.
        context.sessionToken.clear();
        status = serveBody<remote::LoginRequest, remote::LoginReply>(
            frame.body(), body, [&](const auto &request, auto &reply) {
                return m_calls->login(context, request, reply);
            });
        break;
    case tcpwire::Method::GetRecords:
        status = serveBody<remote::GetRecordsRequest, remote::DataPacket>(
            frame.body(), body, [&](const auto &request, auto &reply) {
                return m_calls->getRecords(context, request, reply);
            });
        break;
    case tcpwire::Method::ApplyUpdate:
        status = serveBody<remote::ApplyUpdateRequest, remote::ApplyUpdateReply>(
            frame.body(), body, [&](const auto &request, auto &reply) {
                return m_calls->applyUpdate(context, request, reply);
            });
        break;
    case tcpwire::Method::CallMethod:
        status = serveBody<remote::CallMethodRequest, remote::CallMethodReply>(
            frame.body(), body, [&](const auto &request, auto &reply) {
                return m_calls->callMethod(context, request, reply);
            });
        break;
    case tcpwire::Method::Logout:
        status = serveBody<remote::LogoutRequest, remote::LogoutReply>(
            frame.body(), body, [&](const auto &request, auto &reply) {
                return m_calls->logout(context, request, reply);
            });
        break;
    default:
        status = protocolError(grpc::StatusCode::UNIMPLEMENTED,
                               QStringLiteral("El servidor de aplicaciones no ofrece la operación "
                                              "%1.")
                                   .arg(frame.method()));
        break;
    }
    std::string reply = replyFrame(status, std::move(body));
    // Measured on the whole frame, with the status and message around the body. The call has
    // already run by now; only its reply is replaced by a short error, and the connection stays
    // usable.
    if (reply.size() > tcpwire::maxReplyFrameBytes) {
        reply = replyFrame(protocolError(grpc::StatusCode::RESOURCE_EXHAUSTED,
                                         QStringLiteral("La respuesta excede el tamaño máximo "
                                                        "admitido (%1 MiB); no se envió nada.")
                                             .arg(wire::maxReplyBytes / (1024 * 1024))),
                           {});
    }
    return reply;
}

void TcpAppServiceHost::Listener::shutdown()
{
    std::thread acceptThread;
    {
        std::lock_guard lock(m_mutex);
        // Taking the thread out under the lock lets one caller do the work. A second call, or one
        // without a listen() before it, finds nothing to join and returns, so the destructor can
        // call this after an explicit shutdown.
        acceptThread.swap(m_acceptThread);
    }
    if (!acceptThread.joinable())
        return;
    m_stopping = true;
    wake();
    // Must come before the connections are collected: once the accept thread has ended, nobody can
    // add one that would be missed.
    acceptThread.join();
    std::list<Connection> closing;
    {
        std::lock_guard lock(m_mutex);
        // Wakes every connection thread, in a read or in a call's cancellation question.
        for (const Connection &connection : m_connections) {
            // A connection already being closed has -1 here and needs no push. The descriptors are
            // shut down but not closed, as closing them is left to their own threads.
            if (connection.fd >= 0)
                ::shutdown(connection.fd, SHUT_RDWR);
        }
        // Swapping keeps the entries at their addresses, and the joins below can then run without
        // the lock that release() needs.
        closing.swap(m_connections);
    }
    for (Connection &connection : closing)
        connection.thread.join();
    // Only now is no thread left that uses the sockets or the TLS context.
    m_listening.clear();
    m_tls.reset();
    // The sessions may be shared with other listeners: this closes those opened through them as
    // well.
    m_calls->closeAll();
}

// For a listener on its own: it makes a SessionCalls that no other listener shares.
TcpAppServiceHost::TcpAppServiceHost(std::shared_ptr<AppService> service,
                                     std::chrono::milliseconds sessionIdleTimeout,
                                     TcpHostOptions options)
    : TcpAppServiceHost(std::make_shared<SessionCalls>(std::move(service), sessionIdleTimeout),
                        options)
{
}

TcpAppServiceHost::TcpAppServiceHost(std::shared_ptr<SessionCalls> calls, TcpHostOptions options)
    : m_listener(std::make_unique<Listener>(std::move(calls), options))
{
}

// Defined here, where Listener is a complete type, as unique_ptr needs to destroy it. Destroying
// it shuts the listener down.
TcpAppServiceHost::~TcpAppServiceHost() = default;

int TcpAppServiceHost::listen(const QString &address,
                              const QString &tlsCertFile,
                              const QString &tlsKeyFile)
{
    return m_listener->listen(address, tlsCertFile, tlsKeyFile);
}

void TcpAppServiceHost::shutdown()
{
    m_listener->shutdown();
}

bool TcpAppServiceHost::isListening() const
{
    return m_listener->isListening();
}

// Counts the sessions of the whole shared store, not just those opened over TCP. Though const, it
// also closes the sessions that idled past their time.
int TcpAppServiceHost::sessionCount() const
{
    return m_listener->sessionCount();
}

int TcpAppServiceHost::connectionCount() const
{
    return m_listener->connectionCount();
}

} // namespace rulfex
