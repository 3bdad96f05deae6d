// The network path against PostgreSQL itself, in one run on one throwaway cluster:
//
// 1. Opening one group's menu (the tree's reload statement, 200 rows) through rulfex-server,
//    against the same statement run directly with libpq on the same database. Prints both
//    medians and their ratio (the target is under 2).
// 2. Adds per second with 1, 4 and 16 clients, each add done as the add command does it (count,
//    probe, check, insert), each client under a parent of its own.
//
// The client is this program, as the host would be: it reads the local zone once, as the host
// does, and takes the records as a dataset's open takes them (typed values, one list per row).
//
// Run: build/bin/bench_network [open|adds]  (starts and stops its own cluster and rulfex-server)

#include "tests/network/MenuDesk.h"
#include "tests/support/PgCluster.h"
#include "tests/support/ServerProcess.h"

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"
#include "server/PgStorage.h"
#include "server/Providers.h"
#include "server/Storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <latch>
#include <thread>

namespace {

constexpr int kGroup = 1;
constexpr int kMenuRows = 200;
constexpr int kWarmUp = 30;
constexpr int kRuns = 400;
constexpr int kAddSeconds = 3;
const QString kUser = QStringLiteral("bench");

struct PgConnDeleter
{
    void operator()(PGconn *conn) const { PQfinish(conn); }
};
using PgConnPtr = std::unique_ptr<PGconn, PgConnDeleter>;

[[noreturn]] void die(const QString &message)
{
    std::fprintf(stderr, "bench_network: %s\n", qPrintable(message));
    std::exit(1);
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

// One group of 200 nodes: 10 areas of 19 submenus each.
void seedMenu(PGconn *conn)
{
    execOrDie(conn,
              QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'Bench')"));
    QStringList values;
    for (int area = 1; values.size() < kMenuRows; ++area) {
        const QString areaCode = QStringLiteral("%1").arg(area, 3, 10, QChar(u'0'));
        values.append(
            QStringLiteral("(1, '%1', 'AREA %1', '0', NULL, 'bench', now(), 'A')").arg(areaCode));
        for (int sub = 1; sub <= 19 && values.size() < kMenuRows; ++sub)
            values.append(
                QStringLiteral("(1, '%1%2', 'SUBMENU %1%2', '%1', 'PRG%2', 'bench', now(), 'A')")
                    .arg(areaCode)
                    .arg(sub, 3, 10, QChar(u'0')));
    }
    execOrDie(conn,
              QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                             "cod_prog, act_usua, act_hora, act_esta) VALUES ")
                  + values.join(QStringLiteral(", ")));
}

double median(std::vector<qint64> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? double(values[n / 2]) : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The same statement straight to PostgreSQL, every value read as the server reads it (as text).
qint64 directOpen(PGconn *conn, const QByteArray &statement)
{
    QElapsedTimer clock;
    clock.start();
    const QByteArray group = QByteArray::number(kGroup);
    const char *values[] = {group.constData()};
    PGresult *result
        = PQexecParams(conn, statement.constData(), 1, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != kMenuRows)
        die(QStringLiteral("direct read: %1").arg(QString::fromUtf8(PQresultErrorMessage(result))));
    qsizetype characters = 0;
    for (int r = 0; r < PQntuples(result); ++r) {
        for (int c = 0; c < PQnfields(result); ++c)
            characters
                += QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)).size();
    }
    PQclear(result);
    const qint64 elapsed = clock.nsecsElapsed();
    return characters > 0 ? elapsed : 0;
}

qint64 serverOpen(MenuDesk &desk)
{
    QElapsedTimer clock;
    clock.start();
    const rulfex::DataPacket packet = desk.client().getRecords(
        QStringLiteral("DtsPGnGmenu"),
        MenuDesk::reloadStatement,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}});
    if (packet.rows.size() != kMenuRows)
        die(QStringLiteral("server read %1 rows").arg(packet.rows.size()));
    return clock.nsecsElapsed();
}

// The server's own storage call, in this process: what rulfex-server does for the read (the
// records column by column, as they go on the wire), less the network binding.
qint64 storageOpen(rulfex::server::PgStorage &storage)
{
    static const rulfex::server::ProviderDef &provider
        = rulfex::server::providerNamed(QStringLiteral("DtsPGnGmenu"));
    QElapsedTimer clock;
    clock.start();
    const rulfex::ColumnPacket packet = storage.clientSelectColumns(
        MenuDesk::reloadStatement,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}},
        provider.tables,
        provider.name);
    if (packet.rowCount != kMenuRows)
        die(QStringLiteral("storage read %1 rows").arg(packet.rowCount));
    return clock.nsecsElapsed();
}

// The allocator's count: one row, so what is left is the cost of a call itself.
qint64 serverCount(MenuDesk &desk)
{
    QElapsedTimer clock;
    clock.start();
    desk.countChildren(kGroup, QStringLiteral("001"));
    return clock.nsecsElapsed();
}

qint64 directCount(PGconn *conn, const QByteArray &statement)
{
    QElapsedTimer clock;
    clock.start();
    const char *values[] = {"1", "001"};
    PGresult *result
        = PQexecParams(conn, statement.constData(), 2, nullptr, values, nullptr, nullptr, 0);
    if (PQresultStatus(result) != PGRES_TUPLES_OK || PQntuples(result) != 1)
        die(QStringLiteral("direct count: %1")
                .arg(QString::fromUtf8(PQresultErrorMessage(result))));
    PQclear(result);
    return clock.nsecsElapsed();
}

void measureCount(const ServerProcess &server, const QString &password, PGconn *conn)
{
    MenuDesk desk(server.address(), kUser, password);
    const QByteArray statement
        = rulfex::server::toPositional(MenuDesk::countStatement,
                                       rulfex::server::SqlDialect::PostgreSql)
              .text.toUtf8();
    std::vector<qint64> viaServer;
    std::vector<qint64> direct;
    for (int i = 0; i < kWarmUp + kRuns; ++i) {
        const qint64 a = serverCount(desk);
        const qint64 b = directCount(conn, statement);
        if (i >= kWarmUp) {
            viaServer.push_back(a);
            direct.push_back(b);
        }
    }
    std::printf("the allocator's count (one row), median of %d:\n", kRuns);
    std::printf("  through rulfex-server:          %9.1f us\n", median(viaServer) / 1000.0);
    std::printf("  libpq directly:                 %9.1f us\n", median(direct) / 1000.0);
}

void measureOpen(const ServerProcess &server, const QString &password, const QString &url)
{
    MenuDesk desk(server.address(), kUser, password);
    PgConnPtr conn(PQconnectdb(url.toUtf8().constData()));
    if (PQstatus(conn.get()) != CONNECTION_OK)
        die(QString::fromUtf8(PQerrorMessage(conn.get())));
    const QByteArray statement
        = rulfex::server::toPositional(MenuDesk::reloadStatement,
                                       rulfex::server::SqlDialect::PostgreSql)
              .text.toUtf8();
    rulfex::server::PgStorage storage(url);
    for (int i = 0; i < kWarmUp; ++i) {
        serverOpen(desk);
        storageOpen(storage);
        directOpen(conn.get(), statement);
    }
    // The two compared reads alternate, so that both see the same machine at the same moments;
    // the storage call alone, for the record, comes after.
    std::vector<qint64> viaServer;
    std::vector<qint64> direct;
    for (int i = 0; i < kRuns; ++i) {
        viaServer.push_back(serverOpen(desk));
        direct.push_back(directOpen(conn.get(), statement));
    }
    std::vector<qint64> viaStorage;
    for (int i = 0; i < kRuns; ++i)
        viaStorage.push_back(storageOpen(storage));
    const double server_us = median(viaServer) / 1000.0;
    const double storage_us = median(viaStorage) / 1000.0;
    const double direct_us = median(direct) / 1000.0;
    std::printf("open one group's menu (%d rows), median of %d:\n", kMenuRows, kRuns);
    std::printf("  through rulfex-server:          %9.1f us\n", server_us);
    std::printf("  (its storage call, in process:  %9.1f us)\n", storage_us);
    std::printf("  libpq directly:                 %9.1f us\n", direct_us);
    std::printf("  ratio:                          %9.2f (target under 2)\n",
                server_us / direct_us);
    measureCount(server, password, conn.get());
}

void measureAdds(const ServerProcess &server, const QString &password, int clients, int &parent)
{
    std::vector<std::unique_ptr<MenuDesk>> desks;
    std::vector<QString> parents;
    for (int c = 0; c < clients; ++c) {
        desks.push_back(std::make_unique<MenuDesk>(server.address(), kUser, password));
        parents.push_back(QStringLiteral("%1").arg(++parent + 100, 3, 10, QChar(u'0')));
    }
    std::atomic<int> accepted {0};
    std::atomic<int> failed {0};
    std::latch go(clients + 1);
    std::atomic<bool> stop {false};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
        threads.emplace_back([&, c] {
            go.arrive_and_wait();
            for (int n = 0; !stop.load(); ++n) {
                try {
                    const MenuDesk::AddOutcome outcome = desks[size_t(c)]->addNode(
                        kGroup, parents[size_t(c)], QStringLiteral("ALTA %1").arg(n), 10);
                    outcome.accepted ? ++accepted : ++failed;
                } catch (const rulfex::Exception &) {
                    ++failed;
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
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("  %2d client%s: %7.1f adds/s%s\n",
                clients,
                clients == 1 ? " " : "s",
                accepted.load() / seconds,
                failed.load() ? qPrintable(QStringLiteral(" (%1 failed)").arg(failed.load())) : "");
}

} // namespace

int main(int argc, char **argv)
{
    rulfex::readLocalZoneOnce();
    QCoreApplication app(argc, argv);
    rulfex::registerGrpcProtocol();

    PgCluster cluster;
    QString error;
    if (!cluster.start(error) || !cluster.createDatabase(QStringLiteral("bench"), error))
        die(error);
    const QString url = cluster.url(QStringLiteral("bench"));
    runServerTool({QStringLiteral("init"), QStringLiteral("--db"), url});
    {
        PgConnPtr conn(PQconnectdb(url.toUtf8().constData()));
        if (PQstatus(conn.get()) != CONNECTION_OK)
            die(QString::fromUtf8(PQerrorMessage(conn.get())));
        seedMenu(conn.get());
    }
    const QString password = randomPassword();
    runServerTool({QStringLiteral("user"),
                   QStringLiteral("add"),
                   QStringLiteral("--db"),
                   url,
                   QStringLiteral("--user"),
                   kUser,
                   QStringLiteral("--name"),
                   kUser,
                   QStringLiteral("--group"),
                   QString::number(kGroup),
                   QStringLiteral("--password-stdin")},
                  password.toUtf8() + '\n');

    ServerProcess server(QStringLiteral(RULFEX_SERVER_PROGRAM));
    if (!server.start(url, 0, error))
        die(error);
    try {
        // "open" or "adds" runs one half alone (for a profiler); nothing runs both.
        const QString only = app.arguments().value(1);
        if (only != QLatin1String("adds"))
            measureOpen(server, password, url);
        if (only != QLatin1String("open")) {
            std::printf("adds per second (count, probe, check, insert; a parent per client):\n");
            int parent = 0;
            for (int clients : {1, 4, 16})
                measureAdds(server, password, clients, parent);
        }
    } catch (const rulfex::Exception &failure) {
        die(failure.message());
    }
    server.stop();
    cluster.stop();
    return 0;
}
