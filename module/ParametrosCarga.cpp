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

// Takes a quoted entry from the front of the line (whose first character is the opening quote).
void takeQuotedEntry(QString &line, QStringList &entries)
{
    line.remove(0, 1);
    const qsizetype closing = line.indexOf(QLatin1Char('"'));
    if (closing < 0) {
        entries.append(QString());
        line = TrimRtl(line);
        return;
    }
    entries.append(TrimRtl(line.left(closing)));
    line = TrimRtl(line.mid(closing + 1));
}

// Takes one entry from the front of a line that is not empty once trimmed.
void takeEntry(QString &line, QStringList &entries)
{
    const QString trimmedLine = TrimRtl(line);
    QString token;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        const bool blank = c == QLatin1Char(' ');
        const bool quote = c == QLatin1Char('"');
        if (!blank && !quote)
            token.append(c);
        if (blank || (token.size() >= trimmedLine.size() && TrimRtl(token) == trimmedLine)) {
            entries.append(TrimRtl(token));
            line = TrimRtl(line.mid(token.size()));
            return;
        }
        if (quote) {
            // A quote after the first characters of an unquoted entry ends that entry and opens a
            // quoted one, so no character of the line is lost.
            if (!token.isEmpty()) {
                entries.append(TrimRtl(token));
                line = line.mid(token.size());
            }
            takeQuotedEntry(line, entries);
            return;
        }
    }
    // Only reached when the rest of the line is all blanks after trimming, which the caller
    // excludes; keep the loop finite all the same.
    entries.append(TrimRtl(token));
    line.clear();
}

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
    while (!TrimRtl(pStLinea).isEmpty())
        takeEntry(pStLinea, entries);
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
