#pragma once

// gRPC alone, between two processes, with the network binding's own channel and server settings:
// a unary echo whose request and reply have the sizes of a real call's. What a call through
// rulfex-server costs above it is the server's and the client's own work.

#include "bench/network/echo.grpc.pb.h"

#include <QProcess>
#include <QString>

#include <memory>

// The echo server's side: listens on loopback, prints "port N" and serves until its standard
// input closes (so that it ends with the benchmark, however the benchmark ends). Returns the
// program's exit code.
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

    QString address() const;
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
    int m_port = 0;
};

// One client with a channel of its own, as a GrpcAppServerClient has.
class EchoClient
{
public:
    explicit EchoClient(const QString &address);

    // One call with a request of `requestBytes` and a reply of `replyBytes`, with a deadline and
    // a session token in its metadata as every session call carries; throws std::runtime_error
    // when the call fails or the reply is not of that size.
    void call(int requestBytes, int replyBytes);

private:
    std::unique_ptr<rulfex::bench::Echo::Stub> m_stub;
    std::string m_token;
    rulfex::bench::EchoRequest m_request;
    rulfex::bench::EchoReply m_reply;
};
