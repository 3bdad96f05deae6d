/*
 * Moves one cursor, m_at, over a borrowed byte view and checks the grammar as it goes, keeping no
 * tree of values. A caller opens a container, loops on more() with its own `first` for that level,
 * and in objects calls key() before reading each value. The value readers pick a path from the
 * next byte and leave the cursor just past what they read. A failure sets m_failed for good, and
 * more() returns false both at the closing bracket and on failure, so ok() has to be asked after a
 * loop. atEnd() then tells whether text is left over.
 */
#include "server/JsonPullReader.h"

#include <charconv>
#include <cstring>

namespace rulfex::server {

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool validUtf8(const unsigned char *text, qsizetype size)
{
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = text[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int follow = 0;
        char32_t point = 0;
        char32_t least = 0;
        if ((lead & 0xE0) == 0xC0) {
            follow = 1;
            point = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            point = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            point = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before its bytes are read: for E2
        // 82 alone, follow is 2 and 0 + 2 >= 2.
        if (i + follow >= size)
            return false;
        for (int k = 1; k <= follow; ++k) {
            if ((text[i + k] & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (text[i + k] & 0x3F);
        }
        // `least` is the smallest code point that needs this many bytes, so a lower one is an
        // overlong form: C0 AF decodes to 0x2F, below 0x80. ED A0 80 decodes to 0xD800, a
        // surrogate, and is refused too.
        if (point < least || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += follow + 1;
    }
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

JsonPullReader::JsonPullReader(QByteArrayView text)
    : m_text(text)
{
}

bool JsonPullReader::fail()
{
    // Nothing resets this flag. Returning false lets callers record the failure and leave in a
    // single statement.
    m_failed = true;
    return false;
}

void JsonPullReader::skipSpace()
{
    while (m_at < m_text.size()) {
        const char c = m_text[m_at];
        if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
            return;
        ++m_at;
    }
}

bool JsonPullReader::atEnd()
{
    skipSpace();
    return ok() && m_at == m_text.size();
}

bool JsonPullReader::open(char bracket)
{
    skipSpace();
    if (m_failed || m_at >= m_text.size() || m_text[m_at] != bracket)
        return fail();
    ++m_at;
    return true;
}

bool JsonPullReader::more(char bracket, bool &first)
{
    skipSpace();
    if (m_failed || m_at >= m_text.size())
        return fail();
    // The closing bracket is tested before the comma, so an empty container ends at once. A
    // trailing comma as in [1,] gets true here, and the value reader then fails on the bracket.
    if (m_text[m_at] == bracket) {
        ++m_at;
        return false;
    }
    if (!first) {
        if (m_text[m_at] != ',')
            return fail();
        ++m_at;
    }
    first = false;
    return true;
}

bool JsonPullReader::key(QString &name)
{
    if (!string(name))
        return false;
    skipSpace();
    if (m_at >= m_text.size() || m_text[m_at] != ':')
        return fail();
    ++m_at;
    return true;
}

bool JsonPullReader::string(QString &text)
{
    skipSpace();
    if (m_failed || m_at >= m_text.size() || m_text[m_at] != '"')
        return fail();
    const auto *bytes = reinterpret_cast<const unsigned char *>(m_text.data());
    // Scanning uses a local position; m_at moves only once the closing quote is found.
    qsizetype at = m_at + 1;
    qsizetype start = at;
    bool wide = false;
    text.clear();
    // Runs of plain bytes are decoded at once; escapes between them one by one.
    const auto flush = [&](qsizetype end) {
        // Only runs holding a byte of 0x80 or more need checking. The check comes before
        // fromUtf8(), which would replace malformed bytes instead of reporting them.
        if (wide && !validUtf8(bytes + start, end - start))
            return false;
        text.append(QString::fromUtf8(m_text.data() + start, end - start));
        wide = false;
        return true;
    };
    while (at < m_text.size()) {
        const unsigned char c = bytes[at];
        if (c == '"') {
            if (!flush(at))
                return fail();
            m_at = at + 1;
            return true;
        }
        // JSON allows control characters in a string only as escapes.
        if (c < 0x20)
            return fail();
        if (c >= 0x80)
            wide = true;
        if (c != '\\') {
            ++at;
            continue;
        }
        // The run before the backslash goes out first to keep the text in order; a backslash as
        // the very last byte has nothing to escape.
        if (!flush(at) || at + 1 >= m_text.size())
            return fail();
        const char escaped = char(bytes[at + 1]);
        at += 2;
        switch (escaped) {
        case '"':
        case '\\':
        case '/':
            text.append(QLatin1Char(escaped));
            break;
        case 'b':
            text.append(QLatin1Char('\b'));
            break;
        case 'f':
            text.append(QLatin1Char('\f'));
            break;
        case 'n':
            text.append(QLatin1Char('\n'));
            break;
        case 'r':
            text.append(QLatin1Char('\r'));
            break;
        case 't':
            text.append(QLatin1Char('\t'));
            break;
        case 'u': {
            // Gives the UTF-16 unit of four hex digits, or -1 when they are cut short or not hex:
            // 00e9 gives 14 * 16 + 9 = 233.
            const auto unit = [&](qsizetype from) {
                if (from + 4 > m_text.size())
                    return -1;
                int value = 0;
                for (qsizetype k = from; k < from + 4; ++k) {
                    const int digit = hexValue(m_text[k]);
                    if (digit < 0)
                        return -1;
                    value = value * 16 + digit;
                }
                return value;
            };
            const int high = unit(at);
            // A low surrogate may only follow a high one, so it is refused as the first unit.
            if (high < 0 || (high >= 0xDC00 && high <= 0xDFFF))
                return fail();
            at += 4;
            if (high >= 0xD800 && high <= 0xDBFF) {
                if (at + 1 >= m_text.size() || m_text[at] != '\\' || m_text[at + 1] != 'u')
                    return fail();
                const int low = unit(at + 2);
                if (low < 0xDC00 || low > 0xDFFF)
                    return fail();
                at += 6;
                text.append(QChar(char16_t(high)));
                text.append(QChar(char16_t(low)));
            } else {
                text.append(QChar(char16_t(high)));
            }
            break;
        }
        default:
            return fail();
        }
        // The next plain run begins after the whole escape.
        start = at;
    }
    return fail();
}

bool JsonPullReader::literal(const char *word)
{
    const auto length = qsizetype(std::strlen(word));
    // The length is compared first so that memcmp stays inside the text. What follows the word is
    // not looked at: in nullx the x is left for the next more() or atEnd() to refuse.
    if (m_text.size() - m_at < length || std::memcmp(m_text.data() + m_at, word, length) != 0)
        return fail();
    m_at += length;
    return true;
}

bool JsonPullReader::number(QVariant &value)
{
    JsonScalarView parts;
    if (!number(parts))
        return false;
    value = parts.whole ? QVariant(qlonglong(parts.integer)) : QVariant(parts.real);
    return true;
}

bool JsonPullReader::number(JsonScalarView &value)
{
    const qsizetype start = m_at;
    const auto digitAt = [&](qsizetype at) {
        return at < m_text.size() && m_text[at] >= '0' && m_text[at] <= '9';
    };
    qsizetype at = m_at;
    if (at < m_text.size() && m_text[at] == '-')
        ++at;
    if (!digitAt(at))
        return fail();
    // A leading zero stands alone: 012 is read as 0, and the 1 left behind makes the next more()
    // or atEnd() fail.
    if (m_text[at] == '0')
        ++at;
    else
        while (digitAt(at))
            ++at;
    bool whole = true;
    if (at < m_text.size() && m_text[at] == '.') {
        whole = false;
        if (!digitAt(++at))
            return fail();
        while (digitAt(at))
            ++at;
    }
    if (at < m_text.size() && (m_text[at] == 'e' || m_text[at] == 'E')) {
        whole = false;
        ++at;
        if (at < m_text.size() && (m_text[at] == '+' || m_text[at] == '-'))
            ++at;
        if (!digitAt(at))
            return fail();
        while (digitAt(at))
            ++at;
    }
    const char *first = m_text.data() + start;
    const char *last = m_text.data() + at;
    m_at = at;
    // A whole number too large for qint64 is not an error: 9223372036854775808 fails this
    // conversion and is read again below as a double.
    if (whole) {
        qint64 integer = 0;
        const auto [end, error] = std::from_chars(first, last, integer);
        if (error == std::errc() && end == last) {
            value.whole = true;
            value.integer = integer;
            return true;
        }
    }
    double real = 0;
    const auto [end, error] = std::from_chars(first, last, real);
    // Well-formed text can still fail here, when a double cannot hold it, such as 1e999.
    if (error != std::errc() || end != last)
        return fail();
    value.whole = false;
    value.real = real;
    return true;
}

bool JsonPullReader::utf8String(JsonScalarView &value, QByteArray &decoded)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(m_text.data());
    // Relies on the caller having seen the opening quote at m_at, as nextScalar() does.
    const qsizetype start = m_at + 1;
    bool wide = false;
    for (qsizetype at = start; at < m_text.size(); ++at) {
        const unsigned char c = bytes[at];
        if (c == '"') {
            if (wide && !validUtf8(bytes + start, at - start))
                return fail();
            // Without escapes the bytes are already the value, so it is a view into the source and
            // nothing is copied.
            value.text = m_text.sliced(start, at - start);
            m_at = at + 1;
            return true;
        }
        if (c == '\\')
            break;
        if (c < 0x20)
            return fail();
        wide = wide || c >= 0x80;
    }
    // Escapes (or no end): read as text, kept as UTF-8 in the caller's buffer.
    QString text;
    // m_at still stands at the opening quote, so string() reads the value again from its start.
    if (!string(text))
        return false;
    decoded = text.toUtf8();
    // The view points into the caller's buffer, so a later string with escapes read into the same
    // buffer replaces these bytes.
    value.text = decoded;
    return true;
}

template<typename Scalar, typename ReadString, typename ReadNumber>
Scalar JsonPullReader::nextScalar(ReadString readString, ReadNumber readNumber)
{
    // The kind starts as Other and changes only after a successful read. Booleans, containers and
    // failures all come back as Other, so only ok() tells a failure from a skipped value.
    Scalar scalar;
    skipSpace();
    if (m_failed || m_at >= m_text.size()) {
        fail();
        return scalar;
    }
    switch (m_text[m_at]) {
    case '"':
        if (readString(scalar))
            scalar.kind = JsonScalar::Kind::String;
        return scalar;
    case 'n':
        if (literal("null"))
            scalar.kind = JsonScalar::Kind::Null;
        return scalar;
    case 't':
        literal("true");
        return scalar;
    case 'f':
        literal("false");
        return scalar;
    case '{':
    case '[':
        skipValue();
        return scalar;
    default:
        if (readNumber(scalar))
            scalar.kind = JsonScalar::Kind::Number;
        return scalar;
    }
}

JsonScalarView JsonPullReader::scalarView(QByteArray &decoded)
{
    return nextScalar<JsonScalarView>(
        [&](JsonScalarView &scalar) { return utf8String(scalar, decoded); },
        [&](JsonScalarView &scalar) { return number(scalar); });
}

JsonScalar JsonPullReader::scalar()
{
    return nextScalar<JsonScalar>([&](JsonScalar &scalar) { return string(scalar.text); },
                                  [&](JsonScalar &scalar) { return number(scalar.number); });
}

bool JsonPullReader::skipValue()
{
    skipSpace();
    if (m_failed || m_at >= m_text.size())
        return fail();
    const char c = m_text[m_at];
    if (c == '{') {
        ++m_at;
        bool first = true;
        // Keys are still decoded, since skipped text must be well formed too; the name itself is
        // dropped.
        QString name;
        while (more('}', first)) {
            if (!key(name) || !skipValue())
                return false;
        }
        // more() ended the loop either at the bracket or on a failure, and ok() tells which.
        return ok();
    }
    if (c == '[') {
        ++m_at;
        bool first = true;
        while (more(']', first)) {
            if (!skipValue())
                return false;
        }
        return ok();
    }
    // Both brackets were handled above, so nextScalar() cannot call back into skipValue() for this
    // same value.
    scalar();
    return ok();
}

} // namespace rulfex::server
