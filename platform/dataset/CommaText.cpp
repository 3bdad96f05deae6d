/*
 * Writes a list of strings as one line of comma-separated text and reads such a line back. The
 * writer quotes whatever the reader would otherwise split or drop, so the two quoting rules must
 * change together.
 */
#include "platform/dataset/CommaText.h"

namespace rulfex {

namespace {

bool needsQuotes(const QString &item)
{
    // Unquoted, a list of one empty item would be written as an empty text, which reads back as no
    // items.
    if (item.isEmpty())
        return true;
    for (const QChar c : item) {
        if (c.unicode() <= ' ' || c == QLatin1Char(',') || c == QLatin1Char('"'))
            return true;
    }
    return false;
}

bool isBlank(QChar c)
{
    return c.unicode() >= 1 && c.unicode() <= 32;
}

} // namespace

QString toCommaText(const QStringList &items)
{
    QStringList written;
    for (const QString &item : items) {
        if (!needsQuotes(item)) {
            written.append(item);
            continue;
        }
        QString quoted = item;
        quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
        written.append(QLatin1Char('"') + quoted + QLatin1Char('"'));
    }
    return written.join(QLatin1Char(','));
}

// Reads a, "b c", as three items: a, b c and an empty one. Two commas in a row also give an empty
// item between them. A quote left open runs to the end of the text.
QStringList fromCommaText(const QString &text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && isBlank(text[i]))
        ++i;
    while (i < n) {
        QString item;
        if (text[i] == QLatin1Char('"')) {
            ++i;
            while (i < n) {
                if (text[i] == QLatin1Char('"')) {
                    if (i + 1 < n && text[i + 1] == QLatin1Char('"')) {
                        item += QLatin1Char('"');
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            const qsizetype start = i;
            while (i < n && !isBlank(text[i]) && text[i] != QLatin1Char(','))
                ++i;
            item = text.mid(start, i - start);
        }
        items.append(item);
        // Blanks around a comma belong to that one separator; blanks alone separate too.
        while (i < n && isBlank(text[i]))
            ++i;
        if (i < n && text[i] == QLatin1Char(',')) {
            // Only a comma that is the very last character adds an empty item; with blanks after
            // it, none is added.
            if (i + 1 == n)
                items.append(QString());
            do {
                ++i;
            } while (i < n && isBlank(text[i]));
        }
    }
    return items;
}

} // namespace rulfex
