/*
 * Converts between QString and a string whose header sits just in front of its first character,
 * stepping over that header to get from one address to the other. Blocks come from malloc and go
 * back through free when a release brings the count to 0.
 */
#include "framework/RtlString.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t utf16CodePage = 1200;

} // namespace

RtlStringHeader *RtlStringHeaderOf(RtlString text)
{
    if (!text)
        return nullptr;
    auto *bytes = reinterpret_cast<char *>(const_cast<char16_t *>(text));
    return reinterpret_cast<RtlStringHeader *>(bytes - sizeof(RtlStringHeader));
}

RtlString RtlStringFromQString(const QString &text)
{
    if (text.isEmpty())
        return nullptr;
    const size_t chars = size_t(text.size());
    // "abc" takes 12 + 4 * 2 = 20 bytes, the fourth character being the terminator.
    auto *block = static_cast<char *>(
        std::malloc(sizeof(RtlStringHeader) + (chars + 1) * sizeof(char16_t)));
    if (!block)
        return nullptr;
    const RtlStringHeader header {utf16CodePage, 2, 1, int32_t(chars)};
    std::memcpy(block, &header, sizeof header);
    auto *data = reinterpret_cast<char16_t *>(block + sizeof(RtlStringHeader));
    std::memcpy(data, text.utf16(), chars * sizeof(char16_t));
    data[chars] = u'\0';
    return data;
}

QString QStringFromRtlString(RtlString text)
{
    const RtlStringHeader *header = RtlStringHeaderOf(text);
    if (!header)
        return {};
    // The stored length decides, not the terminator, so a NUL inside the text survives.
    return QString(reinterpret_cast<const QChar *>(text), header->length);
}

void RtlStringAddRef(RtlString text)
{
    RtlStringHeader *header = RtlStringHeaderOf(text);
    if (header && header->refCount >= 0)
        ++header->refCount;
}

void RtlStringRelease(RtlString text)
{
    RtlStringHeader *header = RtlStringHeaderOf(text);
    if (!header || header->refCount < 0)
        return;
    // free needs the header's address, where the malloc block starts.
    if (--header->refCount == 0)
        std::free(header);
}
