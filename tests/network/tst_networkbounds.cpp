// Work that one client statement may cost a rulfex-server process, on SQLite and on PostgreSQL:
// cartesian joins are refused by the server (not by the client giving up) while other clients are
// served, the server's memory stays far below what the join would need, a statement past its time
// or whose client stopped waiting is stopped at once, and the same session reads again. SIGTERM
// ends a server in the middle of a long statement, and a second server on a port in use is
// refused.

#include "tests/remote/RawWire.h"
#include "tests/support/CrossJoin.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestBackend.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <QFile>
#include <QProcess>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>

#include <future>

using namespace std::chrono_literals;

namespace {

constexpr int kMenuRows = 35; // a join of five copies: 52 million rows
// Given to the shared servers by serve() and repeated in the refusal text that the time limit test
// expects, so both follow this value.
constexpr int kStatementSeconds = 3;
constexpr qint64 kMemoryBoundKiB = 1024 * 1024; // the joins below would need tens of GiB
const QString kProvider = QStringLiteral("DtsPGnGmenu");
// serve() puts all its menu rows in group 1, so this read returns kMenuRows rows; the tests use it
// to see that a session still works.
const QString kMenuRead = QStringLiteral("select * from gn_gmenu where cod_gusu = 1");

QString joinOf(int copies, const QString &selected)
{
    return crossJoin(QStringLiteral("gn_gmenu"), copies, selected);
}

// A value of /proc/PID/status in KiB ("VmHWM", "VmRSS"); -1 when it cannot be read.
qint64 processMemoryKiB(qint64 pid, const QByteArray &key)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        // From a line such as "VmHWM:   123456 kB" this cuts the key and colon, trims the blanks
        // and takes the part before the next space, 123456.
        if (line.startsWith(key + ':'))
            return line.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// The CPU time the process has used, in clock ticks.
qint64 processCpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name (in parentheses, which may hold spaces): utime is the 12th.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Counted from the state letter as index 0, utime is index 11 and stime index 12; the sum
    // needs at least 13 fields.
    return fields.size() > 12 ? fields.at(11).toLongLong() + fields.at(12).toLongLong() : -1;
}

// What one call() came to. The -1 of a failed call keeps it apart from a reply without rows, which
// has 0.
struct CallResult
{
    grpc::Status status;
    bool refusedByServer = false; // the server's own refusal, not a transport or deadline error
    int rows = -1;
};

} // namespace

class TstNetworkBounds : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void cartesianJoinIsRefusedWhileOthersAreServed_data();
    void cartesianJoinIsRefusedWhileOthersAreServed();
    void longJoinIsStoppedByTheTimeLimit_data();
    void longJoinIsStoppedByTheTimeLimit();
    void clientThatGivesUpStopsTheStatement_data();
    void clientThatGivesUpStopsTheStatement();
    void sigtermEndsTheServerDuringALongStatement_data();
    void sigtermEndsTheServerDuringALongStatement();
    void replyPastTheWireLimitIsRefusedWhole();
    void secondServerOnAUsedPortIsRefused();

private:
    // One storage with its server and client. Members are destroyed in reverse order, so the
    // client and the server process go before the backend that holds their database; keep the
    // backend first.
    struct Served
    {
        std::unique_ptr<TestBackend> backend;
        std::unique_ptr<ServerProcess> server;
        std::unique_ptr<RawWire> wire;
        QHash<QString, QString> passwords;
    };

    void addStorageColumn();
    void serve(const QString &storage, TestBackend::Kind kind);
    void addUser(Served &served, const QString &code);
    Served &served();
    std::string login(Served &served, const QString &user);
    // Static and working on its arguments alone, so that tests can run it on a second thread
    // through std::async.
    static CallResult
    call(const RawWire &wire, const std::string &token, const QString &statement, auto deadline);
    bool statementRunning(const QString &storage, qint64 pid, qint64 ticksBefore);

    // Keyed by the name in the "storage" column. References into a std::map stay valid while other
    // entries are added, which serve() and served() count on.
    std::map<QString, Served> m_served;
};

void TstNetworkBounds::initTestCase()
{
    serve(QStringLiteral("sqlite"), TestBackend::Kind::LocalSqlite);
    // A QVERIFY that fails inside serve() returns from serve() only, so the second storage has to
    // be held back here.
    if (QTest::currentTestFailed())
        return;
    serve(QStringLiteral("postgresql"), TestBackend::Kind::GrpcPostgres);
}

void TstNetworkBounds::cleanupTestCase()
{
    // The server pointer is null when serve() failed before it got that far, so it is tested
    // before the log is read.
    for (auto &[storage, served] : m_served) {
        if (served.server && QTest::currentTestFailed())
            qWarning().noquote() << storage << served.server->log().right(4000);
    }
    m_served.clear();
}

// Prepares one storage from end to end: database, rows and users first, then the server process
// with its short time limit, and last the client, which needs the server's address.
void TstNetworkBounds::serve(const QString &storage, TestBackend::Kind kind)
{
    // The entry is made in the map at once, so cleanupTestCase() also finds and releases one that
    // was only partly set up.
    Served &served = m_served[storage];
    served.backend = std::make_unique<TestBackend>(kind);
    QString error;
    QVERIFY2(served.backend->start(error), qPrintable(error));
    served.backend->stopServer();
    QVERIFY2(served.backend->exec(
                 QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'Ventas')"),
                 &error),
             qPrintable(error));
    // Codes run from 100 to 134, all areas of group 1. The reply limit test relies on them: its
    // cod_menu < '103' picks exactly 100, 101 and 102.
    for (int i = 0; i < kMenuRows; ++i) {
        QVERIFY2(served.backend->exec(
                     QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                    "act_usua, act_esta) VALUES (1, ?, ?, '0', 'ana', 'A')"),
                     {QStringLiteral("%1").arg(100 + i), QStringLiteral("OPCIÓN %1").arg(i)},
                     &error),
                 qPrintable(error));
    }
    addUser(served, QStringLiteral("ana"));
    addUser(served, QStringLiteral("eva"));
    served.server = std::make_unique<ServerProcess>(TestBackend::serverTool());
    QVERIFY2(served.server->start(
                 served.backend->database(),
                 0,
                 error,
                 {QStringLiteral("--statement-timeout"), QString::number(kStatementSeconds)}),
             qPrintable(error));
    served.wire = std::make_unique<RawWire>(served.server->address());
}

// Adds the user with the server's own command line tool and a random password, given on standard
// input so that it does not show among the process arguments.
void TstNetworkBounds::addUser(Served &served, const QString &code)
{
    const QString password = QUuid::createUuid().toString(QUuid::Id128);
    QProcess tool;
    tool.start(TestBackend::serverTool(),
               {QStringLiteral("user"),
                QStringLiteral("add"),
                QStringLiteral("--db"),
                served.backend->database(),
                QStringLiteral("--user"),
                code,
                QStringLiteral("--name"),
                code,
                QStringLiteral("--group"),
                QStringLiteral("1"),
                QStringLiteral("--password-stdin")});
    tool.write(password.toUtf8() + '\n');
    // Closing the channel signals the end of input, so a tool that reads on past the line does not
    // wait until the timeout.
    tool.closeWriteChannel();
    QVERIFY(tool.waitForFinished(60000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
    served.passwords.insert(code, password);
}

void TstNetworkBounds::addStorageColumn()
{
    QTest::addColumn<QString>("storage");
}

TstNetworkBounds::Served &TstNetworkBounds::served()
{
    // QFETCH reads the current data row, so this works only within a test whose data has a
    // "storage" column. at() throws if that storage was never set up.
    QFETCH(QString, storage);
    return m_served.at(storage);
}

std::string TstNetworkBounds::login(Served &served, const QString &user)
{
    return served.wire->login(user, served.passwords.value(user));
}

// Runs one read on an existing session and sorts out who ended it. The auto parameter accepts any
// chrono duration, so callers can pass 500ms as well as 3600s.
CallResult TstNetworkBounds::call(const RawWire &wire,
                                  const std::string &token,
                                  const QString &statement,
                                  auto deadline)
{
    rulfex::remote::GetRecordsRequest request;
    request.set_provider(rulfex::toWire(kProvider));
    request.set_command_text(rulfex::toWire(statement));
    rulfex::remote::DataPacket reply;
    grpc::ClientContext context;
    // gRPC takes a point in time and not a duration, so the deadline is worked out right before
    // the call.
    context.set_deadline(std::chrono::system_clock::now() + deadline);
    context.AddMetadata(rulfex::wire::sessionKey, token);
    CallResult result;
    result.status = wire.stub->GetRecords(&context, request, &reply);
    // Trailing metadata may be read once the call has finished. A deadline that runs out in the
    // client or a broken connection does not carry this key, so its presence marks an answer the
    // server itself gave.
    result.refusedByServer
        = context.GetServerTrailingMetadata().count(rulfex::wire::refusalKey) > 0;
    if (result.status.ok())
        result.rows = reply.row_count();
    return result;
}

// Whether the server is busy with a statement: on SQLite its own thread runs it, on PostgreSQL a
// backend of the cluster.
bool TstNetworkBounds::statementRunning(const QString &storage, qint64 pid, qint64 ticksBefore)
{
    // More than 30 ticks since the baseline, about 0.3 s at the usual 100 ticks per second, means
    // real work and not idle upkeep. A process that is gone reads as -1 and counts as not running.
    if (storage == QLatin1String("sqlite"))
        return processCpuTicks(pid) > ticksBefore + 30;
    QSqlQuery query(m_served.at(storage).backend->sql());
    // The pattern has to match the text that joinOf(10, ...) sends. This query contains the same
    // pattern, so its own backend is excluded or it would find itself. The pid and tick arguments
    // play no part here.
    query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                              "query LIKE '%gn_gmenu t9%' AND pid <> pg_backend_pid()"));
    return query.next() && query.value(0).toInt() > 0;
}

void TstNetworkBounds::cartesianJoinIsRefusedWhileOthersAreServed_data()
{
    addStorageColumn();
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QString>("limit");
    QTest::newRow("sqlite: five copies")
        << QStringLiteral("sqlite") << joinOf(5, QStringLiteral("*"))
        << QStringLiteral("pasa de 200.000 filas");
    // 35 x 35 = 1225 rows of 50 MB come to some 61 GB. One row fits in 64 MiB (67,108,864 bytes)
    // and the second already goes past it, so the byte limit answers long before the row limit.
    QTest::newRow("postgresql: 50 MB per row")
        << QStringLiteral("postgresql")
        << QStringLiteral("select repeat('x', 50000000) from gn_gmenu a, gn_gmenu b")
        << QStringLiteral("pasa de 64 MiB");
}

// Runs the join on a second thread while this one keeps reading as another user, then checks the
// refusal, the server's memory and that the refused session can go on.
void TstNetworkBounds::cartesianJoinIsRefusedWhileOthersAreServed()
{
    QFETCH(QString, statement);
    QFETCH(QString, limit);
    Served &s = served();
    const std::string bomber = login(s, QStringLiteral("ana"));
    const std::string other = login(s, QStringLiteral("eva"));
    QVERIFY(!bomber.empty() && !other.empty());

    // The future's destructor waits for the call, so a check that fails early does not leave a
    // thread behind. The locals captured by reference are declared before it and therefore outlive
    // it.
    std::future<CallResult> bomb = std::async(std::launch::async, [&] {
        return call(*s.wire, bomber, statement, 120s); // far past anything the server allows
    });
    int servedMeanwhile = 0;
    // A wait of zero only asks whether the join has ended. Each round is a whole read that must
    // succeed in full while the join may still be running.
    while (bomb.wait_for(0s) == std::future_status::timeout) {
        const CallResult read = call(*s.wire, other, kMenuRead, 30s);
        QVERIFY2(read.status.ok(), read.status.error_message().c_str());
        QCOMPARE(read.rows, kMenuRows);
        ++servedMeanwhile;
    }
    const CallResult refused = bomb.get();
    // Without at least one round the loop would have proved nothing about other clients being
    // served.
    QVERIFY(servedMeanwhile > 0);
    // The code and the refusal mark are both required, so a lost connection or an expired deadline
    // cannot pass for the server's limit.
    QVERIFY2(!refused.status.ok() && refused.refusedByServer
                 && refused.status.error_code() == grpc::StatusCode::FAILED_PRECONDITION,
             refused.status.error_message().c_str());
    const QString message = rulfex::fromWire(refused.status.error_message());
    QVERIFY2(message.contains(limit) && message.contains(QStringLiteral("el límite del servidor")),
             qPrintable(message));

    // VmHWM is the highest resident size the process has had, so it also shows memory that was
    // freed again by now; VmRSS below is the current size. A failed reading gives -1 and is caught
    // by peak > 0.
    const qint64 peak = processMemoryKiB(s.server->pid(), "VmHWM");
    qInfo("server's peak memory: %lld KiB", peak);
    QVERIFY2(peak > 0 && peak < kMemoryBoundKiB, qPrintable(QString::number(peak)));
    QVERIFY(processMemoryKiB(s.server->pid(), "VmRSS") < kMemoryBoundKiB);
    // The same session reads on.
    QCOMPARE(call(*s.wire, bomber, kMenuRead, 30s).rows, kMenuRows);
}

void TstNetworkBounds::longJoinIsStoppedByTheTimeLimit_data()
{
    addStorageColumn();
    QTest::newRow("sqlite") << QStringLiteral("sqlite");
    QTest::newRow("postgresql") << QStringLiteral("postgresql");
}

void TstNetworkBounds::longJoinIsStoppedByTheTimeLimit()
{
    Served &s = served();
    const std::string token = login(s, QStringLiteral("ana"));
    // Ten copies make 35^10 rows, about 2.8 x 10^15, which no server counts in 3 seconds. count(*)
    // returns a single row, so the limits on rows and bytes stay out of it, and the client would
    // wait for 120 seconds.
    const CallResult stopped = call(*s.wire, token, joinOf(10, QStringLiteral("count(*)")), 120s);
    QVERIFY2(stopped.refusedByServer, stopped.status.error_message().c_str());
    QCOMPARE(rulfex::fromWire(stopped.status.error_message()),
             QStringLiteral("Consulta rechazada (DtsPGnGmenu): la consulta tardó más de %1 "
                            "segundos y se canceló.")
                 .arg(kStatementSeconds));
    QCOMPARE(call(*s.wire, token, kMenuRead, 30s).rows, kMenuRows);
}

void TstNetworkBounds::clientThatGivesUpStopsTheStatement_data()
{
    // Runs on the same two storages as the time limit test, so a row added there is run here as
    // well.
    longJoinIsStoppedByTheTimeLimit_data();
}

// The client's deadline is far shorter than the server's limit: the log tells which one stopped
// the statement.
void TstNetworkBounds::clientThatGivesUpStopsTheStatement()
{
    Served &s = served();
    const std::string token = login(s, QStringLiteral("ana"));
    // The server is shared with other tests. Only what is logged from here on counts, or a time
    // limit message from an earlier statement could be taken for this one's.
    const qsizetype logBefore = s.server->log().size();
    const CallResult abandoned
        = call(*s.wire, token, joinOf(10, QStringLiteral("count(*)")), 500ms);
    // The client's own timer and the server's answer to the passed deadline race: either may
    // reach the client first.
    const bool clientGaveUp = abandoned.status.error_code() == grpc::StatusCode::DEADLINE_EXCEEDED;
    const bool serverStopped
        = abandoned.status.error_code() == grpc::StatusCode::FAILED_PRECONDITION
        && QString::fromStdString(abandoned.status.error_message())
               .contains(QStringLiteral("el cliente dejó de esperarla"));
    QVERIFY2(clientGaveUp || serverStopped, abandoned.status.error_message().c_str());
    // A function and not a stored text, because the retrying check below evaluates it again each
    // time and has to see new log lines.
    const auto logSince = [&] {
        return s.server->log().mid(logBefore);
    };
    // The client can return before the server has logged anything, hence the retries. The wait of
    // 3 x 1000 + 10000 = 13000 ms is longer than the statement limit, so it would also cover a
    // statement that was stopped by that limit.
    QTRY_VERIFY2_WITH_TIMEOUT(
        logSince().contains(
            QStringLiteral("Consulta cancelada (DtsPGnGmenu): el cliente dejó de esperarla.")),
        qPrintable(logSince()),
        kStatementSeconds * 1000 + 10000);
    // Confirms that the statement ended because the client left and not because its 3 seconds ran
    // out.
    QVERIFY2(!logSince().contains(QStringLiteral("tardó más de")), qPrintable(logSince()));
    QCOMPARE(call(*s.wire, token, kMenuRead, 30s).rows, kMenuRows);
}

void TstNetworkBounds::sigtermEndsTheServerDuringALongStatement_data()
{
    longJoinIsStoppedByTheTimeLimit_data();
}

void TstNetworkBounds::sigtermEndsTheServerDuringALongStatement()
{
    QFETCH(QString, storage);
    Served &s = served();
    // A server of the test's own on the shared database: it is about to be terminated, and the
    // shared one must stay up for the other tests.
    ServerProcess server(TestBackend::serverTool());
    QString error;
    // A limit far beyond the test: only the signal can end the statement.
    QVERIFY2(server.start(s.backend->database(),
                          0,
                          error,
                          {QStringLiteral("--statement-timeout"), QStringLiteral("3600")}),
             qPrintable(error));
    const RawWire wire(server.address());
    const std::string token = wire.login(QStringLiteral("ana"), s.passwords.value("ana"));
    QVERIFY(!token.empty());
    // Taken after the login, so the processor time spent on signing in is not mistaken for the
    // statement's.
    const qint64 ticksBefore = processCpuTicks(server.pid());
    std::future<CallResult> running = std::async(std::launch::async, [&] {
        return call(wire, token, joinOf(10, QStringLiteral("count(*)")), 3600s);
    });
    // The signal has to arrive while the statement is running; sent earlier, it would only show
    // that an idle server stops.
    QTRY_VERIFY_WITH_TIMEOUT(statementRunning(storage, server.pid(), ticksBefore), 30000);

    int exitCode = -1;
    QVERIFY2(server.terminate(30000, exitCode), qPrintable(server.log().right(2000)));
    // Zero means that the server shut down in order after the signal and was not killed by it.
    QCOMPARE(exitCode, 0);
    // get() waits for the second thread to finish. The call cannot have succeeded, since the count
    // was nowhere near done.
    QVERIFY(!running.get().status.ok());
    // Nothing keeps running after the server: on PostgreSQL the statement was cancelled.
    if (storage == QLatin1String("postgresql"))
        QTRY_VERIFY_WITH_TIMEOUT(!statementRunning(storage, 0, 0), 30000);
}

// With the storage's byte limit raised past the size of one reply, the reply's own limit still
// refuses the result whole, in Spanish, before anything is sent.
void TstNetworkBounds::replyPastTheWireLimitIsRefusedWhole()
{
    // SQLite only, as the statement below builds its wide rows with that database's printf
    // function.
    Served &sqlite = m_served.at(QStringLiteral("sqlite"));
    ServerProcess server(TestBackend::serverTool());
    QString error;
    QVERIFY2(server.start(sqlite.backend->database(),
                          0,
                          error,
                          {QStringLiteral("--max-result-mib"), QStringLiteral("1024")}),
             qPrintable(error));
    const RawWire wire(server.address());
    const std::string token = wire.login(QStringLiteral("ana"), sqlite.passwords.value("ana"));
    QVERIFY(!token.empty());
    // 105 rows of 1 MB: past the 64 MiB of a reply, within the storage's limit.
    const CallResult refused = call(wire,
                                    token,
                                    QStringLiteral("select printf('%.1000000c', 'x') from gn_gmenu "
                                                   "a, gn_gmenu b where b.cod_menu < '103'"),
                                    60s);
    // 3 x 35 rows of 1,000,000 characters make 105,000,000 bytes against 67,108,864. gRPC itself
    // reports oversized messages with this same code, so the refusal mark is what shows that the
    // server decided.
    QVERIFY2(refused.refusedByServer
                 && refused.status.error_code() == grpc::StatusCode::RESOURCE_EXHAUSTED,
             refused.status.error_message().c_str());
    QCOMPARE(
        rulfex::fromWire(refused.status.error_message()),
        QStringLiteral("Consulta rechazada (DtsPGnGmenu): el resultado ocupa más de 64 MiB, lo "
                       "más que el servidor envía en una respuesta; no se envió nada. Acote "
                       "la consulta."));
    QCOMPARE(call(wire, token, kMenuRead, 30s).rows, kMenuRows);
}

void TstNetworkBounds::secondServerOnAUsedPortIsRefused()
{
    Served &sqlite = m_served.at(QStringLiteral("sqlite"));
    QProcess second;
    // With both channels merged, the message is found whether the tool prints it on standard
    // output or on standard error.
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(TestBackend::serverTool(),
                 {QStringLiteral("serve"),
                  QStringLiteral("--db"),
                  sqlite.backend->database(),
                  QStringLiteral("--listen"),
                  sqlite.server->address()});
    const bool ended = second.waitForFinished(30000);
    // A second server that did get the port would go on running, so it is killed here. The check
    // on `ended` comes after the output is read, so that a failure can show it.
    if (!ended) {
        second.kill();
        second.waitForFinished(5000);
    }
    const QString output = QString::fromUtf8(second.readAll());
    QVERIFY2(ended, qPrintable(output));
    QCOMPARE(second.exitCode(), 1);
    QVERIFY2(output.contains(QStringLiteral("No se pudo escuchar en %1: el puerto está ocupado")
                                 .arg(sqlite.server->address())),
             qPrintable(output));
    // A new login and a full read show that the first server still holds the port and was not
    // disturbed by the attempt.
    const std::string token = login(sqlite, QStringLiteral("eva"));
    QCOMPARE(call(*sqlite.wire, token, kMenuRead, 30s).rows, kMenuRows);
}

// Needs no display, as it runs on a QCoreApplication; the moc include below belongs to the
// Q_OBJECT class defined in this .cpp file.
QTEST_GUILESS_MAIN(TstNetworkBounds)
#include "tst_networkbounds.moc"
