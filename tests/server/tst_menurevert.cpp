// Undo, redo and restore from the menu's history, on a real SQLite file and on a throwaway
// PostgreSQL cluster: each kind of change undone gives back the menu it found and redone the
// menu it left, a change that someone else touched since is refused with nothing stored, a
// deleted branch comes back in place or re-coded, and the methods refuse an auditor.

#include "tests/support/PgCluster.h"

#include "server/MenuHistory.h"
#include "server/MenuRestructure.h"
#include "server/MenuRevert.h"
#include "server/MenuRowApply.h"
#include "server/MenuTransfer.h"
#include "server/RevertMethods.h"
#include "server/Schema.h"
#include "server/Storage.h"
#include "server/UserGroups.h"

#include "platform/dataset/Exception.h"

#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using namespace rulfex::server;
using rulfex::ChangeKind;
using rulfex::RowChange;

namespace {

const QString editor = QStringLiteral("EDITOR");
const QString other = QStringLiteral("OTRO");
// As the target of moveBranch this makes the branch a root. With 001 and 002 in use, 001001 moved
// here becomes 003.
const QString top = QString::fromLatin1(menuTopCode);

// group, code, name, parent, program
const QList<QStringList> fixtureRows {
    {"1", "001", "Administración", "0", ""},
    {"1", "001001", "Seguridad", "001", ""},
    {"1", "001001001", "Usuarios", "001001", "USU01"},
    {"1", "002", "Ventas", "0", ""},
    {"1", "002001", "Clientes", "002", ""},
    {"2", "001", "Destino", "0", ""},
    {"2", "001001", "Hijo", "001", ""},
};

// Text is read as UTF-8 because the names carry accents. Leaving out the program gives an empty
// one, which changeOf turns into null.
NodeState node(const char *code, const char *name, const char *parent, const char *program = "")
{
    return {QString::fromUtf8(code),
            QString::fromUtf8(name),
            QString::fromUtf8(parent),
            QString::fromUtf8(program)};
}

// Builds the row change that applyMenuChange takes. An insert has no before, a delete has no after
// and an edit has both; the missing side leaves its value list empty.
RowChange changeOf(ChangeKind kind,
                   int group,
                   const std::optional<NodeState> &before,
                   const std::optional<NodeState> &after)
{
    RowChange change;
    change.kind = kind;
    // The values below are matched to these columns by position, so both lists must keep the same
    // order. Each name must exist in menuTable(), since the result of the lookup is dereferenced
    // unchecked.
    for (const char *name : {"cod_gusu", "cod_menu", "nom_menu", "cod_nodo", "cod_prog"})
        change.columns.append(*menuTable().column(QString::fromLatin1(name)));
    const auto values = [group](const NodeState &n) {
        // A node without a program carries null, as init() stores it, and not an empty code.
        return QVariantList {
            group, n.code, n.name, n.parent, n.program.isEmpty() ? QVariant() : n.program};
    };
    if (before)
        change.oldValues = values(*before);
    if (after)
        change.newValues = values(*after);
    return change;
}

// The user matters to the tests: they look up the session's change set by editor, and pass other
// for what a second person does in between.
void addNode(Storage &s, int group, const NodeState &n, const QString &user = editor)
{
    applyMenuChange(s, changeOf(ChangeKind::Insert, group, {}, n), user);
}

// Works on group 1 only, like deleteNode. The from state travels as the old values, so callers
// pass the node as it is stored at that moment.
void editNode(Storage &s, const NodeState &from, const NodeState &to, const QString &user = editor)
{
    applyMenuChange(s, changeOf(ChangeKind::Modify, 1, from, to), user);
}

void deleteNode(Storage &s, const NodeState &n, const QString &user = editor)
{
    applyMenuChange(s, changeOf(ChangeKind::Delete, 1, n, {}), user);
}

// Both groups' menus, one node a line: equal texts, equal menus.
QStringList menuText(Storage &s)
{
    // A line looks like 1|001001001|Usuarios|001001|USU01. A null program reads as empty text, so
    // this comparison does not tell null from empty, nor does it see blanks around a value.
    QStringList lines;
    const rulfex::DataPacket rows
        = s.query(QStringLiteral("SELECT cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog FROM "
                                 "gn_gmenu ORDER BY cod_gusu, cod_menu"));
    for (const QVariantList &row : rows.rows) {
        QStringList fields;
        for (const QVariant &value : row)
            fields.append(value.toString().trimmed());
        lines.append(fields.join(QLatin1Char('|')));
    }
    return lines;
}

// Counts the records of all groups, so a refused change that left a record under another group
// would still show.
int historySize(Storage &s)
{
    return int(
        s.query(QStringLiteral("SELECT count(*) FROM gn_hmenu")).rows.value(0).value(0).toInt());
}

using Change = std::function<void(Storage &)>;

// The changes a session makes, each one change set.
const QList<QPair<const char *, Change>> &sessionChanges()
{
    // The names serve twice, as part of the test row names and as the keys that sessionChange
    // looks up, so they must be unique. The list is built on the first call and then kept.
    static const QList<QPair<const char *, Change>> changes {
        {"add",
         [](Storage &s) {
             addNode(s, 1, node("002002", "Facturas", "002"));
         }},
        {"edit",
         [](Storage &s) {
             editNode(s, node("002001", "Clientes", "002"), node("002001", "Compradores", "002"));
         }},
        {"delete",
         [](Storage &s) {
             deleteNode(s, node("002001", "Clientes", "002"));
         }},
        {"paste",
         [](Storage &s) {
             // Copies the three nodes of 001 under 002 in the same group, so one change set covers
             // several inserts.
             copyBranch(s, 1, "001", 1, "002", editor);
         }},
        {"copy of a group",
         [](Storage &s) {
             // The one change that writes to group 2. Its change set must therefore be looked up
             // under that group, as undoThenRedo does.
             copyGroupMenu(s, 1, 2, GroupCopyMode::Replace, editor);
         }},
        {"move",
         [](Storage &s) {
             // The child moves along: 001001 becomes 003 and 001001001 becomes 003001, which a
             // case of refusedWhenChangedSince relies on.
             moveBranch(s, 1, "001001", top, editor);
         }},
        {"reorder",
         [](Storage &s) {
             // 001 and 002 exchange codes together with their branches, so codes that existed
             // before are in use again afterwards, by other nodes.
             swapWithSibling(s, 1, "001", SiblingStep::Down, editor);
         }},
        {"import replacing",
         [](Storage &s) {
             MenuFile file;
             // Two nodes take the place of the five in group 1, and 001 and 001001 now belong to
             // different nodes than before.
             file.nodes = {{"001", "Importada", "0", {}}, {"001001", "Hija", "001", {}}};
             importMenu(s, 1, file, ImportMode::Replace, editor);
         }},
    };
    return changes;
}

// An unknown name gives an empty function, and calling that throws std::bad_function_call. The
// names in the data tables must match sessionChanges() exactly.
Change sessionChange(const QString &name)
{
    for (const auto &[changeName, change] : sessionChanges()) {
        if (name == QLatin1String(changeName))
            return change;
    }
    return {};
}

// Each table runs every row on both engines; a row's name starts with its engine's.
const bool engines[] = {false, true};

// The engine prefix keeps the names apart, as in "sqlite, edit" and "postgresql, edit". It returns
// bytes because newRow takes a C string.
QByteArray rowName(bool postgres, const QString &name)
{
    return ((postgres ? QStringLiteral("postgresql, ") : QStringLiteral("sqlite, ")) + name)
        .toUtf8();
}

// Gives the message of the refusal, or an empty text when the work went through. Only
// rulfex::Exception counts as a refusal; another exception goes on to the caller.
QString refusalOf(const std::function<void()> &work)
{
    try {
        work();
    } catch (const rulfex::Exception &e) {
        return e.message();
    }
    return {};
}

} // namespace

// The cluster and the directory last for the whole run, while each data row gets a new database
// with the same fixture. Rows can thus change the menu freely and do not depend on their order.
class TestMenuRevert : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void undoThenRedo_data();
    void undoThenRedo();
    void refusedWhenChangedSince_data();
    void refusedWhenChangedSince();
    void restoreDeletedBranch_data();
    void restoreDeletedBranch();
    void restoreEarlierVersion_data();
    void restoreEarlierVersion();
    void nodeHistoryFollowsTheNode_data();
    void nodeHistoryFollowsTheNode();
    void methodsAnswerAndRefuseAnAuditor_data();
    void methodsAnswerAndRefuseAnAuditor();

private:
    // Usable only between init() and cleanup(), since the pointer is empty outside them.
    Storage &storage() { return *m_storage; }

    PgCluster m_cluster;
    QTemporaryDir m_dir;
    // Grows with each row and is never reset, so the names menu1, menu2 and so on do not repeat
    // within the cluster or the directory.
    int m_databases = 0;
    std::unique_ptr<Storage> m_storage;
};

// The cluster starts even if only SQLite rows are wanted. If it fails to start, Qt Test skips the
// rows of both engines.
void TestMenuRevert::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QString error;
    QVERIFY2(m_cluster.start(error), qPrintable(error));
}

// Qt Test calls this before each data row with the row already chosen, so QFETCH works here. Each
// data function must therefore have a postgres column.
void TestMenuRevert::init()
{
    QFETCH(bool, postgres);
    const QString name = QStringLiteral("menu%1").arg(++m_databases);
    if (postgres) {
        QString error;
        QVERIFY2(m_cluster.createDatabase(name, error), qPrintable(error));
        m_storage = openStorage(m_cluster.url(name));
    } else {
        m_storage = openStorage(m_dir.filePath(name + QStringLiteral(".sqlite")), OpenMode::Create);
    }
    ensureSchema(*m_storage);
    // The program that the fixture's node 001001001 refers to goes in before the menu rows.
    m_storage->execute(QStringLiteral("INSERT INTO gn_progr (cod_prog, nom_prog) VALUES ('USU01', "
                                      "'Usuarios')"));
    for (int group = 1; group <= 2; ++group)
        m_storage->execute(
            QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (:g, 'GRUPO')"),
            {{QStringLiteral("g"), rulfex::FieldType::SmallInt, group}});
    // The rows are written with plain SQL and not through applyMenuChange. The tests expect a
    // history that holds only their own changes, for example exactly one record for 002001 once it
    // is deleted.
    for (const QStringList &row : fixtureRows)
        m_storage->execute(
            QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                           "cod_prog) VALUES (:g, :c, :n, :p, :prog)"),
            {{QStringLiteral("g"), rulfex::FieldType::SmallInt, row.at(0).toInt()},
             {QStringLiteral("c"), rulfex::FieldType::String, row.at(1)},
             {QStringLiteral("n"), rulfex::FieldType::String, row.at(2)},
             {QStringLiteral("p"), rulfex::FieldType::String, row.at(3)},
             {QStringLiteral("prog"),
              rulfex::FieldType::String,
              row.at(4).isEmpty() ? QVariant() : QVariant(row.at(4))}});
}

void TestMenuRevert::cleanup()
{
    // Closes the connection before the next row opens its own database. Qt Test calls this after a
    // failed row too.
    m_storage.reset();
}

// Eight changes on two engines give 16 rows. A change added to sessionChanges() is tested here
// without further work.
void TestMenuRevert::undoThenRedo_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("change");
    for (const bool postgres : engines) {
        for (const auto &[name, change] : sessionChanges())
            QTest::newRow(rowName(postgres, QString::fromLatin1(name)))
                << postgres << QString::fromLatin1(name);
    }
}

// Goes found, left, found, left, found: change, undo, redo, and undo of the redo. The texts taken
// before and after the change are the reference for each step.
void TestMenuRevert::undoThenRedo()
{
    QFETCH(QString, change);
    const QStringList found = menuText(storage());
    sessionChange(change)(storage());
    const QStringList left = menuText(storage());
    // A change that did nothing would pass all the comparisons below, so it must first be shown to
    // alter the menu.
    QVERIFY(left != found);
    // The user filter picks the session's own change. The copy of a group is recorded under its
    // target, group 2.
    const qint64 changeSet
        = latestChangeSet(storage(), change == "copy of a group" ? 2 : 1, {}, editor);
    QVERIFY(changeSet > 0);
    const int changeRecords = int(readChangeSet(storage(), changeSet).size());

    const RevertResult undone = revertChangeSet(storage(), changeSet, ChangeDirection::Undo, other);
    QCOMPARE(menuText(storage()), found);
    // The undo is a change set of its own with a higher number. It must hold as many records as
    // the change it takes back, each in the name of the user who undid it and not of the one who
    // made the change.
    QVERIFY(undone.changeSet > changeSet);
    const QList<HistoryEntry> undoRecords = readChangeSet(storage(), undone.changeSet);
    QCOMPARE(undoRecords.size(), changeRecords);
    for (const HistoryEntry &record : undoRecords) {
        QCOMPARE(record.command, QStringLiteral("menu undo"));
        QCOMPARE(record.user, other);
    }

    // Redo takes the number of the original change, not that of the undo.
    const RevertResult redone = revertChangeSet(storage(), changeSet, ChangeDirection::Redo, other);
    QCOMPARE(menuText(storage()), left);
    QCOMPARE(readChangeSet(storage(), redone.changeSet).constFirst().command,
             QStringLiteral("menu redo"));
    // Undoing the undo is the same as the redo: the menu the change left.
    revertChangeSet(storage(), redone.changeSet, ChangeDirection::Undo, other);
    // The change set undone here is the redo's, so the menu is back to what it was before the
    // session's change.
    QCOMPARE(menuText(storage()), found);
}

// After the session's change, someone else changes one of its rows: the undo (or a redo of an
// undone change) is refused whole, and neither the menu nor the history takes anything.
void TestMenuRevert::refusedWhenChangedSince_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("undoFirst");
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<QString>("refusal");
    // A row reads: make the change, undo it first if undoFirst is set, let the other user do
    // meanwhile, then expect a message that contains refusal.
    struct Case
    {
        const char *name;
        const char *change;
        bool undoFirst;
        const char *meanwhile;
        const char *refusal;
    };
    // Both change and meanwhile are keys, the first into sessionChanges() and the second into the
    // if chain of the test. A meanwhile that matches nothing alters nothing, so the revert would
    // succeed and the row would fail for want of a message.
    const Case cases[] = {
        {"edit renamed again", "edit", false, "rename 002001", "se modificó después"},
        {"added node renamed", "add", false, "rename 002002", "se modificó después"},
        {"added node got a child", "add", false, "child of 002002", "tiene ahora nodos debajo"},
        {"deleted code taken", "delete", false, "add 002001", "lo ocupa ahora"},
        {"moved node deleted", "move", false, "delete 003001", "ya no existe"},
        {"deleted node's parent gone", "delete", false, "delete 002", "ya no existe"},
        {"redo after a rename", "edit", true, "rename 002001", "No se puede rehacer"},
        {"group deleted since",
         "delete",
         false,
         "delete group 1",
         "grupo de usuarios 1 ya no existe"},
    };
    for (const bool postgres : engines) {
        // The refusals are read as UTF-8 for their accents; the other texts are plain ASCII.
        for (const Case &c : cases)
            QTest::newRow(rowName(postgres, QString::fromLatin1(c.name)))
                << postgres << QString::fromLatin1(c.change) << c.undoFirst
                << QString::fromLatin1(c.meanwhile) << QString::fromUtf8(c.refusal);
    }
}

void TestMenuRevert::refusedWhenChangedSince()
{
    QFETCH(QString, change);
    QFETCH(bool, undoFirst);
    QFETCH(QString, meanwhile);
    QFETCH(QString, refusal);
    sessionChange(change)(storage());
    // Looked up before the undo below, which is also made by editor and would otherwise be the
    // latest change set found.
    const qint64 changeSet = latestChangeSet(storage(), 1, {}, editor);
    if (undoFirst)
        revertChangeSet(storage(), changeSet, ChangeDirection::Undo, editor);
    Storage &s = storage();
    // Reads the node as it is now, because the name depends on the row: 002001 is Compradores
    // after the edit but Clientes again once that edit is undone. The code must exist, since the
    // result is dereferenced.
    const auto stored = [&s](const char *code) {
        return *storedNodeState(s, 1, QString::fromLatin1(code));
    };
    if (meanwhile == "rename 002001")
        editNode(s, stored("002001"), node("002001", "Otro nombre", "002"), other);
    else if (meanwhile == "rename 002002")
        editNode(s, stored("002002"), node("002002", "Otro nombre", "002"), other);
    else if (meanwhile == "child of 002002")
        addNode(s, 1, node("002002001", "Nieto", "002002"), other);
    else if (meanwhile == "add 002001")
        addNode(s, 1, node("002001", "Nuevo", "002"), other);
    else if (meanwhile == "delete 003001")
        deleteNode(s, stored("003001"), other);
    else if (meanwhile == "delete 002")
        deleteNode(s, stored("002"), other);
    else if (meanwhile == "delete group 1")
        deleteGroup(s, 1, true, other);
    // Taken after the other user's change, so the comparisons at the end measure the refused
    // revert alone.
    const QStringList menu = menuText(s);
    const int records = historySize(s);

    const QString message = refusalOf([&] {
        revertChangeSet(
            s, changeSet, undoFirst ? ChangeDirection::Redo : ChangeDirection::Undo, editor);
    });
    // Two things are checked in the message: the reason particular to this case, and the statement
    // that nothing was saved. Case is ignored for the second, as it may open a sentence.
    QVERIFY2(message.contains(refusal), qPrintable(message));
    QVERIFY2(message.contains(QStringLiteral("no se guardó nada"), Qt::CaseInsensitive),
             qPrintable(message));
    QCOMPARE(menuText(s), menu);
    QCOMPARE(historySize(s), records);
}

void TestMenuRevert::restoreDeletedBranch_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("situation");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("deletedName");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("parent");
    QTest::addColumn<bool>("recoded");
    // How many nodes come back, which is also the number of records the restore must write.
    QTest::addColumn<int>("nodes");
    QTest::addColumn<QString>("told");
    for (const bool postgres : engines) {
        QTest::newRow(rowName(postgres, "in place"))
            << postgres << "leaf deleted" << 1 << "Clientes"
            << "002001"
            << "002" << false << 1 << "volvió a su lugar";
        // Nuevo holds 002001 by then, so Clientes gets the next code under the same parent,
        // 002002.
        QTest::newRow(rowName(postgres, "old code taken"))
            << postgres << "code taken" << 1 << "Clientes"
            << "002002"
            << "002" << true << 1 << "bajo «Ventas» (002)";
        // With 002 deleted as well, the node becomes a root. Only 001 is left at that level, so it
        // takes 002, the code its parent had.
        QTest::newRow(rowName(postgres, "parent gone"))
            << postgres << "parent deleted" << 1 << "Clientes"
            << "002"
            << "0" << true << 1 << "en la raíz";
        // The copy gives group 2 the roots 001 and 002 of group 1. Destino therefore returns as
        // 003 and its child Hijo, formerly 001001, as 003001.
        QTest::newRow(rowName(postgres, "branch replaced by a group copy"))
            << postgres << "group replaced" << 2 << "Destino"
            << "003"
            << "0" << true << 2
            << "en la raíz del menú con el código 003, porque sus códigos anteriores";
    }
}

void TestMenuRevert::restoreDeletedBranch()
{
    QFETCH(QString, situation);
    QFETCH(int, group);
    QFETCH(QString, deletedName);
    QFETCH(QString, code);
    QFETCH(QString, parent);
    QFETCH(bool, recoded);
    QFETCH(int, nodes);
    QFETCH(QString, told);
    Storage &s = storage();
    if (situation == "group replaced") {
        copyGroupMenu(s, 1, 2, GroupCopyMode::Replace, editor);
    } else {
        // The child is deleted first and its parent afterwards, so each deletion removes a single
        // node and has a change set of its own.
        deleteNode(s, node("002001", "Clientes", "002"));
        if (situation == "code taken")
            addNode(s, 1, node("002001", "Nuevo", "002"), other);
        if (situation == "parent deleted")
            deleteNode(s, node("002", "Ventas", "0"), other);
    }
    qint64 entry = 0;
    for (const HistoryEntry &record : readHistory(s, {group, {}, {}})) {
        // Action B marks a deletion. It is tested first because before is dereferenced next, and a
        // record of an insert has no earlier state.
        if (record.action == "B" && record.before->name == deletedName)
            entry = record.number;
    }
    QVERIFY(entry > 0);

    // The record is that of the deleted root. For Destino this alone must also bring back Hijo,
    // which the same change set deleted.
    const RestoreResult restored = restoreFromHistory(s, entry, editor);
    QCOMPARE(restored.code, code);
    QCOMPARE(restored.parent, parent);
    QCOMPARE(restored.recoded, recoded);
    QCOMPARE(restored.nodes, nodes);
    QVERIFY2(restored.description.contains(told), qPrintable(restored.description));
    const std::optional<NodeState> root = storedNodeState(s, group, code);
    QVERIFY(root);
    QCOMPARE(root->name, deletedName);
    QCOMPARE(root->parent, parent);
    if (nodes == 2) // the child came back under the re-coded root, its own segment kept
        QCOMPARE(storedNodeState(s, group, code + "001")->name, QStringLiteral("Hijo"));
    const QList<HistoryEntry> records = readChangeSet(s, restored.changeSet);
    QCOMPARE(records.size(), nodes);
    // A restored node is recorded as an insert, action A, even when it returns to its old code.
    QCOMPARE(records.constFirst().command, QStringLiteral("menu restore"));
    QCOMPARE(records.constFirst().action, QStringLiteral("A"));
}

void TestMenuRevert::restoreEarlierVersion_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("since");
    for (const bool postgres : engines) {
        QTest::newRow(rowName(postgres, "where it was")) << postgres << "";
        QTest::newRow(rowName(postgres, "moved since")) << postgres << "move";
        QTest::newRow(rowName(postgres, "swapped with a sibling since")) << postgres << "swap";
    }
}

// The record names the code 002001, but the node may have another one by now. The restore must
// find the node itself and give back its old name wherever it is.
void TestMenuRevert::restoreEarlierVersion()
{
    QFETCH(QString, since);
    Storage &s = storage();
    editNode(s, node("002001", "Clientes", "002"), node("002001", "Compradores", "002"));
    // History is read newest first, so the first record is the edit just made.
    const qint64 entry = readHistory(s, {}).constFirst().number;
    QString code = QStringLiteral("002001");
    // The move reports pairs of old and new code. The second of the first pair is where the node
    // is now, so the expected code need not be written here.
    if (since == "move")
        code = moveBranch(s, 1, code, "001", other).codes.constFirst().second;
    if (since == "swap") {
        // A swap needs a sibling. Afterwards Compradores is 002002 and Facturas is 002001, so a
        // restore that trusted the recorded code would rename Facturas.
        addNode(s, 1, node("002002", "Facturas", "002"));
        swapWithSibling(s, 1, code, SiblingStep::Down, other);
        code = QStringLiteral("002002");
    }

    const RestoreResult restored = restoreFromHistory(s, entry, editor);
    QCOMPARE(restored.code, code);
    QCOMPARE(storedNodeState(s, 1, code)->name, QStringLiteral("Clientes"));
    // The state before the restore must be Compradores, which shows that the edited node was
    // changed and not the one at its former code.
    QCOMPARE(readChangeSet(s, restored.changeSet).constFirst().before->name,
             QStringLiteral("Compradores"));
    // The same version again changes nothing, and an insert has none to go back to.
    QVERIFY(refusalOf([&] { restoreFromHistory(s, entry, editor); }).contains("ya tiene"));
    // The insert is now the newest record. It has an after but no before, hence no version to
    // restore.
    addNode(s, 1, node("003", "Compras", "0"));
    const qint64 insert = readHistory(s, {}).constFirst().number;
    QVERIFY(refusalOf([&] { restoreFromHistory(s, insert, editor); }).contains("es un alta"));
}

// The history of one node, through the codes it had; not of the other nodes that held them.
void TestMenuRevert::nodeHistoryFollowsTheNode_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("then");
    QTest::addColumn<QString>("code"); // where the node is now
    QTest::addColumn<QStringList>("commands"); // of its records, newest first
    for (const bool postgres : engines) {
        QTest::newRow(rowName(postgres, "moved"))
            << postgres << "move"
            << "003" << QStringList {"menu move", "menú (cliente)"};
        QTest::newRow(rowName(postgres, "swapped with a sibling"))
            << postgres << "reorder"
            << "001" << QStringList {"menu reorder", "menú (cliente)"};
        // The edit and the deletion both go through applyMenuChange, so their records carry the
        // same command. The node is gone and is looked up by its last code.
        QTest::newRow(rowName(postgres, "deleted"))
            << postgres << "delete"
            << "002001" << QStringList {"menú (cliente)", "menú (cliente)"};
    }
}

// The edit comes first in each row, so it must be the oldest record found, whatever code the node
// has by the end.
void TestMenuRevert::nodeHistoryFollowsTheNode()
{
    QFETCH(QString, then);
    QFETCH(QString, code);
    QFETCH(QStringList, commands);
    Storage &s = storage();
    editNode(s, node("002001", "Clientes", "002"), node("002001", "Compradores", "002"));
    // The reorder also re-codes the children: Clientes, now Compradores, goes from 002001 to
    // 001001, and Seguridad takes 002001. That is why the extra node below uses 002002 in that row
    // and 002001 only after the move.
    if (then == "move")
        moveBranch(s, 1, "002001", top, editor); // to 003
    else if (then == "reorder")
        swapWithSibling(s, 1, "002", SiblingStep::Up, editor); // 002 Ventas -> 001
    else
        deleteNode(s, node("002001", "Compradores", "002"));
    // What the node's old code holds now has a history of its own.
    if (then != "delete")
        addNode(s, 1, node(then == "move" ? "002001" : "002002", "Otra", "002"), other);

    QStringList found;
    QList<HistoryEntry> entries = nodeHistory(s, 1, code);
    if (then == "reorder") // Ventas itself was not edited: follow its child, now 001001
        entries = nodeHistory(s, 1, QStringLiteral("001001"));
    for (const HistoryEntry &entry : entries)
        found.append(entry.command);
    QCOMPARE(found, commands);
    // The last entry is the oldest, the edit made under 002001. Finding it shows that the search
    // went back past the change of code.
    QCOMPARE(entries.constLast().after->name, QStringLiteral("Compradores"));
}

void TestMenuRevert::methodsAnswerAndRefuseAnAuditor_data()
{
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("method");
    QTest::addColumn<bool>("auditor");
    QTest::addColumn<QString>("refusal");
    for (const bool postgres : engines) {
        // These three change the menu and must refuse an auditor. The two that only read, in the
        // next loop, must answer one, which an empty refusal stands for.
        for (const char *method : {"DeshacerCambio", "RehacerCambio", "RestaurarHistorial"})
            QTest::newRow(rowName(postgres, QStringLiteral("%1, auditor").arg(method)))
                << postgres << method << true << "auditor no puede modificar";
        for (const char *method : {"LeerHistorial", "UltimoCambio"})
            QTest::newRow(rowName(postgres, QStringLiteral("%1, auditor").arg(method)))
                << postgres << method << true << "";
        QTest::newRow(rowName(postgres, "DeshacerCambio"))
            << postgres << "DeshacerCambio" << false << "";
    }
}

void TestMenuRevert::methodsAnswerAndRefuseAnAuditor()
{
    QFETCH(QString, method);
    QFETCH(bool, auditor);
    QFETCH(QString, refusal);
    Storage &s = storage();
    deleteNode(s, node("002001", "Clientes", "002"));
    // The deletion is the newest record. It supplies both numbers the methods need: its own for a
    // restore, and that of its change set for an undo or redo.
    const HistoryEntry deleted = readHistory(s, {}).constFirst();
    rulfex::LoginInfo session;
    session.userCode = editor;
    session.auditor = auditor;
    const bool byGroup = method == "LeerHistorial" || method == "UltimoCambio";
    rulfex::CallArgs args;
    // The last argument, flagged true, is the one that receives the answer. The reading methods
    // take a group and a node code before it, the others a single number.
    if (byGroup)
        args = {{1, false}, {QStringLiteral("002001"), false}, {{}, true}};
    else
        args = {{method == "RestaurarHistorial" ? deleted.number : deleted.changeSet, false},
                {{}, true}};
    const QStringList menu = menuText(s);
    const int records = historySize(s);

    // QVERIFY inside the lambda leaves only the lambda. A false result marks the test as failed,
    // but the lines below still run.
    const QString message = refusalOf([&] { QVERIFY(callRevertMethod(s, session, method, args)); });
    // Every text contains the empty one, so this says nothing for the rows without a refusal. The
    // comparison with an empty message further down covers those.
    QCOMPARE(message.contains(refusal), true);
    if (!refusal.isEmpty()) {
        QVERIFY(!message.isEmpty());
        QCOMPARE(menuText(s), menu);
        QCOMPARE(historySize(s), records);
        return;
    }
    QCOMPARE(message, QString());
    const QVariant answer = args.constLast().value;
    if (method == "UltimoCambio") {
        QCOMPARE(answer.toLongLong(), deleted.changeSet);
    } else if (method == "LeerHistorial") {
        // The row is read by position, so a change in the order of the reply breaks this: 0 is the
        // record number, 5 the action and 8 the name the node had, while 11 is null for a
        // deletion.
        const QVariantList rows = answer.toList();
        QCOMPARE(rows.size(), 1);
        const QVariantList row = rows.constFirst().toList();
        QCOMPARE(row.value(0).toLongLong(), deleted.number);
        QCOMPARE(row.value(5).toString(), QStringLiteral("B"));
        QCOMPARE(row.value(8).toString(), QStringLiteral("Clientes"));
        QVERIFY(row.value(11).isNull());
    } else {
        // The answer begins with the number of the new change set, which must come after that of
        // the deletion it undid.
        QVERIFY(answer.toList().value(0).toLongLong() > deleted.changeSet);
        QVERIFY(storedNodeState(s, 1, QStringLiteral("002001")));
    }
    // An unknown method is answered with false and not with an exception, so the caller can tell
    // it from a refusal.
    QVERIFY(!callRevertMethod(s, session, QStringLiteral("OtroMetodo"), args));
}

QTEST_GUILESS_MAIN(TestMenuRevert)
#include "tst_menurevert.moc"
