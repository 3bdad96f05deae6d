#include "tests/support/ServerProcess.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>

namespace {

constexpr int startTimeoutMs = 30000;
constexpr int pollMs = 20;

} // namespace

ServerProcess::ServerProcess(QString program)
    : m_program(std::move(program))
{
}

ServerProcess::~ServerProcess()
{
    stop();
}

bool ServerProcess::start(const QString &database,
                          int port,
                          QString &error,
                          const QStringList &options)
{
    stop();
    m_database = database;
    m_options = options;
    m_port = port;
    m_logPath = m_dir.filePath(QStringLiteral("server-%1.log").arg(++m_starts));
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    m_process->setStandardOutputFile(m_logPath);
    m_process->start(m_program,
                     QStringList {QStringLiteral("serve"),
                                  QStringLiteral("--db"),
                                  database,
                                  QStringLiteral("--listen"),
                                  QStringLiteral("127.0.0.1:%1").arg(port)}
                         + options);
    if (!m_process->waitForStarted(startTimeoutMs)) {
        error = QStringLiteral("rulfex-server did not start: %1").arg(m_process->errorString());
        m_process.reset();
        return false;
    }
    return waitUntilListening(error);
}

bool ServerProcess::restart(QString &error)
{
    return start(m_database, m_port, error, m_options);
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
            m_port = match.captured(1).toInt();
            return true;
        }
        if (m_process->waitForFinished(pollMs)) {
            error = QStringLiteral("rulfex-server ended before listening: %1").arg(log());
            m_process.reset();
            return false;
        }
    }
    error = QStringLiteral("rulfex-server did not listen in time: %1").arg(log());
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

QString ServerProcess::log() const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLocal8Bit(file.readAll());
}
