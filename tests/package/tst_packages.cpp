// The Debian packages, as an administrator gets them: made by CPack from this build tree,
// unpacked into a scratch root with dpkg -x, and the installed programs run from there, finding
// their private libraries, the module and each other without the build tree.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The outcome of one finished program. Callers compare exitCode with 0 and use the two texts for
// checks and failure messages.
struct Run
{
    // Stays -1 when the program could not be started or did not finish in time, so no such case
    // passes for success.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs a program to its end and blocks meanwhile. Without a third argument it gets this test's own
// environment, which suits the packaging tools but not the installed programs.
Run run(const QString &program,
        const QStringList &arguments,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Run result;
    // Allows 30 seconds to start and 300 to finish. On either failure the result has empty texts;
    // a process that is still running is killed when the QProcess is destroyed.
    if (!process.waitForStarted(30000) || !process.waitForFinished(300000))
        return result;
    // After a crash exitCode() means nothing, so a crash is turned into -1 as well.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// The installed programs must not reach the build tree's libraries by any path but their own.
QProcessEnvironment installedEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("LD_LIBRARY_PATH"));
    // Lets the host program start on a machine without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return environment;
}

} // namespace

// initTestCase builds and unpacks the packages once. The tests after it read that result, so they
// can run in any order or one by one.
class TestPackages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void eachFileInOnePackage();
    void dependencies_data();
    void dependencies();
    void installedProgramsRun();
    void serverConfigurationIsPrivate();
    void unitVerifies();

private:
    QString deb(const QString &package) const;
    QString installed(const QString &path) const { return m_root.filePath(path); }

    // Holds the packages, the scratch root, the database and the listing. All of it goes away with
    // this object.
    QTemporaryDir m_work;
    // A default QDir means the current directory, so this and m_root are of no use until
    // initTestCase has set them.
    QDir m_packages;
    QDir m_root;
};

void TestPackages::initTestCase()
{
    QVERIFY(m_work.isValid());
    // Must be set by whoever starts the test, since cpack's configuration is looked up below it.
    const QString build = qEnvironmentVariable("RULFEX_BINARY_DIR");
    m_packages = QDir(m_work.filePath(QStringLiteral("paquetes")));
    // -B sends the packages to the scratch folder, where no packages from earlier runs can be
    // mixed up with the new ones.
    const Run cpack = run(QStringLiteral("cpack"),
                          {QStringLiteral("--config"),
                           QDir(build).filePath(QStringLiteral("CPackConfig.cmake")),
                           QStringLiteral("-B"),
                           m_packages.path()});
    QVERIFY2(cpack.exitCode == 0, qPrintable(cpack.out + cpack.err));
    m_root = QDir(m_work.filePath(QStringLiteral("raiz")));
    QVERIFY(QDir().mkpath(m_root.path()));
    for (const char *package : {"rulfex-libs", "rulfex", "rulfex-server"}) {
        // deb() returns an empty path when there is no single match, and an empty path doesn't
        // exist, so the failure names the package.
        QVERIFY2(QFileInfo::exists(deb(QLatin1String(package))), package);
        // -x only unpacks: no maintainer script runs, no dependency is checked and the system's
        // package database stays as it was. All three packages go into one root, as on a machine
        // that has them all.
        const Run unpack = run(QStringLiteral("dpkg"),
                               {QStringLiteral("-x"), deb(QLatin1String(package)), m_root.path()});
        QVERIFY2(unpack.exitCode == 0, qPrintable(unpack.err));
    }
}

// Finds the file of a package by name. The underscore ends the name in the pattern, so "rulfex"
// matches rulfex_0.1_amd64.deb but not rulfex-libs_0.1_amd64.deb. None or several matches give an
// empty path.
QString TestPackages::deb(const QString &package) const
{
    const QStringList found
        = m_packages.entryList({package + QStringLiteral("_*.deb")}, QDir::Files);
    return found.size() == 1 ? m_packages.filePath(found.first()) : QString();
}

// dpkg refuses by default to install a package that would overwrite a file of another one, so a
// path in two packages would break the installation of both together.
void TestPackages::eachFileInOnePackage()
{
    QHash<QString, QString> owner;
    for (const char *package : {"rulfex-libs", "rulfex", "rulfex-server"}) {
        const Run contents
            = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), deb(QLatin1String(package))});
        QCOMPARE(contents.exitCode, 0);
        for (const QString &line : contents.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
            // Directories such as ./usr/ are rightly in several packages.
            if (line.startsWith(QLatin1Char('d')))
                continue;
            // The lines look like "-rw-r--r-- root/root 1234 2024-05-01 08:30 ./usr/bin/x", so the
            // path is field 5, counted from 0. Runs of spaces that align the size are skipped as
            // one separator. For a symbolic link the field holds the link and not its target.
            const QString path = line.section(QLatin1Char(' '), 5, 5, QString::SectionSkipEmpty);
            // Checked before the insert, which would replace the first owner without a word.
            QVERIFY2(!owner.contains(path),
                     qPrintable(path + " in " + owner.value(path) + " and " + package));
            owner.insert(path, QLatin1String(package));
        }
    }
    // value() gives an empty string for an unknown path, so these comparisons also fail when a
    // file is in no package.
    QCOMPARE(owner.value(QStringLiteral("./usr/bin/rulfex-host")), QStringLiteral("rulfex"));
    QCOMPARE(owner.value(QStringLiteral("./usr/bin/rulfex-server")),
             QStringLiteral("rulfex-server"));
    QCOMPARE(owner.value(QStringLiteral("./usr/lib/rulfex/librulfex.so")),
             QStringLiteral("rulfex"));
    QCOMPARE(owner.value(QStringLiteral("./usr/lib/rulfex/librulfex_dataset.so.0")),
             QStringLiteral("rulfex-libs"));
    for (const char *file : {"./usr/share/applications/rulfex.desktop",
                             "./usr/share/icons/hicolor/scalable/apps/rulfex.svg",
                             "./usr/share/doc/rulfex/copyright"})
        QCOMPARE(owner.value(QLatin1String(file)), QStringLiteral("rulfex"));
    for (const char *file : {"./usr/lib/systemd/system/rulfex-server.service",
                             "./usr/lib/sysusers.d/rulfex-server.conf",
                             "./etc/rulfex/server.conf",
                             "./usr/share/doc/rulfex-server/copyright"})
        QCOMPARE(owner.value(QLatin1String(file)), QStringLiteral("rulfex-server"));
}

void TestPackages::dependencies_data()
{
    QTest::addColumn<QString>("package");
    QTest::addColumn<QStringList>("wanted"); // package names its Depends must hold
    QTest::newRow("libs") << "rulfex-libs"
                          << QStringList {"libqt6core6", "libsqlite3-0", "libpq5", "libgrpc++1"};
    // "(= " demands a dependency on one exact version without saying which, so the row needs no
    // change at each release.
    QTest::newRow("host") << "rulfex"
                          << QStringList {"rulfex-libs (= ",
                                          "libqt6widgets6",
                                          "fonts-liberation",
                                          "qt6-translations-l10n"};
    QTest::newRow("server") << "rulfex-server" << QStringList {"rulfex-libs (= ", "libqt6core6"};
}

void TestPackages::dependencies()
{
    QFETCH(QString, package);
    QFETCH(QStringList, wanted);
    // With a field name, dpkg-deb prints only the value of that field.
    const Run fields = run(QStringLiteral("dpkg-deb"),
                           {QStringLiteral("-f"), deb(package), QStringLiteral("Depends")});
    QCOMPARE(fields.exitCode, 0);
    // A substring match, so "libqt6core6" is also found in a longer name such as libqt6core6t64.
    for (const QString &name : wanted)
        QVERIFY2(fields.out.contains(name), qPrintable(name + " not in " + fields.out));
    // The build tree's private libraries are no package's dependency.
    QVERIFY2(!fields.out.contains(QStringLiteral("rulfex_")), qPrintable(fields.out));
}

// Goes through a first use in order: both programs start, the server creates a database, imports
// the installed catalogue and adds demo data, and the host then prints a listing from that
// database.
void TestPackages::installedProgramsRun()
{
    const QProcessEnvironment environment = installedEnvironment();
    const QString server = installed(QStringLiteral("usr/bin/rulfex-server"));
    const QString host = installed(QStringLiteral("usr/bin/rulfex-host"));
    // Even --version needs the loader to find every linked library first, so a wrong library path
    // already shows here as an empty output.
    QCOMPARE(run(server, {QStringLiteral("--version")}, environment).out.trimmed(),
             QStringLiteral("rulfex-server 0.1"));
    QCOMPARE(run(host, {QStringLiteral("--version")}, environment).out.trimmed(),
             QStringLiteral("rulfex-host 0.1"));

    const QString db = m_work.filePath(QStringLiteral("menus.sqlite"));
    // The steps work on the same file and each builds on the one before, so the first failure
    // stops the test.
    for (const QStringList &arguments :
         {QStringList {"init", "--db", db},
          QStringList {"catalog",
                       "import",
                       "--db",
                       db,
                       "--file",
                       installed(QStringLiteral("usr/share/rulfex/catalogo.csv"))},
          QStringList {"seed-demo", "--db", db}}) {
        const Run step = run(server, arguments, environment);
        QVERIFY2(step.exitCode == 0, qPrintable(arguments.join(' ') + ": " + step.err));
    }
    // The installed host loads the installed module, which prints the listing.
    const QString listing = m_work.filePath(QStringLiteral("listado.pdf"));
    const Run printed = run(host,
                            {QStringLiteral("--server"),
                             db,
                             QStringLiteral("--user"),
                             QStringLiteral("ADMIN"),
                             QStringLiteral("--listing"),
                             listing},
                            environment);
    QVERIFY2(printed.exitCode == 0, qPrintable(printed.err));
    QVERIFY(QFileInfo(listing).size() > 0);

    // ldd shows where the loader finds each library the host is linked to. None may come from the
    // build tree and none may be missing.
    const Run needed = run(QStringLiteral("ldd"), {host}, environment);
    QVERIFY2(!needed.out.contains(qEnvironmentVariable("RULFEX_BINARY_DIR")),
             qPrintable(needed.out));
    QVERIFY2(!needed.out.contains(QStringLiteral("not found")), qPrintable(needed.out));
}

// dpkg -x keeps the permission bits stored in the package, so the modes can be checked without
// installing anything.
void TestPackages::serverConfigurationIsPrivate()
{
    const QFileInfo config(installed(QStringLiteral("etc/rulfex/server.conf")));
    QVERIFY(config.exists());
    QVERIFY(!config.permissions().testFlag(QFileDevice::ReadOther));
    QVERIFY(config.permissions().testFlag(QFileDevice::ReadGroup));
    QFile unit(installed(QStringLiteral("usr/lib/systemd/system/rulfex-server.service")));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(unit.readAll());
    for (const char *line : {"User=rulfex",
                             "StateDirectory=rulfex",
                             "ExecStart=/usr/bin/rulfex-server serve --config "
                             "/etc/rulfex/server.conf"})
        QVERIFY2(text.contains(QLatin1String(line)), line);
    QFile users(installed(QStringLiteral("usr/lib/sysusers.d/rulfex-server.conf")));
    QVERIFY(users.open(QIODevice::ReadOnly));
    QVERIFY(users.readAll().startsWith("# "));
}

// Has systemd itself check the unit file, where that tool is installed.
void TestPackages::unitVerifies()
{
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        QSKIP("systemd-analyze is not installed");
    // Checked as installed, with its program found in the scratch root.
    QFile unit(installed(QStringLiteral("usr/lib/systemd/system/rulfex-server.service")));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    QString text = QString::fromUtf8(unit.readAll());
    // verify also checks that the program in ExecStart exists and is executable, and
    // /usr/bin/rulfex-server need not be on the test machine. The path is therefore pointed at the
    // scratch root.
    text.replace(QStringLiteral("ExecStart=/usr/bin/"),
                 QStringLiteral("ExecStart=") + installed(QStringLiteral("usr/bin/")));
    // The copy keeps the .service ending because systemd takes the type of a unit from its file
    // name.
    const QString copy = m_work.filePath(QStringLiteral("rulfex-server.service"));
    QFile out(copy);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(text.toUtf8());
    // Closing writes out the buffered text; verify would otherwise read an incomplete file.
    out.close();
    const Run verify = run(analyze, {QStringLiteral("verify"), QStringLiteral("--man=no"), copy});
    // Some complaints come on the error stream with exit code 0, so that stream has to be empty
    // too.
    QVERIFY2(verify.exitCode == 0 && verify.err.trimmed().isEmpty(),
             qPrintable(verify.out + verify.err));
}

QTEST_GUILESS_MAIN(TestPackages)
#include "tst_packages.moc"
