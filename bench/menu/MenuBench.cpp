// Two measures of the menu tree editor, on a real SQLite file through the in-process server:
//
// 1. Opening a group (AbrirQueryMenu, then LlenarArbolMenu: the read and the tree, timed apart)
//    against the bare path a skilled engineer would write: sqlite3 reading the same rows with the
//    same statement, and the same tree of bare QTreeWidgetItems built with a hash from code to
//    item. Several sizes up to 32,767 nodes, to show that the open grows linearly with the nodes.
//    Cold is the first open after the module's windows open (and the first bare read after the
//    file is opened); warm is the median of the following runs. The two trees are compared.
// 2. Server round trips per add command (proposal, check, post, reload), counted by a connection
//    that passes every call on; a parent without gaps costs one probe.
//
// Run: build-release/bin/bench_menu [--smoke]  (needs rulfex-server beside it). Exit 0 when every
// result checked out, 1 when one did not, 3 when the benchmark could not run.

#include "../../tests/menu/MenuFixture.h"

#include "bench/support/BenchTiming.h"
#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBEdit.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"
#include "platform/dataset/DataTypes.h"

#include <QAction>
#include <QApplication>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <stdexcept>

namespace {

constexpr int kMaxNodes = 32767;

struct Settings
{
    QList<int> sizes;
    int runs;
};

QString segment(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// Areas and submenus (32 x 32 for the full size, fewer for smaller ones) and program entries
// spread over the submenus up to `nodes`.
MenuRows bigMenu(int nodes)
{
    const int perLevel = nodes >= 2048 ? 32 : 4;
    MenuRows rows;
    QStringList submenus;
    for (int a = 1; a <= perLevel; ++a) {
        const QString area = segment(a);
        rows.append({area, QStringLiteral("AREA %1").arg(a), QStringLiteral("0"), {}});
        for (int s = 1; s <= perLevel; ++s) {
            const QString submenu = area + segment(s);
            rows.append({submenu, QStringLiteral("SUBMENU %1").arg(submenu), area, {}});
            submenus.append(submenu);
        }
    }
    for (int p = 0; rows.size() < nodes; ++p) {
        const QString parent = submenus.at(p % submenus.size());
        const QString code = parent + segment(p / submenus.size() + 1);
        rows.append({code, QStringLiteral("PROGRAMA %1").arg(p), parent, QStringLiteral("FAC01")});
    }
    return rows;
}

// The captions of a tree, depth first, as one list: what both paths must show alike.
void collectCaptions(const QTreeWidgetItem *item, QStringList &captions)
{
    captions.append(item->text(0));
    for (int i = 0; i < item->childCount(); ++i)
        collectCaptions(item->child(i), captions);
}

QStringList captionsOf(const QTreeWidget &tree)
{
    QStringList captions;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        collectCaptions(tree.topLevelItem(i), captions);
    return captions;
}

// The bare path: one sqlite3 connection on the file, the group's rows read with the statement the
// form sends, and a tree of plain items; a row whose parent is not in the tree is left out, as
// the form leaves it out.
class BareOpen
{
public:
    explicit BareOpen(const QString &path)
        : m_path(path.toUtf8())
    {
    }
    ~BareOpen() { sqlite3_close(m_db); }
    BareOpen(const BareOpen &) = delete;
    BareOpen &operator=(const BareOpen &) = delete;

    void read(int group)
    {
        if (!m_db
            && sqlite3_open_v2(m_path.constData(), &m_db, SQLITE_OPEN_READONLY, nullptr)
                != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db,
                               "select cod_menu, nom_menu, cod_nodo, cod_prog from gn_gmenu "
                               "where cod_gusu = ?1 order by cod_nodo, cod_menu",
                               -1,
                               &statement,
                               nullptr)
            != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(m_db));
        const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> owner(statement,
                                                                           &sqlite3_finalize);
        sqlite3_bind_int(statement, 1, group);
        m_rows.clear();
        int step;
        while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
            m_rows.append({text(statement, 0),
                           text(statement, 1),
                           text(statement, 2),
                           sqlite3_column_type(statement, 3) == SQLITE_NULL
                               ? QVariant()
                               : QVariant(text(statement, 3))});
        }
        if (step != SQLITE_DONE)
            throw std::runtime_error(sqlite3_errmsg(m_db));
    }

    void fill(QTreeWidget &tree)
    {
        tree.clear();
        QHash<QString, QTreeWidgetItem *> byCode;
        byCode.reserve(m_rows.size());
        QList<QTreeWidgetItem *> topLevel;
        for (const MenuRow &row : std::as_const(m_rows)) {
            QTreeWidgetItem *parent = nullptr;
            if (row.parent != QLatin1String("0")) {
                parent = byCode.value(row.parent);
                if (!parent)
                    continue;
            }
            QString caption = row.name;
            if (!row.program.isNull())
                caption += QStringLiteral(" [") + row.program.toString() + QLatin1Char(']');
            auto *item = new QTreeWidgetItem(QStringList {caption});
            byCode.insert(row.code, item);
            if (parent)
                parent->addChild(item);
            else
                topLevel.append(item);
        }
        tree.addTopLevelItems(topLevel);
    }

private:
    static QString text(sqlite3_stmt *statement, int column)
    {
        return QString::fromUtf8(
            reinterpret_cast<const char *>(sqlite3_column_text(statement, column)),
            sqlite3_column_bytes(statement, column));
    }

    QByteArray m_path;
    sqlite3 *m_db = nullptr;
    MenuRows m_rows;
};

// Prints the figures of one size; false when the two trees differ.
bool openingAtSize(MenuFixture &fixture, int nodes, int runs)
{
    fixture.createDatabase(QStringLiteral("bench-opening-%1").arg(nodes));
    fixture.addRows(1, bigMenu(nodes));
    fixture.openModule();
    struct Closing
    {
        MenuFixture &fixture;
        ~Closing() { fixture.closeModule(); }
    } closing {fixture};
    TFrmGnGmenu &form = *FrmGnGmenu;
    QTreeWidget bareTree;
    BareOpen bare(fixture.databasePath());

    Figures read, tree, bareRead, bareTreeFill;
    for (int run = 0; run < runs; ++run) {
        read.samples.append(timeMs([&] { form.AbrirQueryMenu(); }));
        tree.samples.append(timeMs([&] { form.LlenarArbolMenu(); }));
        bareRead.samples.append(timeMs([&] { bare.read(1); }));
        bareTreeFill.samples.append(timeMs([&] { bare.fill(bareTree); }));
    }

    const QStringList shown = captionsOf(*form.TreeView1);
    const QStringList expected = captionsOf(bareTree);
    const bool same = shown.size() == nodes && shown == expected
        && form.TreeView1->topLevelItemCount() == bareTree.topLevelItemCount();

    const auto total = [](const Figures &a, const Figures &b, bool cold) {
        return cold ? a.cold() + b.cold() : a.warm() + b.warm();
    };
    const double warm = total(read, tree, false);
    const double bareWarm = total(bareRead, bareTreeFill, false);
    std::printf("%6d nodes | open: read %7.1f  tree %7.1f  = %7.1f warm, %7.1f cold"
                " | bare: read %6.1f  tree %6.1f  = %6.1f warm, %6.1f cold"
                " | ratio %.2f warm, %.2f cold | %.2f us/node%s\n",
                nodes,
                read.warm(),
                tree.warm(),
                warm,
                total(read, tree, true),
                bareRead.warm(),
                bareTreeFill.warm(),
                bareWarm,
                total(bareRead, bareTreeFill, true),
                warm / bareWarm,
                total(read, tree, true) / total(bareRead, bareTreeFill, true),
                warm * 1000.0 / nodes,
                same ? "" : "  TREES DIFFER");
    return same;
}

bool openingBenchmark(MenuFixture &fixture, const Settings &settings)
{
    std::printf("opening a group (ms, warm = median of %d runs after the first, cold = first run;"
                " target: ratio under 3)\n",
                settings.runs - 1);
    bool ok = true;
    for (int nodes : settings.sizes)
        ok = openingAtSize(fixture, nodes, settings.runs) && ok;
    return ok;
}

// Passes every call on to the form's connection and counts them.
class CountingConnection : public rulfex::RemoteConnection
{
public:
    explicit CountingConnection(rulfex::RemoteConnection *target)
        : m_target(target)
    {
    }

    rulfex::DataPacket getRecords(const QString &providerName,
                                  const QString &commandText,
                                  const rulfex::ParamList &params) override
    {
        ++reads;
        return m_target->getRecords(providerName, commandText, params);
    }
    void applyUpdate(const QString &providerName, const rulfex::RowChange &change) override
    {
        ++writes;
        m_target->applyUpdate(providerName, change);
    }

    int reads = 0;
    int writes = 0;

private:
    rulfex::RemoteConnection *m_target;
};

void countAdd(const char *what, const QString &parentCaption, CountingConnection &counter)
{
    if (!parentCaption.isEmpty()) {
        const QList<QTreeWidgetItem *> found = FrmGnGmenu->TreeView1->findItems(
            parentCaption, Qt::MatchExactly | Qt::MatchRecursive);
        FrmGnGmenu->TreeView1->setCurrentItem(found.value(0));
    }
    counter.reads = counter.writes = 0;
    int proposal = 0, check = 0;
    ModalAnswer answer(QStringLiteral("FrmGestion"), [&](QWidget *) {
        proposal = counter.reads;
        FrmGestion->DBEnom_menu->setFocus();
        QTest::keyClicks(FrmGestion->DBEnom_menu, QStringLiteral("NUEVO"));
        QTest::mouseClick(FrmGestion->BitBtn1, Qt::LeftButton);
        check = counter.reads - proposal;
    });
    QAction *command = parentCaption.isEmpty() ? FrmGnGmenu->Adicionar1 : FrmGnGmenu->Adicionar4;
    command->trigger();
    const int reload = counter.reads - proposal - check;
    std::printf("%-44s proposal %d, check %d, post %d, reload %d: %d round trips\n",
                what,
                proposal,
                check,
                counter.writes,
                reload,
                counter.reads + counter.writes);
}

void roundTripCount(MenuFixture &fixture)
{
    fixture.createDatabase(QStringLiteral("bench-trips"));
    fixture.addRows(1,
                    {{"001", "VENTAS", "0", {}},
                     {"002", "COMPRAS", "0", {}},
                     {"002001", "PEDIDOS", "002", {}},
                     {"002002", "PROVEEDORES", "002", {}},
                     {"003", "CAJA", "0", {}},
                     {"003001", "ARQUEO", "003", {}},
                     {"003003", "BANCOS", "003", {}},
                     {"003004", "CHEQUES", "003", {}}});
    fixture.openModule();
    MessageRecorder recorder;
    CountingConnection counter(FrmGnGmenu->DCOMCnction);
    DtmGnGMenu->setRemoteServer(&counter);

    countAdd("area (areas without gaps)", {}, counter);
    countAdd("submenu under a parent without gaps", QStringLiteral("COMPRAS"), counter);
    countAdd("submenu under a parent with one taken probe", QStringLiteral("CAJA"), counter);
    DtmGnGMenu->setRemoteServer(FrmGnGmenu->DCOMCnction);
    fixture.closeModule();
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("RULFEX_TEST_BACKEND"); // the bare path reads the SQLite file itself
    rulfex::readLocalZoneOnce(); // as the host does
    QApplication app(argc, argv);
    const bool smoke = app.arguments().contains(QStringLiteral("--smoke"));
    const Settings settings
        = smoke ? Settings {{500}, 2} : Settings {{4096, 8192, 16384, kMaxNodes}, 8};
    try {
        MenuFixture fixture;
        const bool ok = openingBenchmark(fixture, settings);
        if (!smoke)
            roundTripCount(fixture);
        return ok ? 0 : 1;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "bench_menu: %s\n", error.what());
        return 3;
    }
}
