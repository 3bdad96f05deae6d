#include "platform/remote/grpc/SessionCalls.h"

#include "platform/remote/CallCancellation.h"
#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/ServerLogging.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QtGlobal>

#include <grpcpp/support/status_code_enum.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace rulfex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype maxLoggedText = 120;

// A refusal with the status it travels under; the message is for the user.
class Refusal : public Exception
{
public:
    Refusal(grpc::StatusCode code, QString message)
        : Exception(std::move(message))
        , m_code(code)
    {
    }
    grpc::StatusCode code() const { return m_code; }

private:
    grpc::StatusCode m_code;
};

const QString &noSessionMessage()
{
    static const QString message = QStringLiteral(
        "La sesión con el servidor de aplicaciones no existe o ha caducado; vuelva a entrar.");
    return message;
}

// Decodes part of a request; a message that breaks the wire rules is the caller's fault.
template<typename Decode> auto decodeRequest(Decode &&decode)
{
    try {
        return decode();
    } catch (const Exception &error) {
        throw Refusal(grpc::StatusCode::INVALID_ARGUMENT, error.message());
    }
}

QString signInOperation()
{
    return QStringLiteral("entrar");
}

// Text from a client, made safe for one log line: no control characters, bounded length.
QString loggable(const QString &text)
{
    QString safe = text.left(maxLoggedText);
    for (QChar &c : safe) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator
            || c == QChar::ParagraphSeparator)
            c = QLatin1Char('?');
    }
    if (text.size() > maxLoggedText)
        safe += QStringLiteral("…");
    return safe;
}

std::string newToken()
{
    std::array<quint32, 8> words {}; // 256 bits from the system's secure generator
    QRandomGenerator::system()->fillRange(words.data(), qsizetype(words.size()));
    const QByteArray raw(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return raw.toHex().toStdString();
}

QString changeKindName(int kind)
{
    switch (kind) {
    case int(ChangeKind::Insert):
        return QStringLiteral("insertar");
    case int(ChangeKind::Modify):
        return QStringLiteral("modificar");
    case int(ChangeKind::Delete):
        return QStringLiteral("eliminar");
    default:
        return QStringLiteral("desconocido");
    }
}

// One signed-in user. Its calls reach the AppSession one at a time, on whichever of the server's
// threads received them: a session's storage belongs to no thread, and a handover to a thread of
// its own would cost every call two wake-ups.
struct HostSession
{
    QString user;
    LoginInfo info;
    std::unique_ptr<AppSession> session;
    Clock::time_point lastUse = Clock::now(); // guarded by the store's mutex

    template<typename Task> std::invoke_result_t<Task &> run(Task &&task)
    {
        std::lock_guard lock(m_calls);
        return task();
    }

    ~HostSession()
    {
        try {
            run([this] { session.reset(); });
        } catch (...) {
            // a session that fails to close is gone all the same
        }
    }

private:
    std::mutex m_calls;
};

class SessionStore
{
public:
    explicit SessionStore(std::chrono::milliseconds idleTimeout)
        : m_idleTimeout(idleTimeout)
    {
    }

    std::string add(std::shared_ptr<HostSession> session)
    {
        std::lock_guard lock(m_mutex);
        std::string token;
        do {
            token = newToken();
        } while (m_sessions.count(token) != 0);
        session->lastUse = Clock::now();
        m_sessions.emplace(token, std::move(session));
        return token;
    }

    // The live session of `token`, or null. A session idle past its time is closed here, at
    // its next call; the others are swept now and then, not at every call: a sweep walks every
    // session under the lock that every call of every session takes.
    std::shared_ptr<HostSession> find(const std::string &token)
    {
        std::vector<std::shared_ptr<HostSession>> expired;
        const Clock::time_point now = Clock::now();
        if (now >= nextSweep())
            expired = takeExpired();
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(token);
        if (found == m_sessions.end())
            return nullptr;
        if (isExpired(*found->second, now)) {
            logExpired(*found->second);
            expired.push_back(std::move(found->second));
            m_sessions.erase(found);
            return nullptr;
        }
        found->second->lastUse = now;
        return found->second;
    }

    void touch(HostSession &session)
    {
        std::lock_guard lock(m_mutex);
        session.lastUse = Clock::now();
    }

    std::shared_ptr<HostSession> take(const std::string &token)
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_sessions.find(token);
        if (found == m_sessions.end())
            return nullptr;
        std::shared_ptr<HostSession> session = std::move(found->second);
        m_sessions.erase(found);
        return session;
    }

    int count()
    {
        std::vector<std::shared_ptr<HostSession>> expired = takeExpired();
        std::lock_guard lock(m_mutex);
        return int(m_sessions.size());
    }

    void clear()
    {
        std::unordered_map<std::string, std::shared_ptr<HostSession>> closing;
        {
            std::lock_guard lock(m_mutex);
            closing.swap(m_sessions);
        }
        // closing's sessions end here, outside the lock: each waits for its call in progress
    }

private:
    bool isExpired(const HostSession &session, Clock::time_point now) const
    {
        return now - session.lastUse > m_idleTimeout;
    }

    static void logExpired(const HostSession &session)
    {
        qCInfo(logServerSession).noquote()
            << QStringLiteral("rulfex-server: usuario \"%1\": sesión cerrada por inactividad")
                   .arg(loggable(session.user));
    }

    Clock::time_point nextSweep() const
    {
        return Clock::time_point(Clock::duration(m_nextSweep.load(std::memory_order_relaxed)));
    }

    // Removes the sessions idle past their time; the caller drops them outside the lock.
    std::vector<std::shared_ptr<HostSession>> takeExpired()
    {
        std::vector<std::shared_ptr<HostSession>> expired;
        std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        m_nextSweep.store((now + sweepInterval()).time_since_epoch().count(),
                          std::memory_order_relaxed);
        for (auto it = m_sessions.begin(); it != m_sessions.end();) {
            if (isExpired(*it->second, now)) {
                logExpired(*it->second);
                expired.push_back(std::move(it->second));
                it = m_sessions.erase(it);
            } else {
                ++it;
            }
        }
        return expired;
    }

    // An abandoned session keeps its resources at most this long past its idle time.
    Clock::duration sweepInterval() const
    {
        return std::min<Clock::duration>(std::chrono::seconds(1), m_idleTimeout / 2);
    }

    std::mutex m_mutex;
    std::unordered_map<std::string, std::shared_ptr<HostSession>> m_sessions;
    std::chrono::milliseconds m_idleTimeout;
    std::atomic<Clock::rep> m_nextSweep {0}; // a steady clock's count: when to sweep again
};

// Whether a call is still wanted, asked many times a call by a storage stepping through a
// statement. The deadline costs a clock read; asking the listener whether the client went away
// may cost as much as a small call's own bookkeeping (gRPC goes through the call's completion
// queue), so it is asked again only after a few milliseconds: a call that ends sooner never asks.
class CancellationProbe
{
public:
    explicit CancellationProbe(const CallContext &context)
        : m_context(context)
        , m_nextAsk(Clock::now() + askInterval)
    {
    }

    bool cancelled()
    {
        if (m_cancelled)
            return true;
        const Clock::time_point now = Clock::now();
        if (now > m_context.deadline)
            return m_cancelled = true;
        if (now < m_nextAsk || !m_context.clientGone)
            return false;
        m_nextAsk = now + askInterval;
        return m_cancelled = m_context.clientGone();
    }

private:
    static constexpr std::chrono::milliseconds askInterval {5};

    const CallContext &m_context;
    Clock::time_point m_nextAsk;
    bool m_cancelled = false;
};

CallStatus done()
{
    return {};
}

} // namespace

class SessionCalls::Calls
{
public:
    Calls(std::shared_ptr<AppService> service, std::chrono::milliseconds idleTimeout)
        : m_service(std::move(service))
        , m_sessions(idleTimeout)
    {
    }

    CallStatus login(const CallContext &context,
                     const remote::LoginRequest &request,
                     remote::LoginReply &reply);
    CallStatus getRecords(const CallContext &context,
                          const remote::GetRecordsRequest &request,
                          remote::DataPacket &reply);
    CallStatus applyUpdate(const CallContext &context, const remote::ApplyUpdateRequest &request);
    CallStatus callMethod(const CallContext &context,
                          const remote::CallMethodRequest &request,
                          remote::CallMethodReply &reply);
    CallStatus logout(const CallContext &context);

    int sessionCount() { return m_sessions.count(); }
    void closeAll() { m_sessions.clear(); }

private:
    // What a log line says about a call besides its outcome. Its parts are put together only
    // when the line is written: most calls write none.
    struct Action
    {
        QString operation; // e.g. aplicar
        QString detail; // e.g. insertar, shown as "aplicar (insertar)"
        QString subjectKind; // e.g. proveedor
        QString subjectName; // e.g. DtsPGnGmenu, shown as proveedor "DtsPGnGmenu"

        QString describe() const
        {
            QString text
                = detail.isEmpty() ? operation : QStringLiteral("%1 (%2)").arg(operation, detail);
            if (!subjectKind.isEmpty())
                text += QStringLiteral(" %1 \"%2\"").arg(subjectKind, loggable(subjectName));
            return text;
        }
    };

    template<typename Body>
    CallStatus inSession(const CallContext &context, const Action &action, Body &&body);
    CallStatus refuse(const CallContext &context,
                      const QString &user,
                      const Action &action,
                      grpc::StatusCode code,
                      const QString &message) const;
    void logOutcome(const CallContext &context,
                    const QString &user,
                    const Action &action,
                    const QString &outcome,
                    bool refused = false) const;

    std::shared_ptr<AppService> m_service;
    SessionStore m_sessions;
};

void SessionCalls::Calls::logOutcome(const CallContext &context,
                                     const QString &user,
                                     const Action &action,
                                     const QString &outcome,
                                     bool refused) const
{
    const bool signIn = action.operation == signInOperation();
    // Call tracing is off in normal service: the line is not even built then, since formatting
    // it (peer, user, subject) costs a busy server more than the call's own bookkeeping.
    if (!signIn && !refused && !logServerCall().isDebugEnabled())
        return;
    const QString who = user.isEmpty() ? QStringLiteral("sin sesión")
                                       : QStringLiteral("usuario \"%1\"").arg(loggable(user));
    QString line = QStringLiteral("rulfex-server: %1 %2 %3")
                       .arg(loggable(context.peer), who, action.describe());
    line += QStringLiteral(": ") + loggable(outcome);
    // Sign-ins and refusals say who came and who was turned away; the rest is call tracing.
    if (signIn || refused)
        qCInfo(logServerSession).noquote() << line;
    else
        qCDebug(logServerCall).noquote() << line;
}

CallStatus SessionCalls::Calls::refuse(const CallContext &context,
                                       const QString &user,
                                       const Action &action,
                                       grpc::StatusCode code,
                                       const QString &message) const
{
    logOutcome(context, user, action, QStringLiteral("rechazado: ") + message, true);
    return {int(code), message, true};
}

// Runs `body` for the session that the call's token names. `body` returns the outcome for the
// log; a rulfex::Exception from it is the service's refusal.
template<typename Body>
CallStatus
SessionCalls::Calls::inSession(const CallContext &context, const Action &action, Body &&body)
{
    const std::shared_ptr<HostSession> session = m_sessions.find(context.sessionToken);
    if (!session)
        return refuse(
            context, QString(), action, grpc::StatusCode::UNAUTHENTICATED, noSessionMessage());
    // A client that gave up, a deadline that passed or a server shutting down stops the work at
    // once: nobody would receive its answer.
    CancellationProbe probe(context);
    const CallCancellation cancellation([&probe] { return probe.cancelled(); });
    try {
        const QString outcome = body(*session);
        m_sessions.touch(*session);
        logOutcome(context, session->user, action, QStringLiteral("correcto") + outcome);
        return done();
    } catch (const Refusal &refusal) {
        return refuse(context, session->user, action, refusal.code(), refusal.message());
    } catch (const SessionEnded &ended) {
        m_sessions.take(context.sessionToken); // ends here, once its call has returned
        return refuse(
            context, session->user, action, grpc::StatusCode::UNAUTHENTICATED, ended.message());
    } catch (const Exception &error) {
        return refuse(
            context, session->user, action, grpc::StatusCode::FAILED_PRECONDITION, error.message());
    } catch (const std::exception &error) {
        qCWarning(logServerServe).noquote()
            << QStringLiteral("rulfex-server: error interno: %1")
                   .arg(loggable(QString::fromLocal8Bit(error.what())));
        return refuse(context,
                      session->user,
                      action,
                      grpc::StatusCode::INTERNAL,
                      QStringLiteral("Error interno del servidor de aplicaciones."));
    }
}

CallStatus SessionCalls::Calls::login(const CallContext &context,
                                      const remote::LoginRequest &request,
                                      remote::LoginReply &reply)
{
    const QString user = fromWire(request.user());
    const Action action {signInOperation(), QString(), QString(), QString()};
    if (user.trimmed().isEmpty())
        return refuse(
            context,
            user,
            action,
            grpc::StatusCode::UNAUTHENTICATED,
            QStringLiteral("Indique el usuario para entrar al servidor de aplicaciones."));
    // Over the network a user without a password never gets in, whatever the service allows.
    if (request.password().empty())
        return refuse(context,
                      user,
                      action,
                      grpc::StatusCode::UNAUTHENTICATED,
                      QStringLiteral("Para conectarse por la red el usuario necesita una "
                                     "contraseña."));

    auto session = std::make_shared<HostSession>();
    session->user = user;
    try {
        session->run([&] {
            QString password = fromWire(request.password());
            const auto wipe = qScopeGuard([&password] { password.fill(QChar(0)); });
            session->session
                = m_service->loginFrom(user, password, Channel::Network, peerAddress(context.peer));
            if (session->session)
                session->info = session->session->info();
        });
    } catch (const Exception &error) {
        return refuse(context, user, action, grpc::StatusCode::UNAUTHENTICATED, error.message());
    } catch (const std::exception &error) {
        qCWarning(logServerServe).noquote()
            << QStringLiteral("rulfex-server: error interno al entrar: %1")
                   .arg(loggable(QString::fromLocal8Bit(error.what())));
        return refuse(context,
                      user,
                      action,
                      grpc::StatusCode::INTERNAL,
                      QStringLiteral("Error interno del servidor de aplicaciones."));
    }
    if (!session->session)
        return refuse(context,
                      user,
                      action,
                      grpc::StatusCode::UNAUTHENTICATED,
                      QStringLiteral("El servidor de aplicaciones no abrió la sesión."));

    encodeLoginInfo(session->info, *reply.mutable_info());
    const bool auditor = session->info.auditor;
    reply.set_session_token(m_sessions.add(std::move(session)));
    logOutcome(context,
               user,
               action,
               auditor ? QStringLiteral("correcto (auditor: solo consulta)")
                       : QStringLiteral("correcto"));
    return done();
}

CallStatus SessionCalls::Calls::getRecords(const CallContext &context,
                                           const remote::GetRecordsRequest &request,
                                           remote::DataPacket &reply)
{
    const QString provider = fromWire(request.provider());
    const Action action {QStringLiteral("leer"), QString(), QStringLiteral("proveedor"), provider};
    return inSession(context, action, [&](HostSession &session) {
        const QString commandText = fromWire(request.command_text());
        const ParamList params = decodeRequest([&] { return decodeParams(request.params()); });
        const ColumnPacket packet = session.run(
            [&] { return session.session->getRecordColumns(provider, commandText, params); });
        encodeColumnPacket(packet, reply);
        // The storage counts a result's bytes near enough; the reply's own limit is exact, and a
        // reply past it would fail on the way out with a transport error.
        if (reply.ByteSizeLong() > size_t(wire::maxReplyBytes)) {
            reply.Clear();
            throw Refusal(grpc::StatusCode::RESOURCE_EXHAUSTED,
                          QStringLiteral("Consulta rechazada (%1): el resultado ocupa más de %2 "
                                         "MiB, lo más que el servidor envía en una respuesta; no "
                                         "se envió nada. Acote la consulta.")
                              .arg(provider)
                              .arg(wire::maxReplyBytes / (1024 * 1024)));
        }
        return QStringLiteral(" (%1 filas)").arg(packet.rowCount);
    });
}

CallStatus SessionCalls::Calls::applyUpdate(const CallContext &context,
                                            const remote::ApplyUpdateRequest &request)
{
    const QString provider = fromWire(request.provider());
    const Action action {QStringLiteral("aplicar"),
                         changeKindName(request.change().kind()),
                         QStringLiteral("proveedor"),
                         provider};
    return inSession(context, action, [&](HostSession &session) {
        // An auditor reads and never writes, whatever the client sends.
        if (session.info.auditor)
            throw Refusal(grpc::StatusCode::PERMISSION_DENIED,
                          QStringLiteral("El usuario auditor solo puede consultar: el cambio no "
                                         "se aplicó."));
        const RowChange change = decodeRequest([&] { return decodeRowChange(request.change()); });
        session.run([&] { session.session->applyUpdate(provider, change); });
        return QString();
    });
}

CallStatus SessionCalls::Calls::callMethod(const CallContext &context,
                                           const remote::CallMethodRequest &request,
                                           remote::CallMethodReply &reply)
{
    const QString method = fromWire(request.method());
    // The arguments never reach the log: some methods receive the user's credentials in them.
    const Action action {QStringLiteral("llamar"), QString(), QStringLiteral("método"), method};
    return inSession(context, action, [&](HostSession &session) {
        CallArgs args = decodeRequest([&] { return decodeCallArgs(request.args()); });
        session.run([&] { session.session->callMethod(method, args); });
        encodeCallArgs(args, *reply.mutable_args());
        return QString();
    });
}

CallStatus SessionCalls::Calls::logout(const CallContext &context)
{
    const std::shared_ptr<HostSession> session = m_sessions.take(context.sessionToken);
    if (session)
        logOutcome(context,
                   session->user,
                   {QStringLiteral("salir"), QString(), QString(), QString()},
                   QStringLiteral("correcto"));
    return done();
}

SessionCalls::SessionCalls(std::shared_ptr<AppService> service,
                           std::chrono::milliseconds sessionIdleTimeout)
    : m_calls(std::make_unique<Calls>(std::move(service), sessionIdleTimeout))
{
}

SessionCalls::~SessionCalls() = default;

CallStatus SessionCalls::login(const CallContext &context,
                               const remote::LoginRequest &request,
                               remote::LoginReply &reply)
{
    return m_calls->login(context, request, reply);
}

CallStatus SessionCalls::getRecords(const CallContext &context,
                                    const remote::GetRecordsRequest &request,
                                    remote::DataPacket &reply)
{
    return m_calls->getRecords(context, request, reply);
}

CallStatus SessionCalls::applyUpdate(const CallContext &context,
                                     const remote::ApplyUpdateRequest &request,
                                     remote::ApplyUpdateReply &)
{
    return m_calls->applyUpdate(context, request);
}

CallStatus SessionCalls::callMethod(const CallContext &context,
                                    const remote::CallMethodRequest &request,
                                    remote::CallMethodReply &reply)
{
    return m_calls->callMethod(context, request, reply);
}

CallStatus SessionCalls::logout(const CallContext &context,
                                const remote::LogoutRequest &,
                                remote::LogoutReply &)
{
    return m_calls->logout(context);
}

int SessionCalls::sessionCount()
{
    return m_calls->sessionCount();
}

void SessionCalls::closeAll()
{
    m_calls->closeAll();
}

} // namespace rulfex
