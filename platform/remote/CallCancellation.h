#pragma once

// Whether the call being served on this thread is still wanted. A binding that serves calls over
// the network installs, for the length of each call, the question "has the client gone or its
// deadline passed?"; code that may run long deep inside the call (a storage stepping through a
// statement) asks it now and then and stops early. Without a binding's answer a call is wanted.

#include "platform/remote/RemoteExport.h"

#include <functional>

namespace rulfex {

class RULFEX_REMOTE_EXPORT CallCancellation
{
public:
    // Installs `cancelled` for calls on this thread until the object is destroyed; scopes nest.
    explicit CallCancellation(std::function<bool()> cancelled);
    ~CallCancellation();
    CallCancellation(const CallCancellation &) = delete;
    CallCancellation &operator=(const CallCancellation &) = delete;

    // True when the innermost installed question says the call on this thread should stop.
    static bool requested();

private:
    std::function<bool()> m_cancelled;
    CallCancellation *m_outer = nullptr;
};

} // namespace rulfex
