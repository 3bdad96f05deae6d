// Feeds arbitrary bytes to the server's decoders of the clients' requests.

#include "DecodeAs.h"

#include "platform/remote/grpc/GrpcConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The same bytes are tried as each message type in turn. decodeAs returns quietly when they do
    // not parse or are refused, so one input can reach several of the decoders.
    decodeAs<rulfex::remote::GetRecordsRequest>(
        data, size, [](const auto &request) { rulfex::decodeParams(request.params()); });
    decodeAs<rulfex::remote::ApplyUpdateRequest>(
        data, size, [](const auto &request) { rulfex::decodeRowChange(request.change()); });
    decodeAs<rulfex::remote::CallMethodRequest>(
        data, size, [](const auto &request) { rulfex::decodeCallArgs(request.args()); });
    return 0;
}
