// The network client against a server that answers what no rulfex-server would: replies that
// break the wire's rules reach the caller as "Mensaje mal formado" refusals, without a crash or an
// allocation sized by a count alone, and the client goes on working with the next good reply.

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/grpc/rulfex.grpc.pb.h"
#include "tests/support/Refusal.h"

#include <QTest>

#include <grpcpp/security/server_credentials.h>
#include <grpcpp/server_builder.h>

#include <functional>
#include <limits>
#include <mutex>

using namespace rulfex;

namespace {

using ReplyOf = std::function<void(remote::DataPacket &)>;

// Signs everyone in and answers GetRecords with whatever the test sets.
class RogueServer final : public remote::AppServer::Service
{
public:
    // Port 0 lets the system pick a free port, and BuildAndStart writes the chosen number into
    // m_port. The port is therefore known only once the constructor has finished, and test runs
    // side by side do not compete for a fixed one.
    RogueServer()
    {
        grpc::ServerBuilder builder;
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &m_port);
        builder.RegisterService(this);
        m_server = builder.BuildAndStart();
    }
    // Shutdown waits for calls in progress, so no handler is still using m_mutex or m_reply when
    // the members are destroyed.
    ~RogueServer() override { m_server->Shutdown(); }

    int port() const { return m_port; }

    // Takes the lock because GetRecords reads m_reply on a gRPC thread while the test sets it from
    // its own. It has to be called before the first GetRecords, since invoking an empty
    // std::function throws.
    void setReply(ReplyOf reply)
    {
        std::lock_guard lock(m_mutex);
        m_reply = std::move(reply);
    }

    grpc::Status
    Login(grpc::ServerContext *, const remote::LoginRequest *, remote::LoginReply *reply) override
    {
        reply->set_session_token("sesion");
        reply->mutable_info()->set_user_code("ana");
        return grpc::Status::OK;
    }

    grpc::Status GetRecords(grpc::ServerContext *,
                            const remote::GetRecordsRequest *,
                            remote::DataPacket *reply) override
    {
        // The lock is held while the reply function runs, so that function must not call setReply:
        // the mutex is not recursive.
        std::lock_guard lock(m_mutex);
        m_reply(*reply);
        return grpc::Status::OK;
    }

private:
    std::mutex m_mutex;
    ReplyOf m_reply;
    int m_port = 0;
    std::unique_ptr<grpc::Server> m_server;
};

// Adds one field and its matching column, leaving the column without values and the row count
// unset. Callers then reach the column as index 0, which holds only if the packet was empty.
void oneField(remote::DataPacket &packet, remote::Column::Kind kind)
{
    packet.add_fields()->set_name("a");
    packet.add_columns()->set_kind(kind);
}

} // namespace

// Lets the test table carry the std::function: addColumn and QFETCH pass values through Qt's
// metatype system.
Q_DECLARE_METATYPE(ReplyOf)

class TstGrpcReplies : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void malformedRepliesAreRefused_data();
    void malformedRepliesAreRefused();
};

void TstGrpcReplies::malformedRepliesAreRefused_data()
{
    QTest::addColumn<ReplyOf>("reply");
    QTest::addColumn<QString>("detail"); // %1: the server's address

    // A column of nulls has no values to weigh the count against, so 2147483647 rows would cost
    // the server only a few bytes to claim.
    QTest::newRow("largest row count, one column of nulls") << ReplyOf([](remote::DataPacket &p) {
        oneField(p, remote::Column::KIND_NULL);
        p.set_row_count(std::numeric_limits<int>::max());
    }) << QStringLiteral("el número de filas (2147483647) no corresponde a los datos recibidos");
    QTest::newRow("fifty million rows of nulls") << ReplyOf([](remote::DataPacket &p) {
        oneField(p, remote::Column::KIND_NULL);
        p.set_row_count(50000000);
    }) << QStringLiteral("el número de filas (50000000) no corresponde a los datos recibidos");
    QTest::newRow("rows without fields")
        << ReplyOf([](remote::DataPacket &p) { p.set_row_count(std::numeric_limits<int>::max()); })
        << QStringLiteral("el número de filas (2147483647) no corresponde a los datos recibidos");
    // One integer is sent against 2147483647 claimed rows, so the column itself contradicts the
    // count.
    QTest::newRow("more rows than integers") << ReplyOf([](remote::DataPacket &p) {
        oneField(p, remote::Column::KIND_INT32);
        p.mutable_columns(0)->add_ints(1);
        p.set_row_count(std::numeric_limits<int>::max());
    }) << QStringLiteral("una columna no coincide con las filas");
    // The block holds 2 bytes, while the only length claims 4294967295. Row count and number of
    // lengths agree at 1, which leaves the block size as the sole mismatch.
    QTest::newRow("text lengths past the block") << ReplyOf([](remote::DataPacket &p) {
        oneField(p, remote::Column::KIND_STRING);
        p.mutable_columns(0)->set_text_data("ab");
        p.mutable_columns(0)->add_text_lengths(std::numeric_limits<uint32_t>::max());
        p.set_row_count(1);
    }) << QStringLiteral("los textos de una columna no ocupan su bloque");
    QTest::newRow("negative row count")
        << ReplyOf([](remote::DataPacket &p) { p.set_row_count(-5); })
        << QStringLiteral("número de filas negativo");
    // In UTF-8 the byte E9 opens a three-byte sequence, and here the string ends right after it.
    // This is the one row whose detail includes the server's address.
    QTest::newRow("text that is not UTF-8")
        << ReplyOf([](remote::DataPacket &p) { p.add_fields()->set_name("caf\xe9"); })
        << QStringLiteral("la respuesta del servidor de aplicaciones en %1 no se pudo leer");
    // add_values appends a value with nothing set in it.
    QTest::newRow("value without a kind") << ReplyOf([](remote::DataPacket &p) {
        p.add_fields()->set_name("a");
        p.add_rows()->add_values();
    }) << QStringLiteral("un valor no indica su tipo");
}

void TstGrpcReplies::malformedRepliesAreRefused()
{
    QFETCH(ReplyOf, reply);
    QFETCH(QString, detail);
    // Declared before the client, so the client is destroyed first and the server outlives its
    // connection.
    RogueServer server;
    registerGrpcProtocol();
    const std::unique_ptr<AppServerClient> client = connectAppServer(
        {QStringLiteral("grpc"), QStringLiteral("127.0.0.1:%1").arg(server.port()), {}, {}});
    client->login(QStringLiteral("ana"), QStringLiteral("clave"));

    server.setReply(reply);
    const QString refusal = refusalOf(
        [&] { client->getRecords(QStringLiteral("DtsPGnGmenu"), QStringLiteral("select 1"), {}); });
    const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
    // The port is known only at run time, so the address is filled in here. The check spares the
    // other rows QString's warning about an argument with no place marker.
    if (detail.contains(QLatin1String("%1")))
        detail = detail.arg(address);
    QCOMPARE(refusal, QStringLiteral("Mensaje mal formado: %1.").arg(detail));

    // The same client, with no second login, must now read a well-formed packet, which shows that
    // the refusal did not spoil its session or connection.
    server.setReply([](remote::DataPacket &p) {
        DataPacket good;
        good.fields = {{QStringLiteral("a"), FieldType::Integer, 0, false}};
        good.rows = {{7}};
        encodeDataPacket(good, p);
    });
    const DataPacket read
        = client->getRecords(QStringLiteral("DtsPGnGmenu"), QStringLiteral("select 1"), {});
    QCOMPARE(read.rows, (QList<QVariantList> {{7}}));
}

QTEST_GUILESS_MAIN(TstGrpcReplies)
#include "tst_grpcreplies.moc"
