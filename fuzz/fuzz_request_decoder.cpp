// Feeds arbitrary bytes to the server's decoders of the clients' requests. Any message that
// parses must either decode or be refused with rulfex::Exception; a crash, a sanitizer report or
// an allocation that the bytes do not justify is a fault.

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcConvert.h"

#include <google/protobuf/stubs/logging.h>

#include <cstddef>
#include <cstdint>

namespace {

template<typename Message, typename Decode>
void decodeAs(const uint8_t *data, size_t size, Decode &&decode)
{
    Message message;
    if (!message.ParseFromArray(data, int(size)))
        return;
    try {
        decode(message);
    } catch (const rulfex::Exception &) {
        // refused as malformed: what a bad request must give
    }
}

} // namespace

// Protobuf logs every text field that is not UTF-8; that is an expected refusal here, not news.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decodeAs<rulfex::remote::GetRecordsRequest>(
        data, size, [](const auto &request) { rulfex::decodeParams(request.params()); });
    decodeAs<rulfex::remote::ApplyUpdateRequest>(
        data, size, [](const auto &request) { rulfex::decodeRowChange(request.change()); });
    decodeAs<rulfex::remote::CallMethodRequest>(
        data, size, [](const auto &request) { rulfex::decodeCallArgs(request.args()); });
    return 0;
}
