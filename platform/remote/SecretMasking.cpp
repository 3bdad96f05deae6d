#include "platform/remote/SecretMasking.h"

#include <QByteArray>
#include <QList>

#include <cctype>
#include <cstring>
#include <string_view>

namespace rulfex {

namespace {

struct Span
{
    size_t start;
    size_t end;
};

bool startsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    }
    return true;
}

// Where a URL's scheme starts at `from` or later; npos when there is none.
size_t findScheme(std::string_view text, size_t from, size_t &schemeLength)
{
    for (size_t i = from; i < text.size(); ++i) {
        for (const std::string_view scheme :
             {std::string_view("postgresql://"), std::string_view("postgres://")}) {
            if (startsWithNoCase(text.substr(i), scheme)) {
                schemeLength = scheme.size();
                return i;
            }
        }
    }
    return std::string_view::npos;
}

bool endsUrl(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'';
}

// The password of the user information: after the first ':' of what precedes the first '@' of
// the authority (the part up to the first '/', '?' or '#').
void addUserPassword(std::string_view url, size_t authority, size_t end, QList<Span> &spans)
{
    size_t authorityEnd = authority;
    while (authorityEnd < end && url[authorityEnd] != '/' && url[authorityEnd] != '?'
           && url[authorityEnd] != '#')
        ++authorityEnd;
    const size_t at = url.substr(0, authorityEnd).find('@', authority);
    if (at == std::string_view::npos)
        return;
    const size_t colon = url.substr(0, at).find(':', authority);
    if (colon != std::string_view::npos && colon + 1 < at)
        spans.append({colon + 1, at});
}

// The values of "password=" in the query.
void addQueryPasswords(std::string_view url, size_t authority, size_t end, QList<Span> &spans)
{
    const size_t query = url.substr(0, end).find('?', authority);
    if (query == std::string_view::npos)
        return;
    size_t key = query + 1;
    while (key < end) {
        size_t next = url.substr(0, end).find('&', key);
        if (next == std::string_view::npos)
            next = end;
        constexpr std::string_view name = "password=";
        if (startsWithNoCase(url.substr(key, next - key), name) && key + name.size() < next)
            spans.append({key + name.size(), next});
        key = next + 1;
    }
}

QList<Span> secretSpans(std::string_view text)
{
    QList<Span> spans;
    size_t schemeLength = 0;
    size_t start = findScheme(text, 0, schemeLength);
    while (start != std::string_view::npos) {
        const size_t authority = start + schemeLength;
        size_t end = authority;
        while (end < text.size() && !endsUrl(text[end]))
            ++end;
        addUserPassword(text, authority, end, spans);
        addQueryPasswords(text, authority, end, spans);
        start = findScheme(text, end, schemeLength);
    }
    return spans;
}

} // namespace

QString maskedSecrets(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    const QList<Span> spans = secretSpans(std::string_view(utf8.constData(), size_t(utf8.size())));
    if (spans.isEmpty())
        return text;
    QByteArray masked;
    size_t copied = 0;
    for (const Span &span : spans) {
        masked.append(utf8.constData() + copied, qsizetype(span.start - copied));
        masked.append("****");
        copied = span.end;
    }
    masked.append(utf8.constData() + copied, qsizetype(size_t(utf8.size()) - copied));
    return QString::fromUtf8(masked);
}

void maskSecretsInPlace(char *argument)
{
    const std::string_view text(argument, std::strlen(argument));
    for (const Span &span : secretSpans(text))
        std::memset(argument + span.start, '*', span.end - span.start);
}

} // namespace rulfex
