#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

class PgCluster;
class ServerProcess;

// The database and application server that a test signs in to. By default an in-process server
// on a SQLite file; with RULFEX_TEST_BACKEND=pg a rulfex-server process serving a database of a
// throwaway PostgreSQL cluster over the network binding's grpc protocol, and with
// RULFEX_TEST_BACKEND=tcp the same over its tcp protocol. Tests written against this class run
// unchanged on all three.
class TestBackend
{
public:
    enum class Kind { LocalSqlite, GrpcPostgres, TcpPostgres };
    static Kind kindFromEnvironment();

    explicit TestBackend(Kind kind = kindFromEnvironment());
    ~TestBackend();
    TestBackend(const TestBackend &) = delete;
    TestBackend &operator=(const TestBackend &) = delete;

    // Creates an empty database with the server's schema (and starts the server where there is
    // one). Returns false with the reason in `error`.
    bool start(QString &error);
    void stopServer();
    bool restartServer(QString &error); // same database, same port
    // Restarts the PostgreSQL cluster under the database (every connection to it ends); false
    // with the reason on SQLite or when it does not come back.
    bool restartDatabase(QString &error);

    Kind kind() const { return m_kind; }
    // The database as rulfex-server names it: a SQLite path or a postgresql:// URL.
    const QString &database() const { return m_database; }
    // The load arguments a client signs in with.
    QString protocol() const;
    QString serverArgument() const;

    // Fixture rows, written straight to the database; `values` bind the statement's ? in order.
    bool exec(const QString &statement, QString *error = nullptr);
    bool exec(const QString &statement, const QVariantList &values, QString *error = nullptr);
    QVariant scalar(const QString &statement, const QVariantList &values = {}); // first value
    QSqlDatabase sql() const;

    // A user of gn_usuar, of company 1. Over the network every user needs a password, so each one
    // gets a random one; password() tells it.
    bool addUser(const QString &code,
                 int group,
                 bool auditor,
                 QString &error,
                 const QString &type = QString());
    QString password(const QString &code) const;
    // The password of the database's own login (the cluster's superuser); empty on SQLite.
    QString databasePassword() const;

    // Sets the login globals for `user` as the host's load would.
    void signInGlobals(const QString &user) const;

    static QString serverTool();

private:
    bool runTool(const QStringList &arguments, QString &error, const QByteArray &input = {});
    bool startServer(QString &error);
    bool onPostgres() const { return m_kind != Kind::LocalSqlite; }

    Kind m_kind;
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_database;
    QString m_connection;
    std::unique_ptr<ServerProcess> m_server;
    QHash<QString, QString> m_passwords;
};
