// The texts of the load entry points: the extra-parameter cutter, the version-and-date cut and
// the run-time string-to-integer conversion.

#include "module/ParametrosCarga.h"
#include "platform/dataset/Exception.h"

#include <QTest>

// Each _data slot fills the table for the slot it is named after, and QFETCH looks its cells up by
// column name and type, so a renamed or retyped column must change in both.
class TestParametrosCarga : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cutter_data();
    void cutter();
    void blankLineIsNotCut();
    void longLine();
    void lineBeyondTheHostsLimit();
    void versionAndDate_data();
    void versionAndDate();
    void stringToInteger_data();
    void stringToInteger();
};

// The column hpv holds the text expected to stay in the line after the cut: the last entry that
// begins with "and" in any letter case, or an empty string when no entry does.
void TestParametrosCarga::cutter_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("hpv");

    const QString q = QStringLiteral("\"");
    QTest::newRow("three words, one blank")
        << QStringLiteral("uno dos tres") << QStringList {"uno", "dos", "tres"} << QString();
    QTest::newRow("three words, several blanks")
        << QStringLiteral("uno   dos    tres") << QStringList {"uno", "dos", "tres"} << QString();
    QTest::newRow("quoted entry between words")
        << QStringLiteral("uno %1dos tres%1 cuatro").arg(q)
        << QStringList {"uno", "dos tres", "cuatro"} << QString();
    QTest::newRow("quoted entry trimmed, inner blanks kept")
        << QStringLiteral("%1  a  b  %1").arg(q) << QStringList {"a  b"} << QString();
    QTest::newRow("quote directly followed by a word")
        << QStringLiteral("%1a b%1cd").arg(q) << QStringList {"a b", "cd"} << QString();
    // A blank at the very start does yield an entry, an empty one, in contrast to extra blanks
    // between words.
    QTest::newRow("leading blank gives an empty first entry")
        << QStringLiteral(" uno dos") << QStringList {"", "uno", "dos"} << QString();
    QTest::newRow("empty quotes") << QStringLiteral("uno %1%1 dos").arg(q)
                                  << QStringList {"uno", "", "dos"} << QString();
    // Without a closing quote the text is cut at blanks as usual, and the lone quote leaves an
    // empty entry in front.
    QTest::newRow("opening quote without closing")
        << QStringLiteral("%1uno dos").arg(q) << QStringList {"", "uno", "dos"} << QString();
    QTest::newRow("quoted condition starting with and")
        << QStringLiteral("x %1and x = 1%1").arg(q) << QStringList {"x", "and x = 1"}
        << QStringLiteral("and x = 1");
    // What counts is the first three letters in any case, not a whole word: AnD y qualifies first,
    // Andes then replaces it, and z leaves it alone.
    QTest::newRow("plain word Andes, later one wins")
        << QStringLiteral("%1AnD y%1 Andes z").arg(q) << QStringList {"AnD y", "Andes", "z"}
        << QStringLiteral("Andes");
    QTest::newRow("duplicates kept in order")
        << QStringLiteral("a b a") << QStringList {"a", "b", "a"} << QString();
    QTest::newRow("tab stays inside an entry")
        << QStringLiteral("a\tb c") << QStringList {"a\tb", "c"} << QString();
    // The quote closes ab and opens cd, so one unbroken run of characters yields two entries.
    QTest::newRow("quote after characters of a word ends the word")
        << QStringLiteral("ab%1cd%1 e").arg(q) << QStringList {"ab", "cd", "e"} << QString();
    QTest::newRow("single word") << QStringLiteral("solo") << QStringList {"solo"} << QString();
}

void TestParametrosCarga::cutter()
{
    QFETCH(QString, line);
    QFETCH(QStringList, entries);
    QFETCH(QString, hpv);
    QString inPlace = line;
    // An entry already in the list must be gone after the cut; were the new ones appended,
    // anterior would come first and the comparison would fail.
    QStringList list {QStringLiteral("anterior")};
    CortarParametros(inPlace, list);
    QCOMPARE(list, entries);
    QCOMPARE(inPlace, hpv);
}

// A line of blanks and tabs leaves both arguments as they were, so a caller's earlier entries
// survive, whereas a cut line replaces them.
void TestParametrosCarga::blankLineIsNotCut()
{
    QString line = QStringLiteral("   \t ");
    QStringList list {QStringLiteral("anterior")};
    CortarParametros(line, list);
    QCOMPARE(line, QStringLiteral("   \t "));
    QCOMPARE(list, QStringList {QStringLiteral("anterior")});
}

void TestParametrosCarga::longLine()
{
    // One word of the longest length the host hands over, and many short ones.
    QString word(32767, QLatin1Char('x'));
    QStringList list;
    CortarParametros(word, list);
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().size(), 32767);

    // The last repeat ends in a blank too, so exactly 10000 entries means that a trailing blank
    // adds no empty one and that the long word from before is gone.
    QString many = QStringLiteral("ab ").repeated(10000);
    CortarParametros(many, list);
    QCOMPARE(list.size(), 10000);
}

// The host promises less than 32,768 characters; a longer line is still cut whole.
void TestParametrosCarga::lineBeyondTheHostsLimit()
{
    QString word(1000000, QLatin1Char('x'));
    QStringList list;
    CortarParametros(word, list);
    QCOMPARE(list, QStringList {QString(1000000, QLatin1Char('x'))});
    QCOMPARE(word, QString());

    // Each repeat gives "uno", "dos tres" and "and", the last cut off straight after the closing
    // quote: 50000 times 3 makes 150000 entries, and the final three start at index 149997.
    QString mixed = QStringLiteral("uno \"dos tres\"and ").repeated(50000);
    CortarParametros(mixed, list);
    QCOMPARE(list.size(), 150000);
    QCOMPARE(
        list.mid(149997),
        QStringList({QStringLiteral("uno"), QStringLiteral("dos tres"), QStringLiteral("and")}));
    QCOMPARE(mixed, QStringLiteral("and"));
}

void TestParametrosCarga::versionAndDate_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("date");
    QTest::newRow("two pieces") << "5.2;2026-12-01"
                                << "5.2"
                                << "2026-12-01";
    QTest::newRow("three pieces") << "5.2;2026-12-01;extra"
                                  << "5.2"
                                  << "2026-12-01";
    QTest::newRow("leading semicolon") << ";2026-12-01"
                                       << ""
                                       << "2026-12-01";
    QTest::newRow("no semicolon") << "5.2"
                                  << "5.2"
                                  << "";
    QTest::newRow("nothing after the semicolon") << "5.2;"
                                                 << "5.2"
                                                 << "";
    QTest::newRow("empty") << ""
                           << ""
                           << "";
    QTest::newRow("blanks kept") << " 5.2 ; hoy "
                                 << " 5.2 "
                                 << " hoy ";
}

void TestParametrosCarga::versionAndDate()
{
    QFETCH(QString, argument);
    QFETCH(QString, version);
    QFETCH(QString, date);
    // Both start with text that no row expects, so an output left unwritten fails the comparison,
    // even in the rows that expect an empty string.
    QString v = QStringLiteral("x"), d = QStringLiteral("y");
    CortarVersionFecha(argument, v, d);
    QCOMPARE(v, version);
    QCOMPARE(d, date);
}

// For rows with valid false the value cell is only a filler, since stringToInteger() expects an
// exception and does not compare it.
void TestParametrosCarga::stringToInteger_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "800" << true << 800;
    QTest::newRow("leading blanks") << "  42" << true << 42;
    QTest::newRow("negative") << "-5" << true << -5;
    QTest::newRow("hex dollar") << "$FF" << true << 255;
    QTest::newRow("hex 0x") << "0x10" << true << 16;
    QTest::newRow("largest") << "2147483647" << true << 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so negating that literal
    // would start from a wider type.
    QTest::newRow("smallest") << "-2147483648" << true << int(-2147483647 - 1);
    QTest::newRow("too large") << "2147483648" << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
}

void TestParametrosCarga::stringToInteger()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, value);
    if (valid) {
        QCOMPARE(StrToIntRtl(text), value);
    } else {
        // A normal return reaches QFAIL. The check asks for only part of the message, so other
        // text may surround it.
        try {
            StrToIntRtl(text);
            QFAIL("accepted");
        } catch (const rulfex::Exception &e) {
            QVERIFY(e.message().contains(QStringLiteral("no es un valor entero válido")));
        }
    }
}

// No application object is created, so a slot that needs one, for instance for an event loop,
// would require a different main macro.
QTEST_APPLESS_MAIN(TestParametrosCarga)
#include "tst_parametroscarga.moc"
