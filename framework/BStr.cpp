/*
 * Allocates, measures and frees UTF-16 strings whose block starts with a byte count, while callers
 * hold a pointer just past it. Freeing and measuring step back over that count, so they accept
 * only null or pointers allocated here. The QString conversions go by length, so embedded NULs
 * survive.
 */
#include "framework/BStr.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t headerSize = sizeof(uint32_t);

uint32_t *headerOf(BSTR text)
{
    return reinterpret_cast<uint32_t *>(reinterpret_cast<char *>(text) - headerSize);
}

size_t lengthOf(const char16_t *text)
{
    size_t n = 0;
    while (text[n] != u'\0')
        ++n;
    return n;
}

} // namespace

// For "abc" the count is 6 and the block takes 4 + 6 + 2 = 12 bytes. Null text with a length gives
// that many zeroed characters to fill in.
BSTR SysAllocStringLen(const char16_t *text, uint32_t length)
{
    const size_t bytes = size_t(length) * sizeof(char16_t);
    auto *block = static_cast<char *>(std::malloc(headerSize + bytes + sizeof(char16_t)));
    if (!block)
        return nullptr;
    const auto byteCount = uint32_t(bytes);
    std::memcpy(block, &byteCount, headerSize);
    auto *chars = reinterpret_cast<char16_t *>(block + headerSize);
    if (text && length > 0)
        std::memcpy(chars, text, bytes);
    else if (length > 0)
        std::memset(chars, 0, bytes);
    chars[length] = u'\0';
    return chars;
}

BSTR SysAllocString(const char16_t *text)
{
    if (!text)
        return nullptr;
    return SysAllocStringLen(text, uint32_t(lengthOf(text)));
}

void SysFreeString(BSTR text)
{
    if (text)
        std::free(headerOf(text));
}

uint32_t SysStringLen(BSTR text)
{
    return text ? *headerOf(text) / uint32_t(sizeof(char16_t)) : 0;
}

bool SysReAllocString(BSTR *target, const char16_t *text)
{
    if (!target)
        return false;
    // Copying before freeing lets text point into the old string, and keeps that string when
    // allocation fails. Null text succeeds and leaves a null target.
    BSTR copy = SysAllocString(text);
    if (text && !copy)
        return false;
    SysFreeString(*target);
    *target = copy;
    return true;
}

BSTR bstrFromQString(const QString &text)
{
    return SysAllocStringLen(reinterpret_cast<const char16_t *>(text.utf16()),
                             uint32_t(text.size()));
}

QString qStringFromBstr(BSTR text)
{
    if (!text)
        return {};
    return QString(reinterpret_cast<const QChar *>(text), qsizetype(SysStringLen(text)));
}
