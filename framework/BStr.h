#pragma once

// Length-prefixed UTF-16 strings (BSTR) from the allocator that host and module share: a 32-bit
// byte count, the characters, then a NUL character. The pointer handed out points at the first
// character. A null BSTR is the empty text.

#include "framework/FrameworkExport.h"

#include <QString>

#include <cstdint>

using BSTR = char16_t *;

RULFEX_FRAMEWORK_EXPORT BSTR SysAllocString(const char16_t *text);
RULFEX_FRAMEWORK_EXPORT BSTR SysAllocStringLen(const char16_t *text, uint32_t length);
RULFEX_FRAMEWORK_EXPORT void SysFreeString(BSTR text);
RULFEX_FRAMEWORK_EXPORT uint32_t SysStringLen(BSTR text);
// Replaces *target by a copy of text, freeing what it held.
RULFEX_FRAMEWORK_EXPORT bool SysReAllocString(BSTR *target, const char16_t *text);

RULFEX_FRAMEWORK_EXPORT BSTR bstrFromQString(const QString &text);
RULFEX_FRAMEWORK_EXPORT QString qStringFromBstr(BSTR text);
