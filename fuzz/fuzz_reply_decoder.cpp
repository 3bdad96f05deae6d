// Feeds arbitrary bytes to the client's decoders of the server's replies.

#include "DecodeAs.h"

#include "platform/remote/grpc/GrpcConvert.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    decodeAs<rulfex::remote::DataPacket>(
        data, size, [](const auto &packet) { rulfex::decodeDataPacket(packet); });
    decodeAs<rulfex::remote::CallMethodReply>(
        data, size, [](const auto &reply) { rulfex::decodeCallArgs(reply.args()); });
    decodeAs<rulfex::remote::LoginReply>(
        data, size, [](const auto &reply) { rulfex::decodeLoginInfo(reply.info()); });
    return 0;
}
