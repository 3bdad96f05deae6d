#include "platform/remote/tcp/ServeCommand.h"

#include "platform/remote/SecretMasking.h"
#include "platform/remote/grpc/GrpcAppServiceHost.h"
#include "platform/remote/grpc/ServerLogging.h"
#include "platform/remote/grpc/SessionCalls.h"
#include "platform/remote/tcp/TcpAppServiceHost.h"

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
        if (::pipe2(m_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
            throw Exception(QStringLiteral("No se pudo preparar la espera de la señal de parada."));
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
        while (::poll(&readEnd, 1, -1) < 0 && errno == EINTR) { }
    }

private:
    int m_pipe[2] = {-1, -1};
    bool m_installed = false;
    struct sigaction m_oldInt = {};
    struct sigaction m_oldTerm = {};
};

} // namespace

int runServeCommand(std::shared_ptr<AppService> service, const ServeOptions &options)
{
    try {
        StopSignals stop;
        const auto calls
            = std::make_shared<SessionCalls>(std::move(service), options.sessionIdleTimeout);
        GrpcAppServiceHost host(calls);
        TcpAppServiceHost tcpHost(calls);
        const int port = host.listen(options.listen, options.tlsCert, options.tlsKey);
        const int tcpPort = options.listenTcp.isEmpty()
            ? 0
            : tcpHost.listen(options.listenTcp, options.tlsCert, options.tlsKey);
        if (options.onListening)
            options.onListening(port);
        if (tcpPort != 0 && options.onListeningTcp)
            options.onListeningTcp(tcpPort);
        stop.wait();
        stop.restore();
        qCInfo(logServerServe).noquote()
            << QStringLiteral("rulfex-server: parada solicitada; cerrando sesiones");
        // Each stop closes the shared sessions: a call that reaches the gRPC listener after
        // the TCP one stopped finds none, as after any stop.
        tcpHost.shutdown();
        host.shutdown();
        return 0;
    } catch (const Exception &error) {
        qCWarning(logServerServe).noquote()
            << QStringLiteral("rulfex-server: %1").arg(maskedSecrets(error.message()));
        return 1;
    }
}

} // namespace rulfex
