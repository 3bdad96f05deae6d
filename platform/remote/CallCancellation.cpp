#include "platform/remote/CallCancellation.h"

namespace rulfex {

namespace {

thread_local CallCancellation *innermost = nullptr;

} // namespace

CallCancellation::CallCancellation(std::function<bool()> cancelled)
    : m_cancelled(std::move(cancelled))
    , m_outer(innermost)
{
    innermost = this;
}

CallCancellation::~CallCancellation()
{
    innermost = m_outer;
}

bool CallCancellation::requested()
{
    return innermost && innermost->m_cancelled && innermost->m_cancelled();
}

} // namespace rulfex
