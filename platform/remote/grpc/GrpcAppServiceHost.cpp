/*
 * Runs a gRPC server whose handlers hand each request to SessionCalls and turn the resulting
 * CallStatus into a gRPC status. What the shared calls need from the gRPC context is first copied
 * or wrapped into a CallContext, so they never touch the context itself. GrpcAppServiceHost only
 * forwards to its Service, which keeps the running server under a mutex that the call handlers do
 * not take. Stopping goes in a fixed order: the server is taken out, its calls end, and then the
 * sessions are closed.
 */
#include "platform/remote/grpc/GrpcAppServiceHost.h"

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/GrpcSettings.h"
#include "platform/remote/grpc/ListenAddress.h"
#include "platform/remote/grpc/ServerLogging.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"

#include <QtGlobal>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server.h>
#include <grpcpp/server_builder.h>
#include <grpcpp/server_context.h>

#include <mutex>

namespace rulfex {

namespace {

using Clock = std::chrono::steady_clock;

// Calls still running when this time is up are cancelled by gRPC.
constexpr std::chrono::seconds shutdownGrace {2};

// The call's deadline on the steady clock, read once: one clock a question, not two. A call
// without a deadline has the farthest one.
Clock::time_point steadyDeadline(std::chrono::system_clock::time_point deadline)
{
    // The remaining time is what carries over between the clocks: a deadline 5 s ahead while the
    // steady clock reads 100 s gives 105 s. A deadline already passed leaves a negative time and
    // so a point before now.
    const auto systemNow = std::chrono::system_clock::now();
    const Clock::time_point now = Clock::now();
    const auto left = deadline - systemNow;
    // Without this test the addition below would overflow for a call without a deadline, whose
    // remaining time exceeds the room left on the steady clock.
    if (left >= std::chrono::duration_cast<std::chrono::system_clock::duration>(
            Clock::time_point::max() - now))
        return Clock::time_point::max();
    return now + std::chrono::duration_cast<Clock::duration>(left);
}

std::string sessionToken(const grpc::ServerContext &context)
{
    const auto &metadata = context.client_metadata();
    const auto found = metadata.find(wire::sessionKey);
    if (found == metadata.end())
        return {};
    // The metadata value is a view without a closing zero and belongs to the context, so it is
    // copied by its length.
    return std::string(found->second.data(), found->second.size());
}

// What the shared calls need to know of a gRPC call. Asking gRPC whether the client cancelled
// goes through the call's completion queue: the calls ask it only now and then.
CallContext callContext(grpc::ServerContext &context)
{
    CallContext call;
    call.peer = fromWire(context.peer());
    call.sessionToken = sessionToken(context);
    call.deadline = steadyDeadline(context.deadline());
    // Holds the context by reference: it may be asked only while the handler of this call is
    // running.
    call.clientGone = [&context] {
        return context.IsCancelled();
    };
    return call;
}

// The outcome as gRPC carries it: a refusal by the service is marked in the trailers, so that
// the client shows its message to the user.
grpc::Status toGrpcStatus(grpc::ServerContext &context, const CallStatus &status)
{
    if (status.ok())
        return grpc::Status::OK;
    // Trailers leave together with the status, so the mark has to be added before the handler
    // returns.
    if (status.refusal)
        context.AddTrailingMetadata(wire::refusalKey, "1");
    // The code is converted by number: CallStatus has to number its codes as grpc::StatusCode
    // does.
    return grpc::Status(grpc::StatusCode(status.code), toWire(status.message));
}

} // namespace

// The generated service with its server. gRPC runs the handlers on several threads at once, so
// they keep no state here and share only m_calls, which has to cope with concurrent calls.
class GrpcAppServiceHost::Service final : public remote::AppServer::Service
{
public:
    explicit Service(std::shared_ptr<SessionCalls> calls)
        : m_calls(std::move(calls))
    {
    }

    // The server holds a plain pointer to this object, so it must have stopped before the members
    // and the base class go.
    ~Service() override { shutdown(); }

    int listen(const QString &address, const QString &tlsCertFile, const QString &tlsKeyFile);
    void shutdown();
    bool isListening() const
    {
        std::lock_guard lock(m_serverMutex);
        return m_server != nullptr;
    }
    int sessionCount() { return m_calls->sessionCount(); }

    grpc::Status Login(grpc::ServerContext *context,
                       const remote::LoginRequest *request,
                       remote::LoginReply *reply) override
    {
        return toGrpcStatus(*context, m_calls->login(callContext(*context), *request, *reply));
    }
    grpc::Status GetRecords(grpc::ServerContext *context,
                            const remote::GetRecordsRequest *request,
                            remote::DataPacket *reply) override
    {
        return toGrpcStatus(*context, m_calls->getRecords(callContext(*context), *request, *reply));
    }
    grpc::Status ApplyUpdate(grpc::ServerContext *context,
                             const remote::ApplyUpdateRequest *request,
                             remote::ApplyUpdateReply *reply) override
    {
        return toGrpcStatus(*context,
                            m_calls->applyUpdate(callContext(*context), *request, *reply));
    }
    grpc::Status CallMethod(grpc::ServerContext *context,
                            const remote::CallMethodRequest *request,
                            remote::CallMethodReply *reply) override
    {
        return toGrpcStatus(*context, m_calls->callMethod(callContext(*context), *request, *reply));
    }
    grpc::Status Logout(grpc::ServerContext *context,
                        const remote::LogoutRequest *request,
                        remote::LogoutReply *reply) override
    {
        return toGrpcStatus(*context, m_calls->logout(callContext(*context), *request, *reply));
    }

private:
    std::shared_ptr<SessionCalls> m_calls;
    mutable std::mutex m_serverMutex;
    // Null while not listening; guarded by m_serverMutex.
    std::unique_ptr<grpc::Server> m_server;
};

int GrpcAppServiceHost::Service::listen(const QString &address,
                                        const QString &tlsCertFile,
                                        const QString &tlsKeyFile)
{
    // The address is checked against the TLS files before any file is read or port opened.
    const HostPort where = checkListenAddress(address, tlsCertFile, tlsKeyFile);
    const bool tls = !tlsCertFile.isEmpty();

    std::shared_ptr<grpc::ServerCredentials> credentials = grpc::InsecureServerCredentials();
    if (tls) {
        grpc::SslServerCredentialsOptions ssl;
        ssl.pem_key_cert_pairs.push_back(
            {readPemFile(tlsKeyFile, QStringLiteral("la clave privada")).toStdString(),
             readPemFile(tlsCertFile, QStringLiteral("el certificado")).toStdString()});
        credentials = grpc::SslServerCredentials(ssl);
    }

    // Held until the server is stored, so that two concurrent calls cannot both start one. The PEM
    // files were read before, outside the lock.
    std::lock_guard lock(m_serverMutex);
    if (m_server)
        throw Exception(QStringLiteral("El servidor de aplicaciones ya está escuchando."));
    // BuildAndStart() writes the bound port here. It stays 0 if binding fails, which is why the
    // test below looks at both the server and the port.
    int port = 0;
    grpc::ServerBuilder builder;
    applyServerSettings(builder);
    builder.AddListeningPort(where.toString().toStdString(), credentials, &port);
    builder.RegisterService(this);
    std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
    if (!server || port == 0)
        throw Exception(QStringLiteral("No se pudo escuchar en %1: el puerto está ocupado por otro "
                                       "programa o la dirección no es de este equipo.")
                            .arg(where.toString()));
    m_server = std::move(server);
    // Logs the port really bound, which differs from the requested one when that was 0.
    qCInfo(logServerServe).noquote() << QStringLiteral("rulfex-server: escuchando en %1%2")
                                            .arg(HostPort {where.host, port}.toString(),
                                                 tls ? QStringLiteral(" (TLS)") : QString());
    return port;
}

void GrpcAppServiceHost::Service::shutdown()
{
    // Taken out under the lock but stopped outside it: isListening() answers false at once instead
    // of waiting for the grace time, and a second shutdown() finds no server to stop.
    std::unique_ptr<grpc::Server> server;
    {
        std::lock_guard lock(m_serverMutex);
        server.swap(m_server);
    }
    if (server) {
        server->Shutdown(std::chrono::system_clock::now() + shutdownGrace);
        // Returns once the handlers have finished, so the calls of the server stopped here no
        // longer use the sessions closed next.
        server->Wait();
    }
    // Runs even if no server was listening, and also closes sessions opened through other
    // listeners that share these calls.
    m_calls->closeAll();
}

GrpcAppServiceHost::GrpcAppServiceHost(std::shared_ptr<AppService> service, GrpcHostOptions options)
    : GrpcAppServiceHost(
        std::make_shared<SessionCalls>(std::move(service), options.sessionIdleTimeout))
{
}

GrpcAppServiceHost::GrpcAppServiceHost(std::shared_ptr<SessionCalls> calls)
    : m_service(std::make_unique<Service>(std::move(calls)))
{
}
// Defined here because destroying the unique_ptr needs the complete Service, whose destructor does
// the stopping.
GrpcAppServiceHost::~GrpcAppServiceHost() = default;

int GrpcAppServiceHost::listen(const QString &address,
                               const QString &tlsCertFile,
                               const QString &tlsKeyFile)
{
    return m_service->listen(address, tlsCertFile, tlsKeyFile);
}

void GrpcAppServiceHost::shutdown()
{
    m_service->shutdown();
}

bool GrpcAppServiceHost::isListening() const
{
    return m_service->isListening();
}

int GrpcAppServiceHost::sessionCount() const
{
    // Allowed in a const method because the constness of the pointer does not extend to the
    // Service, whose own sessionCount() is not const.
    return m_service->sessionCount();
}

} // namespace rulfex
