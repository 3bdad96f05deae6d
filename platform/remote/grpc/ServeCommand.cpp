/*
 * Parses the options of the serve command and runs the server until SIGINT or SIGTERM asks it to
 * stop. The signal handler writes one byte to a pipe, whose write end it finds in a file-wide
 * variable, and the main flow sleeps in poll on the read end, so the real shutdown work runs
 * outside the handler. That variable is shared by the process, so one StopSignals may exist at a
 * time. Parsing reports failure through a bool and an error text, while running turns a rulfex
 * Exception into exit code 1.
 */
#include "platform/remote/grpc/ServeCommand.h"

#include "platform/remote/SecretMasking.h"
#include "platform/remote/grpc/GrpcAppServiceHost.h"

#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace rulfex {

namespace {

// The write end of the pipe that wakes runServeCommand; a signal handler may only write to it.
volatile sig_atomic_t stopPipeWriteEnd = -1;

extern "C" void onStopSignal(int)
{
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    const char byte = 1;
    if (stopPipeWriteEnd >= 0) {
        const ssize_t written = ::write(stopPipeWriteEnd, &byte, 1);
        (void)written; // a full pipe already holds a wake-up
    }
    errno = saved;
}

// Installs the stop handlers for its lifetime and waits until one of them runs.
class StopSignals
{
public:
    StopSignals()
    {
        // Non-blocking, so a full pipe makes the handler's write fail instead of hanging inside
        // the handler.
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Exception(QStringLiteral("No se pudo preparar la espera de la señal de parada."));
        // Set before the handlers go in, so the first signal already finds the pipe.
        stopPipeWriteEnd = m_pipe[1];
        struct sigaction action = {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, &m_oldInt);
        ::sigaction(SIGTERM, &action, &m_oldTerm);
        m_installed = true;
    }

    ~StopSignals()
    {
        // Handlers go back before the pipe closes; otherwise a late signal could write to a closed
        // or reused descriptor.
        restore();
        ::close(m_pipe[0]);
        ::close(m_pipe[1]);
    }

    // Puts the previous handlers back: a second signal while stopping ends the process as usual.
    void restore()
    {
        if (!m_installed)
            return;
        ::sigaction(SIGINT, &m_oldInt, nullptr);
        ::sigaction(SIGTERM, &m_oldTerm, nullptr);
        stopPipeWriteEnd = -1;
        m_installed = false;
    }

    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    void wait()
    {
        pollfd readEnd {m_pipe[0], POLLIN, 0};
        // poll returns EINTR after a signal even with SA_RESTART; the next round finds the byte.
        // Nothing reads that byte, so a signal that came before wait() makes it return at once.
        while (::poll(&readEnd, 1, -1) < 0 && errno == EINTR) { }
    }

private:
    int m_pipe[2] = {-1, -1};
    bool m_installed = false;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};

// "--name value" or "--name=value"; advances `i` past what it read.
bool takeValue(
    const QStringList &arguments, qsizetype &i, const QString &name, QString &value, QString &error)
{
    const QString &argument = arguments.at(i);
    // Only the first '=' separates: "--db=a=b" gives "a=b".
    if (argument.startsWith(name + QLatin1Char('='))) {
        value = argument.mid(name.size() + 1);
    } else if (i + 1 < arguments.size()) {
        value = arguments.at(++i);
    } else {
        error = QStringLiteral("Falta el valor de la opción %1.").arg(name);
        return false;
    }
    if (value.isEmpty()) {
        error = QStringLiteral("La opción %1 necesita un valor.").arg(name);
        return false;
    }
    return true;
}

bool isOption(const QString &argument, const QString &name)
{
    // The '=' keeps a longer name such as "--dbx" from matching "--db".
    return argument == name || argument.startsWith(name + QLatin1Char('='));
}

} // namespace

bool parseServeArguments(const QStringList &arguments, ServeOptions &options, QString &error)
{
    const QList<std::pair<QString, QString ServeOptions::*>> known {
        {QStringLiteral("--db"), &ServeOptions::database},
        {QStringLiteral("--listen"), &ServeOptions::listen},
        {QStringLiteral("--tls-cert"), &ServeOptions::tlsCert},
        {QStringLiteral("--tls-key"), &ServeOptions::tlsKey},
    };
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        bool matched = false;
        for (const auto &[name, member] : known) {
            if (!isOption(arguments.at(i), name))
                continue;
            // Values go straight into `options`: a repeated option keeps its last value, and those
            // read before an error stay set.
            if (!takeValue(arguments, i, name, options.*member, error))
                return false;
            matched = true;
            break;
        }
        if (!matched) {
            error = QStringLiteral("Opción desconocida para serve: \"%1\" (se espera --db BASE "
                                   "[--listen SERVIDOR:PUERTO] [--tls-cert ARCHIVO --tls-key "
                                   "ARCHIVO]).")
                        .arg(maskedSecrets(arguments.at(i)));
            return false;
        }
    }
    if (options.database.isEmpty()) {
        error = QStringLiteral("Indique con --db la base de datos que se va a servir.");
        return false;
    }
    return true;
}

int runServeCommand(std::shared_ptr<AppService> service, const ServeOptions &options)
{
    try {
        // Declared before the host, so a signal during startup is kept for wait(), and the host is
        // destroyed first.
        StopSignals stop;
        GrpcAppServiceHost host(std::move(service), GrpcHostOptions {options.sessionIdleTimeout});
        const int port = host.listen(options.listen, options.tlsCert, options.tlsKey);
        if (options.onListening)
            options.onListening(port);
        stop.wait();
        stop.restore();
        qInfo().noquote() << QStringLiteral("rulfex-server: parada solicitada; cerrando sesiones");
        host.shutdown();
        return 0;
    } catch (const Exception &error) {
        qCritical().noquote()
            << QStringLiteral("rulfex-server: %1").arg(maskedSecrets(error.message()));
        return 1;
    }
}

} // namespace rulfex
