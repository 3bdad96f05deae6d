#pragma once

#include <QtGlobal>

// The menu application server is a shared library built with hidden symbols: what other libraries
// and programs use is marked with this macro. CMake defines rulfex_server_EXPORTS while it is being
// built.
#if defined(rulfex_server_EXPORTS)
#define RULFEX_SERVER_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_SERVER_EXPORT Q_DECL_IMPORT
#endif
