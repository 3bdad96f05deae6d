#pragma once

// The bytes of rulfex-server's own call protocol on one TCP connection, plain on this machine's
// loopback and TLS elsewhere. After connecting, the client sends the greeting; then each call is
// one frame each way, in turn: a 4-byte big-endian length, then a serialized remote::CallFrame
// from the client or remote::ReplyFrame from the server. A connection carries one call at a time,
// so anything the client sends while its call runs can only be its goodbye.
//
// Unlike gRPC, nothing sits between the socket and the thread that serves or waits for the call:
// a call costs one wake-up each way, as a database client's does.

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/tcp/TcpExport.h"

#include <chrono>
#include <cstdint>
#include <string>

using SSL = struct ssl_st;

namespace rulfex {

namespace tcpwire {
inline constexpr char greeting[] = "RULFEX/1";
inline constexpr size_t greetingBytes = sizeof(greeting) - 1;
// Room for a frame's own fields around the largest message either side handles.
inline constexpr size_t frameOverheadBytes = 64 * 1024;
inline constexpr size_t maxCallFrameBytes = size_t(wire::maxRequestBytes) + frameOverheadBytes;
inline constexpr size_t maxReplyFrameBytes = size_t(wire::maxReplyBytes) + frameOverheadBytes;

// remote::CallFrame::method
enum class Method : std::uint32_t {
    Login = 1,
    GetRecords = 2,
    ApplyUpdate = 3,
    CallMethod = 4,
    Logout = 5,
};
} // namespace tcpwire

// One connection's byte stream: a socket, with a TLS session over it or not. It owns both and
// closes them. Every read and write waits at most until its deadline.
class RULFEX_TCP_EXPORT FrameStream
{
public:
    using Clock = std::chrono::steady_clock;

    enum class Result {
        Done,
        Closed, // the peer closed the connection (before the first byte of a frame: cleanly)
        TimedOut,
        TooLarge, // a frame announced more bytes than the reader accepts
        Failed, // the connection broke, or TLS failed
    };

    // Takes `fd` (made non-blocking here) and `ssl` (null for a plain connection, else a TLS
    // session already set on `fd` and past its handshake).
    explicit FrameStream(int fd, SSL *ssl = nullptr);
    ~FrameStream();
    FrameStream(const FrameStream &) = delete;
    FrameStream &operator=(const FrameStream &) = delete;

    Result writeFrame(const std::string &payload, Clock::time_point deadline);
    // Reads one frame into `payload` (its previous contents are replaced).
    Result readFrame(std::string &payload, size_t maxBytes, Clock::time_point deadline);

    Result writeAll(const char *data, size_t size, Clock::time_point deadline);
    Result readExact(char *data, size_t size, Clock::time_point deadline);

    // True when the peer has closed or broken the connection, or sent something, without
    // waiting: what a server asks while it serves a call.
    bool peerGone() const;

    int fd() const { return m_fd; }
    bool isTls() const { return m_ssl != nullptr; }

private:
    Result readSome(char *data, size_t size, size_t &got, Clock::time_point deadline);

    int m_fd = -1;
    SSL *m_ssl = nullptr;
};

// Waits until the socket `fd` is ready for `events` (POLLIN, POLLOUT) or `deadline` passes
// (Clock::time_point::max(): no limit). Done on readiness or on an error of the socket, which the
// next read or write then meets; Failed when the wait itself failed. Everything that waits on a
// connection's socket (connecting, TLS handshakes, frames) waits through this.
RULFEX_TCP_EXPORT FrameStream::Result
waitForSocket(int fd, short events, FrameStream::Clock::time_point deadline);

// The greeting each way: the client's first bytes, checked by the server before any frame.
RULFEX_TCP_EXPORT FrameStream::Result sendGreeting(FrameStream &stream,
                                                   FrameStream::Clock::time_point deadline);
RULFEX_TCP_EXPORT FrameStream::Result expectGreeting(FrameStream &stream,
                                                     FrameStream::Clock::time_point deadline);

} // namespace rulfex
