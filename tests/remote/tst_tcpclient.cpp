// The client of the TCP protocol against small servers made here on FrameStream: what it sends,
// what each way a server can fail turns into, and the connection it keeps, loses and opens again.

#include "TestCertificate.h"
#include "tests/support/Refusal.h"

#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/tcp/TcpAppServerClient.h"
#include "platform/remote/tcp/TcpCallTransport.h"
#include "platform/remote/tcp/TcpClientTls.h"
#include "platform/remote/tcp/TcpFrame.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <grpcpp/support/status_code_enum.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace rulfex;
using namespace std::chrono_literals;

namespace {

using Clock = FrameStream::Clock;

Clock::time_point soon()
{
    return Clock::now() + 10s;
}

std::string bytesOf(const google::protobuf::Message &message)
{
    return message.SerializeAsString();
}

std::string replyFrame(int code,
                       const std::string &body = {},
                       bool refusal = false,
                       const std::string &message = {})
{
    remote::ReplyFrame frame;
    frame.set_code(code);
    frame.set_refusal(refusal);
    frame.set_message(message);
    frame.set_body(body);
    return bytesOf(frame);
}

std::string packetOfOneRow()
{
    DataPacket packet;
    packet.fields = {{QStringLiteral("cod_menu"), FieldType::String, 20, true}};
    packet.rows = {{QStringLiteral("001")}};
    remote::DataPacket wire;
    encodeDataPacket(packet, wire);
    return bytesOf(wire);
}

// What one connection of a test server does once the client has greeted it.
using Script = std::function<void(FrameStream &)>;

// A server on a loopback port that runs `script` on each connection it accepts, one at a time,
// on a thread of its own; plain, or TLS with `tls`.
class FrameServer
{
public:
    explicit FrameServer(Script script, bool ipv6 = false, SSL_CTX *tls = nullptr)
        : m_script(std::move(script))
        , m_tls(tls)
    {
        m_listener = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage address {};
        socklen_t size = 0;
        if (ipv6) {
            auto &in6 = reinterpret_cast<sockaddr_in6 &>(address);
            in6.sin6_family = AF_INET6;
            in6.sin6_addr = in6addr_loopback;
            size = sizeof(in6);
        } else {
            auto &in4 = reinterpret_cast<sockaddr_in &>(address);
            in4.sin_family = AF_INET;
            in4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            size = sizeof(in4);
        }
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) != 0
            || ::listen(m_listener, 8) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            qFatal("the test server could not listen");
        m_port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6 &>(address).sin6_port
                            : reinterpret_cast<sockaddr_in &>(address).sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FrameServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }

    int port() const { return m_port; }
    int accepted() const { return m_accepted; }
    int greeted() const { return m_greeted; }
    // Connections done with and closed on this side.
    int finished() const { return m_finished; }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd entry {m_listener, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0)
                continue;
            const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_accepted;
            SSL *session = nullptr;
            if (m_tls && !acceptTls(fd, session)) {
                ::close(fd);
                continue;
            }
            {
                FrameStream stream(fd, session);
                if (expectGreeting(stream, soon()) == FrameStream::Result::Done) {
                    ++m_greeted;
                    m_script(stream);
                }
            }
            ++m_finished;
        }
    }

    bool acceptTls(int fd, SSL *&session) const
    {
        session = SSL_new(m_tls);
        SSL_set_fd(session, fd);
        if (SSL_accept(session) == 1)
            return true;
        SSL_free(session);
        session = nullptr;
        return false;
    }

    Script m_script;
    SSL_CTX *m_tls = nullptr;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop = false;
    std::atomic<int> m_accepted = 0;
    std::atomic<int> m_greeted = 0;
    std::atomic<int> m_finished = 0;
    std::thread m_thread;
};

// Reads one call frame; false when the client closed the connection instead.
bool readCall(FrameStream &stream, remote::CallFrame &call)
{
    std::string bytes;
    if (stream.readFrame(bytes, tcpwire::maxCallFrameBytes, soon()) != FrameStream::Result::Done)
        return false;
    return call.ParseFromString(bytes);
}

// Answers every call of the connection with `answer(call)`.
Script answering(std::function<std::string(const remote::CallFrame &)> answer)
{
    return [answer = std::move(answer)](FrameStream &stream) {
        remote::CallFrame call;
        while (readCall(stream, call))
            stream.writeFrame(answer(call), soon());
    };
}

// A server that signs anyone in and answers each read with one row.
std::string serviceAnswer(const remote::CallFrame &call)
{
    switch (tcpwire::Method(call.method())) {
    case tcpwire::Method::Login: {
        remote::LoginReply reply;
        reply.set_session_token("sesion-1");
        reply.mutable_info()->set_user_code("ana");
        return replyFrame(0, bytesOf(reply));
    }
    case tcpwire::Method::GetRecords:
        if (call.session_token() != "sesion-1")
            return replyFrame(int(grpc::StatusCode::UNAUTHENTICATED), {}, false, "sin sesión");
        return replyFrame(0, packetOfOneRow());
    default:
        return replyFrame(0);
    }
}

QString loopback(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

HostPort hostPort(const QString &host, int port)
{
    return HostPort {host, port};
}

TransportStatus readOnce(CallTransport &transport,
                         remote::DataPacket &reply,
                         std::chrono::milliseconds deadline = 5s)
{
    remote::GetRecordsRequest request;
    request.set_provider("DtsPTipos");
    const std::string token = "sesion-1";
    return transport.call(CallKind::GetRecords, request, reply, &token, deadline);
}

// A server context of `certificate`; the caller frees it.
SSL_CTX *serverContext(const TestCertificate &certificate)
{
    SSL_CTX *context = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(
        context, certificate.cert().toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(
        context, certificate.key().toLocal8Bit().constData(), SSL_FILETYPE_PEM);
    return context;
}

} // namespace

class TstTcpClient : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void callTravelsInOneFrameEachWay();
    void serverFailuresBecomeStatuses_data();
    void serverFailuresBecomeStatuses();
    void silentServerTimesOutAndIsLeft();
    void connectionIsKeptAndOpenedAgainAfterAFailure();
    void connectionClosedByTheServerIsReplacedUnseen();
    void reachesEveryKindOfLoopbackAddress_data();
    void reachesEveryKindOfLoopbackAddress();
    void clientWordsTheFailuresWithTheAddress_data();
    void clientWordsTheFailuresWithTheAddress();
    void clientSignsInAgainWhenTheSessionIsUnknown();
    void clientRefusesARemoteServerWithoutTls();
    void tlsChecksTheChainAndTheName_data();
    void tlsChecksTheChainAndTheName();
};

void TstTcpClient::initTestCase()
{
    registerTcpProtocol();
}

void TstTcpClient::callTravelsInOneFrameEachWay()
{
    remote::CallFrame received;
    FrameServer server(answering([&](const remote::CallFrame &call) {
        received = call;
        return replyFrame(0, packetOfOneRow());
    }));
    TcpCallTransport transport(hostPort(QStringLiteral("127.0.0.1"), server.port()), nullptr);
    remote::DataPacket reply;
    const TransportStatus status = readOnce(transport, reply, 1500ms);
    QVERIFY2(status.ok(), status.message.c_str());
    QCOMPARE(decodeDataPacket(reply).rows.value(0).value(0), QVariant(QStringLiteral("001")));

    QCOMPARE(received.method(), std::uint32_t(tcpwire::Method::GetRecords));
    QCOMPARE(received.session_token(), std::string("sesion-1"));
    QCOMPARE(received.deadline_ms(), 1500u);
    remote::GetRecordsRequest request;
    QVERIFY(request.ParseFromString(received.body()));
    QCOMPARE(request.provider(), std::string("DtsPTipos"));

    // A login carries no token.
    remote::LoginRequest login;
    remote::LoginReply loginReply;
    transport.call(CallKind::Login, login, loginReply, nullptr, 5s);
    QCOMPARE(received.method(), std::uint32_t(tcpwire::Method::Login));
    QVERIFY(received.session_token().empty());
}

void TstTcpClient::serverFailuresBecomeStatuses_data()
{
    QTest::addColumn<int>("kind"); // what the server does with the call
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("refusal");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<bool>("keepsConnection");

    QTest::newRow("closes before replying")
        << 0 << int(grpc::StatusCode::UNAVAILABLE) << false << false << false;
    QTest::newRow("closes mid-reply")
        << 1 << int(grpc::StatusCode::UNAVAILABLE) << false << false << false;
    QTest::newRow("frame that is no reply")
        << 2 << int(grpc::StatusCode::INTERNAL) << false << true << false;
    QTest::newRow("reply body that does not parse")
        << 3 << int(grpc::StatusCode::INTERNAL) << false << true << true;
    QTest::newRow("frame past the limit")
        << 4 << int(grpc::StatusCode::RESOURCE_EXHAUSTED) << false << false << false;
    QTest::newRow("refusal of the service")
        << 5 << int(grpc::StatusCode::FAILED_PRECONDITION) << true << false << true;
    QTest::newRow("error of the server")
        << 6 << int(grpc::StatusCode::INVALID_ARGUMENT) << false << false << true;
}

void TstTcpClient::serverFailuresBecomeStatuses()
{
    QFETCH(int, kind);
    QFETCH(int, code);
    QFETCH(bool, refusal);
    QFETCH(bool, unreadable);
    QFETCH(bool, keepsConnection);
    FrameServer server([kind](FrameStream &stream) {
        remote::CallFrame call;
        if (!readCall(stream, call))
            return;
        const std::string refused = replyFrame(
            int(grpc::StatusCode::FAILED_PRECONDITION), {}, true, "El grupo no existe.");
        const std::string error
            = replyFrame(int(grpc::StatusCode::INVALID_ARGUMENT), {}, false, "Mensaje mal formado");
        switch (kind) {
        case 1: {
            const std::string whole = replyFrame(0, packetOfOneRow());
            const std::uint32_t length = htonl(std::uint32_t(whole.size()));
            stream.writeAll(reinterpret_cast<const char *>(&length), 4, soon());
            stream.writeAll(whole.data(), whole.size() / 2, soon());
            return; // and closes
        }
        case 2:
            stream.writeFrame("\xff\xff\xff\xff\xff", soon());
            return; // and closes
        case 3:
            stream.writeFrame(replyFrame(0, "\x0a\x7f"), soon());
            break;
        case 4: {
            const char header[4] = {char(0x7f), char(0xff), char(0xff), char(0xff)};
            stream.writeAll(header, sizeof(header), soon());
            return;
        }
        case 5:
            stream.writeFrame(refused, soon());
            break;
        case 6:
            stream.writeFrame(error, soon());
            break;
        default:
            return;
        }
        // The next call on a kept connection is answered.
        while (readCall(stream, call))
            stream.writeFrame(replyFrame(0, packetOfOneRow()), soon());
    });
    TcpCallTransport transport(hostPort(QStringLiteral("127.0.0.1"), server.port()), nullptr);
    remote::DataPacket reply;
    const TransportStatus status = readOnce(transport, reply);
    QCOMPARE(status.code, code);
    QCOMPARE(status.refusal, refusal);
    QCOMPARE(status.unreadableReply, unreadable);
    if (refusal)
        QCOMPARE(fromWire(status.message), QStringLiteral("El grupo no existe."));
    QCOMPARE(transport.isConnected(), keepsConnection);
}

void TstTcpClient::silentServerTimesOutAndIsLeft()
{
    std::atomic<int> closedByClient = 0;
    FrameServer server([&closedByClient](FrameStream &stream) {
        remote::CallFrame call;
        readCall(stream, call);
        // Never answers; waits for the client to go.
        char byte = 0;
        if (stream.readExact(&byte, 1, soon()) == FrameStream::Result::Closed)
            ++closedByClient;
    });
    TcpCallTransport transport(hostPort(QStringLiteral("127.0.0.1"), server.port()), nullptr);
    remote::DataPacket reply;
    QElapsedTimer clock;
    clock.start();
    const TransportStatus status = readOnce(transport, reply, 300ms);
    QCOMPARE(status.code, int(grpc::StatusCode::DEADLINE_EXCEEDED));
    QVERIFY2(clock.elapsed() >= 250 && clock.elapsed() < 5000,
             qPrintable(QString::number(clock.elapsed())));
    // The connection is closed, so that the server stops the call it was running.
    QVERIFY(!transport.isConnected());
    QTRY_COMPARE(closedByClient.load(), 1);
}

void TstTcpClient::connectionIsKeptAndOpenedAgainAfterAFailure()
{
    std::atomic<int> calls = 0;
    FrameServer server([&calls](FrameStream &stream) {
        remote::CallFrame call;
        while (readCall(stream, call)) {
            // The third call breaks its connection; every other is answered.
            if (++calls == 3)
                return;
            stream.writeFrame(replyFrame(0, packetOfOneRow()), soon());
        }
    });
    TcpCallTransport transport(hostPort(QStringLiteral("127.0.0.1"), server.port()), nullptr);
    remote::DataPacket reply;
    QVERIFY(readOnce(transport, reply).ok());
    QVERIFY(readOnce(transport, reply).ok());
    QCOMPARE(server.accepted(), 1);
    QCOMPARE(readOnce(transport, reply).code, int(grpc::StatusCode::UNAVAILABLE));
    QVERIFY(readOnce(transport, reply).ok());
    QCOMPARE(server.accepted(), 2);
    QCOMPARE(server.greeted(), 2);
}

void TstTcpClient::connectionClosedByTheServerIsReplacedUnseen()
{
    // Answers one call per connection, then closes it, as a server that restarted between calls.
    FrameServer server([](FrameStream &stream) {
        remote::CallFrame call;
        if (readCall(stream, call))
            stream.writeFrame(replyFrame(0, packetOfOneRow()), soon());
    });
    TcpCallTransport transport(hostPort(QStringLiteral("127.0.0.1"), server.port()), nullptr);
    remote::DataPacket reply;
    QVERIFY(readOnce(transport, reply).ok());
    for (int round = 2; round <= 4; ++round) {
        // The server has closed the connection before the next call goes out.
        QTRY_COMPARE(server.finished(), round - 1);
        const TransportStatus status = readOnce(transport, reply);
        QVERIFY2(status.ok(), status.message.c_str());
        QCOMPARE(server.accepted(), round);
    }
}

void TstTcpClient::reachesEveryKindOfLoopbackAddress_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("ipv6");
    QTest::newRow("ipv4") << "127.0.0.1" << false;
    QTest::newRow("ipv6") << "::1" << true;
    QTest::newRow("localhost") << "localhost" << false;
}

void TstTcpClient::reachesEveryKindOfLoopbackAddress()
{
    QFETCH(QString, host);
    QFETCH(bool, ipv6);
    FrameServer server(answering(serviceAnswer), ipv6);
    TcpCallTransport transport(hostPort(host, server.port()), nullptr);
    remote::DataPacket reply;
    const TransportStatus status = readOnce(transport, reply);
    QVERIFY2(status.ok(), status.message.c_str());
}

void TstTcpClient::clientWordsTheFailuresWithTheAddress_data()
{
    QTest::addColumn<QString>("reply"); // what the server answers a login with
    QTest::addColumn<QString>("message");
    const QString unreachable = QStringLiteral("No se pudo comunicar con el servidor de "
                                               "aplicaciones en %1: el servidor no está "
                                               "disponible o se perdió la conexión.");
    QTest::newRow("nobody listening") << "nadie" << unreachable;
    QTest::newRow("connection closed") << "cierra" << unreachable;
    QTest::newRow("garbage") << "basura"
                             << QStringLiteral("Mensaje mal formado: la respuesta del servidor "
                                               "de aplicaciones en %1 no se pudo leer.");
    QTest::newRow("silence") << "silencio"
                             << QStringLiteral("No se pudo comunicar con el servidor de "
                                               "aplicaciones en %1: no respondió en 400 "
                                               "milisegundos.");
    QTest::newRow("too large") << "enorme"
                               << QStringLiteral("El mensaje intercambiado con el servidor de "
                                                 "aplicaciones en %1 excede el tamaño máximo "
                                                 "admitido.");
    QTest::newRow("refusal") << "rechazo" << QStringLiteral("Usuario o contraseña incorrectos.");
}

void TstTcpClient::clientWordsTheFailuresWithTheAddress()
{
    QFETCH(QString, reply);
    QFETCH(QString, message);
    FrameServer server([reply](FrameStream &stream) {
        remote::CallFrame call;
        if (!readCall(stream, call))
            return;
        if (reply == QLatin1String("basura"))
            stream.writeFrame("\x08", soon());
        else if (reply == QLatin1String("enorme"))
            stream.writeAll("\x7f\xff\xff\xff", 4, soon());
        else if (reply == QLatin1String("rechazo"))
            stream.writeFrame(
                replyFrame(int(grpc::StatusCode::UNAUTHENTICATED),
                           {},
                           true,
                           toWire(QStringLiteral("Usuario o contraseña incorrectos."))),
                soon());
        else if (reply == QLatin1String("silencio"))
            readCall(stream, call);
    });
    int port = server.port();
    if (reply == QLatin1String("nadie")) {
        // A port that was just free: nobody listens there.
        FrameServer gone(answering(serviceAnswer));
        port = gone.port();
    }
    RemoteClientOptions options;
    options.deadline = 400ms;
    TcpAppServerClient client(loopback(port), options);
    QCOMPARE(refusalOf([&] { client.login(QStringLiteral("ana"), QStringLiteral("clave-99")); }),
             message.contains(QLatin1String("%1")) ? message.arg(loopback(port)) : message);
}

void TstTcpClient::clientSignsInAgainWhenTheSessionIsUnknown()
{
    std::atomic<int> logins = 0;
    FrameServer server(answering([&logins](const remote::CallFrame &call) {
        if (tcpwire::Method(call.method()) == tcpwire::Method::Login)
            ++logins;
        return serviceAnswer(call);
    }));
    std::unique_ptr<AppServerClient> client
        = connectAppServer({QStringLiteral("tcp"), loopback(server.port()), {}, {}});
    QCOMPARE(client->login(QStringLiteral("ana"), QStringLiteral("clave-99")).userCode,
             QStringLiteral("ana"));
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 1);
    QCOMPARE(logins.load(), 1);
}

void TstTcpClient::clientRefusesARemoteServerWithoutTls()
{
    const QString message = refusalOf([] {
        connectAppServer({QStringLiteral("tcp"), QStringLiteral("192.168.1.20:50051"), {}, {}});
    });
    QVERIFY2(message.contains(QStringLiteral("no estaría cifrada")), qPrintable(message));
    QVERIFY(refusalOf([] {
                connectAppServer({QStringLiteral("tcp"), QStringLiteral("servidor"), {}, {}});
            }).startsWith(QStringLiteral("Dirección del servidor de aplicaciones no válida")));
    QVERIFY(refusalOf([] {
                TcpClientTls tls("no es un certificado");
            }).contains(QStringLiteral("no es un certificado PEM")));

    // An authority file that holds no certificate is refused when the client is made, before
    // anyone types a password.
    QTemporaryDir dir;
    QFile notPem(dir.filePath(QStringLiteral("autoridad.pem")));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("-----BEGIN CERTIFICATE-----\nbasura\n-----END CERTIFICATE-----\n");
    notPem.close();
    RemoteClientOptions secure;
    secure.tlsCaFile = notPem.fileName();
    QVERIFY(refusalOf([&] {
                TcpAppServerClient client(QStringLiteral("127.0.0.1:50051"), secure);
            }).contains(QStringLiteral("no es un certificado PEM")));
}

void TstTcpClient::tlsChecksTheChainAndTheName_data()
{
    QTest::addColumn<QString>("names"); // the certificate's
    QTest::addColumn<QString>("host"); // the one the client asks for
    QTest::addColumn<bool>("trusted"); // the client has its authority
    QTest::addColumn<bool>("passes");
    QTest::newRow("ip address") << "IP:127.0.0.1"
                                << "127.0.0.1" << true << true;
    QTest::newRow("host name") << "DNS:localhost"
                               << "localhost" << true << true;
    QTest::newRow("another ip") << "IP:127.0.0.2"
                                << "127.0.0.1" << true << false;
    QTest::newRow("another name") << "DNS:servidor.empresa.local"
                                  << "localhost" << true << false;
    QTest::newRow("name for an ip") << "DNS:localhost"
                                    << "127.0.0.1" << true << false;
    QTest::newRow("unknown authority") << "IP:127.0.0.1"
                                       << "127.0.0.1" << false << false;
}

void TstTcpClient::tlsChecksTheChainAndTheName()
{
    QFETCH(QString, names);
    QFETCH(QString, host);
    QFETCH(bool, trusted);
    QFETCH(bool, passes);
    TestCertificate certificate;
    TestCertificate stranger;
    if (!certificate.make(names) || !stranger.make(names))
        QSKIP("the openssl program is needed to make a test certificate");
    SSL_CTX *context = serverContext(certificate);
    {
        FrameServer server(answering(serviceAnswer), false, context);
        auto tls
            = std::make_shared<const TcpClientTls>(trusted ? certificate.pem() : stranger.pem());
        TcpCallTransport transport(hostPort(host, server.port()), tls);
        remote::DataPacket reply;
        const TransportStatus status = readOnce(transport, reply);
        QCOMPARE(status.ok(), passes);
        if (!passes) {
            QCOMPARE(status.code, int(grpc::StatusCode::UNAVAILABLE));
            QCOMPARE(server.greeted(), 0); // nothing was sent to a server not proven
        }
    }
    SSL_CTX_free(context);
}

QTEST_GUILESS_MAIN(TstTcpClient)
#include "tst_tcpclient.moc"
