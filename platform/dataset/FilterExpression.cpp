/*
 * Turns a filter text into a tree once and evaluates that tree for as many rows as the caller
 * asks. The constructor runs Lexer over the whole text, then Parser over the token list; a syntax
 * fault in either leaves through fail() as an Exception, so a constructed object has a complete
 * tree. matches() walks the tree and fetches field values through the caller's function, so field
 * names are not checked here. There is no third truth state for nulls: a comparison with one is
 * plainly false. fieldNames() walks the same tree to list the fields used.
 */
#include "platform/dataset/FilterExpression.h"

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"

#include <QDateTime>

namespace rulfex {

namespace {

enum class CompareOp : quint8 { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };

// The default kind is Null, so a bare null needs nothing set, and the unused operands of logical
// nodes name no field. A leading minus is already applied to number.
struct Operand
{
    enum class Kind : quint8 { Field, Number, Text, Null };
    Kind kind = Kind::Null;
    QString text; // the field name or the literal text
    double number = 0;
};

// A Name may turn out to be a keyword; a QuotedName never does, so [null] or "and" can name a
// field.
enum class TokenKind : quint8 { Name, QuotedName, Number, Text, Sign, Compare, Open, Close, End };

struct Token
{
    TokenKind kind = TokenKind::End;
    QString text;
    qsizetype position = 0; // index in the expression
    CompareOp op = CompareOp::Equal;
};

// Positions are zero-based inside and shown from one: index 0 is reported as 1. Being noreturn
// lets next() and operand() end on a call to it without a return value.
[[noreturn]] void fail(qsizetype position, const QString &reason)
{
    throw Exception(QStringLiteral("Expresión de filtro no válida en la posición %1: %2")
                        .arg(position + 1)
                        .arg(reason));
}

bool isNameStart(QChar c)
{
    return c.isLetter() || c == QLatin1Char('_');
}

bool isNamePart(QChar c)
{
    return c.isLetterOrNumber() || c == QLatin1Char('_') || c == QLatin1Char('.');
}

// Splits the expression into tokens; every fault names where it starts.
class Lexer
{
public:
    explicit Lexer(const QString &text)
        : m_text(text)
    {
    }

    // The list always ends with an End token placed at the text's length, so Parser can read the
    // current token without a bounds check.
    QList<Token> tokens()
    {
        QList<Token> result;
        for (;;) {
            skipBlanks();
            if (m_pos >= m_text.size()) {
                result.append({TokenKind::End, {}, m_pos, CompareOp::Equal});
                return result;
            }
            result.append(next());
        }
    }

private:
    void skipBlanks()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    Token next()
    {
        const qsizetype start = m_pos;
        const QChar c = m_text.at(m_pos);
        if (c == QLatin1Char('\''))
            return quoted(
                TokenKind::Text, QLatin1Char('\''), QStringLiteral("falta cerrar la comilla"));
        if (c == QLatin1Char('"'))
            return quoted(
                TokenKind::QuotedName, QLatin1Char('"'), QStringLiteral("falta cerrar la comilla"));
        if (c == QLatin1Char('['))
            return bracketed();
        // So .5 is a number, while a dot without a digit after it falls through to the unexpected
        // character fault.
        if (c.isDigit() || (c == QLatin1Char('.') && peekIsDigit(1)))
            return number();
        if (isNameStart(c)) {
            while (m_pos < m_text.size() && isNamePart(m_text.at(m_pos)))
                ++m_pos;
            return {TokenKind::Name, m_text.mid(start, m_pos - start), start, CompareOp::Equal};
        }
        // The character is consumed first, so accept() below looks at the one after it: <= becomes
        // one token, but < = with a blank between becomes two and is refused by the parser.
        ++m_pos;
        switch (c.unicode()) {
        case '(':
            return {TokenKind::Open, QStringLiteral("("), start, CompareOp::Equal};
        case ')':
            return {TokenKind::Close, QStringLiteral(")"), start, CompareOp::Equal};
        case '+':
        case '-':
            return {TokenKind::Sign, QString(c), start, CompareOp::Equal};
        case '=':
            return {TokenKind::Compare, QStringLiteral("="), start, CompareOp::Equal};
        case '<':
            if (accept(QLatin1Char('>')))
                return {TokenKind::Compare, QStringLiteral("<>"), start, CompareOp::NotEqual};
            if (accept(QLatin1Char('=')))
                return {TokenKind::Compare, QStringLiteral("<="), start, CompareOp::LessOrEqual};
            return {TokenKind::Compare, QStringLiteral("<"), start, CompareOp::Less};
        case '>':
            if (accept(QLatin1Char('=')))
                return {TokenKind::Compare, QStringLiteral(">="), start, CompareOp::GreaterOrEqual};
            return {TokenKind::Compare, QStringLiteral(">"), start, CompareOp::Greater};
        default:
            fail(start, QStringLiteral("carácter inesperado '%1'").arg(c));
        }
    }

    bool peekIsDigit(qsizetype offset) const
    {
        return m_pos + offset < m_text.size() && m_text.at(m_pos + offset).isDigit();
    }

    bool accept(QChar c)
    {
        if (m_pos < m_text.size() && m_text.at(m_pos) == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // A literal or a name between quotes; a doubled quote stands for one.
    Token quoted(TokenKind kind, QChar quote, const QString &unterminated)
    {
        // In 'O''Brien' the first inner quote is followed by another, so one quote is kept; the
        // last has none after it and ends the literal, giving O'Brien. An unclosed literal is
        // reported at its opening quote.
        const qsizetype start = m_pos++;
        QString value;
        for (;;) {
            if (m_pos >= m_text.size())
                fail(start, unterminated);
            const QChar c = m_text.at(m_pos++);
            if (c != quote) {
                value.append(c);
            } else if (accept(quote)) {
                value.append(quote);
            } else {
                break;
            }
        }
        return {kind, value, start, CompareOp::Equal};
    }

    Token bracketed()
    {
        // The first ] ends the name, with no way to escape it; blanks inside the brackets are
        // kept.
        const qsizetype start = m_pos++;
        const qsizetype end = m_text.indexOf(QLatin1Char(']'), m_pos);
        if (end < 0)
            fail(start, QStringLiteral("falta cerrar el corchete"));
        m_pos = end + 1;
        return {
            TokenKind::QuotedName, m_text.mid(start + 1, end - start - 1), start, CompareOp::Equal};
    }

    Token number()
    {
        const qsizetype start = m_pos;
        while (peekIsDigit(0))
            ++m_pos;
        if (m_pos < m_text.size() && m_text.at(m_pos) == QLatin1Char('.')) {
            ++m_pos;
            while (peekIsDigit(0))
                ++m_pos;
        }
        if (m_pos < m_text.size()
            && (m_text.at(m_pos) == QLatin1Char('e') || m_text.at(m_pos) == QLatin1Char('E'))) {
            // The exponent is taken only when a digit follows it. 1e-3 is one number; in 2e the
            // position stays on the e, and the name check below reports it there.
            qsizetype exponent = m_pos + 1;
            if (exponent < m_text.size()
                && (m_text.at(exponent) == QLatin1Char('+')
                    || m_text.at(exponent) == QLatin1Char('-')))
                ++exponent;
            if (exponent < m_text.size() && m_text.at(exponent).isDigit()) {
                m_pos = exponent;
                while (peekIsDigit(0))
                    ++m_pos;
            }
        }
        if (m_pos < m_text.size() && isNameStart(m_text.at(m_pos)))
            fail(m_pos, QStringLiteral("número mal formado"));
        return {TokenKind::Number, m_text.mid(start, m_pos - start), start, CompareOp::Equal};
    }

    // A reference, so the text must outlive the Lexer. The tokens hold their own strings.
    const QString &m_text;
    qsizetype m_pos = 0;
};

bool isKeyword(const Token &token, const char *word)
{
    return token.kind == TokenKind::Name
        && token.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
}

bool isReserved(const Token &token)
{
    for (const char *word : {"and", "or", "not", "is", "null"}) {
        if (isKeyword(token, word))
            return true;
    }
    return false;
}

} // namespace

// Or and And use both children, Not only left. Compare uses first, second and op; IsNull uses
// first and negated. Each node owns its subtrees.
struct FilterExpression::Node
{
    enum class Kind : quint8 { Or, And, Not, Compare, IsNull };
    Kind kind = Kind::Compare;
    std::unique_ptr<Node> left;
    std::unique_ptr<Node> right;
    Operand first;
    Operand second;
    CompareOp op = CompareOp::Equal;
    bool negated = false; // `is not null`
};

namespace {

using Node = FilterExpression::Node;

// Recursive descent over: or-expression := and-expression { OR and-expression };
// and-expression := unary { AND unary }; unary := NOT unary | '(' or-expression ')' | comparison;
// comparison := operand ( compare-operator operand | IS [NOT] NULL ).
class Parser
{
public:
    explicit Parser(QList<Token> tokens)
        : m_tokens(std::move(tokens))
    {
    }

    std::unique_ptr<Node> parse()
    {
        if (current().kind == TokenKind::End)
            fail(current().position, QStringLiteral("la expresión está vacía"));
        auto root = orExpression();
        // Without this check, a = 1 b = 2 would be accepted as a = 1 and the rest ignored.
        if (current().kind != TokenKind::End)
            fail(current().position,
                 QStringLiteral("se esperaba el fin de la expresión y se encontró '%1'")
                     .arg(current().text));
        return root;
    }

private:
    const Token &current() const { return m_tokens.at(m_index); }
    const Token &take() { return m_tokens.at(m_index++); }

    static std::unique_ptr<Node>
    join(Node::Kind kind, std::unique_ptr<Node> left, std::unique_ptr<Node> right)
    {
        auto node = std::make_unique<Node>();
        node->kind = kind;
        node->left = std::move(left);
        node->right = std::move(right);
        return node;
    }

    std::unique_ptr<Node> orExpression()
    {
        auto node = andExpression();
        // Each side is a whole and-expression, so a = 1 or b = 2 and c = 3 means a = 1 or (b = 2
        // and c = 3). Repeated operators nest to the left.
        while (isKeyword(current(), "or")) {
            take();
            node = join(Node::Kind::Or, std::move(node), andExpression());
        }
        return node;
    }

    std::unique_ptr<Node> andExpression()
    {
        auto node = unary();
        while (isKeyword(current(), "and")) {
            take();
            node = join(Node::Kind::And, std::move(node), unary());
        }
        return node;
    }

    std::unique_ptr<Node> unary()
    {
        // NOT covers one unary only: not a = 1 and b = 2 means (not a = 1) and b = 2.
        if (isKeyword(current(), "not")) {
            take();
            return join(Node::Kind::Not, unary(), nullptr);
        }
        // Parentheses group conditions, not operands: (a) = 1 fails because a comparison operator
        // is expected where the ) stands.
        if (current().kind == TokenKind::Open) {
            take();
            auto inner = orExpression();
            if (current().kind != TokenKind::Close)
                fail(current().position, QStringLiteral("se esperaba ')'"));
            take();
            return inner;
        }
        return comparison();
    }

    std::unique_ptr<Node> comparison()
    {
        auto node = std::make_unique<Node>();
        node->first = operand();
        if (isKeyword(current(), "is")) {
            take();
            node->kind = Node::Kind::IsNull;
            if (isKeyword(current(), "not")) {
                take();
                node->negated = true;
            }
            if (!isKeyword(current(), "null"))
                fail(current().position, QStringLiteral("se esperaba NULL"));
            take();
            return node;
        }
        if (current().kind != TokenKind::Compare)
            fail(current().position, QStringLiteral("se esperaba un operador de comparación"));
        node->kind = Node::Kind::Compare;
        node->op = take().op;
        node->second = operand();
        return node;
    }

    Operand operand()
    {
        // The reference stays valid across take(), which only moves the index; the sign's text is
        // still read after it.
        const Token &token = current();
        Operand result;
        switch (token.kind) {
        case TokenKind::Sign: {
            take();
            if (current().kind != TokenKind::Number)
                fail(current().position, QStringLiteral("se esperaba un número"));
            result = number(take());
            if (token.text == QLatin1String("-"))
                result.number = -result.number;
            return result;
        }
        case TokenKind::Number:
            return number(take());
        case TokenKind::Text:
            result.kind = Operand::Kind::Text;
            result.text = take().text;
            return result;
        case TokenKind::QuotedName:
            result.kind = Operand::Kind::Field;
            result.text = take().text;
            return result;
        case TokenKind::Name:
            // A null literal is accepted as an operand, but comparing with it is false for every
            // operator; IS NULL is the test that can succeed.
            if (isKeyword(token, "null")) {
                take();
                return result;
            }
            if (!isReserved(token)) {
                result.kind = Operand::Kind::Field;
                result.text = take().text;
                return result;
            }
            break;
        default:
            break;
        }
        fail(token.position, QStringLiteral("se esperaba un campo, un número o un texto"));
    }

    static Operand number(const Token &token)
    {
        Operand result;
        result.kind = Operand::Kind::Number;
        bool ok = false;
        result.number = token.text.toDouble(&ok);
        // Catches what the lexer lets through, such as 1e999, which overflows a double.
        if (!ok)
            fail(token.position, QStringLiteral("número mal formado"));
        return result;
    }

    QList<Token> m_tokens;
    qsizetype m_index = 0;
};

bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

bool isWholeNumber(const QVariant &value)
{
    const int id = value.metaType().id();
    return id != QMetaType::Double && id != QMetaType::Float;
}

QString asText(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // With the year first and fixed widths, text order is time order. A date-time text is
        // longer than a plain date, so midnight on 2024-05-01 is greater than '2024-05-01', not
        // equal to it.
        return dt.toString(dt.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                            : QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    case QMetaType::QDate:
        return value.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray());
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(value.toDouble(), 'g', 15);
    default:
        return value.toString();
    }
}

template<typename T> int threeWay(const T &a, const T &b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Only the sign of order counts, since QString::compare may return values other than -1, 0 and 1.
bool holds(CompareOp op, int order)
{
    switch (op) {
    case CompareOp::Equal:
        return order == 0;
    case CompareOp::NotEqual:
        return order != 0;
    case CompareOp::Less:
        return order < 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::LessOrEqual:
        return order <= 0;
    case CompareOp::GreaterOrEqual:
        return order >= 0;
    }
    return false;
}

bool compareValues(const QVariant &a, const QVariant &b, CompareOp op)
{
    // A null makes even <> false, so a <> 1 drops rows where a is null, while not a = 1 keeps
    // them.
    if (isNullValue(a) || isNullValue(b))
        return false;
    if (isNumber(a) && isNumber(b)) {
        // A double holds every whole number exactly only up to 2^53, so two whole-number fields
        // compare as qlonglong. Number literals are doubles, so a comparison with one takes the
        // line below.
        if (isWholeNumber(a) && isWholeNumber(b))
            return holds(op, threeWay(a.toLongLong(), b.toLongLong()));
        return holds(op, threeWay(a.toDouble(), b.toDouble()));
    }
    // Once either side is not a number, both become text, compared by character code and
    // case-sensitively. A text field holding 10 is therefore less than the literal 9, because '1'
    // sorts before '9'.
    return holds(op, asText(a).compare(asText(b)));
}

using FieldValue = std::function<QVariant(const QString &fieldName)>;

QVariant valueOf(const Operand &operand, const FieldValue &fieldValue)
{
    switch (operand.kind) {
    case Operand::Kind::Field:
        return fieldValue(operand.text);
    case Operand::Kind::Number:
        return operand.number;
    case Operand::Kind::Text:
        return operand.text;
    case Operand::Kind::Null:
        break;
    }
    return {};
}

bool evaluate(const Node &node, const FieldValue &fieldValue)
{
    switch (node.kind) {
    case Node::Kind::Or:
        // The right side is skipped when the left decides, so fieldValue may not be called for
        // every field.
        return evaluate(*node.left, fieldValue) || evaluate(*node.right, fieldValue);
    case Node::Kind::And:
        return evaluate(*node.left, fieldValue) && evaluate(*node.right, fieldValue);
    case Node::Kind::Not:
        return !evaluate(*node.left, fieldValue);
    case Node::Kind::IsNull:
        return isNullValue(valueOf(node.first, fieldValue)) != node.negated;
    case Node::Kind::Compare:
        return compareValues(
            valueOf(node.first, fieldValue), valueOf(node.second, fieldValue), node.op);
    }
    return false;
}

// Visits the left child before the right, so names come in the order of the text. A repeat that
// differs only in case is dropped: b = 1 and A = 2 or B = 3 gives b, A.
void collectFieldNames(const Node *node, QStringList &names)
{
    if (!node)
        return;
    for (const Operand *operand : {&node->first, &node->second}) {
        if (operand->kind == Operand::Kind::Field
            && !names.contains(operand->text, Qt::CaseInsensitive))
            names.append(operand->text);
    }
    collectFieldNames(node->left.get(), names);
    collectFieldNames(node->right.get(), names);
}

} // namespace

// All tokens are made before parsing starts, so a lexical fault anywhere is reported ahead of a
// grammatical one earlier in the text.
FilterExpression::FilterExpression(const QString &text)
    : m_root(Parser(Lexer(text).tokens()).parse())
{
}

// Placed after the definition of Node, which must be complete where the tree is destroyed.
FilterExpression::~FilterExpression() = default;

bool FilterExpression::matches(
    const std::function<QVariant(const QString &fieldName)> &fieldValue) const
{
    // The constructor either yields a tree or throws, so m_root needs no null check. Exceptions
    // from fieldValue pass through.
    return evaluate(*m_root, fieldValue);
}

QStringList FilterExpression::fieldNames() const
{
    QStringList names;
    collectFieldNames(m_root.get(), names);
    return names;
}

} // namespace rulfex
