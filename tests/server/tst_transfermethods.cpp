// The menu server's export and import methods through the in-process binding, signed in as a real
// user of the menu suite: the files and plans they answer, what an import stores and records,
// and refusals (an auditor importing, bad arguments, a file that cannot be imported) that store
// nothing.

#include "ServerFixture.h"

#include "server/MenuServer.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Calls ExportarMenu, PlanearImportacion and ImportarMenu by name against a new database for every
// data row. init() builds that database, call() signs in and returns the method's answer, and
// cleanup() drops it. Comparing the fixture's snapshot() before and after shows that exports,
// plans and refusals leave the data as it was, while a real import is checked by querying the
// tables. planText() flattens the nested answer of a plan or import so that a row can state it as
// one string.
const QString serverName = QStringLiteral("ZGnGmenu.ZGnGmenuDmr");

// Group 2's menu as its CSV export writes it.
const QByteArray salesCsv = "grupo,codigo,nombre,padre,programa\r\n"
                            "2,009,Solo ventas,0,\r\n"
                            "2,009001,Grupos,009,ZGnGusua\r\n";

// An import's answer as text: "-removed", then each created node as "code<fileCode", then each
// re-coded branch as "name:old>new", then "from group".
QString planText(const QVariant &answer)
{
    const QVariantList parts = answer.toList();
    // A wrong size comes back as text, so the caller's QCOMPARE shows it, and the at() calls below
    // stay within range.
    if (parts.size() != 5)
        return QStringLiteral("(respuesta de %1 partes)").arg(parts.size());
    QStringList words {QLatin1Char('-') + parts.at(0).toString()};
    for (const QVariant &node : parts.at(1).toList()) {
        const QVariantList fields = node.toList();
        // Field 0 is the code the node gets and field 4 the one it had in the file, so 002<009 is
        // a node re-coded from 009. value() gives an empty text for a field that is not there.
        words.append(fields.value(0).toString() + QLatin1Char('<') + fields.value(4).toString());
    }
    for (const QVariant &branch : parts.at(2).toList()) {
        const QVariantList fields = branch.toList();
        // The three texts go in with one arg() call, so a % sign and digit inside a branch's name
        // are not taken for a place to fill.
        words.append(QStringLiteral("%1:%2>%3")
                         .arg(fields.value(0).toString(),
                              fields.value(1).toString(),
                              fields.value(2).toString()));
    }
    // With an empty fifth part the text ends in a space, which is why the expected answers for CSV
    // files end in "from 2 ".
    words.append(QStringLiteral("from %1 %2").arg(parts.at(3).toString(), parts.at(4).toString()));
    return words.join(QLatin1Char(' '));
}

} // namespace

class TestTransferMethods : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void exportWritesTheGroupsFile_data();
    void exportWritesTheGroupsFile();
    void planAndImport_data();
    void planAndImport();
    void refusalStoresNothing_data();
    void refusalStoresNothing();

private:
    QVariant call(const QString &user, const QString &method, const QVariantList &arguments);

    // Declared before m_db so that it is destroyed after it: the directory goes only once the
    // fixture that uses a file in it is gone.
    QTemporaryDir m_dir;
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
};

void TestTransferMethods::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must come before the first call(), which connects to the server by its name.
    rulfex::server::registerMenuServer();
}

void TestTransferMethods::init()
{
    m_db = std::make_unique<ServerFixture>();
    QString error;
    // The counter goes up first, so the files are menu-1.sqlite, menu-2.sqlite and so on, and no
    // row meets what an earlier one stored.
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    QVERIFY2(m_db->fillMenuSuite(QString(), error), qPrintable(error));
}

void TestTransferMethods::cleanup()
{
    m_db.reset();
}

// Connects and logs in anew for each call, so one test can act as several users. The answer comes
// back through an extra last argument passed by reference, which callers leave out of their list.
// A refusal is not caught here and reaches the caller as an exception.
QVariant
TestTransferMethods::call(const QString &user, const QString &method, const QVariantList &arguments)
{
    const auto client
        = rulfex::connectAppServer({QStringLiteral("local"), m_db->path(), {}, serverName});
    client->login(user, QString());
    rulfex::CallArgs args;
    for (const QVariant &value : arguments)
        args.append({value, false});
    args.append({QVariant(), true});
    client->callMethod(method, args);
    return args.constLast().value;
}

void TestTransferMethods::exportWritesTheGroupsFile_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("format");
    // Only the beginning is compared: the whole of group 2's CSV, but just the first key of the
    // JSON.
    QTest::addColumn<QByteArray>("start");

    QTest::newRow("csv for an administrator") << "OPERA" << 2 << "CSV" << salesCsv;
    QTest::newRow("csv for an auditor, any case") << "AUDIT" << 2 << "csv" << salesCsv;
    QTest::newRow("json") << "AUDIT" << 1 << "JSON" << QByteArray("{\n    \"formato\": ");
}

void TestTransferMethods::exportWritesTheGroupsFile()
{
    QFETCH(QString, user);
    QFETCH(int, group);
    QFETCH(QString, format);
    QFETCH(QByteArray, start);
    const QStringList before = m_db->snapshot();
    const QVariant answer = call(user, QStringLiteral("ExportarMenu"), {group, format});
    // Checked before toByteArray(), which would also convert a text answer and hide the wrong
    // type.
    QCOMPARE(answer.metaType().id(), QMetaType::QByteArray);
    QVERIFY2(answer.toByteArray().startsWith(start), answer.toByteArray().constData());
    // What the export wrote plans back into the same group under the same codes.
    const QVariant plan = call(
        user, QStringLiteral("PlanearImportacion"), {group, answer, QStringLiteral("REEMPLAZAR")});
    const QVariantList created = plan.toList().value(1).toList();
    QCOMPARE(created.size(),
             m_db->value("select count(*) from gn_gmenu where cod_gusu = ?", {group}).toInt());
    // Covers both calls above, the export and the plan.
    QCOMPARE(m_db->snapshot(), before);
}

void TestTransferMethods::planAndImport_data()
{
    QTest::addColumn<int>("group");
    // A QVariant, because the file may be sent as bytes or as text.
    QTest::addColumn<QVariant>("content");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("codes"); // group's codes after the import

    // Group 1's five codes before any import; replacing them all gives the -5 of the first row.
    const QString adminCodes = QStringLiteral("001 001001 001001001 002 002001");
    QTest::newRow("replace a menu with another group's") << 1 << QVariant(salesCsv) << "REEMPLAZAR"
                                                         << "-5 009<009 009001<009001 from 2 "
                                                         << "009 009001";
    QTest::newRow("merge beside free codes, sent as text")
        << 1 << QVariant(QString::fromUtf8(salesCsv)) << "FUSIONAR"
        << "-0 009<009 009001<009001 from 2 " << adminCodes + QStringLiteral(" 009 009001");
    // Group 2 already has 009, so the file's 009 becomes 002 and its child 009001 follows as
    // 002001. The nodes stored before keep their codes.
    QTest::newRow("merge into the group itself re-codes the clash")
        << 2 << QVariant(salesCsv) << "fusionar"
        << "-0 002<009 002001<009001 Solo ventas:009>002 from 2 "
        << "002 002001 009 009001";
    // 0021 begins with 002 but has parent 0, so it is an area of its own. It must keep its code
    // and not be taken for a child of the re-coded 002.
    QTest::newRow("an area kept beside a re-coded one that begins its code")
        << 2
        << QVariant(QByteArray("grupo,codigo,nombre,padre,programa\r\n2,009,Otra,0,\r\n"
                               "2,0021,Cuatro,0,\r\n"))
        << "FUSIONAR"
        << "-0 002<009 0021<0021 Otra:009>002 from 2 "
        << "002 0021 009 009001";
}

void TestTransferMethods::planAndImport()
{
    QFETCH(int, group);
    QFETCH(QVariant, content);
    QFETCH(QString, mode);
    QFETCH(QString, answer);
    QFETCH(QString, codes);
    const QStringList before = m_db->snapshot();
    // The plan and the import below are held to the same expected text: the plan must foretell
    // exactly what the import does.
    QCOMPARE(planText(call(QStringLiteral("OPERA"),
                           QStringLiteral("PlanearImportacion"),
                           {group, content, mode})),
             answer);
    QCOMPARE(m_db->snapshot(), before);

    QCOMPARE(planText(call(
                 QStringLiteral("OPERA"), QStringLiteral("ImportarMenu"), {group, content, mode})),
             answer);
    QStringList stored;
    // The query gives one row with one column. The inner select sorts the codes as text before
    // they are joined, so 001001 comes between 001 and 002.
    for (const QVariant &row :
         m_db->row("select group_concat(cod_menu, ' ') from (select cod_menu from gn_gmenu "
                   "where cod_gusu = ? order by cod_menu)",
                   {group}))
        stored.append(row.toString());
    QCOMPARE(stored.join(QString()), codes);
    // Every node created is in the history, stamped with the session's user.
    QCOMPARE(m_db->value("select count(*) from gn_hmenu where cod_gusu = ? and usu_hist = 'OPERA' "
                         "and acc_hist = 'A' and ord_hist = 'menu import'",
                         {group})
                 .toInt(),
             2);
}

void TestTransferMethods::refusalStoresNothing_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments"); // the answer argument is added by reference
    // A fragment that the exception's message must contain, not the whole message.
    QTest::addColumn<QString>("refusal");

    QByteArray unknownProgram = salesCsv;
    // Changes only the program of 009001, so the refusal has to name that node.
    unknownProgram.replace("ZGnGusua", "NOEXISTE");
    QByteArray brokenTree = salesCsv;
    brokenTree.replace("009001,Grupos,009", "009001,Grupos,008");

    // The same user may export and plan, as the export test does; only the import is refused.
    QTest::newRow("an auditor imports")
        << "AUDIT"
        << "ImportarMenu" << QVariantList {1, salesCsv, "REEMPLAZAR"} << "auditor no puede";
    QTest::newRow("an unknown program")
        << "OPERA"
        << "ImportarMenu" << QVariantList {1, unknownProgram, "FUSIONAR"}
        << "El programa NOEXISTE del nodo 009001";
    QTest::newRow("a broken tree, named by its line")
        << "OPERA"
        << "ImportarMenu" << QVariantList {1, brokenTree, "REEMPLAZAR"} << "(línea 3";
    QTest::newRow("a file that is not ours")
        << "OPERA"
        << "PlanearImportacion" << QVariantList {1, QByteArray("nombre;clave\n"), "FUSIONAR"}
        << "no es un archivo de menú";
    QTest::newRow("an empty file")
        << "OPERA"
        << "ImportarMenu" << QVariantList {1, QByteArray("  \n"), "FUSIONAR"} << "vacío";
    QTest::newRow("an unknown group")
        << "OPERA"
        << "ImportarMenu" << QVariantList {77, salesCsv, "FUSIONAR"} << "77 no existe";
    QTest::newRow("an unknown mode")
        << "OPERA"
        << "ImportarMenu" << QVariantList {1, salesCsv, "AÑADIR"} << "REEMPLAZAR o FUSIONAR";
    QTest::newRow("an unknown format")
        << "AUDIT"
        << "ExportarMenu" << QVariantList {1, "XML"} << "use JSON o CSV";
    // call() adds the answer argument, so the method receives three where it expects four.
    QTest::newRow("too few arguments")
        << "OPERA"
        << "PlanearImportacion" << QVariantList {1, salesCsv} << "espera 4";
}

void TestTransferMethods::refusalStoresNothing()
{
    QFETCH(QString, user);
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    QFETCH(QString, refusal);
    const QStringList before = m_db->snapshot();
    try {
        call(user, method, arguments);
        // Reached only if the call returned. Another type of exception would not be caught below
        // and would also fail the test.
        QFAIL("the method was not refused");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(refusal), qPrintable(e.message()));
    }
    QCOMPARE(m_db->snapshot(), before);
}

QTEST_GUILESS_MAIN(TestTransferMethods)
#include "tst_transfermethods.moc"
