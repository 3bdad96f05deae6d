#pragma once

#include <QtGlobal>

// The client dataset core is a shared library built with hidden symbols: what other libraries and
// programs use is marked with this macro. CMake defines rulfex_dataset_EXPORTS while it is being
// built.
#if defined(rulfex_dataset_EXPORTS)
#define RULFEX_DATASET_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_DATASET_EXPORT Q_DECL_IMPORT
#endif
