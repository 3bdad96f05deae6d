// Two measures of the menu tree editor, on a real SQLite file through the in-process server:
//
// 1. Opening a group of 32,767 nodes (AbrirQueryMenu + LlenarArbolMenu) against the baseline of
//    reading the same rows through the same dataset and putting as many bare items into a
//    QTreeWidget, in the same run. Prints the ratio of the medians (the target is under 1.5).
// 2. Server round trips per add command (proposal, check, post, reload), counted by a connection
//    that passes every call on; a parent without gaps costs one probe.
//
// Run: build/bin/bench_menu  (needs build/bin/rulfex-server beside it)

#include "../../tests/menu/MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBEdit.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kAreas = 32;
constexpr int kSubmenusPerArea = 32;
constexpr int kNodes = 32767;
constexpr int kRuns = 7;

QString segment(int n)
{
    return QStringLiteral("%1").arg(n, 3, 10, QLatin1Char('0'));
}

// 32 areas, 32 submenus in each, and program entries spread over the submenus up to 32,767.
MenuRows bigMenu()
{
    MenuRows rows;
    QStringList submenus;
    for (int a = 1; a <= kAreas; ++a) {
        const QString area = segment(a);
        rows.append({area, QStringLiteral("AREA %1").arg(a), QStringLiteral("0"), {}});
        for (int s = 1; s <= kSubmenusPerArea; ++s) {
            const QString submenu = area + segment(s);
            rows.append({submenu, QStringLiteral("SUBMENU %1").arg(submenu), area, {}});
            submenus.append(submenu);
        }
    }
    for (int p = 0; rows.size() < kNodes; ++p) {
        const QString parent = submenus.at(p % submenus.size());
        const QString code = parent + segment(p / submenus.size() + 1);
        rows.append({code, QStringLiteral("PROGRAMA %1").arg(p), parent, QStringLiteral("FAC01")});
    }
    return rows;
}

double median(QList<double> samples)
{
    std::sort(samples.begin(), samples.end());
    return samples.at(samples.size() / 2);
}

double timeMs(const std::function<void()> &work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return clock.nsecsElapsed() / 1e6;
}

void openingBenchmark(MenuFixture &fixture)
{
    fixture.createDatabase(QStringLiteral("bench-opening"));
    fixture.addRows(1, bigMenu());
    fixture.openModule();
    TFrmGnGmenu &form = *FrmGnGmenu;
    rulfex::ClientDataSet &menu = *DtmGnGMenu->QryGnGmenu;
    QTreeWidget bare;

    QList<double> full, baseline;
    for (int run = 0; run < kRuns; ++run) {
        full.append(timeMs([&] {
            form.AbrirQueryMenu();
            form.LlenarArbolMenu();
        }));
        baseline.append(timeMs([&] {
            bare.clear();
            form.AbrirQueryMenu();
            QList<QTreeWidgetItem *> items;
            items.reserve(kNodes);
            for (menu.First(); !menu.Eof(); menu.Next())
                items.append(
                    new QTreeWidgetItem(QStringList {DtmGnGMenu->QryGnGmenunom_menu->AsString()}));
            bare.addTopLevelItems(items);
        }));
    }
    const int nodes = form.ListaNodosMenu.count();
    std::printf(
        "opening a group of %d nodes: %.1f ms (median of %d)\n", nodes, median(full), kRuns);
    std::printf("baseline, reading the rows and adding %d bare items: %.1f ms\n",
                bare.topLevelItemCount(),
                median(baseline));
    std::printf("ratio: %.2f (target under 1.5)\n", median(full) / median(baseline));
    fixture.closeModule();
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
    QApplication app(argc, argv);
    MenuFixture fixture;
    openingBenchmark(fixture);
    roundTripCount(fixture);
    return 0;
}
