#pragma once

// A client that speaks the service's wire directly, past the binding: for the messages a binding
// never sends (malformed, oversized, from a session it no longer keeps).

#include "platform/remote/grpc/rulfex.grpc.pb.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <string>

struct RawWire
{
    explicit RawWire(const QString &address); // "HOST:PORT", without TLS

    // A deadline of ten seconds and, when there is one, the session token.
    static void prepare(grpc::ClientContext &context, const std::string &token);

    // The session token, or nothing when the login was refused.
    std::string login(const QString &user, const QString &password) const;
    grpc::Status getRecords(const std::string &token,
                            const rulfex::remote::GetRecordsRequest &request,
                            rulfex::remote::DataPacket *reply = nullptr) const;
    grpc::Status getRecords(const std::string &token,
                            const QString &provider,
                            rulfex::remote::DataPacket *reply = nullptr) const;
    // Any bytes, to any method of the service.
    grpc::Status
    send(const std::string &token, const QByteArray &method, const QByteArray &body) const;

    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<rulfex::remote::AppServer::Stub> stub;
};

QByteArray bytesOf(const google::protobuf::Message &message);
