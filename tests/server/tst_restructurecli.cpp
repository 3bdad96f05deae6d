// The rulfex-server commands `menu copy` and `menu move`, run in process on a real SQLite file:
// what they print, their exit codes, and that nothing is stored when they refuse.

#include "ServerCommandRun.h"
#include "ServerFixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Runs the two restructuring commands once per data row, against a database that init() builds
// anew from these rows. commands() adds the database's path to the row's arguments, runs the
// command in process and compares the exit code and a part of the output. On success it then looks
// for one node that must exist; on a refusal it compares snapshots taken before and after. The
// expected codes depend on these rows, so a change here shifts the numbers in commands_data().
const QList<QVariantList> fixtureRows {
    {1, "001", "Administración", "0", QVariant()},
    {1, "001001", "Seguridad", "001", QVariant()},
    {1, "001001001", "Grupos de Usuarios", "001001", "ZGnGusua"},
    {1, "002", "Ventas", "0", QVariant()},
    {1, "003", "Profundo", "0", QVariant()},
    {1, "00300000000000000001", "Hoja larga", "003", QVariant()},
    {2, "001", "ventas", "0", QVariant()},
};

} // namespace

// Qt Test calls init() and cleanup() around each data row, not once per function, so no row sees
// what an earlier one stored.
class TestRestructureCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commands_data();
    void commands();

private:
    // Declared before m_db, so it is destroyed after it: the directory is removed once the fixture
    // is gone.
    QTemporaryDir m_dir;
    // Raised before use, so the files are menu-1.sqlite, menu-2.sqlite and so on, and no two rows
    // share one.
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
};

void TestRestructureCli::init()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    QVERIFY2(m_db->addGroups(2, error), qPrintable(error));
    // A row holds group, code, name, parent's code and program. A child's code starts with its
    // parent's, and "0" as the parent marks the top level.
    QVERIFY2(m_db->addMenuRows(fixtureRows, error), qPrintable(error));
}

void TestRestructureCli::cleanup()
{
    m_db.reset();
}

// The exit codes fall into three sets: 0 when the command did its work, 1 when the menu's rules or
// data refuse it, and 2 when the arguments themselves are wrong.
void TestRestructureCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --db DB
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a part of stdout on 0, of stderr otherwise
    QTest::addColumn<QString>("stored"); // "group:code" that exists afterwards, if any

    // Group 2 already uses 001 for "ventas", so the branch's root becomes 002 and the codes below
    // it change their prefix: 001001001 turns into 002001001.
    QTest::newRow("copy a branch to another group")
        << QStringList {"menu", "copy", "--from-group", "1", "--node", "001", "--to-group", "2"}
        << 0 << "001001001\t002001001"
        << "2:002001001";
    // Node 002 has no children, so the copied root takes its first child code, 002001, and its
    // child 001001001 becomes 002001001.
    QTest::newRow("copy a branch under a node") << QStringList {"menu",
                                                                "copy",
                                                                "--from-group",
                                                                "1",
                                                                "--node",
                                                                "001001",
                                                                "--to-group",
                                                                "1",
                                                                "--under",
                                                                "002"}
                                                << 0 << "001001\t002001"
                                                << "1:002001001";
    // "Ventas" finds group 2's "ventas", so names match whatever their case: of six nodes one
    // merges and five are created. The existing node keeps 001, which moves "Administración" and
    // its branch to 002.
    QTest::newRow("merge a whole group")
        << QStringList {"menu", "copy", "--from-group", "1", "--to-group", "2", "--merge"} << 0
        << "5 creado(s), 1 fusionado(s)"
        << "2:002001001";
    // Group 2's single node goes first, so the six copies can keep the codes they have in group 1.
    QTest::newRow("replace a whole group")
        << QStringList {"menu", "copy", "--from-group", "1", "--to-group", "2", "--replace"} << 0
        << "1 nodo(s) borrado(s), 6 creado(s)"
        << "2:00300000000000000001";
    // The top level holds 001, 002 and 003, so the moved node gets 004 and its child 004001.
    QTest::newRow("move to the top")
        << QStringList {"menu", "move", "--group", "1", "--node", "001001", "--top"} << 0
        << "001001001\t004001"
        << "1:004001";
    // The message shows the branch's new root, while the stored column checks its child, so both
    // the root and what hangs from it are covered.
    QTest::newRow("move under another area")
        << QStringList {"menu", "move", "--group", "1", "--node", "001001", "--under", "002"} << 0
        << "movida a 002001"
        << "1:002001001";

    // Group 1's long leaf has 20 digits, the width of cod_menu. Under 001 its three-digit prefix
    // 003 would grow to six digits, giving 23.
    QTest::newRow("copy that would overflow") << QStringList {"menu",
                                                              "copy",
                                                              "--from-group",
                                                              "1",
                                                              "--node",
                                                              "003",
                                                              "--to-group",
                                                              "1",
                                                              "--under",
                                                              "001"}
                                              << 1 << "Sobrepas Numero De Digitos" << QString();
    QTest::newRow("move under its own descendant")
        << QStringList {"menu", "move", "--group", "1", "--node", "001", "--under", "001001"} << 1
        << "debajo de sí mismo" << QString();
    // 001001001 carries a program, and such an entry can't have children.
    QTest::newRow("move under a program entry")
        << QStringList {"menu", "move", "--group", "1", "--node", "002", "--under", "001001001"}
        << 1 << "opción de programa" << QString();
    QTest::newRow("copy from a group that does not exist")
        << QStringList {"menu", "copy", "--from-group", "9", "--node", "001", "--to-group", "1"}
        << 1 << "grupo de usuarios 9 no existe" << QString();

    // Without --node the whole group is copied, and the command wants to be told what to do with
    // the menu already there.
    QTest::newRow("whole group without a mode")
        << QStringList {"menu", "copy", "--from-group", "1", "--to-group", "2"} << 2
        << "--replace o --merge" << QString();
    QTest::newRow("whole group with both modes") << QStringList {"menu",
                                                                 "copy",
                                                                 "--from-group",
                                                                 "1",
                                                                 "--to-group",
                                                                 "2",
                                                                 "--merge",
                                                                 "--replace"}
                                                 << 2 << "uno solo" << QString();
    // The reverse case: --merge and --replace belong to whole groups and are refused once --node
    // names a branch.
    QTest::newRow("a branch with a mode") << QStringList {"menu",
                                                          "copy",
                                                          "--from-group",
                                                          "1",
                                                          "--node",
                                                          "001",
                                                          "--to-group",
                                                          "2",
                                                          "--merge"}
                                          << 2 << "sin --node" << QString();
    QTest::newRow("whole group under a node") << QStringList {"menu",
                                                              "copy",
                                                              "--from-group",
                                                              "1",
                                                              "--to-group",
                                                              "2",
                                                              "--under",
                                                              "001",
                                                              "--merge"}
                                              << 2 << "--under solo vale con --node" << QString();
    QTest::newRow("group that is no number")
        << QStringList {"menu", "copy", "--from-group", "uno", "--node", "001", "--to-group", "2"}
        << 2 << "debe ser un número" << QString();
    // Nothing is assumed when neither --top nor --under is given.
    QTest::newRow("move without a target")
        << QStringList {"menu", "move", "--group", "1", "--node", "001"} << 2 << "--top"
        << QString();
    QTest::newRow("move with both targets")
        << QStringList {"menu", "move", "--group", "1", "--node", "001", "--top", "--under", "002"}
        << 2 << "uno solo" << QString();
    QTest::newRow("move without a node")
        << QStringList {"menu", "move", "--group", "1", "--top"} << 2 << "--node" << QString();
}

void TestRestructureCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, stored);
    // Taken before the command runs, as the reference for the refusals.
    const QStringList before = m_db->snapshot();
    // The option goes in after the two command words: {"menu", "copy", "--from-group", ...}
    // becomes {"menu", "copy", "--db", path, "--from-group", ...}. The name must be inserted
    // before its value for the indexes 2 and 3 to fit.
    arguments.insert(2, QStringLiteral("--db"));
    arguments.insert(3, m_db->path());
    const ServerCommandRun run = runServerCli(arguments);
    QCOMPARE(run.exitCode, exitCode);
    const QString &out = run.out;
    const QString &err = run.err;
    // Successful commands report on stdout and refused ones on stderr, so a message on the wrong
    // stream fails the row.
    const QString &shown = exitCode == 0 ? out : err;
    QVERIFY2(shown.contains(output), qPrintable(out + err));
    // A refused command must leave the stored data as it was. The return matters too, since these
    // rows have an empty "stored" column.
    if (exitCode != 0) {
        QCOMPARE(m_db->snapshot(), before);
        return;
    }
    // "2:002001001" splits into group 2 and code 002001001. A row that expects exit code 0 must
    // fill this column, because key.at(1) needs the second part.
    const QStringList key = stored.split(QLatin1Char(':'));
    QCOMPARE(m_db->value(QStringLiteral("select count(*) from gn_gmenu where cod_gusu = ? and "
                                        "cod_menu = ?"),
                         {key.at(0).toInt(), key.at(1)})
                 .toInt(),
             1);
}

QTEST_GUILESS_MAIN(TestRestructureCli)
#include "tst_restructurecli.moc"
