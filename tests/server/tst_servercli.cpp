// The rulfex-server program: exit codes and messages of its subcommands, the demo database and
// users added from the command line.

#include "ServerFixture.h"
#include "tests/remote/RawTcp.h"
#include "tests/support/Refusal.h"
#include "tests/support/TestBackend.h"
#include "tests/support/ToolRun.h"

#include "server/MenuServer.h"
#include "server/ServeSettings.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <grpcpp/support/status_code_enum.h>

#include <sys/stat.h>

namespace {

// Adds VENDEDOR to group 2 of `db`, the member whose sessions the password tests follow.
ToolRun addSalesUser(const QString &db, const QString &password)
{
    return runServerTool({"user",
                          "add",
                          "--db",
                          db,
                          "--user",
                          "VENDEDOR",
                          "--name",
                          "Vendedor",
                          "--group",
                          "2",
                          "--password-stdin"},
                         password.toUtf8() + "\n");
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
    void serveOptions_data();
    void serveOptions();
    void serveLimitsFromTheFile();
    void serveTcpListenerOptions_data();
    void serveTcpListenerOptions();
    void serveTcpListenerNeedsTlsOffLoopback();
    void serveConfigFileWithPassword_data();
    void serveConfigFileWithPassword();
    void groupsFromAnEmptyDatabase();
    void catalogImport_data();
    void catalogImport();
    void catalogImportTwiceChangesNothing();
    void passwordChange_data();
    void passwordChange();
    void readmeServerSection();
    void sessionsEndOnEveryServer_data();
    void sessionsEndOnEveryServer();
    void networkSessionEndsWhenDisabled();
    void serveAnswersOverTcp();
    void serveLogsAndStatus_data();
    void serveLogsAndStatus();
    void filesThatHoldNoDatabase_data();
    void filesThatHoldNoDatabase();
    void databaseFilesArePrivate();
    void passwordsAreMaskedInMessages_data();
    void passwordsAreMaskedInMessages();

private:
    QString freshPath(const QString &name);
    // Writes `config` to a fresh file `name` and adds "--config" and its path to `arguments`;
    // false when the file could not be written.
    bool addConfigFile(QStringList &arguments, const QString &name, const QString &config);
    QTemporaryDir m_dir;
};

void TestServerCli::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(QFileInfo(TestBackend::serverTool()).isExecutable(),
             qPrintable(TestBackend::serverTool()));
    rulfex::server::registerMenuServer();
    const QString demo = m_dir.filePath(QStringLiteral("demo.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", demo}).exitCode, 0);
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

bool TestServerCli::addConfigFile(QStringList &arguments,
                                  const QString &name,
                                  const QString &config)
{
    const QString path = freshPath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.toUtf8().size())
        return false;
    arguments += QStringList {"--config", path};
    return true;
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
                                      << 3 << "no existe";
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
    QTest::newRow("PostgreSQL unreachable")
        << QStringList {"init", "--db", "postgresql://127.0.0.1:1/m"} << 3 << "PostgreSQL";
    QTest::newRow("passwd without --password-stdin")
        << QStringList {"user", "passwd", "--db", demo, "--user", "ADMIN"} << 2
        << "--password-stdin";
    QTest::newRow("user type of three letters")
        << add + QStringList {"--group", "1", "--type", "ABC"} << 1 << "una o dos letras";
    QTest::newRow("user type in lower case")
        << add + QStringList {"--group", "1", "--type", "us"} << 1 << "una o dos letras";
    QTest::newRow("company that does not exist")
        << add + QStringList {"--group", "1", "--company", "77"} << 1 << "La empresa 77 no existe.";
    QTest::newRow("group with members")
        << QStringList {"group", "delete", "--db", demo, "--group", "1"} << 1 << "--force";
    QTest::newRow("program in a menu")
        << QStringList {"program", "delete", "--db", demo, "--program", "ZgnGmenu"} << 1
        << "nodo(s) de menú";
    QTest::newRow("program of a missing module") << QStringList {"program",
                                                                 "add",
                                                                 "--db",
                                                                 demo,
                                                                 "--program",
                                                                 "ZNuevo",
                                                                 "--name",
                                                                 "Nuevo",
                                                                 "--module",
                                                                 "99"}
                                                 << 1 << "El módulo 99 no existe.";
    QTest::newRow("flag with a value")
        << QStringList {"group", "delete", "--db", demo, "--group", "1", "--force=si"} << 2
        << "no lleva valor";
    QTest::newRow("repeated option")
        << QStringList {"group", "list", "--db", demo, "--db", demo} << 2 << "aparece dos veces";
    QTest::newRow("serve without a database") << QStringList {"serve"} << 2 << "Indique con --db";
    QTest::newRow("serve on a missing database")
        << QStringList {"serve", "--db", missing} << 3 << "no existe";
    QTest::newRow("help") << QStringList {"--help"} << 0 << "user add";
    QTest::newRow("short help") << QStringList {"-h"} << 0 << "user add";
    QTest::newRow("help of a command")
        << QStringList {"user", "add", "--help"} << 0 << "AU (auditor)";
    QTest::newRow("short help of a command")
        << QStringList {"serve", "-h"} << 0 << "/etc/rulfex/server.conf";
    QTest::newRow("help of a command group")
        << QStringList {"group", "--help"} << 0 << "group rename";
    QTest::newRow("version") << QStringList {"--version"} << 0 << "rulfex-server 0.";
    const QStringList serve {"serve", "--db", demo};
    QTest::newRow("serve allowing no rows")
        << serve + QStringList {"--max-rows", "0"} << 2
        << "El valor de --max-rows debe ser un número entero entre 1 y 100000000: 0";
    QTest::newRow("serve with a byte limit that is no number")
        << serve + QStringList {"--max-result-mib", "mucho"} << 2
        << "El valor de --max-result-mib debe ser un número entero entre 1 y 16384: mucho";
    QTest::newRow("serve with a time limit below zero")
        << serve + QStringList {"--statement-timeout=-5"} << 2
        << "El valor de --statement-timeout debe ser un número entero entre 1 y 86400: -5";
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

    const ToolRun run = runServerTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    if (exitCode == 0) {
        QVERIFY(run.err.isEmpty());
        QVERIFY2(run.out.contains(message), qPrintable(run.out));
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
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    QVERIFY(observer.exec("insert into gn_gusua (cod_gusu, nom_gusu) values (8, 'PROPIO')"));
    const QStringList before = observer.snapshot();
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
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
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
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
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString password = QStringLiteral("Cóndor de los Andes 7");
    const ToolRun run = runServerTool({"user",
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
    QCOMPARE(runServerTool({"user",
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
    const ToolRun empty = runServerTool({"user",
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

void TestServerCli::serveOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("config"); // the configuration file's text; empty for none
    QTest::addColumn<QString>("error"); // part of the refusal; empty: accepted
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("cert");

    QTest::newRow("database only") << QStringList {"--db", "menu.sqlite"} << ""
                                   << ""
                                   << "menu.sqlite"
                                   << "127.0.0.1:50051"
                                   << "";
    QTest::newRow("everything") << QStringList {"--db=postgresql://localhost/rulfex",
                                                "--listen",
                                                "0.0.0.0:7000",
                                                "--tls-cert",
                                                "s.crt",
                                                "--tls-key=s.key"}
                                << ""
                                << ""
                                << "postgresql://localhost/rulfex"
                                << "0.0.0.0:7000"
                                << "s.crt";
    QTest::newRow("no database") << QStringList {"--listen", "127.0.0.1:1"} << ""
                                 << "Indique con --db"
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("missing value") << QStringList {"--db", "m.sqlite", "--listen"} << ""
                                   << "Falta el valor de la opción --listen."
                                   << ""
                                   << ""
                                   << "";
    QTest::newRow("empty value") << QStringList {"--db="} << ""
                                 << "La opción --db necesita un valor."
                                 << ""
                                 << ""
                                 << "";
    QTest::newRow("unknown option") << QStringList {"--db", "m.sqlite", "--port", "1"} << ""
                                    << "Opción desconocida para \"serve\": --port"
                                    << ""
                                    << ""
                                    << "";
    QTest::newRow("certificate without key")
        << QStringList {"--db", "m.sqlite", "--tls-cert", "s.crt"} << ""
        << "--tls-cert y --tls-key van juntos."
        << ""
        << ""
        << "";
    QTest::newRow("all from the file")
        << QStringList {} << "db=menu.sqlite\nlisten=127.0.0.1:7001\n"
        << ""
        << "menu.sqlite"
        << "127.0.0.1:7001"
        << "";
    QTest::newRow("command line wins over the file")
        << QStringList {"--listen", "127.0.0.1:7002"} << "db=menu.sqlite\nlisten=127.0.0.1:7001\n"
        << ""
        << "menu.sqlite"
        << "127.0.0.1:7002"
        << "";
    QTest::newRow("unknown key in the file") << QStringList {} << "db=menu.sqlite\nport=1\n"
                                             << "Clave desconocida"
                                             << ""
                                             << ""
                                             << "";
    QTest::newRow("bad limit in the file")
        << QStringList {} << "db=menu.sqlite\nmax-rows=0\n"
        << "El valor de --max-rows debe ser un número entero entre 1 y 100000000: 0"
        << ""
        << ""
        << "";
    QTest::newRow("empty key in the file") << QStringList {} << "db=\n"
                                           << "La opción --db necesita un valor."
                                           << ""
                                           << ""
                                           << "";
}

void TestServerCli::serveOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, config);
    QFETCH(QString, error);
    QFETCH(QString, database);
    QFETCH(QString, listen);
    QFETCH(QString, cert);
    // The default file is looked for where none exists, so only --config brings one in.
    const QString noDefault = m_dir.filePath(QStringLiteral("no-existe.conf"));
    if (!config.isEmpty())
        QVERIFY(addConfigFile(arguments, QStringLiteral("serve.conf"), config));
    try {
        const rulfex::ServeOptions options
            = rulfex::server::readServeConfiguration(arguments, noDefault).options;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(options.database, database);
        QCOMPARE(options.listen, listen);
        QCOMPARE(options.tlsCert, cert);
    } catch (const rulfex::server::UsageError &e) {
        QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
    }
}

// The statement limits are settings like the others: from the file, and the command line wins.
void TestServerCli::serveLimitsFromTheFile()
{
    const QString path = freshPath(QStringLiteral("limites.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("db=menu.sqlite\nmax-rows=50\nmax-result-mib=2\nstatement-timeout=7\n");
    file.close();
    const rulfex::server::ServeConfiguration read = rulfex::server::readServeConfiguration(
        {"--config", path, "--max-rows", "40"}, m_dir.filePath(QStringLiteral("no-existe.conf")));
    QCOMPARE(read.limits.maxRows, qint64(40));
    QCOMPARE(read.limits.maxBytes, qint64(2 * 1024 * 1024));
    QCOMPARE(read.limits.statementTimeout, std::chrono::milliseconds(7000));
    const rulfex::server::ServeConfiguration defaults = rulfex::server::readServeConfiguration(
        {"--db", "menu.sqlite"}, m_dir.filePath(QStringLiteral("no-existe.conf")));
    QCOMPARE(defaults.limits.maxRows, rulfex::server::ReadLimits {}.maxRows);
}

void TestServerCli::serveTcpListenerOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("config"); // the configuration file's text; empty for none
    QTest::addColumn<QString>("error"); // part of the refusal; empty: accepted
    QTest::addColumn<QString>("listenTcp");

    QTest::newRow("off by default") << QStringList {"--db", "menu.sqlite"} << ""
                                    << ""
                                    << "";
    QTest::newRow("on the command line")
        << QStringList {"--db", "menu.sqlite", "--listen-tcp", "127.0.0.1:7100"} << ""
        << ""
        << "127.0.0.1:7100";
    QTest::newRow("from the file") << QStringList {} << "db=menu.sqlite\nlisten-tcp=[::1]:7101\n"
                                   << ""
                                   << "[::1]:7101";
    QTest::newRow("command line wins over the file")
        << QStringList {"--listen-tcp=127.0.0.1:7102"}
        << "db=menu.sqlite\nlisten-tcp=127.0.0.1:7101\n"
        << ""
        << "127.0.0.1:7102";
    QTest::newRow("empty value") << QStringList {"--db", "menu.sqlite", "--listen-tcp="} << ""
                                 << "La opción --listen-tcp necesita un valor."
                                 << "";
    QTest::newRow("missing value") << QStringList {"--db", "menu.sqlite", "--listen-tcp"} << ""
                                   << "Falta el valor de la opción --listen-tcp."
                                   << "";
}

void TestServerCli::serveTcpListenerOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, config);
    QFETCH(QString, error);
    QFETCH(QString, listenTcp);
    if (!config.isEmpty())
        QVERIFY(addConfigFile(arguments, QStringLiteral("tcp.conf"), config));
    try {
        const rulfex::ServeOptions options
            = rulfex::server::readServeConfiguration(
                  arguments, m_dir.filePath(QStringLiteral("no-existe.conf")))
                  .options;
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(options.listenTcp, listenTcp);
        QCOMPARE(options.listen, QStringLiteral("127.0.0.1:50051")); // the gRPC one stays
    } catch (const rulfex::server::UsageError &e) {
        QVERIFY2(!error.isEmpty() && e.message().contains(error), qPrintable(e.message()));
    }
}

// As the gRPC listener: a password never crosses the network in the clear.
void TestServerCli::serveTcpListenerNeedsTlsOffLoopback()
{
    const QString db = freshPath(QStringLiteral("tcp.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const ToolRun run = runServerTool(
        {"serve", "--db", db, "--listen", "127.0.0.1:0", "--listen-tcp", "0.0.0.0:0"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("Sin TLS el servidor de aplicaciones solo escucha en "
                                             "este equipo (127.0.0.1, ::1 o localhost); para "
                                             "escuchar en 0.0.0.0:0 indique --tls-cert y "
                                             "--tls-key.")),
             qPrintable(run.err));
}

void TestServerCli::serveConfigFileWithPassword_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<bool>("accepted");
    const int ownerAndGroup = int(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const int everyone = ownerAndGroup | int(QFile::ReadOther);
    QTest::newRow("password in the URL, readable by all")
        << "postgresql://menu:secreto@db/menus" << everyone << false;
    QTest::newRow("password parameter, readable by all")
        << "postgresql://db/menus?user=menu&password=secreto" << everyone << false;
    QTest::newRow("password in the URL, mode 0640")
        << "postgresql://menu:secreto@db/menus" << ownerAndGroup << true;
    QTest::newRow("no password, readable by all")
        << "postgresql://menu@db/menus" << everyone << true;
}

void TestServerCli::serveConfigFileWithPassword()
{
    QFETCH(QString, database);
    QFETCH(int, permissions);
    QFETCH(bool, accepted);
    const QString path = freshPath(QStringLiteral("servidor.conf"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("db=" + database.toUtf8() + "\n");
    file.close();
    QVERIFY(file.setPermissions(QFile::Permissions(permissions)));
    // The file named as the default is read too, without --config.
    try {
        const rulfex::ServeOptions options
            = rulfex::server::readServeConfiguration({}, path).options;
        QVERIFY(accepted);
        QCOMPARE(options.database, database);
    } catch (const rulfex::Exception &e) {
        QVERIFY2(!accepted, qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("chmod 0640")), qPrintable(e.message()));
        QVERIFY(!e.message().contains(QStringLiteral("secreto")));
    }
}

void TestServerCli::groupsFromAnEmptyDatabase()
{
    const QString db = freshPath(QStringLiteral("grupos.sqlite"));
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
    QCOMPARE(
        runServerTool({"group", "add", "--db", db, "--group", "3", "--name", "Ventas"}).exitCode,
        0);
    const ToolRun twice
        = runServerTool({"group", "add", "--db", db, "--group", "3", "--name", "Otra"});
    QCOMPARE(twice.exitCode, 1);
    QVERIFY2(twice.err.contains(QStringLiteral("ya existe")), qPrintable(twice.err));
    QCOMPARE(
        runServerTool({"group", "rename", "--db", db, "--group", "3", "--name", "Ventas Norte"})
            .exitCode,
        0);
    QCOMPARE(
        runServerTool({"user", "add", "--db", db, "--user", "ANA", "--name", "Ana", "--group", "3"})
            .exitCode,
        0);

    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    QVERIFY(observer.exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) values "
                          "(3, '001', 'Ventas', '001')"));
    QCOMPARE(runServerTool({"group", "list", "--db", db}).out.section('\n', 1, 1),
             QStringLiteral("3\tVentas Norte\t1\t1"));

    // Refused while it has members and nodes; --force says what went with it.
    const QStringList before = observer.snapshot();
    QCOMPARE(runServerTool({"group", "delete", "--db", db, "--group", "3"}).exitCode, 1);
    QCOMPARE(observer.snapshot(), before);
    const ToolRun forced
        = runServerTool({"group", "delete", "--db", db, "--group", "3", "--force"});
    QCOMPARE(forced.exitCode, 0);
    QVERIFY2(forced.out.contains(QStringLiteral("1 usuario(s) y 1 nodo(s)")),
             qPrintable(forced.out));
    QCOMPARE(observer.value("select (select count(*) from gn_gusua) + (select count(*) from "
                            "gn_usuar) + (select count(*) from gn_gmenu)"),
             QVariant(0));
    QCOMPARE(runServerTool({"group", "delete", "--db", db, "--group", "3"}).exitCode, 1);
}

void TestServerCli::catalogImport_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("problem"); // empty: imported

    QTest::newRow("modules and programs")
        << QByteArray("# catálogo\nmodulo,1,Ventas,S\nprograma,ZVeFactu,\"Facturación, "
                      "notas\",1\n\nmodulo,2,Nómina,N\r\nprograma,ZNoEmple,Empleados,2\n")
        << "";
    QTest::newRow("program before its module")
        << QByteArray("programa,ZVeFactu,Facturación,1\nmodulo,1,Ventas,S\n") << "";
    QTest::newRow("module that does not exist")
        << QByteArray("modulo,1,Ventas,S\nprograma,ZNoEmple,Empleados,2\n")
        << "línea 2: el módulo 2 no existe";
    QTest::newRow("unknown kind") << QByteArray("modulo,1,Ventas,S\nmenu,1,X,1\n")
                                  << "línea 2: el primer campo";
    QTest::newRow("missing field") << QByteArray("modulo,1,Ventas\n") << "se esperan 4 campos";
    QTest::newRow("bad installed flag") << QByteArray("modulo,1,Ventas,si\n") << "S o N";
    QTest::newRow("module code not a number")
        << QByteArray("modulo,uno,Ventas,S\n") << "número de 1 a 32767";
    QTest::newRow("program code too long")
        << QByteArray("modulo,1,Ventas,S\nprograma,ZVeFacturas,Facturación,1\n") << "8 caracteres";
    QTest::newRow("program twice")
        << QByteArray("modulo,1,Ventas,S\nprograma,ZA,A,1\nprograma,ZA,B,1\n") << "ya apareció";
    QTest::newRow("open quote") << QByteArray("modulo,1,\"Ventas,S\n") << "comillas sin cerrar";
    QTest::newRow("not UTF-8") << QByteArray("modulo,1,N\xf3mina,S\n") << "UTF-8";
    QTest::newRow("empty file") << QByteArray("# nada\n") << "ningún registro";
}

void TestServerCli::catalogImport()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, problem);
    const QString db = freshPath(QStringLiteral("catalogo.sqlite"));
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
    const QString path = freshPath(QStringLiteral("catalogo.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(csv);
    file.close();

    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    const QStringList before = observer.snapshot();
    const ToolRun run = runServerTool({"catalog", "import", "--db", db, "--file", path});
    if (problem.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY(observer
                    .value("select count(*) from gn_progr p join gn_modul m on m.cod_modu = "
                           "p.cod_modu")
                    .toInt()
                > 0);
    } else {
        // Checked whole: one bad line and nothing at all is written.
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(problem), qPrintable(run.err));
        QCOMPARE(run.err.count(QLatin1Char('\n')), 1);
        QCOMPARE(observer.snapshot(), before);
    }
}

void TestServerCli::catalogImportTwiceChangesNothing()
{
    const QString db = freshPath(QStringLiteral("catalogo2.sqlite"));
    QCOMPARE(runServerTool({"init", "--db", db}).exitCode, 0);
    const QString path = freshPath(QStringLiteral("catalogo2.csv"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("modulo,1,Ventas,S\nprograma,ZVeFactu,\"Facturación \"\"A\"\"\",1\n");
    file.close();
    QCOMPARE(runServerTool({"catalog", "import", "--db", db, "--file", path}).exitCode, 0);
    ServerFixture observer;
    QString error;
    QVERIFY2(observer.create(db, error), qPrintable(error));
    const QStringList once = observer.snapshot();
    QCOMPARE(runServerTool({"catalog", "import", "--db", db, "--file", path}).exitCode, 0);
    QCOMPARE(observer.snapshot(), once);
    QCOMPARE(observer.value("select nom_prog from gn_progr"), QVariant("Facturación \"A\""));
    QCOMPARE(runServerTool({"program", "list", "--db", db}).out.section('\n', 1, 1),
             QStringLiteral("ZVeFactu\tFacturación \"A\"\t1"));
    QCOMPARE(runServerTool({"module", "uninstall", "--db", db, "--module", "1"}).exitCode, 0);
    QCOMPARE(runServerTool({"module", "list", "--db", db}).out.section('\n', 1, 1),
             QStringLiteral("1\tVentas\tN"));
}

void TestServerCli::passwordChange_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("problem"); // empty: changed
    QTest::newRow("long enough") << "Otra clave 8"
                                 << "";
    QTest::newRow("exactly eight") << "12345678"
                                   << "";
    QTest::newRow("seven characters") << "1234567"
                                      << "al menos 8 caracteres";
    QTest::newRow("the user's code") << "vendedor"
                                     << "no puede ser el código del usuario";
    QTest::newRow("empty") << ""
                           << "no puede estar vacía";
}

void TestServerCli::passwordChange()
{
    QFETCH(QString, password);
    QFETCH(QString, problem);
    const QString db = freshPath(QStringLiteral("claves.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString first = QStringLiteral("Primera clave 1");
    QCOMPARE(addSalesUser(db, first).exitCode, 0);
    const ToolRun run
        = runServerTool({"user", "passwd", "--db", db, "--user", "VENDEDOR", "--password-stdin"},
                        password.toUtf8() + "\n");
    const auto service = rulfex::server::createMenuService(db);
    if (problem.isEmpty()) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY(service->login("VENDEDOR", password, rulfex::Channel::Network));
        QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                                 service->login("VENDEDOR", first, rulfex::Channel::Network));
    } else {
        QCOMPARE(run.exitCode, 1);
        QVERIFY2(run.err.contains(problem), qPrintable(run.err));
        QVERIFY(service->login("VENDEDOR", first, rulfex::Channel::Network));
    }
    QVERIFY(password.isEmpty() || (!run.out.contains(password) && !run.err.contains(password)));
    QCOMPARE(runServerTool({"user", "delete", "--db", db, "--user", "VENDEDOR"}).exitCode, 0);
    QCOMPARE(runServerTool({"user", "delete", "--db", db, "--user", "VENDEDOR"}).exitCode, 1);
    QVERIFY(!runServerTool({"user", "list", "--db", db}).out.contains(QStringLiteral("VENDEDOR")));
}

namespace {

// The indented command lines of the README's server section, comments cut off.
QStringList readmeServerCommands()
{
    QFile readme(QDir(qEnvironmentVariable("RULFEX_SOURCE_DIR")).filePath("README.md"));
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("## Running against a server"));
    const qsizetype end = text.indexOf(QStringLiteral("\n## "), start + 1);
    // The section's first block of commands, the one that goes from an empty database to a
    // listing; later blocks are examples for other setups.
    QStringList commands;
    for (const QString &line : text.mid(start, end - start).split(QLatin1Char('\n'))) {
        if (!line.startsWith(QStringLiteral("    "))) {
            if (!commands.isEmpty() && !line.trimmed().isEmpty())
                break;
            continue;
        }
        QString command = line.trimmed();
        if (!command.contains(QStringLiteral("build/bin/")))
            continue;
        const qsizetype comment = command.indexOf(QStringLiteral("   #"));
        if (comment >= 0)
            command.truncate(comment);
        commands.append(command.trimmed());
    }
    return commands;
}

int freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

bool accepts(int port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(200);
}

} // namespace

// The README's server section, run as a newcomer would type it: from an empty database to a
// listing written by a client signed in over the network.
void TestServerCli::readmeServerSection()
{
    const QStringList commands = readmeServerCommands();
    QVERIFY2(commands.size() >= 5, qPrintable(commands.join('\n')));
    QTemporaryDir work;
    QVERIFY(work.isValid());
    const QString port = QString::number(freePort());
    const QString binaries = QDir(qEnvironmentVariable("RULFEX_BINARY_DIR")).filePath("bin/");
    const QString sources = QDir(qEnvironmentVariable("RULFEX_SOURCE_DIR")).filePath("docs/");
    const QByteArray password = "Clave de la prueba 9";

    std::unique_ptr<QProcess> server;
    auto stopServer = qScopeGuard([&] {
        if (server) {
            server->terminate();
            server->waitForFinished(30000);
        }
    });
    for (QString command : commands) {
        command.replace(QStringLiteral("build/bin/"), binaries)
            .replace(QStringLiteral("docs/"), sources)
            .replace(QStringLiteral("127.0.0.1:50051"), QStringLiteral("127.0.0.1:") + port);
        const bool background = command.endsWith(QLatin1Char('&'));
        if (background)
            command.chop(1);
        QStringList words = QProcess::splitCommand(command);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        while (!words.isEmpty() && words.first().contains(QLatin1Char('='))
               && !words.first().startsWith(QLatin1Char('-'))) {
            const QString assignment = words.takeFirst();
            const QString name = assignment.section(QLatin1Char('='), 0, 0);
            // The README leaves secrets out ("..."); the test gives the user's password.
            environment.insert(name,
                               name == QLatin1String("RULFEX_PASSWORD")
                                   ? QString::fromUtf8(password)
                                   : assignment.section(QLatin1Char('='), 1));
        }
        auto process = std::make_unique<QProcess>();
        process->setWorkingDirectory(work.path());
        process->setProcessEnvironment(environment);
        process->start(words.takeFirst(), words);
        QVERIFY2(process->waitForStarted(30000), qPrintable(command));
        process->write(password + "\n");
        process->closeWriteChannel();
        if (background) {
            QTRY_VERIFY_WITH_TIMEOUT(
                accepts(port.toInt()) || process->state() == QProcess::NotRunning, 30000);
            QVERIFY2(process->state() == QProcess::Running,
                     qPrintable(command + '\n' + process->readAllStandardError()));
            server = std::move(process);
            continue;
        }
        QVERIFY2(process->waitForFinished(120000), qPrintable(command));
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                 qPrintable(command + '\n' + process->readAllStandardError()));
    }
    QVERIFY2(server, "the README starts no server");
    QVERIFY(QFileInfo(work.filePath(QStringLiteral("listado.pdf"))).size() > 0);
    const auto service
        = rulfex::server::createMenuService(work.filePath(QStringLiteral("menus.sqlite")));
    QCOMPARE(service->login("ANA", QString::fromUtf8(password), rulfex::Channel::Network)
                 ->info()
                 .groupCode,
             1);
}

void TestServerCli::sessionsEndOnEveryServer_data()
{
    QTest::addColumn<QStringList>("command"); // after "--db DB --user VENDEDOR"
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("oldPasswordSignsIn");
    QTest::addColumn<QString>("newPassword"); // signs in after the command; empty: none does

    QTest::newRow("disabled") << QStringList {"user", "disable"} << QByteArray() << false << "";
    QTest::newRow("password changed")
        << QStringList {"user", "passwd", "--password-stdin"} << QByteArray("Nueva clave 22\n")
        << false << "Nueva clave 22";
    QTest::newRow("deleted") << QStringList {"user", "delete"} << QByteArray() << false << "";
}

// Two servers over one database, as several rulfex-server over PostgreSQL: the change goes
// through neither, and both end their session at its next call.
void TestServerCli::sessionsEndOnEveryServer()
{
    QFETCH(QStringList, command);
    QFETCH(QByteArray, input);
    QFETCH(bool, oldPasswordSignsIn);
    QFETCH(QString, newPassword);
    const QString db = freshPath(QStringLiteral("sesiones.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString password = QStringLiteral("Primera clave 1");
    QCOMPARE(addSalesUser(db, password).exitCode, 0);
    const auto first = rulfex::server::createMenuService(db);
    const auto second = rulfex::server::createMenuService(db);
    const auto one = first->login("VENDEDOR", password, rulfex::Channel::Network);
    const auto other = second->login("VENDEDOR", password, rulfex::Channel::Network);
    const QString read = QStringLiteral("select cod_gusu from gn_gusua");
    QVERIFY(!one->getRecords("DtsPGnGusua", read, {}).rows.isEmpty());
    QVERIFY(!other->getRecords("DtsPGnGusua", read, {}).rows.isEmpty());

    const ToolRun run
        = runServerTool(QStringList {command.at(0), command.at(1), "--db", db, "--user", "VENDEDOR"}
                            + command.mid(2),
                        input);
    QCOMPARE(run.exitCode, 0);
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, one->getRecords("DtsPGnGusua", read, {}));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, other->getRecords("DtsPGnGusua", read, {}));
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded,
                             other->getRecordColumns("DtsPGnGusua", read, {}));
    rulfex::CallArgs args;
    QVERIFY_THROWS_EXCEPTION(rulfex::SessionEnded, one->callMethod("Eco", args));
    QCOMPARE(bool(refusalOf([&] {
                      first->login("VENDEDOR", password, rulfex::Channel::Network);
                  }).isEmpty()),
             oldPasswordSignsIn);
    if (!newPassword.isEmpty())
        QVERIFY(second->login("VENDEDOR", newPassword, rulfex::Channel::Network));
    // The other users' sessions go on.
    const auto admin = first->login("ADMIN", {}, rulfex::Channel::InProcess);
    QVERIFY(!admin->getRecords("DtsPGnGusua", read, {}).rows.isEmpty());
}

void TestServerCli::networkSessionEndsWhenDisabled()
{
    const QString db = freshPath(QStringLiteral("red.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString password = QStringLiteral("Clave de red 33");
    QCOMPARE(addSalesUser(db, password).exitCode, 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(freePort());
    QProcess server;
    server.start(TestBackend::serverTool(), {"serve", "--db", db, "--listen", address});
    QVERIFY(server.waitForStarted(30000));
    auto stop = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        runServerTool({"status", "--server", address, "--timeout", "1"}).exitCode == 0, 30000);

    rulfex::GrpcAppServerClient client(address);
    client.login(QStringLiteral("VENDEDOR"), password);
    const QString read = QStringLiteral("select cod_gusu from gn_gusua");
    QVERIFY(!client.getRecords("DtsPGnGusua", read, {}).rows.isEmpty());
    QCOMPARE(runServerTool({"user", "disable", "--db", db, "--user", "VENDEDOR"}).exitCode, 0);
    // The client signs in again on its own after the session ends; that too is refused.
    QCOMPARE(refusalOf([&] { client.getRecords("DtsPGnGusua", read, {}); }),
             QStringLiteral("Usuario o clave no válidos."));
    QCOMPARE(runServerTool({"user", "enable", "--db", db, "--user", "VENDEDOR"}).exitCode, 0);
    QCOMPARE(runServerTool({"user", "list", "--db", db}).out.contains(QStringLiteral("VENDEDOR")),
             true);
    client.login(QStringLiteral("VENDEDOR"), password);
    QVERIFY(!client.getRecords("DtsPGnGusua", read, {}).rows.isEmpty());
}

// The program as an operator starts it: the TCP listener beside the gRPC one, the same users
// and refusals, its own log line, and a clean stop.
void TestServerCli::serveAnswersOverTcp()
{
    const QString db = freshPath(QStringLiteral("tcp-red.sqlite"));
    QCOMPARE(runServerTool({"seed-demo", "--db", db}).exitCode, 0);
    const QString password = QStringLiteral("Clave de red 44");
    QCOMPARE(addSalesUser(db, password).exitCode, 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(freePort());
    const int tcpPort = freePort();
    QProcess server;
    server.start(TestBackend::serverTool(),
                 {"serve",
                  "--db",
                  db,
                  "--listen",
                  address,
                  "--listen-tcp",
                  QStringLiteral("127.0.0.1:%1").arg(tcpPort)});
    QVERIFY(server.waitForStarted(30000));
    auto stop = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(accepts(tcpPort), 30000);

    TcpClient client(tcpPort);
    const Outcome wrong = client.login(QStringLiteral("VENDEDOR"), QStringLiteral("otra-clave-1"));
    QCOMPARE(wrong.code, int(grpc::StatusCode::UNAUTHENTICATED));
    QVERIFY(wrong.refusal);
    QCOMPARE(wrong.message, QStringLiteral("Usuario o clave no válidos."));
    QCOMPARE(client.login(QStringLiteral("VENDEDOR"), password).code, 0);
    rulfex::remote::GetRecordsRequest read;
    read.set_provider("DtsPGnGusua");
    read.set_command_text("select cod_gusu from gn_gusua");
    const Outcome rows = client.call(rulfex::tcpwire::Method::GetRecords, read);
    QCOMPARE(rows.code, 0);
    rulfex::remote::DataPacket packet;
    QVERIFY(packet.ParseFromString(rows.body));
    QVERIFY(packet.row_count() > 0);

    stop.dismiss();
    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitCode(), 0);
    QVERIFY(client.closedByServer());
    const QString log = QString::fromUtf8(server.readAllStandardError());
    QVERIFY2(log.contains(
                 QStringLiteral("rulfex-server: escuchando (tcp) en 127.0.0.1:%1").arg(tcpPort)),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("rulfex-server: ipv4:127.0.0.1:")), qPrintable(log));
}

void TestServerCli::serveLogsAndStatus_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("underSystemd");
    QTest::addColumn<bool>("refusalLogged");
    QTest::addColumn<QString>("lineStart");

    QTest::newRow("default level")
        << QStringList {} << false << true << "rulfex.server.serve: rulfex-server: escuchando";
    QTest::newRow("warnings only")
        << QStringList {"--log-level", "warning"} << false << false << "";
    QTest::newRow("under systemd")
        << QStringList {"--log-level=info"} << true << true << "<6>rulfex.server.serve: ";
}

// A served database answers the health check, logs a refused sign-in at the level asked for,
// never with the password, and, under systemd, with journald's priority prefix.
void TestServerCli::serveLogsAndStatus()
{
    QFETCH(QStringList, options);
    QFETCH(bool, underSystemd);
    QFETCH(bool, refusalLogged);
    QFETCH(QString, lineStart);
    const QString db = m_dir.filePath(QStringLiteral("demo.sqlite"));
    const QString address = QStringLiteral("127.0.0.1:%1").arg(freePort());
    QCOMPARE(runServerTool({"status", "--server", address, "--timeout", "1"}).exitCode, 3);

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("JOURNAL_STREAM"));
    environment.remove(QStringLiteral("QT_LOGGING_RULES"));
    if (underSystemd)
        environment.insert(QStringLiteral("JOURNAL_STREAM"), QStringLiteral("8:12345"));
    server.setProcessEnvironment(environment);
    server.start(TestBackend::serverTool(),
                 QStringList {"serve", "--db", db, "--listen", address} + options);
    QVERIFY(server.waitForStarted(30000));
    auto stop = qScopeGuard([&] {
        server.terminate();
        server.waitForFinished(30000);
    });
    QTRY_VERIFY_WITH_TIMEOUT(
        runServerTool({"status", "--server", address, "--timeout", "1"}).exitCode == 0, 30000);
    const QString wrong = QStringLiteral("no-es-la-clave-77");
    rulfex::GrpcAppServerClient client(address);
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, client.login(QStringLiteral("ADMIN"), wrong));
    stop.dismiss();
    server.terminate();
    QVERIFY(server.waitForFinished(30000));
    QCOMPARE(server.exitCode(), 0);
    QCOMPARE(runServerTool({"status", "--server", address, "--timeout", "1"}).exitCode, 3);

    const QString log = QString::fromUtf8(server.readAllStandardError());
    QCOMPARE(log.contains(QStringLiteral("usuario \"ADMIN\" entrar: rechazado")), refusalLogged);
    QVERIFY(!log.contains(wrong));
    if (!lineStart.isEmpty())
        QVERIFY2(log.startsWith(lineStart), qPrintable(log));
    else
        QVERIFY2(log.isEmpty(), qPrintable(log));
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

    const ToolRun run = runServerTool(command + QStringList {"--db", path});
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
    QCOMPARE(runServerTool({"init", "--db", path}).exitCode, 0);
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
    QTest::newRow("init that cannot connect") << QStringList {"init", "--db", url} << 3;
}

void TestServerCli::passwordsAreMaskedInMessages()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const ToolRun run = runServerTool(arguments);
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!run.err.isEmpty());
    QVERIFY2(!run.err.contains(QStringLiteral("Secreto-9"))
                 && !run.out.contains(QStringLiteral("Secreto-9")),
             qPrintable(run.err));
}

QTEST_GUILESS_MAIN(TestServerCli)
#include "tst_servercli.moc"
