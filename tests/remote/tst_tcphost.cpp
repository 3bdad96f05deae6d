// The TCP listener over real loopback sockets, reached by a small raw client built on
// FrameStream: what a well-behaved client sends, and what a broken or hostile one could.

#include "FakeAppService.h"
#include "LogCapture.h"
#include "RawWire.h"
#include "TestCertificate.h"
#include "tests/remote/RawTcp.h"
#include "tests/support/Refusal.h"

#include "platform/remote/grpc/GrpcAddress.h"
#include "platform/remote/grpc/GrpcAppServiceHost.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/SessionCalls.h"
#include "platform/remote/tcp/ServeCommand.h"
#include "platform/remote/tcp/TcpAppServiceHost.h"
#include "platform/remote/tcp/TcpFrame.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTest>

#include <grpcpp/client_context.h>

#include <openssl/ssl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <mutex>

using namespace rulfex;
using namespace std::chrono_literals;
using Method = tcpwire::Method;
using Result = FrameStream::Result;

namespace {

remote::ApplyUpdateRequest insertRequest()
{
    RowChange change;
    change.kind = ChangeKind::Insert;
    change.columns = {{QStringLiteral("cod_menu"), FieldType::String, 10, true}};
    change.newValues = {QStringLiteral("01")};
    remote::ApplyUpdateRequest request;
    request.set_provider("DtsPGnGmenu");
    encodeRowChange(change, *request.mutable_change());
    return request;
}

// A service served over TCP on 127.0.0.1 at a free port.
struct Served
{
    explicit Served(TcpHostOptions options = {})
        : host(calls, options)
        , port(host.listen(QStringLiteral("127.0.0.1:0")))
    {
    }
    ~Served() { service->releaseSlowCalls(); } // no call may hold the host's shutdown

    std::shared_ptr<FakeAppService> service = std::make_shared<FakeAppService>();
    std::shared_ptr<SessionCalls> calls = std::make_shared<SessionCalls>(service, 30min);
    TcpAppServiceHost host;
    int port = 0;
};

// The same call through the gRPC listener, with the outcome read the same way.
Outcome grpcCall(RawWire &wire,
                 Method method,
                 const std::string &token,
                 const google::protobuf::Message &request)
{
    grpc::ClientContext context;
    RawWire::prepare(context, token);
    grpc::Status status;
    switch (method) {
    case Method::Login: {
        remote::LoginReply reply;
        status = wire.stub->Login(
            &context, static_cast<const remote::LoginRequest &>(request), &reply);
        break;
    }
    case Method::GetRecords: {
        remote::DataPacket reply;
        status = wire.stub->GetRecords(
            &context, static_cast<const remote::GetRecordsRequest &>(request), &reply);
        break;
    }
    case Method::ApplyUpdate: {
        remote::ApplyUpdateReply reply;
        status = wire.stub->ApplyUpdate(
            &context, static_cast<const remote::ApplyUpdateRequest &>(request), &reply);
        break;
    }
    default:
        qFatal("no such call in this test");
    }
    Outcome outcome;
    outcome.result = Result::Done;
    outcome.code = int(status.error_code());
    outcome.message = fromWire(status.error_message());
    outcome.refusal = context.GetServerTrailingMetadata().count(wire::refusalKey) != 0;
    return outcome;
}

// A TLS client connection that trusts `caFile` and checks the host name 127.0.0.1.
std::unique_ptr<FrameStream> tlsConnect(int port, const QString &caFile)
{
    const int fd = connectTo("127.0.0.1", port);
    if (fd < 0)
        return nullptr;
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_load_verify_locations(context, caFile.toLocal8Bit().constData(), nullptr);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL *ssl = SSL_new(context);
    SSL_CTX_free(context); // the session keeps its own reference
    SSL_set1_host(ssl, "127.0.0.1");
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) != 1) {
        SSL_free(ssl);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<FrameStream>(fd, ssl);
}

} // namespace

class TstTcpHost : public QObject
{
    Q_OBJECT

private slots:
    void aSessionOverOneConnection();
    void largeCallsComeBackWhole_data();
    void largeCallsComeBackWhole();
    void sessionsAreSharedWithTheGrpcListener();
    void refusalsAsTheGrpcListenerGivesThem_data();
    void refusalsAsTheGrpcListenerGivesThem();
    void brokenProtocol_data();
    void brokenProtocol();
    void callStopsWhenItsClientIsGone_data();
    void callStopsWhenItsClientIsGone();
    void connectionsPastTheLimitAreTurnedAway();
    void idleConnectionIsClosedButItsSessionLives();
    void peersAreNamedAsGrpcNamesThem_data();
    void peersAreNamedAsGrpcNamesThem();
    void listenAddresses_data();
    void listenAddresses();
    void tlsListener();
    void tlsClientThatVanishesLeavesTheServerUp();
    void shutdownEndsCallsInProgress();
    void serveRunsBothListenersOverOneStore();
};

void TstTcpHost::aSessionOverOneConnection()
{
    Served served;
    TcpClient client(served.port);
    QVERIFY(client.greeted);
    const Outcome login = client.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QCOMPARE(login.code, 0);
    remote::LoginReply loginReply;
    QVERIFY(loginReply.ParseFromString(login.body));
    QCOMPARE(decodeLoginInfo(loginReply.info()).groupCode, 3);
    QCOMPARE(served.host.sessionCount(), 1);

    const Outcome read = client.read(QStringLiteral("DtsPTipos"));
    QCOMPARE(read.code, 0);
    remote::DataPacket packet;
    QVERIFY(packet.ParseFromString(read.body));
    QCOMPARE(decodeDataPacket(packet).rows.size(), FakeAppService::everyTypePacket().rows.size());

    QCOMPARE(client.call(Method::ApplyUpdate, insertRequest()).code, 0);
    QCOMPARE(served.service->appliedCount(), 1);
    QCOMPARE(served.service->lastChange().newValues, QVariantList {QStringLiteral("01")});

    remote::CallMethodRequest echo;
    echo.set_method("Eco");
    encodeCallArgs({{QStringLiteral("hola"), true}}, *echo.mutable_args());
    const Outcome called = client.call(Method::CallMethod, echo);
    QCOMPARE(called.code, 0);
    remote::CallMethodReply echoed;
    QVERIFY(echoed.ParseFromString(called.body));
    QCOMPARE(decodeCallArgs(echoed.args()).first().value, QVariant(QStringLiteral("HOLA")));

    QCOMPARE(client.call(Method::Logout, remote::LogoutRequest()).code, 0);
    QCOMPARE(served.host.sessionCount(), 0);
    const Outcome afterLogout = client.read(QStringLiteral("DtsPTipos"));
    QCOMPARE(afterLogout.code, int(grpc::StatusCode::UNAUTHENTICATED));
    QVERIFY(afterLogout.refusal);
}

void TstTcpHost::largeCallsComeBackWhole_data()
{
    QTest::addColumn<int>("characters");
    QTest::newRow("one byte past a read's first chunk") << 64 * 1024 + 1;
    QTest::newRow("several chunks") << 3 * 1024 * 1024 + 7;
}

// A frame arrives in pieces and the buffer grows with them: every byte lands in its place.
void TstTcpHost::largeCallsComeBackWhole()
{
    QFETCH(int, characters);
    Served served;
    TcpClient client(served.port);
    QCOMPARE(client.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
    QString text(characters, QLatin1Char('x'));
    for (int i = 0; i < characters; i += 997)
        text[i] = QChar(u'a' + (i / 997) % 26);
    remote::GetRecordsRequest request;
    request.set_provider("DtsPTexto");
    request.set_command_text(toWire(text));
    const Outcome outcome = client.call(Method::GetRecords, request);
    QCOMPARE(outcome.code, 0);
    remote::DataPacket packet;
    QVERIFY(packet.ParseFromString(outcome.body));
    QCOMPARE(decodeDataPacket(packet).rows.value(0).value(0).toString(), text);
}

// One store behind both listeners: a session opened on one is good on the other.
void TstTcpHost::sessionsAreSharedWithTheGrpcListener()
{
    Served served;
    GrpcAppServiceHost grpcHost(served.calls);
    RawWire wire(
        QStringLiteral("127.0.0.1:%1").arg(grpcHost.listen(QStringLiteral("127.0.0.1:0"))));
    const std::string token = wire.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QVERIFY(!token.empty());

    TcpClient client(served.port);
    client.token = token;
    QCOMPARE(client.read(QStringLiteral("DtsPTipos")).code, 0);
    QCOMPARE(client.call(Method::Logout, remote::LogoutRequest()).code, 0);
    QCOMPARE(wire.getRecords(token, QStringLiteral("DtsPTipos")).error_code(),
             grpc::StatusCode::UNAUTHENTICATED);
}

void TstTcpHost::refusalsAsTheGrpcListenerGivesThem_data()
{
    QTest::addColumn<QString>("user"); // signed in first; empty: no session
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("method");
    QTest::addColumn<QByteArray>("request");

    remote::GetRecordsRequest read;
    read.set_provider("DtsPTipos");
    remote::GetRecordsRequest refused;
    refused.set_provider("DtsPRechazo");
    remote::LoginRequest wrong;
    wrong.set_user("ana");
    wrong.set_password("equivocada-99");
    remote::LoginRequest noPassword;
    noPassword.set_user("sinclave");
    const QString password = FakeAppService::userPassword;
    const QString auditor = FakeAppService::auditorPassword;

    QTest::newRow("no session") << ""
                                << "" << int(Method::GetRecords) << bytesOf(read);
    QTest::newRow("auditor writes")
        << "auditor" << auditor << int(Method::ApplyUpdate) << bytesOf(insertRequest());
    QTest::newRow("wrong password") << ""
                                    << "" << int(Method::Login) << bytesOf(wrong);
    QTest::newRow("no password") << ""
                                 << "" << int(Method::Login) << bytesOf(noPassword);
    QTest::newRow("service refuses")
        << "ana" << password << int(Method::GetRecords) << bytesOf(refused);
}

void TstTcpHost::refusalsAsTheGrpcListenerGivesThem()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(int, method);
    QFETCH(QByteArray, request);
    Served served;
    GrpcAppServiceHost grpcHost(served.calls);
    RawWire wire(
        QStringLiteral("127.0.0.1:%1").arg(grpcHost.listen(QStringLiteral("127.0.0.1:0"))));
    TcpClient client(served.port);
    if (!user.isEmpty())
        QCOMPARE(client.login(user, password).code, 0);

    std::unique_ptr<google::protobuf::Message> message;
    if (Method(method) == Method::Login)
        message = std::make_unique<remote::LoginRequest>();
    else if (Method(method) == Method::GetRecords)
        message = std::make_unique<remote::GetRecordsRequest>();
    else
        message = std::make_unique<remote::ApplyUpdateRequest>();
    QVERIFY(message->ParseFromArray(request.constData(), int(request.size())));

    const Outcome overTcp = client.call(Method(method), *message);
    const Outcome overGrpc = grpcCall(wire, Method(method), client.token, *message);
    QCOMPARE(overTcp.result, Result::Done);
    QVERIFY(overTcp.code != 0);
    QCOMPARE(overTcp.code, overGrpc.code);
    QCOMPARE(overTcp.message, overGrpc.message);
    QCOMPARE(overTcp.refusal, overGrpc.refusal);
    QVERIFY(overTcp.refusal);
}

void TstTcpHost::brokenProtocol_data()
{
    QTest::addColumn<QByteArray>("greeting");
    QTest::addColumn<QByteArray>("sent"); // raw bytes after the greeting
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("closed"); // the connection ends after the answer

    const auto framed = [](const std::string &payload) {
        const auto length = quint32(payload.size());
        QByteArray bytes;
        bytes.append(char(length >> 24)).append(char(length >> 16));
        bytes.append(char(length >> 8)).append(char(length));
        return bytes + QByteArray::fromStdString(payload);
    };
    const QByteArray greeting(tcpwire::greeting);
    const QByteArray tooLong = QByteArray::fromHex("7fffffff");
    remote::GetRecordsRequest read;
    read.set_provider("DtsPTipos");

    QTest::newRow("other protocol")
        << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray()
        << int(grpc::StatusCode::INVALID_ARGUMENT) << "Saludo no válido" << true;
    QTest::newRow("frame too large")
        << greeting << tooLong << int(grpc::StatusCode::RESOURCE_EXHAUSTED)
        << "La llamada excede el tamaño máximo" << true;
    QTest::newRow("frame of garbage")
        << greeting << framed("\xff\xff\xff\xff garbage") << int(grpc::StatusCode::INVALID_ARGUMENT)
        << "Mensaje mal formado: la llamada" << false;
    QTest::newRow("body of garbage")
        << greeting << framed(callFrame(Method::Login, {}, "\xff\xff\xff\xff"))
        << int(grpc::StatusCode::INVALID_ARGUMENT) << "Mensaje mal formado: la petición" << false;
    QTest::newRow("unknown method")
        << greeting << framed(callFrame(Method(77), {}, read.SerializeAsString()))
        << int(grpc::StatusCode::UNIMPLEMENTED) << "no ofrece la operación 77" << false;
}

// A client that breaks the protocol gets a plain answer, never a refusal for the user, and the
// listener goes on serving everyone else.
void TstTcpHost::brokenProtocol()
{
    QFETCH(QByteArray, greeting);
    QFETCH(QByteArray, sent);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(bool, closed);
    Served served;
    TcpClient broken(served.port, false);
    const QByteArray bytes = greeting + sent;
    QCOMPARE(broken.stream.writeAll(bytes.constData(), size_t(bytes.size()), inSeconds(10)),
             Result::Done);
    const Outcome answer = readReply(broken.stream);
    QCOMPARE(answer.result, Result::Done);
    QCOMPARE(answer.code, code);
    QVERIFY2(answer.message.contains(message), qPrintable(answer.message));
    QVERIFY(!answer.refusal);
    if (closed) {
        QVERIFY(broken.closedByServer());
    } else {
        QCOMPARE(broken.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
        QCOMPARE(broken.read(QStringLiteral("DtsPTipos")).code, 0);
    }

    TcpClient other(served.port);
    QCOMPARE(other.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
}

void TstTcpHost::callStopsWhenItsClientIsGone_data()
{
    QTest::addColumn<bool>("clientLeaves"); // else its deadline passes
    QTest::newRow("client closes the connection") << true;
    QTest::newRow("deadline passes") << false;
}

void TstTcpHost::callStopsWhenItsClientIsGone()
{
    QFETCH(bool, clientLeaves);
    Served served;
    TcpClient client(served.port);
    QCOMPARE(client.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
    QElapsedTimer timer;
    timer.start();
    if (clientLeaves) {
        remote::GetRecordsRequest request;
        request.set_provider("DtsPHastaCancelar");
        QCOMPARE(client.stream.writeFrame(
                     callFrame(Method::GetRecords, client.token, request.SerializeAsString()),
                     inSeconds(10)),
                 Result::Done);
        QTRY_COMPARE(served.service->waitingCount(), 1); // the call is under way
        ::shutdown(client.stream.fd(), SHUT_RDWR);
    } else {
        const Outcome outcome = client.read(QStringLiteral("DtsPHastaCancelar"), 100);
        QCOMPARE(outcome.code, int(grpc::StatusCode::FAILED_PRECONDITION));
        QCOMPARE(outcome.message, QStringLiteral("Consulta cancelada."));
    }
    QTRY_COMPARE_WITH_TIMEOUT(served.service->cancelledCount(), 1, 10000);
    QVERIFY2(timer.elapsed() < 10000, "the call ran on after its client had gone");
}

void TstTcpHost::connectionsPastTheLimitAreTurnedAway()
{
    TcpHostOptions options;
    options.maxConnections = 2;
    Served served(options);
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<TcpClient>(served.port));
        QCOMPARE(clients.back()->login(QStringLiteral("ana"), FakeAppService::userPassword).code,
                 0);
    }
    TcpClient third(served.port);
    const Outcome turnedAway = third.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QCOMPARE(turnedAway.code, int(grpc::StatusCode::RESOURCE_EXHAUSTED));
    QVERIFY(turnedAway.refusal);
    QCOMPARE(turnedAway.message,
             QStringLiteral("El servidor de aplicaciones ya atiende el máximo de 2 conexiones; "
                            "inténtelo de nuevo más tarde."));
    QVERIFY(third.closedByServer());
    QCOMPARE(served.service->loginCount(), 2);

    // A connection that ends makes room for another.
    clients.pop_back();
    QTRY_COMPARE(served.host.connectionCount(), 1);
    TcpClient fourth(served.port);
    QCOMPARE(fourth.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
}

void TstTcpHost::idleConnectionIsClosedButItsSessionLives()
{
    TcpHostOptions options;
    options.connectionIdleTimeout = 300ms;
    Served served(options);
    TcpClient client(served.port);
    QCOMPARE(client.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
    QVERIFY(client.closedByServer());
    QTRY_COMPARE(served.host.connectionCount(), 0);
    QCOMPARE(served.host.sessionCount(), 1);

    TcpClient again(served.port);
    again.token = client.token;
    QCOMPARE(again.read(QStringLiteral("DtsPTipos")).code, 0);
}

void TstTcpHost::peersAreNamedAsGrpcNamesThem_data()
{
    QTest::addColumn<QString>("listen");
    QTest::addColumn<QString>("connectTo");
    QTest::addColumn<QString>("peer");
    QTest::newRow("ipv4") << "127.0.0.1:0"
                          << "127.0.0.1"
                          << "ipv4:127.0.0.1:";
    QTest::newRow("ipv6") << "[::1]:0"
                          << "::1"
                          << "ipv6:[::1]:";
    QTest::newRow("localhost, over ipv4") << "localhost:0"
                                          << "127.0.0.1"
                                          << "ipv4:127.0.0.1:";
}

// The login throttle counts failures per peer address, read from the peer as gRPC writes it.
void TstTcpHost::peersAreNamedAsGrpcNamesThem()
{
    QFETCH(QString, listen);
    QFETCH(QString, connectTo);
    QFETCH(QString, peer);
    auto service = std::make_shared<FakeAppService>();
    TcpAppServiceHost host(service);
    int port = 0;
    const QString refusal = refusalOf([&] { port = host.listen(listen); });
    if (!refusal.isEmpty() && connectTo.contains(QLatin1Char(':')))
        QSKIP("this machine has no IPv6 loopback");
    QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
    LogCapture log;
    const QByteArray host8 = connectTo.toLatin1();
    TcpClient client(port, true, host8.constData());
    QVERIFY(client.greeted);
    QCOMPARE(client.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
    QVERIFY(LogCapture::contains(QStringLiteral("rulfex-server: %1").arg(peer)));
    QCOMPARE(peerAddress(peer + QStringLiteral("5000")), connectTo);
}

void TstTcpHost::listenAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("tlsFiles");
    QTest::addColumn<QString>("refusal"); // empty: listens
    const QString noTls = QStringLiteral("Sin TLS el servidor de aplicaciones solo escucha en "
                                         "este equipo");
    const QString bad = QStringLiteral("Dirección del servidor de aplicaciones no válida");
    QTest::newRow("loopback") << "127.0.0.1:0" << false << "";
    QTest::newRow("every interface") << "0.0.0.0:0" << false << noTls;
    QTest::newRow("every ipv6 interface") << "[::]:0" << false << noTls;
    QTest::newRow("lan address") << "192.168.1.20:0" << false << noTls;
    QTest::newRow("no port") << "127.0.0.1" << false << bad;
    QTest::newRow("unix socket") << "unix:/tmp/rulfex.sock" << false << bad;
    QTest::newRow("missing certificate files")
        << "127.0.0.1:0" << true << "No se pudo leer la clave privada \"/no/existe.key\".";
}

// The same rules and messages as the gRPC listener.
void TstTcpHost::listenAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, tlsFiles);
    QFETCH(QString, refusal);
    TcpAppServiceHost host(std::make_shared<FakeAppService>());
    const QString cert = tlsFiles ? QStringLiteral("/no/existe.crt") : QString();
    const QString key = tlsFiles ? QStringLiteral("/no/existe.key") : QString();
    if (refusal.isEmpty()) {
        QVERIFY(host.listen(address, cert, key) > 0);
        QVERIFY(host.isListening());
        return;
    }
    const QString message = refusalOf([&] { host.listen(address, cert, key); });
    QVERIFY2(message.startsWith(refusal), qPrintable(message));
    QVERIFY(!host.isListening());
    GrpcAppServiceHost grpcHost(std::make_shared<FakeAppService>());
    QCOMPARE(refusalOf([&] { grpcHost.listen(address, cert, key); }), message);
}

void TstTcpHost::tlsListener()
{
    TestCertificate certificate;
    if (!certificate.make())
        QSKIP("the openssl program is needed to make a test certificate");
    TcpAppServiceHost host(std::make_shared<FakeAppService>());
    QCOMPARE(refusalOf([&] { host.listen(QStringLiteral("127.0.0.1:0"), certificate.cert()); }),
             QStringLiteral("Para usar TLS indique tanto el certificado como la clave privada."));
    QVERIFY(refusalOf([&] {
                host.listen(QStringLiteral("127.0.0.1:0"), certificate.key(), certificate.key());
            }).contains(QStringLiteral("no forman una identidad TLS válida")));
    const int port
        = host.listen(QStringLiteral("127.0.0.1:0"), certificate.cert(), certificate.key());

    std::unique_ptr<FrameStream> secure = tlsConnect(port, certificate.cert());
    QVERIFY(secure);
    QCOMPARE(sendGreeting(*secure, inSeconds(10)), Result::Done);
    std::string token;
    QCOMPARE(loginOn(*secure, QStringLiteral("ana"), FakeAppService::userPassword, token).code, 0);
    QCOMPARE(host.sessionCount(), 1);

    // A client that does not speak TLS gets no answer, and never a session.
    TcpClient plain(port);
    const Outcome clear = plain.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QVERIFY(clear.result == Result::Closed || clear.result == Result::Failed);
    QCOMPARE(host.sessionCount(), 1);
}

// A TLS client that resets its connection in the middle of a call: the server's reply and its
// TLS goodbye meet a broken connection, which must cost the process nothing (no SIGPIPE).
void TstTcpHost::tlsClientThatVanishesLeavesTheServerUp()
{
    TestCertificate certificate;
    if (!certificate.make())
        QSKIP("the openssl program is needed to make a test certificate");
    auto service = std::make_shared<FakeAppService>();
    TcpAppServiceHost host(service);
    const int port
        = host.listen(QStringLiteral("127.0.0.1:0"), certificate.cert(), certificate.key());
    // The broken connection's SIGPIPE on the test's own side is kept from this thread; the
    // listener's threads, started before, keep the process's default, as in rulfex-server.
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &brokenPipe, &previous);
    const auto restore = qScopeGuard([&] {
        const timespec now {};
        while (sigtimedwait(&brokenPipe, nullptr, &now) > 0) { }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    });
    for (int round = 1; round <= 3; ++round) {
        std::unique_ptr<FrameStream> secure = tlsConnect(port, certificate.cert());
        QVERIFY(secure);
        QCOMPARE(sendGreeting(*secure, inSeconds(10)), Result::Done);
        std::string token;
        QCOMPARE(loginOn(*secure, QStringLiteral("ana"), FakeAppService::userPassword, token).code,
                 0);
        remote::GetRecordsRequest slow;
        slow.set_provider("DtsPHastaCancelar");
        QCOMPARE(secure->writeFrame(callFrame(Method::GetRecords, token, slow.SerializeAsString()),
                                    inSeconds(10)),
                 Result::Done);
        QTRY_COMPARE(service->waitingCount(), 1); // the call is under way
        ::shutdown(secure->fd(), SHUT_RDWR);
        secure.reset(); // its TLS goodbye meets its own broken socket
        QTRY_COMPARE(service->cancelledCount(), round);
        QTRY_COMPARE(host.connectionCount(), 0);
    }
    QVERIFY(host.isListening());
}

// Stopping ends every connection at once: an idle one, and one whose call is under way, which is
// cancelled rather than waited for.
void TstTcpHost::shutdownEndsCallsInProgress()
{
    Served served;
    TcpClient idle(served.port);
    QCOMPARE(idle.login(QStringLiteral("ana"), FakeAppService::userPassword).code, 0);
    TcpClient busy(served.port);
    busy.token = idle.token;
    remote::GetRecordsRequest request;
    request.set_provider("DtsPHastaCancelar");
    QCOMPARE(
        busy.stream.writeFrame(
            callFrame(Method::GetRecords, busy.token, request.SerializeAsString()), inSeconds(10)),
        Result::Done);
    QTRY_COMPARE(served.service->waitingCount(), 1); // the call is under way
    QElapsedTimer timer;
    timer.start();
    served.host.shutdown();
    QVERIFY2(timer.elapsed() < 5000, "shutdown waited for the call");
    QCOMPARE(served.service->cancelledCount(), 1);
    QVERIFY(!served.host.isListening());
    QCOMPARE(served.host.sessionCount(), 0);
    QVERIFY(idle.closedByServer());
    QCOMPARE(connectTo("127.0.0.1", served.port), -1);
}

void TstTcpHost::serveRunsBothListenersOverOneStore()
{
    auto service = std::make_shared<FakeAppService>();
    {
        ServeOptions refused;
        refused.listen = QStringLiteral("127.0.0.1:0");
        refused.listenTcp = QStringLiteral("0.0.0.0:0");
        QCOMPARE(runServeCommand(service, refused), 1);
    }

    LogCapture log;
    std::atomic<int> port = 0;
    std::atomic<int> tcpPort = 0;
    ServeOptions options;
    options.listen = QStringLiteral("127.0.0.1:0");
    options.listenTcp = QStringLiteral("127.0.0.1:0");
    options.onListening = [&port](int bound) {
        port = bound;
    };
    options.onListeningTcp = [&tcpPort](int bound) {
        tcpPort = bound;
    };
    std::future<int> serving
        = std::async(std::launch::async, [&] { return runServeCommand(service, options); });
    QTRY_VERIFY(port > 0 && tcpPort > 0);
    QVERIFY(LogCapture::contains(
        QStringLiteral("rulfex-server: escuchando (tcp) en 127.0.0.1:%1").arg(tcpPort.load())));

    RawWire wire(QStringLiteral("127.0.0.1:%1").arg(port.load()));
    TcpClient client(tcpPort);
    client.token = wire.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QVERIFY(!client.token.empty());
    QCOMPARE(client.read(QStringLiteral("DtsPTipos")).code, 0);

    ::kill(::getpid(), SIGTERM);
    QCOMPARE(serving.wait_for(30s), std::future_status::ready);
    QCOMPARE(serving.get(), 0);
    QVERIFY(client.closedByServer());
    QCOMPARE(connectTo("127.0.0.1", tcpPort), -1);
}

QTEST_GUILESS_MAIN(TstTcpHost)
#include "tst_tcphost.moc"
