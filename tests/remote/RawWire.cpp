/*
 * Sends calls through the generated stub or, in send(), as raw bytes through a generic stub on the
 * same channel. Each call prepares a ClientContext of its own, since gRPC does not allow one to be
 * reused. The token from login() is not kept here: the caller passes it to later calls. The gRPC
 * status comes back unchanged, so tests can compare its code and message.
 */
#include "tests/remote/RawWire.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <chrono>
#include <future>

// CreateChannel does not wait for a connection, so an address nobody serves shows up only in the
// status of a call.
RawWire::RawWire(const QString &address)
    : channel(grpc::CreateChannel(address.toStdString(), grpc::InsecureChannelCredentials()))
    , stub(rulfex::remote::AppServer::NewStub(channel))
{
}

void RawWire::prepare(grpc::ClientContext &context, const std::string &token)
{
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(10));
    // An empty token sends no metadata entry at all, which is how a test calls without a session.
    if (!token.empty())
        context.AddMetadata(rulfex::wire::sessionKey, token);
}

std::string RawWire::login(const QString &user, const QString &password) const
{
    rulfex::remote::LoginRequest request;
    request.set_user(rulfex::toWire(user));
    request.set_password(rulfex::toWire(password));
    rulfex::remote::LoginReply reply;
    grpc::ClientContext context;
    prepare(context, {});
    return stub->Login(&context, request, &reply).ok() ? reply.session_token() : std::string();
}

grpc::Status RawWire::getRecords(const std::string &token,
                                 const rulfex::remote::GetRecordsRequest &request,
                                 rulfex::remote::DataPacket *reply) const
{
    rulfex::remote::DataPacket ignored;
    grpc::ClientContext context;
    prepare(context, token);
    return stub->GetRecords(&context, request, reply ? reply : &ignored);
}

grpc::Status RawWire::getRecords(const std::string &token,
                                 const QString &provider,
                                 rulfex::remote::DataPacket *reply) const
{
    rulfex::remote::GetRecordsRequest request;
    request.set_provider(rulfex::toWire(provider));
    return getRecords(token, request, reply);
}

grpc::Status
RawWire::send(const std::string &token, const QByteArray &method, const QByteArray &body) const
{
    grpc::GenericStub generic(channel);
    grpc::ClientContext context;
    prepare(context, token);
    grpc::Slice slice(body.constData(), size_t(body.size()));
    const grpc::ByteBuffer request(&slice, 1);
    grpc::ByteBuffer reply;
    std::promise<grpc::Status> done;
    // The generic call reports through a callback. Waiting on the promise makes it synchronous and
    // keeps the context, buffers and promise alive until gRPC has finished with them.
    generic.UnaryCall(&context,
                      ("/rulfex.remote.AppServer/" + method).toStdString(),
                      grpc::StubOptions(),
                      &request,
                      &reply,
                      [&done](grpc::Status status) { done.set_value(std::move(status)); });
    return done.get_future().get();
}

QByteArray bytesOf(const google::protobuf::Message &message)
{
    const std::string serialized = message.SerializeAsString();
    return QByteArray(serialized.data(), qsizetype(serialized.size()));
}
