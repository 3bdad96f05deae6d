// Linked into every decoder target. Protobuf logs every text field that is not UTF-8; that is an
// expected refusal here, not news.

#include <google/protobuf/stubs/logging.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    google::protobuf::SetLogHandler(nullptr);
    return 0;
}
