#pragma once

#include <QtGlobal>

// The framework is shared by the host and the module: its globals must exist once per process.
#if defined(RULFEX_FRAMEWORK_BUILD)
#define RULFEX_FRAMEWORK_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_FRAMEWORK_EXPORT Q_DECL_IMPORT
#endif
