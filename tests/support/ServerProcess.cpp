/*
 * Starts the server process and finds out from its log when it is ready. start() and
 * startWithTcp() record database, ports and options; launch() turns these into a command line,
 * then polls log() until the expected lines appear, and restart() calls it again with the same
 * values. m_process is set while there is a process to manage: a failed launch, stop() and kill()
 * reset it, and a null one makes stop() and kill() return at once.
 */
#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Granted anew to each wait of a launch: process start, first listener, TCP line.
constexpr int startTimeoutMs = 30000;
constexpr int pollMs = 20;

// A loopback port that was free a moment ago; 0 when none could be had.
int freeLoopbackPort()
{
    // With sin_port left 0, bind() makes the kernel pick a free port and getsockname() tells
    // which. The port is not held after close().
    const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&address), size) == 0
        && ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    return port;
}

} // namespace

ServerProcess::ServerProcess(QString program)
    : m_program(std::move(program))
{
}

ServerProcess::~ServerProcess()
{
    // Ends the server with SIGTERM first; QProcess's own destructor would kill it.
    stop();
}

bool ServerProcess::start(const QString &database,
                          int port,
                          QString &error,
                          const QStringList &options)
{
    m_database = database;
    m_options = options;
    m_port = port;
    // 0 tells launch() not to wait for a TCP line, also after an earlier startWithTcp().
    m_tcpPort = 0;
    return launch(error);
}

bool ServerProcess::startWithTcp(const QString &database,
                                 int port,
                                 QString &error,
                                 const QStringList &options)
{
    m_database = database;
    m_port = port;
    m_tcpPort = freeLoopbackPort();
    if (m_tcpPort == 0) {
        error = QStringLiteral("no free loopback port for the tcp listener");
        return false;
    }
    // Kept in m_options, so restart() asks for the same TCP port.
    m_options = options + QStringList {QStringLiteral("--listen-tcp"), tcpAddress()};
    return launch(error);
}

bool ServerProcess::launch(QString &error)
{
    stop();
    // A new file for each start (server-1.log, then server-2.log), or the ready line of an earlier
    // run would pass for this one's.
    m_logPath = m_dir.filePath(QStringLiteral("server-%1.log").arg(++m_starts));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_logPath);
    m_process->start(m_program,
                     QStringList {QStringLiteral("serve"),
                                  QStringLiteral("--db"),
                                  m_database,
                                  QStringLiteral("--listen"),
                                  QStringLiteral("127.0.0.1:%1").arg(m_port)}
                         + m_options);
    if (!m_process->waitForStarted(startTimeoutMs)) {
        error = QStringLiteral("rulfex-server did not start: %1").arg(m_process->errorString());
        m_process.reset();
        return false;
    }
    if (!waitUntilListening(error))
        return false;
    // The TCP listener opens after the gRPC one and says so once it accepts calls.
    return m_tcpPort == 0
        || waitForLine(QStringLiteral("escuchando (tcp) en %1").arg(tcpAddress()), error);
}

bool ServerProcess::restart(QString &error)
{
    return launch(error);
}

// The server prints the address it bound once it accepts calls; with port 0 that line is the
// only place that tells the port.
bool ServerProcess::waitUntilListening(QString &error)
{
    static const QRegularExpression ready(QStringLiteral("escuchando en 127\\.0\\.0\\.1:(\\d+)"));
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        const QRegularExpressionMatch match = ready.match(log());
        if (match.hasMatch()) {
            // Started with port 0 and bound to 40123, the server is asked for 40123 by the next
            // restart(), and clients keep their address.
            m_port = match.captured(1).toInt();
            return true;
        }
        // Doubles as the 20 ms pause between reads of the log and as the check for a server that
        // ended early, whose log may hold the reason.
        if (m_process->waitForFinished(pollMs)) {
            error = QStringLiteral("rulfex-server ended before listening: %1").arg(log());
            m_process.reset();
            return false;
        }
    }
    error = QStringLiteral("rulfex-server did not listen in time: %1").arg(log());
    // A server that never got ready is not left running behind a false result.
    kill();
    return false;
}

bool ServerProcess::waitForLine(const QString &line, QString &error)
{
    const QDeadlineTimer deadline(startTimeoutMs);
    while (!deadline.hasExpired()) {
        if (log().contains(line))
            return true;
        if (m_process->waitForFinished(pollMs)) {
            error = QStringLiteral("rulfex-server ended before \"%1\": %2").arg(line, log());
            m_process.reset();
            return false;
        }
    }
    error = QStringLiteral("rulfex-server did not write \"%1\" in time: %2").arg(line, log());
    kill();
    return false;
}

void ServerProcess::stop()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(15000)) {
            m_process->kill();
            m_process->waitForFinished(5000);
        }
    }
    m_process.reset();
}

void ServerProcess::kill()
{
    if (!m_process)
        return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill(); // SIGKILL on Unix
        m_process->waitForFinished(15000);
    }
    m_process.reset();
}

// On a timeout the process is kept, so the caller can wait again or call kill(), and `exitCode` is
// untouched; a crash gives -1.
bool ServerProcess::terminate(int timeoutMs, int &exitCode)
{
    if (!m_process)
        return false;
    m_process->terminate();
    if (!m_process->waitForFinished(timeoutMs))
        return false;
    exitCode = m_process->exitStatus() == QProcess::NormalExit ? m_process->exitCode() : -1;
    m_process.reset();
    return true;
}

qint64 ServerProcess::pid() const
{
    return running() ? m_process->processId() : 0;
}

bool ServerProcess::running() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QString ServerProcess::address() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_port);
}

QString ServerProcess::tcpAddress() const
{
    return QStringLiteral("127.0.0.1:%1").arg(m_tcpPort);
}

// Reads the whole file each time; empty before the first start. It still works after the server
// ended, since the path and folder outlive the process.
QString ServerProcess::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}
