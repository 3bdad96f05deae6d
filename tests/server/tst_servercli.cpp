// The rulfex-server program: exit codes and messages of its subcommands, the demo database and
// users added from the command line.

#include "ServerFixture.h"

#include "server/MenuServer.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QString serverTool()
{
    return QDir(qEnvironmentVariable("RULFEX_BINARY_DIR"))
        .filePath(QStringLiteral("bin/rulfex-server"));
}

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run runTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(serverTool(), arguments);
    Run run;
    if (!process.waitForStarted(30000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(120000))
        return run;
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

} // namespace

class TestServerCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void exitCodes_data();
    void exitCodes();
    void initIsIdempotent();
    void demoDatabase();
    void userAddWithPassword();
    void filesThatHoldNoDatabase_data();
    void filesThatHoldNoDatabase();
    void databaseFilesArePrivate();
    void passwordsAreMaskedInMessages_data();
    void passwordsAreMaskedInMessages();

private:
    QString freshPath(const QString &name);
    QTemporaryDir m_dir;
};

void TestServerCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(serverTool()).isExecutable(), qPrintable(serverTool()));
    rulfex::server::registerMenuServer();
    const QString demo = m_dir.filePath(QStringLiteral("demo.sqlite"));
    QCOMPARE(runTool({"seed-demo", "--db", demo}).exitCode, 0);
    QFile garbage(m_dir.filePath(QStringLiteral("texto.sqlite")));
    QVERIFY(garbage.open(QIODevice::WriteOnly));
    garbage.write("esto no es una base de datos, solo texto suelto para la prueba\n");
}

QString TestServerCli::freshPath(const QString &name)
{
    const QString path = m_dir.filePath(name);
    QFile::remove(path);
    return path;
}

void TestServerCli::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");
    const QString demo = m_dir.filePath(QStringLiteral("demo.sqlite"));
    const QString missing = m_dir.filePath(QStringLiteral("falta.sqlite"));
    const QString garbage = m_dir.filePath(QStringLiteral("texto.sqlite"));
    const QStringList add {"user", "add", "--db", demo, "--user", "VENTAS1", "--name", "Vendedor"};
    QTest::newRow("no command") << QStringList {} << 2 << "falta la orden";
    QTest::newRow("unknown command")
        << QStringList {"borrar", "--db", demo} << 2 << "orden desconocida";
    QTest::newRow("user without add")
        << QStringList {"user", "--db", demo} << 2 << "orden desconocida";
    QTest::newRow("init without --db") << QStringList {"init"} << 2 << "Falta la opción --db";
    QTest::newRow("--db without a value")
        << QStringList {"init", "--db"} << 2 << "Falta el valor de la opción --db";
    QTest::newRow("unknown option")
        << QStringList {"init", "--db", demo, "--force"} << 2 << "Opción desconocida";
    QTest::newRow("stray argument")
        << QStringList {"seed-demo", demo} << 2 << "Argumento inesperado";
    QTest::newRow("group is no number")
        << add + QStringList {"--group", "uno"} << 2 << "debe ser un número";
    QTest::newRow("user add without --group") << add << 2 << "Falta la opción --group";
    QTest::newRow("database missing") << QStringList {"user",
                                                      "add",
                                                      "--db",
                                                      missing,
                                                      "--user",
                                                      "X",
                                                      "--name",
                                                      "Y",
                                                      "--group",
                                                      "1"}
                                      << 1 << "no existe";
    QTest::newRow("not a database") << QStringList {"user",
                                                    "add",
                                                    "--db",
                                                    garbage,
                                                    "--user",
                                                    "X",
                                                    "--name",
                                                    "Y",
                                                    "--group",
                                                    "1"}
                                    << 1 << "no es una base de datos SQLite";
    QTest::newRow("init on a text file")
        << QStringList {"init", "--db", garbage} << 1 << "no es una base de datos SQLite";
    QTest::newRow("group that does not exist")
        << add + QStringList {"--group", "77"} << 1 << "El grupo de usuarios 77 no existe.";
    QTest::newRow("user that exists") << QStringList {"user",
                                                      "add",
                                                      "--db",
                                                      demo,
                                                      "--user",
                                                      "ADMIN",
                                                      "--name",
                                                      "Otro",
                                                      "--group",
                                                      "1"}
                                      << 1 << "El usuario ADMIN ya existe.";
    QTest::newRow("code too long") << QStringList {"user",
                                                   "add",
                                                   "--db",
                                                   demo,
                                                   "--user",
                                                   "DEMASIADO",
                                                   "--name",
                                                   "X",
                                                   "--group",
                                                   "1"}
                                   << 1 << "como máximo 8 caracteres";
    QTest::newRow("PostgreSQL for later")
        << QStringList {"init", "--db", "postgresql://127.0.0.1/m"} << 1 << "PostgreSQL";
    QTest::newRow("help") << QStringList {"--help"} << 0 << "";
}

void TestServerCli::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, message);
    const QString demo = m_dir.filePath(QStringLiteral("demo.sqlite"));
    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(demo, error), qPrintable(error));
    const QStringList before = observer.snapshot();

    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(run.err.isEmpty());
        QVERIFY(run.out.contains(QStringLiteral("user add")));
    } else {
        // One line in Spanish on the error channel, and no database was created or changed.
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QVERIFY(run.err.startsWith(QStringLiteral("rulfex-server: ")));
    }
    QCOMPARE(observer.snapshot(), before);
    QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("falta.sqlite"))));
}

void TestServerCli::initIsIdempotent()
{
    const QString db = freshPath(QStringLiteral("init.sqlite"));
    QCOMPARE(runTool({"init", "--db", db}).exitCode, 0);
    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    QVERIFY(observer.exec("insert into gn_gusua (cod_gusu, nom_gusu) values (8, 'PROPIO')"));
    const QStringList before = observer.snapshot();
    QCOMPARE(runTool({"init", "--db", db}).exitCode, 0);
    QCOMPARE(observer.snapshot(), before);
    QCOMPARE(observer.value("pragma journal_mode").toString(), QStringLiteral("wal"));
    for (const char *table :
         {"gn_gusua", "gn_gmenu", "gn_modul", "gn_progr", "GN_EMPRE", "gn_usuar"})
        QVERIFY2(before.join('\n').contains(
                     QStringLiteral("CREATE TABLE %1 (").arg(QLatin1String(table))),
                 table);
}

void TestServerCli::demoDatabase()
{
    const QString db = m_dir.filePath(QStringLiteral("demo.sqlite"));
    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    const QStringList seeded = observer.snapshot();
    QCOMPARE(runTool({"seed-demo", "--db", db}).exitCode, 0);
    QCOMPARE(observer.snapshot(), seeded);

    // One default company with a logo that loads as a picture.
    QCOMPARE(observer.value("select count(*) from GN_EMPRE where EMP_DEFA = 'S'"), QVariant(1));
    QImage logo;
    QVERIFY(logo.loadFromData(
        observer.value("select BMP_REPO from GN_EMPRE where EMP_DEFA = 'S'").toByteArray(), "PNG"));
    QVERIFY(logo.width() > 0);
    // Several groups, one of them with menus but no program entries.
    QVERIFY(observer.value("select count(*) from gn_gusua").toInt() >= 3);
    QVERIFY(observer
                .value("select count(*) from gn_gusua g where exists (select 1 from gn_gmenu m "
                       "where m.cod_gusu = g.cod_gusu) and not exists (select 1 from gn_gmenu "
                       "m where m.cod_gusu = g.cod_gusu and m.cod_prog is not null)")
                .toInt()
            >= 1);
    QVERIFY(observer.value("select count(*) from gn_gmenu where length(cod_menu) = 9").toInt() > 0);
    QCOMPARE(observer.value("select count(*) from gn_gmenu m where cod_prog is not null and not "
                            "exists (select 1 from gn_progr p where p.cod_prog = m.cod_prog)"),
             QVariant(0));

    // ADMIN and the auditor sign in only in process, having no password.
    const auto service = rulfex::server::createMenuService(db);
    QVERIFY(!service->login("ADMIN", {}, rulfex::Channel::InProcess)->info().auditor);
    QVERIFY(service->login("AUDITOR", {}, rulfex::Channel::InProcess)->info().auditor);
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                             service->login("ADMIN", {}, rulfex::Channel::Network));
}

void TestServerCli::userAddWithPassword()
{
    const QString db = freshPath(QStringLiteral("usuarios.sqlite"));
    QCOMPARE(runTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString password = QStringLiteral("Cóndor de los Andes 7");
    const Run run = runTool({"user",
                             "add",
                             "--db",
                             db,
                             "--user",
                             "VENTAS1",
                             "--name",
                             "Vendedora Norte",
                             "--group",
                             "2",
                             "--type",
                             "VE",
                             "--company",
                             "1",
                             "--password-stdin"},
                            password.toUtf8() + "\n");
    QCOMPARE(run.exitCode, 0);
    QVERIFY(!run.out.contains(password) && !run.err.contains(password));

    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    const QVariantList row = observer.row("select nom_usua, cla_usua, tip_usua, aud_usua, "
                                          "cod_gusu, cod_empr from gn_usuar where cod_usua = ?",
                                          {"VENTAS1"});
    QCOMPARE(row.value(0), QVariant("Vendedora Norte"));
    QVERIFY(row.value(1).toString().startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(!row.value(1).toString().contains(password));
    QCOMPARE(row.mid(2), (QVariantList {"VE", "N", 2, "1"}));

    const auto service = rulfex::server::createMenuService(db);
    QCOMPARE(service->login("VENTAS1", password, rulfex::Channel::Network)->info().groupCode, 2);
    QVERIFY_THROWS_EXCEPTION(
        rulfex::Exception,
        service->login("VENTAS1", "cóndor de los andes 7", rulfex::Channel::Network));

    // An auditor without a password; an empty password line is refused.
    QCOMPARE(runTool({"user",
                      "add",
                      "--db",
                      db,
                      "--user",
                      "REVISOR",
                      "--name",
                      "Revisor",
                      "--group",
                      "4",
                      "--auditor"})
                 .exitCode,
             0);
    QCOMPARE(observer.value("select aud_usua || coalesce(cla_usua, '-') from gn_usuar where "
                            "cod_usua = 'REVISOR'"),
             QVariant("S-"));
    const Run empty = runTool({"user",
                               "add",
                               "--db",
                               db,
                               "--user",
                               "VACIO",
                               "--name",
                               "Vacío",
                               "--group",
                               "1",
                               "--password-stdin"},
                              "\n");
    QCOMPARE(empty.exitCode, 1);
    QVERIFY2(empty.err.contains(QStringLiteral("La clave no puede estar vacía.")),
             qPrintable(empty.err));
    QCOMPARE(observer.value("select count(*) from gn_usuar where cod_usua = 'VACIO'"), QVariant(0));
}

// Every command that opens a database refuses a file that holds none, and leaves it as it was:
// SQLite alone would take an empty file for a new database and write one into it.
void TestServerCli::filesThatHoldNoDatabase_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QStringList>("command"); // --db FILE follows
    const QStringList init {"init"};
    const QStringList seed {"seed-demo"};
    const QStringList serve {"serve", "--listen", "127.0.0.1:0"};
    const QStringList add {"user", "add", "--user", "X", "--name", "Y", "--group", "1"};
    const QList<std::pair<const char *, QStringList>> commands {
        {"init", init}, {"seed-demo", seed}, {"serve", serve}, {"user add", add}};
    const QList<std::pair<const char *, QByteArray>> contents {
        {"empty", QByteArray()}, {"zeros", QByteArray(512, '\0')}, {"text", "menu;001\n"}};
    for (const auto &[contentName, content] : contents) {
        for (const auto &[commandName, command] : commands)
            QTest::addRow("%s file, %s", contentName, commandName) << content << command;
    }
}

void TestServerCli::filesThatHoldNoDatabase()
{
    QFETCH(QByteArray, content);
    QFETCH(QStringList, command);
    const QString path = freshPath(QStringLiteral("ajeno.sqlite"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();

    const Run run = runTool(command + QStringList {"--db", path});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no es una base de datos SQLite; no se modificó.")),
             qPrintable(run.err));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), content);
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-wal")));
    QVERIFY(!QFileInfo::exists(path + QStringLiteral("-journal")));
}

// The database holds the password hashes: it and its companions are for its owner only, whatever
// the umask.
void TestServerCli::databaseFilesArePrivate()
{
    const mode_t previous = ::umask(022);
    const QString path = freshPath(QStringLiteral("privada.sqlite"));
    QCOMPARE(runTool({"init", "--db", path}).exitCode, 0);
    {
        const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(path);
        storage->execute(
            QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) values (5, 'X')"));
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
            struct stat info
            {
            };
            QVERIFY2(::stat(QFile::encodeName(path + suffix).constData(), &info) == 0,
                     qPrintable(path + suffix));
            QCOMPARE(info.st_mode & 0777, mode_t(0600));
        }
    }
    ::umask(previous);
}

// A database URL is shown with its password masked, wherever the program repeats it.
void TestServerCli::passwordsAreMaskedInMessages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    const QString url = QStringLiteral("postgresql://menu:Secreto-9@127.0.0.1:1/rulfex");
    QTest::newRow("unknown command") << QStringList {"borrar", "--db", url} << 2;
    QTest::newRow("unknown option of serve")
        << QStringList {"serve", "--db", url, "--bd", url + QStringLiteral("?password=Secreto-9")}
        << 2;
    QTest::newRow("init that cannot connect") << QStringList {"init", "--db", url} << 1;
}

void TestServerCli::passwordsAreMaskedInMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const Run run = runTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!run.err.isEmpty());
    QVERIFY2(!run.err.contains(QStringLiteral("Secreto-9"))
                 && !run.out.contains(QStringLiteral("Secreto-9")),
             qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_servercli.moc"
