/*
 * Moves whole frames over a non-blocking socket, plain or TLS, each a four-byte length followed by
 * its payload. writeFrame and readFrame rest on writeAll and readExact, which try the socket first
 * and wait in waitForSocket only when it is not ready, until a deadline given as a point in time.
 * Results keep an orderly end between frames (Closed) apart from a break inside one (Failed).
 * After anything but Done the position in the stream is unknown, so the connection should not be
 * used for another frame.
 */
#include "platform/remote/tcp/TcpFrame.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace rulfex {

namespace {

constexpr size_t lengthBytes = 4;
constexpr size_t firstChunkBytes = 64 * 1024;

// Rounds up, so that 0.3 ms left becomes a wait of 1 ms and not an early timeout. The largest time
// point means no deadline, which poll takes as -1; a deadline already past gives 0, which still
// lets poll report a socket that is ready.
int millisecondsLeft(FrameStream::Clock::time_point deadline)
{
    if (deadline == FrameStream::Clock::time_point::max())
        return -1;
    const auto left
        = std::chrono::ceil<std::chrono::milliseconds>(deadline - FrameStream::Clock::now());
    if (left.count() <= 0)
        return 0;
    return int(std::min<std::chrono::milliseconds::rep>(left.count(), INT_MAX));
}

// Big-endian, highest byte first: a length of 70000 (0x00011170) is written as the bytes 0, 1, 17,
// 112.
void putLength(char *out, std::uint32_t length)
{
    out[0] = char((length >> 24) & 0xff);
    out[1] = char((length >> 16) & 0xff);
    out[2] = char((length >> 8) & 0xff);
    out[3] = char(length & 0xff);
}

std::uint32_t takeLength(const char *in)
{
    const auto byte = [in](int i) {
        // Without the cast through unsigned char, a byte of 200 would be read as -56 where char is
        // signed, and its sign bits would spill over the other three bytes.
        return std::uint32_t(static_cast<unsigned char>(in[i]));
    };
    return (byte(0) << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3);
}

} // namespace

// Takes ownership of both the descriptor and the session; a null session means a plain connection.
// The socket is made non-blocking because a blocking read or write would never reach the poll that
// enforces the deadline.
FrameStream::FrameStream(int fd, SSL *ssl)
    : m_fd(fd)
    , m_ssl(ssl)
{
    const int flags = ::fcntl(m_fd, F_GETFL, 0);
    if (flags >= 0)
        ::fcntl(m_fd, F_SETFL, flags | O_NONBLOCK);
}

// The order matters: the shutdown alert is written through the session to the descriptor, so the
// session goes first and the descriptor is closed last.
FrameStream::~FrameStream()
{
    if (m_ssl) {
        // A courtesy to the peer; a peer already gone gets nothing and nobody waits.
        SSL_shutdown(m_ssl);
        SSL_free(m_ssl);
    }
    if (m_fd >= 0)
        ::close(m_fd);
}

FrameStream::Result waitForSocket(int fd, short events, FrameStream::Clock::time_point deadline)
{
    using Result = FrameStream::Result;
    // A signal only restarts the wait, and the time left is worked out anew each round, so
    // repeated signals cannot stretch the deadline.
    for (;;) {
        pollfd entry {fd, events, 0};
        const int ready = ::poll(&entry, 1, millisecondsLeft(deadline));
        if (ready > 0)
            return Result::Done; // readiness or an error: the next read or write tells which
        if (ready == 0)
            return Result::TimedOut;
        if (errno != EINTR)
            return Result::Failed;
    }
}

FrameStream::Result FrameStream::writeAll(const char *data, size_t size, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < size) {
        // `sent` does not move while waiting, so the next round repeats SSL_write with the same
        // data and length, as OpenSSL requires after an unfinished write.
        const size_t chunk = std::min<size_t>(size - sent, INT_MAX);
        short waitEvents = POLLOUT;
        if (m_ssl) {
            ERR_clear_error();
            const int written = SSL_write(m_ssl, data + sent, int(chunk));
            if (written > 0) {
                sent += size_t(written);
                continue;
            }
            const int error = SSL_get_error(m_ssl, written);
            // TLS may have to read before it can go on writing, for instance during a key update,
            // so the direction to wait for comes from OpenSSL and not from the operation.
            if (error == SSL_ERROR_WANT_READ)
                waitEvents = POLLIN;
            else if (error != SSL_ERROR_WANT_WRITE)
                return Result::Failed;
        } else {
            const ssize_t written = ::send(m_fd, data + sent, chunk, MSG_NOSIGNAL);
            if (written > 0) {
                sent += size_t(written);
                continue;
            }
            if (written < 0 && errno == EINTR)
                continue;
            if (written == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                return Result::Failed;
        }
        if (const Result waited = waitForSocket(m_fd, waitEvents, deadline); waited != Result::Done)
            return waited;
    }
    return Result::Done;
}

FrameStream::Result
FrameStream::readSome(char *data, size_t size, size_t &got, Clock::time_point deadline)
{
    for (;;) {
        // Reading is tried before polling because OpenSSL may already hold decrypted bytes, which
        // poll cannot see on the socket; waiting first could time out with data at hand.
        short waitEvents = POLLIN;
        if (m_ssl) {
            ERR_clear_error();
            const int read = SSL_read(m_ssl, data, int(std::min<size_t>(size, INT_MAX)));
            if (read > 0) {
                got = size_t(read);
                return Result::Done;
            }
            const int error = SSL_get_error(m_ssl, read);
            if (error == SSL_ERROR_ZERO_RETURN)
                return Result::Closed;
            // A peer that vanishes without a TLS closing alert can appear as a system call error
            // with an empty error queue; that counts as Closed, like a reset on a plain socket.
            if (error == SSL_ERROR_WANT_WRITE)
                waitEvents = POLLOUT;
            else if (error != SSL_ERROR_WANT_READ)
                return error == SSL_ERROR_SYSCALL && ERR_peek_error() == 0 ? Result::Closed
                                                                           : Result::Failed;
        } else {
            const ssize_t read = ::recv(m_fd, data, size, 0);
            if (read > 0) {
                got = size_t(read);
                return Result::Done;
            }
            if (read == 0)
                return Result::Closed;
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return errno == ECONNRESET ? Result::Closed : Result::Failed;
        }
        if (const Result waited = waitForSocket(m_fd, waitEvents, deadline); waited != Result::Done)
            return waited;
    }
}

FrameStream::Result FrameStream::readExact(char *data, size_t size, Clock::time_point deadline)
{
    size_t done = 0;
    while (done < size) {
        size_t got = 0;
        const Result result = readSome(data + done, size - done, got, deadline);
        // Closed is passed on only if no byte had arrived. A close after 2 of a header's 4 bytes
        // is a broken frame and becomes Failed.
        if (result != Result::Done)
            return result == Result::Closed && done > 0 ? Result::Failed : result;
        done += got;
    }
    return Result::Done;
}

FrameStream::Result FrameStream::writeFrame(const std::string &payload, Clock::time_point deadline)
{
    if (payload.size() > UINT32_MAX)
        return Result::TooLarge;
    // One buffer, so that a small frame leaves in one segment (and one TLS record).
    std::string frame;
    frame.resize(lengthBytes + payload.size());
    // An empty payload is still a frame: four zero bytes.
    putLength(frame.data(), std::uint32_t(payload.size()));
    std::memcpy(frame.data() + lengthBytes, payload.data(), payload.size());
    return writeAll(frame.data(), frame.size(), deadline);
}

FrameStream::Result
FrameStream::readFrame(std::string &payload, size_t maxBytes, Clock::time_point deadline)
{
    char header[lengthBytes];
    if (const Result result = readExact(header, lengthBytes, deadline); result != Result::Done)
        return result;
    const std::uint32_t length = takeLength(header);
    // Returns with the payload's bytes still unread in the stream, so nothing after this point can
    // be taken for a frame header.
    if (length > maxBytes)
        return Result::TooLarge;
    // The buffer grows with the bytes that arrive, not with the length announced: a peer that
    // announces a large frame and sends nothing holds no memory for it.
    payload.clear();
    size_t done = 0;
    while (done < length) {
        // Each step at most doubles what has arrived, with 64 KiB as the smallest full step: a
        // frame of 200 KiB is read as 64, 64 and 72 KiB.
        const size_t chunk = std::min<size_t>(length - done, std::max(done, firstChunkBytes));
        payload.resize(done + chunk);
        const Result result = readExact(payload.data() + done, chunk, deadline);
        // The header has already been read, so a close here always cuts a frame short, even when
        // it falls exactly between two chunks.
        if (result != Result::Done)
            return result == Result::Closed ? Result::Failed : result;
        done += chunk;
    }
    return Result::Done;
}

// Meant for a connection at rest between calls. No reply is due then, so waiting bytes count as
// gone just as a hang-up does: they could only be mistaken for the answer to the next call. It
// never waits, and a poll that fails reports false, leaving the next write to find out.
bool FrameStream::peerGone() const
{
    pollfd entry {m_fd, short(POLLIN | POLLRDHUP), 0};
    if (::poll(&entry, 1, 0) <= 0)
        return false;
    return (entry.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

FrameStream::Result sendGreeting(FrameStream &stream, FrameStream::Clock::time_point deadline)
{
    return stream.writeAll(tcpwire::greeting, tcpwire::greetingBytes, deadline);
}

// Reads exactly the greeting's length and no more, so the header of the first frame is left in the
// stream for readFrame.
FrameStream::Result expectGreeting(FrameStream &stream, FrameStream::Clock::time_point deadline)
{
    char received[tcpwire::greetingBytes];
    const FrameStream::Result result = stream.readExact(received, sizeof(received), deadline);
    if (result != FrameStream::Result::Done)
        return result;
    return std::memcmp(received, tcpwire::greeting, sizeof(received)) == 0
        ? FrameStream::Result::Done
        : FrameStream::Result::Failed;
}

} // namespace rulfex
