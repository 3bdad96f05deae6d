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

#include <chrono>
#include <cstdio>
#include <iostream>
#include <stdexcept>

namespace {

constexpr int maxEchoBytes = 4 * 1024 * 1024;
constexpr int startTimeoutMs = 15000;
constexpr std::chrono::seconds callDeadline {15};

class EchoService final : public rulfex::bench::Echo::Service
{
public:
    EchoService()
        : m_bytes(size_t(maxEchoBytes), 'x')
    {
    }

    grpc::Status Call(grpc::ServerContext *context,
                      const rulfex::bench::EchoRequest *request,
                      rulfex::bench::EchoReply *reply) override
    {
        // The token is looked up, as the real server does before any work.
        if (context->client_metadata().count(rulfex::wire::sessionKey) == 0)
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "no token");
        if (request->reply_bytes() < 0 || request->reply_bytes() > maxEchoBytes)
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "reply size out of range");
        reply->set_payload(m_bytes.data(), size_t(request->reply_bytes()));
        return grpc::Status::OK;
    }

private:
    const std::string m_bytes;
};

} // namespace

int runEchoServer()
{
    EchoService service;
    grpc::ServerBuilder builder;
    rulfex::applyServerSettings(builder);
    int port = 0;
    builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    builder.RegisterService(&service);
    const std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0) {
        std::fprintf(stderr, "echo server: could not listen\n");
        return 3;
    }
    std::printf("port %d\n", port);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) { }
    server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    return 0;
}

EchoServerProcess::EchoServerProcess(const QString &program)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(program, {QStringLiteral("echo-server")});
    static const QRegularExpression ready(QStringLiteral("^port (\\d+)"));
    const QDeadlineTimer deadline(startTimeoutMs);
    QByteArray output;
    while (!deadline.hasExpired() && m_process.state() != QProcess::NotRunning) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        const QRegularExpressionMatch match = ready.match(QString::fromUtf8(output));
        if (match.hasMatch()) {
            m_port = match.captured(1).toInt();
            return;
        }
    }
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
    const std::shared_ptr<grpc::Channel> channel
        = grpc::CreateCustomChannel(address.toStdString(),
                                    grpc::InsecureChannelCredentials(),
                                    rulfex::clientChannelArguments());
    m_stub = rulfex::bench::Echo::NewStub(channel);
}

void EchoClient::call(int requestBytes, int replyBytes)
{
    m_request.set_reply_bytes(replyBytes);
    if (int(m_request.payload().size()) != requestBytes)
        m_request.set_payload(std::string(size_t(std::max(0, requestBytes)), 'r'));
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + callDeadline);
    context.AddMetadata(rulfex::wire::sessionKey, m_token);
    const grpc::Status status = m_stub->Call(&context, m_request, &m_reply);
    if (!status.ok())
        throw std::runtime_error("echo call failed: " + status.error_message());
    if (int(m_reply.payload().size()) != replyBytes)
        throw std::runtime_error("echo reply of the wrong size");
}
