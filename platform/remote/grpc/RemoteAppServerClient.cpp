#include "platform/remote/grpc/RemoteAppServerClient.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtGlobal>

#include <google/protobuf/arena.h>
#include <grpcpp/support/status_code_enum.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace rulfex {

namespace {

// Failed calls, for whoever runs the host: silent unless switched on, since the client runs
// inside a host whose standard error is not the module's to write on.
Q_LOGGING_CATEGORY(lcClient, "rulfex.remote.client", QtCriticalMsg)

// Blocks large enough that a menu's packet needs only a few of them. The first is the client's
// own, kept from call to call: a fresh one each time would cost a large allocation, and often a
// consolidation of the heap, for every read.
constexpr size_t packetFirstBlockBytes = 64 * 1024;

google::protobuf::ArenaOptions packetArenaOptions(std::vector<char> &firstBlock)
{
    google::protobuf::ArenaOptions options;
    firstBlock.resize(packetFirstBlockBytes);
    options.initial_block = firstBlock.data();
    options.initial_block_size = firstBlock.size();
    options.start_block_size = packetFirstBlockBytes;
    options.max_block_size = 1024 * 1024;
    return options;
}

constexpr std::chrono::milliseconds logoutDeadline {2000};

std::string readAuthorityFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("No se pudo leer el certificado de la autoridad \"%1\".").arg(path));
    const QByteArray pem = file.readAll();
    if (pem.trimmed().isEmpty())
        throw Exception(
            QStringLiteral("El certificado de la autoridad \"%1\" está vacío.").arg(path));
    return pem.toStdString();
}

QString describeDeadline(std::chrono::milliseconds deadline)
{
    if (deadline.count() % 1000 == 0)
        return QStringLiteral("%1 segundos").arg(deadline.count() / 1000);
    return QStringLiteral("%1 milisegundos").arg(deadline.count());
}

// Failures of the transport itself, after which the connection is opened anew for the next call.
bool isTransportFailure(int code)
{
    return code == grpc::StatusCode::UNAVAILABLE || code == grpc::StatusCode::DEADLINE_EXCEEDED
        || code == grpc::StatusCode::CANCELLED || code == grpc::StatusCode::UNKNOWN;
}

void wipe(QString &secret)
{
    secret.fill(QChar(0));
    secret.clear();
}

void wipe(std::string &secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// "HOST:PORT" or several of them separated by commas, each checked as one.
std::vector<HostPort> parseServerList(const QString &server)
{
    std::vector<HostPort> addresses;
    for (const QString &item : server.split(QLatin1Char(',')))
        addresses.push_back(parseHostPort(item.trimmed()));
    return addresses;
}

// One call of the client: what it sends, and where its reply goes.
struct Call
{
    CallKind kind;
    const google::protobuf::Message &request;
    google::protobuf::Message &reply;
};

} // namespace

RemoteClientOptions RemoteClientOptions::fromEnvironment()
{
    RemoteClientOptions options;
    bool ok = false;
    const int deadline = qEnvironmentVariableIntValue("RULFEX_GRPC_DEADLINE_MS", &ok);
    if (ok && deadline > 0)
        options.deadline = std::chrono::milliseconds(deadline);
    options.tlsCaFile = qEnvironmentVariable("RULFEX_TLS_CA");
    return options;
}

struct RemoteAppServerClient::Private
{
    // The servers over one database; calls go to `current` until it is lost.
    std::vector<HostPort> addresses;
    size_t current = 0;
    RemoteClientOptions options;
    std::string rootCertificates; // empty: no TLS
    CallTransportFactory makeTransport;

    std::mutex mutex; // one call at a time: the session token and the transport are shared
    std::vector<char> packetBlock; // the first block of each reply's arena, under `mutex`
    std::unique_ptr<CallTransport> transport; // to addresses[current]
    std::string token;
    QString user;
    QString password;
    bool haveCredentials = false;

    const HostPort &address() const { return addresses.at(current); }
    QString shownAddress() const { return address().toString(); }

    // After losing the current server, the next calls go to the following one (if any); the
    // session of the lost one is gone with it. False when there is no other server.
    bool moveToNextServer()
    {
        if (addresses.size() < 2)
            return false;
        transport.reset();
        wipe(token);
        current = (current + 1) % addresses.size();
        qCInfo(lcClient).noquote()
            << QStringLiteral("se pasa al servidor de aplicaciones en %1").arg(shownAddress());
        return true;
    }

    CallTransport &ensureTransport()
    {
        if (!transport)
            transport = makeTransport(address(), rootCertificates);
        return *transport;
    }

    TransportStatus attempt(const Call &call, bool withSession, std::chrono::milliseconds deadline)
    {
        TransportStatus status = ensureTransport().call(
            call.kind, call.request, call.reply, withSession ? &token : nullptr, deadline);
        if (!status.ok() && !status.refusal && isTransportFailure(status.code))
            transport->disconnect();
        return status;
    }

    TransportStatus attempt(const Call &call, bool withSession)
    {
        return attempt(call, withSession, options.deadline);
    }

    // Throws the failure of `status`: ServerUnreachable when the call never reached a server.
    [[noreturn]] void throwFailure(const TransportStatus &status) const
    {
        const Exception reason = failure(status);
        if (!status.refusal && isTransportFailure(status.code))
            throw ServerUnreachable(reason.message());
        throw reason;
    }

    Exception failure(const TransportStatus &status) const
    {
        if (status.refusal)
            return Exception(fromWire(status.message));
        qCWarning(lcClient).noquote() << QStringLiteral("llamada a %1 fallida (código %2): %3")
                                             .arg(shownAddress())
                                             .arg(status.code)
                                             .arg(fromWire(status.message));
        if (status.unreadableReply)
            return Exception(QStringLiteral("Mensaje mal formado: la respuesta del servidor de "
                                            "aplicaciones en %1 no se pudo leer.")
                                 .arg(shownAddress()));
        switch (status.code) {
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return Exception(QStringLiteral("No se pudo comunicar con el servidor de aplicaciones "
                                            "en %1: no respondió en %2.")
                                 .arg(shownAddress(), describeDeadline(options.deadline)));
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return Exception(QStringLiteral("El mensaje intercambiado con el servidor de "
                                            "aplicaciones en %1 excede el tamaño máximo admitido.")
                                 .arg(shownAddress()));
        case grpc::StatusCode::UNIMPLEMENTED:
            return Exception(QStringLiteral("El servidor en %1 no ofrece esta operación del "
                                            "servidor de aplicaciones.")
                                 .arg(shownAddress()));
        default:
            if (isTransportFailure(status.code))
                return Exception(QStringLiteral("No se pudo comunicar con el servidor de "
                                                "aplicaciones en %1: el servidor no está "
                                                "disponible o se perdió la conexión.")
                                     .arg(shownAddress()));
            return Exception(QStringLiteral("Error de comunicación con el servidor de "
                                            "aplicaciones en %1 (código %2).")
                                 .arg(shownAddress())
                                 .arg(status.code));
        }
    }

    // Signs in with the remembered credentials and keeps the new session token, on the current
    // server or, when it cannot be reached, on each of the others in turn.
    LoginInfo signIn()
    {
        for (size_t tried = 1;; ++tried) {
            try {
                return signInHere();
            } catch (const ServerUnreachable &) {
                if (tried >= addresses.size() || !moveToNextServer())
                    throw;
            }
        }
    }

    LoginInfo signInHere()
    {
        remote::LoginRequest request;
        request.set_user(toWire(user));
        request.set_password(toWire(password));
        remote::LoginReply reply;
        const TransportStatus status = attempt({CallKind::Login, request, reply}, false);
        wipe(*request.mutable_password());
        if (!status.ok())
            throwFailure(status);
        if (reply.session_token().empty())
            throw Exception(QStringLiteral("El servidor de aplicaciones en %1 no abrió la sesión.")
                                .arg(shownAddress()));
        token = reply.session_token();
        return decodeLoginInfo(reply.info());
    }

    // Runs a call of the open session. A server that no longer knows the session (it restarted,
    // or the session expired) has not run the call, so it is signed in again and the call is
    // sent once more.
    void sessionCall(const Call &call)
    {
        if (token.empty()) {
            if (!haveCredentials)
                throw Exception(
                    QStringLiteral("No hay una sesión abierta con el servidor de aplicaciones."));
            signIn();
        }
        TransportStatus status = attempt(call, true);
        if (status.code == grpc::StatusCode::UNAUTHENTICATED && haveCredentials) {
            token.clear();
            signIn();
            status = attempt(call, true);
        }
        // A lost server: the call goes once more to each of the others, signed in there. A
        // change the lost server did store before it went is refused by the next one as a row
        // that changed or already exists, never applied twice.
        for (size_t tried = 1; isLost(status) && haveCredentials && tried < addresses.size();
             ++tried) {
            moveToNextServer();
            try {
                signInHere();
            } catch (const ServerUnreachable &) {
                continue;
            }
            status = attempt(call, true);
        }
        if (!status.ok())
            throwFailure(status);
    }

    static bool isLost(const TransportStatus &status)
    {
        return !status.refusal && status.code == grpc::StatusCode::UNAVAILABLE;
    }

    // Ends the session on the server if it can be reached quickly; the server forgets an
    // abandoned session after its idle time anyway.
    void endSession()
    {
        if (!token.empty() && transport && transport->isConnected()) {
            remote::LogoutRequest request;
            remote::LogoutReply reply;
            attempt({CallKind::Logout, request, reply},
                    true,
                    std::min(options.deadline, logoutDeadline));
        }
        wipe(token);
    }

    void forgetCredentials()
    {
        wipe(user);
        wipe(password);
        haveCredentials = false;
    }
};

RemoteAppServerClient::RemoteAppServerClient(const QString &server,
                                             RemoteClientOptions options,
                                             CallTransportFactory makeTransport)
    : d(std::make_unique<Private>())
{
    d->addresses = parseServerList(server);
    d->options = std::move(options);
    d->makeTransport = std::move(makeTransport);
    if (!d->options.tlsCaFile.isEmpty()) {
        d->rootCertificates = readAuthorityFile(d->options.tlsCaFile);
    } else {
        for (const HostPort &address : d->addresses) {
            if (!isLoopbackHost(address.host))
                throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones en %1 "
                                               "no estaría cifrada: indique en RULFEX_TLS_CA el "
                                               "certificado de la autoridad para conectarse a un "
                                               "servidor que no está en este equipo.")
                                    .arg(address.toString()));
        }
    }
    // Made now, so that a transport that refuses its settings (an authority it cannot use) does
    // so before anyone signs in; it connects at the first call.
    d->ensureTransport();
}

RemoteAppServerClient::~RemoteAppServerClient()
{
    std::lock_guard lock(d->mutex);
    d->endSession();
    d->forgetCredentials();
}

LoginInfo RemoteAppServerClient::login(const QString &user, const QString &password)
{
    std::lock_guard lock(d->mutex);
    d->endSession();
    d->forgetCredentials();
    d->user = user;
    d->password = password;
    try {
        const LoginInfo info = d->signIn();
        d->haveCredentials = true;
        return info;
    } catch (...) {
        d->forgetCredentials();
        throw;
    }
}

DataPacket RemoteAppServerClient::getRecords(const QString &providerName,
                                             const QString &commandText,
                                             const ParamList &params)
{
    remote::GetRecordsRequest request;
    request.set_provider(toWire(providerName));
    request.set_command_text(toWire(commandText));
    encodeParams(params, *request.mutable_params());
    std::lock_guard lock(d->mutex);
    // The reply is parsed into an arena: its strings and arrays are freed at once, not one by one.
    // The arena lives within the lock, since its first block is shared by the client's calls.
    google::protobuf::Arena arena(packetArenaOptions(d->packetBlock));
    auto *reply = google::protobuf::Arena::CreateMessage<remote::DataPacket>(&arena);
    d->sessionCall({CallKind::GetRecords, request, *reply});
    return decodeDataPacket(*reply);
}

void RemoteAppServerClient::applyUpdate(const QString &providerName, const RowChange &change)
{
    remote::ApplyUpdateRequest request;
    request.set_provider(toWire(providerName));
    encodeRowChange(change, *request.mutable_change());
    remote::ApplyUpdateReply reply;
    std::lock_guard lock(d->mutex);
    d->sessionCall({CallKind::ApplyUpdate, request, reply});
}

void RemoteAppServerClient::callMethod(const QString &methodName, CallArgs &args)
{
    remote::CallMethodRequest request;
    request.set_method(toWire(methodName));
    encodeCallArgs(args, *request.mutable_args());
    remote::CallMethodReply reply;
    {
        std::lock_guard lock(d->mutex);
        d->sessionCall({CallKind::CallMethod, request, reply});
    }
    const CallArgs written = decodeCallArgs(reply.args());
    for (qsizetype i = 0; i < args.size() && i < written.size(); ++i) {
        if (args[i].byRef)
            args[i].value = written[i].value;
    }
}

void RemoteAppServerClient::setDeadline(std::chrono::milliseconds deadline)
{
    std::lock_guard lock(d->mutex);
    d->options.deadline = deadline;
}

std::chrono::milliseconds RemoteAppServerClient::deadline() const
{
    std::lock_guard lock(d->mutex);
    return d->options.deadline;
}

QString RemoteAppServerClient::server() const
{
    return d->shownAddress();
}

CallTransport::~CallTransport() = default;

} // namespace rulfex
