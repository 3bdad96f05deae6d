// The rulfex-server commands `menu revert` and `menu restore`, run in process on a real SQLite
// file after a `menu copy` that replaced group 2's menu: what they print, their exit codes, and
// that nothing is stored when they refuse.

#include "ServerCommandRun.h"
#include "ServerFixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Tests undoing a recorded change and restoring a single recorded node. init() builds a database
// from these rows and copies group 1 over group 2, which leaves one change of four records in the
// history. commands() then runs the row's command through runCommand() and compares exit code,
// message and stored nodes. The change and record numbers in the data come from that first copy,
// so altering these rows or the copy alters them too.
const QList<QVariantList> fixtureRows {
    {1, "001", "Administración", "0", QVariant()},
    {1, "001001", "Seguridad", "001", QVariant()},
    {1, "002", "Ventas", "0", QVariant()},
    {2, "001", "ventas", "0", QVariant()},
};

// Adds the database option after the two command words and returns the exit code. The list is
// taken by value because it is changed here; out and err are overwritten.
int runCommand(QStringList arguments, const QString &database, QString &out, QString &err)
{
    arguments.insert(2, QStringLiteral("--db"));
    arguments.insert(3, database);
    const ServerCommandRun run = runServerCli(arguments);
    out = run.out;
    err = run.err;
    return run.exitCode;
}

} // namespace

// init() and cleanup() run around each data row, so each one starts from the same history.
class TestRevertCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void commands_data();
    void commands();

private:
    QTemporaryDir m_dir;
    // Gives each row a file of its own, counting from menu-1.sqlite.
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
};

void TestRevertCli::init()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    QVERIFY2(m_db->addGroups(2, error), qPrintable(error));
    QVERIFY2(m_db->addMenuRows(fixtureRows, error), qPrintable(error));
    // Change 1: record 1 removes group 2's "ventas", records 2 to 4 create group 1's copy.
    QString out;
    QString err;
    // If this copy fails, the failed check in init() keeps the row from running on a history that
    // isn't there.
    QCOMPARE(runCommand({"menu", "copy", "--from-group", "1", "--to-group", "2", "--replace"},
                        m_db->path(),
                        out,
                        err),
             0);
}

void TestRevertCli::cleanup()
{
    m_db.reset();
}

void TestRevertCli::commands_data()
{
    QTest::addColumn<QStringList>("arguments"); // after --db DB
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("output"); // a part of stdout on 0, of stderr otherwise
    QTest::addColumn<QString>("stored"); // "group:code:name" stored afterwards, if any
    QTest::addColumn<QString>("gone"); // "group:code" not stored afterwards, if any

    // The copy's records are 1 to 4 and a change goes by the number of its first record, so the
    // undo is change 5. Code 001 gets its old name back, while 001001, which group 2 lacked before
    // the copy, must be gone.
    QTest::newRow("undo the copy") << QStringList {"menu", "revert", "--change", "1"} << 0
                                   << "Cambio 1 deshecho: 3 nodo(s); registrado como el cambio 5."
                                   << "2:001:ventas"
                                   << "2:001001";
    // The copy occupies 001 and 002 in group 2, so the restored node can't return to 001 and takes
    // the next top-level code, 003.
    QTest::newRow("restore the replaced node") << QStringList {"menu", "restore", "--entry", "1"}
                                               << 0 << "en la raíz del menú con el código 003"
                                               << "2:003:ventas" << QString();
    // A redo needs a change that was undone first; this one still stands.
    QTest::newRow("redo of a change still in place")
        << QStringList {"menu", "revert", "--change", "1", "--redo"} << 1
        << "No se puede rehacer el cambio 1" << QString() << QString();
    QTest::newRow("change not recorded") << QStringList {"menu", "revert", "--change", "99"} << 1
                                         << "no existe en el historial" << QString() << QString();
    // Record 2 is the creation of a node, so it holds no removed node to bring back.
    QTest::newRow("restore of an insert") << QStringList {"menu", "restore", "--entry", "2"} << 1
                                          << "es un alta" << QString() << QString();
    // A malformed or missing number is a usage error with exit code 2, unlike the well-formed but
    // unknown 99, which gives 1.
    QTest::newRow("change that is no number")
        << QStringList {"menu", "revert", "--change", "uno"} << 2 << "número de historial"
        << QString() << QString();
    QTest::newRow("revert without a change")
        << QStringList {"menu", "revert"} << 2 << "--change" << QString() << QString();
    QTest::newRow("restore without a record")
        << QStringList {"menu", "restore"} << 2 << "--entry" << QString() << QString();
}

void TestRevertCli::commands()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, output);
    QFETCH(QString, stored);
    QFETCH(QString, gone);
    // Taken after init()'s copy, so a refusal must leave that copy and its result in place.
    const QStringList before = m_db->snapshot();
    QString out;
    QString err;
    QCOMPARE(runCommand(arguments, m_db->path(), out, err), exitCode);
    const QString &shown = exitCode == 0 ? out : err;
    QVERIFY2(shown.contains(output), qPrintable(out + err));
    if (exitCode != 0) {
        QCOMPARE(m_db->snapshot(), before);
        return;
    }
    // "2:001:ventas" gives the group, the code and the name. Rows that succeed must supply all
    // three parts.
    const QStringList key = stored.split(QLatin1Char(':'));
    // The name is compared, not just the node's presence: after the undo, code 001 exists either
    // way and only its name tells the old node from the copy.
    QCOMPARE(m_db->value(QStringLiteral("select nom_menu from gn_gmenu where cod_gusu = ? and "
                                        "cod_menu = ?"),
                         {key.at(0).toInt(), key.at(1)})
                 .toString(),
             key.at(2));
    // Empty for the restore, which removes nothing.
    if (!gone.isEmpty()) {
        const QStringList missing = gone.split(QLatin1Char(':'));
        QCOMPARE(m_db->value(QStringLiteral("select count(*) from gn_gmenu where cod_gusu = ? "
                                            "and cod_menu = ?"),
                             {missing.at(0).toInt(), missing.at(1)})
                     .toInt(),
                 0);
    }
}

QTEST_GUILESS_MAIN(TestRevertCli)
#include "tst_revertcli.moc"
