// The menu's history on a real SQLite database with the demo data: each kind of change made
// through the apply path and through the import leaves one record with its values before and
// after, a refused change leaves none, and on PostgreSQL the clients' reader role cannot read
// the history (a throwaway cluster this test starts).

#include "tests/support/PgCluster.h"

#include "server/DatabaseDump.h"
#include "server/DemoData.h"
#include "server/MenuHistory.h"
#include "server/MenuRestructure.h"
#include "server/MenuRowApply.h"
#include "server/MenuTransfer.h"
#include "server/PgReaderRole.h"
#include "server/PgStorage.h"
#include "server/Schema.h"
#include "server/Storage.h"
#include "server/UserGroups.h"

#include "platform/dataset/Exception.h"

#include <QSet>
#include <QTemporaryDir>
#include <QTest>

using namespace rulfex::server;
using rulfex::ChangeKind;
using rulfex::RowChange;

namespace {

constexpr int group = 1; // the demo's ADMINISTRADORES: 001 Administración, 001001 ...

using State = std::optional<NodeState>;

// The definitions come from the menu table itself, so their types match it. Each name must exist
// there, since the result of column() is dereferenced unchecked, and the order must be that of
// valuesOf().
QList<rulfex::FieldDef> changeColumns()
{
    QList<rulfex::FieldDef> columns;
    for (const char *name : {"cod_gusu", "cod_menu", "nom_menu", "cod_nodo", "cod_prog"})
        columns.append(*menuTable().column(QString::fromLatin1(name)));
    return columns;
}

// The values in the order of changeColumns(). A program left empty goes as a null value, not as an
// empty text.
QVariantList valuesOf(const NodeState &node)
{
    return {group,
            node.code,
            node.name,
            node.parent,
            node.program.isEmpty() ? QVariant() : QVariant(node.program)};
}

// Builds the change an editor would send. A side that does not exist keeps its value list empty:
// an insert has no old values and a delete no new ones.
RowChange changeOf(ChangeKind kind, const State &before, const State &after)
{
    RowChange change;
    change.kind = kind;
    change.columns = changeColumns();
    if (before)
        change.oldValues = valuesOf(*before);
    if (after)
        change.newValues = valuesOf(*after);
    return change;
}

// A node's state as storedRecords() shows it: each text quoted, an empty one as NULL.
QString quotedState(const NodeState &state)
{
    // Mirrors SQLite's quote() for plain texts. A single quote inside the text is not doubled as
    // quote() does, so the node names compared this way must not contain one.
    const auto quoted = [](const QString &text) {
        return text.isEmpty() ? QStringLiteral("NULL")
                              : QLatin1Char('\'') + text + QLatin1Char('\'');
    };
    // Code, name, parent and program, in the column order of the query in storedRecords().
    return QStringList {
        quoted(state.code), quoted(state.name), quoted(state.parent), quoted(state.program)}
        .join(QLatin1Char(' '));
}

// The records of `command`, in their order, each as one line of its stored columns.
QStringList storedRecords(Storage &storage, const QString &command)
{
    QStringList stored;
    // Reads the table directly, so that a NULL can be told from an empty text: quote() writes the
    // first as NULL and the second as ''. In SQL, joining with a bare NULL would make the whole
    // line NULL. A line looks like "1 1 A ADMIN|menu copy|2 NULL NULL NULL NULL '001' ...".
    const rulfex::DataPacket rows = storage.query(
        QStringLiteral(
            "SELECT num_hist || ' ' || num_camb || ' ' || acc_hist || ' ' || usu_hist || '|' || "
            "ord_hist || '|' || cod_gusu || ' ' || quote(ant_menu) || ' ' || quote(ant_nomb) || "
            "' ' || quote(ant_nodo) || ' ' || quote(ant_prog) || ' ' || quote(nue_menu) || ' ' || "
            "quote(nue_nomb) || ' ' || quote(nue_nodo) || ' ' || quote(nue_prog) FROM gn_hmenu "
            "WHERE ord_hist = :o ORDER BY num_hist"),
        {{QStringLiteral("o"), rulfex::FieldType::String, command}});
    for (const QVariantList &row : rows.rows)
        stored.append(row.value(0).toString());
    return stored;
}

} // namespace

// Lets a State travel through the data columns. An empty State stands for a node that does not
// exist: before an insert or after a delete.
Q_DECLARE_METATYPE(State)

class TestMenuHistory : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void eachChangeIsRecorded_data();
    void eachChangeIsRecorded();
    void refusedChangeLeavesNoRecord();
    void importRecordsEveryNode();
    void groupDeleteRecordsItsNodes();
    void restructuringRecordsEveryNode_data();
    void restructuringRecordsEveryNode();
    void pasteRecordsEachNodeAsInserted_data();
    void pasteRecordsEachNodeAsInserted();
    void moveRecordsEachNodeAsChanged_data();
    void moveRecordsEachNodeAsChanged();
    void filtersByNodeAndDate();
    void numbersFollowAcrossTransactionsAndConnections();
    void changesOfOneCommandKeepTheirOrderAndValues_data();
    void changesOfOneCommandKeepTheirOrderAndValues();
    void changesOfOneCommandOnPostgresPassALaggingSequence();
    void recordsOnPostgresAreNumberedWithoutReadingTheHistory();
    void recordsOfOneTransactionOnPostgresShareItsChangeSet_data();
    void recordsOfOneTransactionOnPostgresShareItsChangeSet();
    void readerCannotReachTheHistoryOnPostgres();
    void concurrentWritersOnPostgresDoNotWait();
    void numbersAfterARestoreOnPostgres();

private:
    // Declared before the storage so that it is destroyed after it: the database file lies in this
    // directory.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Storage> m_storage;
};

void TestMenuHistory::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_storage = openStorage(m_dir->filePath(QStringLiteral("menu.sqlite")), OpenMode::Create);
    seedDemoData(*m_storage);
    // Seeding writes no history, so the tests below can count records from none and expect the
    // first one to be number 1.
    QVERIFY(readHistory(*m_storage, {}).isEmpty());
}

void TestMenuHistory::cleanup()
{
    // The connection is closed before its directory is removed, since an open file can keep the
    // directory from being deleted on some platforms.
    m_storage.reset();
    m_dir.reset();
}

void TestMenuHistory::eachChangeIsRecorded_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<State>("before");
    QTest::addColumn<State>("after");
    // The letter stored with a record: A for a node added, M for one changed, B for one removed.
    QTest::addColumn<QString>("action");
    const NodeState fresh {QStringLiteral("009"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    QTest::newRow("insert") << int(ChangeKind::Insert) << State() << State(fresh)
                            << QStringLiteral("A");
    QTest::newRow("rename") << int(ChangeKind::Modify) << State()
                            << State(NodeState {
                                   fresh.code, QStringLiteral("Otro nombre"), fresh.parent, {}})
                            << QStringLiteral("M");
    // A change of code, 009 to 010, is expected as a single M record and not as a removal followed
    // by an addition.
    QTest::newRow("new code") << int(ChangeKind::Modify) << State()
                              << State(NodeState {
                                     QStringLiteral("010"), fresh.name, fresh.parent, {}})
                              << QStringLiteral("M");
    QTest::newRow("delete") << int(ChangeKind::Delete) << State() << State() << QStringLiteral("B");
}

void TestMenuHistory::eachChangeIsRecorded()
{
    QFETCH(int, kind);
    QFETCH(State, after);
    QFETCH(QString, action);
    // Every row starts from the same stored node 009, except the insert that makes it.
    const NodeState fresh {QStringLiteral("009"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    // The node is stored first under the user PREP, so the check for EDITOR below cannot be met by
    // this preparing record.
    if (ChangeKind(kind) != ChangeKind::Insert)
        applyMenuChange(
            *m_storage, changeOf(ChangeKind::Insert, {}, fresh), QStringLiteral("PREP"));
    // The state the stored node has by now: none for an insert, node 009 for the rest.
    const State before = ChangeKind(kind) == ChangeKind::Insert ? State() : State(fresh);

    applyMenuChange(
        *m_storage, changeOf(ChangeKind(kind), before, after), QStringLiteral("EDITOR"));

    const QList<HistoryEntry> history = readHistory(*m_storage, {});
    QVERIFY(!history.isEmpty());
    // readHistory() gives the newest record first, so this is the change just made.
    const HistoryEntry &last = history.first();
    QCOMPARE(last.action, action);
    QCOMPARE(last.user, QStringLiteral("EDITOR"));
    QCOMPARE(last.group, group);
    QCOMPARE(last.before, before);
    QCOMPARE(last.after, after);
    QVERIFY(!last.command.isEmpty());
    // An hour either way leaves room for a slow run and still catches a date that is missing or
    // far off.
    QVERIFY(qAbs(last.when.secsTo(QDateTime::currentDateTime())) < 3600);
    // The insert leaves its own record alone. The other kinds also have the one of the preparing
    // insert.
    QCOMPARE(history.size(), ChangeKind(kind) == ChangeKind::Insert ? 1 : 2);
}

void TestMenuHistory::refusedChangeLeavesNoRecord()
{
    // 001 has children: deleting it is refused, and so is its record.
    const NodeState area {
        QStringLiteral("001"), QStringLiteral("Administración"), QStringLiteral("0"), {}};
    // The delete must fail with an exception and not be skipped in silence. The empty history
    // after it shows that no record outlives the refusal.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                             applyMenuChange(*m_storage,
                                             changeOf(ChangeKind::Delete, area, {}),
                                             QStringLiteral("EDITOR")));
    QVERIFY(readHistory(*m_storage, {}).isEmpty());
}

void TestMenuHistory::importRecordsEveryNode()
{
    // Taken before the import, since replacing removes these nodes and their number is needed for
    // the count below.
    const MenuFile before = readGroupMenu(*m_storage, group);
    MenuFile replacement;
    replacement.nodes = {{QStringLiteral("001"), QStringLiteral("Única"), QStringLiteral("0"), {}}};
    importMenu(*m_storage, group, replacement, ImportMode::Replace, QStringLiteral("ADMIN"));

    const QList<HistoryEntry> history = readHistory(*m_storage, {});
    // One record for each node removed and one for the node that came in. Node 001 is in both
    // menus and still counts twice, as a removal and as an addition, not as a change.
    QCOMPARE(history.size(), before.nodes.size() + 1);
    // The old nodes are removed before the new one is stored, so with the newest first the
    // addition leads and the removals follow.
    QCOMPARE(history.first().action, QStringLiteral("A"));
    QCOMPARE(history.first().after->name, QStringLiteral("Única"));
    for (qsizetype i = 1; i < history.size(); ++i) {
        QCOMPARE(history.at(i).action, QStringLiteral("B"));
        QCOMPARE(history.at(i).command, QStringLiteral("menu import"));
    }
}

void TestMenuHistory::groupDeleteRecordsItsNodes()
{
    const MenuFile before = readGroupMenu(*m_storage, group);
    deleteGroup(*m_storage, group, true, QStringLiteral("ADMIN"));
    // The filter is by the number of the group just deleted: its records have to stay readable
    // once the group is gone.
    const QList<HistoryEntry> history = readHistory(*m_storage, {group, {}, {}});
    QCOMPARE(history.size(), before.nodes.size());
    for (const HistoryEntry &entry : history) {
        QCOMPARE(entry.action, QStringLiteral("B"));
        QCOMPARE(entry.user, QStringLiteral("ADMIN"));
        QCOMPARE(entry.command, QStringLiteral("group delete"));
    }
}

// Copy, move and reorder record each node they write: a copy as new nodes of the target group, a
// move or a reorder as the node's change from its old code to its new one.
void TestMenuHistory::restructuringRecordsEveryNode_data()
{
    // The group under target is the one whose history is read afterwards: the receiving group for
    // the copy, the same group for a move or a reorder.
    QTest::addColumn<QString>("operation");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("command");
    QTest::newRow("copy to another group") << "copy" << 2 << "A"
                                           << "menu copy";
    QTest::newRow("move to the top") << "move" << group << "M"
                                     << "menu move";
    QTest::newRow("reorder") << "reorder" << group << "M"
                             << "menu reorder";
}

void TestMenuHistory::restructuringRecordsEveryNode()
{
    QFETCH(QString, operation);
    QFETCH(int, target);
    QFETCH(QString, action);
    QFETCH(QString, command);
    const QString user = QStringLiteral("ADMIN");
    const QString top = QString::fromLatin1(menuTopCode);
    // The three operations return pairs of old and new code, one for each node they wrote, and the
    // records are checked against those pairs.
    RecodedNodes stored;
    if (operation == QLatin1String("copy"))
        stored = copyBranch(*m_storage, group, QStringLiteral("001"), target, top, user);
    else if (operation == QLatin1String("move"))
        stored = moveBranch(*m_storage, group, QStringLiteral("001001"), top, user);
    else
        stored = swapWithSibling(*m_storage, group, QStringLiteral("001"), SiblingStep::Down, user);
    // With no pairs the loops below would check nothing and the test would pass empty.
    QVERIFY(!stored.codes.isEmpty());

    const QList<HistoryEntry> history = readHistory(*m_storage, {target, {}, {}});
    QCOMPARE(history.size(), stored.codes.size());
    // Collected as a set, so the order of the records does not count here. The paste and move
    // tests below compare it.
    QSet<QPair<QString, QString>> recorded;
    for (const HistoryEntry &entry : history) {
        QCOMPARE(entry.action, action);
        QCOMPARE(entry.command, command);
        QCOMPARE(entry.user, user);
        QVERIFY(entry.after);
        // A changed node must bring its former state, and a copied one must not: in the target
        // group it did not exist before.
        QCOMPARE(bool(entry.before), action == QLatin1String("M"));
        recorded.insert({entry.before ? entry.before->code : QString(), entry.after->code});
    }
    for (const auto &[oldCode, newCode] : stored.codes) {
        // For a copy the old code belongs to the source group and is not in the record, so an
        // empty text is looked up in its place.
        const QString expectedBefore = action == QLatin1String("M") ? oldCode : QString();
        QVERIFY2(recorded.contains({expectedBefore, newCode}), qPrintable(oldCode + " " + newCode));
    }
}

// A paste's records, column by column as stored: one per node in the branch's order, numbered on
// from the transaction's first record, texts left empty stored as null. However the rows of the
// menu are numbered and whatever the transaction wrote before, the records stay the same.
void TestMenuHistory::pasteRecordsEachNodeAsInserted_data()
{
    // The setup statement goes straight to the menu table and past the code that records changes,
    // so it takes no history number.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("recordFirst");
    QTest::newRow("a branch") << QString() << false;
    // The name and the program are stored as empty texts in the menu, and the copy's record must
    // show both as NULL.
    QTest::newRow("a node without name and with an empty program")
        << QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                          "cod_prog) VALUES (1, '001999', '', '001', '')")
        << false;
    // This is the largest rowid SQLite has. The pasted rows then cannot take the next ones up, so
    // records read back in rowid order would not follow the branch.
    QTest::newRow("the menu's rowids at their limit")
        << QStringLiteral("INSERT INTO gn_gmenu (rowid, cod_gusu, cod_menu, nom_menu, cod_nodo) "
                          "VALUES (9223372036854775807, 1, '999', 'Tope', '0')")
        << false;
    QTest::newRow("after another record of the transaction") << QString() << true;
}

void TestMenuHistory::pasteRecordsEachNodeAsInserted()
{
    QFETCH(QString, setup);
    QFETCH(bool, recordFirst);
    if (!setup.isEmpty())
        m_storage->execute(setup);
    const QString user = QStringLiteral("ADMIN");
    constexpr int target = 2;
    RecodedNodes pasted;
    // An outer transaction around both writes, so that the paste goes on from the numbers and the
    // change set of the record before it.
    m_storage->inWriteTransaction([&] {
        if (recordFirst)
            recordNodeChange(
                *m_storage,
                target,
                std::nullopt,
                NodeState {QStringLiteral("099"), QStringLiteral("Antes"), QStringLiteral("0"), {}},
                user,
                QStringLiteral("prueba"));
        pasted = copyBranch(*m_storage,
                            group,
                            QStringLiteral("001"),
                            target,
                            QString::fromLatin1(menuTopCode),
                            user);
    });
    // With three nodes or more, a wrong order among the children shows up as well.
    QVERIFY(pasted.codes.size() > 2);

    // The record made beforehand takes number 1, so the paste starts at 2.
    const qint64 first = recordFirst ? 2 : 1;
    QStringList expected;
    for (qsizetype i = 0; i < pasted.codes.size(); ++i) {
        // The expected values are read from the target group after the paste, under the new code,
        // so they are what was really stored.
        const std::optional<NodeState> node
            = storedNodeState(*m_storage, target, pasted.codes.at(i).second);
        QVERIFY(node);
        // The second number is that of the transaction's first record, which is 1 in both cases.
        // The second pasted node after an earlier record therefore starts "3 1 A", and without one
        // "2 1 A".
        expected.append(QStringLiteral("%1 %2 A ADMIN|menu copy|2 NULL NULL NULL NULL %3")
                            .arg(first + i)
                            .arg(recordFirst ? 1 : first)
                            .arg(quotedState(*node)));
    }
    // The record made beforehand carries the command "prueba", so this query leaves it out.
    QCOMPARE(storedRecords(*m_storage, QStringLiteral("menu copy")), expected);
}

// A move's records, column by column as stored: one per node of the branch in its order, each
// from the node's state before the move to its state after it. A branch whose codes all follow
// their parents' and one with a node that does not are recorded alike.
void TestMenuHistory::moveRecordsEachNodeAsChanged_data()
{
    // The nodes that the setup adds are written directly and have no record, so the move's records
    // start at number 1.
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("under");
    const QString top = QString::fromLatin1(menuTopCode);
    QTest::newRow("a submenu to the top") << QString() << "001001" << top;
    // The receiving area 077 is made here. Its code differs from the codes in the moved branch.
    QTest::newRow("an area under another")
        << QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) VALUES "
                          "(1, '077', 'Destino', '0')")
        << "001"
        << "077";
    QTest::newRow("a node without name and with an empty program")
        << QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                          "cod_prog) VALUES (1, '001001999', '', '001001', '')")
        << "001001" << top;
    // Node 777 hangs from 001001 but its code does not begin with 001001. A move that found its
    // nodes by the start of the code would leave it out.
    QTest::newRow("a node whose code does not follow its parent's")
        << QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo) VALUES "
                          "(1, '777', 'Suelto', '001001')")
        << "001001" << top;
    // The move must not depend on new rows getting rising rowids, which SQLite cannot give once
    // the largest one is taken.
    QTest::newRow("the menu's rowids at their limit")
        << QStringLiteral("INSERT INTO gn_gmenu (rowid, cod_gusu, cod_menu, nom_menu, cod_nodo) "
                          "VALUES (9223372036854775807, 1, '999', 'Tope', '0')")
        << "001001" << top;
}

void TestMenuHistory::moveRecordsEachNodeAsChanged()
{
    QFETCH(QString, setup);
    QFETCH(QString, node);
    QFETCH(QString, under);
    if (!setup.isEmpty())
        m_storage->execute(setup);
    // Read before the move, which gives the nodes new codes and so makes their former state
    // impossible to look up later.
    const MenuFile before = readGroupMenu(*m_storage, group);
    // Gives an empty state when the code was not in the menu, and the check in the loop below
    // fails the test on it.
    const auto formerState = [&](const QString &code) {
        for (const MenuNode &stored : before.nodes) {
            if (stored.code == code)
                return NodeState {stored.code, stored.name, stored.parent, stored.program};
        }
        return NodeState {};
    };
    const RecodedNodes moved = moveBranch(*m_storage, group, node, under, QStringLiteral("ADMIN"));
    // More than one node, so that children moved along with the branch's top are checked too.
    QVERIFY(moved.codes.size() > 1);

    QStringList expected;
    for (qsizetype i = 0; i < moved.codes.size(); ++i) {
        const NodeState former = formerState(moved.codes.at(i).first);
        const std::optional<NodeState> now
            = storedNodeState(*m_storage, group, moved.codes.at(i).second);
        QVERIFY(!former.code.isEmpty() && now);
        // The numbers run from 1 and the change set is 1 for all of them, as the move is the first
        // transaction to write history. The two states go in through one arg() call, so a percent
        // sign in the first cannot be taken for the place of the second.
        expected.append(QStringLiteral("%1 1 M ADMIN|menu move|%2 %3 %4")
                            .arg(i + 1)
                            .arg(group)
                            .arg(quotedState(former), quotedState(*now)));
    }
    QCOMPARE(storedRecords(*m_storage, QStringLiteral("menu move")), expected);
}

void TestMenuHistory::filtersByNodeAndDate()
{
    const NodeState fresh {QStringLiteral("009"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    const NodeState moved {QStringLiteral("010"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    const NodeState other {QStringLiteral("011"), QStringLiteral("Otra"), QStringLiteral("0"), {}};
    applyMenuChange(*m_storage, changeOf(ChangeKind::Insert, {}, fresh), QStringLiteral("A"));
    applyMenuChange(*m_storage, changeOf(ChangeKind::Modify, fresh, moved), QStringLiteral("A"));
    applyMenuChange(*m_storage, changeOf(ChangeKind::Insert, {}, other), QStringLiteral("A"));

    // Node 009 is found in two records: as the new state of its insert and as the old state of the
    // change to 010.
    QCOMPARE(readHistory(*m_storage, {group, QStringLiteral("009"), {}}).size(), 2);
    // Just the change to 010 names this code, on its new side.
    QCOMPARE(readHistory(*m_storage, {group, QStringLiteral("010"), {}}).size(), 1);
    QCOMPARE(readHistory(*m_storage, {2, {}, {}}).size(), 0);
    // Group 0 stands for no filter by group. The date is the earliest one wanted, so tomorrow
    // finds nothing and yesterday, in the next line, finds all three.
    QCOMPARE(readHistory(*m_storage, {0, {}, QDateTime::currentDateTime().addDays(1)}).size(), 0);
    QCOMPARE(readHistory(*m_storage, {0, {}, QDateTime::currentDateTime().addDays(-1)}).size(), 3);
}

// Numbers are taken once per transaction and counted on from there: a transaction of another
// connection, or one rolled back, in between must neither repeat a number nor leave a gap.
void TestMenuHistory::numbersFollowAcrossTransactionsAndConnections()
{
    // A second connection to the same file, with whatever it remembers of the numbering kept apart
    // from the first one's.
    const std::unique_ptr<Storage> other
        = openStorage(m_dir->filePath(QStringLiteral("menu.sqlite")));
    // Writes its records in one transaction, under the codes 090, 091 and so on. The history is
    // written directly, so no such nodes need to be in the menu.
    const auto record = [](Storage &storage, int count) {
        storage.inWriteTransaction([&] {
            for (int i = 0; i < count; ++i)
                recordNodeChange(storage,
                                 group,
                                 std::nullopt,
                                 NodeState {QStringLiteral("0%1").arg(90 + i),
                                            QStringLiteral("Nodo"),
                                            QStringLiteral("0"),
                                            {}},
                                 QStringLiteral("EDITOR"),
                                 QStringLiteral("prueba"));
        });
    };
    record(*m_storage, 3);
    record(*other, 2);
    // The two records made here are undone by the exception. The call inside opens a transaction
    // within the outer one, and leaving the outer one by the exception must discard the numbers
    // taken in it too.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception, m_storage->inWriteTransaction([&] {
        record(*m_storage, 2);
        throw rulfex::Exception(QStringLiteral("deshecho"));
    }));
    record(*m_storage, 1);
    record(*other, 1);

    // The steps give 1 to 3, then 4 and 5 on the other connection, then 6 and 7 that are rolled
    // back, then 6 again and finally 7.
    QList<qint64> numbers;
    // Prepending turns the newest-first list into rising order.
    for (const HistoryEntry &entry : readHistory(*m_storage, {}))
        numbers.prepend(entry.number);
    QCOMPARE(numbers, (QList<qint64> {1, 2, 3, 4, 5, 6, 7}));
}

// The changes of one command are written many rows to a statement: counts around a statement's
// size must keep every row, in order, numbered on from the record before them, with no record
// for a change that alters nothing.
void TestMenuHistory::changesOfOneCommandKeepTheirOrderAndValues_data()
{
    // A full statement holds 25 rows. 26 leaves a second statement with a single row, and 63 makes
    // two full ones and a rest of 13.
    QTest::addColumn<int>("count");
    QTest::newRow("one") << 1;
    QTest::newRow("one statement") << 25;
    QTest::newRow("one past a statement") << 26;
    QTest::newRow("several statements and a short one") << 63;
}

void TestMenuHistory::changesOfOneCommandKeepTheirOrderAndValues()
{
    QFETCH(int, count);
    // Codes run from 100 up, and even nodes have a program while odd ones have none, so null and
    // filled values alternate within one statement.
    const auto nodeState = [](int i, const QString &name) {
        return NodeState {QStringLiteral("%1").arg(100 + i, 3, 10, QLatin1Char('0')),
                          name,
                          QStringLiteral("0"),
                          i % 2 == 0 ? QStringLiteral("P%1").arg(i) : QString()};
    };
    QList<NodeChange> changes;
    for (int i = 0; i < count; ++i) {
        // Quotation marks and accented letters in the names show whether the values go through a
        // statement of many rows unchanged.
        const NodeState old = nodeState(i, QStringLiteral("Antes \"%1\"").arg(i));
        const NodeState now = nodeState(i, QStringLiteral("Después ñ %1").arg(i));
        // Additions, changes and removals take turns, so empty old and new sides are mixed in the
        // same statement.
        switch (i % 3) {
        case 0:
            changes.append({std::nullopt, now});
            break;
        case 1:
            changes.append({old, now});
            break;
        default:
            changes.append({old, std::nullopt});
        }
        // Placed just past the middle, so a change that is left out must not shift the rows after
        // it or use up a number.
        if (i == count / 2)
            changes.append({old, old}); // alters nothing
    }
    m_storage->inWriteTransaction([&] {
        // Takes number 1 in the same transaction. The batch must therefore start at 2 and carry 1
        // as its change set.
        recordNodeChange(*m_storage,
                         group,
                         std::nullopt,
                         nodeState(999, QStringLiteral("Primero")),
                         QStringLiteral("EDITOR"),
                         QStringLiteral("prueba"));
        recordNodeChanges(
            *m_storage, group, changes, QStringLiteral("EDITOR"), QStringLiteral("lote"));
    });

    QList<HistoryEntry> history = readHistory(*m_storage, {});
    // Into the order of writing, the lowest number first, so that positions can be matched with
    // the list of changes.
    std::reverse(history.begin(), history.end());
    QCOMPARE(history.size(), count + 1);
    QCOMPARE(history.first().command, QStringLiteral("prueba"));
    // A position of its own in the changes: it runs one ahead of i once the change without effect
    // has been passed over.
    qsizetype change = 0;
    for (int i = 0; i < count; ++i, ++change) {
        // A change with equal sides has no record, so the record at hand belongs to the next one.
        if (changes.at(change).before && changes.at(change).before == changes.at(change).after)
            ++change;
        const HistoryEntry &entry = history.at(i + 1);
        // The record before the batch is number 1, so the first of the batch, i = 0, is number 2,
        // without gaps after it.
        QCOMPARE(entry.number, qint64(i + 2));
        QCOMPARE(entry.command, QStringLiteral("lote"));
        QCOMPARE(entry.user, QStringLiteral("EDITOR"));
        QCOMPARE(entry.group, group);
        // The same rule of three that built the changes: 0 added, 1 changed, 2 removed.
        QCOMPARE(entry.action, QString::fromLatin1(i % 3 == 0 ? "A" : i % 3 == 1 ? "M" : "B"));
        QCOMPARE(entry.before, changes.at(change).before);
        QCOMPARE(entry.after, changes.at(change).after);
        QCOMPARE(entry.changeSet, history.first().number); // one change: the transaction's
    }
}

// Rows written without the sequence (here one numbered 50) leave it behind: the rows of one
// command, written several to a statement, must still take numbers of their own past them.
void TestMenuHistory::changesOfOneCommandOnPostgresPassALaggingSequence()
{
    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("lotes"), error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(cluster.url(QStringLiteral("lotes")));
    ensureSchema(*pg);
    seedDemoData(*pg);
    // The number 50 is given outright and not taken from the sequence, which therefore still
    // stands below it.
    pg->execute(QStringLiteral("INSERT INTO gn_hmenu (num_hist, fec_hist, usu_hist, ord_hist, "
                               "acc_hist, cod_gusu, nue_menu, nue_nomb, nue_nodo, num_camb) VALUES "
                               "(50, :f, 'OTRO', 'carga', 'A', 1, '099', 'Cargado', '0', 50)"),
                {{QStringLiteral("f"), rulfex::FieldType::DateTime, QDateTime::currentDateTime()}});
    QList<NodeChange> changes;
    // Thirty changes do not fit one statement of 25 rows, so a second one has to go on from the
    // first one's numbers.
    for (int i = 0; i < 30; ++i)
        changes.append({std::nullopt,
                        NodeState {QStringLiteral("%1").arg(100 + i),
                                   QStringLiteral("Nodo %1").arg(i),
                                   QStringLiteral("0"),
                                   {}}});
    pg->inWriteTransaction([&] {
        recordNodeChanges(*pg, group, changes, QStringLiteral("EDITOR"), QStringLiteral("lote"));
    });

    QList<HistoryEntry> history = readHistory(*pg, {});
    // The loaded record and the thirty of the command: none may be lost to a number already in
    // use.
    QCOMPARE(history.size(), 31);
    std::reverse(history.begin(), history.end());
    // Starts by comparing with the loaded record, number 50. The numbers need only rise, since a
    // PostgreSQL sequence may leave gaps.
    for (int i = 0; i < 30; ++i) {
        QVERIFY2(history.at(i + 1).number > history.at(i).number,
                 qPrintable(QString::number(history.at(i + 1).number)));
        QCOMPARE(history.at(i + 1).after, State(changes.at(i).after));
        // The change set is the number of the command's own first record, not that of the loaded
        // record 50.
        QCOMPARE(history.at(i + 1).changeSet, history.at(1).number);
    }
}

// Numbering a record reads nothing of the history: a look-up of the highest number, prepared
// while the table was empty (and its statistics said so), stayed a scan of every row however
// many the table came to hold.
void TestMenuHistory::recordsOnPostgresAreNumberedWithoutReadingTheHistory()
{
    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("escaneos"), error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(cluster.url(QStringLiteral("escaneos")));
    ensureSchema(*pg);
    // Gives the planner its figures while the table is empty, when a full scan looks cheapest.
    pg->execute(QStringLiteral("VACUUM ANALYZE gn_hmenu"));
    // PostgreSQL keeps these counters per session and passes them on with a delay. The first query
    // asks for them to be passed on when it ends, and the second drops any figures already cached,
    // so the third must come after both.
    const auto historyScans = [&pg] {
        pg->query(QStringLiteral("SELECT pg_stat_force_next_flush()"));
        pg->query(QStringLiteral("SELECT pg_stat_clear_snapshot()"));
        return pg
            ->query(QStringLiteral("SELECT seq_scan FROM pg_stat_user_tables WHERE relname = "
                                   "'gn_hmenu'"))
            .rows.value(0)
            .value(0)
            .toLongLong();
    };
    const qint64 before = historyScans();
    // Twelve transactions on one connection go past the five runs after which PostgreSQL may
    // settle on one lasting plan for a prepared statement.
    for (int i = 0; i < 12; ++i) {
        const QList<NodeChange> changes {{std::nullopt,
                                          NodeState {QStringLiteral("%1").arg(100 + i),
                                                     QStringLiteral("Nodo %1").arg(i),
                                                     QStringLiteral("0"),
                                                     {}}}};
        pg->inWriteTransaction([&] {
            recordNodeChanges(
                *pg, group, changes, QStringLiteral("EDITOR"), QStringLiteral("alta"));
        });
    }
    // Compared before readHistory() is called, because that reads the table itself and could add a
    // scan to the counter.
    QCOMPARE(historyScans(), before);
    QCOMPARE(readHistory(*pg, {}).size(), 12);
}

void TestMenuHistory::recordsOfOneTransactionOnPostgresShareItsChangeSet_data()
{
    QTest::addColumn<QList<int>>("calls"); // the records written by each call, in order
    QTest::newRow("one record") << QList<int> {1};
    QTest::newRow("two records, one at a time") << QList<int> {1, 1};
    // Thirty records pass the 25 rows of one statement, so the change set has to be carried from
    // the single record into both statements.
    QTest::newRow("one record, then a command's thirty") << QList<int> {1, 30};
    QTest::newRow("a command's two") << QList<int> {2};
}

// However a transaction's records are written, they all carry the number of its first record,
// which currentChangeSet() answers inside it; the next transaction starts a change set of its
// own.
void TestMenuHistory::recordsOfOneTransactionOnPostgresShareItsChangeSet()
{
    QFETCH(QList<int>, calls);
    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("cambios"), error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(cluster.url(QStringLiteral("cambios")));
    ensureSchema(*pg);
    int written = 0;
    // The counter runs on over all the calls, so each node gets its own code and the total is at
    // hand for the check at the end.
    const auto nextChanges = [&written](int count) {
        QList<NodeChange> changes;
        for (int i = 0; i < count; ++i, ++written)
            changes.append({std::nullopt,
                            NodeState {QString::number(100 + written),
                                       QStringLiteral("Nodo %1").arg(written),
                                       QStringLiteral("0"),
                                       {}}});
        return changes;
    };
    qint64 answered = 0;
    pg->inWriteTransaction([&] {
        // Zero means that this transaction has written no record yet.
        QCOMPARE(currentChangeSet(*pg), 0);
        for (int count : std::as_const(calls))
            recordNodeChanges(*pg, group, nextChanges(count), QStringLiteral("UNO"), {});
        // Asked before the transaction ends, since the answer belongs to it.
        answered = currentChangeSet(*pg);
    });
    // A second transaction on the same connection, to show that the first one's change set does
    // not carry over.
    pg->inWriteTransaction(
        [&] { recordNodeChanges(*pg, group, nextChanges(1), QStringLiteral("DOS"), {}); });

    QList<HistoryEntry> history = readHistory(*pg, {});
    QCOMPARE(history.size(), written);
    std::reverse(history.begin(), history.end());
    // The newest record is the second transaction's. Taking it out leaves just the first one's in
    // the list for the loop below.
    const HistoryEntry next = history.takeLast();
    for (const HistoryEntry &entry : std::as_const(history))
        QCOMPARE(entry.changeSet, history.first().number);
    QCOMPARE(answered, history.first().number);
    // As the only record of its transaction it is also the first, so its change set is its own
    // number.
    QCOMPARE(next.changeSet, next.number);
}

void TestMenuHistory::readerCannotReachTheHistoryOnPostgres()
{
    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("historial"), error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(cluster.url(QStringLiteral("historial")));
    ensureSchema(*pg);
    seedDemoData(*pg);
    const NodeState fresh {QStringLiteral("009"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    applyMenuChange(*pg, changeOf(ChangeKind::Insert, {}, fresh), QStringLiteral("EDITOR"));
    // There is a record to be read, so the refusals below do not come from an empty table.
    QCOMPARE(readHistory(*pg, {}).size(), 1);

    // The reader role that runs client statements holds no right on the history, and a client
    // statement through the menu's provider that names it is refused.
    auto *postgres = dynamic_cast<PgStorage *>(pg.get());
    // readerRoleName() needs the PostgreSQL storage itself, and the cast gives null if
    // openStorage() chose another kind.
    QVERIFY(postgres);
    // The three rights are joined with OR, so the answer is "f" only if the role lacks every one
    // of them. The role's name is bound once for each of the three parameters.
    const rulfex::DataPacket right
        = pg->query(QStringLiteral("SELECT has_table_privilege(:r, 'gn_hmenu', 'SELECT') OR "
                                   "has_table_privilege(:r2, 'gn_hmenu', 'INSERT') OR "
                                   "has_table_privilege(:r3, 'gn_hmenu', 'DELETE')"),
                    {{QStringLiteral("r"), rulfex::FieldType::String, readerRoleName(*postgres)},
                     {QStringLiteral("r2"), rulfex::FieldType::String, readerRoleName(*postgres)},
                     {QStringLiteral("r3"), rulfex::FieldType::String, readerRoleName(*postgres)}});
    QCOMPARE(right.rows.value(0).value(0).toString(), QStringLiteral("f"));
    // The statement names the history while the call allows gn_gmenu alone, the table behind the
    // menu's provider.
    QVERIFY_THROWS_EXCEPTION(rulfex::Exception,
                             pg->clientSelect(QStringLiteral("SELECT * FROM gn_hmenu"),
                                              {},
                                              {QStringLiteral("gn_gmenu")},
                                              QStringLiteral("DtsPGnGmenu")));
}

// Two editors add nodes at once: the second one's change and its record go through while the
// first one's transaction is still open, and each record gets a number of its own.
void TestMenuHistory::concurrentWritersOnPostgresDoNotWait()
{
    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("concurrentes"), error), qPrintable(error));
    const QString url = cluster.url(QStringLiteral("concurrentes"));
    const std::unique_ptr<Storage> first = openStorage(url);
    ensureSchema(*first);
    seedDemoData(*first);
    // A connection of its own, because two transactions open at once need two sessions.
    const std::unique_ptr<Storage> second = openStorage(url);
    // A wait for the first editor's commit would never end here: it fails the test instead.
    second->execute(QStringLiteral("SET lock_timeout = '2s'"));

    // Different codes, so the two editors do not compete for the same node and a wait could come
    // just from the history or its numbering.
    const NodeState mine {QStringLiteral("008"), QStringLiteral("Mía"), QStringLiteral("0"), {}};
    const NodeState theirs {QStringLiteral("009"), QStringLiteral("Suya"), QStringLiteral("0"), {}};
    // The second editor's change runs inside the first one's open transaction, on the same thread.
    // If it had to wait for that commit, neither could go on, and the lock timeout ends the wait
    // with an error.
    first->inWriteTransaction([&] {
        recordNodeChange(*first, group, {}, mine, QStringLiteral("UNO"), QStringLiteral("prueba"));
        applyMenuChange(*second, changeOf(ChangeKind::Insert, {}, theirs), QStringLiteral("DOS"));
    });

    const QList<HistoryEntry> history = readHistory(*first, {});
    QCOMPARE(history.size(), 2);
    // Only the difference is required: which editor gets the lower number is left open.
    QVERIFY(history.at(0).number != history.at(1).number);
    // Compared as a set for the same reason, as the order of the two records is not fixed.
    QSet<QString> users {history.at(0).user, history.at(1).user};
    QCOMPARE(users, (QSet<QString> {QStringLiteral("UNO"), QStringLiteral("DOS")}));
}

// A restore brings records with their own numbers; the next change is numbered after them.
void TestMenuHistory::numbersAfterARestoreOnPostgres()
{
    const NodeState fresh {QStringLiteral("009"), QStringLiteral("Nueva"), QStringLiteral("0"), {}};
    const NodeState renamed {fresh.code, QStringLiteral("Renombrada"), fresh.parent, {}};
    // These two changes make records 1 and 2 in the SQLite database, which is the source of the
    // dump.
    applyMenuChange(*m_storage, changeOf(ChangeKind::Insert, {}, fresh), QStringLiteral("EDITOR"));
    applyMenuChange(
        *m_storage, changeOf(ChangeKind::Modify, fresh, renamed), QStringLiteral("EDITOR"));
    const QList<HistoryEntry> restored = readHistory(*m_storage, {});
    QCOMPARE(restored.size(), 2);

    PgCluster cluster;
    QString error;
    QVERIFY2(cluster.start(error), qPrintable(error));
    QVERIFY2(cluster.createDatabase(QStringLiteral("restaurada"), error), qPrintable(error));
    const std::unique_ptr<Storage> pg = openStorage(cluster.url(QStringLiteral("restaurada")));
    ensureSchema(*pg);
    // The history goes from SQLite to PostgreSQL with its numbers, and such rows do not by
    // themselves move a PostgreSQL sequence forward.
    restoreDatabase(*pg, dumpDatabase(*m_storage, true));
    // Both records arrived, so the next change has numbers to run into.
    QCOMPARE(readHistory(*pg, {}).size(), 2);

    const NodeState other {QStringLiteral("010"), QStringLiteral("Otra"), QStringLiteral("0"), {}};
    applyMenuChange(*pg, changeOf(ChangeKind::Insert, {}, other), QStringLiteral("EDITOR"));
    const QList<HistoryEntry> history = readHistory(*pg, {});
    QCOMPARE(history.size(), 3);
    QCOMPARE(history.first().after, State(other));
    // restored.first() is the newest of the dump, number 2, so the new record must be exactly 3. A
    // sequence still at its start would give 1, which is taken.
    QCOMPARE(history.first().number, restored.first().number + 1);
}

QTEST_GUILESS_MAIN(TestMenuHistory)
#include "tst_menuhistory.moc"
