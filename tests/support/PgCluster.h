#pragma once

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A throwaway PostgreSQL cluster for one test run: initdb and pg_ctl in a temporary folder,
// listening only on a Unix socket in that folder, stopped and removed when the object dies.
// As root the server runs as the "postgres" account, which PostgreSQL requires. The superuser
// "postgres" signs in with a random password (scram), which libpq finds in passFile().
class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    // Returns false with a reason when the cluster could not be started.
    bool start(QString &error);
    void stop();
    // Stops the cluster (fast: every connection ends) and starts it again on the same data, port
    // and socket.
    bool restart(QString &error);
    bool running() const { return m_running; }

    // A database of its own for one test, created empty.
    bool createDatabase(const QString &name, QString &error);
    // postgresql:// URL of a database of this cluster (socket folder in the host parameter).
    QString url(const QString &database) const;
    QString socketDir() const;
    QString passFile() const; // a libpq password file with the superuser's password
    QString superuserPassword() const { return m_password; }
    // Puts `lines` before the cluster's own pg_hba.conf lines (none: back to them) and reloads.
    bool setLeadingHbaLines(const QStringList &lines, QString &error);
    int port() const { return m_port; }

private:
    bool run(const QString &program, const QStringList &arguments, QString &output, int timeoutMs);
    QString binary(const QString &name) const;
    bool writePasswordFiles(QString &error);
    bool startServer(QString &error);

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_binDir;
    QString m_password;
    QByteArray m_hba; // pg_hba.conf as initdb wrote it
    int m_port = 0;
    bool m_running = false;
    bool m_asRoot = false;
};
