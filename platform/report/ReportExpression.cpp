/*
 * Splits a template's texts into literals and bracket expressions, and formats values for
 * printing. ReportText::compile scans the source once and hands what stands between brackets to
 * parseExpression, which tries the system words, then COUNT, then a field reference, and takes the
 * rest as a variable name. Only the form is checked here: whether the dataset, band or variable
 * exists is settled when ReportRun binds the segments. A refused text throws, so no half-parsed
 * ReportText gets out.
 */
#include "platform/report/ReportExpression.h"

#include "platform/dataset/Exception.h"

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

#include <cmath>

namespace rulfex::report {

namespace {

[[noreturn]] void refuse(const QString &place, const QString &what)
{
    throw Exception(QStringLiteral("%1: %2").arg(place, what));
}

bool isIdentifierChar(QChar c)
{
    // Letters are Unicode letters, so a name such as "Año" is an identifier.
    return c.isLetterOrNumber() || c == u'_';
}

bool isIdentifier(QStringView text)
{
    if (text.isEmpty() || text.front().isDigit())
        return false;
    for (QChar c : text) {
        if (!isIdentifierChar(c))
            return false;
    }
    return true;
}

// DataSet."field" or DataSet.field; false when `expr` has another shape.
bool parseFieldReference(QStringView expr, TextSegment &segment)
{
    // The first dot separates the two parts, so a quoted field may hold dots and spaces itself:
    // Ventas."a.b" is field a.b of Ventas. The segment is written only once both parts have
    // passed.
    const qsizetype dot = expr.indexOf(u'.');
    if (dot <= 0)
        return false;
    const QStringView dataSet = expr.left(dot).trimmed();
    QStringView field = expr.mid(dot + 1).trimmed();
    if (!isIdentifier(dataSet))
        return false;
    if (field.size() >= 2 && field.front() == u'"' && field.back() == u'"')
        field = field.mid(1, field.size() - 2);
    else if (!isIdentifier(field))
        return false;
    // Refuses "" and stray quotes inside the name; parseExpression then rejects the expression
    // because it contains a quote.
    if (field.isEmpty() || field.contains(u'"'))
        return false;
    segment.kind = TextSegment::Kind::Field;
    segment.dataSet = dataSet.toString();
    segment.field = field.toString();
    return true;
}

bool parseCount(QStringView expr, TextSegment &segment)
{
    if (!expr.startsWith(u"COUNT", Qt::CaseInsensitive))
        return false;
    // What follows the word must be a parenthesised identifier. "COUNTRY" leaves "RY" and is
    // therefore not a count but ends up as a variable, while "COUNT ( Lineas )" is accepted.
    QStringView rest = expr.mid(5).trimmed();
    if (rest.size() < 2 || rest.front() != u'(' || rest.back() != u')')
        return false;
    const QStringView band = rest.mid(1, rest.size() - 2).trimmed();
    if (!isIdentifier(band))
        return false;
    segment.kind = TextSegment::Kind::Count;
    segment.text = band.toString();
    return true;
}

TextSegment parseExpression(QStringView expr, const QString &source, const QString &place)
{
    TextSegment segment;
    const QStringView trimmed = expr.trimmed();
    struct System
    {
        const char16_t *name;
        TextSegment::Kind kind;
    };
    static constexpr System kSystem[] = {
        {u"PAGE#", TextSegment::Kind::PageNumber},
        {u"TOTALPAGES#", TextSegment::Kind::TotalPages},
        {u"DATE", TextSegment::Kind::Date},
        {u"TIME", TextSegment::Kind::Time},
        {u"LINE#", TextSegment::Kind::LineNumber},
    };
    // The whole expression is compared, ignoring case, before anything else is tried, so a
    // variable called "Date" cannot be reached from a text.
    for (const System &s : kSystem) {
        if (trimmed.compare(QStringView(s.name), Qt::CaseInsensitive) == 0) {
            segment.kind = s.kind;
            return segment;
        }
    }
    if (parseCount(trimmed, segment) || parseFieldReference(trimmed, segment))
        return segment;
    // A quote or parenthesis left at this point belongs to a malformed field or COUNT, so it is
    // reported now instead of becoming an odd variable name. Spaces are allowed: [Total general]
    // is a variable.
    if (trimmed.isEmpty() || trimmed.contains(u'"') || trimmed.contains(u'('))
        refuse(place,
               QStringLiteral("la expresión «[%1]» de «%2» no es válida.")
                   .arg(expr.toString(), source));
    segment.kind = TextSegment::Kind::Variable;
    segment.text = trimmed.toString();
    return segment;
}

void appendLiteral(std::vector<TextSegment> &segments, const QString &text)
{
    // Skipping empty text means "[A][B]" compiles to two segments and an empty source to none,
    // which isEmpty() relies on.
    if (text.isEmpty())
        return;
    if (!segments.empty() && segments.back().kind == TextSegment::Kind::Literal) {
        segments.back().text += text;
        return;
    }
    TextSegment literal;
    literal.text = text;
    segments.push_back(std::move(literal));
}

} // namespace

ReportText ReportText::compile(const QString &source, const QString &place)
{
    ReportText result;
    result.m_source = source;
    QString literal;
    qsizetype i = 0;
    while (i < source.size()) {
        const QChar c = source.at(i);
        if (c != u'[') {
            literal += c;
            ++i;
            continue;
        }
        // The doubled bracket must be tested before an expression is looked for. "a[[b]" gives the
        // literal "a[b]", since a closing bracket outside an expression is ordinary text.
        if (i + 1 < source.size() && source.at(i + 1) == u'[') {
            literal += u'[';
            i += 2;
            continue;
        }
        const qsizetype close = source.indexOf(u']', i + 1);
        const qsizetype nested = source.indexOf(u'[', i + 1);
        // Another opening bracket before the closing one means that the first was left open:
        // "Total [A [B]" is refused at position 7, counted from 1.
        if (close < 0 || (nested >= 0 && nested < close))
            refuse(place,
                   QStringLiteral("falta el corchete de cierre en «%1» (posición %2).")
                       .arg(source)
                       .arg(i + 1));
        appendLiteral(result.m_segments, literal);
        literal.clear();
        result.m_segments.push_back(
            parseExpression(QStringView(source).mid(i + 1, close - i - 1), source, place));
        i = close + 1;
    }
    appendLiteral(result.m_segments, literal);
    return result;
}

bool ReportText::usesTotalPages() const
{
    for (const TextSegment &s : m_segments) {
        if (s.kind == TextSegment::Kind::TotalPages)
            return true;
    }
    return false;
}

QString displayText(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // Whole numbers go through qint64 to avoid decimals and exponents: 1250.0 prints as
        // "1250". The finite and 1e15 tests keep the conversion within range.
        if (std::isfinite(d) && std::floor(d) == d && std::fabs(d) < 1e15)
            return QString::number(qint64(d));
        // Fifteen significant digits hide binary rounding: 0.1 + 0.2 prints as "0.3".
        return QString::number(d, 'g', 15);
    }
    case QMetaType::QDate:
        return QLocale().toString(value.toDate(), QLocale::ShortFormat);
    case QMetaType::QTime:
        return QLocale().toString(value.toTime(), QLocale::ShortFormat);
    case QMetaType::QDateTime:
        return QLocale().toString(value.toDateTime(), QLocale::ShortFormat);
    default:
        return value.toString();
    }
}

} // namespace rulfex::report
