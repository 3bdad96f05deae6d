// Moving menus in and out, on SQLite files in a temporary folder:
//  - a group of about 30,000 nodes (and one of half that size, to show how it grows) exported to
//    JSON and imported back by replacing the group's menu, against bare sqlite3: one SELECT read
//    into text, and prepared INSERTs in one transaction;
//  - the whole database of 50 groups x 2,000 nodes (and of 25, to show how it grows) dumped and
//    restored into an empty file, against bare sqlite3 reading every row and inserting them into
//    a new file.
// Cold: the first run; warm: the median of the runs after it. Each result is checked (node and
// row counts); exits 1 when one does not check out. The folder goes away, also on failure.

#include "platform/dataset/DataTypes.h"
#include "server/DatabaseDump.h"
#include "server/MenuTransfer.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace rulfex::server;

namespace {

// One cold run and three warm ones. It must stay at 2 or more, because measure() takes a median of
// what is left after the first run.
constexpr int kRuns = 4;

// Both figures are in milliseconds, so print() can divide them directly.
struct Figures
{
    double cold = 0;
    double warm = 0;
};

// The run gets its index, from 0 to kRuns - 1, so that it can write to a file of its own. Whatever
// happens inside it is timed, opening the database and checking the result included.
Figures measure(const std::function<void(int)> &run)
{
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        QElapsedTimer timer;
        timer.start();
        run(i);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::vector<double> warm(times.begin() + 1, times.end());
    std::sort(warm.begin(), warm.end());
    // With 4 runs, three warm times remain and index 3 / 2 = 1 is the middle one; an even count
    // would give the upper of the two middle times.
    return {times.front(), warm[warm.size() / 2]};
}

// The factor at the end compares the warm figures only; above 1 the server's path is the slower. A
// bare time of zero prints x0.0 instead of dividing by it.
void print(const char *what, const Figures &ours, const Figures &bare)
{
    std::printf("%-34s cold %8.1f ms (bare %7.1f)   warm %8.1f ms (bare %7.1f)   x%.1f\n",
                what,
                ours.cold,
                bare.cold,
                ours.warm,
                bare.warm,
                bare.warm > 0 ? ours.warm / bare.warm : 0.0);
}

// The exception leaves the run and the whole benchmark: main() reports it and exits 1, so no later
// part runs.
void check(bool ok, const char *what)
{
    if (!ok)
        throw rulfex::Exception(
            QStringLiteral("Resultado incorrecto: %1").arg(QLatin1String(what)));
}

// Areas x submenus x programs, under group `group`, as rows of gn_gmenu.
MenuFile menuOfSize(int group, int areas, int subs, int programs)
{
    // The count is areas + areas * subs + areas * subs * programs. For 30, 17 and 29 that is 30 +
    // 510 + 14,790 = 15,330 nodes.
    MenuFile menu;
    menu.group = group;
    for (int a = 1; a <= areas; ++a) {
        // Each level adds three padded digits to its parent's code: area 001, submenu 001002,
        // program 001002003. Numbers up to 999 keep that width.
        const QString ac = QStringLiteral("%1").arg(a, 3, 10, QLatin1Char('0'));
        // Areas hang from parent "0" and, like submenus, have an empty program; only the third
        // level names one.
        menu.nodes.append({ac, QStringLiteral("Área %1").arg(a), QStringLiteral("0"), {}});
        for (int s = 1; s <= subs; ++s) {
            const QString sc = ac + QStringLiteral("%1").arg(s, 3, 10, QLatin1Char('0'));
            menu.nodes.append({sc, QStringLiteral("Submenú %1").arg(s), ac, {}});
            // The same PRG1 to PRGn repeat under every submenu, so the database needs only n
            // programs, not one per node.
            for (int p = 1; p <= programs; ++p)
                menu.nodes.append({sc + QStringLiteral("%1").arg(p, 3, 10, QLatin1Char('0')),
                                   QStringLiteral("Programa %1").arg(p),
                                   sc,
                                   QStringLiteral("PRG%1").arg(p)});
        }
    }
    return menu;
}

// Leaves a database with one module, its programs and its groups, but no menu nodes. The caller
// gets the storage still open; dropping the result closes it.
std::unique_ptr<Storage> freshDatabase(const QString &path, int groups, int programs)
{
    std::unique_ptr<Storage> storage = openStorage(path, OpenMode::Create);
    ensureSchema(*storage);
    // A single transaction spares a commit for each of the inserts.
    storage->inWriteTransaction([&] {
        storage->execute(QStringLiteral("INSERT INTO gn_modul (cod_modu, nom_modu, ins_modu) "
                                        "VALUES (1, 'Banco', 'S')"));
        // These codes must match the ones menuOfSize() writes, unpadded and counted from 1, and
        // reach at least as far as its `programs`.
        for (int p = 1; p <= programs; ++p)
            storage->execute(QStringLiteral("INSERT INTO gn_progr (cod_prog, nom_prog, cod_modu) "
                                            "VALUES ('PRG%1', 'Programa %1', 1)")
                                 .arg(p));
        for (int g = 1; g <= groups; ++g)
            storage->execute(
                QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (%1, 'G%1')")
                    .arg(g));
    });
    return storage;
}

// The caller owns the handle and has to close it with sqlite3_close().
sqlite3 *openBare(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK)
        throw rulfex::Exception(QStringLiteral("No se pudo abrir %1").arg(path));
    return db;
}

// Bare export: every node of the group into CSV-like text.
qsizetype bareExport(const QString &path, int group)
{
    sqlite3 *db = openBare(path);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu WHERE "
                       "cod_gusu = ? ORDER BY cod_menu",
                       -1,
                       &st,
                       nullptr);
    sqlite3_bind_int(st, 1, group);
    // The text is built only so that the bare side also pays for producing output; the row count
    // is what gets returned and checked.
    QByteArray out;
    qsizetype rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < 4; ++c) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
            // A NULL column, such as the program of an area or submenu, comes back as a null
            // pointer and is written as an empty field.
            out += text ? text : "";
            out += c < 3 ? ',' : '\n';
        }
        ++rows;
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// Bare import: the nodes inserted with one prepared statement in one transaction.
void bareImport(const QString &path, int group, const MenuFile &menu)
{
    sqlite3 *db = openBare(path);
    // One transaction around the delete and the inserts means one commit for the whole menu;
    // IMMEDIATE takes the write lock at the start rather than at the first write.
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_stmt *del = nullptr;
    // Emptying the group first makes this a replace, so the runs can repeat it on the same file
    // with the same codes.
    sqlite3_prepare_v2(db, "DELETE FROM gn_gmenu WHERE cod_gusu = ?", -1, &del, nullptr);
    sqlite3_bind_int(del, 1, group);
    sqlite3_step(del);
    sqlite3_finalize(del);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, "
                       "act_usua, act_hora, act_esta) VALUES (?, ?, ?, ?, ?, 'BENCH', "
                       "'2026-01-01 00:00:00', 'A')",
                       -1,
                       &st,
                       nullptr);
    for (const MenuNode &node : menu.nodes) {
        // These arrays die at the end of each turn of the loop, hence SQLITE_TRANSIENT below,
        // which makes SQLite keep its own copy.
        const QByteArray code = node.code.toUtf8(), name = node.name.toUtf8(),
                         parent = node.parent.toUtf8(), program = node.program.toUtf8();
        sqlite3_bind_int(st, 1, group);
        sqlite3_bind_text(st, 2, code.constData(), int(code.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, parent.constData(), int(parent.size()), SQLITE_TRANSIENT);
        // A node without a program is stored as NULL, not as an empty text.
        if (program.isEmpty())
            sqlite3_bind_null(st, 5);
        else
            sqlite3_bind_text(st, 5, program.constData(), int(program.size()), SQLITE_TRANSIENT);
        sqlite3_step(st);
        // The statement must be reset before it can be bound again. Old bindings survive a reset,
        // but each turn sets all five.
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// With the default `where` it counts the nodes of every group in the database.
long long countRows(Storage &storage, const QString &where = {})
{
    return storage.query(QStringLiteral("SELECT count(*) FROM gn_gmenu") + where)
        .rows.value(0)
        .value(0)
        .toLongLong();
}

void groupBench(const QTemporaryDir &dir, int subs, const char *label)
{
    // 30 areas with 29 programs in each submenu: 17 submenus give 15,330 nodes and 34 give 30,630,
    // so the two sizes differ by almost exactly two.
    const MenuFile menu = menuOfSize(1, 30, subs, 29);
    const QString path = dir.filePath(QStringLiteral("grupo%1.sqlite").arg(subs));
    const QString barePath = dir.filePath(QStringLiteral("grupo%1-bare.sqlite").arg(subs));
    // The returned storages are dropped at once, so both files are closed before the runs open
    // them. Each side works on its own file.
    freshDatabase(path, 1, 29);
    freshDatabase(barePath, 1, 29);
    // Made outside the timing: the import below pays for parsing the JSON, not for writing it.
    const QByteArray file = menuToJson(menu);

    // The cold run fills an empty group, while the later ones also have to remove the nodes of the
    // run before. The bare import below goes through the same two cases.
    const Figures ours = measure([&](int) {
        const std::unique_ptr<Storage> storage = openStorage(path);
        importMenu(*storage, 1, parseMenuFile(file), ImportMode::Replace, QStringLiteral("BENCH"));
        check(countRows(*storage) == menu.nodes.size(), "import");
    });
    const Figures bare = measure([&](int) { bareImport(barePath, 1, menu); });
    std::printf("%s (%lld nodes)\n", label, static_cast<long long>(menu.nodes.size()));
    print("  import (JSON, replace)", ours, bare);

    // Exports what the last import left in the file, so it has to come after it.
    const Figures oursOut = measure([&](int) {
        const std::unique_ptr<Storage> storage = openStorage(path);
        const QByteArray json = menuToJson(readGroupMenu(*storage, 1));
        // A coarse lower bound on the size, enough to catch an empty or badly truncated export;
        // the contents are not compared here.
        check(json.size() > file.size() / 2, "export");
    });
    // Reads the nodes bareImport() left in its own file, hence the order of the parts.
    const Figures bareOut
        = measure([&](int) { check(bareExport(barePath, 1) == menu.nodes.size(), "bare export"); });
    print("  export (JSON)", oursOut, bareOut);
}

void databaseBench(const QTemporaryDir &dir, int groups)
{
    const QString path = dir.filePath(QStringLiteral("base%1.sqlite").arg(groups));
    {
        // The block closes this storage before the file is opened again as the source.
        const std::unique_ptr<Storage> storage = freshDatabase(path, groups, 29);
        for (int g = 1; g <= groups; ++g) {
            MenuFile menu = menuOfSize(g, 10, 7, 27); // 10 + 70 + 1,890 = 1,970 nodes
            importMenu(*storage, g, menu, ImportMode::Replace, QStringLiteral("BENCH"));
        }
    }
    const std::unique_ptr<Storage> source = openStorage(path);
    const long long nodes = countRows(*source);
    QByteArray dump;
    // The source stays open across the runs, so only the first meets it fresh. The last dump is
    // kept as the input of the restore.
    const Figures oursDump = measure([&](int) { dump = dumpDatabase(*source, false); });
    const Figures bareDump = measure([&](int) {
        sqlite3 *db = openBare(path);
        // Going through the schema's own table list keeps the bare pass reading each table
        // declared there, not just the menu.
        for (const TableDef &table : schemaTables()) {
            sqlite3_stmt *st = nullptr;
            sqlite3_prepare_v2(
                db,
                QStringLiteral("SELECT * FROM %1").arg(table.name).toUtf8().constData(),
                -1,
                &st,
                nullptr);
            QByteArray out;
            while (sqlite3_step(st) == SQLITE_ROW) {
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(st, c));
                    out += text ? text : "";
                    out += ',';
                }
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    });
    std::printf("database (%d groups, %lld nodes and as many history rows)\n", groups, nodes);
    print("  dump", oursDump, bareDump);

    // Each run restores into a file named after its index, restaurada50-0 to restaurada50-3 for 50
    // groups, so no run finds the rows of another. Creating the file and its schema is timed too.
    const Figures oursRestore = measure([&](int run) {
        const std::unique_ptr<Storage> target = openStorage(
            dir.filePath(QStringLiteral("restaurada%1-%2.sqlite").arg(groups).arg(run)),
            OpenMode::Create);
        ensureSchema(*target);
        restoreDatabase(*target, dump);
        check(countRows(*target) == nodes, "restore");
    });
    {
        // Every row came back as it was: the restored database dumps to the same file.
        const std::unique_ptr<Storage> restored = openStorage(
            dir.filePath(QStringLiteral("restaurada%1-%2.sqlite").arg(groups).arg(kRuns - 1)));
        // The row count checked in each run says nothing about values; this compares whole dumps,
        // once and outside the timing, on the last run's file.
        check(dumpDatabase(*restored, false) == dump, "restored rows");
    }
    // One menu serves all the groups, because bareImport() writes the group it is given and
    // ignores the one in the menu.
    const MenuFile all = menuOfSize(1, 10, 7, 27);
    const Figures bareRestore = measure([&](int run) {
        const QString target
            = dir.filePath(QStringLiteral("bare%1-%2.sqlite").arg(groups).arg(run));
        // Creating the file is timed here as well, to match the restore above, and the run number
        // again gives every run a new one.
        freshDatabase(target, groups, 29);
        for (int g = 1; g <= groups; ++g)
            bareImport(target, g, all);
    });
    print("  restore (empty SQLite)", oursRestore, bareRestore);
}

} // namespace

int main()
{
    rulfex::readLocalZoneOnce(); // as the server does
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    try {
        // 17 submenus against 34 doubles the nodes, so times that about double as well show linear
        // growth.
        groupBench(dir, 17, "group, half size");
        groupBench(dir, 34, "group");
        databaseBench(dir, 25); // half the size, to show how it grows
        databaseBench(dir, 50);
    } catch (const rulfex::Exception &e) {
        std::fprintf(stderr, "bench_transfer: %s\n", qPrintable(e.message()));
        return 1;
    }
    return 0;
}
