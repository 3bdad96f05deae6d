#pragma once

#include <QtGlobal>

// The TCP binding is a shared library built with hidden symbols, like the gRPC one. CMake defines
// rulfex_remote_tcp_EXPORTS while it is being built.
#if defined(rulfex_remote_tcp_EXPORTS)
#define RULFEX_TCP_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_TCP_EXPORT Q_DECL_IMPORT
#endif
