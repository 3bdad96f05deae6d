// The network path against the bare client libraries, in one run on one throwaway cluster:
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
// Beside each call through the server runs gRPC's own floor: a bare unary echo to a second
// process of this program, on the binding's channel and server settings, with a request and a
// reply of that call's sizes on the wire.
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
#include "server/MenuRowApply.h"
#include "server/MenuService.h"
#include "server/PgStorage.h"
#include "server/Providers.h"
#include "server/Storage.h"
#include "server/StoragePool.h"

#include <QCoreApplication>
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
#include <unistd.h>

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

// The idle sessions are all of one user, besides the session the read measures keep: the
// server's cap per user must let them all in.
QStringList idleSessionOptions()
{
    return {QStringLiteral("--max-sessions-per-user"), QString::number(kIdleSessions + 1)};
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

// The CPU time a process has spent so far (user and system, every thread), in microseconds.
double processCpuUs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read the CPU time of process %1").arg(pid));
    // The fields after the command's name, which is in parentheses and may hold spaces.
    const QByteArray line = stat.readAll();
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    const double ticks = fields.value(11).toDouble() + fields.value(12).toDouble();
    return ticks * 1e6 / double(sysconf(_SC_CLK_TCK));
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

// The allocator's count: one row, so what is left is the cost of a call itself.
void measureCount(const ServerProcess &server,
                  const QString &password,
                  PGconn *conn,
                  rulfex::server::Storage &storage,
                  rulfex::AppSession &session,
                  EchoClient &echo,
                  qint64 echoPid)
{
    MenuDesk desk(server.address(), kUser, password);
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
    const char *values[] = {"1", "001"};
    std::vector<qint64> viaServer, direct, viaEcho, viaStorage, viaService;
    double serverCpu = 0, echoCpu = 0;
    qint64 clientCpu = 0, echoClientCpu = 0, storageCpu = 0;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        if (i == kWarmUp) {
            serverCpu = -processCpuUs(server.pid());
            echoCpu = -processCpuUs(echoPid);
        }
        const qint64 cpuBefore = threadCpuNs();
        const qint64 a = elapsedOf([&] { desk.countChildren(kGroup, QStringLiteral("001")); });
        const qint64 cpuBetween = threadCpuNs();
        const qint64 b = elapsedOf([&] {
            PGresult *result = PQexecPrepared(conn, "count", 2, values, nullptr, nullptr, 0);
            const bool done = PQresultStatus(result) == PGRES_TUPLES_OK && PQntuples(result) == 1;
            PQclear(result);
            if (!done)
                die(QString::fromUtf8(PQerrorMessage(conn)));
        });
        const qint64 cpuEcho = threadCpuNs();
        const qint64 e = elapsedOf([&] { echo.call(sizes.request, sizes.reply); });
        const qint64 cpuAfter = threadCpuNs();
        const qint64 c = elapsedOf([&] { checkedStorageCount(storage); });
        const qint64 cpuStored = threadCpuNs();
        const qint64 s = elapsedOf([&] {
            const rulfex::ColumnPacket packet = session.getRecordColumns(
                QStringLiteral("DtsPTemporal"), MenuDesk::countStatement, countParams());
            if (packet.rowCount != 1)
                die(QStringLiteral("the service's count read %1 rows").arg(packet.rowCount));
        });
        if (i >= kWarmUp) {
            viaServer.push_back(a);
            direct.push_back(b);
            viaEcho.push_back(e);
            viaStorage.push_back(c);
            viaService.push_back(s);
            clientCpu += cpuBetween - cpuBefore;
            echoClientCpu += cpuAfter - cpuEcho;
            storageCpu += cpuStored - cpuAfter;
        }
    }
    serverCpu += processCpuUs(server.pid());
    echoCpu += processCpuUs(echoPid);
    std::printf("the allocator's count (one row), median of %d:\n", kRuns);
    std::printf("  through rulfex-server:          %9.1f us (CPU a call: the server %.0f us, the "
                "client's thread %.0f us)\n",
                median(viaServer) / 1000.0,
                serverCpu / kRuns,
                clientCpu / 1000.0 / kRuns);
    std::printf("  (its session's call in process, pool and check included: %.1f us)\n",
                median(viaService) / 1000.0);
    std::printf("  (its storage call with the user's check, in process: %.1f us, %.0f us of CPU)\n",
                median(viaStorage) / 1000.0,
                storageCpu / 1000.0 / kRuns);
    std::printf("  bare gRPC echo (%d B request, %d B reply): %.1f us (CPU a call: its server %.0f "
                "us, the client's thread %.0f us)\n",
                sizes.request,
                sizes.reply,
                median(viaEcho) / 1000.0,
                echoCpu / kRuns,
                echoClientCpu / 1000.0 / kRuns);
    std::printf("  libpq, prepared:                %9.1f us\n", median(direct) / 1000.0);
}

void measureIdleSessions(const ServerProcess &server,
                         const QString &password,
                         const char *database,
                         PGconn *backends);

struct Sides
{
    std::function<void()> server;
    std::function<void()> storage;
    std::function<void()> direct;
    std::function<void()> checkedStorage;
    std::function<void()> echo; // gRPC alone, with the read's sizes
    WireSizes echoSizes;
};

// Blocks of consecutive calls of each side in turn; the first block of each is the warm-up.
void compareReads(const char *title, const Sides &sides, double target)
{
    std::vector<qint64> viaServer, viaStorage, direct, viaChecked, viaEcho;
    for (int round = 0; round < kRounds; ++round) {
        for (auto [work, samples] : {std::pair {&sides.server, &viaServer},
                                     std::pair {&sides.storage, &viaStorage},
                                     std::pair {&sides.direct, &direct},
                                     std::pair {&sides.checkedStorage, &viaChecked},
                                     std::pair {&sides.echo, &viaEcho}}) {
            for (int i = 0; i < kBlock; ++i) {
                const qint64 t = elapsedOf(*work);
                if (round > 0)
                    samples->push_back(t);
            }
        }
    }
    const double server_us = median(viaServer) / 1000.0;
    const double direct_us = median(direct) / 1000.0;
    std::printf(
        "%s, warm (median of %d calls in blocks of %d):\n", title, (kRounds - 1) * kBlock, kBlock);
    std::printf("  through rulfex-server:          %9.1f us\n", server_us);
    std::printf("  (its storage call, in process:  %9.1f us)\n", median(viaStorage) / 1000.0);
    std::printf("  (the same with the user's check:%9.1f us)\n", median(viaChecked) / 1000.0);
    std::printf("  (bare gRPC echo, %d B request, %d B reply: %.1f us)\n",
                sides.echoSizes.request,
                sides.echoSizes.reply,
                median(viaEcho) / 1000.0);
    std::printf("  bare client library:            %9.1f us\n", direct_us);
    std::printf("  ratio:                          %9.2f (target under %.1f)\n",
                server_us / direct_us,
                target);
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

void measurePgOpen(const ServerProcess &server,
                   const QString &password,
                   const QString &url,
                   EchoClient &echo,
                   qint64 echoPid)
{
    const QByteArray statement
        = rulfex::server::toPositional(MenuDesk::reloadStatement,
                                       rulfex::server::SqlDialect::PostgreSql)
              .text.toUtf8();
    const QByteArray group = QByteArray::number(kGroup);
    const char *values[] = {group.constData()};

    // Cold: a new connection's first read, the connection itself timed apart.
    std::unique_ptr<MenuDesk> desk;
    const qint64 signIn
        = elapsedOf([&] { desk = std::make_unique<MenuDesk>(server.address(), kUser, password); });
    const qint64 firstServer = elapsedOf([&] { serverOpen(*desk); });
    std::unique_ptr<PgDirect> direct;
    const qint64 connect
        = elapsedOf([&] { direct = std::make_unique<PgDirect>(url, statement, 1); });
    const qint64 firstDirect = elapsedOf([&] { direct->read(values, kMenuRows); });
    std::printf("read one group's menu (%d rows) on PostgreSQL, cold:\n", kMenuRows);
    std::printf("  through rulfex-server: sign-in %.1f ms, first read %.1f us\n",
                signIn / 1e6,
                firstServer / 1000.0);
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
    compareReads("read one group's menu on PostgreSQL",
                 {[&] { serverOpen(*desk); },
                  [&] { storageOpen(*storage); },
                  [&] { direct->read(values, kMenuRows); },
                  [&] { checkedStorageOpen(*storage); },
                  [&] { echo.call(sizes.request, sizes.reply); },
                  sizes},
                 2.0);
    measureDecode(*storage);
    measureCount(server, password, direct->connection(), *storage, *session, echo, echoPid);
}

void measureSqliteOpen(const QString &password, const QString &path, EchoClient &echo)
{
    ServerProcess server(QStringLiteral(RULFEX_SERVER_PROGRAM));
    QString error;
    if (!server.start(path, 0, error, idleSessionOptions()))
        die(error);
    const QByteArray statement = rulfex::server::toPositional(MenuDesk::reloadStatement,
                                                              rulfex::server::SqlDialect::Sqlite)
                                     .text.toUtf8();
    std::unique_ptr<MenuDesk> desk;
    const qint64 signIn
        = elapsedOf([&] { desk = std::make_unique<MenuDesk>(server.address(), kUser, password); });
    const qint64 firstServer = elapsedOf([&] { serverOpen(*desk); });
    std::unique_ptr<SqliteDirect> direct;
    const qint64 open
        = elapsedOf([&] { direct = std::make_unique<SqliteDirect>(path, statement); });
    const qint64 firstDirect = elapsedOf([&] { direct->read(kGroup, kMenuRows); });
    std::printf("read one group's menu (%d rows) on SQLite, cold:\n", kMenuRows);
    std::printf("  through rulfex-server: sign-in %.1f ms, first read %.1f us\n",
                signIn / 1e6,
                firstServer / 1000.0);
    std::printf("  sqlite3: open and prepare %.1f ms, first read %.1f us\n",
                open / 1e6,
                firstDirect / 1000.0);

    const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(path);
    const WireSizes sizes = readWireSizes(
        *storage, QStringLiteral("DtsPGnGmenu"), MenuDesk::reloadStatement, readParams());
    compareReads("read one group's menu on SQLite",
                 {[&] { serverOpen(*desk); },
                  [&] { storageOpen(*storage); },
                  [&] { direct->read(kGroup, kMenuRows); },
                  [&] { checkedStorageOpen(*storage); },
                  [&] { echo.call(sizes.request, sizes.reply); },
                  sizes},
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

void measureAdds(const ServerProcess &server,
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
    for (int clients : {1, 4, 16}) {
        std::vector<std::unique_ptr<MenuDesk>> desks;
        std::vector<std::unique_ptr<PgAdder>> adders;
        std::vector<std::unique_ptr<EchoClient>> echoes;
        for (int c = 0; c < clients; ++c) {
            desks.push_back(std::make_unique<MenuDesk>(server.address(), kUser, password));
            adders.push_back(std::make_unique<PgAdder>(url));
            echoes.push_back(std::make_unique<EchoClient>(echoServer.address()));
        }
        resetAdds(admin.get());
        int serverFailed = 0, directFailed = 0;
        const double viaServer = addsPerSecond(
            clients,
            [&](int c, int n) {
                return desks[size_t(c)]
                    ->addNode(kAddGroup, addParent(c), QStringLiteral("ALTA %1").arg(n), 10)
                    .accepted;
            },
            serverFailed);
        checkAdds(admin.get(), "the server");
        resetAdds(admin.get());
        const double direct = addsPerSecond(
            clients,
            [&](int c, int n) {
                return adders[size_t(c)]->add(
                    kAddGroup, addParent(c), QStringLiteral("ALTA %1").arg(n));
            },
            directFailed);
        checkAdds(admin.get(), "libpq");
        resetAdds(admin.get());
        // gRPC's own ceiling: an add is four calls, each at least a bare echo of a count's size.
        int echoFailed = 0;
        const double echoCalls = addsPerSecond(
            clients,
            [&](int c, int) {
                echoes[size_t(c)]->call(countSizes.request, countSizes.reply);
                return true;
            },
            echoFailed);
        std::printf("  %2d client%s: server %7.1f adds/s, libpq %7.1f adds/s, ratio %.2f (target "
                    "at least 0.5)%s\n",
                    clients,
                    clients == 1 ? " " : "s",
                    viaServer,
                    direct,
                    viaServer / direct,
                    serverFailed || directFailed ? qPrintable(
                        QStringLiteral(" (%1 and %2 failed)").arg(serverFailed).arg(directFailed))
                                                 : "");
        std::printf("             bare gRPC echo %8.0f calls/s: at most %7.1f adds/s of four "
                    "calls%s\n",
                    echoCalls,
                    echoCalls / 4.0,
                    echoFailed ? qPrintable(QStringLiteral(" (%1 failed)").arg(echoFailed)) : "");
    }
}

// One client's add, one at a time, under an area of a small group and under one of a large group.
void measureAddByGroupSize(const ServerProcess &server, const QString &password, const QString &url)
{
    const PgConnPtr admin = connectOrDie(url);
    MenuDesk desk(server.address(), kUser, password);
    constexpr int kAdds = 200;
    std::printf("one add through rulfex-server (count, probe, check, insert), median of %d:\n",
                kAdds);
    for (auto [group, rows] :
         {std::pair {kGroup, kMenuRows}, std::pair {kLargeGroup, kLargeRows}}) {
        const QString parent = segment(5);
        std::vector<qint64> samples;
        for (int n = 0; n < kAdds; ++n) {
            samples.push_back(elapsedOf([&] {
                if (!desk.addNode(group, parent, QStringLiteral("ALTA %1").arg(n), 10).accepted)
                    die(QStringLiteral("an add was refused"));
            }));
        }
        execOrDie(admin.get(),
                  QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = %1 AND nom_menu LIKE "
                                 "'ALTA %%'")
                      .arg(group));
        std::printf("  in a group of %6d nodes: %8.1f us\n", rows, median(samples) / 1000.0);
    }
}

// One add's four calls timed apart (count, probe, accept check, the insert's apply), under an
// area of the small group: where an add's time goes, call by call.
void measureAddCalls(const ServerProcess &server, const QString &password, const QString &url)
{
    const PgConnPtr admin = connectOrDie(url);
    MenuDesk desk(server.address(), kUser, password);
    constexpr int kAdds = 200;
    const QString parent = segment(6);
    std::vector<qint64> count, probe, check, apply;
    for (int n = 0; n < kAdds; ++n) {
        int children = 0;
        count.push_back(elapsedOf([&] { children = desk.countChildren(kGroup, parent); }));
        const QString code = parent + segment(children + 1);
        bool taken = true;
        probe.push_back(elapsedOf([&] { taken = desk.nodeExists(kGroup, code); }));
        check.push_back(elapsedOf([&] { taken = taken || desk.nodeExists(kGroup, code); }));
        if (taken)
            die(QStringLiteral("the proposed code %1 is taken").arg(code));
        const MenuRow row = desk.newRow(kGroup, code, QStringLiteral("ALTA %1").arg(n), parent);
        apply.push_back(elapsedOf([&] { desk.insert(row); }));
    }
    // The apply's own share: the server's storage call, in this process, without the network.
    const std::unique_ptr<rulfex::server::Storage> storage = rulfex::server::openStorage(url);
    const QString storageParent = segment(7);
    std::vector<qint64> stored;
    for (int n = 0; n < kAdds; ++n) {
        const MenuRow row = desk.newRow(kGroup,
                                        storageParent + segment(n + 101),
                                        QStringLiteral("ALTA %1").arg(n),
                                        storageParent);
        const rulfex::RowChange change = menuRowChange(rulfex::ChangeKind::Insert, nullptr, &row);
        stored.push_back(
            elapsedOf([&] { rulfex::server::applyMenuChange(*storage, change, kUser); }));
    }
    execOrDie(admin.get(),
              QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = %1 AND nom_menu LIKE 'ALTA %%'")
                  .arg(kGroup));
    execOrDie(admin.get(), QStringLiteral("DELETE FROM gn_hmenu WHERE cod_gusu = %1").arg(kGroup));
    std::printf("one add's calls through rulfex-server, median of %d: count %.1f us, probe %.1f "
                "us, check %.1f us, apply %.1f us (its storage call alone %.1f us)\n",
                kAdds,
                median(count) / 1000.0,
                median(probe) / 1000.0,
                median(check) / 1000.0,
                median(apply) / 1000.0,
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

void measureIdleSessions(const ServerProcess &server,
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
            sessions.push_back(std::make_unique<MenuDesk>(server.address(), kUser, password));
    } catch (const rulfex::Exception &error) {
        // Reported, not fatal: how many sessions the server holds is the figure asked for.
        refusal = error.message();
    }
    if (!refusal.isEmpty())
        std::printf("rulfex-server (%s) refused session %zu of %d: %s\n",
                    database,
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
    std::printf("rulfex-server (%s) with %zu idle sessions: resident %.1f MB (%.1f MB before "
                "them), peak %.1f MB\n",
                database,
                sessions.size(),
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

// gRPC alone: the echo's latency at a count's and a read's sizes, and its calls per second with
// 1, 4 and 16 clients, each on a channel of its own.
void measureEchoAlone(const EchoServerProcess &echoServer)
{
    constexpr int kEchoCalls = 2000;
    EchoClient echo(echoServer.address());
    std::printf("bare gRPC echo alone, median of %d:\n", kEchoCalls);
    for (auto [request, reply] : {std::pair {160, 21}, std::pair {122, 10032}}) {
        std::vector<qint64> samples;
        for (int i = 0; i < kWarmUp + kEchoCalls; ++i) {
            const qint64 t = elapsedOf([&] { echo.call(request, reply); });
            if (i >= kWarmUp)
                samples.push_back(t);
        }
        std::printf(
            "  %5d B request, %6d B reply: %8.1f us\n", request, reply, median(samples) / 1000.0);
    }
    for (int clients : {1, 4, 16}) {
        std::vector<std::unique_ptr<EchoClient>> echoes;
        for (int c = 0; c < clients; ++c)
            echoes.push_back(std::make_unique<EchoClient>(echoServer.address()));
        int failed = 0;
        const double calls = addsPerSecond(
            clients,
            [&](int c, int) {
                echoes[size_t(c)]->call(160, 21);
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

int main(int argc, char **argv)
{
    // The second process of the echo: gRPC alone, nothing of the benchmark's own.
    if (argc == 2 && std::strcmp(argv[1], "echo-server") == 0)
        return runEchoServer();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    rulfex::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    rulfex::registerGrpcProtocol();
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
        ServerProcess server(QStringLiteral(RULFEX_SERVER_PROGRAM));
        QString error;
        if (!server.start(dbs.url, 0, error, idleSessionOptions()))
            die(error);
        const EchoServerProcess echoServer(app.applicationFilePath());
        EchoClient echo(echoServer.address());
        // "open" or "adds" runs one half alone, "calls" only the PostgreSQL read and count (for
        // a profiler: no sign-in of many sessions hides their calls); nothing runs both halves.
        const QString only = app.arguments().value(1);
        if (only == QLatin1String("calls")) {
            measurePgOpen(server, password, dbs.url, echo, echoServer.pid());
        } else if (only != QLatin1String("adds")) {
            measurePgOpen(server, password, dbs.url, echo, echoServer.pid());
            const PgConnPtr watcher = connectOrDie(dbs.url);
            measureIdleSessions(server, password, "PostgreSQL", watcher.get());
            measureSqliteOpen(password, dbs.sqlitePath, echo);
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
