/*
 * Defining the destructor here gives Exception's vtable a single home.
 */
#include "platform/dataset/Exception.h"

namespace rulfex {

Exception::~Exception() = default;

} // namespace rulfex
