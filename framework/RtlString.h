#pragma once

// The run-time library's reference-counted UTF-16 string, as host and module exchange it: a
// pointer to the first character, preceded by a 12-byte header (code page 1200, element size 2,
// reference count, length in characters) and followed by a NUL character. Null is the empty text.
// A reference count of -1 marks a constant that is never freed.

#include "framework/FrameworkExport.h"

#include <QString>

#include <cstdint>

struct RtlStringHeader
{
    uint16_t codePage;
    uint16_t elementSize;
    int32_t refCount;
    int32_t length;
};
static_assert(sizeof(RtlStringHeader) == 12);

using RtlString = const char16_t *;

// A new string with reference count 1.
RULFEX_FRAMEWORK_EXPORT RtlString RtlStringFromQString(const QString &text);
RULFEX_FRAMEWORK_EXPORT QString QStringFromRtlString(RtlString text);
RULFEX_FRAMEWORK_EXPORT RtlStringHeader *RtlStringHeaderOf(RtlString text);
RULFEX_FRAMEWORK_EXPORT void RtlStringAddRef(RtlString text);
// Lowers the count and frees the string when it reaches 0; constants are left alone.
RULFEX_FRAMEWORK_EXPORT void RtlStringRelease(RtlString text);

// Holds one reference for as long as it lives: what a function taking a run-time string does.
class RtlStringRef
{
public:
    explicit RtlStringRef(RtlString text)
        : m_text(text)
    {
        RtlStringAddRef(m_text);
    }
    ~RtlStringRef() { RtlStringRelease(m_text); }
    RtlStringRef(const RtlStringRef &) = delete;
    RtlStringRef &operator=(const RtlStringRef &) = delete;

    QString toQString() const { return QStringFromRtlString(m_text); }

private:
    RtlString m_text;
};
