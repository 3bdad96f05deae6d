#pragma once

// The calls of the application server as every network listener serves them, whatever carries
// the bytes: Login opens a session of the service under a random token; every other call must
// carry a live token. A session's calls run one after the other, each on the thread that received
// it: a session must not keep resources bound to one thread. Sessions that stay idle too long are
// closed. Listeners of one process share one SessionCalls, so that a token is good on any of them.
//
// The log (qInfo) says who did what: peer, user, provider or method, operation and outcome. It
// never holds a password, a token or the values of a call.

#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcExport.h"
#include "platform/remote/grpc/rulfex.pb.h"

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace rulfex {

// What a listener knows of one call besides its request.
struct CallContext
{
    using Clock = std::chrono::steady_clock;

    QString peer; // as gRPC writes it: "ipv4:127.0.0.1:5000", "ipv6:[::1]:5000"
    std::string sessionToken; // empty for Login
    Clock::time_point deadline = Clock::time_point::max();
    // Whether the client has gone away (or the listener is stopping). A costly question: it is
    // asked at most every few milliseconds while the call runs.
    std::function<bool()> clientGone;
};

// A call's outcome: `code` is the grpc::StatusCode the call ends with, 0 when done.
struct CallStatus
{
    int code = 0;
    QString message; // for the user when `refusal` is set
    bool refusal = false; // the service itself refused the call

    bool ok() const { return code == 0; }
};

class RULFEX_GRPC_EXPORT SessionCalls
{
public:
    SessionCalls(std::shared_ptr<AppService> service, std::chrono::milliseconds sessionIdleTimeout);
    ~SessionCalls(); // closes every session

    SessionCalls(const SessionCalls &) = delete;
    SessionCalls &operator=(const SessionCalls &) = delete;

    CallStatus login(const CallContext &context,
                     const remote::LoginRequest &request,
                     remote::LoginReply &reply);
    CallStatus getRecords(const CallContext &context,
                          const remote::GetRecordsRequest &request,
                          remote::DataPacket &reply);
    CallStatus applyUpdate(const CallContext &context,
                           const remote::ApplyUpdateRequest &request,
                           remote::ApplyUpdateReply &reply);
    CallStatus callMethod(const CallContext &context,
                          const remote::CallMethodRequest &request,
                          remote::CallMethodReply &reply);
    CallStatus logout(const CallContext &context,
                      const remote::LogoutRequest &request,
                      remote::LogoutReply &reply);

    // Live sessions, after closing those that idled past their time.
    int sessionCount();

    // Closes every session; each waits for its call in progress.
    void closeAll();

private:
    class Calls;
    std::unique_ptr<Calls> m_calls;
};

} // namespace rulfex
