// How a client's text is placed for PostgreSQL to parse, and what a plan may read and do before
// it runs, without a database.

#include "server/PgClientStatement.h"

#include <QTest>

using namespace rulfex::server;

// Feeds fixed inputs to two steps that stand between a client's statement and the database. The
// first test compares the exact text clientQueryText returns. The second takes a plan written as
// JSON through planReads and passes the result to planRefusal with the permitted tables and a
// provider name; an empty answer means the plan may run. Each test gets its rows from the _data
// function of the same name and keeps no state between them.
class TestPgClientStatement : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void queryText_data();
    void queryText();
    void planRefusal_data();
    void planRefusal();
};

void TestPgClientStatement::queryText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("placed");
    const QString head = QStringLiteral("SELECT * FROM (\n");
    // The line break before the parenthesis matters: in "select 1 -- fin" the comment would
    // otherwise run on and swallow the closing parenthesis and the alias.
    const QString tail = QStringLiteral("\n) AS rulfex_consulta");
    QTest::newRow("plain") << "select 1" << head + "select 1" + tail;
    QTest::newRow("trailing semicolon") << "select 1;" << head + "select 1" + tail;
    QTest::newRow("semicolons and blanks") << "select 1 ; ;\n\t " << head + "select 1" + tail;
    QTest::newRow("line comment at the end")
        << "select 1 -- fin" << head + "select 1 -- fin" + tail;
    // Only semicolons at the end are dropped. One in the middle stays inside the parentheses,
    // where PostgreSQL finds a syntax error instead of a second statement.
    QTest::newRow("semicolon inside stays")
        << "select 1; delete from t" << head + "select 1; delete from t" + tail;
    QTest::newRow("only semicolons") << ";;" << head + tail;
}

void TestPgClientStatement::queryText()
{
    QFETCH(QString, text);
    QFETCH(QString, placed);
    QCOMPARE(clientQueryText(text), placed);
}

void TestPgClientStatement::planRefusal_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("tables");
    QTest::addColumn<QString>("refusal"); // part of the message; empty when the plan may run

    const QStringList menu {QStringLiteral("gn_gmenu")};
    QTest::newRow("own table") << QByteArray(
        R"([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "gn_gmenu"}}])")
                               << menu << QString();
    // The permitted list says GN_EMPRE and the plan gn_empre, so names have to match whatever
    // their case.
    QTest::newRow("own table in upper case")
        << QByteArray(R"([{"Plan": {"Node Type": "Seq Scan", "Relation Name": "gn_empre"}}])")
        << QStringList {QStringLiteral("GN_EMPRE")} << QString();
    QTest::newRow("no table at all")
        << QByteArray(R"([{"Plan": {"Node Type": "Result"}}])") << menu << QString();
    // gn_usuar sits two "Plans" levels down, beside a permitted table, so looking at the top node
    // or its direct children is not enough.
    QTest::newRow("another table deep in the plan")
        << QByteArray(R"([{"Plan": {"Node Type": "Hash Join", "Plans": [
             {"Node Type": "Seq Scan", "Relation Name": "gn_gmenu"},
             {"Node Type": "Hash", "Plans": [
               {"Node Type": "Index Scan", "Relation Name": "gn_usuar"}]}]}}])")
        << menu << "lee la tabla gn_usuar";
    QTest::newRow("function as a row source")
        << QByteArray(R"([{"Plan": {"Node Type": "Function Scan",
             "Function Name": "pg_show_all_settings"}}])")
        << menu << "lee filas de la función pg_show_all_settings";
    QTest::newRow("row locks") << QByteArray(R"([{"Plan": {"Node Type": "LockRows", "Plans": [
             {"Node Type": "Seq Scan", "Relation Name": "gn_gmenu"}]}}])")
                               << menu << "sin bloqueo de filas";
    // The table is a permitted one, so the node type alone must cause the refusal.
    QTest::newRow("a write") << QByteArray(
        R"([{"Plan": {"Node Type": "ModifyTable", "Relation Name": "gn_gmenu"}}])")
                             << menu << "solo se admiten consultas de lectura";
    QTest::newRow("not a plan") << QByteArray("no es json") << menu << "no se pudo leer el plan";
    // Valid JSON without a plan counts as unreadable, unlike the "Result" row above, which is a
    // plan that reads no table and may run.
    QTest::newRow("an empty plan list") << QByteArray("[]") << menu << "no se pudo leer el plan";
}

void TestPgClientStatement::planRefusal()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, tables);
    QFETCH(QString, refusal);
    // The full qualification is needed because inside this class the plain name planRefusal finds
    // the test method, which hides the function under test.
    const QString told
        = rulfex::server::planRefusal(planReads(plan), tables, QStringLiteral("DtsPGnGmenu"));
    if (refusal.isEmpty()) {
        QCOMPARE(told, QString());
    } else {
        QVERIFY2(told.startsWith(QStringLiteral("Consulta rechazada (DtsPGnGmenu): ")),
                 qPrintable(told));
        QVERIFY2(told.contains(refusal), qPrintable(told));
    }
}

QTEST_GUILESS_MAIN(TestPgClientStatement)
#include "tst_pgclientstatement.moc"
