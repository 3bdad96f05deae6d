// The network binding end to end: a listener on loopback serving a small in-test service,
// reached through connectAppServer({PROTOCOL, "127.0.0.1:PORT"}) and, where the client would
// never send such a thing, through raw gRPC stubs. Every test runs over each protocol, grpc and
// tcp, but those about gRPC's own wire, host or command, which run over grpc alone.

#include "FakeAppService.h"
#include "LogCapture.h"
#include "RawWire.h"
#include "TestCertificate.h"
#include "tests/support/Refusal.h"

#include "platform/remote/grpc/GrpcAppServerClient.h"
#include "platform/remote/grpc/GrpcAppServiceHost.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"
#include "platform/remote/tcp/ServeCommand.h"
#include "platform/remote/tcp/TcpAppServerClient.h"
#include "platform/remote/tcp/TcpAppServiceHost.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <future>
#include <thread>
#include <unistd.h>

using namespace rulfex;
using namespace std::chrono_literals;

namespace {

// Same type and same value; NaN equals NaN, -0.0 differs from 0.0, date-times keep their zone.
bool identical(const QVariant &a, const QVariant &b)
{
    // An invalid QVariant is how these tests write a null, so validity is settled first: an empty
    // but valid string must not pass for a null.
    if (a.isValid() != b.isValid())
        return false;
    if (!a.isValid())
        return true;
    // Compared before the values because QVariant's == converts between numeric types: an int 3
    // equals a qlonglong 3, and a field that changed type on the way would go unnoticed.
    if (a.metaType() != b.metaType())
        return false;
    // Plain == is wrong at both ends here: it says NaN differs from itself and that -0.0 equals
    // 0.0. The signbit comparison tells the two zeros apart.
    if (a.metaType().id() == QMetaType::Double) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
    }
    // QDateTime's == compares instants, so 10:30 UTC equals 12:30 at +02:00. Comparing date, time,
    // spec and offset one by one catches a value that was moved to another zone on the way.
    if (a.metaType().id() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime();
        const QDateTime y = b.toDateTime();
        return x.date() == y.date() && x.time() == y.time() && x.timeSpec() == y.timeSpec()
            && x.offsetFromUtc() == y.offsetFromUtc();
    }
    return a == b;
}

// Sizes are checked at both levels before indexing, so a missing or extra row or column gives
// false instead of an at() out of range.
bool identicalRows(const QList<QVariantList> &a, const QList<QVariantList> &b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype r = 0; r < a.size(); ++r) {
        if (a.at(r).size() != b.at(r).size())
            return false;
        for (qsizetype c = 0; c < a.at(r).size(); ++c) {
            if (!identical(a.at(r).at(c), b.at(r).at(c)))
                return false;
        }
    }
    return true;
}

QString loopback(int port)
{
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

// The protocol of the running test: the global data column.
QString currentProtocol()
{
    // The column comes from initTestCase_data, so this can be called only while Qt Test has a
    // global row current, that is, from a running test.
    QFETCH_GLOBAL(QString, protocol);
    return protocol;
}

// Skips a test of gRPC's own wire, host or command unless it runs over grpc.
#define ONLY_OVER_GRPC()                                                                           \
    do {                                                                                           \
        if (currentProtocol() != QLatin1String("grpc"))                                            \
            QSKIP("about gRPC itself");                                                            \
    } while (false)

// The listener of the running test's protocol over one service.
class Host
{
public:
    // Creates exactly one of the two hosts; the other methods choose by whether m_tcp is set. The
    // tcp host receives only the idle timeout from the options, while the grpc host gets the whole
    // structure.
    explicit Host(std::shared_ptr<AppService> service, GrpcHostOptions options = {})
    {
        if (currentProtocol() == QLatin1String("tcp"))
            m_tcp = std::make_unique<TcpAppServiceHost>(service, options.sessionIdleTimeout);
        else
            m_grpc = std::make_unique<GrpcAppServiceHost>(service, options);
    }

    int listen(const QString &address, const QString &cert = {}, const QString &key = {})
    {
        return m_tcp ? m_tcp->listen(address, cert, key) : m_grpc->listen(address, cert, key);
    }
    int sessionCount() const { return m_tcp ? m_tcp->sessionCount() : m_grpc->sessionCount(); }
    void shutdown() { m_tcp ? m_tcp->shutdown() : m_grpc->shutdown(); }

private:
    std::unique_ptr<GrpcAppServiceHost> m_grpc;
    std::unique_ptr<TcpAppServiceHost> m_tcp;
};

// A client of the running test's protocol.
std::unique_ptr<RemoteAppServerClient> makeClient(const QString &server,
                                                  RemoteClientOptions options)
{
    // Builds the client class directly, for tests that set the CA file or the deadline in the
    // options instead of going through connectAppServer.
    if (currentProtocol() == QLatin1String("tcp"))
        return std::make_unique<TcpAppServerClient>(server, std::move(options));
    return std::make_unique<GrpcAppServerClient>(server, std::move(options));
}

// Depends on the registrations made in initTestCase. Address and TLS refusals surface here
// already, before any login.
std::unique_ptr<AppServerClient> connectTo(const QString &server)
{
    return connectAppServer({currentProtocol(), server, {}, {}});
}

// A service served on 127.0.0.1 at a free port.
struct Served
{
    // Members are initialized in declaration order, service, host, port, and each needs the one
    // before it, so that order must stay. Port 0 asks the system for a free port, and listen()
    // returns the one obtained, which connect() then dials.
    explicit Served(GrpcHostOptions options = {})
        : host(service, options)
        , port(host.listen(QStringLiteral("127.0.0.1:0")))
    {
    }
    ~Served() { service->releaseSlowCalls(); } // no call may hold the host's shutdown

    std::unique_ptr<AppServerClient> connect() const { return connectTo(loopback(port)); }

    // Callers declare the client after the Served it came from, so the client is destroyed first
    // and can still end its session on a live server. The login reply is dropped; a test that
    // checks it calls login() itself.
    std::unique_ptr<AppServerClient> signIn(const QString &user = QStringLiteral("ana"),
                                            const QString &password
                                            = FakeAppService::userPassword) const
    {
        std::unique_ptr<AppServerClient> client = connect();
        client->login(user, password);
        return client;
    }

    std::shared_ptr<FakeAppService> service = std::make_shared<FakeAppService>();
    Host host;
    int port = 0;
};

// The wire without the client: what a foreign or hostile program could send.
QString messageOf(const grpc::Status &status)
{
    return fromWire(status.error_message());
}

} // namespace

// Qt Test runs the test slots in declaration order, once per protocol, and a slot ending in _data
// supplies the rows of the test it is named after. A test that needs a service builds its own, so
// counters such as loginCount() start from zero.
class TstGrpcBinding : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase_data();
    void initTestCase();
    void cleanup();

    void loginOpensANetworkSession();
    void wrongCredentialsAreRefused_data();
    void wrongCredentialsAreRefused();
    void everyFieldTypeTravelsToTheServerAndBack_data();
    void everyFieldTypeTravelsToTheServerAndBack();
    void packetFromTheServerArrivesExactly();
    void rowChangeArrivesExactly();
    void refusalsArriveWithTheServersMessage();
    void byReferenceArgumentsAreWrittenBack();
    void auditorIsRefusedEveryApply();
    void callsWithoutAValidTokenAreRefused();
    void oversizedMessageIsRefusedAndServingGoesOn();
    void malformedRequestsAreAnsweredWithErrors_data();
    void malformedRequestsAreAnsweredWithErrors();
    void silentServerGivesAClearErrorWithinTheDeadline();
    void blockedCallGivesAClearErrorWithinTheDeadline();
    void lostServerGivesAClearErrorAndTheConnectionRecovers();
    void expiredSessionSignsInAgain();
    void idleSessionEndsAtItsNextCall();
    void sessionsAreIndependent();
    void logsSayWhoDidWhatWithoutSecrets();
    void listenAddressesWithoutTls_data();
    void listenAddressesWithoutTls();
    void clientRefusesARemoteServerWithoutTls();
    void tlsConnection();
    void serveCommandRunsUntilTerminated();
};

// Global rows multiply with a test's own rows: four rows of credentials, for example, make eight
// runs, four over each protocol.
void TstGrpcBinding::initTestCase_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("grpc") << QStringLiteral("grpc");
    QTest::newRow("tcp") << QStringLiteral("tcp");
}

// Runs once, before the first test, so both names are known by the time connectAppServer is asked
// for them.
void TstGrpcBinding::initTestCase()
{
    registerGrpcProtocol();
    registerTcpProtocol();
}

// Runs after each test, failed and skipped ones included. Without it the 400 ms deadline or the
// unreadable CA file that one test sets would reach the clients of the tests after it.
void TstGrpcBinding::cleanup()
{
    qunsetenv("RULFEX_GRPC_DEADLINE_MS");
    qunsetenv("RULFEX_TLS_CA");
}

void TstGrpcBinding::loginOpensANetworkSession()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.connect();
    const LoginInfo info = client->login(QStringLiteral("ana"), FakeAppService::userPassword);
    QCOMPARE(info.userCode, QStringLiteral("ana"));
    QCOMPARE(info.userName, QStringLiteral("Ana Muñoz Peña"));
    QCOMPARE(info.companyCode, QStringLiteral("01"));
    QCOMPARE(info.userType, QStringLiteral("A"));
    QCOMPARE(info.groupCode, 3);
    QVERIFY(!info.auditor);
    // The fake starts with Channel::InProcess, so this cannot pass unless the login really told
    // the service that it came over the network.
    QVERIFY(served.service->lastChannel() == Channel::Network);
    QCOMPARE(served.host.sessionCount(), 1);

    // Closing the client ends its session on the server.
    client.reset();
    // Read straight after reset(), without waiting: the client's destructor has to return only
    // when the server has already dropped the session.
    QCOMPARE(served.host.sessionCount(), 0);
}

// Qt Test turns the plain literals into QString cells. The first two rows expect the same text, so
// the answer does not tell an unknown user from a wrong password.
void TstGrpcBinding::wrongCredentialsAreRefused_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << "ana"
                                    << "clave"
                                    << "Usuario o contraseña incorrectos.";
    QTest::newRow("unknown user") << "nadie"
                                  << "x"
                                  << "Usuario o contraseña incorrectos.";
    QTest::newRow("user without password")
        << "sinclave"
        << ""
        << "Para conectarse por la red el usuario necesita una contraseña.";
    QTest::newRow("no user") << ""
                             << "x"
                             << "Indique el usuario para entrar al servidor de aplicaciones.";
}

void TstGrpcBinding::wrongCredentialsAreRefused()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, message);
    Served served;
    std::unique_ptr<AppServerClient> client = served.connect();
    // refusalOf returns the message of the refusal, or an empty string when the call goes through,
    // so one comparison checks both that it was refused and why.
    QCOMPARE(refusalOf([&] { client->login(user, password); }), message);
    QCOMPARE(served.host.sessionCount(), 0);
    // No session was opened, and none is opened behind the user's back.
    QCOMPARE(refusalOf([&] { client->getRecords(QStringLiteral("DtsPTipos"), {}, {}); }),
             QStringLiteral("No hay una sesión abierta con el servidor de aplicaciones."));
}

void TstGrpcBinding::everyFieldTypeTravelsToTheServerAndBack_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QVariant>("value");
    // Adds two rows per field type, the value and an invalid QVariant, because a null must come
    // back as null while its field keeps the declared type.
    const auto both = [](const char *name, FieldType type, const QVariant &value) {
        QTest::addRow("%s", name) << int(type) << value;
        QTest::addRow("%s null", name) << int(type) << QVariant();
    };
    // The three integer rows sit at a limit of their range, where a narrower type or a lost sign
    // on the way would change the value.
    both("smallint", FieldType::SmallInt, -32768);
    both("integer", FieldType::Integer, std::numeric_limits<int>::max());
    both("largeint", FieldType::LargeInt, std::numeric_limits<qlonglong>::min());
    both("string", FieldType::String, QStringLiteral("Descripción Grupo «ñ» €"));
    // The trailing blanks belong to the value and must not be trimmed.
    both("fixedchar", FieldType::FixedChar, QStringLiteral("S  "));
    // Local time with milliseconds. The UTC row further down is its counterpart: between them they
    // show that the time spec is carried and not assumed.
    both("datetime",
         FieldType::DateTime,
         QDateTime(QDate(2024, 5, 6), QTime(10, 30, 15, 123), Qt::LocalTime));
    // The fraction .125 is a power of two, so the number is exact as a double and must come back
    // bit for bit.
    both("float", FieldType::Float, 1234567890.125);
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end. The last two bytes are not valid UTF-8, so a detour through text would damage them.
    both("blob", FieldType::Blob, QByteArray("\0\x01\x02\xfe\xff", 5));
    // Empty but valid: it has to stay apart from the "string null" row, and identical() tells the
    // two apart by validity. The empty blob below does the same for bytes.
    QTest::addRow("empty string") << int(FieldType::String) << QVariant(QString());
    QTest::addRow("utc datetime") << int(FieldType::DateTime)
                                  << QVariant(QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::UTC));
    QTest::addRow("negative zero") << int(FieldType::Float) << QVariant(-0.0);
    QTest::addRow("empty blob") << int(FieldType::Blob) << QVariant(QByteArray());
}

// "DtsPEspejo" answers its parameter as a packet of one field and one row. The value therefore
// crosses the wire twice, as a parameter on the way out and as a cell on the way back.
void TstGrpcBinding::everyFieldTypeTravelsToTheServerAndBack()
{
    QFETCH(int, type);
    QFETCH(QVariant, value);
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    const ParamValue param {QStringLiteral("pValor"), FieldType(type), value};
    const DataPacket packet = client->getRecords(QStringLiteral("DtsPEspejo"), {}, {param});
    QCOMPARE(packet.fields.size(), 1);
    QCOMPARE(packet.fields.at(0).name, param.name);
    QVERIFY(packet.fields.at(0).type == param.type);
    QCOMPARE(packet.rows.size(), 1);
    // Checked with identical() and not QCOMPARE, whose == on QVariant would accept a changed
    // numeric type or time zone.
    QVERIFY2(identical(packet.rows.at(0).at(0), value),
             qPrintable(packet.rows.at(0).at(0).toString()));
}

void TstGrpcBinding::packetFromTheServerArrivesExactly()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    // Built in this process by the function the service answers with, so the only difference
    // between the two packets is the trip over the wire.
    const DataPacket expected = FakeAppService::everyTypePacket();
    const DataPacket packet = client->getRecords(QStringLiteral("DtsPTipos"), {}, {});
    QCOMPARE(packet.fields, expected.fields);
    QVERIFY(identicalRows(packet.rows, expected.rows));

    // The statement text arrives as written, line breaks and accents included.
    const QString statement = QStringLiteral("select  * from gn_gmenu\nwhere  COD_GUSU = :pCodGusu "
                                             "-- ñ");
    // The double blanks, the line feed and the final "ñ" would not survive trimming, whitespace
    // folding or a wrong encoding.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTexto"), statement, {}).rows.at(0).at(0),
             QVariant(statement));
}

void TstGrpcBinding::rowChangeArrivesExactly()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    // The 5 milliseconds show whether fractions of a second survive. The new row is 60 seconds
    // later, 10:31:00.005, so swapped rows would be noticed.
    const QDateTime stamp(QDate(2024, 5, 6), QTime(10, 30, 0, 5));
    RowChange change;
    change.kind = ChangeKind::Modify;
    change.mainTable = QStringLiteral("GN_GMENU");
    change.columns = {{QStringLiteral("cod_gusu"), FieldType::SmallInt, 0, true},
                      {QStringLiteral("cod_menu"), FieldType::String, 20, true},
                      {QStringLiteral("cod_prog"), FieldType::String, 8, false},
                      {QStringLiteral("act_hora"), FieldType::DateTime, 0, false}};
    // Values pair with columns by position, four to four. The old cod_prog is null and the new one
    // is not, so a null in the middle of a row must keep its place and not shift the date-time
    // after it.
    change.oldValues = {3, QStringLiteral("002"), QVariant(), stamp};
    change.newValues = {3, QStringLiteral("002001"), QStringLiteral("ZGnGusua"), stamp.addSecs(60)};
    client->applyUpdate(QStringLiteral("DtsPGnGmenu"), change);

    QCOMPARE(served.service->appliedCount(), 1);
    const RowChange received = served.service->lastChange();
    QVERIFY(received.kind == ChangeKind::Modify);
    QCOMPARE(received.mainTable, change.mainTable);
    QCOMPARE(received.columns, change.columns);
    // Both rows go in as one list, so a single call checks them with the strict comparison.
    QVERIFY(identicalRows({received.oldValues, received.newValues},
                          {change.oldValues, change.newValues}));

    // A deletion sends the old row only.
    change.kind = ChangeKind::Delete;
    change.newValues.clear();
    client->applyUpdate(QStringLiteral("DtsPGnGmenu"), change);
    QVERIFY(served.service->lastChange().kind == ChangeKind::Delete);
    // An absent new row must arrive empty, not as four nulls, or the service could not tell a
    // deletion from a change that clears each column.
    QVERIFY(served.service->lastChange().newValues.isEmpty());
    QCOMPARE(served.service->lastChange().oldValues.size(), 4);
}

// Covers the three kinds of call, a read, an update and a method. The refusal text holds an
// accented letter and uneven punctuation, so equality also shows that it was neither re-encoded
// nor tidied.
void TstGrpcBinding::refusalsArriveWithTheServersMessage()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    QCOMPARE(refusalOf([&] { client->getRecords(QStringLiteral("DtsPRechazo"), {}, {}); }),
             FakeAppService::refusal);
    RowChange change;
    // One column with one value keeps the change well formed, so the refusal that comes back is
    // the provider's own and not a complaint about mismatched counts.
    change.columns = {{QStringLiteral("cod_menu"), FieldType::String, 20, true}};
    change.newValues = {QStringLiteral("001")};
    QCOMPARE(refusalOf([&] { client->applyUpdate(QStringLiteral("DtsPRechazo"), change); }),
             FakeAppService::refusal);
    CallArgs args;
    QCOMPARE(refusalOf([&] { client->callMethod(QStringLiteral("NoExiste"), args); }),
             QStringLiteral("Método desconocido: NoExiste"));
    // The session survives a refusal.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
}

void TstGrpcBinding::byReferenceArgumentsAreWrittenBack()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    const QString credentials = QStringLiteral("ana %1 01A").arg(FakeAppService::userPassword);
    // The second member of an argument says whether it goes by reference. callMethod writes into
    // args in place: the true entries take what the service returned, here a longer list, "A" for
    // "a" and a list where there was a null, while the false entries keep the caller's value.
    CallArgs args {{QVariantList {QStringLiteral("\"ZGnGusua\"")}, true},
                   {credentials, false},
                   {QStringLiteral("a"), true},
                   {QStringLiteral("ana"), true},
                   {QVariant(), true},
                   {7, false}};
    client->callMethod(QStringLiteral("Eco"), args);
    QCOMPARE(args.at(0).value,
             QVariant(QVariantList {QStringLiteral("\"ZGnGusua\""), QStringLiteral("añadido")}));
    QCOMPARE(args.at(1).value, QVariant(credentials)); // by value: the caller's stays
    QCOMPARE(args.at(2).value, QVariant(QStringLiteral("A")));
    QCOMPARE(args.at(3).value, QVariant(QStringLiteral("ANA")));
    // The null argument became a list holding one string. Its comma and blank are part of the text
    // and must not split it into several elements.
    QCOMPARE(args.at(4).value, QVariant(QVariantList {QStringLiteral("a,b c")}));
    QCOMPARE(args.at(5).value, QVariant(7));
}

void TstGrpcBinding::auditorIsRefusedEveryApply()
{
    ONLY_OVER_GRPC();
    Served served;
    std::unique_ptr<AppServerClient> client
        = served.signIn(QStringLiteral("auditor"), FakeAppService::auditorPassword);
    // Reading has to work first; otherwise the refusals below could come from a login that failed
    // and not from the auditor's limits.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);

    RowChange change;
    change.columns = {{QStringLiteral("cod_menu"), FieldType::String, 20, true}};
    change.newValues = {QStringLiteral("001")};
    for (const ChangeKind kind : {ChangeKind::Insert, ChangeKind::Modify, ChangeKind::Delete}) {
        change.kind = kind;
        // An insertion has no old row; the other two kinds reuse the new one. The counts match the
        // columns in each round, so it is the user and not the shape of the change that gets
        // refused.
        change.oldValues = kind == ChangeKind::Insert ? QVariantList {} : change.newValues;
        QCOMPARE(
            refusalOf([&] { client->applyUpdate(QStringLiteral("DtsPGnGmenu"), change); }),
            QStringLiteral("El usuario auditor solo puede consultar: el cambio no se aplicó."));
    }
    // The service would have taken the change: the host refused it before it got there.
    QCOMPARE(served.service->appliedCount(), 0);

    // A hand-made request from the auditor's session fares no better.
    RawWire raw(loopback(served.port));
    // Logs in without the binding, so a check made only on the client's side would not be enough
    // to pass the rest of this test.
    const std::string token = raw.login(QStringLiteral("auditor"), FakeAppService::auditorPassword);
    QVERIFY(!token.empty());
    remote::ApplyUpdateRequest request;
    request.set_provider("DtsPGnGmenu");
    // The change still holds the last round of the loop, a deletion.
    encodeRowChange(change, *request.mutable_change());
    remote::ApplyUpdateReply reply;
    grpc::ClientContext context;
    raw.prepare(context, token);
    const grpc::Status status = raw.stub->ApplyUpdate(&context, request, &reply);
    // The raw status shows the refusal as PERMISSION_DENIED, which keeps it apart from the
    // UNAUTHENTICATED given for a missing session.
    QCOMPARE(int(status.error_code()), int(grpc::StatusCode::PERMISSION_DENIED));
    QCOMPARE(served.service->appliedCount(), 0);
}

void TstGrpcBinding::callsWithoutAValidTokenAreRefused()
{
    ONLY_OVER_GRPC();
    Served served;
    RawWire raw(loopback(served.port));
    const QString expected = QStringLiteral(
        "La sesión con el servidor de aplicaciones no existe o ha caducado; vuelva a entrar.");
    // No token at all, one of 64 characters and one of a single character. They must get the same
    // code and text, so the answer does not reveal what was wrong with the token.
    for (const std::string &token : {std::string(), std::string(64, '0'), std::string("x")}) {
        const grpc::Status status = raw.getRecords(token, QStringLiteral("DtsPTipos"));
        QCOMPARE(int(status.error_code()), int(grpc::StatusCode::UNAUTHENTICATED));
        QCOMPARE(messageOf(status), expected);
    }

    // Nor does a made-up token apply anything.
    remote::ApplyUpdateRequest request;
    request.set_provider("DtsPGnGmenu");
    remote::ApplyUpdateReply reply;
    grpc::ClientContext context;
    raw.prepare(context, std::string(64, 'a'));
    QCOMPARE(int(raw.stub->ApplyUpdate(&context, request, &reply).error_code()),
             int(grpc::StatusCode::UNAUTHENTICATED));
    QCOMPARE(served.service->appliedCount(), 0);

    // A token from a session that has ended is worth nothing either.
    const std::string token = raw.login(QStringLiteral("ana"), FakeAppService::userPassword);
    // The token has to work once before the logout, or its refusal afterwards would prove nothing.
    QVERIFY(raw.getRecords(token, QStringLiteral("DtsPTipos")).ok());
    // An empty body is a valid protobuf message with its fields at their defaults, so no request
    // object is needed.
    QVERIFY(raw.send(token, "Logout", QByteArray()).ok());
    QCOMPARE(int(raw.getRecords(token, QStringLiteral("DtsPTipos")).error_code()),
             int(grpc::StatusCode::UNAUTHENTICATED));
}

void TstGrpcBinding::oversizedMessageIsRefusedAndServingGoesOn()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    // These are ASCII characters, one byte each in UTF-8, so the statement alone passes the limit
    // by 1024 bytes before the rest of the message is counted.
    const QString huge(wire::maxRequestBytes + 1024, QLatin1Char('a'));
    const QString message
        = refusalOf([&] { client->getRecords(QStringLiteral("DtsPTexto"), huge, {}); });
    QVERIFY2(message.contains(QStringLiteral("excede el tamaño máximo admitido")),
             qPrintable(message));
    // The same client, and others, go on being served.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
    // A new login shows that the listener itself goes on working, not just the connection that
    // sent the large message.
    QCOMPARE(served.signIn()->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);

    // Just under the limit still passes.
    const QString large(wire::maxRequestBytes / 2, QLatin1Char('b'));
    // The text is half the limit, and "DtsPTexto" sends it back, so it has to fit in the reply as
    // well. Comparing lengths makes a failure print two numbers in place of the whole text.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTexto"), large, {})
                 .rows.at(0)
                 .at(0)
                 .toString()
                 .size(),
             large.size());
}

// The bodies are built by hand or with the generated classes, but go out as raw bytes, past the
// encoders. Each row spoils one thing, so the expected message points at one check in the server's
// decoding.
void TstGrpcBinding::malformedRequestsAreAnsweredWithErrors_data()
{
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("code"); // -1: any error
    QTest::addColumn<QString>("message");

    QTest::newRow("bytes that are no message")
        << QByteArray("GetRecords") << QByteArray("\xff\xff\xff\xff\x0f\x08", 6) << -1 << QString();
    // The literal is split because "D" is a hexadecimal digit: written together, the escape before
    // it would swallow the letter. The length 5 counts the two escapes and the three letters.
    QTest::newRow("truncated message") << QByteArray("GetRecords")
                                       << QByteArray("\x0a\x40"
                                                     "Dts",
                                                     5)
                                       << -1 << QString();

    const QString malformed = QStringLiteral("Mensaje mal formado: %1.");
    {
        remote::GetRecordsRequest request;
        request.set_provider("DtsPEspejo");
        // Only the name is set. A value that was never chosen is an error, unlike an explicit
        // null, which has a case of its own in the message.
        request.add_params()->set_name("pCodGusu");
        QTest::newRow("parameter without value")
            << QByteArray("GetRecords") << bytesOf(request)
            << int(grpc::StatusCode::INVALID_ARGUMENT)
            << malformed.arg(QStringLiteral("un valor no indica su tipo"));
    }
    {
        remote::GetRecordsRequest request;
        request.set_provider("DtsPEspejo");
        remote::Param *param = request.add_params();
        // The number passes protobuf's own parsing, as the 99 quoted in the expected message
        // shows, so it falls to the conversion to reject it. The value set next is a good one,
        // which leaves the type as the only fault.
        param->set_type(remote::FieldType(99));
        param->mutable_value()->set_int32_value(1);
        QTest::newRow("parameter of unknown type")
            << QByteArray("GetRecords") << bytesOf(request)
            << int(grpc::StatusCode::INVALID_ARGUMENT)
            << malformed.arg(QStringLiteral("tipo de campo desconocido (99)"));
    }
    {
        remote::GetRecordsRequest request;
        request.set_provider("DtsPEspejo");
        remote::Timestamp *stamp = request.add_params()->mutable_value()->mutable_timestamp_value();
        stamp->set_julian_day(2460000);
        // A day has 86,400,000 milliseconds; 90,000,000 would be 25:00. The time must be refused
        // and not carried over into the next day.
        stamp->set_msecs_of_day(90000000);
        QTest::newRow("impossible time") << QByteArray("GetRecords") << bytesOf(request)
                                         << int(grpc::StatusCode::INVALID_ARGUMENT)
                                         << malformed.arg(QStringLiteral("hora fuera del día"));
    }
    {
        remote::ApplyUpdateRequest request;
        request.set_provider("DtsPGnGmenu");
        // As with the field type, the unknown number reaches the server intact and must not be
        // taken for one of the known kinds.
        request.mutable_change()->set_kind(remote::ChangeKind(7));
        QTest::newRow("unknown change kind")
            << QByteArray("ApplyUpdate") << bytesOf(request)
            << int(grpc::StatusCode::INVALID_ARGUMENT)
            << malformed.arg(QStringLiteral("clase de cambio desconocida (7)"));
    }
    {
        remote::ApplyUpdateRequest request;
        request.set_provider("DtsPGnGmenu");
        request.mutable_change()->add_columns()->set_name("cod_menu");
        // mutable_null_value() selects the null case, so both values are well formed. There are
        // two of them for one column, and only the count is wrong.
        request.mutable_change()->add_new_values()->mutable_null_value();
        request.mutable_change()->add_new_values()->mutable_null_value();
        QTest::newRow("more values than columns")
            << QByteArray("ApplyUpdate") << bytesOf(request)
            << int(grpc::StatusCode::INVALID_ARGUMENT)
            << malformed.arg(QStringLiteral("los valores nuevos no coinciden con las columnas"));
    }
    {
        remote::CallMethodRequest request;
        request.set_method("Eco");
        // The flag is set and the value left out: the check on parameters has to cover method
        // arguments too.
        request.add_args()->set_by_ref(true);
        QTest::newRow("argument without value")
            << QByteArray("CallMethod") << bytesOf(request)
            << int(grpc::StatusCode::INVALID_ARGUMENT)
            << malformed.arg(QStringLiteral("un valor no indica su tipo"));
    }
    // send() puts the name straight into the call path, so it can ask for a method that has no
    // function in the generated stub.
    QTest::newRow("unknown method") << QByteArray("Borrar") << QByteArray() << -1 << QString();
}

void TstGrpcBinding::malformedRequestsAreAnsweredWithErrors()
{
    ONLY_OVER_GRPC();
    QFETCH(QByteArray, method);
    QFETCH(QByteArray, body);
    QFETCH(int, code);
    QFETCH(QString, message);
    Served served;
    RawWire raw(loopback(served.port));
    // Logs in properly first, so the refusal that follows is about the message and not about a
    // missing session.
    const std::string token = raw.login(QStringLiteral("ana"), FakeAppService::userPassword);
    QVERIFY(!token.empty());

    const grpc::Status status = raw.send(token, method, body);
    QVERIFY(!status.ok());
    if (code >= 0) {
        // Where a code is given, the text is compared whole, so the server must name the precise
        // fault and not just answer that something was wrong.
        QCOMPARE(int(status.error_code()), code);
        QCOMPARE(messageOf(status), message);
    }
    QCOMPARE(served.service->appliedCount(), 0);
    // The server goes on serving, the same session included.
    QVERIFY(raw.getRecords(token, QStringLiteral("DtsPTipos")).ok());
    QCOMPARE(served.signIn()->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
}

void TstGrpcBinding::silentServerGivesAClearErrorWithinTheDeadline()
{
    // Accepts connections and never says a word.
    QTcpServer silent;
    // The system completes the TCP handshake for a listening socket by itself, though no event
    // loop runs here to accept anything. The client therefore connects and then waits for an
    // answer, which is different from a refused connection.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Set before the client is created, so it is in place whenever the client reads it.
    qputenv("RULFEX_GRPC_DEADLINE_MS", "400");
    std::unique_ptr<AppServerClient> client = connectTo(loopback(silent.serverPort()));
    QElapsedTimer clock;
    clock.start();
    const QString message
        = refusalOf([&] { client->login(QStringLiteral("ana"), FakeAppService::userPassword); });
    // The message must quote the 400 milliseconds, which also shows that the environment variable
    // was taken up.
    QCOMPARE(message,
             QStringLiteral("No se pudo comunicar con el servidor de aplicaciones en %1: no "
                            "respondió en 400 milisegundos.")
                 .arg(loopback(silent.serverPort())));
    // Twenty-five times the deadline: enough room for a loaded machine, yet it still catches a
    // call that hangs.
    QVERIFY2(clock.elapsed() < 10000, "the call outlived its deadline by far");
}

void TstGrpcBinding::blockedCallGivesAClearErrorWithinTheDeadline()
{
    Served served;
    std::unique_ptr<AppServerClient> client = served.signIn();
    // Shortened only after the sign-in, which would otherwise have to finish in 300 ms too. The
    // static_cast makes no check: it relies on both bindings handing out a RemoteAppServerClient.
    static_cast<RemoteAppServerClient &>(*client).setDeadline(300ms);
    QElapsedTimer clock;
    clock.start();
    const QString message
        = refusalOf([&] { client->getRecords(QStringLiteral("DtsPLento"), {}, {}); });
    // Only the start is compared: it is enough to name the server and say that it did not answer.
    QVERIFY2(message.startsWith(
                 QStringLiteral(
                     "No se pudo comunicar con el servidor de aplicaciones en %1: no respondió")
                     .arg(loopback(served.port))),
             qPrintable(message));
    QVERIFY2(clock.elapsed() < 10000, "the call outlived its deadline by far");

    // Once the server answers again, so does the session.
    served.service->releaseSlowCalls();
    // The longer deadline comes back before the next read, which may have to wait for the released
    // call to finish.
    static_cast<RemoteAppServerClient &>(*client).setDeadline(15s);
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
}

void TstGrpcBinding::lostServerGivesAClearErrorAndTheConnectionRecovers()
{
    // The service is held here and not by a Served because it has to outlive the first host: its
    // login count spans both listeners.
    auto service = std::make_shared<FakeAppService>();
    auto host = std::make_unique<Host>(service);
    const int port = host->listen(QStringLiteral("127.0.0.1:0"));
    std::unique_ptr<AppServerClient> client = connectTo(loopback(port));
    client->login(QStringLiteral("ana"), FakeAppService::userPassword);
    // A call that succeeds first, so the later failure is the loss of a working connection.
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);

    host->shutdown();
    const QString expected = QStringLiteral("No se pudo comunicar con el servidor de aplicaciones "
                                            "en %1: el servidor no está disponible o se perdió la "
                                            "conexión.")
                                 .arg(loopback(port));
    {
        // The client is a guest in its host's process: the failure reaches the caller as the
        // message above and writes nothing to the host's log unless its category is switched on.
        const LogCapture log;
        QCOMPARE(refusalOf([&] { client->getRecords(QStringLiteral("DtsPTipos"), {}, {}); }),
                 expected);
        // The first failure must leave the capture empty. The second one, with the category
        // switched on, must then add exactly one line, so nothing is reported twice.
        QCOMPARE(LogCapture::captured(), QStringList());
        QLoggingCategory::setFilterRules(QStringLiteral("rulfex.remote.client.warning=true"));
        QCOMPARE(refusalOf([&] { client->getRecords(QStringLiteral("DtsPTipos"), {}, {}); }),
                 expected);
        // Filter rules apply to the whole process; an empty string removes them again.
        QLoggingCategory::setFilterRules(QString());
        QCOMPARE(LogCapture::captured().size(), 1);
        QVERIFY(LogCapture::captured().first().contains(QStringLiteral("fallida")));
    }

    // Back on the same port: it knows nothing of the old session, and the client signs in again.
    host = std::make_unique<Host>(service);
    // The assignment above has already destroyed the stopped host, so the port can be asked for
    // again. It must be the same one, because the client keeps the address it was given.
    QCOMPARE(host->listen(loopback(port)), port);
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
    // One login by the test and one by the client itself, after the new host did not recognise its
    // token. The service is the same object, so the count goes on from the first host.
    QCOMPARE(service->loginCount(), 2);
    QCOMPARE(host->sessionCount(), 1);
}

void TstGrpcBinding::expiredSessionSignsInAgain()
{
    // A 200 ms limit lets sessions expire within the test.
    Served served(GrpcHostOptions {200ms});
    std::unique_ptr<AppServerClient> client = served.signIn();
    // Over grpc, the wire itself shows the host refusing the expired session.
    std::unique_ptr<RawWire> raw;
    std::string token;
    if (currentProtocol() == QLatin1String("grpc")) {
        raw = std::make_unique<RawWire>(loopback(served.port));
        token = raw->login(QStringLiteral("ana"), FakeAppService::userPassword);
    }
    // Waits for the state and not for a fixed time, so it ends soon after the last session goes
    // and still allows ten seconds on a slow machine.
    QTRY_COMPARE_WITH_TIMEOUT(served.host.sessionCount(), 0, 10000);

    if (raw)
        QCOMPARE(int(raw->getRecords(token, QStringLiteral("DtsPTipos")).error_code()),
                 int(grpc::StatusCode::UNAUTHENTICATED));
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
    // The client logs in twice, at the start and after expiry. Over grpc the raw login adds a
    // third, and the raw call that was refused adds none.
    QCOMPARE(served.service->loginCount(), raw ? 3 : 2);
}

// A session idle past its time is refused at its next call, even when the store was swept a
// moment before it expired and other sessions keep calling.
void TstGrpcBinding::idleSessionEndsAtItsNextCall()
{
    ONLY_OVER_GRPC();
    // The times, with a limit of 2000 ms: both sessions open at about 0. At 1600 the busy one
    // calls, while the idle one is still valid. At 2300 the idle one is past its limit, while the
    // busy one last called 700 ms ago and must still be served.
    Served served(GrpcHostOptions {2000ms});
    RawWire raw(loopback(served.port));
    const std::string idle = raw.login(QStringLiteral("ana"), FakeAppService::userPassword);
    const std::string busy = raw.login(QStringLiteral("ana"), FakeAppService::userPassword);
    // Taken after both logins, so the idle session is at least as old as the times below say.
    const auto signedIn = std::chrono::steady_clock::now();
    // Points in time, not waits for a state: the idle session's age is what is tested.
    std::this_thread::sleep_until(signedIn + 1600ms);
    QVERIFY(raw.getRecords(busy, QStringLiteral("DtsPTipos")).ok());
    std::this_thread::sleep_until(signedIn + 2300ms);

    // Asked before the busy session calls again, so the expiry has to be noticed at the idle
    // session's own call.
    QCOMPARE(int(raw.getRecords(idle, QStringLiteral("DtsPTipos")).error_code()),
             int(grpc::StatusCode::UNAUTHENTICATED));
    QVERIFY(raw.getRecords(busy, QStringLiteral("DtsPTipos")).ok());
    // The busy session alone remains: the expired one has left the store and was not merely
    // refused.
    QCOMPARE(served.host.sessionCount(), 1);
}

void TstGrpcBinding::sessionsAreIndependent()
{
    ONLY_OVER_GRPC();
    Served served;
    std::unique_ptr<AppServerClient> waiting = served.signIn();
    std::unique_ptr<AppServerClient> other = served.signIn();

    // Calls of one session sent at once (the client would queue them itself) run one at a time.
    RawWire raw(loopback(served.port));
    const std::string token = raw.login(QStringLiteral("ana"), FakeAppService::userPassword);
    // Declared after raw and token on purpose. A future from std::async waits in its destructor,
    // so the references captured below stay valid even when a failed check leaves the test early.
    std::vector<std::future<QVariant>> calls;
    for (int i = 0; i < 4; ++i) {
        calls.push_back(std::async(std::launch::async, [&] {
            remote::DataPacket reply;
            const grpc::Status status = raw.getRecords(token, QStringLiteral("DtsPSolo"), &reply);
            // value(0) gives a default where at(0) would fail on an empty packet. A failed or
            // empty answer becomes an invalid QVariant, which the comparison with true rejects.
            return status.ok() ? decodeDataPacket(reply).rows.value(0).value(0) : QVariant();
        }));
    }
    // True means that the call met no other of its session. One false among the four is enough to
    // show that two ran together.
    for (std::future<QVariant> &call : calls)
        QCOMPARE(call.get(), QVariant(true));

    std::future<QString> slow = std::async(std::launch::async, [&] {
        return refusalOf([&] { waiting->getRecords(QStringLiteral("DtsPLento"), {}, {}); });
    });
    // Waits until the slow call is inside the service. Without this the other session might be
    // served before the slow one began, and the test would prove nothing.
    QTRY_COMPARE(served.service->waitingCount(), 1);
    // While one session waits on its call, another is served.
    QCOMPARE(other->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);
    served.service->releaseSlowCalls();
    // An empty string means no refusal: the call that waited ended normally once it was released.
    QCOMPARE(slow.get(), QString());
}

void TstGrpcBinding::logsSayWhoDidWhatWithoutSecrets()
{
    ONLY_OVER_GRPC();
    LogCapture log;
    // Kept outside the block, so the log can be searched for the token after the server is gone.
    std::string rawToken;
    {
        // The block ends the clients and the server before the lines are read, so what they log
        // while closing is searched too.
        Served served;
        std::unique_ptr<AppServerClient> client = served.signIn();
        client->getRecords(QStringLiteral("DtsPTipos"), {}, {});
        // The password travels inside a method argument, so a log that printed arguments would be
        // caught below.
        CallArgs args {{QStringLiteral("ana %1 01A").arg(FakeAppService::userPassword), false}};
        client->callMethod(QStringLiteral("Eco"), args);
        // The returned message is not needed: what counts is the line the refusal leaves in the
        // log, and that the mistyped password is not in it.
        refusalOf([&] { client->login(QStringLiteral("ana"), QStringLiteral("equivocada-99")); });
        std::unique_ptr<AppServerClient> auditor
            = served.signIn(QStringLiteral("auditor"), FakeAppService::auditorPassword);
        RowChange change;
        refusalOf([&] { auditor->applyUpdate(QStringLiteral("DtsPGnGmenu"), change); });
        // The binding keeps its token to itself, so a raw login supplies a real one to look for.
        rawToken = RawWire(loopback(served.port))
                       .login(QStringLiteral("ana"), FakeAppService::userPassword);
    }
    const QStringList lines = LogCapture::captured();
    const QString all = lines.join(QLatin1Char('\n'));
    // Both parts must be in the same line. Searching the joined text would accept a user from one
    // call and a result from another.
    const auto logged = [&](const QString &part1, const QString &part2) {
        for (const QString &line : lines) {
            if (line.contains(part1) && line.contains(part2))
                return true;
        }
        return false;
    };
    QVERIFY2(logged(QStringLiteral("usuario \"ana\" entrar"), QStringLiteral("correcto")),
             qPrintable(all));
    // Besides the user and the provider, the line must give the number of rows, three for this
    // packet.
    QVERIFY(logged(QStringLiteral("usuario \"ana\" leer proveedor \"DtsPTipos\""),
                   QStringLiteral("correcto (3 filas)")));
    QVERIFY(logged(QStringLiteral("usuario \"ana\" llamar método \"Eco\""),
                   QStringLiteral("correcto")));
    QVERIFY(logged(QStringLiteral("usuario \"ana\" entrar"),
                   QStringLiteral("rechazado: Usuario o contraseña incorrectos.")));
    QVERIFY(
        logged(QStringLiteral("usuario \"auditor\" aplicar (insertar) proveedor \"DtsPGnGmenu\""),
               QStringLiteral("rechazado: El usuario auditor")));
    QVERIFY(logged(QStringLiteral("127.0.0.1"), QStringLiteral("usuario \"ana\"")));

    // An empty string is contained in any text, so a failed raw login would otherwise look like a
    // leaked token in the loop below.
    QVERIFY(!rawToken.empty());
    for (const QString &secret : {FakeAppService::userPassword,
                                  FakeAppService::auditorPassword,
                                  QStringLiteral("equivocada-99"),
                                  QString::fromStdString(rawToken)})
        QVERIFY2(!all.contains(secret), qPrintable(secret));
}

void TstGrpcBinding::listenAddressesWithoutTls_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("refusal"); // empty: listens
    // Both texts are only the beginning of the expected message; the test compares with
    // startsWith.
    const QString noTls = QStringLiteral("Sin TLS el servidor de aplicaciones solo escucha en "
                                         "este equipo");
    const QString bad = QStringLiteral("Dirección del servidor de aplicaciones no válida");
    QTest::newRow("loopback") << "127.0.0.1:0"
                              << "";
    QTest::newRow("localhost") << "localhost:0"
                               << "";
    QTest::newRow("every interface") << "0.0.0.0:0" << noTls;
    QTest::newRow("every ipv6 interface") << "[::]:0" << noTls;
    // The address need not belong to the machine that runs the test, because the TLS refusal is
    // expected before any attempt to bind to it.
    QTest::newRow("lan address") << "192.168.1.20:0" << noTls;
    // A host name other than localhost counts as reachable from outside.
    QTest::newRow("host name") << "servidor.empresa.local:0" << noTls;
    QTest::newRow("no port") << "127.0.0.1" << bad;
    // gRPC itself would accept a "unix:" address; here it must be turned down as not being of the
    // form HOST:PORT.
    QTest::newRow("unix socket") << "unix:/tmp/rulfex.sock" << bad;
}

void TstGrpcBinding::listenAddressesWithoutTls()
{
    ONLY_OVER_GRPC();
    QFETCH(QString, address);
    QFETCH(QString, refusal);
    // Uses the grpc host directly because the test asks isListening(), which the Host wrapper does
    // not pass on.
    GrpcAppServiceHost host(std::make_shared<FakeAppService>());
    if (refusal.isEmpty()) {
        // The rows ask for port 0, so a positive result is the port the system really gave.
        QVERIFY(host.listen(address) > 0);
        QVERIFY(host.isListening());
        return;
    }
    const QString message = refusalOf([&] { host.listen(address); });
    QVERIFY2(message.startsWith(refusal), qPrintable(message));
    // A refused address must not leave the host half started.
    QVERIFY(!host.isListening());
}

void TstGrpcBinding::clientRefusesARemoteServerWithoutTls()
{
    // Refused before anything is sent: a password never crosses the network in the clear.
    const QString message = refusalOf([] { connectTo(QStringLiteral("192.168.1.20:50051")); });
    // No server is needed at that address: the refusal has to come from connectTo(), before a
    // login is even possible.
    QVERIFY2(message.contains(QStringLiteral("no estaría cifrada")), qPrintable(message));
    QVERIFY(refusalOf([] {
                connectTo(QStringLiteral("servidor"));
            }).startsWith(QStringLiteral("Dirección del servidor de aplicaciones no válida")));
    // Loopback needs no TLS, yet a CA file that was asked for and cannot be read is an error at
    // once. Going on without it would drop the protection the user had requested.
    qputenv("RULFEX_TLS_CA", "/no/existe/autoridad.pem");
    QCOMPARE(refusalOf([] { connectTo(QStringLiteral("127.0.0.1:50051")); }),
             QStringLiteral("No se pudo leer el certificado de la autoridad "
                            "\"/no/existe/autoridad.pem\"."));
}

void TstGrpcBinding::tlsConnection()
{
    TestCertificate certificate;
    if (!certificate.make())
        QSKIP("the openssl program is needed to make a test certificate");

    auto service = std::make_shared<FakeAppService>();
    Host host(service);
    // A certificate without its key is refused, and the same host must still be able to listen
    // properly afterwards.
    QCOMPARE(refusalOf([&] { host.listen(QStringLiteral("127.0.0.1:0"), certificate.cert()); }),
             QStringLiteral("Para usar TLS indique tanto el certificado como la clave privada."));
    const int port
        = host.listen(QStringLiteral("127.0.0.1:0"), certificate.cert(), certificate.key());

    GrpcClientOptions secure;
    secure.tlsCaFile = certificate.cert();
    const std::unique_ptr<RemoteAppServerClient> client = makeClient(loopback(port), secure);
    QCOMPARE(client->login(QStringLiteral("ana"), FakeAppService::userPassword).groupCode, 3);
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);

    // A client that does not speak TLS gets nowhere, and says so.
    GrpcClientOptions plain;
    // The two sides never agree on a handshake, so the call may end only by running out of time;
    // two seconds keep that short.
    plain.deadline = 2s;
    // Creating it succeeds, since a loopback address may be used in the clear; the failure has to
    // show at login.
    const std::unique_ptr<RemoteAppServerClient> clear = makeClient(loopback(port), plain);
    QVERIFY(refusalOf([&] {
                clear->login(QStringLiteral("ana"), FakeAppService::userPassword);
            }).startsWith(QStringLiteral("No se pudo comunicar con el servidor de aplicaciones")));
}

void TstGrpcBinding::serveCommandRunsUntilTerminated()
{
    ONLY_OVER_GRPC();
    auto service = std::make_shared<FakeAppService>();
    {
        ServeOptions refused;
        refused.listen = QStringLiteral("0.0.0.0:0");
        // Called directly and not in a thread: with an address it may not listen on, the command
        // must return 1 at once instead of waiting for a signal.
        QCOMPARE(runServeCommand(service, refused), 1);
    }

    // Atomic because onListening writes it on the thread running the command while this one polls
    // it.
    std::atomic<int> port = 0;
    ServeOptions options;
    options.listen = QStringLiteral("127.0.0.1:0");
    options.onListening = [&port](int bound) {
        port = bound;
    };
    std::future<int> serving
        = std::async(std::launch::async, [&] { return runServeCommand(service, options); });
    // Zero means not listening yet. The command has to be up before SIGTERM is sent, since the
    // signal goes to this same process and would end the test if nothing handled it.
    QTRY_VERIFY(port > 0);

    std::unique_ptr<AppServerClient> client
        = connectAppServer({QStringLiteral("grpc"), loopback(port), {}, {}});
    client->login(QStringLiteral("ana"), FakeAppService::userPassword);
    QCOMPARE(client->getRecords(QStringLiteral("DtsPTipos"), {}, {}).rows.size(), 3);

    ::kill(::getpid(), SIGTERM);
    // The wait is bounded so that a command that ignores the signal fails here; get() alone would
    // block for good.
    QCOMPARE(serving.wait_for(30s), std::future_status::ready);
    QCOMPARE(serving.get(), 0);
    // With the server gone the call can only fail, so a short deadline saves waiting.
    static_cast<RemoteAppServerClient &>(*client).setDeadline(2s);
    QVERIFY(refusalOf([&] {
                client->getRecords(QStringLiteral("DtsPTipos"), {}, {});
            }).startsWith(QStringLiteral("No se pudo comunicar")));
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TstGrpcBinding)
#include "tst_grpcbinding.moc"
