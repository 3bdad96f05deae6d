// The network path against the bare client libraries, in one run on one throwaway cluster, over
// each of rulfex-server's protocols (grpc and tcp, one server process listening for both):
//
// 1. Reading one group's menu (the tree's reload statement, 200 rows) through rulfex-server on
//    PostgreSQL, against a warm prepared libpq statement on the same database; and through
//    rulfex-server on a SQLite file, against a kept sqlite3 statement on the same file. Each side
//    runs in blocks of consecutive calls (warm: the median of every call after the first block;
//    cold: the first call of a new connection), with the storage call alone timed apart.
// 2. Adds per second with 1, 4 and 16 clients, each add done as the add command does it (count,
//    probe, check, insert), each client under a parent of its own, against the same look-ups
//    sent by as many libpq connections and the node written with its history record in one
//    statement; the added rows are removed between runs.
// 3. One add's cost in a group of 200 nodes and in one of 30,000 (it must not grow with the
//    group), and the server's memory with 200 idle sessions.
//
// The clients are built through the protocol registry, as the module builds its own. Beside each
// call through the server runs its transport's own floor, to a second process of this program:
// a bare unary gRPC echo on the binding's channel and server settings, and a bare TCP echo in the
// TCP binding's framing, each with a request and a reply of that call's sizes on its wire.
//
// The client is this program, as the host would be: it reads the local zone once, as the host
// does, and takes the records as a dataset's open takes them (typed values).
//
// Run: build-release/bin/bench_network [open|adds|calls|echo]  (starts and stops its own cluster
// and servers, also when a run fails). Exit 0 done, 1 when a result did not check out, 3 when the
// benchmark could not run.

#include "bench/network/EchoFloor.h"
#include "tests/network/MenuDesk.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServerProcess.h"

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"
#include "platform/remote/grpc/GrpcConvert.h"
#include "platform/remote/tcp/TcpAppServerClient.h"
#include "server/MenuRowApply.h"
#include "server/MenuService.h"
#include "server/PgStorage.h"
#include "server/Providers.h"
#include "server/Storage.h"
#include "server/StoragePool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <latch>
#include <thread>

namespace {

constexpr int kGroup = 1;
constexpr int kAddGroup = 2;
constexpr int kLargeGroup = 3;
constexpr int kMenuRows = 200;
constexpr int kLargeRows = 30000;
constexpr int kBlock = 50;
constexpr int kRounds = 9;
constexpr int kWarmUp = 30;
constexpr int kRuns = 400;
constexpr int kAddSeconds = 3;
constexpr int kIdleSessions = 200;

// The idle sessions are all of one user, besides the session of each protocol that the read
// measures keep: the server's cap per user must let them all in.
QStringList idleSessionOptions()
{
    return {QStringLiteral("--max-sessions-per-user"), QString::number(kIdleSessions + 2)};
}
const QString kUser = QStringLiteral("bench");

struct PgConnDeleter
{
    void operator()(PGconn *conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

// Why the benchmark could not go on; thrown, so that every server and the cluster stop on the
// way out.
struct BenchFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void die(const QString &message)
{
    throw BenchFailure(message.toStdString());
}

QString randomPassword()
{
    QString password;
    for (int i = 0; i < 24; ++i)
        password.append(QChar(u'a' + QRandomGenerator::system()->bounded(26)));
    return password;
}

void runServerTool(const QStringList &arguments, const QByteArray &input = {})
{
    QProcess tool;
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral(RULFEX_SERVER_PROGRAM), arguments);
    if (!input.isEmpty()) {
        tool.write(input);
        tool.closeWriteChannel();
    }
    if (!tool.waitForFinished(120000) || tool.exitCode() != 0)
        die(QStringLiteral("rulfex-server %1: %2")
                .arg(arguments.join(QLatin1Char(' ')).section(QLatin1Char(' '), 0, 1),
                     QString::fromLocal8Bit(tool.readAll())));
}

void execOrDie(PGconn *conn, const QString &sql)
{
    PGresult *result = PQexec(conn, sql.toUtf8().constData());
    const ExecStatusType status = PQresultStatus(result);
    const QString error = QString::fromUtf8(PQresultErrorMessage(result));
    PQclear(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
        die(error);
}

PgConnPtr connectOrDie(const QString &url)
{
    PgConnPtr conn(PQconnectdb(url.toUtf8().constData()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        die(QString::fromUtf8(PQerrorMessage(conn.get())));
    return conn;
}

// The rows of a group: areas of 19 submenus each, as a multi-row VALUES list.
QString menuValues(int group, int rows)
{
    QStringList values;
    for (int area = 1; values.size() < rows; ++area) {
        const QString areaCode = QStringLiteral("%1").arg(area, 3, 10, QChar(u'0'));
        values.append(QStringLiteral("(%2, '%1', 'AREA %1', '0', NULL, 'bench', "
                                     "'2026-01-02 03:04:05', 'A')")
                          .arg(areaCode)
                          .arg(group));
        for (int sub = 1; sub <= 19 && values.size() < rows; ++sub)
            values.append(QStringLiteral("(%3, '%1%2', 'SUBMENU %1%2', '%1', 'PRG%2', 'bench', "
                                         "'2026-01-02 03:04:05', 'A')")
                              .arg(areaCode)
                              .arg(sub, 3, 10, QChar(u'0'))
                              .arg(group));
    }
    return values.join(QStringLiteral(", "));
}

// Group 1: the 200 rows that are read; group 2: 16 empty areas for the adds; group 3: 30,000
// rows, to show that an add does not grow with its group.
QStringList seedStatements()
{
    const QString insert = QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                          "cod_nodo, cod_prog, act_usua, act_hora, act_esta) "
                                          "VALUES ");
    QStringList statements {
        QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'Bench'), "
                       "(2, 'Altas'), (3, 'Grande')"),
        insert + menuValues(kGroup, kMenuRows),
        insert + menuValues(kLargeGroup, kLargeRows),
    };
    QStringList areas;
    for (int c = 1; c <= 16; ++c)
        areas.append(QStringLiteral("(%1, '%2', 'AREA %2', '0', NULL, 'bench', "
                                    "'2026-01-02 03:04:05', 'A')")
                         .arg(kAddGroup)
                         .arg(c + 100, 3, 10, QChar(u'0')));
    statements.append(insert + areas.join(QStringLiteral(", ")));
    return statements;
}

void addBenchUser(const QString &database, const QString &password)
{
    runServerTool({QStringLiteral("user"),
                   QStringLiteral("add"),
                   QStringLiteral("--db"),
                   database,
                   QStringLiteral("--user"),
                   kUser,
                   QStringLiteral("--name"),
                   kUser,
                   QStringLiteral("--group"),
                   QString::number(kGroup),
                   QStringLiteral("--password-stdin")},
                  password.toUtf8() + '\n');
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

qint64 elapsedOf(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed();
}

// -- The bare reads

// The same statement straight to PostgreSQL, prepared once on the connection, every value read
// into a QString (what a client needs to show it).
class PgDirect
{
public:
    PgDirect(const QString &url, const QByteArray &statement, int parameters)
        : m_conn(connectOrDie(url))
    {
        PGresult *prepared
            = PQprepare(m_conn.get(), "menu", statement.constData(), parameters, nullptr);
        const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
        const QString error = QString::fromUtf8(PQresultErrorMessage(prepared));
        PQclear(prepared);
        if (!ok)
            die(QStringLiteral("prepare: %1").arg(error));
    }

    void read(const char *const *values, int expectedRows)
    {
        PGresult *result = PQexecPrepared(m_conn.get(), "menu", 1, values, nullptr, nullptr, 0);
        if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != expectedRows) {
            const QString error = QString::fromUtf8(PQresultErrorMessage(result));
            PQclear(result);
            die(QStringLiteral("direct read: %1 rows %2").arg(PQntuples(result)).arg(error));
        }
        m_values.clear();
        m_values.reserve(qsizetype(PQntuples(result)) * PQnfields(result));
        for (int r = 0; r < PQntuples(result); ++r) {
            for (int c = 0; c < PQnfields(result); ++c)
                m_values.append(
                    QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
        PQclear(result);
    }

    PGconn *connection() const { return m_conn.get(); }

private:
    PgConnPtr m_conn;
    QStringList m_values;
};

// The same statement on the SQLite file, kept prepared and reset between reads.
class SqliteDirect
{
public:
    SqliteDirect(const QString &path, const QByteArray &statement)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v2(m_db, statement.constData(), -1, &m_statement, nullptr)
                != SQLITE_OK)
            die(QStringLiteral("sqlite3: %1").arg(QString::fromUtf8(sqlite3_errmsg(m_db))));
    }
    ~SqliteDirect()
    {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    SqliteDirect(const SqliteDirect &) = delete;
    SqliteDirect &operator=(const SqliteDirect &) = delete;

    void read(int group, int expectedRows)
    {
        sqlite3_reset(m_statement);
        sqlite3_bind_int(m_statement, 1, group);
        m_values.clear();
        int rows = 0;
        while (sqlite3_step(m_statement) == SQLITE_ROW) {
            ++rows;
            for (int c = 0; c < sqlite3_column_count(m_statement); ++c)
                m_values.append(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(m_statement, c)),
                    sqlite3_column_bytes(m_statement, c)));
        }
        if (rows != expectedRows)
            die(QStringLiteral("sqlite3 read %1 rows").arg(rows));
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QStringList m_values;
};

// -- Through the server

void serverOpen(MenuDesk &desk)
{
    const rulfex::DataPacket packet = desk.client().getRecords(
        QStringLiteral("DtsPGnGmenu"),
        MenuDesk::reloadStatement,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}});
    if (packet.rows.size() != kMenuRows)
        die(QStringLiteral("server read %1 rows").arg(packet.rows.size()));
    // The rows must be the stored ones: every area's name carries its code.
    const int name = int(
        std::find_if(packet.fields.begin(),
                     packet.fields.end(),
                     [](const rulfex::FieldDef &f) {
                         return f.name.compare(QLatin1String("nom_menu"), Qt::CaseInsensitive) == 0;
                     })
        - packet.fields.begin());
    if (name >= packet.fields.size()
        || packet.rows.constFirst().value(name).toString() != QLatin1String("AREA 001"))
        die(QStringLiteral("server read rows that are not the stored ones"));
}

// The server's own storage call, in this process: what rulfex-server does for the read (the
// records column by column, as they go on the wire), less the network binding.
void storageOpen(rulfex::server::Storage &storage)
{
    static const rulfex::server::ProviderDef &provider
        = rulfex::server::providerNamed(QStringLiteral("DtsPGnGmenu"));
    const rulfex::ColumnPacket packet = storage.clientSelectColumns(
        MenuDesk::reloadStatement,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}},
        provider.tables,
        provider.name);
    if (packet.rowCount != kMenuRows)
        die(QStringLiteral("storage read %1 rows").arg(packet.rowCount));
}

// A read of `providerName` behind the session's check of its user's row, as every read of a
// session makes it; it must find the user and `rows` rows.
void checkedStorageRead(rulfex::server::Storage &storage,
                        const QString &providerName,
                        const QString &statement,
                        const rulfex::ParamList &params,
                        qsizetype rows)
{
    const rulfex::server::ProviderDef &provider = rulfex::server::providerNamed(providerName);
    bool found = false;
    const rulfex::server::Storage::SideCheck check {
        QStringLiteral("SELECT blo_usua, ver_usua FROM gn_usuar WHERE cod_usua = :user"),
        {{QStringLiteral("user"), rulfex::FieldType::String, kUser}},
        [&found](const rulfex::server::RowView *row) {
            found = row != nullptr;
        }};
    const rulfex::ColumnPacket packet = storage.checkedClientSelectColumns(
        check, statement, params, provider.tables, provider.name);
    if (!found || packet.rowCount != rows)
        die(QStringLiteral("checked storage read of %1: %2 rows")
                .arg(providerName)
                .arg(packet.rowCount));
}

void checkedStorageOpen(rulfex::server::Storage &storage)
{
    checkedStorageRead(storage,
                       QStringLiteral("DtsPGnGmenu"),
                       MenuDesk::reloadStatement,
                       {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}},
                       kMenuRows);
}

// -- The protocols

// One way of reaching the server: the protocol a client is built for ("grpc" or "tcp", as the
// figures show it) and the server's address for it.
struct Route
{
    QString protocol;
    QString address;

    bool isTcp() const { return protocol == QLatin1String("tcp"); }
    std::unique_ptr<MenuDesk> desk(const QString &password) const
    {
        return std::make_unique<MenuDesk>(address, kUser, password, protocol);
    }
    // The bare echo that shows what the route's transport alone costs.
    const char *floorName() const { return isTcp() ? "bare TCP echo" : "bare gRPC echo"; }
};

std::unique_ptr<EchoCaller> echoFor(const Route &route, const EchoServerProcess &echoServer)
{
    if (route.isTcp())
        return std::make_unique<TcpEchoClient>(echoServer.tcpPort());
    return std::make_unique<EchoClient>(echoServer.address());
}

// One rulfex-server process serving a database with both listeners, gRPC's and the TCP one, and
// the routes to it.
class BenchServer
{
public:
    explicit BenchServer(const QString &database)
        : m_process(QStringLiteral(RULFEX_SERVER_PROGRAM))
    {
        QString error;
        if (!m_process.startWithTcp(database, 0, error, idleSessionOptions()))
            die(error);
        m_routes.push_back({QStringLiteral("grpc"), m_process.address()});
        m_routes.push_back({QStringLiteral("tcp"), m_process.tcpAddress()});
    }

    const std::vector<Route> &routes() const { return m_routes; }
    qint64 pid() const { return m_process.pid(); }
    void stop() { m_process.stop(); }

private:
    ServerProcess m_process;
    std::vector<Route> m_routes;
};

// The CPU time a process has spent so far (user and system, every live thread), in nanoseconds:
// the scheduler's own count, where /proc's stat has 10 ms ticks, as coarse as a run of calls.
double processCpuNs(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    double total = 0;
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly))
            total += schedstat.readAll().split(' ').value(0).toDouble();
    }
    if (total == 0)
        die(QStringLiteral("cannot read the CPU time of process %1").arg(pid));
    return total;
}

// The CPU time of the calling thread so far, in nanoseconds.
qint64 threadCpuNs()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The sizes of a read on the wire: its request and its reply, as the binding encodes them.
struct WireSizes
{
    int request = 0;
    int reply = 0;
};

WireSizes readWireSizes(rulfex::server::Storage &storage,
                        const QString &providerName,
                        const QString &statement,
                        const rulfex::ParamList &params)
{
    const rulfex::server::ProviderDef &provider = rulfex::server::providerNamed(providerName);
    rulfex::remote::GetRecordsRequest request;
    request.set_provider(rulfex::toWire(providerName));
    request.set_command_text(rulfex::toWire(statement));
    rulfex::encodeParams(params, *request.mutable_params());
    rulfex::remote::DataPacket reply;
    rulfex::encodeColumnPacket(
        storage.clientSelectColumns(statement, params, provider.tables, provider.name), reply);
    return {int(request.ByteSizeLong()), int(reply.ByteSizeLong())};
}

// A read's messages as the TCP binding frames them, with the session's token and the deadline in
// the call's frame.
WireSizes inTcpFrames(WireSizes messages)
{
    rulfex::remote::CallFrame call;
    call.set_method(std::uint32_t(rulfex::tcpwire::Method::GetRecords));
    call.set_session_token(std::string(64, 'a')); // as long as a session token
    call.set_deadline_ms(15000);
    call.set_body(std::string(size_t(messages.request), 'r'));
    rulfex::remote::ReplyFrame reply;
    reply.set_body(std::string(size_t(messages.reply), 'x'));
    return {int(call.ByteSizeLong()), int(reply.ByteSizeLong())};
}

// A read's sizes on the route's wire: gRPC carries the messages, the TCP binding its frames.
WireSizes onWire(const Route &route, WireSizes messages)
{
    return route.isTcp() ? inTcpFrames(messages) : messages;
}

rulfex::ParamList countParams()
{
    return {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup},
            {QStringLiteral("P_COD_NODO"), rulfex::FieldType::String, QStringLiteral("001")}};
}

// The count's storage call behind the session's check, in this process.
void checkedStorageCount(rulfex::server::Storage &storage)
{
    checkedStorageRead(
        storage, QStringLiteral("DtsPTemporal"), MenuDesk::countStatement, countParams(), 1);
}

// One protocol's side of the count: its client, its bare echo, and what they cost.
struct CountRoute
{
    const Route *route = nullptr;
    std::unique_ptr<MenuDesk> desk;
    std::unique_ptr<EchoCaller> echo;
    WireSizes sizes;
    std::vector<qint64> viaServer, viaEcho;
    double serverCpu = 0, echoCpu = 0; // a call's, of the server's and the echo's process, ns
    qint64 clientCpu = 0, echoClientCpu = 0; // of this thread, ns
};

// Runs `work` once, adding its time to `samples` and the CPU this thread spent on it to
// `ownCpu`, once the warm-up is over.
void timeCall(bool counted,
              const std::function<void()> &work,
              std::vector<qint64> &samples,
              qint64 &ownCpu)
{
    const qint64 ownBefore = threadCpuNs();
    const qint64 elapsed = elapsedOf(work);
    const qint64 ownAfter = threadCpuNs();
    if (!counted)
        return;
    ownCpu += ownAfter - ownBefore;
    samples.push_back(elapsed);
}

// The CPU that the process `pid` spends on one of `calls` consecutive runs of `work`, in ns. Apart
// from the timed calls, whose latency reading the process's counters between calls would disturb.
double processCpuPerCall(qint64 pid, int calls, const std::function<void()> &work)
{
    const double before = processCpuNs(pid);
    for (int i = 0; i < calls; ++i)
        work();
    return (processCpuNs(pid) - before) / calls;
}

// The allocator's count: one row, so what is left is the cost of a call itself.
void measureCount(const BenchServer &server,
                  const QString &password,
                  PGconn *conn,
                  rulfex::server::Storage &storage,
                  rulfex::AppSession &session,
                  const EchoServerProcess &echoServer)
{
    const QByteArray statement
        = rulfex::server::toPositional(MenuDesk::countStatement,
                                       rulfex::server::SqlDialect::PostgreSql)
              .text.toUtf8();
    PGresult *prepared = PQprepare(conn, "count", statement.constData(), 2, nullptr);
    const bool ok = PQresultStatus(prepared) == PGRES_COMMAND_OK;
    PQclear(prepared);
    if (!ok)
        die(QString::fromUtf8(PQerrorMessage(conn)));
    const WireSizes sizes = readWireSizes(
        storage, QStringLiteral("DtsPTemporal"), MenuDesk::countStatement, countParams());
    std::vector<CountRoute> routes;
    for (const Route &route : server.routes()) {
        CountRoute &r = routes.emplace_back();
        r.route = &route;
        r.desk = route.desk(password);
        r.echo = echoFor(route, echoServer);
        r.sizes = onWire(route, sizes);
    }
    const char *values[] = {"1", "001"};
    std::vector<qint64> direct, viaStorage, viaService;
    qint64 storageCpu = 0;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const bool counted = i >= kWarmUp;
        for (size_t k = 0; k < routes.size(); ++k) {
            // The protocols take turns at going first.
            CountRoute &r = routes[i % 2 ? routes.size() - 1 - k : k];
            timeCall(
                counted,
                [&] { r.desk->countChildren(kGroup, QStringLiteral("001")); },
                r.viaServer,
                r.clientCpu);
        }
        const qint64 b = elapsedOf([&] {
            PGresult *result = PQexecPrepared(conn, "count", 2, values, nullptr, nullptr, 0);
            const bool done = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
            PQclear(result);
            if (!done)
                die(QString::fromUtf8(PQerrorMessage(conn)));
        });
        for (size_t k = 0; k < routes.size(); ++k) {
            CountRoute &r = routes[i % 2 ? routes.size() - 1 - k : k];
            timeCall(
                counted,
                [&] { r.echo->call(r.sizes.request, r.sizes.reply); },
                r.viaEcho,
                r.echoClientCpu);
        }
        const qint64 cpuBefore = threadCpuNs();
        const qint64 c = elapsedOf([&] { checkedStorageCount(storage); });
        const qint64 cpuStored = threadCpuNs();
        const qint64 s = elapsedOf([&] {
            const rulfex::ColumnPacket packet = session.getRecordColumns(
                QStringLiteral("DtsPTemporal"), MenuDesk::countStatement, countParams());
            if (packet.rowCount != 1)
                die(QStringLiteral("the service's count read %1 rows").arg(packet.rowCount));
        });
        if (counted) {
            direct.push_back(b);
            viaStorage.push_back(c);
            viaService.push_back(s);
            storageCpu += cpuStored - cpuBefore;
        }
    }
    for (CountRoute &r : routes) {
        r.serverCpu = processCpuPerCall(
            server.pid(), kRuns, [&] { r.desk->countChildren(kGroup, QStringLiteral("001")); });
        r.echoCpu = processCpuPerCall(
            echoServer.pid(), kRuns, [&] { r.echo->call(r.sizes.request, r.sizes.reply); });
    }
    std::printf("the allocator's count (one row), median of %d:\n", kRuns);
    for (const CountRoute &r : routes)
        std::printf("  through rulfex-server, %-5s    %9.1f us (CPU a call: the server %.0f us, "
                    "the client's thread %.0f us)\n",
                    qPrintable(r.route->protocol + QLatin1Char(':')),
                    median(r.viaServer) / 1000.0,
                    r.serverCpu / 1000.0,
                    r.clientCpu / 1000.0 / kRuns);
    std::printf("  (its session's call in process, pool and check included: %.1f us)\n",
                median(viaService) / 1000.0);
    std::printf("  (its storage call with the user's check, in process: %.1f us, %.0f us of CPU)\n",
                median(viaStorage) / 1000.0,
                storageCpu / 1000.0 / kRuns);
    for (const CountRoute &r : routes)
        std::printf("  %s (%d B request, %d B reply): %.1f us (CPU a call: its server %.0f us, "
                    "the client's thread %.0f us)\n",
                    r.route->floorName(),
                    r.sizes.request,
                    r.sizes.reply,
                    median(r.viaEcho) / 1000.0,
                    r.echoCpu / 1000.0,
                    r.echoClientCpu / 1000.0 / kRuns);
    std::printf("  libpq, prepared:                %9.1f us\n", median(direct) / 1000.0);
}

void measureIdleSessions(const BenchServer &server,
                         const QString &password,
                         const char *database,
                         PGconn *backends);

// One protocol's side of a read: the call through the server and its transport's bare echo.
struct RouteSide
{
    const Route *route = nullptr;
    std::function<void()> server;
    std::function<void()> echo;
    WireSizes echoSizes;
};

struct Sides
{
    std::vector<RouteSide> routes;
    std::function<void()> storage;
    std::function<void()> direct;
    std::function<void()> checkedStorage;
};

// Blocks of consecutive calls of each side in turn; the first block of each is the warm-up.
void compareReads(const char *title, const Sides &sides, double target)
{
    std::vector<std::vector<qint64>> viaServer(sides.routes.size()), viaEcho(sides.routes.size());
    std::vector<qint64> viaStorage, direct, viaChecked;
    std::vector<std::pair<const std::function<void()> *, std::vector<qint64> *>> order;
    for (size_t r = 0; r < sides.routes.size(); ++r)
        order.emplace_back(&sides.routes[r].server, &viaServer[r]);
    order.emplace_back(&sides.storage, &viaStorage);
    order.emplace_back(&sides.direct, &direct);
    order.emplace_back(&sides.checkedStorage, &viaChecked);
    for (size_t r = 0; r < sides.routes.size(); ++r)
        order.emplace_back(&sides.routes[r].echo, &viaEcho[r]);
    const auto servers = order.begin();
    const auto echoes = order.end() - std::ptrdiff_t(sides.routes.size());
    for (int round = 0; round < kRounds; ++round) {
        // The protocols take turns at going first, so that neither gains from the other's block.
        if (round > 0) {
            std::reverse(servers, servers + std::ptrdiff_t(sides.routes.size()));
            std::reverse(echoes, order.end());
        }
        for (auto [work, samples] : order) {
            for (int i = 0; i < kBlock; ++i) {
                const qint64 t = elapsedOf(*work);
                if (round > 0)
                    samples->push_back(t);
            }
        }
    }
    const double direct_us = median(direct) / 1000.0;
    std::printf(
        "%s, warm (median of %d calls in blocks of %d):\n", title, (kRounds - 1) * kBlock, kBlock);
    std::printf("  (its storage call, in process:  %9.1f us)\n", median(viaStorage) / 1000.0);
    std::printf("  (the same with the user's check:%9.1f us)\n", median(viaChecked) / 1000.0);
    std::printf("  bare client library:            %9.1f us\n", direct_us);
    for (size_t r = 0; r < sides.routes.size(); ++r) {
        const RouteSide &side = sides.routes[r];
        const double server_us = median(viaServer[r]) / 1000.0;
        std::printf("  through rulfex-server, %-5s    %9.1f us\n",
                    qPrintable(side.route->protocol + QLatin1Char(':')),
                    server_us);
        std::printf("  (%s, %d B request, %d B reply: %.1f us)\n",
                    side.route->floorName(),
                    side.echoSizes.request,
                    side.echoSizes.reply,
                    median(viaEcho[r]) / 1000.0);
        std::printf("  ratio, %-5s                    %9.2f (target under %.1f)\n",
                    qPrintable(side.route->protocol + QLatin1Char(':')),
                    server_us / direct_us,
                    target);
    }
}

// The client's share of a read, in this process: the reply as it comes off the wire, decoded
// into the rows a dataset takes (the server's encoding timed apart).
void measureDecode(rulfex::server::Storage &storage)
{
    static const rulfex::server::ProviderDef &provider
        = rulfex::server::providerNamed(QStringLiteral("DtsPGnGmenu"));
    const rulfex::ColumnPacket columns = storage.clientSelectColumns(
        MenuDesk::reloadStatement,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}},
        provider.tables,
        provider.name);
    std::vector<qint64> encode, decode;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        rulfex::remote::DataPacket wire;
        const qint64 e = elapsedOf([&] { rulfex::encodeColumnPacket(columns, wire); });
        std::string bytes = wire.SerializeAsString();
        rulfex::DataPacket packet;
        const qint64 d = elapsedOf([&] {
            rulfex::remote::DataPacket received;
            received.ParseFromString(bytes);
            packet = rulfex::decodeDataPacket(received);
        });
        if (packet.rows.size() != kMenuRows)
            die(QStringLiteral("decoded %1 rows").arg(packet.rows.size()));
        if (i >= kWarmUp) {
            encode.push_back(e);
            decode.push_back(d);
        }
    }
    std::printf("  (server's encoding:              %9.1f us)\n", median(encode) / 1000.0);
    std::printf("  (client's parse and decoding:    %9.1f us)\n", median(decode) / 1000.0);
}

rulfex::ParamList readParams()
{
    return {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}};
}

// Cold: each protocol's new connection, its sign-in and its first read, in the routes' order (the
// first of them also meets the server's own first read of the database).
std::vector<std::unique_ptr<MenuDesk>> signInCold(const BenchServer &server,
                                                  const QString &password)
{
    std::vector<std::unique_ptr<MenuDesk>> desks;
    for (const Route &route : server.routes()) {
        std::unique_ptr<MenuDesk> desk;
        const qint64 signIn = elapsedOf([&] { desk = route.desk(password); });
        const qint64 firstRead = elapsedOf([&] { serverOpen(*desk); });
        std::printf("  through rulfex-server, %s: sign-in %.1f ms, first read %.1f us\n",
                    qPrintable(route.protocol),
                    signIn / 1e6,
                    firstRead / 1000.0);
        desks.push_back(std::move(desk));
    }
    return desks;
}

// Each route's reads of the group and its bare echo of the read's sizes.
std::vector<RouteSide> readSides(const BenchServer &server,
                                 const std::vector<std::unique_ptr<MenuDesk>> &desks,
                                 std::vector<std::unique_ptr<EchoCaller>> &echoes,
                                 const EchoServerProcess &echoServer,
                                 WireSizes sizes)
{
    std::vector<RouteSide> sides;
    for (size_t r = 0; r < server.routes().size(); ++r) {
        const Route &route = server.routes()[r];
        echoes.push_back(echoFor(route, echoServer));
        MenuDesk *desk = desks[r].get();
        EchoCaller *echo = echoes.back().get();
        const WireSizes wire = onWire(route, sizes);
        sides.push_back({&route,
                         [desk] { serverOpen(*desk); },
                         [echo, wire] { echo->call(wire.request, wire.reply); },
                         wire});
    }
    return sides;
}

void measurePgOpen(const BenchServer &server,
                   const QString &password,
                   const QString &url,
                   const EchoServerProcess &echoServer)
{
    const QByteArray statement
        = rulfex::server::toPositional(MenuDesk::reloadStatement,
                                       rulfex::server::SqlDialect::PostgreSql)
              .text.toUtf8();
    const QByteArray group = QByteArray::number(kGroup);
    const char *values[] = {group.constData()};

    // Cold: a new connection's first read, the connection itself timed apart.
    std::printf("read one group's menu (%d rows) on PostgreSQL, cold:\n", kMenuRows);
    const std::vector<std::unique_ptr<MenuDesk>> desks = signInCold(server, password);
    std::unique_ptr<PgDirect> direct;
    const qint64 connect
        = elapsedOf([&] { direct = std::make_unique<PgDirect>(url, statement, 1); });
    const qint64 firstDirect = elapsedOf([&] { direct->read(values, kMenuRows); });
    std::printf("  libpq: connect and prepare %.1f ms, first read %.1f us\n",
                connect / 1e6,
                firstDirect / 1000.0);

    const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(url);
    const WireSizes sizes = readWireSizes(
        *storage, QStringLiteral("DtsPGnGmenu"), MenuDesk::reloadStatement, readParams());
    // The server's own session in this process: what a call costs above the storage without
    // the network binding (the session's pool, its user's check).
    rulfex::server::MenuService service(url);
    const std::unique_ptr<rulfex::AppSession> session
        = service.login(kUser, password, rulfex::Channel::InProcess);
    std::vector<std::unique_ptr<EchoCaller>> echoes;
    compareReads("read one group's menu on PostgreSQL",
                 {readSides(server, desks, echoes, echoServer, sizes),
                  [&] { storageOpen(*storage); },
                  [&] { direct->read(values, kMenuRows); },
                  [&] {
                      checkedStorageOpen(*storage);
                  }},
                 2.0);
    measureDecode(*storage);
    measureCount(server, password, direct->connection(), *storage, *session, echoServer);
}

void measureSqliteOpen(const QString &password,
                       const QString &path,
                       const EchoServerProcess &echoServer)
{
    BenchServer server(path);
    const QByteArray statement = rulfex::server::toPositional(MenuDesk::reloadStatement,
                                                              rulfex::server::SqlDialect::Sqlite)
                                     .text.toUtf8();
    std::printf("read one group's menu (%d rows) on SQLite, cold:\n", kMenuRows);
    const std::vector<std::unique_ptr<MenuDesk>> desks = signInCold(server, password);
    std::unique_ptr<SqliteDirect> direct;
    const qint64 open
        = elapsedOf([&] { direct = std::make_unique<SqliteDirect>(path, statement); });
    const qint64 firstDirect = elapsedOf([&] { direct->read(kGroup, kMenuRows); });
    std::printf("  sqlite3: open and prepare %.1f ms, first read %.1f us\n",
                open / 1e6,
                firstDirect / 1000.0);

    const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(path);
    const WireSizes sizes = readWireSizes(
        *storage, QStringLiteral("DtsPGnGmenu"), MenuDesk::reloadStatement, readParams());
    std::vector<std::unique_ptr<EchoCaller>> echoes;
    compareReads("read one group's menu on SQLite",
                 {readSides(server, desks, echoes, echoServer, sizes),
                  [&] { storageOpen(*storage); },
                  [&] { direct->read(kGroup, kMenuRows); },
                  [&] {
                      checkedStorageOpen(*storage);
                  }},
                 2.5);
    measureIdleSessions(server, password, "SQLite", nullptr);
    server.stop();
}

// -- Adds

QString segment(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QChar(u'0'));
}

// The add command's statements sent straight to PostgreSQL on one connection: the count of the
// parent's children, probes of the proposed code, the accept check and the insert.
class PgAdder
{
public:
    explicit PgAdder(const QString &url)
        : m_conn(connectOrDie(url))
    {
        prepare("count",
                "select count(*) as CODIGO from gn_gmenu where cod_gusu = $1 and cod_nodo = $2");
        prepare("exists", "select * from gn_gmenu where cod_gusu = $1 and cod_menu = $2");
        // The node and its history record, as every add must leave them, in one statement
        // and so in one transaction; a parent that is not there stores nothing. The tightest
        // form of the writes the server's add makes.
        prepare("insert",
                "with added as (insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                "cod_prog, act_usua, act_hora, act_esta) select $1::smallint, $2::varchar, "
                "$3::varchar, $4::varchar, NULL, 'bench', now(), 'A' where exists (select 1 "
                "from gn_gmenu where cod_gusu = $1::smallint and cod_menu = $4::varchar) "
                "returning cod_gusu, cod_menu, nom_menu, cod_nodo), "
                "numbered as (select nextval('gn_hmenu_num') as n, * from added) "
                "insert into gn_hmenu (num_hist, num_camb, fec_hist, usu_hist, ord_hist, "
                "acc_hist, cod_gusu, nue_menu, nue_nomb, nue_nodo) select n, n, now(), "
                "'bench', 'bench', 'A', cod_gusu, cod_menu, nom_menu, cod_nodo from numbered");
    }

    bool add(int group, const QString &parent, const QString &name)
    {
        const QByteArray g = QByteArray::number(group);
        const QByteArray p = parent.toUtf8();
        const int count = run("count", {g, p}).value(0).toInt();
        for (int n = count + 1; n < count + 20; ++n) {
            const QByteArray code = (parent + segment(n)).toUtf8();
            if (!run("exists", {g, code}).isEmpty())
                continue;
            if (!run("exists", {g, code}).isEmpty())
                continue;
            return changed("insert", {g, code, name.toUtf8(), p}) == 1;
        }
        return false;
    }

private:
    void prepare(const char *name, const char *statement)
    {
        PGresult *result = PQprepare(m_conn.get(), name, statement, 0, nullptr);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        PQclear(result);
        if (!ok)
            die(QString::fromUtf8(PQerrorMessage(m_conn.get())));
    }

    // The rows the statement wrote.
    int changed(const char *name, const QList<QByteArray> &values)
    {
        std::vector<const char *> pointers;
        for (const QByteArray &v : values)
            pointers.push_back(v.constData());
        PGresult *result = PQexecPrepared(
            m_conn.get(), name, int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
        const bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
        const QString error = QString::fromUtf8(PQresultErrorMessage(result));
        const int rows = std::atoi(PQcmdTuples(result));
        PQclear(result);
        if (!ok)
            die(QStringLiteral("libpq %1: %2").arg(QLatin1String(name), error));
        return rows;
    }

    // The first column of every row.
    QStringList run(const char *name,
                    const QList<QByteArray> &values,
                    ExecStatusType expected = PGRES_TUPLES_OK)
    {
        std::vector<const char *> pointers;
        for (const QByteArray &v : values)
            pointers.push_back(v.constData());
        PGresult *result = PQexecPrepared(
            m_conn.get(), name, int(pointers.size()), pointers.data(), nullptr, nullptr, 0);
        if (PQresultStatus(result) != expected) {
            const QString error = QString::fromUtf8(PQresultErrorMessage(result));
            PQclear(result);
            die(QStringLiteral("libpq %1: %2").arg(QLatin1String(name), error));
        }
        QStringList first;
        for (int r = 0; r < PQntuples(result); ++r)
            first.append(QString::fromUtf8(PQgetvalue(result, r, 0)));
        PQclear(result);
        return first;
    }

    PgConnPtr m_conn;
};

// Runs `clients` threads adding for kAddSeconds; returns accepted adds per second.
double addsPerSecond(int clients, const std::function<bool(int client, int n)> &add, int &failed)
{
    std::atomic<int> accepted {0};
    std::atomic<int> refused {0};
    std::latch go(clients + 1);
    std::atomic<bool> stop {false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            go.arrive_and_wait();
            for (int n = 0; !stop.load(); ++n) {
                try {
                    add(c, n) ? ++accepted : ++refused;
                } catch (const std::exception &) {
                    ++refused;
                }
            }
        });
    }
    QElapsedTimer clock;
    go.arrive_and_wait();
    clock.start();
    std::this_thread::sleep_for(std::chrono::seconds(kAddSeconds));
    stop = true;
    for (std::thread &thread : threads)
        thread.join();
    failed = refused.load();
    return accepted.load() / (double(clock.nsecsElapsed()) / 1e9);
}

// The added rows and their history records go, so that every run starts from the same tables.
void resetAdds(PGconn *conn)
{
    execOrDie(conn,
              QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = %1 AND cod_nodo <> '0'")
                  .arg(kAddGroup));
    execOrDie(conn, QStringLiteral("DELETE FROM gn_hmenu WHERE cod_gusu = %1").arg(kAddGroup));
    execOrDie(conn, QStringLiteral("VACUUM ANALYZE gn_gmenu"));
    execOrDie(conn, QStringLiteral("VACUUM ANALYZE gn_hmenu"));
}

// Every added node left its history record, on either side.
void checkAdds(PGconn *conn, const char *side)
{
    PGresult *result = PQexec(conn,
                              QStringLiteral("SELECT (SELECT count(*) FROM gn_gmenu WHERE cod_gusu "
                                             "= %1 AND cod_nodo <> '0'), (SELECT count(*) FROM "
                                             "gn_hmenu WHERE cod_gusu = %1 AND acc_hist = 'A')")
                                  .arg(kAddGroup)
                                  .toUtf8()
                                  .constData());
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    const QByteArray nodes = ok ? QByteArray(PQgetvalue(result, 0, 0)) : QByteArray();
    const QByteArray records = ok ? QByteArray(PQgetvalue(result, 0, 1)) : QByteArray();
    PQclear(result);
    if (!ok || nodes != records)
        die(QStringLiteral("%1 added %2 nodes with %3 history records")
                .arg(QLatin1String(side), QLatin1String(nodes), QLatin1String(records)));
}

QString addParent(int client)
{
    return segment(client + 101);
}

void measureAdds(const BenchServer &server,
                 const QString &password,
                 const QString &url,
                 const EchoServerProcess &echoServer)
{
    std::printf("adds per second (count, probe, check, insert with its history record; a parent "
                "per client; the tables reset between runs):\n");
    const PgConnPtr admin = connectOrDie(url);
    WireSizes countSizes;
    {
        const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(url);
        countSizes = readWireSizes(
            *storage, QStringLiteral("DtsPTemporal"), MenuDesk::countStatement, countParams());
    }
    const std::vector<Route> &routes = server.routes();
    for (int clients : {1, 4, 16}) {
        // Per route, one desk and one echo per client.
        std::vector<std::vector<std::unique_ptr<MenuDesk>>> desks(routes.size());
        std::vector<std::vector<std::unique_ptr<EchoCaller>>> echoes(routes.size());
        std::vector<std::unique_ptr<PgAdder>> adders;
        for (int c = 0; c < clients; ++c) {
            for (size_t r = 0; r < routes.size(); ++r) {
                desks[r].push_back(routes[r].desk(password));
                echoes[r].push_back(echoFor(routes[r], echoServer));
            }
            adders.push_back(std::make_unique<PgAdder>(url));
        }
        resetAdds(admin.get());
        std::vector<double> viaServer;
        std::vector<int> serverFailed(routes.size());
        for (size_t r = 0; r < routes.size(); ++r) {
            viaServer.push_back(addsPerSecond(
                clients,
                [&](int c, int n) {
                    return desks[r][size_t(c)]
                        ->addNode(kAddGroup, addParent(c), QStringLiteral("ALTA %1").arg(n), 10)
                        .accepted;
                },
                serverFailed[r]));
            checkAdds(admin.get(), "the server");
            resetAdds(admin.get());
        }
        int directFailed = 0;
        const double direct = addsPerSecond(
            clients,
            [&](int c, int n) {
                return adders[size_t(c)]->add(
                    kAddGroup, addParent(c), QStringLiteral("ALTA %1").arg(n));
            },
            directFailed);
        checkAdds(admin.get(), "libpq");
        resetAdds(admin.get());
        // Each transport's own ceiling: an add is four calls, each at least a bare echo of a
        // count's size on that transport.
        std::vector<double> echoCalls;
        std::vector<int> echoFailed(routes.size());
        for (size_t r = 0; r < routes.size(); ++r) {
            const WireSizes wire = onWire(routes[r], countSizes);
            echoCalls.push_back(addsPerSecond(
                clients,
                [&](int c, int) {
                    echoes[r][size_t(c)]->call(wire.request, wire.reply);
                    return true;
                },
                echoFailed[r]));
        }
        std::printf("  %2d client%s: libpq %7.1f adds/s%s\n",
                    clients,
                    clients == 1 ? " " : "s",
                    direct,
                    directFailed ? qPrintable(QStringLiteral(" (%1 failed)").arg(directFailed))
                                 : "");
        for (size_t r = 0; r < routes.size(); ++r) {
            std::printf("    server, %-5s %7.1f adds/s, ratio %.2f (target at least 0.5)%s\n",
                        qPrintable(routes[r].protocol + QLatin1Char(':')),
                        viaServer[r],
                        viaServer[r] / direct,
                        serverFailed[r]
                            ? qPrintable(QStringLiteral(" (%1 failed)").arg(serverFailed[r]))
                            : "");
            std::printf(
                "      %s %8.0f calls/s: at most %7.1f adds/s of four calls%s\n",
                routes[r].floorName(),
                echoCalls[r],
                echoCalls[r] / 4.0,
                echoFailed[r] ? qPrintable(QStringLiteral(" (%1 failed)").arg(echoFailed[r])) : "");
        }
    }
}

// One client's add, one at a time, under an area of a small group and under one of a large group.
void measureAddByGroupSize(const BenchServer &server, const QString &password, const QString &url)
{
    const PgConnPtr admin = connectOrDie(url);
    constexpr int kAdds = 200;
    std::printf("one add through rulfex-server (count, probe, check, insert), median of %d:\n",
                kAdds);
    for (const Route &route : server.routes()) {
        const std::unique_ptr<MenuDesk> desk = route.desk(password);
        for (auto [group, rows] :
             {std::pair {kGroup, kMenuRows}, std::pair {kLargeGroup, kLargeRows}}) {
            const QString parent = segment(5);
            std::vector<qint64> samples;
            for (int n = 0; n < kAdds; ++n) {
                samples.push_back(elapsedOf([&] {
                    if (!desk->addNode(group, parent, QStringLiteral("ALTA %1").arg(n), 10)
                             .accepted)
                        die(QStringLiteral("an add was refused"));
                }));
            }
            execOrDie(admin.get(),
                      QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = %1 AND nom_menu LIKE "
                                     "'ALTA %%'")
                          .arg(group));
            std::printf("  %-5s in a group of %6d nodes: %8.1f us\n",
                        qPrintable(route.protocol + QLatin1Char(':')),
                        rows,
                        median(samples) / 1000.0);
        }
    }
}

// One add's four calls timed apart (count, probe, accept check, the insert's apply), under an
// area of the small group: where an add's time goes, call by call.
void measureAddCalls(const BenchServer &server, const QString &password, const QString &url)
{
    const PgConnPtr admin = connectOrDie(url);
    constexpr int kAdds = 200;
    const auto removeAdded = [&] {
        execOrDie(
            admin.get(),
            QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = %1 AND nom_menu LIKE 'ALTA %%'")
                .arg(kGroup));
        execOrDie(admin.get(),
                  QStringLiteral("DELETE FROM gn_hmenu WHERE cod_gusu = %1").arg(kGroup));
    };
    const QString parent = segment(6);
    std::printf("one add's calls through rulfex-server, median of %d:\n", kAdds);
    for (const Route &route : server.routes()) {
        const std::unique_ptr<MenuDesk> desk = route.desk(password);
        std::vector<qint64> count, probe, check, apply;
        for (int n = 0; n < kAdds; ++n) {
            int children = 0;
            count.push_back(elapsedOf([&] { children = desk->countChildren(kGroup, parent); }));
            const QString code = parent + segment(children + 1);
            bool taken = true;
            probe.push_back(elapsedOf([&] { taken = desk->nodeExists(kGroup, code); }));
            check.push_back(elapsedOf([&] { taken = taken || desk->nodeExists(kGroup, code); }));
            if (taken)
                die(QStringLiteral("the proposed code %1 is taken").arg(code));
            const MenuRow row
                = desk->newRow(kGroup, code, QStringLiteral("ALTA %1").arg(n), parent);
            apply.push_back(elapsedOf([&] { desk->insert(row); }));
        }
        removeAdded();
        std::printf("  %-5s count %.1f us, probe %.1f us, check %.1f us, apply %.1f us\n",
                    qPrintable(route.protocol + QLatin1Char(':')),
                    median(count) / 1000.0,
                    median(probe) / 1000.0,
                    median(check) / 1000.0,
                    median(apply) / 1000.0);
    }
    // The apply's own share: the server's storage call, in this process, without the network.
    const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(url);
    const QString storageParent = segment(7);
    const std::unique_ptr<MenuDesk> desk = server.routes().front().desk(password);
    std::vector<qint64> stored;
    for (int n = 0; n < kAdds; ++n) {
        const MenuRow row = desk->newRow(kGroup,
                                         storageParent + segment(n + 101),
                                         QStringLiteral("ALTA %1").arg(n),
                                         storageParent);
        const rulfex::RowChange change = menuRowChange(rulfex::ChangeKind::Insert, nullptr, &row);
        stored.push_back(
            elapsedOf([&] { rulfex::server::applyMenuChange(*storage, change, kUser); }));
    }
    removeAdded();
    std::printf("  (the apply's storage call alone, in process: %.1f us)\n",
                median(stored) / 1000.0);
}

// -- Idle sessions

long statusKb(qint64 pid, const char *key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// The backends of the benchmark's database other than the one asking.
long backendCount(PGconn *conn)
{
    PGresult *result = PQexec(conn,
                              "SELECT count(*) - 1 FROM pg_stat_activity WHERE datname = "
                              "current_database()");
    const bool ok = PQresultStatus(result) == PGRES_TUPLES_OK;
    const long count = ok ? std::atol(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    if (!ok)
        die(QStringLiteral("pg_stat_activity: %1").arg(QString::fromUtf8(PQerrorMessage(conn))));
    return count;
}

void idleSessionsOver(const BenchServer &server,
                      const Route &route,
                      const QString &password,
                      const char *database,
                      PGconn *backends)
{
    const long before = statusKb(server.pid(), "VmRSS:");
    const long backendsBefore = backends ? backendCount(backends) : 0;
    std::vector<std::unique_ptr<MenuDesk>> sessions;
    QString refusal;
    try {
        for (int i = 0; i < kIdleSessions; ++i)
            sessions.push_back(route.desk(password));
    } catch (const rulfex::Exception &error) {
        // Reported, not fatal: how many sessions the server holds is the figure asked for.
        refusal = error.message();
    }
    if (!refusal.isEmpty())
        std::printf("rulfex-server (%s, %s) refused session %zu of %d: %s\n",
                    database,
                    qPrintable(route.protocol),
                    sessions.size() + 1,
                    kIdleSessions,
                    qPrintable(refusal));
    const long backendsSignedIn = backends ? backendCount(backends) : 0;
    // Each session reads once, as a desk does when it opens; then it sits idle.
    int failedReads = 0;
    QString readFailure;
    for (const auto &session : sessions) {
        try {
            if (session->readMenu(kGroup).isEmpty())
                die(QStringLiteral("an idle session read no rows"));
        } catch (const rulfex::Exception &error) {
            ++failedReads;
            readFailure = error.message();
        }
    }
    if (failedReads > 0)
        std::printf("  %d of the sessions could not read: %s\n",
                    failedReads,
                    qPrintable(readFailure.left(160)));
    const long after = statusKb(server.pid(), "VmRSS:");
    const long peak = statusKb(server.pid(), "VmHWM:");
    std::printf("rulfex-server (%s) with %zu idle sessions over %s: resident %.1f MB (%.1f MB "
                "before them), peak %.1f MB\n",
                database,
                sessions.size(),
                qPrintable(route.protocol),
                after / 1024.0,
                before / 1024.0,
                peak / 1024.0);
    if (!backends)
        return;
    const long backendsAfter = backendCount(backends);
    std::printf("  PostgreSQL backends of the database: %ld after the reads, %ld signed in "
                "(%ld before them)\n",
                backendsAfter,
                backendsSignedIn,
                backendsBefore);
    // The sessions share the server's pool: a reading connection is two backends (the server's
    // own and the reader's), a writing one is one.
    const rulfex::server::PoolSizes pool;
    const long bound = 2L * pool.readers + pool.writers;
    if (backendsAfter > bound)
        die(QStringLiteral("rulfex-server holds %1 backends, more than its pool's %2")
                .arg(backendsAfter)
                .arg(bound));
}

// The sessions of one protocol, then those of the next: each signs in, reads once and sits idle,
// and is gone before the next protocol's.
void measureIdleSessions(const BenchServer &server,
                         const QString &password,
                         const char *database,
                         PGconn *backends)
{
    for (const Route &route : server.routes())
        idleSessionsOver(server, route, password, database, backends);
}
struct Databases
{
    PgCluster cluster;
    QTemporaryDir dir;
    QString url;
    QString sqlitePath;
};

void prepareDatabases(Databases &dbs, const QString &password)
{
    QString error;
    if (!dbs.cluster.start(error) || !dbs.cluster.createDatabase(QStringLiteral("bench"), error))
        die(error);
    if (!dbs.dir.isValid())
        die(QStringLiteral("no temporary folder"));
    dbs.url = dbs.cluster.url(QStringLiteral("bench"));
    dbs.sqlitePath = dbs.dir.filePath(QStringLiteral("bench.sqlite"));
    for (const QString &database : {dbs.url, dbs.sqlitePath})
        runServerTool({QStringLiteral("init"), QStringLiteral("--db"), database});
    const PgConnPtr conn = connectOrDie(dbs.url);
    sqlite3 *lite = nullptr;
    if (sqlite3_open(dbs.sqlitePath.toUtf8().constData(), &lite) != SQLITE_OK)
        die(QStringLiteral("sqlite3 open"));
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> liteOwner(lite, &sqlite3_close);
    for (const QString &statement : seedStatements()) {
        execOrDie(conn.get(), statement);
        char *message = nullptr;
        if (sqlite3_exec(lite, statement.toUtf8().constData(), nullptr, nullptr, &message)
            != SQLITE_OK) {
            const QString text = QString::fromUtf8(message);
            sqlite3_free(message);
            die(QStringLiteral("sqlite3: %1").arg(text));
        }
    }
    execOrDie(conn.get(), QStringLiteral("VACUUM ANALYZE"));
    for (const QString &database : {dbs.url, dbs.sqlitePath})
        addBenchUser(database, password);
}

} // namespace

// Each transport alone: the echo's latency at a count's and a read's sizes, and its calls per
// second with 1, 4 and 16 clients, each on a connection of its own.
void measureEchoAlone(const EchoServerProcess &echoServer)
{
    constexpr int kEchoCalls = 2000;
    struct Floor
    {
        const char *name;
        bool tcp;
    };
    for (const Floor floor : {Floor {"bare gRPC echo", false}, Floor {"bare TCP echo", true}}) {
        const auto connect = [&]() -> std::unique_ptr<EchoCaller> {
            if (floor.tcp)
                return std::make_unique<TcpEchoClient>(echoServer.tcpPort());
            return std::make_unique<EchoClient>(echoServer.address());
        };
        const std::unique_ptr<EchoCaller> echo = connect();
        std::printf("%s alone, median of %d:\n", floor.name, kEchoCalls);
        for (WireSizes messages : {WireSizes {160, 21}, WireSizes {122, 10032}}) {
            const WireSizes wire = floor.tcp ? inTcpFrames(messages) : messages;
            std::vector<qint64> samples;
            for (int i = 0; i < kWarmUp + kEchoCalls; ++i) {
                const qint64 t = elapsedOf([&] { echo->call(wire.request, wire.reply); });
                if (i >= kWarmUp)
                    samples.push_back(t);
            }
            std::printf("  %5d B request, %6d B reply: %8.1f us\n",
                        wire.request,
                        wire.reply,
                        median(samples) / 1000.0);
        }
        const WireSizes count = floor.tcp ? inTcpFrames({160, 21}) : WireSizes {160, 21};
        for (int clients : {1, 4, 16}) {
            std::vector<std::unique_ptr<EchoCaller>> echoes;
            for (int c = 0; c < clients; ++c)
                echoes.push_back(connect());
            int failed = 0;
            const double calls = addsPerSecond(
                clients,
                [&](int c, int) {
                    echoes[size_t(c)]->call(count.request, count.reply);
                    return true;
                },
                failed);
            std::printf("  %2d client%s: %8.0f calls/s%s\n",
                        clients,
                        clients == 1 ? " " : "s",
                        calls,
                        failed ? qPrintable(QStringLiteral(" (%1 failed)").arg(failed)) : "");
        }
    }
}

int main(int argc, char **argv)
{
    // The second process of the echo: the transports alone, nothing of the benchmark's own.
    if (argc == 2 && std::strcmp(argv[1], "echo-server") == 0)
        return runEchoServer();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rulfex::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    rulfex::registerGrpcProtocol();
    rulfex::registerTcpProtocol();
    if (app.arguments().value(1) == QLatin1String("echo")) {
        try {
            const EchoServerProcess echoServer(app.applicationFilePath());
            measureEchoAlone(echoServer);
            return 0;
        } catch (const std::exception &failure) {
            std::fprintf(stderr, "bench_network: %s\n", failure.what());
            return 3;
        }
    }
    try {
        const QString password = randomPassword();
        Databases dbs;
        prepareDatabases(dbs, password);
        BenchServer server(dbs.url);
        const EchoServerProcess echoServer(app.applicationFilePath());
        // "open" or "adds" runs one half alone, "calls" only the PostgreSQL read and count (for
        // a profiler: no sign-in of many sessions hides their calls); nothing runs both halves.
        const QString only = app.arguments().value(1);
        if (only == QLatin1String("calls")) {
            measurePgOpen(server, password, dbs.url, echoServer);
        } else if (only != QLatin1String("adds")) {
            measurePgOpen(server, password, dbs.url, echoServer);
            const PgConnPtr watcher = connectOrDie(dbs.url);
            measureIdleSessions(server, password, "PostgreSQL", watcher.get());
            measureSqliteOpen(password, dbs.sqlitePath, echoServer);
        }
        if (only != QLatin1String("open") && only != QLatin1String("calls")) {
            measureAdds(server, password, dbs.url, echoServer);
            measureAddByGroupSize(server, password, dbs.url);
            measureAddCalls(server, password, dbs.url);
        }
        server.stop();
    } catch (const rulfex::Exception &failure) {
        std::fprintf(stderr, "bench_network: %s\n", qPrintable(failure.message()));
        return 1;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "bench_network: %s\n", failure.what());
        return 3;
    }
    return 0;
}
