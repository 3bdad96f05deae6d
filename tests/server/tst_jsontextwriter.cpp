// The streamed JSON text read back by Qt's own reader: each kind of value, the characters that
// must be escaped, text outside ASCII, and nesting with the commas between items.

#include "server/JsonTextWriter.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <limits>

using rulfex::server::JsonTextWriter;

using Write = std::function<void(JsonTextWriter &)>;
// Registered as a metatype so that a QTest data column can hold a Write and QFETCH can take it
// back out.
Q_DECLARE_METATYPE(Write)

class TestJsonTextWriter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void valueReadsBack_data();
    void valueReadsBack();
    void nestingReadsBack();
    void takeStartsAgain();
};

void TestJsonTextWriter::valueReadsBack_data()
{
    QTest::addColumn<Write>("write");
    QTest::addColumn<QJsonValue>("expected");
    // The string is captured by copy because the write runs later, in valueReadsBack(), when this
    // function's locals are gone.
    const auto text = [](const QString &value) {
        return Write([value](JsonTextWriter &out) { out.value(value); });
    };
    QTest::newRow("plain text") << text(QStringLiteral("ADMIN")) << QJsonValue("ADMIN");
    // QString() is a null string, and it must still come out as "" and not as the JSON null.
    QTest::newRow("empty text") << text(QString()) << QJsonValue("");
    QTest::newRow("quote and backslash")
        << text(QStringLiteral("a\"b\\c/d")) << QJsonValue(QStringLiteral("a\"b\\c/d"));
    const QString controls = QStringLiteral("\n\r\t\b\f") + QChar(0x01) + QChar(0x1f) + QChar(0x7f);
    QTest::newRow("control characters") << text(controls) << QJsonValue(controls);
    // U+1F600 lies above U+FFFF, so the QString holds it as two surrogates that must reach the
    // UTF-8 text as one character.
    const QString accents = QStringLiteral("Menú Compañía € ") + QString::fromUcs4(U"\U0001F600");
    QTest::newRow("outside ASCII") << text(accents) << QJsonValue(accents);
    const auto utf8 = [](const QString &value) {
        return Write([value](JsonTextWriter &out) { out.utf8Value(value.toUtf8()); });
    };
    QTest::newRow("UTF-8 plain text") << utf8(QStringLiteral("ADMIN")) << QJsonValue("ADMIN");
    QTest::newRow("UTF-8 empty text") << utf8(QString()) << QJsonValue("");
    // Starts with an escape, has single plain letters between escapes and ends in a multi-byte
    // run, so a slip at either edge of a run would lose or repeat characters.
    QTest::newRow("UTF-8 escapes between runs")
        << utf8(QStringLiteral("\"a\"b\\") + controls + accents)
        << QJsonValue(QStringLiteral("\"a\"b\\") + controls + accents);
    QTest::newRow("zero") << Write([](JsonTextWriter &out) { out.value(qint64(0)); })
                          << QJsonValue(0);
    QTest::newRow("negative") << Write([](JsonTextWriter &out) { out.value(qint64(-32768)); })
                              << QJsonValue(-32768);
    // 2^53 - 1, the end of the range in which a double holds each integer exactly.
    QTest::newRow("large") << Write([](JsonTextWriter &out) {
        out.value(qint64(9007199254740991));
    }) << QJsonValue(qint64(9007199254740991));
    // The one qint64 whose magnitude does not fit a qint64: negating it before printing its digits
    // would overflow.
    QTest::newRow("smallest") << Write([](JsonTextWriter &out) {
        out.value(std::numeric_limits<qint64>::min());
    }) << QJsonValue(std::numeric_limits<qint64>::min());
    // 0.1 has no exact binary form, so it compares equal only if enough digits are written to give
    // the same double back.
    QTest::newRow("fraction") << Write([](JsonTextWriter &out) { out.value(0.1); })
                              << QJsonValue(0.1);
    QTest::newRow("huge") << Write([](JsonTextWriter &out) { out.value(1e300); })
                          << QJsonValue(1e300);
    // JSON has no literal for NaN, so null is expected in its place and the text stays readable.
    QTest::newRow("not a number") << Write([](JsonTextWriter &out) {
        out.value(std::numeric_limits<double>::quiet_NaN());
    }) << QJsonValue(QJsonValue::Null);
    QTest::newRow("true") << Write([](JsonTextWriter &out) { out.value(true); })
                          << QJsonValue(true);
    QTest::newRow("false") << Write([](JsonTextWriter &out) { out.value(false); })
                           << QJsonValue(false);
    QTest::newRow("null") << Write([](JsonTextWriter &out) { out.null(); })
                          << QJsonValue(QJsonValue::Null);
}

void TestJsonTextWriter::valueReadsBack()
{
    QFETCH(Write, write);
    QFETCH(QJsonValue, expected);
    JsonTextWriter out;
    // QJsonDocument holds an array or an object at the top, so the single value is wrapped in an
    // array.
    out.beginArray();
    write(out);
    out.endArray();
    const QByteArray text = out.take();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, text.constData());
    QCOMPARE(document.array(), QJsonArray {expected});
}

void TestJsonTextWriter::nestingReadsBack()
{
    JsonTextWriter out;
    out.beginObject();
    out.key("nombre");
    out.value(QStringLiteral("gn_gmenu"));
    out.key("vacio");
    // An empty array followed by another key: no comma may appear inside it, and one must follow
    // it.
    out.beginArray();
    out.endArray();
    out.key("filas");
    out.beginArray();
    for (int row = 0; row < 3; ++row) {
        out.beginArray();
        out.value(qint64(row));
        out.null();
        out.beginObject();
        out.endObject();
        out.endArray();
    }
    out.endArray();
    out.key("ultimo");
    out.value(true);
    out.endObject();
    const QByteArray text = out.take();

    QJsonArray rows;
    for (int row = 0; row < 3; ++row)
        rows.append(QJsonArray {row, QJsonValue::Null, QJsonObject {}});
    // QJsonObject compares without regard to key order, so this checks content and nesting, not
    // the order the keys were written in.
    const QJsonObject expected {{QStringLiteral("nombre"), QStringLiteral("gn_gmenu")},
                                {QStringLiteral("vacio"), QJsonArray {}},
                                {QStringLiteral("filas"), rows},
                                {QStringLiteral("ultimo"), true}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, text.constData());
    QCOMPARE(document.object(), expected);
}

void TestJsonTextWriter::takeStartsAgain()
{
    JsonTextWriter out;
    out.beginArray();
    out.value(qint64(1));
    out.endArray();
    QCOMPARE(out.take(), QByteArray("[1]"));
    // Had take() left text or a pending comma behind, this second array would not come out as
    // exactly [2].
    out.beginArray();
    out.value(qint64(2));
    out.endArray();
    QCOMPARE(out.take(), QByteArray("[2]"));
}

QTEST_GUILESS_MAIN(TestJsonTextWriter)
#include "tst_jsontextwriter.moc"
