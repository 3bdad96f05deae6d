// Pasting a branch of 5,001 nodes (an area, 10 submenus, 499 programs under each) into another
// group and moving it back under an area there, through the server's functions on a SQLite file,
// against what a skilled engineer would write with sqlite3 alone: the same rows inserted (and
// re-keyed for the move) with one prepared statement in one transaction. Each run starts from
// the same rows; cold is the first run, warm the median of the rest. Both paths must leave the
// same codes; the program exits 1 when they do not or when a step fails.

#include "bench/support/BenchTiming.h"
#include "platform/dataset/DataTypes.h"
#include "server/MenuRestructure.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>

using namespace rulfex::server;

namespace {

constexpr int submenus = 10;
constexpr int programsEach = 499;
constexpr int runs = 7;

struct Row
{
    QString code;
    QString name;
    QString parent;
    QString program;
};

QString segment(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// The branch under `root`, parents first.
QList<Row> branchRows(const QString &root, const QString &rootParent)
{
    QList<Row> rows {{root, QStringLiteral("AREA"), rootParent, {}}};
    for (int s = 1; s <= submenus; ++s) {
        const QString submenu = root + segment(s);
        rows.append({submenu, QStringLiteral("SUBMENU %1").arg(s), root, {}});
        for (int p = 1; p <= programsEach; ++p)
            rows.append({submenu + segment(p),
                         QStringLiteral("PROGRAMA %1").arg(p),
                         submenu,
                         QStringLiteral("FAC01")});
    }
    return rows;
}

class Bare
{
public:
    explicit Bare(const QString &path)
    {
        if (sqlite3_open_v2(path.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE, nullptr)
            != SQLITE_OK)
            throw rulfex::Exception(QStringLiteral("sqlite3 no abrió %1").arg(path));
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~Bare() { sqlite3_close(m_db); }
    Bare(const Bare &) = delete;
    Bare &operator=(const Bare &) = delete;

    // Empties the write-ahead log, so that each timed part pays for copying back only the pages
    // it writes itself, not what the part before it left there.
    void checkpoint()
    {
        if (sqlite3_wal_checkpoint_v2(m_db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr)
            != SQLITE_OK)
            throw rulfex::Exception(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    void exec(const char *sql)
    {
        if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw rulfex::Exception(QString::fromUtf8(sqlite3_errmsg(m_db)));
    }

    // With `history`, each row also leaves its record in gn_hmenu, as the server's paste does.
    void insert(int group, const QList<Row> &rows, bool history = false)
    {
        exec("BEGIN IMMEDIATE");
        HistoryWriter records(*this, history);
        sqlite3_stmt *statement = prepare("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                          "cod_nodo, cod_prog, act_usua, act_hora, act_esta) "
                                          "VALUES (?, ?, ?, ?, ?, 'BENCH', "
                                          "'2026-01-01T00:00:00', 'A')");
        for (const Row &row : rows) {
            sqlite3_bind_int(statement, 1, group);
            bindText(statement, 2, row.code);
            bindText(statement, 3, row.name);
            bindText(statement, 4, row.parent);
            if (row.program.isEmpty())
                sqlite3_bind_null(statement, 5);
            else
                bindText(statement, 5, row.program);
            step(statement);
            records.write(group, nullptr, &row);
        }
        sqlite3_finalize(statement);
        exec("COMMIT");
    }

    // Gives each row of `from` the key and parent of the same row in `to`.
    void rekey(int group, const QList<Row> &from, const QList<Row> &to, bool history = false)
    {
        exec("BEGIN IMMEDIATE");
        HistoryWriter records(*this, history);
        sqlite3_stmt *statement = prepare("UPDATE gn_gmenu SET cod_menu = ?, cod_nodo = ?, "
                                          "act_usua = 'BENCH', act_esta = 'M' WHERE cod_gusu = ? "
                                          "AND cod_menu = ?");
        // Children first would clash with nothing either way: the new prefix is free.
        for (qsizetype i = 0; i < from.size(); ++i) {
            bindText(statement, 1, to.at(i).code);
            bindText(statement, 2, to.at(i).parent);
            sqlite3_bind_int(statement, 3, group);
            bindText(statement, 4, from.at(i).code);
            step(statement);
            records.write(group, &from.at(i), &to.at(i));
        }
        sqlite3_finalize(statement);
        exec("COMMIT");
    }

private:
    // One prepared insert of history records, numbered on from the highest stored one; every
    // record of a transaction carries the first one's number as its change.
    class HistoryWriter
    {
    public:
        HistoryWriter(Bare &bare, bool enabled)
            : m_bare(bare)
        {
            if (!enabled)
                return;
            m_statement = bare.prepare("INSERT INTO gn_hmenu (num_hist, fec_hist, usu_hist, "
                                       "ord_hist, acc_hist, cod_gusu, ant_menu, ant_nomb, "
                                       "ant_nodo, ant_prog, nue_menu, nue_nomb, nue_nodo, "
                                       "nue_prog, num_camb) VALUES (?, '2026-01-01T00:00:00', "
                                       "'BENCH', 'bench', ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
            sqlite3_stmt *highest = bare.prepare("SELECT COALESCE(MAX(num_hist), 0) FROM gn_hmenu");
            sqlite3_step(highest);
            m_first = sqlite3_column_int64(highest, 0) + 1;
            sqlite3_finalize(highest);
            m_next = m_first;
        }
        ~HistoryWriter() { sqlite3_finalize(m_statement); }
        HistoryWriter(const HistoryWriter &) = delete;
        HistoryWriter &operator=(const HistoryWriter &) = delete;

        void write(int group, const Row *before, const Row *after)
        {
            if (!m_statement)
                return;
            sqlite3_bind_int64(m_statement, 1, m_next++);
            sqlite3_bind_text(m_statement, 2, before ? "M" : "A", 1, SQLITE_STATIC);
            sqlite3_bind_int(m_statement, 3, group);
            bindRow(4, before);
            bindRow(8, after);
            sqlite3_bind_int64(m_statement, 12, m_first);
            m_bare.step(m_statement);
        }

    private:
        void bindRow(int first, const Row *row)
        {
            if (!row) {
                for (int i = 0; i < 4; ++i)
                    sqlite3_bind_null(m_statement, first + i);
                return;
            }
            bindText(m_statement, first, row->code);
            bindText(m_statement, first + 1, row->name);
            bindText(m_statement, first + 2, row->parent);
            if (row->program.isEmpty())
                sqlite3_bind_null(m_statement, first + 3);
            else
                bindText(m_statement, first + 3, row->program);
        }

        Bare &m_bare;
        sqlite3_stmt *m_statement = nullptr;
        qint64 m_first = 0;
        qint64 m_next = 0;
    };

    sqlite3_stmt *prepare(const char *sql)
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            throw rulfex::Exception(QString::fromUtf8(sqlite3_errmsg(m_db)));
        return statement;
    }
    static void bindText(sqlite3_stmt *statement, int index, const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        sqlite3_bind_text(statement, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    void step(sqlite3_stmt *statement)
    {
        if (sqlite3_step(statement) != SQLITE_DONE) {
            const QString error = QString::fromUtf8(sqlite3_errmsg(m_db));
            sqlite3_finalize(statement);
            throw rulfex::Exception(error);
        }
        sqlite3_reset(statement);
    }

    sqlite3 *m_db = nullptr;
};

QStringList codesOf(Storage &storage, int group)
{
    const rulfex::DataPacket rows = storage.query(
        QStringLiteral("SELECT cod_menu || '<' || cod_nodo FROM gn_gmenu WHERE cod_gusu = :g "
                       "ORDER BY cod_menu"),
        {{QStringLiteral("g"), rulfex::FieldType::SmallInt, group}});
    QStringList codes;
    for (const QVariantList &row : rows.rows)
        codes.append(row.value(0).toString());
    return codes;
}

void addGroup(Storage &storage, int group)
{
    storage.execute(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (:g, :n)"),
                    {{QStringLiteral("g"), rulfex::FieldType::SmallInt, group},
                     {QStringLiteral("n"), rulfex::FieldType::String, QStringLiteral("GRUPO")}});
}

int runBench()
{
    QTemporaryDir dir;
    if (!dir.isValid())
        throw rulfex::Exception(QStringLiteral("No se pudo crear la carpeta temporal."));
    const QString path = dir.filePath(QStringLiteral("bench.sqlite"));
    const std::unique_ptr<Storage> storage = openStorage(path, OpenMode::Create);
    ensureSchema(*storage);
    for (int group = 1; group <= 4; ++group)
        addGroup(*storage, group);
    Bare bare(path);
    const QList<Row> source = branchRows(QStringLiteral("001"), QStringLiteral("0"));
    bare.insert(1, source);
    // The target group has one area already: the paste lands at 002, the move goes under 001.
    const QList<Row> area {
        {QStringLiteral("001"), QStringLiteral("DESTINO"), QStringLiteral("0"), {}}};
    const QList<Row> pasted = branchRows(QStringLiteral("002"), QStringLiteral("0"));
    const QList<Row> moved = branchRows(QStringLiteral("001001"), QStringLiteral("001"));

    // Group 3 takes the bare rows alone, group 4 the same rows with their history records.
    Figures paste, move, barePaste, bareMove, recordedPaste, recordedMove;
    for (int run = 0; run < runs; ++run) {
        bare.exec("DELETE FROM gn_gmenu WHERE cod_gusu IN (2, 3, 4)");
        bare.exec("DELETE FROM gn_hmenu");
        for (int group = 2; group <= 4; ++group)
            bare.insert(group, area);
        const auto timed = [&](Figures &figures, const std::function<void()> &part) {
            bare.checkpoint();
            figures.samples.append(timeMs(part));
        };
        timed(paste, [&] { copyBranch(*storage, 1, "001", 2, "0", "BENCH"); });
        timed(move, [&] { moveBranch(*storage, 2, "002", "001", "BENCH"); });
        timed(barePaste, [&] { bare.insert(3, pasted); });
        timed(bareMove, [&] { bare.rekey(3, pasted, moved); });
        timed(recordedPaste, [&] { bare.insert(4, pasted, true); });
        timed(recordedMove, [&] { bare.rekey(4, pasted, moved, true); });
        if (codesOf(*storage, 2) != codesOf(*storage, 3)
            || codesOf(*storage, 2) != codesOf(*storage, 4)) {
            std::fprintf(stderr, "Los dos caminos no dejaron los mismos códigos.\n");
            return 1;
        }
    }
    const int nodes = int(source.size());
    std::printf("branch of %d nodes (ms; cold = first run, warm = median of %d runs after it)\n",
                nodes,
                runs - 1);
    const auto line = [](const char *what, const Figures &ours, const Figures &base) {
        std::printf("%-6s server %8.1f warm %8.1f cold | sqlite3 %7.1f warm %7.1f cold | ratio "
                    "%.2f warm, %.2f cold\n",
                    what,
                    ours.warm(),
                    ours.cold(),
                    base.warm(),
                    base.cold(),
                    ours.warm() / base.warm(),
                    ours.cold() / base.cold());
    };
    line("paste", paste, barePaste);
    line("move", move, bareMove);
    // The server's paste and move also record every node in the history, in the same
    // transaction; these lines compare with bare inserts that do the same.
    std::printf("with one history record per node in the bare path too:\n");
    line("paste", paste, recordedPaste);
    line("move", move, recordedMove);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    rulfex::readLocalZoneOnce(); // as the server does
    QCoreApplication app(argc, argv);
    try {
        return runBench();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
