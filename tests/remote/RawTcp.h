#pragma once

// A client of rulfex-server's own TCP protocol, built on FrameStream and nothing else: for the
// listener's tests, which send what a real client would and what it never would.

#include "platform/remote/grpc/rulfex.pb.h"
#include "platform/remote/tcp/TcpFrame.h"

#include <QString>

#include <cstdint>
#include <string>

// A connected socket to `host` (an IPv4 or IPv6 literal) at `port`, or -1.
int connectTo(const char *host, int port);

rulfex::FrameStream::Clock::time_point inSeconds(int seconds);

// What one call came back with.
struct Outcome
{
    rulfex::FrameStream::Result result = rulfex::FrameStream::Result::Failed; // reading the reply
    int code = -1;
    bool refusal = false;
    QString message;
    std::string body;
};

Outcome readReply(rulfex::FrameStream &stream);

std::string callFrame(rulfex::tcpwire::Method method,
                      const std::string &token,
                      const std::string &body,
                      std::uint32_t deadlineMs = 10000);

// One call on `stream`, and its reply.
Outcome callOn(rulfex::FrameStream &stream,
               rulfex::tcpwire::Method method,
               const std::string &token,
               const google::protobuf::Message &request,
               std::uint32_t deadlineMs = 10000);
// A login on `stream`; `token` is set when it succeeds.
Outcome loginOn(rulfex::FrameStream &stream,
                const QString &user,
                const QString &password,
                std::string &token);

// One connection, greeted unless told otherwise; the token of its last login is kept.
struct TcpClient
{
    explicit TcpClient(int port, bool greet = true, const char *host = "127.0.0.1");

    Outcome call(rulfex::tcpwire::Method method,
                 const google::protobuf::Message &request,
                 std::uint32_t deadlineMs = 10000);
    Outcome login(const QString &user, const QString &password);
    Outcome read(const QString &provider, std::uint32_t deadlineMs = 10000);
    // Whether the server closed the connection (nothing more to read within a few seconds).
    bool closedByServer();

    rulfex::FrameStream stream;
    bool greeted = false;
    std::string token;
};
