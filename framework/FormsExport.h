#pragma once

#include <QtGlobal>

// The forms library is shared by the host and the module; CMake defines rulfex_framework_EXPORTS
// while it is being built.
#if defined(rulfex_framework_EXPORTS)
#define RULFEX_FORMS_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_FORMS_EXPORT Q_DECL_IMPORT
#endif
