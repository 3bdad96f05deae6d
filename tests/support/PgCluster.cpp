/*
 * Finds the PostgreSQL tools, builds a data folder with them and drives the server through pg_ctl.
 * start() must come first: it sets the folder, password files and port from which the other
 * methods build their arguments and URLs. initdb, pg_ctl and createdb go through run(), which
 * supplies the password file and, as root, the switch of account. startServer() holds the part
 * that start() and restart() share, and m_running records whether there is a server for stop() to
 * end.
 */
#include "tests/support/PgCluster.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

namespace {

// Takes the folder pg_config names only if initdb is in it, since pg_config can be installed
// without the server. Otherwise it looks through the per-version folders of Debian-like systems;
// an empty result means nothing was found.
QString findBinDir()
{
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const QString dir = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    const QDir versions(QStringLiteral("/usr/lib/postgresql"));
    const QStringList found = versions.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Names are sorted as text and walked from the end: with 14 and 16 installed, 16/bin is tried
    // first, and 14/bin only if 16 has no initdb.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const QString dir = versions.filePath(*it + QStringLiteral("/bin"));
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    return {};
}

} // namespace

PgCluster::PgCluster()
    : m_asRoot(geteuid() == 0)
{
}

PgCluster::~PgCluster()
{
    stop();
}

QString PgCluster::binary(const QString &name) const
{
    return m_binDir + QLatin1Char('/') + name;
}

bool PgCluster::run(const QString &program,
                    const QStringList &arguments,
                    QString &output,
                    int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setWorkingDirectory(m_dir->path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSFILE"), passFile());
    process.setProcessEnvironment(environment);
    // The `--` ends runuser's own options, so that -D and the like reach the program.
    if (m_asRoot)
        process.start(
            QStringLiteral("runuser"),
            QStringList {
                QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--"), program}
                + arguments);
    else
        process.start(program, arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    output = QString::fromLocal8Bit(process.readAll());
    if (!finished) {
        process.kill();
        process.waitForFinished(5000);
        output += QStringLiteral("\n(tiempo agotado)");
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool PgCluster::writePasswordFiles(QString &error)
{
    // Two 64-bit numbers in base 36 give only digits and lowercase letters, so the password holds
    // no colon or backslash, which a libpq password file would need escaped.
    m_password
        = QString::fromLatin1(QByteArray::number(QRandomGenerator::system()->generate64(), 36)
                              + QByteArray::number(QRandomGenerator::system()->generate64(), 36));
    // initdb wants the bare password, libpq a host:port:database:user:password line. The first
    // three fields are wildcards because the port is not drawn yet and the databases come later.
    const QList<std::pair<QString, QString>> files {
        {QStringLiteral("pwfile"), m_password + QLatin1Char('\n')},
        {QStringLiteral("pgpass"),
         QStringLiteral("*:*:*:postgres:") + m_password + QLatin1Char('\n')},
    };
    for (const auto &[name, text] : files) {
        QFile file(m_dir->filePath(name));
        // The mode is narrowed before the password is written; libpq also ignores a password file
        // that group or others can access.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
            || file.write(text.toUtf8()) < 0) {
            error = QStringLiteral("cannot write %1").arg(file.fileName());
            return false;
        }
        file.close();
        if (m_asRoot) {
            QProcess chown;
            chown.start(QStringLiteral("chown"),
                        {QStringLiteral("postgres:postgres"), file.fileName()});
            chown.waitForFinished(10000);
        }
    }
    return true;
}

QString PgCluster::passFile() const
{
    return m_dir ? m_dir->filePath(QStringLiteral("pgpass")) : QString();
}

bool PgCluster::start(QString &error)
{
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        error = QStringLiteral("PostgreSQL server binaries not found (install postgresql)");
        return false;
    }
    // Unix socket paths are limited to about 100 bytes: keep the folder short.
    m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("/tmp/rxpg-XXXXXX"));
    if (!m_dir->isValid()) {
        error = QStringLiteral("cannot create a temporary folder");
        return false;
    }
    // QTemporaryDir opens the folder to its creator alone; initdb, run as postgres, could not
    // create `data` in it otherwise.
    if (m_asRoot) {
        QProcess chown;
        chown.start(QStringLiteral("chown"), {QStringLiteral("postgres:postgres"), m_dir->path()});
        chown.waitForFinished(10000);
    }
    // Passwords are checked (scram), as on a real installation: the superuser's is random, in a
    // password file that libpq reads (the URL names it), never in a URL or on a command line.
    if (!writePasswordFiles(error))
        return false;
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QString output;
    // -A sets scram for the local and host lines of pg_hba.conf alike; --no-sync skips the flush
    // to disk, which a short-lived cluster can spare.
    if (!run(binary(QStringLiteral("initdb")),
             {QStringLiteral("-D"),
              data,
              QStringLiteral("-U"),
              QStringLiteral("postgres"),
              QStringLiteral("-A"),
              QStringLiteral("scram-sha-256"),
              QStringLiteral("--pwfile=") + m_dir->filePath(QStringLiteral("pwfile")),
              QStringLiteral("-E"),
              QStringLiteral("UTF8"),
              QStringLiteral("--locale=C.UTF-8"),
              QStringLiteral("--no-sync")},
             output,
             120000)) {
        error = QStringLiteral("initdb failed: ") + output;
        return false;
    }
    // Gives 20000 to 39999. With no TCP listener the number only names the socket file in the
    // cluster's own folder, for example .s.PGSQL.20000.
    m_port = 20000 + int(QRandomGenerator::global()->bounded(20000));
    return startServer(error);
}

bool PgCluster::startServer(QString &error)
{
    const QString data = m_dir->filePath(QStringLiteral("data"));
    QString output;
    // pg_ctl hands this string to a shell, hence the quotes: '' becomes an empty listen_addresses,
    // which turns TCP off. fsync=off gives up durability for speed.
    const QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' "
                                           "-p %2 -c fsync=off -c max_connections=200")
                                .arg(m_dir->path())
                                .arg(m_port);
    // pg_ctl gives up after 60 s, before run()'s 90 s, so that a slow start ends with its own
    // message rather than a killed tool.
    if (!run(binary(QStringLiteral("pg_ctl")),
             {QStringLiteral("-D"),
              data,
              QStringLiteral("-o"),
              options,
              QStringLiteral("-l"),
              m_dir->filePath(QStringLiteral("server.log")),
              QStringLiteral("-w"),
              QStringLiteral("-t"),
              QStringLiteral("60"),
              QStringLiteral("start")},
             output,
             90000)) {
        QFile log(m_dir->filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        error = QStringLiteral("pg_ctl start failed: ") + output
            + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    m_running = true;
    return true;
}

bool PgCluster::restart(QString &error)
{
    if (!m_running) {
        error = QStringLiteral("the cluster is not running");
        return false;
    }
    QString output;
    if (!run(binary(QStringLiteral("pg_ctl")),
             {QStringLiteral("-D"),
              m_dir->filePath(QStringLiteral("data")),
              QStringLiteral("-m"),
              QStringLiteral("fast"),
              QStringLiteral("-w"),
              QStringLiteral("stop")},
             output,
             60000)) {
        error = QStringLiteral("pg_ctl stop failed: ") + output;
        return false;
    }
    // Cleared before the new start, so a failure there leaves running() false and stop() with
    // nothing to do.
    m_running = false;
    return startServer(error);
}

bool PgCluster::setLeadingHbaLines(const QStringList &lines, QString &error)
{
    QFile hba(m_dir->filePath(QStringLiteral("data/pg_hba.conf")));
    // Read once, before the first change, so each call starts from the initdb lines: after calls
    // with A and then B the file holds B and those lines, not A.
    if (m_hba.isEmpty()) {
        if (!hba.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("cannot read pg_hba.conf");
            return false;
        }
        m_hba = hba.readAll();
        hba.close();
    }
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = QStringLiteral("cannot write pg_hba.conf");
        return false;
    }
    // PostgreSQL applies the first line that matches a connection, so these override the ones
    // below.
    for (const QString &line : lines)
        hba.write(line.toUtf8() + '\n');
    hba.write(m_hba);
    hba.close();
    QString output;
    if (!run(binary(QStringLiteral("pg_ctl")),
             {QStringLiteral("-D"),
              m_dir->filePath(QStringLiteral("data")),
              QStringLiteral("reload")},
             output,
             60000)) {
        error = QStringLiteral("pg_ctl reload failed: ") + output;
        return false;
    }
    return true;
}

void PgCluster::stop()
{
    if (!m_running)
        return;
    QString output;
    // Immediate mode skips the checkpoint, as the data need not survive. The result is ignored and
    // m_running cleared anyway, so the stop is tried once.
    run(binary(QStringLiteral("pg_ctl")),
        {QStringLiteral("-D"),
         m_dir->filePath(QStringLiteral("data")),
         QStringLiteral("-m"),
         QStringLiteral("immediate"),
         QStringLiteral("-w"),
         QStringLiteral("stop")},
        output,
        60000);
    m_running = false;
}

// A folder as -h selects the Unix socket, and -p the socket file in it; the password comes from
// PGPASSFILE, set in run().
bool PgCluster::createDatabase(const QString &name, QString &error)
{
    QString output;
    if (!run(binary(QStringLiteral("createdb")),
             {QStringLiteral("-h"),
              m_dir->path(),
              QStringLiteral("-p"),
              QString::number(m_port),
              QStringLiteral("-U"),
              QStringLiteral("postgres"),
              name},
             output,
             60000)) {
        error = QStringLiteral("createdb failed: ") + output;
        return false;
    }
    return true;
}

QString PgCluster::socketDir() const
{
    return m_dir ? m_dir->path() : QString();
}

// A folder /tmp/rxpg-ab becomes %2Ftmp%2Frxpg-ab, or its slashes would end the host part.
// `database` goes in as it stands, so it must need no encoding.
QString PgCluster::url(const QString &database) const
{
    // libpq takes a socket folder as the host, percent-encoded in a URL.
    // Built by concatenation: the encoded folder holds '%' signs that arg() would take as markers.
    return QStringLiteral("postgresql://postgres@")
        + QString::fromLatin1(QUrl::toPercentEncoding(socketDir())) + QLatin1Char(':')
        + QString::number(m_port) + QLatin1Char('/') + database + QStringLiteral("?passfile=")
        + QString::fromLatin1(QUrl::toPercentEncoding(passFile()));
}
