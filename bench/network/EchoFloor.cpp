/*
 * Runs a unary echo over gRPC and over framed loopback TCP, and provides the clients that time it.
 * The parent process starts this same program as a child, reads the two ports from its first
 * output line and later ends it by closing its standard input. Each client call names the reply
 * size it wants, and the server cuts that many bytes from a buffer filled beforehand, so almost
 * nothing but transport is timed. A client checks the size of what came back and throws on a
 * mismatch, a transport error or a missed deadline.
 */
#include "bench/network/EchoFloor.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/GrpcSettings.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include <QDeadlineTimer>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Bounds the reply on both transports: each server side allocates one buffer of this size at start
// and refuses a request for more.
constexpr int maxEchoBytes = 4 * 1024 * 1024;
constexpr int startTimeoutMs = 15000;
constexpr std::chrono::seconds callDeadline {15};
// The request's first bytes say how large the reply is.
constexpr size_t replySizeBytes = 4;

// Writes the size most significant byte first, the order takeSize reads: 10032 is 0x2730 and
// becomes the bytes 00 00 27 30.
void putSize(char *out, std::uint32_t size)
{
    for (size_t i = 0; i < replySizeBytes; ++i)
        out[i] = char((size >> (8 * (replySizeBytes - 1 - i))) & 0xff);
}

std::uint32_t takeSize(const char *in)
{
    std::uint32_t size = 0;
    // The cast to unsigned char matters where char is signed: a byte such as 0xb0 would otherwise
    // extend to 0xffffffb0 and overwrite the higher bytes already gathered.
    for (size_t i = 0; i < replySizeBytes; ++i)
        size = (size << 8) | std::uint32_t(static_cast<unsigned char>(in[i]));
    return size;
}

void setNoDelay(int fd)
{
    // Without this, Nagle's algorithm could hold back a small frame until earlier data is
    // acknowledged, and that wait would show up in the latency.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
}

rulfex::FrameStream::Clock::time_point callEnd()
{
    return rulfex::FrameStream::Clock::now() + callDeadline;
}

class EchoService final : public rulfex::bench::Echo::Service
{
public:
    EchoService()
        : m_bytes(size_t(maxEchoBytes), 'x')
    {
    }

    // gRPC may run this handler on several threads at once; it takes no lock because m_bytes is
    // const and each call has its own reply.
    grpc::Status Call(grpc::ServerContext *context,
                      const rulfex::bench::EchoRequest *request,
                      rulfex::bench::EchoReply *reply) override
    {
        // The token is looked up, as the real server does before any work.
        if (context->client_metadata().count(rulfex::wire::sessionKey) == 0)
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no token");
        // Must come before the cast below, where a negative size would turn into a huge size_t.
        if (request->reply_bytes() < 0 || request->reply_bytes() > maxEchoBytes)
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "reply size out of range");
        reply->set_payload(m_bytes.data(), size_t(request->reply_bytes()));
        return grpc::Status::OK;
    }

private:
    const std::string m_bytes;
};

// The framed echo over plain TCP on loopback: an accept thread and a thread per connection that
// blocks on its socket, reads a frame and writes the reply itself, as rulfex-server's TCP
// listener serves its calls.
class TcpEchoListener
{
public:
    explicit TcpEchoListener(const std::string &bytes)
        : m_bytes(bytes)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        // On any failure the port stays 0 and no thread starts; runEchoServer tests for that 0.
        // The address was bound with port 0, so the kernel picks a free one and getsockname reads
        // it back.
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) != 0
            || ::listen(m_fd, SOMAXCONN) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { acceptConnections(); });
    }

    ~TcpEchoListener()
    {
        // The order matters: the flag and the shutdown end the accept loop, and once that thread
        // is joined no connection can be added, so m_connections can be walked without the lock.
        m_stopping = true;
        if (m_fd >= 0)
            ::shutdown(m_fd, SHUT_RDWR); // wakes the accept
        if (m_acceptor.joinable())
            m_acceptor.join();
        {
            const std::lock_guard lock(m_mutex);
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR); // wakes a connection waiting for its next call
        }
        // The lock is released by now, as it must be: each serve takes it on its way out, and
        // joining while holding it would deadlock.
        for (std::thread &connection : m_connections)
            connection.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    TcpEchoListener(const TcpEchoListener &) = delete;
    TcpEchoListener &operator=(const TcpEchoListener &) = delete;

    int port() const { return m_port; }

private:
    void acceptConnections()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // Descriptor and thread are recorded under one lock. Finished threads stay in
            // m_connections until the destructor joins them.
            const std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            m_connections.emplace_back([this, fd] { serve(fd); });
        }
    }

    void serve(int fd)
    {
        setNoDelay(fd);
        rulfex::FrameStream stream(fd);
        if (rulfex::expectGreeting(stream, callEnd()) == rulfex::FrameStream::Result::Done)
            answerCalls(stream);
        // Forgotten before the stream closes it, so that the shutdown never meets a reused fd.
        const std::lock_guard lock(m_mutex);
        std::erase(m_open, fd);
    }

    void answerCalls(rulfex::FrameStream &stream)
    {
        using Result = rulfex::FrameStream::Result;
        std::string request;
        std::string reply;
        // Waits for the next request without a time limit, so a client may sit idle between calls;
        // the loop ends when the peer closes or the destructor shuts the socket down.
        while (stream.readFrame(request,
                                rulfex::tcpwire::maxCallFrameBytes,
                                rulfex::FrameStream::Clock::time_point::max())
               == Result::Done) {
            if (request.size() < replySizeBytes)
                return;
            const std::uint32_t replyBytes = takeSize(request.data());
            if (replyBytes > m_bytes.size())
                return;
            reply.assign(m_bytes.data(), replyBytes);
            if (stream.writeFrame(reply, callEnd()) != Result::Done)
                return;
        }
    }

    // Only a reference, so the buffer must outlive the listener; runEchoServer declares it first.
    const std::string &m_bytes;
    int m_fd = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping {false};
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::vector<int> m_open;
    std::vector<std::thread> m_connections;
};

} // namespace

int runEchoServer()
{
    // Declared before the server, so that it is destroyed after it: the builder registers only a
    // pointer.
    EchoService service;
    grpc::ServerBuilder builder;
    rulfex::applyServerSettings(builder);
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    const std::string bytes(size_t(maxEchoBytes), 'x');
    const TcpEchoListener tcp(bytes);
    if (!server || port == 0 || tcp.port() == 0) {
        std::fprintf(stderr, "echo server: could not listen\n");
        return 3;
    }
    std::printf("port %d tcp %d\n", port, tcp.port());
    // Standard output is a pipe here and so fully buffered; without the flush the parent would
    // wait for the ports until its timeout.
    std::fflush(stdout);
    std::string line;
    // Input is discarded; only its end counts.
    while (std::getline(std::cin, line)) { }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    return 0;
}

EchoServerProcess::EchoServerProcess(const QString &program)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, {QStringLiteral("echo-server")});
    static const QRegularExpression ready(QStringLiteral("^port (\\d+) tcp (\\d+)"));
    const QDeadlineTimer deadline(startTimeoutMs);
    QByteArray output;
    // Short waits let the loop notice a child that exits early, instead of using up the whole
    // timeout.
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            m_tcpPort = match.captured(2).toInt();
            return;
        }
    }
    // The destructor does not run when a constructor throws, so the child is ended here.
    m_process.kill();
    m_process.waitForFinished(5000);
    throw std::runtime_error("the echo server did not listen");
}

EchoServerProcess::~EchoServerProcess()
{
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

QString EchoServerProcess::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

EchoClient::EchoClient(const QString &address)
    : m_token(64, 'a') // as long as a session token
{
    // The channel connects lazily, so an unreachable server shows up in the first call, which also
    // bears the cost of connecting.
    const std::shared_ptr<grpc::Channel> channel
        = grpc::CreateCustomChannel(address.toStdString(),
                                    grpc::InsecureChannelCredentials(),
                                    rulfex::clientChannelArguments());
    m_stub = rulfex::bench::Echo::NewStub(channel);
}

void EchoClient::call(int requestBytes, int replyBytes)
{
    m_request.set_reply_bytes(replyBytes);
    // The payload is rebuilt only when its size changes, so repeated calls of one size do not time
    // the filling.
    if (int(m_request.payload().size()) != requestBytes)
        m_request.set_payload(std::string(size_t(std::max(0, requestBytes)), 'r'));
    // A ClientContext serves a single call and cannot be reused.
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + callDeadline);
    context.AddMetadata(rulfex::wire::sessionKey, m_token);
    const grpc::Status status = m_stub->Call(&context, m_request, &m_reply);
    if (!status.ok())
        throw std::runtime_error("echo call failed: " + status.error_message());
    if (int(m_reply.payload().size()) != replyBytes)
        throw std::runtime_error("echo reply of the wrong size");
}

TcpEchoClient::TcpEchoClient(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("echo socket: ") + std::strerror(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0) {
        // Saved first, since close may change errno.
        const std::string reason = std::strerror(errno);
        ::close(fd);
        throw std::runtime_error("echo connect: " + reason);
    }
    setNoDelay(fd);
    m_stream = std::make_unique<rulfex::FrameStream>(fd);
    if (rulfex::sendGreeting(*m_stream, callEnd()) != rulfex::FrameStream::Result::Done)
        throw std::runtime_error("echo greeting failed");
}

void TcpEchoClient::call(int requestBytes, int replyBytes)
{
    // A frame is never shorter than the size field: a request of 2 bytes is sent as 4.
    const size_t size = std::max(replySizeBytes, size_t(std::max(0, requestBytes)));
    if (m_request.size() != size)
        m_request.assign(size, 'r');
    // Rewritten on each call, because the reply size may change while the request's length stays
    // the same.
    putSize(m_request.data(), std::uint32_t(std::max(0, replyBytes)));
    // One deadline covers both the write and the read.
    const auto deadline = callEnd();
    using Result = rulfex::FrameStream::Result;
    if (m_stream->writeFrame(m_request, deadline) != Result::Done
        || m_stream->readFrame(m_reply, rulfex::tcpwire::maxReplyFrameBytes, deadline)
            != Result::Done)
        throw std::runtime_error("echo call over TCP failed");
    if (int(m_reply.size()) != replyBytes)
        throw std::runtime_error("echo reply over TCP of the wrong size");
}
