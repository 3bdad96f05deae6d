#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// One `rulfex-server serve` process on loopback. Its output goes to a log file of its own (a pipe
// that nobody reads would fill up and stall the server), from which start() also reads the port
// once the server says it listens. The process can be stopped the usual way or killed outright,
// and started again on the same port.
class ServerProcess
{
public:
    explicit ServerProcess(QString program);
    ~ServerProcess();
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    // Serves `database` on 127.0.0.1:port (0: any free port), with `options` of serve besides
    // --db and --listen. Returns false with the reason.
    bool start(const QString &database, int port, QString &error, const QStringList &options = {});
    // As start(), with the TCP listener too, on a loopback port free a moment ago that the
    // server keeps across restart(); returns once both listeners answer.
    bool startWithTcp(const QString &database,
                      int port,
                      QString &error,
                      const QStringList &options = {});
    // Starts again on the database and ports of the last start.
    bool restart(QString &error);
    // SIGTERM, and SIGKILL when it does not end in time.
    void stop();
    // SIGKILL: no chance to finish what it was doing.
    void kill();

    // SIGTERM only; true when the process ended within `timeoutMs`, with its exit code.
    bool terminate(int timeoutMs, int &exitCode);

    bool running() const;
    qint64 pid() const; // 0 when not running
    int port() const { return m_port; }
    QString address() const;
    int tcpPort() const { return m_tcpPort; } // 0 without a TCP listener
    QString tcpAddress() const;
    // What the server wrote since it was last started.
    QString log() const;

private:
    bool launch(QString &error);
    bool waitUntilListening(QString &error);
    bool waitForLine(const QString &line, QString &error);

    QString m_program;
    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_database;
    QStringList m_options;
    QString m_logPath;
    int m_port = 0;
    int m_tcpPort = 0;
    int m_starts = 0;
};
