#pragma once

#include <QtGlobal>

// The report engine is a shared library built with hidden symbols: what other libraries and
// programs use is marked with this macro. CMake defines rulfex_report_EXPORTS while it is being
// built.
#if defined(rulfex_report_EXPORTS)
#define RULFEX_REPORT_EXPORT Q_DECL_EXPORT
#else
#define RULFEX_REPORT_EXPORT Q_DECL_IMPORT
#endif
