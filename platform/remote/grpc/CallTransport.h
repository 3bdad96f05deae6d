#pragma once

// What the network client needs of a protocol: one call to one server at a time, each with its
// own deadline. The client above it (RemoteAppServerClient) signs in, signs in again, moves to
// another server and words the failures; a transport only carries the call and says how it
// ended, in the status codes of gRPC whatever the protocol.

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcExport.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace google::protobuf {
class Message;
}

namespace rulfex {

enum class CallKind { Login, GetRecords, ApplyUpdate, CallMethod, Logout };

// How a call ended. `code` is a grpc::StatusCode: 0 when the reply was read into the caller's
// message.
struct RULFEX_GRPC_EXPORT TransportStatus
{
    int code = 0;
    std::string message; // UTF-8, as the server or the transport gave it
    bool refusal = false; // the service refused: `message` is for the user
    bool unreadableReply = false; // a reply arrived but was not a message of its kind

    bool ok() const { return code == 0; }
};

class RULFEX_GRPC_EXPORT CallTransport
{
public:
    virtual ~CallTransport();

    // Sends `request` as a call of `kind`, with the session token when `sessionToken` is not
    // null, and waits at most `deadline` for the reply, parsed into `reply`.
    virtual TransportStatus call(CallKind kind,
                                 const google::protobuf::Message &request,
                                 google::protobuf::Message &reply,
                                 const std::string *sessionToken,
                                 std::chrono::milliseconds deadline)
        = 0;

    // Closes whatever connection is open; the next call opens a new one.
    virtual void disconnect() = 0;
    // False before the first call and after disconnect().
    virtual bool isConnected() const = 0;
};

// Makes the transport to one server. `rootCertificates` is the PEM of the authority that signs
// the servers' certificates, empty for a plain connection on this machine.
using CallTransportFactory = std::function<std::unique_ptr<CallTransport>(
    const HostPort &address, const std::string &rootCertificates)>;

} // namespace rulfex
