#pragma once

// The transports alone, between two processes: a unary echo whose request and reply have the sizes
// of a real call's, once over gRPC with the network binding's own channel and server settings, and
// once over a plain TCP connection with the TCP binding's framing (a greeting, then one
// length-prefixed frame each way per call, served by a thread of its own per connection). What a
// call through rulfex-server costs above it is the server's and the client's own work.

#include "bench/network/echo.grpc.pb.h"

#include "platform/remote/tcp/TcpFrame.h"

#include <QProcess>
#include <QString>

#include <memory>
#include <string>

// The echo server's side: listens on loopback for gRPC and for framed TCP, prints "port N tcp M"
// and serves until its standard input closes (so that it ends with the benchmark, however the
// benchmark ends). Returns the program's exit code.
int runEchoServer();

// The echo server as a child process of this program.
class EchoServerProcess
{
public:
    // Starts `program echo-server`; throws std::runtime_error when it does not listen.
    explicit EchoServerProcess(const QString &program);
    ~EchoServerProcess();
    EchoServerProcess(const EchoServerProcess &) = delete;
    EchoServerProcess &operator=(const EchoServerProcess &) = delete;

    QString address() const; // gRPC's
    int tcpPort() const { return m_tcpPort; }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    int m_port = 0;
    int m_tcpPort = 0;
};

// One echo call at a time over a connection of the client's own, as a client of rulfex-server
// holds one.
class EchoCaller
{
public:
    virtual ~EchoCaller() = default;
    // One call with a request of `requestBytes` and a reply of `replyBytes` on the wire; throws
    // std::runtime_error when the call fails or the reply is not of that size.
    virtual void call(int requestBytes, int replyBytes) = 0;
};

// Over gRPC, on a channel of its own, as a GrpcAppServerClient has.
class EchoClient final : public EchoCaller
{
public:
    explicit EchoClient(const QString &address);

    // The sizes are the messages', with a deadline and a session token in the call's metadata as
    // every session call carries.
    void call(int requestBytes, int replyBytes) override;

private:
    std::unique_ptr<rulfex::bench::Echo::Stub> m_stub;
    std::string m_token;
    rulfex::bench::EchoRequest m_request;
    rulfex::bench::EchoReply m_reply;
};

// Over one TCP connection to 127.0.0.1:port, greeted once; the sizes are the frames' (the 4-byte
// length not counted), the reply's size carried in the request's first bytes.
class TcpEchoClient final : public EchoCaller
{
public:
    // Throws std::runtime_error when the connection or the greeting fails.
    explicit TcpEchoClient(int port);

    void call(int requestBytes, int replyBytes) override;

private:
    std::unique_ptr<rulfex::FrameStream> m_stream;
    std::string m_request;
    std::string m_reply;
};
