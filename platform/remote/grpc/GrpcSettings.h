#pragma once

// The gRPC settings of the network binding's two ends, kept in one place: the client's channel
// and the server's builder are made from these, and so is anything that measures the binding
// against gRPC alone, so that both sides of such a comparison run on the same settings.

#include "platform/remote/grpc/GrpcExport.h"

#include <grpcpp/support/channel_arguments.h>

namespace grpc {
class ServerBuilder;
}

namespace rulfex {

// The arguments of a client's channel to one server.
RULFEX_GRPC_EXPORT grpc::ChannelArguments clientChannelArguments();

// Sets a server's message limits, port rule, threading and health service on `builder`, before
// its port and services are added.
RULFEX_GRPC_EXPORT void applyServerSettings(grpc::ServerBuilder &builder);

} // namespace rulfex
