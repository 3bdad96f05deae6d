#pragma once

// What every decoder target does with its input: parse the bytes as one message and, when they
// parse, decode it. A decoder may refuse a malformed message with rulfex::Exception; anything
// else (a crash, a sanitizer report, an allocation the bytes do not justify) is a fault.

#include "platform/dataset/Exception.h"

#include <cstddef>
#include <cstdint>

template<typename Message, typename Decode>
void decodeAs(const uint8_t *data, size_t size, Decode &&decode)
{
    Message message;
    if (!message.ParseFromArray(data, int(size)))
        return;
    try {
        decode(message);
    } catch (const rulfex::Exception &) {
        // refused as malformed: what a bad message must give
    }
}
