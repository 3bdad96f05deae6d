#include "platform/remote/grpc/GrpcAppServerClient.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/GrpcSettings.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

namespace rulfex {

namespace {

// The status gRPC gives when a unary reply arrived but did not parse.
const std::string unparsedReplyMessage = "No message returned for unary request";

// One channel to one server, made at the first call and again after a failure.
class GrpcCallTransport final : public CallTransport
{
public:
    GrpcCallTransport(HostPort address, std::string rootCertificates)
        : m_address(std::move(address))
        , m_rootCertificates(std::move(rootCertificates))
    {
    }

    TransportStatus call(CallKind kind,
                         const google::protobuf::Message &request,
                         google::protobuf::Message &reply,
                         const std::string *sessionToken,
                         std::chrono::milliseconds deadline) override
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        if (sessionToken)
            context.AddMetadata(wire::sessionKey, *sessionToken);
        const grpc::Status status = invoke(kind, context, request, reply);
        const auto &trailers = context.GetServerTrailingMetadata();
        TransportStatus outcome;
        outcome.code = int(status.error_code());
        outcome.message = status.error_message();
        outcome.refusal = trailers.find(wire::refusalKey) != trailers.end();
        outcome.unreadableReply = status.error_code() == grpc::StatusCode::UNIMPLEMENTED
            && status.error_message() == unparsedReplyMessage;
        return outcome;
    }

    void disconnect() override
    {
        m_stub.reset();
        m_channel.reset();
    }

    bool isConnected() const override { return m_stub != nullptr; }

private:
    remote::AppServer::Stub &stub()
    {
        if (!m_stub) {
            const grpc::ChannelArguments arguments = clientChannelArguments();
            const std::shared_ptr<grpc::ChannelCredentials> credentials = m_rootCertificates.empty()
                ? grpc::InsecureChannelCredentials()
                : grpc::SslCredentials(grpc::SslCredentialsOptions {m_rootCertificates, {}, {}});
            m_channel = grpc::CreateCustomChannel(
                m_address.toString().toStdString(), credentials, arguments);
            m_stub = remote::AppServer::NewStub(m_channel);
        }
        return *m_stub;
    }

    grpc::Status invoke(CallKind kind,
                        grpc::ClientContext &context,
                        const google::protobuf::Message &request,
                        google::protobuf::Message &reply)
    {
        // The shared client pairs each kind with its own messages.
        switch (kind) {
        case CallKind::Login:
            return stub().Login(&context,
                                static_cast<const remote::LoginRequest &>(request),
                                &static_cast<remote::LoginReply &>(reply));
        case CallKind::GetRecords:
            return stub().GetRecords(&context,
                                     static_cast<const remote::GetRecordsRequest &>(request),
                                     &static_cast<remote::DataPacket &>(reply));
        case CallKind::ApplyUpdate:
            return stub().ApplyUpdate(&context,
                                      static_cast<const remote::ApplyUpdateRequest &>(request),
                                      &static_cast<remote::ApplyUpdateReply &>(reply));
        case CallKind::CallMethod:
            return stub().CallMethod(&context,
                                     static_cast<const remote::CallMethodRequest &>(request),
                                     &static_cast<remote::CallMethodReply &>(reply));
        case CallKind::Logout:
            return stub().Logout(&context,
                                 static_cast<const remote::LogoutRequest &>(request),
                                 &static_cast<remote::LogoutReply &>(reply));
        }
        return {grpc::StatusCode::INTERNAL, "unknown call kind"};
    }

    HostPort m_address;
    std::string m_rootCertificates;
    std::shared_ptr<grpc::Channel> m_channel;
    std::unique_ptr<remote::AppServer::Stub> m_stub;
};

} // namespace

GrpcAppServerClient::GrpcAppServerClient(const QString &server, GrpcClientOptions options)
    : RemoteAppServerClient(server,
                            std::move(options),
                            [](const HostPort &address, const std::string &rootCertificates) {
                                return std::make_unique<GrpcCallTransport>(address,
                                                                           rootCertificates);
                            })
{
}

GrpcAppServerClient::~GrpcAppServerClient() = default;

void registerGrpcProtocol()
{
    registerProtocol(QStringLiteral("grpc"), [](const ConnectionTarget &target) {
        return std::make_unique<GrpcAppServerClient>(target.server);
    });
}

} // namespace rulfex

// What a client that loads this library at run time calls to register the protocol.
extern "C" Q_DECL_EXPORT void rulfex_register_grpc_protocol()
{
    rulfex::registerGrpcProtocol();
}
