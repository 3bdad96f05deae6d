/*
 * Appends JSON to one byte buffer as the calls come, with beforeValue() deciding on the commas.
 * m_hasItems holds a flag for each open container, and m_afterKey marks that a key has just been
 * written and its value is due. Callers must pair each begin with its matching end and write one
 * value after each key, as neither is checked. take() hands over the buffer and clears the state.
 */
#include "server/JsonTextWriter.h"

#include <QLocale>

#include <charconv>
#include <cmath>
#include <iterator>
#include <utility>

namespace rulfex::server {

namespace {

bool needsEscape(unsigned char byte)
{
    // The byte must be unsigned: as a signed char, bytes from 0x80 up would be negative and pass
    // for control characters.
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// Runs of bytes that need no escape are appended at once: most texts are one such run.
void appendEscaped(QByteArray &out, QByteArrayView utf8)
{
    static constexpr char hex[] = "0123456789abcdef";
    out.append('"');
    qsizetype run = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (!needsEscape(byte))
            continue; // bytes of a multi-byte character are all past 0x7f
        out.append(utf8.sliced(run, i - run));
        run = i + 1;
        switch (byte) {
        case '"':
            out.append("\\\"");
            break;
        case '\\':
            out.append("\\\\");
            break;
        case '\b':
            out.append("\\b");
            break;
        case '\f':
            out.append("\\f");
            break;
        case '\n':
            out.append("\\n");
            break;
        case '\r':
            out.append("\\r");
            break;
        case '\t':
            out.append("\\t");
            break;
        default: {
            const char escaped[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xf]};
            out.append(escaped, sizeof escaped);
        }
        }
    }
    out.append(utf8.sliced(run));
    out.append('"');
}

} // namespace

void JsonTextWriter::beforeValue()
{
    // The comma was already written before the key, so its value takes none. For {"a":1,"b":2} the
    // second key() adds the comma.
    if (m_afterKey) {
        m_afterKey = false;
        return;
    }
    if (m_hasItems.empty())
        return;
    if (m_hasItems.back())
        m_text.append(',');
    m_hasItems.back() = true;
}

void JsonTextWriter::open(char bracket)
{
    // Runs before the push, so the new container counts as an item of its parent.
    beforeValue();
    m_text.append(bracket);
    m_hasItems.push_back(false);
}

void JsonTextWriter::close(char bracket)
{
    // Needs an open container: pop_back() on an empty vector is undefined.
    m_hasItems.pop_back();
    m_text.append(bracket);
}

void JsonTextWriter::beginObject()
{
    open('{');
}

void JsonTextWriter::endObject()
{
    close('}');
}

void JsonTextWriter::beginArray()
{
    open('[');
}

void JsonTextWriter::endArray()
{
    close(']');
}

void JsonTextWriter::key(const char *name)
{
    beforeValue();
    appendEscaped(m_text, QByteArray(name));
    m_text.append(':');
    m_afterKey = true;
}

void JsonTextWriter::value(const QString &text)
{
    beforeValue();
    appendEscaped(m_text, text.toUtf8());
}

void JsonTextWriter::utf8Value(QByteArrayView text)
{
    beforeValue();
    appendEscaped(m_text, text);
}

void JsonTextWriter::value(qint64 number)
{
    beforeValue();
    // The longest qint64, -9223372036854775808, takes 20 characters, and to_chars adds no
    // terminator.
    char digits[24];
    const auto written = std::to_chars(std::begin(digits), std::end(digits), number);
    m_text.append(digits, written.ptr - digits);
}

void JsonTextWriter::value(double number)
{
    beforeValue();
    if (!std::isfinite(number)) {
        m_text.append("null");
        return;
    }
    // The shortest digits that read back as the same double; 1.0 is written as 1.
    m_text.append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
}

void JsonTextWriter::value(bool flag)
{
    beforeValue();
    m_text.append(flag ? "true" : "false");
}

void JsonTextWriter::null()
{
    beforeValue();
    m_text.append("null");
}

QByteArray JsonTextWriter::take()
{
    m_hasItems.clear();
    m_afterKey = false;
    return std::exchange(m_text, {});
}

} // namespace rulfex::server
