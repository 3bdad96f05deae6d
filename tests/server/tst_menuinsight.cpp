// Questions about the menus as a whole on a real SQLite file holding every kind of broken node:
// where a program is used, the comparison of two groups, the check and the repair of orphaned
// branches, a member's effective menu, and the same answers through the "menu ..." commands.

#include "ServerCommandRun.h"
#include "ServerFixture.h"

#include "server/MenuInsight.h"
#include "server/MenuServer.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using namespace rulfex::server;

namespace {

// One gn_gmenu row as a literal. The parent "0" stands for the top level, and a null program
// pointer marks a node without a program, which init() stores as NULL. The texts are UTF-8 and
// have to be read with fromUtf8() for the accents to survive.
struct MenuRow
{
    int group;
    const char *code;
    const char *name;
    const char *parent;
    const char *program;
};

// Group 1 holds one node of every kind of fault, group 2 differs from it in every way a
// comparison reports, group 3 is clean, group 4 has an orphan whose new code would not fit.
const QList<MenuRow> brokenSuite {
    {1, "001", "COMPRAS", "0", nullptr},
    {1, "001001", "PEDIDOS", "001", nullptr},
    {1, "001001001", "Facturas", "001001", "FAC01"},
    {1, "001002", "Nómina", "001", nullptr},
    {1, "001002001", "Liquidar", "001002", "NOM01"},
    {1, "001003", "Pedidos", "001", nullptr},
    {1, "001004", "Viejo", "001", "XXX99"},
    {1, "001005", "Con hijos", "001", "FAC01"},
    {1, "001005001", "Hijo", "001005", nullptr},
    {1, "001006", "   ", "001", nullptr},
    {1, "00107", "Mal", "001", nullptr},
    {1, "0011000", "Mil", "001", nullptr},
    {1, "002", "Profundo", "0", nullptr},
    {1, "002001", "N2", "002", nullptr},
    {1, "002001001", "N3", "002001", nullptr},
    {1, "002001001001", "N4", "002001001", nullptr},
    {1, "002001001001001", "N5", "002001001001", nullptr},
    {1, "002001001001001001", "N6", "002001001001001", nullptr},
    {1, "002001001001001001001", "N7", "002001001001001001", nullptr},
    {1, "004", "Vacía", "0", nullptr},
    {1, "009001", "Huérfano", "009", nullptr},
    {1, "009001001", "Entrada huérfana", "009001", "FAC01"},
    {2, "005", "compras", "0", nullptr},
    {2, "005001", "Pedidos", "005", nullptr},
    {2, "005001001", "Facturas", "005001", "PED01"},
    {2, "005002", "pedidos ", "005", nullptr},
    {2, "005003", "NOMINA", "005", nullptr},
    {2, "005003001", "Liquidar", "005003", "NOM01"},
    {2, "005004", "Solo ventas", "005", nullptr},
    {3, "001", "Ventas", "0", nullptr},
    {3, "001001", "Facturas", "001", "FAC01"},
    {4, "Z01", "Huérfano largo", "Z", nullptr},
    {4, "Z0100000000000000001", "Hoja", "Z01", nullptr},
};

// Reduces findings to group, code and kind, for instance "1", "00107" and "codigo-mal-formado"
// joined by tabs. The check command prints the same three fields first, so one list can be held
// against the library, the command line and the server method. The order is kept as given; tests
// that do not care about it sort.
QStringList findingLines(const QList<MenuFinding> &findings)
{
    QStringList lines;
    for (const MenuFinding &finding : findings)
        lines.append(QStringLiteral("%1\t%2\t%3")
                         .arg(finding.group)
                         .arg(finding.code, findingKindName(finding.kind)));
    return lines;
}

} // namespace

// Every test function and data row works on a new SQLite file filled with brokenSuite, so tests
// may repair or damage it freely. m_db seeds the file and reads it back with plain SQL, m_storage
// is what the functions under test receive, and the commands and the client reach the same file by
// its path. That is what lets a test ask one question in three ways and compare the answers.
class TestMenuInsight : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void findsEveryBrokenNode();
    void cleanGroupHasNoFindings();
    void commandLineGivesTheSameFindings_data();
    void commandLineGivesTheSameFindings();
    void repairReattachesOrphans();
    void secondRepairReusesTheRecoveredArea();
    void refusedRepairWritesNothing();
    void repairRecodesAsAPasteAndRecordsIt_data();
    void repairRecodesAsAPasteAndRecordsIt();
    void whereUsedThroughSeveralPaths();
    void paddedCodesLinkAsTrimmed();
    void compareGroups_data();
    void compareGroups();
    void comparedMenusPairTheMatchedNodes_data();
    void comparedMenusPairTheMatchedNodes();
    void comparedMenusKeepTheTreeOrder();
    void effectiveMenuOfAMember_data();
    void effectiveMenuOfAMember();
    void matchingNames_data();
    void matchingNames();
    void commandLineRefusals_data();
    void commandLineRefusals();
    void serverMethodsGiveTheSameAnswers();
    void auditorReadsButCannotRepair();
    void serverMethodRefusals_data();
    void serverMethodRefusals();

private:
    std::unique_ptr<rulfex::AppServerClient> connectAs(const QString &user);

    // The order matters on destruction: the storage goes first, then the fixture, and the
    // directory with the file last.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<ServerFixture> m_db;
    std::unique_ptr<Storage> m_storage;
};

void TestMenuInsight::initTestCase()
{
    // connectAs() reaches the menu server by name, so it has to be registered before the first
    // connection. Once per run is enough.
    registerMenuServer();
}

// Signs in with an empty password, as init() gives its users none. The user chosen decides what is
// allowed: COMPRA1 may repair a menu, AUDITA may only read. The caller owns the connection.
std::unique_ptr<rulfex::AppServerClient> TestMenuInsight::connectAs(const QString &user)
{
    auto client = rulfex::connectAppServer(
        {QStringLiteral("local"), m_db->path(), {}, QStringLiteral("ZGnGmenu.ZGnGmenuDmr")});
    client->login(user, QString());
    return client;
}

// Builds the whole database before m_storage is opened on it. The QVERIFY macros return at the
// first failure, so a half-filled file is reported here and not as a puzzling result in a test.
void TestMenuInsight::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(m_db->create(m_dir->filePath(QStringLiteral("menus.sqlite")), error),
             qPrintable(error));
    // Creates groups 1 to 4, named "GRUPO 1" and so on. The tests use 55, 77 and 99 as groups that
    // do not exist.
    QVERIFY2(m_db->addGroups(4, error), qPrintable(error));
    // The last value says whether the module is installed. Module 2 is not, and that makes the
    // NOM01 entry of group 1 a finding and hides it from a member's menu.
    QVERIFY(m_db->exec("insert into gn_modul values (1, 'Compras', 'S')"));
    QVERIFY(m_db->exec("insert into gn_modul values (2, 'Nómina', 'N')"));
    // The last value is the program's module. XXX99 is left out on purpose: node 001004 names it
    // and must be reported for a missing program.
    QVERIFY(m_db->exec("insert into gn_progr values ('FAC01', 'Facturas', 1)"));
    QVERIFY(m_db->exec("insert into gn_progr values ('PED01', 'Pedidos', 1)"));
    QVERIFY(m_db->exec("insert into gn_progr values ('NOM01', 'Liquidación', 2)"));
    // Plain inserts put the faults in as they are. All rows are stamped ALTA, so a different user
    // in act_usua later shows which rows a repair has written.
    for (const MenuRow &row : brokenSuite)
        QVERIFY2(m_db->exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                            "cod_prog, act_usua, act_esta) values (?, ?, ?, ?, ?, 'ALTA', 'A')",
                            {row.group,
                             QString::fromUtf8(row.code),
                             QString::fromUtf8(row.name),
                             QString::fromUtf8(row.parent),
                             row.program ? QVariant(QString::fromUtf8(row.program)) : QVariant()},
                            &error),
                 qPrintable(error));
    // COMPRA1 belongs to group 1, whose menu holds the faults. AUDITA has the auditor flag and
    // belongs to group 2, so her check of group 1 is also a check of a group not her own.
    QVERIFY(m_db->exec("insert into gn_usuar (cod_usua, nom_usua, cod_gusu, ver_usua) "
                       "values ('COMPRA1', 'Comprador', 1, 0)"));
    QVERIFY(m_db->exec("insert into gn_usuar (cod_usua, nom_usua, aud_usua, cod_gusu, ver_usua) "
                       "values ('AUDITA', 'Auditora', 'S', 2, 0)"));
    m_storage = openStorage(m_db->path());
}

void TestMenuInsight::cleanup()
{
    // The storage and the fixture are closed before the directory is removed, because on some
    // platforms a file that is still open cannot be deleted. This also runs after a failed test.
    m_storage.reset();
    m_db.reset();
    m_dir.reset();
}

// 001003 repeats the name of its sibling 001001, and only the later one is reported. 00107 adds
// two characters to its parent's 001, which is malformed, whereas 0011000 adds four and passes.
// The node on level 7 is 21 characters long and earns two findings, one for depth and one for
// length; its parent, with 18 on level 6, earns none. Under the missing 009 only 009001 is listed,
// since its child does have a parent.
const QStringList expectedGroupOneFindings {
    "1\t001003\tnombre-repetido",
    "1\t001004\tprograma-inexistente",
    "1\t001005\tprograma-con-hijos",
    "1\t001006\tnombre-en-blanco",
    "1\t001002001\tmodulo-no-instalado",
    "1\t00107\tcodigo-mal-formado",
    "1\t002001001001001001001\tdemasiados-niveles",
    "1\t002001001001001001001\tcodigo-largo",
    "1\t009001\tpadre-ausente",
};

void TestMenuInsight::findsEveryBrokenNode()
{
    // Both lists are sorted because only their content matters here. The order is checked where
    // the command's output is compared.
    QStringList found = findingLines(checkMenus(*m_storage, 1));
    QStringList expected = expectedGroupOneFindings;
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);

    const QList<MenuFinding> all = checkMenus(*m_storage, 1);
    // The orphan is looked up again for the two things findingLines() drops. Its path starts at
    // its own code, as there is no parent to climb to, and its message names the absent 009.
    const auto orphan = std::find_if(all.begin(), all.end(), [](const MenuFinding &f) {
        return f.kind == FindingKind::MissingParent;
    });
    QVERIFY(orphan != all.end());
    QCOMPARE(orphan->codePath, QStringLiteral("009001"));
    QVERIFY2(orphan->message.contains(QStringLiteral("009")), qPrintable(orphan->message));
}

void TestMenuInsight::cleanGroupHasNoFindings()
{
    QVERIFY(checkMenus(*m_storage, 3).isEmpty());
    // A group that does not exist is an error and not an empty answer, so a mistyped number cannot
    // pass for a menu without faults.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, checkMenus(*m_storage, 77));
}

// The exit code is 1 when there is something to report and 0 when there is not. Without a group
// option the command covers all groups.
void TestMenuInsight::commandLineGivesTheSameFindings_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("group 1") << QStringList {"--group", "1"} << 1;
    QTest::newRow("clean group") << QStringList {"--group", "3"} << 0;
    QTest::newRow("every group") << QStringList {} << 1;
}

void TestMenuInsight::commandLineGivesTheSameFindings()
{
    QFETCH(QStringList, options);
    QFETCH(int, exitCode);
    // Group 0 asks checkMenus() for every group, which matches a command line without the option.
    // Otherwise the number is the second word of the options.
    const int group = options.isEmpty() ? 0 : options.at(1).toInt();
    const QStringList expected = findingLines(checkMenus(*m_storage, group));

    const ServerCommandRun text
        = runServerCli(QStringList {"menu", "check", "--db", m_db->path()} + options);
    QCOMPARE(text.exitCode, exitCode);
    QStringList lines;
    // Each line has five fields, and the first three are the ones findingLines() gives. Nothing is
    // sorted, so the command must also keep the order of checkMenus().
    for (const QString &line : text.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 5);
        lines.append(fields.mid(0, 3).join(QLatin1Char('\t')));
    }
    QCOMPARE(lines, expected);

    const ServerCommandRun json = runServerCli(
        QStringList {"menu", "check", "--db", m_db->path(), "--format", "json"} + options);
    QCOMPARE(json.exitCode, exitCode);
    // Text that is not valid JSON, or lacks the key, ends up as an empty array here and so fails
    // the cases that expect findings.
    const QJsonArray findings
        = QJsonDocument::fromJson(json.out.toUtf8()).object().value("hallazgos").toArray();
    QStringList fromJson;
    for (const QJsonValue &value : findings) {
        const QJsonObject finding = value.toObject();
        fromJson.append(
            QStringLiteral("%1\t%2\t%3")
                .arg(finding.value("grupo").toInt())
                .arg(finding.value("nodo").toString(), finding.value("tipo").toString()));
    }
    QCOMPARE(fromJson, expected);
}

void TestMenuInsight::repairReattachesOrphans()
{
    // Only the top of an orphaned branch counts as a branch, while nodes counts all that moved:
    // 009001 and 009001001 make one and two. The new area that receives them is in neither number.
    const RepairResult result = repairMenus(*m_storage, 1, QStringLiteral("REVISOR"));
    QCOMPARE(result.branches, 1);
    QCOMPARE(result.nodes, 2);
    // 001, 002 and 004 are taken: the allocator proposes 004 and probes on to 005.
    QCOMPARE(m_db->row("select nom_menu, cod_nodo, act_usua, act_esta from gn_gmenu "
                       "where cod_gusu = 1 and cod_menu = '005'"),
             (QVariantList {"RECUPERADOS", "0", "REVISOR", "A"}));
    // The orphan gets the first number under the new area, 005 followed by 001. Its state is M
    // because an existing row was changed, while the area above is new and carries A.
    QCOMPARE(m_db->row("select nom_menu, cod_nodo, act_usua, act_esta from gn_gmenu "
                       "where cod_gusu = 1 and cod_menu = '005001'"),
             (QVariantList {"Huérfano", "005", "REVISOR", "M"}));
    // The child keeps the part of its code after its old parent's: 009001001 loses 009001 and
    // gains 005001. Its program goes along untouched.
    QCOMPARE(m_db->row("select nom_menu, cod_nodo, cod_prog from gn_gmenu "
                       "where cod_gusu = 1 and cod_menu = '005001001'"),
             (QVariantList {"Entrada huérfana", "005001", "FAC01"}));
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where cod_menu like '009%'").toInt(), 0);
    // The result carries the check made on the repaired menu. Only the missing parent is gone from
    // it; the other faults stay, and the moved branch must not bring new ones.
    QStringList left = findingLines(result.left);
    QStringList expected = expectedGroupOneFindings;
    expected.removeAll("1\t009001\tpadre-ausente");
    left.sort();
    expected.sort();
    QCOMPARE(left, expected);
    // Another group was not touched.
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where cod_gusu = 4").toInt(), 2);
}

// The first repair creates RECUPERADOS as 005 with 005001 in it. A later orphan must join that
// area as 005002 instead of opening a second one.
void TestMenuInsight::secondRepairReusesTheRecoveredArea()
{
    repairMenus(*m_storage, 1, QStringLiteral("REVISOR"));
    QVERIFY(m_db->exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) "
                       "values (1, '077001', 'Otro huérfano', '077')"));
    const ServerCommandRun run
        = runServerCli({"menu", "check", "--db", m_db->path(), "--group", "1", "--repair"});
    QCOMPARE(run.exitCode, 1); // the other findings are left
    // The line about the recovered nodes comes before the findings that remain.
    QVERIFY2(run.out.startsWith("recuperados\t1\t1\n"), qPrintable(run.out));
    QCOMPARE(m_db->value("select count(*) from gn_gmenu where nom_menu = 'RECUPERADOS'").toInt(),
             1);
    QCOMPARE(m_db->value("select cod_nodo from gn_gmenu where cod_gusu = 1 and cod_menu = '005002'")
                 .toString(),
             QStringLiteral("005"));
}

// In group 4 the child's code is already long, and moving Z01 below a new area lengthens it
// further, since its three characters become six and the child's ending is kept. The code no
// longer fits, so the whole repair is refused and not even the new area may remain.
void TestMenuInsight::refusedRepairWritesNothing()
{
    const QStringList before = m_db->snapshot();
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, repairMenus(*m_storage, 4, "REVISOR"));
    QCOMPARE(m_db->snapshot(), before);
    // Without a group the command repairs all of them. Group 1 could be repaired, yet the refusal
    // in group 4 must leave it unchanged too, which the second snapshot proves.
    const ServerCommandRun run = runServerCli({"menu", "check", "--db", m_db->path(), "--repair"});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.err.contains(QStringLiteral("no se cambió nada")), qPrintable(run.err));
    QCOMPARE(m_db->snapshot(), before);
}

void TestMenuInsight::repairRecodesAsAPasteAndRecordsIt_data()
{
    QTest::addColumn<QVariantList>("orphans"); // [code, name, parent] rows added to clean group 3
    QTest::addColumn<QStringList>("history"); // action|old code|old parent|code|parent|name

    // Group 3 has the area 001: RECUPERADOS takes 002, the branches go under it in code order.
    QTest::newRow("a branch with an entry")
        << QVariantList {QVariantList {"008001", "Suelto", "008"},
                         QVariantList {"008001001", "Hoja", "008001"}}
        << QStringList {"A|||002|0|RECUPERADOS",
                        "M|008001|008|002001|002|Suelto",
                        "M|008001001|008001|002001001|002001|Hoja"};
    // 99X5 does not start with 008001, so there is no beginning to replace and the whole code is
    // appended: 002001 and 99X5 give 00200199X5. Its own child does begin with 99X5, so only the
    // ending 001 is carried over, giving 00200199X5001.
    QTest::newRow("a child whose code does not begin with its parent's keeps it whole")
        << QVariantList {QVariantList {"008001", "Suelto", "008"},
                         QVariantList {"99X5", "Raro", "008001"},
                         QVariantList {"99X5001", "Nieto", "99X5"}}
        << QStringList {"A|||002|0|RECUPERADOS",
                        "M|008001|008|002001|002|Suelto",
                        "M|99X5|008001|00200199X5|002001|Raro",
                        "M|99X5001|99X5|00200199X5001|00200199X5|Nieto"};
    // The tops of branches are numbered afresh under the area, in code order. Their old codes
    // leave no trace: 007001001 becomes 002001 and 008001 becomes 002002.
    QTest::newRow("two branches") << QVariantList {QVariantList {
                                                       "007001001", "Nieto suelto", "007001"},
                                                   QVariantList {"008001", "Suelto", "008"}}
                                  << QStringList {"A|||002|0|RECUPERADOS",
                                                  "M|007001001|007001|002001|002|Nieto suelto",
                                                  "M|008001|008|002002|002|Suelto"};
}

void TestMenuInsight::repairRecodesAsAPasteAndRecordsIt()
{
    QFETCH(QVariantList, orphans);
    QFETCH(QStringList, history);
    for (const QVariant &orphan : std::as_const(orphans))
        QVERIFY(m_db->exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) "
                           "values (3, ?, ?, ?)",
                           orphan.toList()));
    const RepairResult result = repairMenus(*m_storage, 3, QStringLiteral("REVISOR"));
    // The history has one line more than the moved nodes, for the area created to hold them.
    QCOMPARE(result.nodes, int(history.size()) - 1);
    QStringList recorded;
    // The query folds the history into a single value, so the loop body runs once. The coalesce
    // calls are needed because joining with NULL gives NULL in SQL, and group_concat skips NULLs:
    // the line for the new area would silently disappear. Ordering by num_hist keeps the sequence
    // in which the steps were recorded.
    for (const QVariant &line :
         m_db->row("select group_concat(line, ';') from (select acc_hist || '|' || "
                   "coalesce(ant_menu, '') || '|' || coalesce(ant_nodo, '') || '|' || nue_menu "
                   "|| '|' || nue_nodo || '|' || nue_nomb as line from gn_hmenu where cod_gusu "
                   "= 3 and usu_hist = 'REVISOR' and ord_hist = 'Reparar' order by num_hist)"))
        recorded = line.toString().split(QLatin1Char(';'));
    QCOMPARE(recorded, history);
    // The history's last values are the rows as stored.
    for (const QString &entry : std::as_const(history)) {
        // Field 3 is the new code and field 4 the new parent, so each line is followed to the row
        // it describes.
        const QStringList fields = entry.split(QLatin1Char('|'));
        QCOMPARE(m_db->value("select cod_nodo from gn_gmenu where cod_gusu = 3 and cod_menu = ?",
                             {fields.at(3)})
                     .toString(),
                 fields.at(4));
    }
    // Counted without a filter, so a record written under another user, group or command would be
    // noticed.
    QCOMPARE(m_db->value("select count(*) from gn_hmenu").toInt(), int(history.size()));
}

void TestMenuInsight::whereUsedThroughSeveralPaths()
{
    // The blanks and lower case are part of the test: the code is trimmed and matched without
    // regard to case.
    const QList<ProgramUse> uses = whereUsed(*m_storage, QStringLiteral(" fac01 "));
    QStringList lines;
    for (const ProgramUse &use : uses)
        lines.append(
            QStringLiteral("%1\t%2\t%3\t%4").arg(use.group).arg(use.groupName, use.path, use.code));
    // One line per use, by group and then in tree order, with the path built from the names. The
    // entry 009001001 also runs FAC01 but is absent, since its branch hangs from no area and is
    // not shown in the menu.
    const QStringList expected {"1\tGRUPO 1\tCOMPRAS > PEDIDOS > Facturas\t001001001",
                                "1\tGRUPO 1\tCOMPRAS > Con hijos\t001005",
                                "3\tGRUPO 3\tVentas > Facturas\t001001"};
    QCOMPARE(lines, expected);

    const ServerCommandRun run
        = runServerCli({"menu", "where-used", "--db", m_db->path(), "--program", "FAC01"});
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out, expected.join('\n') + '\n');
    // A program used nowhere gives no output and exit code 1, so a script can tell the two
    // outcomes apart without reading the text.
    const ServerCommandRun none
        = runServerCli({"menu", "where-used", "--db", m_db->path(), "--program", "NADA"});
    QCOMPARE(none.exitCode, 1);
    QVERIFY(none.out.isEmpty());
}

// Stored codes carry blanks and lower case: rows link by their trimmed codes, two rows trimmed to
// one code share its children, and a program code is looked up without case.
void TestMenuInsight::paddedCodesLinkAsTrimmed()
{
    // The fixture stops at group 4, so this menu gets a group of its own.
    QVERIFY(m_db->exec("insert into gn_gusua (cod_gusu, nom_gusu) values (5, 'GRUPO 5')"));
    // "006" and "006 " become one code once trimmed, and Sub refers to it with two blanks of its
    // own. The two areas have different names, so no repeated name gets in the way.
    const QList<MenuRow> padded {
        {5, "006", "Area bis", "0", "FAC01"},
        {5, "006 ", "Area", "0", nullptr},
        {5, "006001", "Sub", "006  ", nullptr},
        {5, "006001001", "Entrada", " 006001", " fac01 "},
    };
    for (const MenuRow &row : padded)
        QVERIFY(m_db->exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                           "cod_prog, act_usua, act_esta) values (?, ?, ?, ?, ?, 'ALTA', 'A')",
                           {row.group,
                            QString::fromUtf8(row.code),
                            QString::fromUtf8(row.name),
                            QString::fromUtf8(row.parent),
                            row.program ? QVariant(QString::fromUtf8(row.program)) : QVariant()}));

    const QList<MenuFinding> findings = checkMenus(*m_storage, 5);
    // Sub counts as a child of both rows, but only the first has a program, so there is a single
    // finding. No parent is reported missing despite the blanks.
    QCOMPARE(findingLines(findings), QStringList {"5\t006\tprograma-con-hijos"});
    QCOMPARE(findings.constFirst().message,
             QStringLiteral("Es una entrada de programa y tiene 1 nodo(s) debajo."));

    QStringList uses;
    for (const ProgramUse &use : whereUsed(*m_storage, QStringLiteral("FAC01"))) {
        // FAC01 is also used in groups 1 and 3, which the other test covers.
        if (use.group == 5)
            uses.append(use.path + '\t' + use.code);
    }
    // Of two rows sharing a code, the first one gives its name to the path of what lies below: the
    // entry is under "Area bis" and not under "Area".
    QCOMPARE(uses, (QStringList {"Area bis\t006", "Area bis > Sub > Entrada\t006001001"}));
}

// Each row names a node of group 1 and its counterpart in group 2. An empty code means that the
// other side has none. Nodes are paired by name below paired parents, never by code, which is why
// the codes differ throughout. comparedMenusPairTheMatchedNodes() uses the same rows.
void TestMenuInsight::compareGroups_data()
{
    QTest::addColumn<QString>("firstCode");
    QTest::addColumn<QString>("secondCode");
    QTest::addColumn<QString>("kind"); // empty: matched without a difference

    QTest::newRow("case-insensitive area") << "001"
                                           << "005"
                                           << "";
    // Group 1 has two siblings called Pedidos and so does group 2, apart from case and a blank.
    // They are paired in order, first with first and second with second, so neither is left over.
    QTest::newRow("first of two same names") << "001001"
                                             << "005001"
                                             << "";
    QTest::newRow("second of two same names, trimmed") << "001003"
                                                       << "005002"
                                                       << "";
    QTest::newRow("accent-insensitive") << "001002"
                                        << "005003"
                                        << "";
    QTest::newRow("same program below it") << "001002001"
                                           << "005003001"
                                           << "";
    // The two Facturas entries are matched by name and path, but one runs FAC01 and the other
    // PED01. That is a difference in a pair and not two nodes without a partner.
    QTest::newRow("other program") << "001001001"
                                   << "005001001"
                                   << "otro-programa";
    QTest::newRow("only in the first") << "001004"
                                       << ""
                                       << "solo-primero";
    QTest::newRow("empty area only in the first") << "004"
                                                  << ""
                                                  << "solo-primero";
    QTest::newRow("only in the second") << ""
                                        << "005004"
                                        << "solo-segundo";
}

void TestMenuInsight::compareGroups()
{
    QFETCH(QString, firstCode);
    QFETCH(QString, secondCode);
    QFETCH(QString, kind);
    // The full name is needed because the test slot of the same name hides the function inside
    // this class.
    const QList<MenuDifference> differences = rulfex::server::compareGroups(*m_storage, 1, 2);
    QString found;
    for (const MenuDifference &difference : differences) {
        // The isEmpty() guards matter: a difference found on one side only has an empty code on
        // the other, so without them an empty expected code would match unrelated nodes. A hit
        // must then carry both expected codes, which catches a wrong pairing. With no hit, found
        // stays empty and stands for a match without a difference.
        if ((!firstCode.isEmpty() && difference.firstCode == firstCode)
            || (!secondCode.isEmpty() && difference.secondCode == secondCode)) {
            QCOMPARE(difference.firstCode, firstCode);
            QCOMPARE(difference.secondCode, secondCode);
            found = differenceKindName(difference.kind);
        }
    }
    QCOMPARE(found, kind);
    for (const MenuDifference &difference : differences)
        QVERIFY2(!difference.firstCode.startsWith("009"), "a hidden orphan is not compared");

    // The command prints one line per difference and no heading, so line breaks can be counted.
    // The exit code is 1 when the groups differ and 0 when they do not, as with a group compared
    // with itself.
    const ServerCommandRun run
        = runServerCli({"menu", "diff", "--db", m_db->path(), "--group", "1", "--group", "2"});
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.out.count('\n'), differences.size());
    QVERIFY(run.out.contains("otro-programa\tCOMPRAS > PEDIDOS > Facturas\t001001001\t005001001"
                             "\tFAC01\tPED01\n"));
    QCOMPARE(runServerCli({"menu", "diff", "--db", m_db->path(), "--group", "3", "--group", "3"})
                 .exitCode,
             0);
}

void TestMenuInsight::comparedMenusPairTheMatchedNodes_data()
{
    // The pairs are the same as for the differences. The kind column is left unread, since
    // compareMenus() gives whole trees with their pairing.
    compareGroups_data();
}

void TestMenuInsight::comparedMenusPairTheMatchedNodes()
{
    QFETCH(QString, firstCode);
    QFETCH(QString, secondCode);
    const ComparedMenus menus = compareMenus(*m_storage, 1, 2);
    // Keeps two cases apart: no value means the code is not in that tree at all, while an empty
    // string means it is there without a partner.
    const auto partnerOf = [](const QList<ComparedNode> &side, const QString &code) {
        for (const ComparedNode &node : side) {
            if (node.code == code)
                return std::optional<QString>(node.partner);
        }
        return std::optional<QString>();
    };
    // The pairing is read from both trees, so each node must point at the other. A side with an
    // empty code has nothing to look up.
    if (!firstCode.isEmpty())
        QCOMPARE(partnerOf(menus.first, firstCode), std::optional<QString>(secondCode));
    if (!secondCode.isEmpty())
        QCOMPARE(partnerOf(menus.second, secondCode), std::optional<QString>(firstCode));
}

void TestMenuInsight::comparedMenusKeepTheTreeOrder()
{
    // These groups share no area name. Both have an entry called Facturas, yet it stays without a
    // partner because the nodes above it are not paired.
    const ComparedMenus menus = compareMenus(*m_storage, 2, 3);
    QStringList second;
    // Levels count from 1 at the top. The area has no program, which leaves two blanks in a row in
    // its expected line.
    for (const ComparedNode &node : menus.second)
        second.append(QStringLiteral("%1 %2 %3 %4 [%5]")
                          .arg(node.code, node.name)
                          .arg(node.level)
                          .arg(node.program, node.partner));
    QCOMPARE(second, (QStringList {"001 Ventas 1  []", "001001 Facturas 2 FAC01 []"}));
    QStringList first;
    for (const ComparedNode &node : menus.first)
        first.append(node.code + QLatin1Char(' ') + QString::number(node.level));
    // Depth first: 005001001 comes straight after its parent and before 005002. All seven nodes of
    // the group are listed, whether or not they have a partner.
    QCOMPARE(first,
             (QStringList {"005 1",
                           "005001 2",
                           "005001001 3",
                           "005002 2",
                           "005003 2",
                           "005003001 3",
                           "005004 2"}));

    // The orphaned branch is not shown, so it is in neither tree.
    for (const ComparedNode &node : compareMenus(*m_storage, 1, 2).first)
        QVERIFY2(!node.code.startsWith("009"), qPrintable(node.code));
}

// What a member sees is the stored menu without the entries that cannot be opened and without the
// submenus this leaves empty. 001002 goes because its only entry belongs to a module not
// installed. The area 004 was empty from the start and stays. Depth hides nothing: the level 7
// node is a finding for the check but is still shown.
void TestMenuInsight::effectiveMenuOfAMember_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("shown");
    QTest::newRow("entry of an installed module") << "001001001" << true;
    QTest::newRow("entry of a module not installed") << "001002001" << false;
    QTest::newRow("submenu only there for it") << "001002" << false;
    QTest::newRow("entry of a missing program") << "001004" << false;
    QTest::newRow("area that was empty already") << "004" << true;
    QTest::newRow("hidden orphan") << "009001" << false;
    QTest::newRow("area that keeps entries") << "001" << true;
    QTest::newRow("deep submenu") << "002001001001001001001" << true;
}

void TestMenuInsight::effectiveMenuOfAMember()
{
    QFETCH(QString, code);
    QFETCH(bool, shown);
    QStringList codes;
    // Only the codes are compared. The command prints the code as its first field and has to list
    // the same nodes in the same order.
    for (const EffectiveNode &node : effectiveMenu(*m_storage, QStringLiteral("COMPRA1")))
        codes.append(node.code);
    QCOMPARE(codes.contains(code), shown);

    const ServerCommandRun run
        = runServerCli({"menu", "effective", "--db", m_db->path(), "--user", "COMPRA1"});
    QCOMPARE(run.exitCode, 0);
    QStringList fromCli;
    for (const QString &line : run.out.split('\n', Qt::SkipEmptyParts))
        fromCli.append(line.section('\t', 0, 0));
    QCOMPARE(fromCli, codes);
}

// Two names match once outer blanks, case and accents are set aside, and the eñe counts as a plain
// n. Everything else has to be equal, inner blanks included.
void TestMenuInsight::matchingNames_data()
{
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("right");
    QTest::addColumn<bool>("same");
    QTest::newRow("case") << "Pedidos"
                          << "PEDIDOS" << true;
    QTest::newRow("accents") << "Nómina"
                             << "nomina" << true;
    QTest::newRow("eñe loses its tilde") << "Año"
                                         << "ano" << true;
    QTest::newRow("blanks around") << "  Ventas "
                                   << "Ventas" << true;
    QTest::newRow("blanks inside count") << "Ven tas"
                                         << "Ventas" << false;
    QTest::newRow("other word") << "Compras"
                                << "Compra" << false;
    QTest::newRow("accents against plain letters") << "Menú Compañía"
                                                   << " MENU COMPANIA" << true;
    QTest::newRow("one accent apart") << "Nómina"
                                      << "Nóminas" << false;
}

// The same names as siblings: the check finds the second one a repeat exactly when the two
// names match.
void TestMenuInsight::matchingNames()
{
    QFETCH(QString, left);
    QFETCH(QString, right);
    QFETCH(bool, same);
    QCOMPARE(matchingName(left) == matchingName(right), same);

    // Group 3 has no faults and its only other node below 001 is Facturas, so nothing but the two
    // names can cause a repeat. The parent is called Ventas like some of the names, which does no
    // harm because only siblings are compared.
    for (const auto &[code, name] : {std::pair {"001002", left}, std::pair {"001003", right}})
        QVERIFY(m_db->exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                           "act_usua, act_esta) values (3, ?, ?, '001', 'ALTA', 'A')",
                           {QString::fromLatin1(code), name}));
    const QStringList findings = findingLines(checkMenus(*m_storage, 3));
    // Looked for at 001003 because the earlier of two equal names is never the one reported.
    QCOMPARE(findings.contains(QStringLiteral("3\t001003\tnombre-repetido")), same);
}

// A command line that is wrong in itself ends with 2, whatever the database holds. One that is
// well formed but names a group or user that does not exist ends with 1.
void TestMenuInsight::commandLineRefusals_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("diff with one group") << QStringList {"menu", "diff", "--group", "1"} << 2;
    QTest::newRow("diff with three groups")
        << QStringList {"menu", "diff", "--group", "1", "--group", "2", "--group", "3"} << 2;
    QTest::newRow("diff with a bad group")
        << QStringList {"menu", "diff", "--group", "x", "--group", "2"} << 2;
    QTest::newRow("diff with a missing group")
        << QStringList {"menu", "diff", "--group", "1", "--group", "99"} << 1;
    QTest::newRow("check in an unknown format")
        << QStringList {"menu", "check", "--format", "xml"} << 2;
    QTest::newRow("effective of an unknown user")
        << QStringList {"menu", "effective", "--user", "NADIE"} << 1;
    QTest::newRow("where-used without a program") << QStringList {"menu", "where-used"} << 2;
}

void TestMenuInsight::commandLineRefusals()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    const QStringList before = m_db->snapshot();
    // The refusal must explain itself on the error output, and the snapshots show that it wrote
    // nothing.
    const ServerCommandRun run = runServerCli(arguments + QStringList {"--db", m_db->path()});
    QCOMPARE(run.exitCode, exitCode);
    QVERIFY(!run.err.trimmed().isEmpty());
    QCOMPARE(m_db->snapshot(), before);
    // A database file that does not exist has an exit code of its own, 3.
    const ServerCommandRun missing
        = runServerCli({"menu", "check", "--db", m_dir->filePath(QStringLiteral("nada.sqlite"))});
    QCOMPARE(missing.exitCode, 3);
}

void TestMenuInsight::serverMethodsGiveTheSameAnswers()
{
    const auto client = connectAs(QStringLiteral("COMPRA1"));

    // Each argument is a value with a flag, and the one flagged true is where the server puts its
    // answer. Group 0 asks for all groups, though the signed-in user belongs to group 1.
    rulfex::CallArgs check {{0, false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("RevisarMenu"), check);
    QStringList fromServer;
    for (const QVariant &row : check[1].value.toList()) {
        const QVariantList fields = row.toList();
        QCOMPARE(fields.size(), 5);
        fromServer.append(QStringLiteral("%1\t%2\t%3")
                              .arg(fields.at(0).toInt())
                              .arg(fields.at(1).toString(), fields.at(2).toString()));
    }
    // Not sorted, so the server has to keep the order of the direct call.
    QCOMPARE(fromServer, findingLines(checkMenus(*m_storage, 0)));

    rulfex::CallArgs uses {{QStringLiteral("FAC01"), false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("DondeSeUsaPrograma"), uses);
    QCOMPARE(uses[1].value.toList().size(), 3);
    // The second use of the program, read by its third field, which is the path.
    QCOMPARE(uses[1].value.toList().at(1).toList().value(2).toString(),
             QStringLiteral("COMPRAS > Con hijos"));

    rulfex::CallArgs compare {{1, false}, {2, false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("CompararGrupos"), compare);
    QCOMPARE(compare[2].value.toList().size(),
             rulfex::server::compareGroups(*m_storage, 1, 2).size());

    rulfex::CallArgs trees {{1, false}, {2, false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("CompararArboles"), trees);
    const QVariantList sides = trees[2].value.toList();
    // The answer holds exactly two lists, the first group's tree and the second's, so the indexes
    // below are valid.
    QCOMPARE(sides.size(), 2);
    const ComparedMenus menus = compareMenus(*m_storage, 1, 2);
    QCOMPARE(sides.at(0).toList().size(), menus.first.size());
    QCOMPARE(sides.at(1).toList().size(), menus.second.size());
    // The second node in tree order, given as code, name, level, program and partner. PEDIDOS is a
    // submenu, so its program is empty.
    QCOMPARE(sides.at(0).toList().at(1).toList(),
             (QVariantList {"001001", "PEDIDOS", 2, QString(), "005001"}));

    rulfex::CallArgs effective {{QStringLiteral("COMPRA1"), false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("MenuEfectivo"), effective);
    QCOMPARE(effective[1].value.toList().size(), effectiveMenu(*m_storage, "COMPRA1").size());

    // The repair comes last because it changes the menu that the calls above are compared against.
    rulfex::CallArgs repair {{1, false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("RepararMenu"), repair);
    const QVariantList answer = repair[1].value.toList();
    // The number of branches comes first and then the number of nodes, as in
    // repairReattachesOrphans().
    QCOMPARE(answer.value(0).toInt(), 1);
    QCOMPARE(answer.value(1).toInt(), 2);
    // No user is passed to the method, so the stamp has to come from the sign-in.
    QCOMPARE(m_db->value("select act_usua from gn_gmenu where cod_gusu = 1 and cod_menu = '005'")
                 .toString(),
             QStringLiteral("COMPRA1"));
}

void TestMenuInsight::auditorReadsButCannotRepair()
{
    const auto client = connectAs(QStringLiteral("AUDITA"));
    rulfex::CallArgs check {{1, false}, {QVariant(), true}};
    client->callMethod(QStringLiteral("RevisarMenu"), check);
    // The flag limits writing only: the auditor gets all the findings, as anyone else would.
    QCOMPARE(check[1].value.toList().size(), expectedGroupOneFindings.size());

    const QStringList before = m_db->snapshot();
    rulfex::CallArgs repair {{1, false}, {QVariant(), true}};
    // A plain try is used because the message itself is compared. The QFAIL is reached only when
    // the call was not refused.
    try {
        client->callMethod(QStringLiteral("RepararMenu"), repair);
        QFAIL("an auditor repaired a menu");
    } catch (const rulfex::Exception &e) {
        QCOMPARE(e.message(), QStringLiteral("El usuario auditor no puede reparar menús."));
    }
    QCOMPARE(m_db->snapshot(), before);
}

// The closing QVariant() is the place for the answer, and the two cases "without an answer" leave
// it out. Group 0 means all groups for a check, but a comparison needs two real groups and must
// refuse it.
void TestMenuInsight::serverMethodRefusals_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QVariantList>("arguments");
    QTest::newRow("check without an answer") << "RevisarMenu" << QVariantList {1};
    QTest::newRow("check of a text group") << "RevisarMenu" << QVariantList {"uno", QVariant()};
    QTest::newRow("check of a list")
        << "RevisarMenu" << QVariantList {QVariantList {1}, QVariant()};
    QTest::newRow("check of a missing group") << "RevisarMenu" << QVariantList {55, QVariant()};
    QTest::newRow("repair of a negative group") << "RepararMenu" << QVariantList {-1, QVariant()};
    QTest::newRow("compare group zero") << "CompararGrupos" << QVariantList {0, 2, QVariant()};
    QTest::newRow("compare trees of a missing group")
        << "CompararArboles" << QVariantList {1, 55, QVariant()};
    QTest::newRow("compare trees without an answer") << "CompararArboles" << QVariantList {1, 2};
    QTest::newRow("where-used of nothing")
        << "DondeSeUsaPrograma" << QVariantList {" ", QVariant()};
    QTest::newRow("effective of a number") << "MenuEfectivo" << QVariantList {7, QVariant()};
}

void TestMenuInsight::serverMethodRefusals()
{
    QFETCH(QString, method);
    QFETCH(QVariantList, arguments);
    // COMPRA1 is no auditor, so the repair is refused for its negative group and not for lack of
    // permission.
    const auto client = connectAs(QStringLiteral("COMPRA1"));
    rulfex::CallArgs args;
    // All arguments are flagged as able to take an answer, so no case is refused merely because
    // the flag was missing. What is left to object to is the number of arguments or their values.
    for (const QVariant &value : arguments)
        args.append({value, true});
    const QStringList before = m_db->snapshot();
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, client->callMethod(method, args));
    // RepararMenu is among the methods called, so the file must be shown to be unchanged after the
    // refusal.
    QCOMPARE(m_db->snapshot(), before);
}

QTEST_GUILESS_MAIN(TestMenuInsight)
#include "tst_menuinsight.moc"
