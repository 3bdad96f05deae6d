#include "module/ParametrosCarga.h"

#include "platform/dataset/Exception.h"

namespace {

bool isTrimmed(QChar c)
{
    return c.unicode() <= 32;
}

QString upperAsciiPrefix(const QString &text, qsizetype count)
{
    QString prefix = text.left(count);
    for (QChar &c : prefix) {
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            c = QChar(c.unicode() - 32);
    }
    return prefix;
}

// The line is read once from front to back: `pos` marks where what is left of it begins, and
// `end` where its trimmed text ends (taking entries from the front never moves that end). Each
// character is looked at a bounded number of times, so any length is cut in linear time.
class LineCutter
{
public:
    explicit LineCutter(const QString &line)
        : m_line(line)
        , m_end(line.size())
    {
        while (m_end > 0 && isTrimmed(line.at(m_end - 1)))
            --m_end;
    }

    bool hasMore() const { return firstUntrimmed(m_pos) < m_end; }

    // Takes one entry from the front of a line that is not empty once trimmed.
    void takeEntry(QStringList &entries)
    {
        for (qsizetype i = m_pos; i < m_line.size(); ++i) {
            const QChar c = m_line.at(i);
            if (c == QLatin1Char(' ')) {
                entries.append(trimmed(m_pos, i));
                m_pos = firstUntrimmed(i);
                return;
            }
            if (c == QLatin1Char('"')) {
                // A quote after the first characters of an unquoted entry ends that entry and
                // opens a quoted one, so no character of the line is lost.
                if (i > m_pos)
                    entries.append(trimmed(m_pos, i));
                takeQuotedEntry(i, entries);
                return;
            }
            if (i + 1 >= m_end) { // the token has taken in all that is left
                entries.append(trimmed(m_pos, i + 1));
                m_pos = m_line.size();
                return;
            }
        }
        m_pos = m_line.size(); // not reached while hasMore() holds
    }

private:
    qsizetype firstUntrimmed(qsizetype from) const
    {
        while (from < m_end && isTrimmed(m_line.at(from)))
            ++from;
        return from;
    }

    QString trimmed(qsizetype from, qsizetype to) const
    {
        return TrimRtl(QStringView(m_line).mid(from, to - from).toString());
    }

    // The opening quote is at `quote`; the entry runs to the next quote, or is empty without one.
    void takeQuotedEntry(qsizetype quote, QStringList &entries)
    {
        const qsizetype closing = m_line.indexOf(QLatin1Char('"'), quote + 1);
        if (closing < 0) {
            entries.append(QString());
            m_pos = firstUntrimmed(quote + 1);
            return;
        }
        entries.append(trimmed(quote + 1, closing));
        m_pos = firstUntrimmed(closing + 1);
    }

    const QString &m_line;
    qsizetype m_end;
    qsizetype m_pos = 0;
};

} // namespace

QString TrimRtl(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isTrimmed(text.at(begin)))
        ++begin;
    while (end > begin && isTrimmed(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

void CortarParametros(QString &pStLinea, QStringList &pSlParams)
{
    if (TrimRtl(pStLinea).isEmpty())
        return;
    QStringList entries;
    LineCutter cutter(pStLinea);
    while (cutter.hasMore())
        cutter.takeEntry(entries);
    pStLinea.clear(); // every entry has been taken from the line
    pSlParams = entries;
    for (const QString &entry : std::as_const(entries)) {
        if (upperAsciiPrefix(entry, 3) == QLatin1String("AND"))
            pStLinea = entry;
    }
}

void CortarVersionFecha(const QString &pStVersionFecha, QString &pStVersion, QString &pStFecha)
{
    const QStringList pieces = pStVersionFecha.split(QLatin1Char(';'));
    pStVersion = pieces.value(0);
    pStFecha = pieces.value(1);
}

int32_t StrToIntRtl(const QString &text)
{
    const auto refuse = [&text]() {
        return rulfex::Exception(QStringLiteral("'%1' no es un valor entero válido").arg(text));
    };
    qsizetype i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char(' '))
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+'))) {
        negative = text.at(i) == QLatin1Char('-');
        ++i;
    }
    int base = 10;
    if (i < text.size() && text.at(i) == QLatin1Char('$')) {
        base = 16;
        ++i;
    } else if (i + 1 < text.size() && text.at(i) == QLatin1Char('0')
               && (text.at(i + 1) == QLatin1Char('x') || text.at(i + 1) == QLatin1Char('X'))) {
        base = 16;
        i += 2;
    }
    const QString digits = text.mid(i);
    if (digits.isEmpty())
        throw refuse();
    for (QChar c : digits) {
        const bool ok = base == 10 ? c.isDigit() && c.unicode() < 128
                                   : (c.isDigit() && c.unicode() < 128)
                || (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'));
        if (!ok)
            throw refuse();
    }
    bool ok = false;
    const qulonglong magnitude = digits.toULongLong(&ok, base);
    if (!ok)
        throw refuse();
    if (base == 16 && !negative && magnitude <= 0xFFFFFFFFull)
        return int32_t(uint32_t(magnitude)); // hexadecimal fills all 32 bits
    const qlonglong value = negative ? -qlonglong(magnitude) : qlonglong(magnitude);
    if (magnitude > 0x80000000ull || value < INT32_MIN || value > INT32_MAX)
        throw refuse();
    return int32_t(value);
}
