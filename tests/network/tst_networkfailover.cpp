// A rulfex-server killed outright while clients post: the clients get a clear error within their
// deadline, find the server again by themselves once it is back on the same port, and the
// database holds every row whole or not at all.

#include "tests/network/NetworkTestCase.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSqlQuery>
#include <QTest>

#include <atomic>
#include <thread>

namespace {

constexpr int kGroup = 1;
constexpr int kClients = 4;
constexpr int kDeadlineMs = 3000;
constexpr int kPostsBeforeKill = 40;
constexpr int kErrorsToSee = 2;
constexpr int kMaxPostsEach = 2000; // a bound on each client's loop, far above what it needs

// One post and what its client was told.
struct Post
{
    explicit Post(MenuRow posted, bool isModify = false)
        : row(std::move(posted))
        , modify(isModify)
    {
    }

    MenuRow row;
    bool modify = false;
    bool reportedStored = false;
    QString message;
    qint64 elapsedMs = 0;
};

QString code(int client, int n)
{
    return QStringLiteral("%1%2").arg(client + 1, 3, 10, QChar(u'0')).arg(n, 4, 10, QChar(u'0'));
}

} // namespace

class TestNetworkFailover : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void serverKilledDuringPosts();

private:
    QHash<QString, MenuRow> storedRows() const;
};

void TestNetworkFailover::initTestCase()
{
    // The clients read their deadline when they are made.
    qputenv("RULFEX_GRPC_DEADLINE_MS", QByteArray::number(kDeadlineMs));
    startDatabase();
    if (QTest::currentTestFailed())
        return;
    QString error;
    for (int c = 0; c < kClients; ++c)
        QVERIFY2(m_backend->addUser(QStringLiteral("c%1").arg(c), kGroup, false, error),
                 qPrintable(error));
    startServer();
}

void TestNetworkFailover::cleanupTestCase()
{
    stopAll();
}

QHash<QString, MenuRow> TestNetworkFailover::storedRows() const
{
    QSqlQuery query(m_backend->sql());
    query.exec(QStringLiteral("SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, act_usua, "
                              "act_hora, act_esta FROM gn_gmenu"));
    QHash<QString, MenuRow> rows;
    while (query.next()) {
        QVariantList values;
        for (int c = 0; c < 8; ++c)
            values.append(query.value(c));
        const MenuRow row = menuRowFromValues(values);
        rows.insert(row.code, row);
    }
    return rows;
}

void TestNetworkFailover::serverKilledDuringPosts()
{
    std::vector<std::unique_ptr<MenuDesk>> desks;
    for (int c = 0; c < kClients; ++c) {
        desks.push_back(desk(QStringLiteral("c%1").arg(c)));
    }

    // Each client inserts a row and then edits it, over and over, until it has seen errors.
    std::atomic<int> stored {0};
    std::vector<QList<Post>> posts(kClients);
    const auto post = [](MenuDesk &desk, Post &entry, const MenuRow *old) {
        QElapsedTimer clock;
        clock.start();
        try {
            if (old)
                desk.modify(*old, entry.row);
            else
                desk.insert(entry.row);
            entry.reportedStored = true;
        } catch (const rulfex::Exception &error) {
            entry.message = error.message();
        }
        entry.elapsedMs = clock.elapsed();
        return entry.reportedStored;
    };
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            MenuDesk &desk = *desks[size_t(c)];
            QList<Post> &mine = posts[size_t(c)];
            int errors = 0;
            for (int n = 1; n <= kMaxPostsEach && errors < kErrorsToSee; ++n) {
                Post insert {
                    desk.newRow(kGroup, code(c, n), QStringLiteral("NODO %1").arg(n), "0")};
                const bool inserted = post(desk, insert, nullptr);
                mine.append(insert);
                if (!inserted) {
                    ++errors;
                    continue;
                }
                ++stored;
                // The editor reloads after a post: the edit starts from the row as the server
                // stamped it.
                MenuRow current;
                try {
                    current = desk.storedRow(kGroup, insert.row.code);
                } catch (const rulfex::Exception &) {
                    continue; // not a post: the next insert meets the error and counts it
                }
                Post edit {current, true};
                edit.row.name = QStringLiteral("NODO %1 EDITADO POR %2").arg(n).arg(c);
                edit.row.estado = QStringLiteral("M");
                if (post(desk, edit, &current))
                    ++stored;
                else
                    ++errors;
                mine.append(edit);
            }
        });
    }
    QTRY_VERIFY_WITH_TIMEOUT(stored.load() >= kPostsBeforeKill, 60000);
    m_server->kill();
    for (std::thread &thread : threads)
        thread.join();

    // Every post after the kill failed quickly with a message that says what happened.
    int failed = 0;
    for (const QList<Post> &mine : posts) {
        QVERIFY(!mine.isEmpty() && !mine.constLast().reportedStored);
        for (const Post &entry : mine) {
            if (entry.reportedStored)
                continue;
            ++failed;
            QVERIFY2(
                entry.message.startsWith(
                    QStringLiteral("No se pudo comunicar con el servidor de aplicaciones en %1")
                        .arg(m_server->address())),
                qPrintable(entry.message));
            QVERIFY2(entry.elapsedMs < kDeadlineMs + 2000,
                     qPrintable(QString::number(entry.elapsedMs)));
        }
    }
    QCOMPARE(failed, kClients * kErrorsToSee);

    // Back on the same port, the same clients go on without signing in again themselves.
    QString error;
    QVERIFY2(m_server->restart(error), qPrintable(error));
    for (int c = 0; c < kClients; ++c) {
        MenuDesk &desk = *desks[size_t(c)];
        Post after {desk.newRow(kGroup, code(c, 9999), QStringLiteral("DESPUES"), "0")};
        QVERIFY2(post(desk, after, nullptr), qPrintable(after.message));
        posts[size_t(c)].append(after);
        QVERIFY(desk.nodeExists(kGroup, after.row.code));
    }

    // Whole or absent: every stored row is one of the versions its client posted, the last one
    // reported stored or one sent after it; a row reported stored is there.
    const QHash<QString, MenuRow> rows = storedRows();
    QHash<QString, QList<const Post *>> sent;
    for (const QList<Post> &mine : posts) {
        for (const Post &entry : mine)
            sent[entry.row.code].append(&entry);
    }
    int storedDespiteError = 0;
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        const QList<const Post *> &versions = it.value();
        qsizetype lastReported = -1;
        for (qsizetype i = 0; i < versions.size(); ++i) {
            if (versions.at(i)->reportedStored)
                lastReported = i;
        }
        const auto found = rows.constFind(it.key());
        if (found == rows.cend()) {
            QVERIFY2(lastReported < 0, qPrintable(it.key() + QStringLiteral(" was lost")));
            continue;
        }
        qsizetype matched = -1;
        for (qsizetype i = 0; i < versions.size(); ++i) {
            if (sameExceptStampTime(versions.at(i)->row, *found))
                matched = i;
        }
        QVERIFY2(matched >= 0, qPrintable(it.key() + QStringLiteral(" is not a posted version")));
        QVERIFY2(matched >= lastReported, qPrintable(it.key() + QStringLiteral(" went back")));
        if (!versions.at(matched)->reportedStored)
            ++storedDespiteError;
    }
    for (auto it = rows.cbegin(); it != rows.cend(); ++it)
        QVERIFY2(sent.contains(it.key()), qPrintable(it.key() + QStringLiteral(" never posted")));
    qInfo("%lld rows stored, %d posts failed at the kill, %d of them stored all the same",
          qlonglong(rows.size()),
          failed,
          storedDespiteError);
}

QTEST_GUILESS_MAIN(TestNetworkFailover)
#include "tst_networkfailover.moc"
