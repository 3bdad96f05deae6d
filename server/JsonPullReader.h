#pragma once

// JSON text read value by value, without a document in between: a file of a hundred thousand
// rows goes straight into the caller's own rows. Strict: anything that is not well-formed JSON
// (or not valid UTF-8) stops the reader, and ok() says so; the caller then knows the text needs
// a reader that can say what is wrong with it.

#include "server/ServerExport.h"

#include <QByteArrayView>
#include <QString>
#include <QVariant>

namespace rulfex::server {

// One value of the text: its kind, and the number or text it holds. Arrays and objects are
// passed over whole and only counted as Other.
struct JsonScalar
{
    enum class Kind { Null, Number, String, Other };
    Kind kind = Kind::Other;
    QVariant number; // qlonglong for a whole number that fits, double otherwise
    QString text;
};

// One value of the text as it stands there: a whole number that fits, a real, or a string as its
// UTF-8 bytes. `text` views the reader's own text when the string holds no escape, or else the
// caller's buffer given to scalarView(); it is valid while both are.
struct JsonScalarView
{
    JsonScalar::Kind kind = JsonScalar::Kind::Other;
    bool whole = false; // the number is `integer`, otherwise `real`
    qint64 integer = 0;
    double real = 0;
    QByteArrayView text;
};

class RULFEX_SERVER_EXPORT JsonPullReader
{
public:
    explicit JsonPullReader(QByteArrayView text);

    bool ok() const { return !m_failed; }
    // Only white space is left.
    bool atEnd();

    // Opens an object ('{') or an array ('[').
    bool open(char bracket);
    // True while the object or array closed by `bracket` has one more member; `first` starts
    // true and is kept by the caller for each level.
    bool more(char bracket, bool &first);
    // The key of an object's member and its ':'.
    bool key(QString &name);
    bool string(QString &text);
    JsonScalar scalar();
    // scalar() without a QString or a QVariant: a string with escapes is decoded into `decoded`.
    JsonScalarView scalarView(QByteArray &decoded);
    bool skipValue();

private:
    bool fail();
    void skipSpace();
    bool literal(const char *word);
    bool number(QVariant &value);
    bool number(JsonScalarView &value);
    bool utf8String(JsonScalarView &value, QByteArray &decoded);
    // What scalar() and scalarView() share: the next value's kind, the string and the number
    // read into `Scalar` by the two readers given.
    template<typename Scalar, typename ReadString, typename ReadNumber>
    Scalar nextScalar(ReadString readString, ReadNumber readNumber);

    QByteArrayView m_text;
    qsizetype m_at = 0;
    bool m_failed = false;
};

} // namespace rulfex::server
