#pragma once

#include <QtGlobal>

// The application-server interface is a shared library built with hidden symbols: what other
// libraries and programs use is marked with this macro. CMake defines rulfex_remote_EXPORTS while
// it is being built.
#if defined(rulfex_remote_EXPORTS)
#define RULFEX_REMOTE_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_REMOTE_EXPORT Q_DECL_IMPORT
#endif
