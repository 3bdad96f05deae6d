/*
 * Prepares a database for a test, fills it and tells the test how to sign in. start() has the
 * server tool create the schema, opens a Qt SQL connection for fixture rows and, on PostgreSQL,
 * launches a server on the same database. Fixtures thus reach the data past the server, through
 * exec() and scalar(), while users are added by the tool. The cluster is shared by the whole
 * program, but each object has its own database, connection and server, so start() must succeed
 * before these are used.
 */
#include "tests/support/TestBackend.h"

#include "framework/Ugnnrmse.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServerProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace {

// One cluster for the whole test program, started on first use and stopped at exit.
PgCluster *sharedCluster(QString &error)
{
    static std::unique_ptr<PgCluster> cluster;
    static QString startError;
    // Null only on the first call, so a failed start is not tried again: later calls get the
    // stored reason at once.
    if (!cluster) {
        cluster = std::make_unique<PgCluster>();
        if (!cluster->start(startError))
            cluster->stop();
    }
    if (!cluster->running()) {
        error = startError;
        return nullptr;
    }
    return cluster.get();
}

QString randomPassword()
{
    // Leaves out l, I, O, 0 and 1, which are easily misread.
    static const QString alphabet
        = QStringLiteral("abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString password;
    for (int i = 0; i < 20; ++i)
        password.append(alphabet.at(QRandomGenerator::system()->bounded(alphabet.size())));
    return password;
}

} // namespace

TestBackend::Kind TestBackend::kindFromEnvironment()
{
    const QString backend = qEnvironmentVariable("RULFEX_TEST_BACKEND");
    if (backend.compare(QLatin1String("pg"), Qt::CaseInsensitive) == 0)
        return Kind::GrpcPostgres;
    if (backend.compare(QLatin1String("tcp"), Qt::CaseInsensitive) == 0)
        return Kind::TcpPostgres;
    return Kind::LocalSqlite;
}

// Qt keeps connections by name for the whole program; the UUID keeps those of several backends
// apart.
TestBackend::TestBackend(Kind kind)
    : m_kind(kind)
    , m_connection(QStringLiteral("backend-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
}

TestBackend::~TestBackend()
{
    stopServer();
    {
        // The handle must be gone before removeDatabase(), which otherwise warns that the
        // connection is still in use; hence the inner block. `false` keeps the lookup from opening
        // it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isValid())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// CTest names the build folder; a program started by hand (a benchmark) finds the tool beside it.
QString TestBackend::serverTool()
{
    const QString buildDir = qEnvironmentVariable("RULFEX_BINARY_DIR");
    if (buildDir.isEmpty())
        return QDir(QCoreApplication::applicationDirPath())
            .filePath(QStringLiteral("rulfex-server"));
    return QDir(buildDir).filePath(QStringLiteral("bin/rulfex-server"));
}

bool TestBackend::runTool(const QStringList &arguments, QString &error, const QByteArray &input)
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(serverTool(), arguments);
    if (!input.isEmpty()) {
        tool.write(input);
        // Marks the end of the input, so a tool that reads to the end does not wait for more.
        tool.closeWriteChannel();
    }
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit
        || tool.exitCode() != 0) {
        error = QStringLiteral("rulfex-server %1: %2")
                    .arg(arguments.value(0), QString::fromLocal8Bit(tool.readAll()).trimmed());
        return false;
    }
    return true;
}

bool TestBackend::start(QString &error)
{
    QSqlDatabase db;
    if (m_kind == Kind::LocalSqlite) {
        m_dir = std::make_unique<QTemporaryDir>();
        m_database = m_dir->filePath(QStringLiteral("menu.sqlite"));
        if (!runTool({QStringLiteral("init"), QStringLiteral("--db"), m_database}, error))
            return false;
        db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
        db.setDatabaseName(m_database);
    } else {
        PgCluster *cluster = sharedCluster(error);
        if (!cluster)
            return false;
        // Sixteen lowercase hex digits after t_ need no quoting in SQL and no encoding in the URL
        // that url() builds.
        const QString name
            = QStringLiteral("t_") + QUuid::createUuid().toString(QUuid::Id128).left(16);
        if (!cluster->createDatabase(name, error))
            return false;
        m_database = cluster->url(name);
        if (!runTool({QStringLiteral("init"), QStringLiteral("--db"), m_database}, error))
            return false;
        db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection);
        // libpq takes a host that begins with a slash as a socket folder; the port picks the
        // socket in it, and the passfile option stands in for a password.
        db.setHostName(cluster->socketDir());
        db.setPort(cluster->port());
        db.setDatabaseName(name);
        db.setUserName(QStringLiteral("postgres"));
        db.setConnectOptions(QStringLiteral("passfile=") + cluster->passFile());
    }
    if (!db.open()) {
        error = db.lastError().text();
        return false;
    }
    return m_kind == Kind::LocalSqlite || startServer(error);
}

bool TestBackend::startServer(QString &error)
{
    if (!m_server)
        m_server = std::make_unique<ServerProcess>(serverTool());
    if (m_kind != Kind::TcpPostgres)
        return m_server->start(m_database, 0, error);
    return m_server->startWithTcp(m_database, 0, error);
}

void TestBackend::stopServer()
{
    if (m_server)
        m_server->stop();
}

bool TestBackend::restartDatabase(QString &error)
{
    // The cluster is common to all backends of the program, so their connections end too. Data,
    // port and socket folder stay, and with them the URL in m_database.
    PgCluster *cluster = onPostgres() ? sharedCluster(error) : nullptr;
    if (!cluster) {
        if (error.isEmpty())
            error = QStringLiteral("only a PostgreSQL backend has a cluster to restart");
        return false;
    }
    return cluster->restart(error);
}

bool TestBackend::restartServer(QString &error)
{
    // Without a server object yet this is a first start, on a free port; later ones reuse the
    // port.
    if (!m_server)
        return startServer(error);
    return m_server->restart(error);
}

QString TestBackend::protocol() const
{
    switch (m_kind) {
    case Kind::LocalSqlite:
        return QStringLiteral("local");
    case Kind::TcpPostgres:
        return QStringLiteral("tcp");
    case Kind::GrpcPostgres:
        break;
    }
    return QStringLiteral("grpc");
}

// On the network kinds start() must have run first, as m_server is null until then.
QString TestBackend::serverArgument() const
{
    if (m_kind == Kind::TcpPostgres)
        return m_server->tcpAddress();
    return m_kind == Kind::LocalSqlite ? m_database : m_server->address();
}

QSqlDatabase TestBackend::sql() const
{
    return QSqlDatabase::database(m_connection);
}

bool TestBackend::exec(const QString &statement, QString *error)
{
    QSqlQuery query(sql());
    if (query.exec(statement))
        return true;
    if (error)
        *error = query.lastError().text();
    // Logged as well, so a test that ignores the result still leaves a trace; the overload with
    // values only fills `error`.
    qWarning("fixture statement failed: %s: %s",
             qPrintable(statement),
             qPrintable(query.lastError().text()));
    return false;
}

namespace {

// Runs on the caller's query, so lastError() and the result rows stay within reach after the call.
// Values fill the ? marks from left to right.
bool execBound(QSqlQuery &query, const QString &statement, const QVariantList &values)
{
    if (!query.prepare(statement))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

bool TestBackend::exec(const QString &statement, const QVariantList &values, QString *error)
{
    QSqlQuery query(sql());
    const bool done = execBound(query, statement, values);
    if (!done && error)
        *error = query.lastError().text();
    return done;
}

QVariant TestBackend::scalar(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(sql());
    // A failed statement and an empty result both give an invalid QVariant.
    if (!execBound(query, statement, values) || !query.next())
        return {};
    return query.value(0);
}

// NOT EXISTS lets every call run the insert: the first adds company 1, later ones add nothing
// rather than a duplicate.
bool TestBackend::addUser(
    const QString &code, int group, bool auditor, QString &error, const QString &type)
{
    // Users belong to a company of GN_EMPRE, which rulfex-server checks.
    if (!exec(QStringLiteral("INSERT INTO GN_EMPRE (COD_EMPR, INI_EMPR, NOM_EMPR, NIT_EMPR) "
                             "SELECT 1, 'PRUEBA', 'Empresa de prueba', 1 WHERE NOT EXISTS "
                             "(SELECT 1 FROM GN_EMPRE WHERE COD_EMPR = 1)"),
              &error))
        return false;
    QStringList arguments {QStringLiteral("user"),
                           QStringLiteral("add"),
                           QStringLiteral("--db"),
                           m_database,
                           QStringLiteral("--user"),
                           code,
                           QStringLiteral("--name"),
                           code,
                           QStringLiteral("--group"),
                           QString::number(group),
                           QStringLiteral("--company"),
                           QStringLiteral("1")};
    if (auditor)
        arguments << QStringLiteral("--auditor");
    if (!type.isEmpty())
        arguments << QStringLiteral("--type") << type;
    QByteArray input;
    // The password goes in by stdin, not on the command line. It is stored before the tool runs,
    // so password() answers even if the tool then fails.
    if (onPostgres()) {
        const QString password = randomPassword();
        m_passwords.insert(code, password);
        arguments << QStringLiteral("--password-stdin");
        input = password.toUtf8() + '\n';
    }
    return runTool(arguments, error, input);
}

// Starts the shared cluster if nothing has yet; a failure gives an empty string and its reason is
// dropped.
QString TestBackend::databasePassword() const
{
    QString error;
    const PgCluster *cluster = onPostgres() ? sharedCluster(error) : nullptr;
    return cluster ? cluster->superuserPassword() : QString();
}

QString TestBackend::password(const QString &code) const
{
    return m_passwords.value(code);
}

// These are globals of the program, so the last call counts. Call it after start(), which
// serverArgument() relies on, and on PostgreSQL after addUser(), or the password is empty.
void TestBackend::signInGlobals(const QString &user) const
{
    gStProtocolo = protocol();
    gStParSrv = serverArgument();
    gStAliasCnx.clear();
    gStParUsu = user;
    gStParPas = password(user);
}
