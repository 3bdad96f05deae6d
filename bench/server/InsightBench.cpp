// The menu analyses over many groups, on a real SQLite file through the server's storage: the
// check of every group and the where-used of one program, against the bare path a skilled engineer
// would write with the same library: one sqlite3 pass reading the same rows (group, code, name,
// parent, program) with a prepared statement. The ratio of each analysis to that pass is printed
// for 50 groups of 1,000 and of 2,000 nodes, with the time per node, to show the growth is linear.
// Cold is the first run on a freshly opened storage; warm is the median of the following runs.
//
// Run: build-release/bin/bench_insight [--smoke]. Exit 0 when every result checked out, 1 when
// one did not, 3 when the benchmark could not run.

#include "platform/dataset/DataTypes.h"
#include "server/MenuInsight.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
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

constexpr int kGroups = 50;
constexpr int kPrograms = 100;
constexpr int kAreas = 20;
constexpr int kEntriesPerSubmenu = 10;

struct Database
{
    sqlite3 *handle = nullptr;
    explicit Database(const QString &path)
    {
        if (sqlite3_open(path.toUtf8().constData(), &handle) != SQLITE_OK)
            throw std::runtime_error("no se pudo abrir la base de datos de la prueba");
    }
    ~Database() { sqlite3_close(handle); }
    void exec(const char *sql)
    {
        if (sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(handle));
    }
};

struct Statement
{
    sqlite3_stmt *handle = nullptr;
    Statement(sqlite3 *db, const char *sql)
    {
        if (sqlite3_prepare_v2(db, sql, -1, &handle, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    ~Statement() { sqlite3_finalize(handle); }
};

std::string segment(int number)
{
    char text[8];
    std::snprintf(text, sizeof text, "%03d", number);
    return text;
}

// Written into one buffer: GCC 12 at -O3 warns falsely (-Wrestrict) on "P" + std::string.
std::string programCode(int number)
{
    char text[16];
    std::snprintf(text, sizeof text, "P%03d", number);
    return text;
}

// Each group: kAreas areas, each with submenus of kEntriesPerSubmenu program entries, so that
// `nodes` rows in all; every program is reached the same number of times.
void fill(const QString &path, int nodesPerGroup)
{
    Database db(path);
    db.exec("BEGIN");
    db.exec("INSERT INTO gn_modul VALUES (1, 'Compras', 'S')");
    {
        Statement program(db.handle, "INSERT INTO gn_progr VALUES (?1, ?2, 1)");
        for (int p = 0; p < kPrograms; ++p) {
            const std::string code = programCode(p);
            sqlite3_bind_text(program.handle, 1, code.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(program.handle, 2, code.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(program.handle);
            sqlite3_reset(program.handle);
        }
    }
    Statement group(db.handle, "INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (?1, ?2)");
    Statement node(db.handle,
                   "INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog) "
                   "VALUES (?1, ?2, ?3, ?4, ?5)");
    const auto add = [&](int g, const std::string &code, const std::string &parent, int program) {
        sqlite3_bind_int(node.handle, 1, g);
        sqlite3_bind_text(node.handle, 2, code.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(node.handle, 3, ("Nodo " + code).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(node.handle, 4, parent.c_str(), -1, SQLITE_TRANSIENT);
        if (program < 0)
            sqlite3_bind_null(node.handle, 5);
        else
            sqlite3_bind_text(node.handle, 5, programCode(program).c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(node.handle) != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(db.handle));
        sqlite3_reset(node.handle);
    };
    const int perArea = nodesPerGroup / kAreas; // the area, its submenus and their entries
    const int submenus = (perArea - 1) / (kEntriesPerSubmenu + 1);
    for (int g = 1; g <= kGroups; ++g) {
        sqlite3_bind_int(group.handle, 1, g);
        sqlite3_bind_text(
            group.handle, 2, ("GRUPO " + std::to_string(g)).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(group.handle);
        sqlite3_reset(group.handle);
        int entry = 0;
        for (int a = 1; a <= kAreas; ++a) {
            const std::string area = segment(a);
            add(g, area, "0", -1);
            for (int s = 1; s <= submenus; ++s) {
                const std::string submenu = area + segment(s);
                add(g, submenu, area, -1);
                for (int e = 1; e <= kEntriesPerSubmenu; ++e)
                    add(g, submenu + segment(e), submenu, entry++ % kPrograms);
            }
        }
    }
    db.exec("COMMIT");
}

// The bare pass: every row of every group read once, its texts touched.
long long barePass(const QString &path)
{
    Database db(path);
    Statement rows(db.handle,
                   "SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu "
                   "ORDER BY cod_gusu, cod_menu");
    long long touched = 0;
    while (sqlite3_step(rows.handle) == SQLITE_ROW) {
        touched += sqlite3_column_int(rows.handle, 0);
        for (int column = 1; column < 5; ++column) {
            const unsigned char *text = sqlite3_column_text(rows.handle, column);
            touched += text ? sqlite3_column_bytes(rows.handle, column) : 0;
        }
    }
    return touched;
}

struct Timing
{
    double cold = 0;
    double warm = 0;
};

Timing timeRuns(int runs, const std::function<void()> &work)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    Timing timing {times.front(), 0};
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    timing.warm = warm.empty() ? timing.cold : warm.at(warm.size() / 2);
    return timing;
}

bool measure(int nodesPerGroup, int runs)
{
    QTemporaryDir dir; // removed whatever happens below
    if (!dir.isValid())
        throw std::runtime_error("no se pudo crear el directorio temporal");
    const QString path = dir.filePath(QStringLiteral("insight.sqlite"));
    rulfex::server::ensureSchema(
        *rulfex::server::openStorage(path, rulfex::server::OpenMode::Create));
    fill(path, nodesPerGroup);
    const std::unique_ptr<Storage> storage = rulfex::server::openStorage(path);
    const long long rowsStored = storage->query(QStringLiteral("SELECT count(*) FROM gn_gmenu"))
                                     .rows.value(0)
                                     .value(0)
                                     .toLongLong();

    bool ok = true;
    const Timing bare = timeRuns(runs, [&] { ok = barePass(path) > 0 && ok; });
    const Timing check = timeRuns(runs, [&] {
        ok = rulfex::server::checkMenus(*storage).isEmpty() && ok; // the menus are clean
    });
    const int entriesPerGroup
        = kAreas * ((nodesPerGroup / kAreas - 1) / (kEntriesPerSubmenu + 1)) * kEntriesPerSubmenu;
    const qsizetype expectedUses = qsizetype(kGroups) * (entriesPerGroup / kPrograms);
    const Timing uses = timeRuns(runs, [&] {
        ok = rulfex::server::whereUsed(*storage, QStringLiteral("P007")).size() == expectedUses
            && ok;
    });
    std::printf("%5lld nodes in %d groups | bare pass %7.1f warm %7.1f cold | check %7.1f warm "
                "%7.1f cold (x%.2f) | where-used %7.1f warm %7.1f cold (x%.2f) | check %.2f us "
                "per node\n",
                rowsStored,
                kGroups,
                bare.warm,
                bare.cold,
                check.warm,
                check.cold,
                check.warm / bare.warm,
                uses.warm,
                uses.cold,
                uses.warm / bare.warm,
                check.warm * 1000.0 / double(rowsStored));
    if (!ok)
        std::fprintf(stderr, "bench_insight: a result did not check out\n");
    return ok;
}

} // namespace

int main(int argc, char **argv)
{
    rulfex::readLocalZoneOnce(); // as the server does
    QCoreApplication app(argc, argv);
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    try {
        std::printf("menu analyses (ms; warm = median of the runs after the first, cold = first "
                    "run; x = warm ratio to the bare pass)\n");
        bool ok = true;
        const std::vector<int> sizes
            = smoke ? std::vector<int> {220} : std::vector<int> {1000, 2000};
        for (const int nodes : sizes)
            ok = measure(nodes, smoke ? 2 : 7) && ok;
        return ok ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_insight: %s\n", error.what());
        return 3;
    }
}
