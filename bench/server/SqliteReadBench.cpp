// The SQLite storage call of a client read, in process: one group's menu (the tree's reload
// statement, 200 rows) read as rulfex-server reads it for a session (the user's check beside the
// read, the records packed column by column), against the bare path a skilled engineer would
// write with the same library: a kept sqlite3 statement reset, bound and stepped, every value
// taken as a QString. Cold is the first call of a freshly opened storage; warm the median of the
// calls after a warm-up, the two sides alternating in blocks.
//
// Run: build-release/bin/bench_sqlite_read [--smoke] [--calls N]. `--calls N` makes only N storage
// calls and prints nothing else (a driver for a profiler). Exit 0 done, 1 when a result did not
// check out, 3 when the benchmark could not run.

#include "platform/dataset/ColumnPacket.h"
#include "platform/dataset/DataTypes.h"
#include "server/Providers.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using rulfex::server::Storage;

constexpr int kGroup = 1;
constexpr int kMenuRows = 200;
constexpr int kBlock = 50;

const QString kUser = QStringLiteral("bench");
const QString kReload = QStringLiteral(
    "select  * from gn_gmenu     where  cod_gusu = :P_COD_GUSU order  by cod_nodo,cod_menu  ");
const QString kUserCheck
    = QStringLiteral("SELECT blo_usua, ver_usua FROM gn_usuar WHERE cod_usua = :user");

struct BenchFailure : std::runtime_error
{
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString &message)
{
    throw BenchFailure(message.toStdString());
}

// The rows of the group: areas of 19 submenus each, every value stored as the server writes it.
QStringList seedStatements()
{
    QStringList values;
    for (int area = 1; values.size() < kMenuRows; ++area) {
        const QString code = QStringLiteral("%1").arg(area, 3, 10, QChar(u'0'));
        values.append(QStringLiteral("(%2, '%1', 'AREA %1', '0', NULL, 'bench', "
                                     "'2026-01-02T03:04:05.000', 'A')")
                          .arg(code)
                          .arg(kGroup));
        for (int sub = 1; sub <= 19 && values.size() < kMenuRows; ++sub)
            values.append(QStringLiteral("(%3, '%1%2', 'SUBMENU %1%2', '%1', 'PRG%2', 'bench', "
                                         "'2026-01-02T03:04:05.000', 'A')")
                              .arg(code)
                              .arg(sub, 3, 10, QChar(u'0'))
                              .arg(kGroup));
    }
    return {
        QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'Bench')"),
        QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua, cod_gusu, blo_usua, ver_usua) "
                       "VALUES ('bench', 'Bench', 1, 'N', 1)"),
        QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, "
                       "act_usua, act_hora, act_esta) VALUES ")
            + values.join(QStringLiteral(", ")),
    };
}

void createDatabase(const QString &path)
{
    const std::unique_ptr<Storage> storage
        = rulfex::server::openStorage(path, rulfex::server::OpenMode::Create);
    rulfex::server::ensureSchema(*storage);
    for (const QString &statement : seedStatements())
        storage->execute(statement);
}

// The read as a session of the server makes it.
void storageRead(Storage &storage)
{
    static const rulfex::server::ProviderDef &provider
        = rulfex::server::providerNamed(QStringLiteral("DtsPGnGmenu"));
    bool found = false;
    const Storage::SideCheck check {kUserCheck,
                                    {{QStringLiteral("user"), rulfex::FieldType::String, kUser}},
                                    [&found](const rulfex::server::RowView *row) {
                                        found = row && row->integer(1) == 1;
                                    }};
    const rulfex::ColumnPacket packet = storage.checkedClientSelectColumns(
        check,
        kReload,
        {{QStringLiteral("P_COD_GUSU"), rulfex::FieldType::Integer, kGroup}},
        provider.tables,
        provider.name);
    if (!found || packet.rowCount != kMenuRows || packet.columns.size() != packet.fields.size())
        fail(QStringLiteral("la lectura del almacén dio %1 filas").arg(packet.rowCount));
}

// The same statement, kept prepared by hand, its values taken as texts.
class BareRead
{
public:
    explicit BareRead(const QString &path)
    {
        const QByteArray text = QString(kReload)
                                    .replace(QStringLiteral(":P_COD_GUSU"), QStringLiteral("?1"))
                                    .toUtf8();
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READONLY, nullptr)
                != SQLITE_OK
            || sqlite3_prepare_v2(m_db, text.constData(), -1, &m_statement, nullptr) != SQLITE_OK)
            fail(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }
    ~BareRead()
    {
        sqlite3_finalize(m_statement);
        sqlite3_close(m_db);
    }
    BareRead(const BareRead &) = delete;
    BareRead &operator=(const BareRead &) = delete;

    void read()
    {
        sqlite3_reset(m_statement);
        sqlite3_bind_int(m_statement, 1, kGroup);
        m_values.clear();
        int rows = 0;
        while (sqlite3_step(m_statement) == SQLITE_ROW) {
            ++rows;
            const int columns = sqlite3_column_count(m_statement);
            for (int c = 0; c < columns; ++c)
                m_values.append(QString::fromUtf8(
                    reinterpret_cast<const char *>(sqlite3_column_text(m_statement, c)),
                    sqlite3_column_bytes(m_statement, c)));
        }
        if (rows != kMenuRows)
            fail(QStringLiteral("sqlite3 leyó %1 filas").arg(rows));
    }

private:
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QStringList m_values;
};

qint64 nanosecondsOf(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

double medianUs(std::vector<qint64> samples)
{
    std::sort(samples.begin(), samples.end());
    const size_t n = samples.size();
    const double ns = n % 2 ? double(samples[n / 2]) : (samples[n / 2 - 1] + samples[n / 2]) / 2.0;
    return ns / 1000.0;
}

void measure(const QString &path, int rounds)
{
    const std::unique_ptr<Storage> storage = rulfex::server::openStorage(path);
    BareRead bare(path);
    const qint64 coldStorage = nanosecondsOf([&] { storageRead(*storage); });
    const qint64 coldBare = nanosecondsOf([&] { bare.read(); });
    std::vector<qint64> viaStorage;
    std::vector<qint64> direct;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < kBlock; ++i) {
            const qint64 t = nanosecondsOf([&] { storageRead(*storage); });
            if (round > 0)
                viaStorage.push_back(t);
        }
        for (int i = 0; i < kBlock; ++i) {
            const qint64 t = nanosecondsOf([&] { bare.read(); });
            if (round > 0)
                direct.push_back(t);
        }
    }
    std::printf("read one group's menu (%d rows) on SQLite, in process:\n", kMenuRows);
    std::printf("  cold: storage call %9.1f us, sqlite3 kept statement %9.1f us\n",
                coldStorage / 1000.0,
                coldBare / 1000.0);
    const double storageUs = medianUs(viaStorage);
    const double bareUs = medianUs(direct);
    std::printf("  warm (median of %d): storage call %9.1f us, sqlite3 kept statement %9.1f us, "
                "ratio %.2f\n",
                int(viaStorage.size()),
                storageUs,
                bareUs,
                storageUs / bareUs);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const bool smoke = arguments.contains(QStringLiteral("--smoke"));
    const qsizetype callsAt = arguments.indexOf(QStringLiteral("--calls"));
    try {
        QTemporaryDir dir; // removed whatever happens below
        if (!dir.isValid())
            throw std::runtime_error("no se pudo crear la carpeta temporal");
        const QString path = dir.filePath(QStringLiteral("menu.db"));
        createDatabase(path);
        if (callsAt > 0) {
            bool ok = false;
            const int calls = arguments.value(callsAt + 1).toInt(&ok);
            if (!ok || calls < 1) {
                std::fprintf(stderr, "uso: bench_sqlite_read [--smoke] [--calls N]\n");
                return 2;
            }
            const std::unique_ptr<Storage> storage = rulfex::server::openStorage(path);
            for (int i = 0; i < calls; ++i)
                storageRead(*storage);
            return 0;
        }
        measure(path, smoke ? 2 : 21);
    } catch (const BenchFailure &failure) {
        std::fprintf(stderr, "bench_sqlite_read: %s\n", failure.what());
        return 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_sqlite_read: %s\n", error.what());
        return 3;
    }
    return 0;
}
