// Copy, move and reorder of menu branches on the server, on a real SQLite file: the codes each
// node takes, what is stored with them, the refusals that store nothing, the copy of a whole
// group (replace and merge) and two administrators pasting under one parent at once.

#include "ServerFixture.h"

#include "tests/server/ConcurrentPastes.h"

#include "server/BranchRecoding.h"
#include "server/MenuRestructure.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace rulfex::server;

namespace {

// Each test works on a database of its own that init() fills from one set of rows, so the expected
// codes in the tables below can be traced by hand from those rows. Most tests describe an
// operation as a Request; run() passes it to the server function, pairs() turns the returned old
// and new codes into text, and menuOf() reads back what was stored. A test therefore compares both
// what the server reports and what the table holds. Changing a fixture row shifts the codes
// expected in many tables.
const QString userCode = QStringLiteral("OPERADORA");

// Group 1 holds two areas with submenus and programs, a deep node whose child already has 20
// characters, and an orphan; group 2 a small menu of its own; group 3 nothing.
const QList<QVariantList> fixtureRows {
    {1, "001", "Administración", "0", QVariant()},
    {1, "001001", "Seguridad", "001", QVariant()},
    {1, "001001001", "Grupos de Usuarios", "001001", "ZGnGusua"},
    {1, "001002", "Informes", "001", QVariant()},
    {1, "002", "Ventas", "0", QVariant()},
    {1, "002001", "Facturas", "002", "ZVeFactu"},
    {1, "003", "Profundo", "0", QVariant()},
    {1, "00300000000000000001", "Hoja larga", "003", QVariant()},
    {1, "777001", "Huérfano", "777", QVariant()},
    {2, "001", " VENTAS ", "0", QVariant()},
    {2, "001001", "Clientes", "001", QVariant()},
};

// Each value stands for one server call in run(); Up and Down share swapWithSibling(), and the two
// group values share copyGroupMenu().
enum class Operation : quint8 { CopyBranch, Move, Up, Down, ReplaceGroup, MergeGroup };

// One operation as a row of test data. Not every field counts for every operation: Up and Down
// read only group and node, Move also reads under, and the group copies read only the two groups.
// Fields that are not read are left empty or repeat the source group.
struct Request
{
    Operation operation;
    int group;
    QString node;
    int toGroup;
    // The code of the new parent, where "0" means the top level of the menu.
    QString under;
};

// Lets one test body cover operations with different signatures. A refusal is not caught here: it
// leaves as an exception, which refusalStoresNothing() waits for and which fails any other test.
RecodedNodes run(Storage &storage, const Request &r)
{
    switch (r.operation) {
    case Operation::CopyBranch:
        return copyBranch(storage, r.group, r.node, r.toGroup, r.under, userCode);
    case Operation::Move:
        return moveBranch(storage, r.group, r.node, r.under, userCode);
    case Operation::Up:
        return swapWithSibling(storage, r.group, r.node, SiblingStep::Up, userCode);
    case Operation::Down:
        return swapWithSibling(storage, r.group, r.node, SiblingStep::Down, userCode);
    case Operation::ReplaceGroup:
        // A group copy also returns counts; they are dropped here to give every operation the same
        // result type, and copiesWholeGroup() checks them with a call of its own.
        return copyGroupMenu(storage, r.group, r.toGroup, GroupCopyMode::Replace, userCode).nodes;
    case Operation::MergeGroup:
        return copyGroupMenu(storage, r.group, r.toGroup, GroupCopyMode::Merge, userCode).nodes;
    }
    // Reached only by a value outside the enumeration. The switch has no default, so a compiler
    // can still warn when a new operation has no case.
    return {};
}

// Keeps the order in which the server lists the nodes, so the comparisons check that order too: a
// node comes before its children, and in a swap the requested branch comes before its sibling's.
QStringList pairs(const RecodedNodes &nodes)
{
    QStringList text;
    for (const auto &[from, to] : nodes.codes)
        text.append(from + QLatin1String("->") + to);
    return text;
}

} // namespace

// Test data columns carry their values through Qt's meta-type system, so Request has to be
// declared to it. The macro specialises a Qt template and must stand at global scope, after the
// unnamed namespace is closed.
Q_DECLARE_METATYPE(Request)

class TestMenuRestructure : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Qt Test calls init() before each test function and again before each of its data rows, and
    // cleanup() after it, so no row sees what another one stored.
    void init();
    void cleanup();

    // Qt Test pairs a slot ending in _data with the slot of the same name without it; renaming one
    // means renaming the other.
    void recodesUnderNewPrefix_data();
    void recodesUnderNewPrefix();
    void storesRecodedBranch_data();
    void storesRecodedBranch();
    void restructuresBranchesWhoseRowsAreApart_data();
    void restructuresBranchesWhoseRowsAreApart();
    void copiesALoopOfStoredRowsOnce_data();
    void copiesALoopOfStoredRowsOnce();
    void refusalStoresNothing_data();
    void refusalStoresNothing();
    void copiesWholeGroup_data();
    void copiesWholeGroup();
    void stampsThePastersAudit();
    void concurrentPastesTakeDistinctCodes();

private:
    // Every node of `group` as "code<parent:name[program]", in code order.
    QStringList menuOf(int group);

    // Shared by all the tests of the run; the files in it are removed when the test object is
    // destroyed.
    QTemporaryDir m_dir;
    // Goes up with each init(), giving menu-1.sqlite, menu-2.sqlite and so on, so a test does not
    // open a file left by an earlier one.
    int m_dbNumber = 0;
    std::unique_ptr<ServerFixture> m_db;
    // Declared after m_db so that it is also destroyed before it, the same order cleanup()
    // follows.
    std::unique_ptr<Storage> m_storage;
};

// The order matters: the file and its groups come first, then the menu rows that refer to those
// groups, and the storage under test is opened last on a filled database. A failed check leaves
// init() at once, and Qt Test then does not run the test function.
void TestMenuRestructure::init()
{
    QVERIFY(m_dir.isValid());
    m_db = std::make_unique<ServerFixture>();
    QString error;
    QVERIFY2(
        m_db->create(m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(++m_dbNumber)), error),
        qPrintable(error));
    // The tests use groups 1 to 3 and count on group 9 being absent, which one of the refusals
    // needs.
    QVERIFY2(m_db->addGroups(3, error), qPrintable(error));
    // The null QVariant at the end of a row is stored as NULL and marks a node that opens no
    // program. The audit user is ADMIN, different from userCode, so a stamp written by an
    // operation can be told from the original one.
    for (const QVariantList &row : fixtureRows)
        QVERIFY2(m_db->exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                           "cod_nodo, cod_prog, act_usua, act_esta) values (?, ?, "
                                           "?, ?, ?, 'ADMIN', 'A')"),
                            row,
                            &error),
                 qPrintable(error));
    m_storage = openStorage(m_db->path());
}

void TestMenuRestructure::cleanup()
{
    // The storage works on the fixture's file, so it is let go before the fixture.
    m_storage.reset();
    m_db.reset();
}

// Reads through the storage under test. Codes are sorted as text, so a branch follows its root
// directly: 003, then 00300000000000000001, then 004. Names are shown untrimmed, which is why "
// VENTAS " keeps its spaces in the expected lists.
QStringList TestMenuRestructure::menuOf(int group)
{
    QStringList nodes;
    const rulfex::DataPacket rows = m_storage->query(
        QStringLiteral("SELECT cod_menu, cod_nodo, nom_menu, cod_prog FROM gn_gmenu WHERE "
                       "cod_gusu = :g ORDER BY cod_menu"),
        {{QStringLiteral("g"), rulfex::FieldType::SmallInt, group}});
    for (const QVariantList &row : rows.rows) {
        // The arg() call with three texts fills all the places in one pass, so a percent sign
        // inside a name is not taken for another place.
        QString node = QStringLiteral("%1<%2:%3")
                           .arg(row.at(0).toString(), row.at(1).toString(), row.at(2).toString());
        // Brackets appear only for a program that is not NULL, so a copy that turned NULL into an
        // empty text would show as [] and fail the comparison.
        if (!row.at(3).isNull())
            node += QStringLiteral("[%1]").arg(row.at(3).toString());
        nodes.append(node);
    }
    return nodes;
}

void TestMenuRestructure::recodesUnderNewPrefix_data()
{
    QTest::addColumn<QStringList>("codes"); // "code<parent", root first
    QTest::addColumn<QString>("rootCode");
    QTest::addColumn<QString>("rootParent");
    QTest::addColumn<QStringList>("expected");

    // A child's new code is its old one with the parent's old code taken off the front and the
    // parent's new code put there: 002001 less 002 leaves 001, and after 005 that gives 005001.
    // The same step then turns 002001001 into 005001001.
    QTest::newRow("children keep their segments")
        << QStringList {"002<0", "002001<002", "002001001<002001", "002002<002"} << "005"
        << "0" << QStringList {"005<0", "005001<005", "005001001<005001", "005002<005"};
    // The root's code may grow, here from three digits to nine; the child's segment 007 is simply
    // added after it.
    QTest::newRow("under a deeper parent")
        << QStringList {"001<0", "001007<001"} << "004002003"
        << "004002" << QStringList {"004002003<004002", "004002003007<004002003"};
    // Segments are not assumed to have three digits: 00111234 less 0011 leaves 1234, so the result
    // is 0021234, with seven digits.
    QTest::newRow("a longer segment is kept whole")
        << QStringList {"0011<0", "00111234<0011"} << "002"
        << "0" << QStringList {"002<0", "0021234<002"};
    // 900 does not begin with 001, so there is nothing to take off and the whole code becomes the
    // segment: 003 and 900 give 003900.
    QTest::newRow("a child whose code ignores its parent's")
        << QStringList {"001<0", "900<001"} << "003"
        << "0" << QStringList {"003<0", "003900<003"};
    // The children of 001001 are separated by a child of 001002, so the new code of every earlier
    // parent has to be remembered, not just that of the last one. The result keeps the order of
    // the input.
    QTest::newRow("parents that come back after others") << QStringList {"001<0",
                                                                         "001001<001",
                                                                         "001002<001",
                                                                         "001001001<001001",
                                                                         "001002001<001002",
                                                                         "001001002<001001"}
                                                         << "003"
                                                         << "0"
                                                         << QStringList {"003<0",
                                                                         "003001<003",
                                                                         "003002<003",
                                                                         "003001001<003001",
                                                                         "003002001<003002",
                                                                         "003001002<003001"};
    // The limit is inclusive: the three digits of 002 and the 17 of the segment make exactly
    // twenty, which is accepted.
    QTest::newRow("exactly twenty characters")
        << QStringList {"001<0", "00100000000000000001<001"} << "002"
        << "0" << QStringList {"002<0", "00200000000000000001<002"};
}

// Calls recodeBranch() directly on nodes built in memory, so a failure here points to the recoding
// itself and not to reading or storing rows.
void TestMenuRestructure::recodesUnderNewPrefix()
{
    QFETCH(QStringList, codes);
    QFETCH(QString, rootCode);
    QFETCH(QString, rootParent);
    QFETCH(QStringList, expected);
    QList<BranchNode> branch;
    for (const QString &entry : codes) {
        const QStringList parts = entry.split(QLatin1Char('<'));
        // Only code and parent vary; the name is a filler and the last field stays empty, since
        // neither is compared.
        branch.append({parts.at(0), QStringLiteral("N"), parts.at(1), {}});
    }
    QStringList got;
    for (const BranchNode &node : recodeBranch(branch, rootCode, rootParent))
        got.append(node.code + QLatin1Char('<') + node.parent);
    QCOMPARE(got, expected);
}

void TestMenuRestructure::storesRecodedBranch_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<int>("checkedGroup");
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QStringList>("menu");

    // Group 2 already has 001 at its top, so the pasted root takes 002. The three nodes below
    // follow it, and the nodes already in the group keep their codes.
    QTest::newRow("copy to the top of another group")
        << Request {Operation::CopyBranch, 1, "001", 2, "0"} << 2
        << QStringList {"001->002", "001001->002001", "001002->002002", "001001001->002001001"}
        << QStringList {"001<0: VENTAS ",
                        "001001<001:Clientes",
                        "002<0:Administración",
                        "002001<002:Seguridad",
                        "002001001<002001:Grupos de Usuarios[ZGnGusua]",
                        "002002<002:Informes"};
    // Under 001 the code 001001 is taken, so the branch enters as 001002 and its child as
    // 001002001.
    QTest::newRow("copy under a node with children")
        << Request {Operation::CopyBranch, 1, "002", 2, "001"} << 2
        << QStringList {"002->001002", "002001->001002001"}
        << QStringList {"001<0: VENTAS ",
                        "001001<001:Clientes",
                        "001002<001:Ventas",
                        "001002001<001002:Facturas[ZVeFactu]"};
    // The destination lies inside the branch being copied. The new root 001001002 becomes a child
    // of the source, yet the copy holds only the two nodes that were there before it; following
    // the new rows as well would make the copy feed on itself.
    QTest::newRow("copy under itself")
        << Request {Operation::CopyBranch, 1, "001001", 1, "001001"} << 1
        << QStringList {"001001->001001002", "001001001->001001002001"}
        << QStringList {"001<0:Administración",
                        "001001<001:Seguridad",
                        "001001001<001001:Grupos de Usuarios[ZGnGusua]",
                        "001001002<001001:Seguridad",
                        "001001002001<001001002:Grupos de Usuarios[ZGnGusua]",
                        "001002<001:Informes",
                        "002<0:Ventas",
                        "002001<002:Facturas[ZVeFactu]",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga",
                        "777001<777:Huérfano"};
    // 001 has the children 001001 and 001002, so the branch becomes 001003. The code 002 is left
    // free at the top: 003 is not renumbered to fill the gap.
    QTest::newRow("move under another area")
        << Request {Operation::Move, 1, "002", 1, "001"} << 1
        << QStringList {"002->001003", "002001->001003001"}
        << QStringList {"001<0:Administración",
                        "001001<001:Seguridad",
                        "001001001<001001:Grupos de Usuarios[ZGnGusua]",
                        "001002<001:Informes",
                        "001003<001:Ventas",
                        "001003001<001003:Facturas[ZVeFactu]",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga",
                        "777001<777:Huérfano"};
    // The top level holds 001 to 003, so the branch becomes 004. The orphan 777001 has parent 777
    // and not 0, so it does not affect the code chosen.
    QTest::newRow("move to the top") << Request {Operation::Move, 1, "001001", 1, "0"} << 1
                                     << QStringList {"001001->004", "001001001->004001"}
                                     << QStringList {"001<0:Administración",
                                                     "001002<001:Informes",
                                                     "002<0:Ventas",
                                                     "002001<002:Facturas[ZVeFactu]",
                                                     "003<0:Profundo",
                                                     "00300000000000000001<003:Hoja larga",
                                                     "004<0:Seguridad",
                                                     "004001<004:Grupos de Usuarios[ZGnGusua]",
                                                     "777001<777:Huérfano"};
    // The two roots exchange codes and each branch follows its root. 002001 has to become 001001,
    // a code the other branch holds at the start, so the two branches cannot be recoded as if they
    // were independent.
    QTest::newRow("up swaps with the previous sibling, branches too")
        << Request {Operation::Up, 1, "002", 1, {}} << 1
        << QStringList {"002->001",
                        "002001->001001",
                        "001->002",
                        "001001->002001",
                        "001002->002002",
                        "001001001->002001001"}
        << QStringList {"001<0:Ventas",
                        "001001<001:Facturas[ZVeFactu]",
                        "002<0:Administración",
                        "002001<002:Seguridad",
                        "002001001<002001:Grupos de Usuarios[ZGnGusua]",
                        "002002<002:Informes",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga",
                        "777001<777:Huérfano"};
    // The branches differ in size: 001001 takes its child along to 001002001, while 001002 has
    // none and just becomes 001001.
    QTest::newRow("down swaps with the next sibling")
        << Request {Operation::Down, 1, "001001", 1, {}} << 1
        << QStringList {"001001->001002", "001001001->001002001", "001002->001001"}
        << QStringList {"001<0:Administración",
                        "001001<001:Informes",
                        "001002<001:Seguridad",
                        "001002001<001002:Grupos de Usuarios[ZGnGusua]",
                        "002<0:Ventas",
                        "002001<002:Facturas[ZVeFactu]",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga",
                        "777001<777:Huérfano"};
}

// The reported codes are compared before the stored menu. The menu list is complete, so it also
// shows rows left under their old codes and unrelated nodes that were altered.
void TestMenuRestructure::storesRecodedBranch()
{
    QFETCH(Request, request);
    QFETCH(int, checkedGroup);
    QFETCH(QStringList, created);
    QFETCH(QStringList, menu);
    QCOMPARE(pairs(run(*m_storage, request)), created);
    QCOMPARE(menuOf(checkedGroup), menu);
}

// Nodes added to a branch later are stored apart from its first rows, past other groups' rows
// and past rows of the same group outside the branch: a move or a reorder takes all of the
// branch and nothing else.
void TestMenuRestructure::restructuresBranchesWhoseRowsAreApart_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QStringList>("menu");
    // 003 has one child, with a long segment, and the branch still enters with a three digit one,
    // as 003002. The late node 001003 is reported before 001001001 although it was stored after
    // it: nodes are listed level by level.
    QTest::newRow("move") << Request {Operation::Move, 1, "001", 1, "003"}
                          << QStringList {"001->003002",
                                          "001001->003002001",
                                          "001002->003002002",
                                          "001003->003002003",
                                          "001001001->003002001001"}
                          << QStringList {"002<0:Ventas",
                                          "002001<002:Facturas[ZVeFactu]",
                                          "002002<002:Venta tardía",
                                          "003<0:Profundo",
                                          "00300000000000000001<003:Hoja larga",
                                          "003002<003:Administración",
                                          "003002001<003002:Seguridad",
                                          "003002001001<003002001:Grupos de Usuarios[ZGnGusua]",
                                          "003002002<003002:Informes",
                                          "003002003<003002:Tardío",
                                          "777001<777:Huérfano"};
    // Both branches have a late node, so each side of the swap is checked: 001003 becomes 002003
    // and 002002 becomes 001002.
    QTest::newRow("reorder") << Request {Operation::Down, 1, "001", 1, {}}
                             << QStringList {"001->002",
                                             "001001->002001",
                                             "001002->002002",
                                             "001003->002003",
                                             "001001001->002001001",
                                             "002->001",
                                             "002001->001001",
                                             "002002->001002"}
                             << QStringList {"001<0:Ventas",
                                             "001001<001:Facturas[ZVeFactu]",
                                             "001002<001:Venta tardía",
                                             "002<0:Administración",
                                             "002001<002:Seguridad",
                                             "002001001<002001:Grupos de Usuarios[ZGnGusua]",
                                             "002002<002:Informes",
                                             "002003<002:Tardío",
                                             "003<0:Profundo",
                                             "00300000000000000001<003:Hoja larga",
                                             "777001<777:Huérfano"};
}

void TestMenuRestructure::restructuresBranchesWhoseRowsAreApart()
{
    QFETCH(Request, request);
    QFETCH(QStringList, created);
    QFETCH(QStringList, menu);
    QString error;
    // The order of these inserts is the point: a late node of branch 001, then a row of group 2,
    // then a late node of branch 002. Each is a new row after those of init(), and the columns not
    // given here include the program, so these nodes show no brackets.
    for (const QVariantList &row : QList<QVariantList> {{1, "001003", "Tardío", "001"},
                                                        {2, "002", "Compras", "0"},
                                                        {1, "002002", "Venta tardía", "002"}})
        QVERIFY2(m_db->exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                           "cod_nodo) values (?, ?, ?, ?)"),
                            row,
                            &error),
                 qPrintable(error));
    // Taken after the late rows, so that it includes Compras, the row of group 2 inserted between
    // those of group 1.
    const QStringList otherGroup = menuOf(2);
    QCOMPARE(pairs(run(*m_storage, request)), created);
    QCOMPARE(menuOf(1), menu);
    QCOMPARE(menuOf(2), otherGroup);
}

// Rows stored before the tree's rules held may link back into their own branch: each is copied
// once, and the copy ends.
void TestMenuRestructure::copiesALoopOfStoredRowsOnce_data()
{
    QTest::addColumn<QStringList>("rows"); // of group 3, "code<parent"
    QTest::addColumn<QStringList>("created");
    // The root is found again as its own child and must not be copied a second time. At the top of
    // group 2, next to 001, it takes 002.
    QTest::newRow("a node that is its own parent")
        << QStringList {"005<005"} << QStringList {"005->002"};
    // The stored parent of the root plays no part in its new place: 005 hangs from 005001 in group
    // 3, but its copy is 002, and 005001 follows as 002001.
    QTest::newRow("the root under its child")
        << QStringList {"005<005001", "005001<005"} << QStringList {"005->002", "005001->002001"};
    // Here the link back comes two levels down, so comparing a node with its direct parent would
    // not be enough to notice the loop.
    QTest::newRow("the root under a deeper node")
        << QStringList {"005<005001001", "005001<005", "005001001<005001"}
        << QStringList {"005->002", "005001->002001", "005001001->002001001"};
}

// The rows go in by direct SQL, since the operations under test would not build such a loop.
void TestMenuRestructure::copiesALoopOfStoredRowsOnce()
{
    QFETCH(QStringList, rows);
    QFETCH(QStringList, created);
    QString error;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('<'));
        QVERIFY2(m_db->exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, "
                                           "cod_nodo) values (3, ?, 'Bucle', ?)"),
                            {parts.at(0), parts.at(1)},
                            &error),
                 qPrintable(error));
    }
    QCOMPARE(pairs(run(*m_storage, {Operation::CopyBranch, 3, "005", 2, "0"})), created);
    // Group 2 began with two nodes. Counting its rows also catches a node stored twice but
    // reported once.
    QCOMPARE(menuOf(2).size(), 2 + created.size());
}

// Each row gives a request and a fragment that the refusal's message must contain, so that a
// request refused for some other reason does not pass.
void TestMenuRestructure::refusalStoresNothing_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QString>("message");

    const QString overflow = codeOverflowMessage();
    // The root would become 001003, and the 17 digits of its child's segment would then make 23
    // characters.
    QTest::newRow("copy that would pass twenty characters")
        << Request {Operation::CopyBranch, 1, "003", 1, "001"} << overflow;
    // The same overflow from 001002 in group 2; this time the message has to name the node that
    // does not fit, which is the child and not the root.
    QTest::newRow("copy naming the node that overflows")
        << Request {Operation::CopyBranch, 1, "003", 2, "001"} << "Hoja larga";
    // 002 already has 002001, so the root would be 002002 and its child would again reach 23
    // characters.
    QTest::newRow("move that would pass twenty characters")
        << Request {Operation::Move, 1, "003", 1, "002"} << overflow;
    QTest::newRow("move under its own descendant")
        << Request {Operation::Move, 1, "001", 1, "001001"} << "debajo de sí mismo";
    QTest::newRow("move under itself")
        << Request {Operation::Move, 1, "001", 1, "001"} << "debajo de sí mismo";
    QTest::newRow("move where it already is")
        << Request {Operation::Move, 1, "001001", 1, "001"} << "ya está debajo";
    // 001001001 opens a program, and an entry that opens one cannot hold children. The source
    // 001002 is a valid node to move, so only the destination can cause the refusal.
    QTest::newRow("move under a program entry")
        << Request {Operation::Move, 1, "001002", 1, "001001001"} << "opción de programa";
    QTest::newRow("copy under a program entry")
        << Request {Operation::CopyBranch, 1, "002", 1, "002001"} << "opción de programa";
    QTest::newRow("copy of a node that does not exist")
        << Request {Operation::CopyBranch, 1, "009", 2, "0"} << "El nodo 009 no existe";
    // 002 exists in group 1, the source; the missing 009 is looked for in group 2, the
    // destination.
    QTest::newRow("copy under a node that does not exist")
        << Request {Operation::CopyBranch, 1, "002", 2, "009"} << "destino 009 no existe";
    QTest::newRow("copy into a group that does not exist")
        << Request {Operation::CopyBranch, 1, "002", 9, "0"} << "grupo de usuarios 9 no existe";
    QTest::newRow("the first node going up")
        << Request {Operation::Up, 1, "001", 1, {}} << "primero";
    // 777001 sorts after 003 but hangs from 777, so it is no sibling and 003 is still the last
    // node of the top level.
    QTest::newRow("the last node going down")
        << Request {Operation::Down, 1, "003", 1, {}} << "último";
    // Replacing removes the target's rows, which here would be the very rows to copy.
    QTest::newRow("a group replacing itself")
        << Request {Operation::ReplaceGroup, 1, {}, 1, {}} << "son el mismo";
}

void TestMenuRestructure::refusalStoresNothing()
{
    QFETCH(Request, request);
    QFETCH(QString, message);
    // Compared again at the end, so a refusal that comes after some rows were already written,
    // without undoing them, fails the test.
    const QStringList before = m_db->snapshot();
    try {
        run(*m_storage, request);
        // Reached only if nothing was thrown. Only rulfex::Exception is caught below, so an
        // exception unrelated to it does not count as a refusal.
        QFAIL("the operation was not refused");
    } catch (const rulfex::Exception &refusal) {
        QVERIFY2(refusal.message().contains(message), qPrintable(refusal.message()));
    }
    QCOMPARE(m_db->snapshot(), before);
}

// The mode travels as an int, a type Qt already knows, and is cast back in copiesWholeGroup().
void TestMenuRestructure::copiesWholeGroup_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("removed");
    QTest::addColumn<int>("created");
    QTest::addColumn<int>("merged");
    QTest::addColumn<QStringList>("menu");

    // Both nodes of group 2 go, and eight of the nine in group 1 arrive: the orphan 777001 cannot
    // be reached from the top level, so it is not copied.
    QTest::newRow("replace leaves the orphan behind")
        << int(GroupCopyMode::Replace) << 2 << 8 << 0
        << QStringList {"001<0:Administración",
                        "001001<001:Seguridad",
                        "001001001<001001:Grupos de Usuarios[ZGnGusua]",
                        "001002<001:Informes",
                        "002<0:Ventas",
                        "002001<002:Facturas[ZVeFactu]",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga"};
    // "Ventas" matches " VENTAS ", so that node is kept with its own code and name and counts as
    // merged. Its child Facturas joins Clientes as 001002. Administración and Profundo have no
    // match and take 002 and 003. The seven created are the four of Administración, Facturas and
    // the two of Profundo.
    QTest::newRow("merge by trimmed name without case")
        << int(GroupCopyMode::Merge) << 0 << 7 << 1
        << QStringList {"001<0: VENTAS ",
                        "001001<001:Clientes",
                        "001002<001:Facturas[ZVeFactu]",
                        "002<0:Administración",
                        "002001<002:Seguridad",
                        "002001001<002001:Grupos de Usuarios[ZGnGusua]",
                        "002002<002:Informes",
                        "003<0:Profundo",
                        "00300000000000000001<003:Hoja larga"};
}

void TestMenuRestructure::copiesWholeGroup()
{
    QFETCH(int, mode);
    QFETCH(int, removed);
    QFETCH(int, created);
    QFETCH(int, merged);
    QFETCH(QStringList, menu);
    const GroupCopyResult result = copyGroupMenu(*m_storage, 1, 2, GroupCopyMode(mode), userCode);
    // The counts agree with the menu size: replace gives 2 - 2 + 8 = 8 nodes, and merge gives 2 +
    // 7 = 9, as the merged node adds no row.
    QCOMPARE(result.removed, removed);
    QCOMPARE(result.created, created);
    QCOMPARE(result.merged, merged);
    QCOMPARE(menuOf(2), menu);
    QCOMPARE(menuOf(1).size(), 9); // the source is left as it was
}

void TestMenuRestructure::stampsThePastersAudit()
{
    // The copy has to come before the move, which leaves no 002 in group 1. Group 3 is empty, so
    // the copy is 001 with its child 001001.
    copyBranch(*m_storage, 1, "002", 3, "0", userCode);
    moveBranch(*m_storage, 1, "002", "001", userCode);
    // The stamps are read from a child of each branch, not from its root, to show that the whole
    // branch is stamped. The time itself is not predictable, so only its presence is checked,
    // which SQLite returns as 1.
    const QString stamps = QStringLiteral(
        "select act_usua, act_esta, act_hora is not null from gn_gmenu where cod_gusu = ? and "
        "cod_menu = ?");
    // The user column holds eight characters.
    QCOMPARE(m_db->row(stamps, {3, "001001"}), (QVariantList {"OPERADOR", "A", 1}));
    // The moved child was stored by ADMIN with state A, so both the user and the M come from the
    // move; the copied one above counts as new and has A.
    QCOMPARE(m_db->row(stamps, {1, "001003001"}), (QVariantList {"OPERADOR", "M", 1}));
}

void TestMenuRestructure::concurrentPastesTakeDistinctCodes()
{
    constexpr int pastesEach = 4;
    // The function passed in opens a further storage on the same file, so the pastes do not share
    // m_storage and compete for codes in the database itself.
    const ConcurrentPastes pasted = pasteFromTwoConnections(
        [this] { return openStorage(m_db->path()); }, QStringLiteral("002"), pastesEach, userCode);
    // A failed check leaves the test here, so the results below are read only when the pastes have
    // finished.
    QVERIFY(pasted.finished);
    QCOMPARE(pasted.failures[0], QString());
    QCOMPARE(pasted.failures[1], QString());
    QStringList all = pasted.roots[0] + pasted.roots[1];
    all.sort();
    all.removeDuplicates();
    // If both sides had taken the same code, removing duplicates would leave fewer than the eight
    // roots expected.
    QCOMPARE(all.size(), 2 * pastesEach);
    // Looks at the table as well as the reported codes: Clientes was already under 001, and the
    // eight pasted roots make nine. A paste that was reported but not stored would show here.
    QCOMPARE(m_db->value(QStringLiteral("select count(*) from gn_gmenu where cod_gusu = 2 and "
                                        "cod_nodo = '001'"))
                 .toInt(),
             1 + 2 * pastesEach);
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestMenuRestructure)
#include "tst_menurestructure.moc"
