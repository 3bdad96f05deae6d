#include "platform/dataset/RemoteConnection.h"

namespace rulfex {

RemoteConnection::~RemoteConnection() = default;

} // namespace rulfex
