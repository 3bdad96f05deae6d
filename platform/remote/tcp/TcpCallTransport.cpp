/*
 * Carries a client's calls to the server as length-prefixed frames over one kept connection, plain
 * or TLS. call() packs the request into m_sent, send() writes it, connecting first when there is
 * no usable connection, and receive() reads the answer into m_received and parses the body
 * straight from that buffer. One point in time, fixed when the call starts, limits the socket
 * waits of all these steps. A write or read that fails for good goes through lost(), which drops
 * the connection so that the next call starts on a fresh one. The stream and both buffers are
 * shared without a lock, so calls on one transport must not overlap.
 */
#include "platform/remote/tcp/TcpCallTransport.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/tcp/TcpClientTls.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/support/status_code_enum.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rulfex {

namespace {

using Clock = FrameStream::Clock;
using Result = FrameStream::Result;

// A new CallKind needs its own case here: a kind that is not listed leaves the switch and goes out
// as Logout.
tcpwire::Method methodOf(CallKind kind)
{
    switch (kind) {
    case CallKind::Login:
        return tcpwire::Method::Login;
    case CallKind::GetRecords:
        return tcpwire::Method::GetRecords;
    case CallKind::ApplyUpdate:
        return tcpwire::Method::ApplyUpdate;
    case CallKind::CallMethod:
        return tcpwire::Method::CallMethod;
    case CallKind::Logout:
        break;
    }
    return tcpwire::Method::Logout;
}

TransportStatus failed(grpc::StatusCode code, std::string message)
{
    TransportStatus status;
    status.code = int(code);
    status.message = std::move(message);
    return status;
}

// This is the GNU form of strerror_r, which may return a static string and leave `text` untouched,
// so the returned pointer is what counts, not the buffer.
std::string systemError(int error)
{
    char text[256];
    return ::strerror_r(error, text, sizeof(text));
}

// A write on a TLS connection whose peer has gone raises SIGPIPE, which would end the host
// process: OpenSSL writes to the socket without MSG_NOSIGNAL. The signal is blocked on this
// thread meanwhile, and one it raised is taken back before it is unblocked.
class SigpipeBlocked
{
public:
    // Notes whether a SIGPIPE was already pending before blocking it, because that one belongs to
    // somebody else and must survive the destructor. Guards nest: disconnect() makes one inside
    // the one call() holds, and the inner guard restores a mask in which SIGPIPE is still blocked.
    SigpipeBlocked()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_previous);
    }
    ~SigpipeBlocked()
    {
        if (!m_wasPending) {
            const timespec now {0, 0};
            // The zero timeout makes this a poll: it takes back what is pending and returns at
            // once when nothing is. It has to run before the old mask returns, or the pending
            // signal would be delivered at that moment.
            while (sigtimedwait(&m_pipe, nullptr, &now) == SIGPIPE) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    SigpipeBlocked(const SigpipeBlocked &) = delete;
    SigpipeBlocked &operator=(const SigpipeBlocked &) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_previous;
    bool m_wasPending = false;
};

// A socket connected to `address` until `deadline`, each of the host's addresses tried in turn;
// -1 when none answered, with the reason in `result` and `detail`.
int connectSocket(const HostPort &address,
                  Clock::time_point deadline,
                  Result &result,
                  std::string &detail)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo *found = nullptr;
    const std::string host = address.host.toStdString();
    const std::string port = std::to_string(address.port);
    // Stays Failed even when a connection is made; the caller tells success by the descriptor, and
    // reads `result` only when that is negative.
    result = Result::Failed;
    if (const int error = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found); error != 0) {
        detail = ::gai_strerror(error);
        return -1;
    }
    int connected = -1;
    for (const addrinfo *candidate = found; candidate && connected < 0;
         candidate = candidate->ai_next) {
        const int fd = ::socket(
            candidate->ai_family, candidate->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            detail = systemError(errno);
            continue;
        }
        int error = 0;
        if (::connect(fd, candidate->ai_addr, candidate->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                // A non-blocking connect goes on in the background. The socket turning writable
                // only says that the attempt has ended; SO_ERROR says how, and overwrites
                // EINPROGRESS with 0 on success.
                const Result waited = waitForSocket(fd, POLLOUT, deadline);
                socklen_t size = sizeof(error);
                if (waited == Result::TimedOut)
                    error = ETIMEDOUT;
                else if (waited == Result::Failed
                         || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                    error = errno;
            }
        }
        // From here the descriptor is either handed to the caller, who must close it, or closed
        // below before the next address is tried.
        if (error == 0) {
            // Each frame leaves at once: a call is one small write waiting for its answer.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            connected = fd;
            break;
        }
        ::close(fd);
        detail = systemError(error);
        // Other errors, such as a refused connection, move on to the next address. A timeout ends
        // the search, since the deadline is shared by all the addresses and not renewed for each.
        if (error == ETIMEDOUT) {
            result = Result::TimedOut;
            break;
        }
    }
    ::freeaddrinfo(found);
    return connected;
}

// The fields of a reply frame, its body left where it lies in the frame: the reply message is
// parsed from there, without a copy of a packet that may run to megabytes.
struct ReplyFields
{
    int code = 0;
    bool refusal = false;
    std::string message;
    const char *body = nullptr;
    int bodySize = 0;
};

// Walks the protobuf wire format by hand. A tag is the field number shifted left by three plus the
// wire type, so the message, field 3 and length-delimited (2), has tag 26. Fields may come in any
// order, a repeated one overwrites the earlier value, and unknown ones are skipped. An empty frame
// is valid and leaves the defaults: code 0 and no body.
bool readReplyFields(const std::string &frame, ReplyFields &fields)
{
    using google::protobuf::internal::WireFormatLite;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(frame.data());
    google::protobuf::io::CodedInputStream in(bytes, int(frame.size()));
    for (;;) {
        // ReadTag also gives 0 at the end of the input, so a clean end has to be recognised by
        // position first; a 0 after that means a damaged frame.
        if (in.CurrentPosition() == int(frame.size()))
            return true;
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0)
            return false;
        std::uint32_t value = 0;
        switch (tag) {
        case (1 << 3) | WireFormatLite::WIRETYPE_VARINT:
            if (!in.ReadVarint32(&value))
                return false;
            fields.code = int(value);
            break;
        case (2 << 3) | WireFormatLite::WIRETYPE_VARINT:
            if (!in.ReadVarint32(&value))
                return false;
            fields.refusal = value != 0;
            break;
        case (3 << 3) | WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
            if (!in.ReadVarint32(&value) || !in.ReadString(&fields.message, int(value)))
                return false;
            break;
        case (4 << 3) | WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
            // The length is compared while still unsigned, before it is cast to int; Skip below
            // then checks that this many bytes really remain.
            if (!in.ReadVarint32(&value) || value > frame.size())
                return false;
            // Points into `frame`, just past the length prefix, so it is valid only while that
            // string is neither changed nor freed.
            fields.body = frame.data() + in.CurrentPosition();
            fields.bodySize = int(value);
            if (!in.Skip(int(value)))
                return false;
            break;
        default:
            if (!WireFormatLite::SkipField(&in, tag))
                return false;
        }
    }
}

// The flag sets a reply that could not be read apart from an INTERNAL status that the server
// itself sent.
TransportStatus unreadable(const char *why)
{
    TransportStatus status = failed(grpc::StatusCode::INTERNAL, why);
    status.unreadableReply = true;
    return status;
}

} // namespace

TcpCallTransport::TcpCallTransport(HostPort address, std::shared_ptr<const TcpClientTls> tls)
    : m_address(std::move(address))
    , m_tls(std::move(tls))
{
}

TcpCallTransport::~TcpCallTransport()
{
    // Goes through disconnect() instead of leaving it to the unique_ptr, because closing a TLS
    // stream writes to the socket and needs SIGPIPE blocked.
    disconnect();
}

// Tells whether a stream is held, not whether the peer is still there: a connection the server has
// closed counts as connected until the next call notices.
bool TcpCallTransport::isConnected() const
{
    return m_stream != nullptr;
}

void TcpCallTransport::disconnect()
{
    if (m_stream && m_stream->isTls()) {
        const SigpipeBlocked blocked;
        m_stream.reset();
    }
    m_stream.reset();
}

TransportStatus TcpCallTransport::lost(Result result, const char *during)
{
    // The stream may have stopped in the middle of a frame, or its reply may still be on the way.
    // After a timeout, for example, a late reply left on a kept connection would be taken for the
    // answer to the next call.
    disconnect();
    switch (result) {
    case Result::TimedOut:
        return failed(grpc::StatusCode::DEADLINE_EXCEEDED,
                      std::string("sin respuesta a tiempo ") + during);
    case Result::TooLarge:
        return failed(grpc::StatusCode::RESOURCE_EXHAUSTED,
                      std::string("trama demasiado grande ") + during);
    case Result::Closed:
        return failed(grpc::StatusCode::UNAVAILABLE,
                      std::string("el servidor cerró la conexión ") + during);
    case Result::Done:
    case Result::Failed:
        break;
    }
    return failed(grpc::StatusCode::UNAVAILABLE, std::string("se perdió la conexión ") + during);
}

// Expects m_stream to be empty, and leaves it empty on failure. Until FrameStream takes over the
// descriptor and the TLS session, each failing path has to close the descriptor itself.
TransportStatus TcpCallTransport::open(Clock::time_point deadline)
{
    Result result = Result::Failed;
    std::string detail;
    const int fd = connectSocket(m_address, deadline, result, detail);
    if (fd < 0) {
        return failed(result == Result::TimedOut ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                 : grpc::StatusCode::UNAVAILABLE,
                      "no se pudo conectar: " + detail);
    }
    SSL *session = nullptr;
    if (m_tls) {
        result = m_tls->handshake(fd, m_address.host, deadline, session, detail);
        if (result != Result::Done) {
            ::close(fd);
            return failed(result == Result::TimedOut ? grpc::StatusCode::DEADLINE_EXCEEDED
                                                     : grpc::StatusCode::UNAVAILABLE,
                          "falló el saludo TLS: " + detail);
        }
    }
    m_stream = std::make_unique<FrameStream>(fd, session);
    // The greeting is only written, with no wait for an answer. If the server refuses it, the
    // refusal arrives as a reply frame, which receive() reads as the answer to the first call.
    if (result = sendGreeting(*m_stream, deadline); result != Result::Done)
        return lost(result, "al saludar al servidor");
    return {};
}

TransportStatus TcpCallTransport::call(CallKind kind,
                                       const google::protobuf::Message &request,
                                       google::protobuf::Message &reply,
                                       const std::string *sessionToken,
                                       std::chrono::milliseconds deadline)
{
    // Taken before any work, so that packing, connecting and a second attempt at sending all use
    // up the same allowance.
    const Clock::time_point deadlineAt = Clock::now() + deadline;
    if (request.ByteSizeLong() > size_t(wire::maxRequestBytes))
        return failed(grpc::StatusCode::RESOURCE_EXHAUSTED, "la petición es demasiado grande");
    remote::CallFrame frame;
    frame.set_method(std::uint32_t(methodOf(kind)));
    if (sessionToken)
        frame.set_session_token(*sessionToken);
    // The wire field is an unsigned 32-bit count, so 0 or a negative deadline goes out as 1 ms,
    // 5000 stays 5000, and anything above UINT32_MAX is capped.
    frame.set_deadline_ms(std::uint32_t(std::clamp<long long>(deadline.count(), 1, UINT32_MAX)));
    request.SerializeToString(frame.mutable_body());
    frame.SerializeToString(&m_sent);

    // OpenSSL writes to the socket without MSG_NOSIGNAL.
    std::optional<SigpipeBlocked> blocked;
    if (m_tls)
        blocked.emplace();
    TransportStatus status = send(deadlineAt);
    if (status.ok())
        status = receive(reply, deadlineAt);
    // Only after receive() has returned: until then the reply body is parsed from inside
    // m_received.
    forgetLargeFrames();
    return status;
}

void TcpCallTransport::forgetLargeFrames()
{
    // A menu's read fits in the buffers kept; one huge reply must not hold its memory for the
    // rest of the session.
    constexpr size_t keptBytes = 1024 * 1024;
    for (std::string *frame : {&m_sent, &m_received}) {
        // Swapping with an empty string releases the memory, where clear() would keep the
        // capacity. A buffer of exactly 1 MiB is still kept.
        if (frame->capacity() > keptBytes)
            std::string().swap(*frame);
    }
}

TransportStatus TcpCallTransport::send(Clock::time_point deadline)
{
    // A kept connection the server has closed since (it restarted, or let an idle one go) is
    // replaced before anything is sent on it.
    if (m_stream && m_stream->peerGone())
        disconnect();
    // Having no stream counts as Failed, so the first call and a broken connection take the same
    // path below.
    Result result = m_stream ? m_stream->writeFrame(m_sent, deadline) : Result::Failed;
    // Only Failed gets a second attempt, and only one. After TimedOut there is no time left, and a
    // frame that is TooLarge would be so again.
    if (result == Result::Failed) {
        // Not open yet, or broken before the server could read the call: on a new connection.
        disconnect();
        if (TransportStatus opened = open(deadline); !opened.ok())
            return opened;
        // open() has returned ok, so m_stream is set; m_sent still holds the whole frame, which is
        // written again from its first byte.
        result = m_stream->writeFrame(m_sent, deadline);
    }
    if (result != Result::Done)
        return lost(result, "al enviar la llamada");
    return {};
}

TransportStatus TcpCallTransport::receive(google::protobuf::Message &reply,
                                          Clock::time_point deadline)
{
    // Unlike a failed write, a failure here is not tried again: the server may already have run
    // the call, and sending it once more could apply an update twice.
    const Result result = m_stream->readFrame(m_received, tcpwire::maxReplyFrameBytes, deadline);
    if (result != Result::Done)
        return lost(result, "al esperar la respuesta");
    ReplyFields fields;
    if (!readReplyFields(m_received, fields)) {
        // Whatever follows on this connection could not be trusted either.
        disconnect();
        return unreadable("la trama de respuesta no se pudo leer");
    }
    // An error answered by the server came in a whole frame, so the connection is kept, and
    // `reply` is left as it was.
    if (fields.code != 0) {
        TransportStatus status = failed(grpc::StatusCode(fields.code), std::move(fields.message));
        status.refusal = fields.refusal;
        return status;
    }
    // A frame without a body field gives size 0, which parses as an empty message. A body that
    // does not parse costs only this call, since the frame around it was read to its end.
    if (!reply.ParseFromArray(fields.body, fields.bodySize))
        return unreadable("la respuesta no se pudo leer");
    return {};
}

} // namespace rulfex
