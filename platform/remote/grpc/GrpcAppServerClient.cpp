#include "platform/remote/grpc/GrpcAppServerClient.h"

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/GrpcSettings.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"

#include <QFile>
#include <QLoggingCategory>
#include <QtGlobal>

#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include <google/protobuf/arena.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace rulfex {

namespace {

// Failed calls, for whoever runs the host: silent unless switched on, since the client runs
// inside a host whose standard error is not the module's to write on.
Q_LOGGING_CATEGORY(lcClient, "rulfex.remote.client", QtCriticalMsg)

const std::string unparsedReplyMessage = "No message returned for unary request";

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

// Failures of the transport itself, after which the channel is rebuilt for the next call.
bool isTransportFailure(grpc::StatusCode code)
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

// What one attempt of a call ended with.
struct Outcome
{
    grpc::Status status;
    bool refusal = false; // the service refused; its message is for the user
};

// "HOST:PORT" or several of them separated by commas, each checked as one.
std::vector<HostPort> parseServerList(const QString &server)
{
    std::vector<HostPort> addresses;
    for (const QString &item : server.split(QLatin1Char(',')))
        addresses.push_back(parseHostPort(item.trimmed()));
    return addresses;
}

} // namespace

GrpcClientOptions GrpcClientOptions::fromEnvironment()
{
    GrpcClientOptions options;
    bool ok = false;
    const int deadline = qEnvironmentVariableIntValue("RULFEX_GRPC_DEADLINE_MS", &ok);
    if (ok && deadline > 0)
        options.deadline = std::chrono::milliseconds(deadline);
    options.tlsCaFile = qEnvironmentVariable("RULFEX_TLS_CA");
    return options;
}

struct GrpcAppServerClient::Private
{
    // The servers over one database; calls go to `current` until it is lost.
    std::vector<HostPort> addresses;
    size_t current = 0;
    GrpcClientOptions options;
    std::string rootCertificates; // empty: no TLS

    std::mutex mutex; // one call at a time: the session token and the channel are shared
    std::vector<char> packetBlock; // the first block of each reply's arena, under `mutex`
    std::shared_ptr<grpc::Channel> channel;
    std::unique_ptr<remote::AppServer::Stub> stub;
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
        dropChannel();
        wipe(token);
        current = (current + 1) % addresses.size();
        qCInfo(lcClient).noquote()
            << QStringLiteral("se pasa al servidor de aplicaciones en %1").arg(shownAddress());
        return true;
    }

    remote::AppServer::Stub &ensureStub()
    {
        if (!stub) {
            const grpc::ChannelArguments arguments = clientChannelArguments();
            const std::shared_ptr<grpc::ChannelCredentials> credentials = rootCertificates.empty()
                ? grpc::InsecureChannelCredentials()
                : grpc::SslCredentials(grpc::SslCredentialsOptions {rootCertificates, {}, {}});
            channel = grpc::CreateCustomChannel(
                address().toString().toStdString(), credentials, arguments);
            stub = remote::AppServer::NewStub(channel);
        }
        return *stub;
    }

    void dropChannel()
    {
        stub.reset();
        channel.reset();
    }

    template<typename Call>
    Outcome attempt(Call &&call, bool withSession, std::chrono::milliseconds deadline)
    {
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + deadline);
        if (withSession)
            context.AddMetadata(wire::sessionKey, token);
        Outcome outcome;
        outcome.status = call(ensureStub(), context);
        const auto &trailers = context.GetServerTrailingMetadata();
        outcome.refusal = trailers.find(wire::refusalKey) != trailers.end();
        if (!outcome.status.ok() && !outcome.refusal
            && isTransportFailure(outcome.status.error_code()))
            dropChannel();
        return outcome;
    }

    template<typename Call> Outcome attempt(Call &&call, bool withSession)
    {
        return attempt(std::forward<Call>(call), withSession, options.deadline);
    }

    // Throws the failure of `outcome`: ServerUnreachable when the call never reached a server.
    [[noreturn]] void throwFailure(const Outcome &outcome) const
    {
        const Exception reason = failure(outcome);
        const grpc::StatusCode code = outcome.status.error_code();
        if (!outcome.refusal
            && (code == grpc::StatusCode::DEADLINE_EXCEEDED || isTransportFailure(code)))
            throw ServerUnreachable(reason.message());
        throw reason;
    }

    Exception failure(const Outcome &outcome) const
    {
        const grpc::Status &status = outcome.status;
        if (outcome.refusal)
            return Exception(fromWire(status.error_message()));
        qCWarning(lcClient).noquote() << QStringLiteral("llamada a %1 fallida (código %2): %3")
                                             .arg(shownAddress())
                                             .arg(int(status.error_code()))
                                             .arg(fromWire(status.error_message()));
        switch (status.error_code()) {
        case grpc::StatusCode::DEADLINE_EXCEEDED:
            return Exception(QStringLiteral("No se pudo comunicar con el servidor de aplicaciones "
                                            "en %1: no respondió en %2.")
                                 .arg(shownAddress(), describeDeadline(options.deadline)));
        case grpc::StatusCode::RESOURCE_EXHAUSTED:
            return Exception(QStringLiteral("El mensaje intercambiado con el servidor de "
                                            "aplicaciones en %1 excede el tamaño máximo admitido.")
                                 .arg(shownAddress()));
        case grpc::StatusCode::UNIMPLEMENTED:
            // The status gRPC gives when a unary reply arrived but did not parse.
            if (status.error_message() == unparsedReplyMessage)
                return Exception(QStringLiteral("Mensaje mal formado: la respuesta del servidor de "
                                                "aplicaciones en %1 no se pudo leer.")
                                     .arg(shownAddress()));
            return Exception(QStringLiteral("El servidor en %1 no ofrece esta operación del "
                                            "servidor de aplicaciones.")
                                 .arg(shownAddress()));
        default:
            if (isTransportFailure(status.error_code()))
                return Exception(QStringLiteral("No se pudo comunicar con el servidor de "
                                                "aplicaciones en %1: el servidor no está "
                                                "disponible o se perdió la conexión.")
                                     .arg(shownAddress()));
            return Exception(QStringLiteral("Error de comunicación con el servidor de "
                                            "aplicaciones en %1 (código %2).")
                                 .arg(shownAddress())
                                 .arg(int(status.error_code())));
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
        const Outcome outcome = attempt(
            [&](remote::AppServer::Stub &stub, grpc::ClientContext &context) {
                return stub.Login(&context, request, &reply);
            },
            false);
        wipe(*request.mutable_password());
        if (!outcome.status.ok())
            throwFailure(outcome);
        if (reply.session_token().empty())
            throw Exception(QStringLiteral("El servidor de aplicaciones en %1 no abrió la sesión.")
                                .arg(shownAddress()));
        token = reply.session_token();
        return decodeLoginInfo(reply.info());
    }

    // Runs a call of the open session. A server that no longer knows the session (it restarted,
    // or the session expired) has not run the call, so it is signed in again and the call is
    // sent once more.
    template<typename Call> void sessionCall(Call &&call)
    {
        if (token.empty()) {
            if (!haveCredentials)
                throw Exception(
                    QStringLiteral("No hay una sesión abierta con el servidor de aplicaciones."));
            signIn();
        }
        Outcome outcome = attempt(call, true);
        if (outcome.status.error_code() == grpc::StatusCode::UNAUTHENTICATED && haveCredentials) {
            token.clear();
            signIn();
            outcome = attempt(call, true);
        }
        // A lost server: the call goes once more to each of the others, signed in there. A
        // change the lost server did store before it went is refused by the next one as a row
        // that changed or already exists, never applied twice.
        for (size_t tried = 1; isLost(outcome) && haveCredentials && tried < addresses.size();
             ++tried) {
            moveToNextServer();
            try {
                signInHere();
            } catch (const ServerUnreachable &) {
                continue;
            }
            outcome = attempt(call, true);
        }
        if (!outcome.status.ok())
            throwFailure(outcome);
    }

    static bool isLost(const Outcome &outcome)
    {
        return !outcome.refusal && outcome.status.error_code() == grpc::StatusCode::UNAVAILABLE;
    }

    // Ends the session on the server if it can be reached quickly; the server forgets an
    // abandoned session after its idle time anyway.
    void endSession()
    {
        if (!token.empty() && stub) {
            remote::LogoutRequest request;
            remote::LogoutReply reply;
            attempt(
                [&](remote::AppServer::Stub &stub, grpc::ClientContext &context) {
                    return stub.Logout(&context, request, &reply);
                },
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

GrpcAppServerClient::GrpcAppServerClient(const QString &server, GrpcClientOptions options)
    : d(std::make_unique<Private>())
{
    d->addresses = parseServerList(server);
    d->options = std::move(options);
    if (!d->options.tlsCaFile.isEmpty()) {
        d->rootCertificates = readAuthorityFile(d->options.tlsCaFile);
        return;
    }
    for (const HostPort &address : d->addresses) {
        if (!isLoopbackHost(address.host))
            throw Exception(QStringLiteral("La conexión con el servidor de aplicaciones en %1 "
                                           "no estaría cifrada: indique en RULFEX_TLS_CA el "
                                           "certificado de la autoridad para conectarse a un "
                                           "servidor que no está en este equipo.")
                                .arg(address.toString()));
    }
}

GrpcAppServerClient::~GrpcAppServerClient()
{
    std::lock_guard lock(d->mutex);
    d->endSession();
    d->forgetCredentials();
}

LoginInfo GrpcAppServerClient::login(const QString &user, const QString &password)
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

DataPacket GrpcAppServerClient::getRecords(const QString &providerName,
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
    d->sessionCall([&](remote::AppServer::Stub &stub, grpc::ClientContext &context) {
        return stub.GetRecords(&context, request, reply);
    });
    return decodeDataPacket(*reply);
}

void GrpcAppServerClient::applyUpdate(const QString &providerName, const RowChange &change)
{
    remote::ApplyUpdateRequest request;
    request.set_provider(toWire(providerName));
    encodeRowChange(change, *request.mutable_change());
    remote::ApplyUpdateReply reply;
    std::lock_guard lock(d->mutex);
    d->sessionCall([&](remote::AppServer::Stub &stub, grpc::ClientContext &context) {
        return stub.ApplyUpdate(&context, request, &reply);
    });
}

void GrpcAppServerClient::callMethod(const QString &methodName, CallArgs &args)
{
    remote::CallMethodRequest request;
    request.set_method(toWire(methodName));
    encodeCallArgs(args, *request.mutable_args());
    remote::CallMethodReply reply;
    {
        std::lock_guard lock(d->mutex);
        d->sessionCall([&](remote::AppServer::Stub &stub, grpc::ClientContext &context) {
            return stub.CallMethod(&context, request, &reply);
        });
    }
    const CallArgs written = decodeCallArgs(reply.args());
    for (qsizetype i = 0; i < args.size() && i < written.size(); ++i) {
        if (args[i].byRef)
            args[i].value = written[i].value;
    }
}

void GrpcAppServerClient::setDeadline(std::chrono::milliseconds deadline)
{
    std::lock_guard lock(d->mutex);
    d->options.deadline = deadline;
}

std::chrono::milliseconds GrpcAppServerClient::deadline() const
{
    std::lock_guard lock(d->mutex);
    return d->options.deadline;
}

QString GrpcAppServerClient::server() const
{
    return d->shownAddress();
}

void registerGrpcProtocol()
{
    registerProtocol(QStringLiteral("grpc"), [](const ConnectionTarget &target) {
        return std::make_unique<GrpcAppServerClient>(target.server);
    });
}

} // namespace rulfex

// What a client that loads this library at run time calls to register the protocol.
extern "C" Q_DECL_EXPORT void rulfex_register_grpc_protocol()
{
    rulfex::registerGrpcProtocol();
}
