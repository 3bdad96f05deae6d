/*
 * Opens a TCP socket, sends the greeting if wanted, and then trades one serialized CallFrame for
 * one ReplyFrame per call. The TcpClient calls and loginOn all end in callOn, which writes the
 * frame and leaves the answer to readReply. Trouble on the wire comes back as an Outcome whose
 * code is still -1. A login that succeeds stores the token that later calls put in their frames.
 */
#include "tests/remote/RawTcp.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace rulfex;
using Method = tcpwire::Method;
using Result = FrameStream::Result;

int connectTo(const char *host, int port)
{
    sockaddr_storage address {};
    socklen_t length = 0;
    int family = AF_INET;
    if (::inet_pton(AF_INET, host, &reinterpret_cast<sockaddr_in &>(address).sin_addr) == 1) {
        auto &ipv4 = reinterpret_cast<sockaddr_in &>(address);
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(quint16(port));
        length = sizeof(ipv4);
    } else {
        auto &ipv6 = reinterpret_cast<sockaddr_in6 &>(address);
        family = AF_INET6;
        ipv6.sin6_family = AF_INET6;
        ipv6.sin6_port = htons(quint16(port));
        if (::inet_pton(AF_INET6, host, &ipv6.sin6_addr) != 1)
            return -1;
        length = sizeof(ipv6);
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr *>(&address), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

rulfex::FrameStream::Clock::time_point inSeconds(int seconds)
{
    return rulfex::FrameStream::Clock::now() + std::chrono::seconds(seconds);
}

Outcome readReply(FrameStream &stream)
{
    Outcome outcome;
    std::string payload;
    outcome.result = stream.readFrame(payload, tcpwire::maxReplyFrameBytes, inSeconds(10));
    remote::ReplyFrame frame;
    // A frame that arrives but does not parse leaves result at Done and code at -1, so a test has
    // to look at both.
    if (outcome.result == Result::Done && frame.ParseFromString(payload)) {
        outcome.code = frame.code();
        outcome.refusal = frame.refusal();
        outcome.message = fromWire(frame.message());
        outcome.body = frame.body();
    }
    return outcome;
}

std::string callFrame(Method method,
                      const std::string &token,
                      const std::string &body,
                      std::uint32_t deadlineMs)
{
    remote::CallFrame frame;
    frame.set_method(std::uint32_t(method));
    frame.set_session_token(token);
    frame.set_deadline_ms(deadlineMs);
    frame.set_body(body);
    return frame.SerializeAsString();
}

TcpClient::TcpClient(int port, bool greet, const char *host)
    : stream(connectTo(host, port))
{
    // Without a connection the greeting is skipped and greeted stays false.
    if (greet && stream.fd() >= 0)
        greeted = sendGreeting(stream, inSeconds(10)) == Result::Done;
}

Outcome callOn(FrameStream &stream,
               Method method,
               const std::string &token,
               const google::protobuf::Message &request,
               std::uint32_t deadlineMs)
{
    // A frame that could not be written gives the default Outcome: Failed, code -1.
    if (stream.writeFrame(callFrame(method, token, request.SerializeAsString(), deadlineMs),
                          inSeconds(10))
        != Result::Done)
        return {};
    return readReply(stream);
}

Outcome
loginOn(FrameStream &stream, const QString &user, const QString &password, std::string &token)
{
    remote::LoginRequest request;
    request.set_user(toWire(user));
    request.set_password(toWire(password));
    Outcome outcome = callOn(stream, Method::Login, {}, request);
    remote::LoginReply reply;
    // A refused login leaves the caller's token as it was.
    if (outcome.code == 0 && reply.ParseFromString(outcome.body))
        token = reply.session_token();
    return outcome;
}

Outcome
TcpClient::call(Method method, const google::protobuf::Message &request, std::uint32_t deadlineMs)
{
    return callOn(stream, method, token, request, deadlineMs);
}

Outcome TcpClient::login(const QString &user, const QString &password)
{
    return loginOn(stream, user, password, token);
}

Outcome TcpClient::read(const QString &provider, std::uint32_t deadlineMs)
{
    remote::GetRecordsRequest request;
    request.set_provider(toWire(provider));
    return call(Method::GetRecords, request, deadlineMs);
}

bool TcpClient::closedByServer()
{
    // Waits up to five seconds. A frame that arrives in that time is consumed and gives false.
    std::string payload;
    const Result result = stream.readFrame(payload, tcpwire::maxReplyFrameBytes, inSeconds(5));
    return result == Result::Closed || result == Result::Failed;
}
