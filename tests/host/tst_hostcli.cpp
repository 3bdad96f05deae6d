// The rulfex-host program's command line, run as a script or a service would run it: without a
// display. Help, version and usage errors must be answered before any window system is needed.

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// Each row of answers_data() names a command line, the exit code it must give and a fragment of
// each output stream; answers() starts the host once for the row and compares. The rows expect 0
// for an answered request, 2 for a command line that cannot be used and 3 for a run that could not
// be carried out.
class TestHostCli : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
};

void TestHostCli::answers_data()
{
    // Names and types here must match the QFETCH calls in answers(), which look the columns up by
    // name while the test runs.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // part of standard output
    QTest::addColumn<QString>("err"); // part of the one error line; empty: no error output

    QTest::newRow("help") << QStringList {"--help"} << 0 << "--client-version"
                          << "";
    QTest::newRow("short help") << QStringList {"-h"} << 0 << "postgresql://"
                                << "";
    QTest::newRow("help among other options")
        << QStringList {"--server", "x", "--help"} << 0 << "grpc"
        << "";
    QTest::newRow("version") << QStringList {"--version"} << 0 << "rulfex-host 0."
                             << "";
    // From here on the expected standard output is an empty string. Every string contains the
    // empty one, so in these rows the output check passes whatever is printed; the exit code and
    // the error line decide.
    QTest::newRow("unknown option") << QStringList {"--bogus"} << 2 << ""
                                    << "opción desconocida";
    QTest::newRow("option without its value")
        << QStringList {"--user", "ANA", "--server"} << 2 << ""
        << "falta el valor";
    QTest::newRow("stray argument")
        << QStringList {"--server", "m.sqlite", "--user", "ANA", "suelto"} << 2 << ""
        << "Argumento no reconocido";
    QTest::newRow("no server") << QStringList {"--user", "ANA"} << 2 << ""
                               << "Falta el servidor";
    QTest::newRow("no user") << QStringList {"--server", "m.sqlite"} << 2 << ""
                             << "Falta el usuario";
    // A listing needs no display; what it cannot reach makes it a run that could not be done.
    QTest::newRow("network server not there") << QStringList {"--protocol",
                                                              "grpc",
                                                              "--server",
                                                              "127.0.0.1:1",
                                                              "--user",
                                                              "ANA",
                                                              "--listing",
                                                              "listado.pdf"}
                                              << 3 << ""
                                              << "No se pudo comunicar con el servidor";
    // The same unreachable address over the other protocol must give the same code and wording, so
    // a script need not know which one was used.
    QTest::newRow("network server not there over tcp") << QStringList {"--protocol",
                                                                       "tcp",
                                                                       "--server",
                                                                       "127.0.0.1:1",
                                                                       "--user",
                                                                       "ANA",
                                                                       "--listing",
                                                                       "listado.pdf"}
                                                       << 3 << ""
                                                       << "No se pudo comunicar con el servidor";
    QTest::newRow("database not there") << QStringList {"--server",
                                                        "/no-existe/menus.sqlite",
                                                        "--user",
                                                        "ANA",
                                                        "--listing",
                                                        "listado.pdf"}
                                        << 3 << ""
                                        << "no existe";
    // No m.sqlite is made in the row's fresh working folder, yet the expected complaint is about
    // the display: the host has to notice the missing screen before it reports on the database.
    QTest::newRow("no display for the window")
        << QStringList {"--server", "m.sqlite", "--user", "ANA"} << 3 << ""
        << "no hay pantalla";
}

void TestHostCli::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The test may itself run with a platform set, such as offscreen. If the host inherited it, a
    // window could open and the row that expects no display would fail.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("RULFEX_PASSWORD"), QStringLiteral("una clave cualquiera"));
    // 3000 is far below the 60000 ms given to waitForFinished(), leaving room for an unanswered
    // call to end by itself.
    environment.insert(QStringLiteral("RULFEX_GRPC_DEADLINE_MS"), QStringLiteral("3000"));
    // Relative names such as m.sqlite and listado.pdf resolve inside this folder, which is new for
    // each row and deleted with the object, so no row sees another's files.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess host;
    host.setWorkingDirectory(work.path());
    host.setProcessEnvironment(environment);
    host.start(
        QDir(qEnvironmentVariable("RULFEX_BINARY_DIR")).filePath(QStringLiteral("bin/rulfex-host")),
        arguments);
    // Also fails when the program could not be started, for instance because RULFEX_BINARY_DIR
    // points elsewhere.
    QVERIFY(host.waitForFinished(60000));
    // After a crash the exit code means nothing, so the way the process ended is checked first.
    QCOMPARE(host.exitStatus(), QProcess::NormalExit);
    const QString standardOut = QString::fromUtf8(host.readAllStandardOutput());
    const QString standardErr = QString::fromUtf8(host.readAllStandardError());
    QCOMPARE(host.exitCode(), exitCode);
    QVERIFY2(standardOut.contains(out), qPrintable(standardOut));
    if (err.isEmpty()) {
        QVERIFY2(standardErr.isEmpty(), qPrintable(standardErr));
    } else {
        // Case is ignored here, but the prefix below must match exactly.
        QVERIFY2(standardErr.contains(err, Qt::CaseInsensitive), qPrintable(standardErr));
        QVERIFY(standardErr.startsWith(QStringLiteral("rulfex-host: ")));
        // One newline means one complete line: a second message, or a last line left unterminated,
        // fails.
        QCOMPARE(standardErr.count(QLatin1Char('\n')), 1);
    }
}

// Runs on a QCoreApplication, so the test program needs no display either.
QTEST_GUILESS_MAIN(TestHostCli)
#include "tst_hostcli.moc"
