#include "platform/remote/grpc/GrpcSettings.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <grpcpp/health_check_service_interface.h>
#include <grpcpp/server_builder.h>

#include <absl/synchronization/mutex.h>

#include <algorithm>
#include <thread>

namespace rulfex {

namespace {

// Debian builds Abseil without NDEBUG, which leaves its lock-order graph on: every lock gRPC takes
// (several a call) then walks it, about a tenth of an echo call's time, and a suspected cycle
// would abort the process. Release builds of Abseil run without it; so does this binding.
void withoutLockOrderChecks()
{
    absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
}

int keptPollers()
{
    return std::max(4, int(std::thread::hardware_concurrency()));
}

} // namespace

grpc::ChannelArguments clientChannelArguments()
{
    withoutLockOrderChecks();
    grpc::ChannelArguments arguments;
    arguments.SetMaxReceiveMessageSize(wire::maxReplyBytes);
    arguments.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 500);
    arguments.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 5000);
    // A connection of its own: clients in one process would otherwise share one, and each one's
    // calls would queue behind the others' on its single stream of bytes.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return arguments;
}

void applyServerSettings(grpc::ServerBuilder &builder)
{
    withoutLockOrderChecks();
    // The standard health service answers probes (rulfex-server status, load balancers).
    grpc::EnableDefaultHealthCheckService(true);
    // Two servers on one port would split the clients between them without a word: the port
    // must be free.
    builder.AddChannelArgument(GRPC_ARG_ALLOW_REUSEPORT, 0);
    builder.SetMaxReceiveMessageSize(wire::maxRequestBytes);
    builder.SetMaxSendMessageSize(wire::maxReplyBytes);
    // A call runs on the thread that polled it. gRPC keeps one spare poller while a call runs
    // and, by default, lets all but two idle pollers go: with more clients calling at once than
    // that, nearly every call would start a thread and end one. The idle pollers kept cover
    // the clients that one machine's cores can serve at once.
    builder.SetSyncServerOption(grpc::ServerBuilder::SyncServerOption::MAX_POLLERS, keptPollers());
}

} // namespace rulfex
