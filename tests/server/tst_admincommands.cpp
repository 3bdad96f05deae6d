// The administration commands of rulfex-server on both engines: a database populated from
// nothing through the commands alone, as an administrator of a real installation does it, on a
// SQLite file and on PostgreSQL (a throwaway cluster this test starts).

#include "tests/support/PgCluster.h"
#include "tests/support/Refusal.h"
#include "tests/support/ToolRun.h"

#include "server/MenuServer.h"
#include "server/PgReaderRole.h"
#include "server/PgStorage.h"

#include "platform/remote/AppServer.h"

#include <QTemporaryDir>
#include <QTest>

// Runs the server tool's commands one after another and judges each run by its exit code and its
// output. initTestCase starts the PostgreSQL cluster that both tests draw on, and each PostgreSQL
// data row creates a database of its own there. The first test is an ordered script in which later
// commands work on the rows that earlier ones left. The second opens two menu services over one
// database and changes a password through the tool, so the services can learn of it only from the
// database.
class TestAdminCommands : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void fromAnEmptyDatabase_data();
    void fromAnEmptyDatabase();
    void sessionsEndOnEveryServerOverPostgres_data();
    void sessionsEndOnEveryServerOverPostgres();

private:
    QTemporaryDir m_dir;
    PgCluster m_cluster;
};

void TestAdminCommands::initTestCase()
{
    QVERIFY(m_dir.isValid());
    rulfex::server::registerMenuServer();
    QString error;
    // When a check fails here, Qt Test runs none of the test functions, so they can take the
    // directory and the cluster for granted.
    QVERIFY2(m_cluster.start(error), qPrintable(error));
}

void TestAdminCommands::fromAnEmptyDatabase_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::newRow("sqlite") << false;
    QTest::newRow("postgresql") << true;
}

void TestAdminCommands::fromAnEmptyDatabase()
{
    QFETCH(bool, postgres);
    // The SQLite file does not exist yet and the init step is the first to touch it. A PostgreSQL
    // database has to be created beforehand, still without tables.
    QString db = m_dir.filePath(QStringLiteral("admin.sqlite"));
    if (postgres) {
        QString error;
        QVERIFY2(m_cluster.createDatabase(QStringLiteral("admin"), error), qPrintable(error));
        db = m_cluster.url(QStringLiteral("admin"));
    }
    const QString csv = m_dir.filePath(QStringLiteral("catalogo.csv"));
    QFile file(csv);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Module 1 arrives as not installed, so the S that the module list shows later comes from the
    // install step. The program name is quoted because it holds a comma; the program list must
    // give it back whole.
    file.write("modulo,5,Generales,S\nmodulo,1,Ventas,N\n"
               "programa,ZGnGusua,Grupos de Usuarios,5\nprograma,ZVeFactu,\"Facturación, A\",1\n");
    // Closing flushes the buffered text, so the import steps read the complete file.
    file.close();
    const QByteArray password = "Clave del motor 1\n";

    // Each step, its exit code, and a line its standard output must hold.
    const QList<std::tuple<QStringList, int, QString>> steps {
        {{"init"}, 0, "Base de datos lista"},
        {{"group", "add", "--group", "1", "--name", "Administración"}, 0, "Grupo 1 creado."},
        {{"group", "add", "--group", "1", "--name", "Otra"}, 1, ""},
        {{"group", "rename", "--group", "1", "--name", "Administradores"}, 0, ""},
        {{"catalog", "import", "--file", csv}, 0, "2 módulo(s) nuevo(s)"},
        {{"catalog", "import", "--file", csv}, 0, "0 módulo(s) nuevo(s), 2 ya existente(s)"},
        {{"module", "install", "--module", "1"}, 0, ""},
        {{"module", "list"}, 0, "1\tVentas\tS"},
        {{"module", "add", "--module", "7", "--name", "Nómina", "--not-installed"}, 0, ""},
        {{"program", "add", "--program", "ZNoEmple", "--name", "Empleados", "--module", "7"},
         0,
         ""},
        {{"program", "list", "--module", "1"}, 0, "ZVeFactu\tFacturación, A\t1"},
        {{"program", "delete", "--program", "ZNoEmple"}, 0, ""},
        {{"user",
          "add",
          "--user",
          "ANA",
          "--name",
          "Ana",
          "--group",
          "1",
          "--type",
          "AD",
          "--password-stdin"},
         0,
         ""},
        {{"user", "add", "--user", "EVA", "--name", "Eva", "--group", "1", "--company", "1"},
         1,
         ""},
        {{"user", "passwd", "--user", "ANA", "--password-stdin"}, 0, ""},
        {{"user", "disable", "--user", "ANA"}, 0, ""},
        {{"user", "list"}, 0, "ANA\tAna\tAD\tN\t1\t\tS\tN"},
        {{"user", "enable", "--user", "ANA"}, 0, ""},
        {{"group", "list"}, 0, "1\tAdministradores\t1\t0"},
        {{"group", "delete", "--group", "1"}, 1, ""},
        {{"group", "delete", "--group", "1", "--force"}, 0, "1 usuario(s) y 0 nodo(s)"},
        {{"user", "list"}, 0, "usuario\tnombre"},
    };
    // The order of the steps matters: deleting group 1 without --force is refused while ANA still
    // belongs to it. Where the expected output is empty, contains() is true for whatever was
    // printed, so the step is judged by its exit code.
    for (const auto &[words, exitCode, output] : steps) {
        // Puts --db right after the command, which is one word or two: the second word belongs to
        // it unless it starts with a dash. {"group", "list"} becomes group list --db X, and
        // {"init"} becomes init --db X.
        const QStringList arguments
            = words.mid(0, words.size() > 1 && !words.at(1).startsWith('-') ? 2 : 1)
            + QStringList {"--db", db}
            + words.mid(words.size() > 1 && !words.at(1).startsWith('-') ? 2 : 1);
        const ToolRun run = runServerTool(arguments, password);
        QVERIFY2(
            run.exitCode == exitCode,
            qPrintable(words.join(' ') + " -> " + QString::number(run.exitCode) + ": " + run.err));
        QVERIFY2(run.out.contains(output), qPrintable(words.join(' ') + ":\n" + run.out));
        // A refused command must explain itself in exactly one line on standard error, hence the
        // single newline.
        if (exitCode != 0)
            QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
    }
    // The last step only looks for the heading of the list, which would be there with or without
    // users. This run checks that the forced delete of the group took ANA with it.
    QVERIFY(!runServerTool({"user", "list", "--db", db}).out.contains(QStringLiteral("ANA")));
}

void TestAdminCommands::sessionsEndOnEveryServerOverPostgres_data()
{
    QTest::addColumn<bool>("readerChecks");
    QTest::newRow("checked on the reader's connection") << true;
    // An administrator took the reader's right to the users' session columns away.
    QTest::newRow("checked on the server's connection") << false;
}

// Two servers over one PostgreSQL database: a password changed through neither ends the
// sessions of both at their next call.
void TestAdminCommands::sessionsEndOnEveryServerOverPostgres()
{
    QFETCH(bool, readerChecks);
    QString error;
    // Both data rows share one cluster, so each needs its own database name. Column rights belong
    // to the table of one database, so the REVOKE for one row does not reach the other.
    const QString name = readerChecks ? QStringLiteral("sesiones") : QStringLiteral("sesiones_b");
    QVERIFY2(m_cluster.createDatabase(name, error), qPrintable(error));
    const QString db = m_cluster.url(name);
    const QString password = QStringLiteral("Clave del motor 2");
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
    QCOMPARE(
        runServerTool({"group", "add", "--db", db, "--group", "2", "--name", "Ventas"}).exitCode,
        0);
    QCOMPARE(runServerTool({"user",
                            "add",
                            "--db",
                            db,
                            "--user",
                            "LUIS",
                            "--name",
                            "Luis",
                            "--group",
                            "2",
                            "--password-stdin"},
                           password.toUtf8() + "\n")
                 .exitCode,
             0);
    {
        const std::unique_ptr<rulfex::server::Storage> admin = rulfex::server::openStorage(db);
        // The cast to a reference throws std::bad_cast for another kind of storage, so pg is valid
        // from here on. The block ends this connection before the services are created.
        auto &pg = dynamic_cast<rulfex::server::PgStorage &>(*admin);
        const QString role = rulfex::server::readerRoleName(pg);
        if (!readerChecks)
            pg.execute(
                QStringLiteral("REVOKE SELECT (cod_usua, blo_usua, ver_usua) ON gn_usuar FROM %1")
                    .arg(role));
        // PostgreSQL lets a role keep reading a column it may read through a right on the whole
        // table, even after a REVOKE on that column. Asking for the effective right proves that
        // the data row tests what its name says.
        const QString mayCheck
            = pg.query(QStringLiteral("SELECT has_column_privilege(:r, 'gn_usuar', 'ver_usua', "
                                      "'SELECT')"),
                       {{QStringLiteral("r"), rulfex::FieldType::String, role}})
                  .rows.value(0)
                  .value(0)
                  .toString();
        QCOMPARE(mayCheck == QLatin1String("t"), readerChecks);
    }
    const auto first = rulfex::server::createMenuService(db);
    const auto second = rulfex::server::createMenuService(db);
    const auto one = first->login("LUIS", password, rulfex::Channel::Network);
    const auto other = second->login("LUIS", password, rulfex::Channel::Network);
    const QString read = QStringLiteral("select cod_gusu from gn_gusua");
    // Refused even to a user with a live session, as the end of the test shows.
    const QString refusedRead = QStringLiteral("select cla_usua from gn_usuar");
    // Both sessions read before the password changes, one by rows and one by columns, so a later
    // SessionEnded can be put down to the change.
    QCOMPARE(one->getRecords("DtsPGnGusua", read, {}).rows.size(), 1);
    QCOMPARE(other->getRecordColumns("DtsPGnGusua", read, {}).rowCount, 1);
    QCOMPARE(runServerTool({"user", "passwd", "--db", db, "--user", "LUIS", "--password-stdin"},
                           "Otra clave del motor\n")
                 .exitCode,
             0);
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, one->getRecords("DtsPGnGusua", read, {}));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, other->getRecords("DtsPGnGusua", read, {}));
    // A column read checks the user alongside the read: the ended session wins over the read's
    // rows and over a statement refused on its own, and the storage answers the next call.
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded,
                             other->getRecordColumns("DtsPGnGusua", read, {}));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded,
                             other->getRecordColumns("DtsPGnGusua", refusedRead, {}));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, other->getRecords("DtsPGnGusua", read, {}));
    // The old password must fail on a service that had accepted it before. A text that is not
    // empty means the login was refused.
    QVERIFY(
        !refusalOf([&] { first->login("LUIS", password, rulfex::Channel::Network); }).isEmpty());
    // The tool was given this password with a newline at its end, and the login works without it:
    // the newline is not part of the password.
    const auto again
        = second->login("LUIS", QStringLiteral("Otra clave del motor"), rulfex::Channel::Network);
    QVERIFY(again);
    QCOMPARE(again->getRecordColumns("DtsPGnGusua", read, {}).rowCount, 1);
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                             again->getRecordColumns("DtsPGnGusua", refusedRead, {}));
    // A refused statement must not end the session. If it did, or if it left the connection
    // unusable, this read would throw.
    QCOMPARE(again->getRecordColumns("DtsPGnGusua", read, {}).rowCount, 1);
}

QTEST_GUILESS_MAIN(TestAdminCommands)
#include "tst_admincommands.moc"
