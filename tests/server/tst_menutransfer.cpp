// Export and import of a group's menu on a real SQLite database filled with the demo data: round
// trips through both formats, the merge's re-coding, and refusals that leave every row as it was.

#include "server/DemoData.h"
#include "server/MenuTransfer.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::server;

// Exercises menu export and import from end to end: menus are written or hand-built as bytes,
// parsed, imported into a group, then read back and compared. Qt Test runs init() and cleanup()
// around each test function and each data row, so every case starts from a newly created and
// seeded database and no case depends on another. Slots ending in _data fill the table that the
// slot of the same name fetches from. ImportMode is declared as a metatype here because it travels
// through those tables as a column.
Q_DECLARE_METATYPE(rulfex::server::ImportMode)

namespace {

// Tests using this group rely on its demo menu having more than ten nodes and at least one
// program.
constexpr int sourceGroup = 1;
constexpr int emptyGroup = 5; // BODEGA has no menu in the demo data

QByteArray csvOf(const QStringList &lines)
{
    return "grupo,codigo,nombre,padre,programa\r\n" + lines.join(QStringLiteral("\r\n")).toUtf8()
        + "\r\n";
}

// Every menu row of every group, to show that a refusal stored nothing.
QStringList allMenus(Storage &storage)
{
    QStringList rows;
    // The fixed order makes two snapshots comparable, and the act_ columns are included so that
    // rewriting a row with the same menu data but a new user or time would still show up.
    const rulfex::DataPacket found = storage.query(QStringLiteral(
        "SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, act_usua, act_hora, act_esta "
        "FROM gn_gmenu ORDER BY cod_gusu, cod_menu"));
    for (const QVariantList &row : found.rows) {
        QStringList values;
        for (const QVariant &value : row)
            values.append(value.toString());
        rows.append(values.join(QLatin1Char('|')));
    }
    return rows;
}

} // namespace

// Qt Test finds the tests as private slots by name, so renaming a slot without its _data partner
// separates the test from its rows.
class TestMenuTransfer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void roundTripIntoAnEmptyGroup_data();
    void roundTripIntoAnEmptyGroup();
    void csvKeepsAwkwardText_data();
    void csvKeepsAwkwardText();
    void mergeRecodesOnlyClashingBranches();
    void replaceTakesTheFilesMenu();
    void importedNodesAreStamped();
    void refusalStoresNothing_data();
    void refusalStoresNothing();

private:
    // The database file lives inside this directory, so m_storage is declared after it and is
    // destroyed before it.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
};

void TestMenuTransfer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_storage = openStorage(m_dir->filePath(QStringLiteral("menu.sqlite")), OpenMode::Create);
    seedDemoData(*m_storage);
}

void TestMenuTransfer::cleanup()
{
    // The storage goes first because some platforms refuse to delete a file that is still open.
    m_storage.reset();
    m_dir.reset();
}

void TestMenuTransfer::roundTripIntoAnEmptyGroup_data()
{
    QTest::addColumn<MenuFileFormat>("format");
    QTest::addColumn<ImportMode>("mode");
    // The target group is empty, so nothing can clash and both modes must give the same result in
    // either format.
    QTest::newRow("json, replace") << MenuFileFormat::Json << ImportMode::Replace;
    QTest::newRow("json, merge") << MenuFileFormat::Json << ImportMode::Merge;
    QTest::newRow("csv, replace") << MenuFileFormat::Csv << ImportMode::Replace;
    QTest::newRow("csv, merge") << MenuFileFormat::Csv << ImportMode::Merge;
}

void TestMenuTransfer::roundTripIntoAnEmptyGroup()
{
    QFETCH(MenuFileFormat, format);
    QFETCH(ImportMode, mode);
    const MenuFile source = readGroupMenu(*m_storage, sourceGroup);
    // Guards the comparisons below, which would prove little if the source menu were empty or
    // tiny.
    QVERIFY(source.nodes.size() > 10);
    const QByteArray file = writeMenuFile(source, format);
    // The writer must not emit a byte order mark, since parseMenuFile's refusal of one is expected
    // in the "byte order mark" row.
    QVERIFY(!file.startsWith("\xEF\xBB\xBF"));

    const ImportPlan plan
        = importMenu(*m_storage, emptyGroup, parseMenuFile(file), mode, QStringLiteral("TESTER"));

    QCOMPARE(plan.created.size(), source.nodes.size());
    QVERIFY(plan.recoded.isEmpty());
    // Only the nodes are compared, because the two menus belong to different groups. The source is
    // read again afterwards to show that the import left it alone.
    QCOMPARE(readGroupMenu(*m_storage, emptyGroup).nodes, source.nodes);
    QCOMPARE(readGroupMenu(*m_storage, sourceGroup).nodes, source.nodes);
    // The program list is checked for JSON only; the CSV columns give each node a program field
    // but have no place for a separate list.
    if (format == MenuFileFormat::Json) {
        QVERIFY(!source.programs.isEmpty());
        QCOMPARE(parseMenuFile(file).programs.size(), source.programs.size());
    }
}

void TestMenuTransfer::csvKeepsAwkwardText_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("comma") << QStringLiteral("Ventas, contado");
    QTest::newRow("quotes") << QStringLiteral("El \"mejor\" menú");
    // A quoted line break belongs to the field, so a reader that split the file into lines before
    // looking at quotes would fail here.
    QTest::newRow("line break") << QStringLiteral("Dos\r\nlíneas");
    QTest::newRow("outer blanks") << QStringLiteral("  Bodega ");
    QTest::newRow("accents") << QStringLiteral("Añoranza ÁÉÍÓÚ ñ");
}

void TestMenuTransfer::csvKeepsAwkwardText()
{
    QFETCH(QString, name);
    MenuFile menu;
    // The group need not exist: this test goes from structure to text and back without touching
    // the storage.
    menu.group = 7;
    menu.nodes = {{QStringLiteral("001"), name, QStringLiteral("0"), {}},
                  {QStringLiteral("001001"), QStringLiteral("Hijo"), QStringLiteral("001"), {}}};
    const MenuFile read = parseMenuFile(menuToCsv(menu));
    QCOMPARE(read.group, 7);
    QCOMPARE(read.nodes, menu.nodes);
    QCOMPARE(parseMenuFile(menuToJson(menu)).nodes, menu.nodes);
}

void TestMenuTransfer::mergeRecodesOnlyClashingBranches()
{
    // Gives the target a branch at 001 for the second import to collide with.
    importMenu(*m_storage,
               emptyGroup,
               parseMenuFile(csvOf({QStringLiteral("5,001,Existente,0,"),
                                    QStringLiteral("5,001001,Hijo existente,001,ZInArtic")})),
               ImportMode::Replace,
               QStringLiteral("TESTER"));

    // The file names group 1 but the rows land in group 5: the argument decides the target, not
    // the grupo column. The incoming 001 clashes and becomes 002, and its descendants follow by
    // prefix: 001004 becomes 002004 and 001004001 becomes 002004001. 005 is free and keeps its
    // code.
    const ImportPlan plan
        = importMenu(*m_storage,
                     emptyGroup,
                     parseMenuFile(csvOf({QStringLiteral("1,001,Nueva,0,"),
                                          QStringLiteral("1,001004,Sub,001,"),
                                          QStringLiteral("1,001004001,P,001004,ZInBodeg"),
                                          QStringLiteral("1,005,Libre,0,")})),
                     ImportMode::Merge,
                     QStringLiteral("TESTER"));

    // Three nodes change code, but the plan reports one entry, for the top of the moved branch.
    QCOMPARE(plan.recoded.size(), 1);
    QCOMPARE(plan.recoded.first().oldCode, QStringLiteral("001"));
    QCOMPARE(plan.recoded.first().newCode, QStringLiteral("002"));
    // The order matters to the comparison: shorter codes come before longer ones, so 005 precedes
    // 001001, where plain text order would put 001001 right after 001.
    const QList<MenuNode> expected {
        {QStringLiteral("001"), QStringLiteral("Existente"), QStringLiteral("0"), {}},
        {QStringLiteral("002"), QStringLiteral("Nueva"), QStringLiteral("0"), {}},
        {QStringLiteral("005"), QStringLiteral("Libre"), QStringLiteral("0"), {}},
        {QStringLiteral("001001"),
         QStringLiteral("Hijo existente"),
         QStringLiteral("001"),
         QStringLiteral("ZInArtic")},
        {QStringLiteral("002004"), QStringLiteral("Sub"), QStringLiteral("002"), {}},
        {QStringLiteral("002004001"),
         QStringLiteral("P"),
         QStringLiteral("002004"),
         QStringLiteral("ZInBodeg")}};
    QCOMPARE(readGroupMenu(*m_storage, emptyGroup).nodes, expected);
}

void TestMenuTransfer::replaceTakesTheFilesMenu()
{
    // Read before the import, because the number of removed nodes is checked against the menu as
    // it was.
    const MenuFile source = readGroupMenu(*m_storage, sourceGroup);
    const ImportPlan plan = importMenu(*m_storage,
                                       sourceGroup,
                                       parseMenuFile(csvOf({QStringLiteral("1,009,Solo,0,")})),
                                       ImportMode::Replace,
                                       QStringLiteral("TESTER"));
    QCOMPARE(plan.removed, source.nodes.size());
    const QList<MenuNode> expected {
        {QStringLiteral("009"), QStringLiteral("Solo"), QStringLiteral("0"), {}}};
    QCOMPARE(readGroupMenu(*m_storage, sourceGroup).nodes, expected);
}

// Each imported node carries who imported it (cut to the column), when, and its state; a node
// without a program has none rather than an empty one.
void TestMenuTransfer::importedNodesAreStamped()
{
    // The window is widened by a millisecond at each end, so a stamp that is off by that much
    // still passes.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);
    importMenu(*m_storage,
               emptyGroup,
               parseMenuFile(csvOf({QStringLiteral("1,009,Área,0,"),
                                    QStringLiteral("1,009001,Programa,009,ZGnGusua")})),
               ImportMode::Replace,
               QStringLiteral("IMPORTADOR"));
    const QDateTime after = QDateTime::currentDateTime().addMSecs(1);
    const rulfex::DataPacket rows = m_storage->query(
        QStringLiteral("SELECT cod_menu, cod_prog, act_usua, act_hora, act_esta FROM gn_gmenu "
                       "WHERE cod_gusu = :g ORDER BY cod_menu"),
        {{QStringLiteral("g"), rulfex::FieldType::SmallInt, emptyGroup}});
    // Must hold before the indexed access below; QCOMPARE leaves the test when it fails.
    QCOMPARE(rows.rows.size(), 2);
    for (const QVariantList &row : rows.rows) {
        // "IMPORTADOR" has ten characters and the stored value keeps the first eight.
        QCOMPARE(row.at(2).toString(), QStringLiteral("IMPORTAD"));
        const QDateTime stamped = row.at(3).toDateTime();
        QVERIFY2(stamped >= before && stamped <= after, qPrintable(row.at(3).toString()));
        QCOMPARE(row.at(4).toString(), QStringLiteral("A"));
    }
    // ORDER BY puts 009, the node without a program, at index 0. isNull() is needed because
    // toString() gives empty text for both a null and an empty string.
    QVERIFY(rows.rows.at(0).at(1).isNull());
    QCOMPARE(rows.rows.at(1).at(1).toString(), QStringLiteral("ZGnGusua"));
}

void TestMenuTransfer::refusalStoresNothing_data()
{
    QTest::addColumn<int>("group");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<ImportMode>("mode");
    QTest::addColumn<QString>("named"); // a part of the message: the place or the culprit

    // Pastes raw node text into a menu document; head can be replaced so that a row can vary the
    // format or version while the rest stays well formed.
    const auto json = [](const char *nodes,
                         const char *head = "\"formato\":\"rulfex-menu\","
                                            "\"version\":1") {
        return QByteArray("{") + head + ",\"nodos\":[" + nodes + "]}";
    };
    const ImportMode replace = ImportMode::Replace;
    const ImportMode merge = ImportMode::Merge;
    QTest::newRow("unknown program")
        << 1 << csvOf({QStringLiteral("1,001,A,0,"), QStringLiteral("1,001001,B,001,NOEXISTE")})
        << replace << QStringLiteral("NOEXISTE");
    QTest::newRow("parent missing")
        << 1 << csvOf({QStringLiteral("1,001,A,0,"), QStringLiteral("1,002001,B,002,")}) << merge
        << QStringLiteral("línea 3");
    // A child's code must be its parent's code plus one segment, as in 001 and 001002; 00201 does
    // not begin with 001. The message points to the node by its path of names.
    QTest::newRow("code is not the parent's and a segment")
        << 1 << csvOf({QStringLiteral("1,001,A,0,"), QStringLiteral("1,00201,B,001,")}) << replace
        << QStringLiteral("«A / B»");
    QTest::newRow("segment too short")
        << 1 << csvOf({QStringLiteral("1,01,A,0,")}) << replace << QStringLiteral("línea 2");
    QTest::newRow("code repeated")
        << 1 << csvOf({QStringLiteral("1,001,A,0,"), QStringLiteral("1,001,B,0,")}) << merge
        << QStringLiteral("línea 2");
    // Seven segments of three make 21 characters, one over the limit of 20.
    QTest::newRow("code too long") << 1 << csvOf({QStringLiteral("1,001002003004005006007,A,0,")})
                                   << replace << QStringLiteral("20");
    QTest::newRow("name too long")
        << 1 << csvOf({QStringLiteral("1,001,%1,0,").arg(QString(41, QLatin1Char('x')))}) << replace
        << QStringLiteral("40");
    QTest::newRow("no name") << 1 << csvOf({QStringLiteral("1,001,,0,")}) << replace
                             << QStringLiteral("línea 2");
    // A node that carries a program must be a leaf.
    QTest::newRow("child of a program entry")
        << 1 << csvOf({QStringLiteral("1,001,A,0,ZInArtic"), QStringLiteral("1,001001,B,001,")})
        << replace << QStringLiteral("entrada de programa 001");
    QTest::newRow("two groups in one csv")
        << 1 << csvOf({QStringLiteral("1,001,A,0,"), QStringLiteral("2,002,B,0,")}) << merge
        << QStringLiteral("línea 3");
    // The last comma is absent, which leaves four fields instead of five; a node without a program
    // still needs its empty field.
    QTest::newRow("wrong number of fields")
        << 1 << csvOf({QStringLiteral("1,001,A,0")}) << merge << QStringLiteral("línea 2");
    // The open quote takes in everything after it, so the error is tied to the line where the
    // field starts.
    QTest::newRow("quote never closed")
        << 1 << csvOf({QStringLiteral("1,001,\"A,0,")}) << merge << QStringLiteral("línea 2");
    // The + binds tighter than <<, so the mark is joined to the file before the value enters the
    // row.
    QTest::newRow("byte order mark")
        << 1 << QByteArray("\xEF\xBB\xBF") + csvOf({QStringLiteral("1,001,A,0,")}) << merge
        << QStringLiteral("BOM");
    QTest::newRow("not a menu csv")
        << 1 << QByteArray("modulo,1,Ventas,S\n") << merge << QStringLiteral("cabecera");
    QTest::newRow("not ours json")
        << 1 << QByteArray("{\"nodos\":[]}") << replace << QStringLiteral("formato");
    QTest::newRow("newer json") << 1 << json("", "\"formato\":\"rulfex-menu\",\"version\":2")
                                << replace << QStringLiteral("versión 2");
    QTest::newRow("broken json") << 1 << QByteArray("{\"formato\":") << replace
                                 << QStringLiteral("JSON");
    QTest::newRow("json node not text")
        << 1 << json("{\"codigo\":1,\"nombre\":\"A\",\"padre\":\"0\"}") << replace
        << QStringLiteral("nodo 1");
    // JSON nodes are counted from 1 with no header to skip, so the second node is "nodo 2",
    // whereas the second CSV node would be "línea 3".
    QTest::newRow("json parent missing")
        << 1
        << json("{\"codigo\":\"001\",\"nombre\":\"A\",\"padre\":\"0\"},"
                "{\"codigo\":\"003001\",\"nombre\":\"B\",\"padre\":\"003\"}")
        << merge << QStringLiteral("nodo 2");
    // The file itself is valid; the refusal has to come from the target group.
    QTest::newRow("group missing")
        << 99 << csvOf({QStringLiteral("1,001,A,0,")}) << replace << QStringLiteral("99");
}

void TestMenuTransfer::refusalStoresNothing()
{
    QFETCH(int, group);
    QFETCH(QByteArray, file);
    QFETCH(ImportMode, mode);
    QFETCH(QString, named);
    const QStringList before = allMenus(*m_storage);
    try {
        // Parsing sits inside the try as well, because a refusal may come from reading the file or
        // from importing it, and both must raise rulfex::Exception.
        importMenu(*m_storage, group, parseMenuFile(file), mode, QStringLiteral("TESTER"));
        // QFAIL returns from the function, so the final snapshot comparison is reached only after
        // a refusal.
        QFAIL("the import was not refused");
    } catch (const rulfex::Exception &e) {
        QVERIFY2(e.message().contains(named), qPrintable(e.message()));
    }
    QCOMPARE(allMenus(*m_storage), before);
}

// Runs without a GUI application, so no display is needed. The .moc include after it is required
// because the Q_OBJECT class is defined in a source file rather than a header.
QTEST_GUILESS_MAIN(TestMenuTransfer)
#include "tst_menutransfer.moc"
