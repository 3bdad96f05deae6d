#include "server/MenuRestructure.h"
#include "server/MenuHistory.h"

#include "server/BranchRecoding.h"
#include "server/MenuTreeRules.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>

#include <optional>

namespace rulfex::server {

namespace {

// The first key of the advisory locks this server takes on PostgreSQL; the second is the group.
constexpr int groupLockSpace = 0x52554C46;

ParamValue groupParam(int group)
{
    return {QStringLiteral("g"), FieldType::SmallInt, group};
}

ParamValue textParam(const char *name, const QString &value)
{
    return {QString::fromLatin1(name), FieldType::String, value};
}

void requireGroup(Storage &storage, int group)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = :g"), {groupParam(group)});
    if (found.rows.value(0).value(0).toLongLong() == 0)
        throw Exception(
            QStringLiteral("El grupo de usuarios %1 no existe; no se guardó nada.").arg(group));
}

const QString menuTableName = QStringLiteral("gn_gmenu");

const QString nodeColumns = QStringLiteral("cod_menu, nom_menu, cod_nodo, cod_prog");

BranchNode nodeOfRow(const QVariantList &row)
{
    const QVariant program = row.value(3);
    return {row.value(0).toString(),
            row.value(1).toString(),
            row.value(2).toString(),
            program.isNull() ? QVariant() : QVariant(program.toString())};
}

std::optional<BranchNode> readNode(Storage &storage, int group, const QString &code)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT %1 FROM gn_gmenu WHERE cod_gusu = :g AND cod_menu = :c")
            .arg(nodeColumns),
        {groupParam(group), textParam("c", code)});
    if (found.rows.isEmpty())
        return std::nullopt;
    return nodeOfRow(found.rows.constFirst());
}

BranchNode requireNode(Storage &storage, int group, const QString &code)
{
    const std::optional<BranchNode> node = readNode(storage, group, code);
    if (!node)
        throw Exception(QStringLiteral("El nodo %1 no existe en el grupo %2; no se guardó nada.")
                            .arg(code)
                            .arg(group));
    return *node;
}

QList<BranchNode> childrenOf(Storage &storage, int group, const QString &parent)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT %1 FROM gn_gmenu WHERE cod_gusu = :g AND cod_nodo = :p")
            .arg(nodeColumns),
        {groupParam(group), textParam("p", parent)});
    QList<BranchNode> children;
    children.reserve(found.rows.size());
    for (const QVariantList &row : found.rows)
        children.append(nodeOfRow(row));
    // Sorted here, not by the statement: an ORDER BY on the code leads SQLite to walk the whole
    // group by its key instead of the parent's index, which makes copying a large branch
    // quadratic.
    std::sort(children.begin(), children.end(), [](const BranchNode &a, const BranchNode &b) {
        return a.code < b.code;
    });
    return children;
}

// Every node of a group by its parent, each parent's children in code order: read once, so that
// a branch of thousands of nodes costs one statement and not one per node.
using ChildrenByParent = QHash<QString, QList<BranchNode>>;

// Where each row of a group sits in a SQLite table (its rowid), by code: a branch is then deleted
// by ranges of rows rather than by code.
using RowidByCode = QHash<QString, qint64>;

ChildrenByParent readGroupTree(Storage &storage, int group, RowidByCode *rowids = nullptr)
{
    ChildrenByParent tree;
    const bool withRowids = rowids && storage.dialect() == SqlDialect::Sqlite;
    const int first = withRowids ? 1 : 0;
    // Each row becomes its node as it is read: no packet of the whole group in between.
    storage.readRows(QStringLiteral("SELECT %1%2 FROM gn_gmenu WHERE cod_gusu = :g")
                         .arg(withRowids ? QStringLiteral("rowid, ") : QString(), nodeColumns),
                     {groupParam(group)},
                     [&](const RowView &row) {
                         BranchNode node {row.text(first),
                                          row.text(first + 1),
                                          row.text(first + 2),
                                          row.isNull(first + 3) ? QVariant()
                                                                : QVariant(row.text(first + 3))};
                         if (withRowids)
                             rowids->insert(node.code, row.integer(0));
                         tree[node.parent].append(std::move(node));
                     });
    const auto byCode = [](const BranchNode &a, const BranchNode &b) {
        return a.code < b.code;
    };
    // Read by the group's key, the rows mostly come in code order already.
    for (QList<BranchNode> &children : tree) {
        if (!std::is_sorted(children.cbegin(), children.cend(), byCode))
            std::sort(children.begin(), children.end(), byCode);
    }
    return tree;
}

// The node and everything linked below it, level by level (parents before children), each
// level in code order. A row that links back into the branch (a loop in stored data) is taken
// once. Codes are unique in a group and every row has one parent, so a row sits in one list of
// children, which the walk reaches once for each time it takes that list's parent: the first
// row to come round again can only be the root, the one row taken without its list, and
// leaving it out keeps every other row to a single visit.
QList<BranchNode> branchOf(const ChildrenByParent &tree, const BranchNode &root)
{
    QList<BranchNode> branch {root};
    for (qsizetype i = 0; i < branch.size(); ++i) {
        const auto children = tree.constFind(branch.at(i).code);
        if (children == tree.constEnd())
            continue;
        for (const BranchNode &child : *children) {
            if (child.code != root.code)
                branch.append(child);
        }
    }
    return branch;
}

QList<BranchNode> readBranch(Storage &storage, int group, const BranchNode &root)
{
    return branchOf(readGroupTree(storage, group), root);
}

// The rows of `nodes` as ranges of rowids in which every row of the group is one of them, when
// `rowids` knows every row of the group; nothing otherwise.
std::optional<QList<std::pair<qint64, qint64>>> rowidRuns(const RowidByCode &rowids,
                                                          const QList<BranchNode> &nodes)
{
    if (rowids.isEmpty())
        return std::nullopt;
    QSet<qint64> members;
    members.reserve(nodes.size());
    for (const BranchNode &node : nodes) {
        const auto found = rowids.constFind(node.code);
        if (found == rowids.constEnd())
            return std::nullopt;
        members.insert(*found);
    }
    QList<qint64> all(rowids.cbegin(), rowids.cend());
    std::sort(all.begin(), all.end());
    QList<std::pair<qint64, qint64>> runs;
    bool inRun = false;
    for (const qint64 rowid : std::as_const(all)) {
        if (!members.contains(rowid)) {
            inRun = false;
            continue;
        }
        if (inRun)
            runs.last().second = rowid;
        else
            runs.append({rowid, rowid});
        inRun = true;
    }
    return runs;
}

QSet<QString> groupCodes(Storage &storage, int group)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT cod_menu FROM gn_gmenu WHERE cod_gusu = :g"), {groupParam(group)});
    QSet<QString> codes;
    codes.reserve(found.rows.size());
    for (const QVariantList &row : found.rows)
        codes.insert(row.value(0).toString());
    return codes;
}

bool nodeExists(Storage &storage, int group, const QString &code)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :g AND cod_menu = :c"),
        {groupParam(group), textParam("c", code)});
    return found.rows.value(0).value(0).toLongLong() > 0;
}

QString pastGreatestChild(Storage &storage, int group, const QString &parent)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT max(cod_menu) FROM gn_gmenu WHERE cod_gusu = :g AND cod_nodo = :p"),
        {groupParam(group), textParam("p", parent)});
    const QVariant greatest = found.rows.value(0).value(0);
    if (greatest.isNull())
        return parent + QLatin1Char('1');
    bool numeric = false;
    const qlonglong value = greatest.toString().trimmed().toLongLong(&numeric);
    if (!numeric)
        throw Exception(QStringLiteral("No se puede proponer un código bajo el nodo %1: su mayor "
                                       "código, %2, no es un número.")
                            .arg(parent, greatest.toString()));
    return parent + QString::number(value + 1);
}

// The code the add commands propose for a new child of `parent`: the number of its children plus
// one in at least three digits, climbing past taken codes.
QString proposeCode(Storage &storage, int group, const QString &parent)
{
    const DataPacket counted = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :g AND cod_nodo = :p"),
        {groupParam(group), textParam("p", parent)});
    qint64 n = counted.rows.value(0).value(0).toLongLong();
    const bool top = parent == QLatin1String(menuTopCode);
    for (;;) {
        const QString segment = QStringLiteral("%1").arg(n + 1, 3, 10, QLatin1Char('0'));
        const QString candidate = top ? segment : parent + segment;
        if (!nodeExists(storage, group, candidate))
            return candidate;
        if (n == 999)
            break;
        ++n;
    }
    return pastGreatestChild(storage, group, parent);
}

// The target of a paste or move: the top, or an area or submenu of the group.
void requireTarget(Storage &storage, int group, const QString &under)
{
    if (under == QLatin1String(menuTopCode))
        return;
    const std::optional<BranchNode> target = readNode(storage, group, under);
    if (!target)
        throw Exception(QStringLiteral("El nodo de destino %1 no existe en el grupo %2; no se "
                                       "guardó nada.")
                            .arg(under)
                            .arg(group));
    if (isProgramEntry(*target))
        throw Exception(QStringLiteral("El nodo de destino %1 (%2) es una opción de programa: no "
                                       "puede tener nodos debajo; no se guardó nada.")
                            .arg(under, target->name.trimmed()));
}

ParamList auditParams(const QString &userCode, const QString &state)
{
    const FieldDef *userColumn = menuTable().column(QStringLiteral("act_usua"));
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return {{QStringLiteral("act_usua"), FieldType::String, userCode.left(userColumn->size)},
            {QStringLiteral("act_hora"), FieldType::DateTime, now},
            {QStringLiteral("act_esta"), FieldType::String, state}};
}

// Rows removed by one statement: a branch of thousands of nodes takes a few statements, well
// within the bound parameters both databases accept.
constexpr qsizetype rowsPerStatement = 25;

ParamValue indexedText(const char *name, qsizetype index, const QString &value)
{
    return {
        QStringLiteral("%1%2").arg(QString::fromLatin1(name)).arg(index), FieldType::String, value};
}

// Writes `nodes` into `group` under the tree's rules: each code has its parent's shape and is
// free.
void insertNodes(Storage &storage,
                 int group,
                 const QList<BranchNode> &nodes,
                 const ParamList &audit)
{
    QSet<QString> taken = groupCodes(storage, group);
    taken.reserve(taken.size() + nodes.size());
    for (const BranchNode &node : nodes) {
        checkCodeShape(node.code, node.parent);
        if (taken.contains(node.code))
            throw Exception(QStringLiteral("El código de menú %1 ya existe en el grupo %2; no se "
                                           "guardó nada.")
                                .arg(node.code)
                                .arg(group));
        taken.insert(node.code);
    }
    ParamList shared {{QStringLiteral("cod_gusu"), FieldType::SmallInt, group}};
    shared += audit;
    static const QStringList columns {QStringLiteral("cod_menu"),
                                      QStringLiteral("nom_menu"),
                                      QStringLiteral("cod_nodo"),
                                      QStringLiteral("cod_prog")};
    storage.insertRows(
        menuTableName, shared, columns, nodes.size(), [&](qsizetype i, RowValues &row) {
            const BranchNode &node = nodes.at(i);
            row.setText(0, node.code);
            row.setText(1, node.name);
            row.setText(2, node.parent);
            if (node.program.isNull())
                row.setNull(3);
            else
                row.setText(3, node.program.toString());
        });
}

// Deletes `nodes` by the ranges of rows they fill, each checked to remove just its own rows.
bool deleteByRowids(Storage &storage,
                    int group,
                    const QList<BranchNode> &nodes,
                    const RowidByCode &rowids)
{
    const std::optional<QList<std::pair<qint64, qint64>>> runs = rowidRuns(rowids, nodes);
    if (!runs)
        return false;
    qsizetype deleted = 0;
    for (const auto &[first, last] : *runs)
        // The unary plus keeps the engine on the range of rowids rather than on an index of
        // the group, which would visit every row of the group for each range.
        deleted += storage.execute(QStringLiteral("DELETE FROM gn_gmenu WHERE rowid BETWEEN :first "
                                                  "AND :last AND +cod_gusu = :g"),
                                   {groupParam(group),
                                    {QStringLiteral("first"), FieldType::LargeInt, first},
                                    {QStringLiteral("last"), FieldType::LargeInt, last}});
    if (deleted != nodes.size())
        throw Exception(QStringLiteral("Se borraron %1 nodos de los %2 de la rama; no se guardó "
                                       "nada.")
                            .arg(deleted)
                            .arg(nodes.size()));
    return true;
}

// Deletes `nodes` of `group`: by rows when `rowids` (from readGroupTree()) knows them, by code
// otherwise.
void deleteNodes(Storage &storage,
                 int group,
                 const QList<BranchNode> &nodes,
                 const RowidByCode &rowids = {})
{
    if (deleteByRowids(storage, group, nodes, rowids))
        return;
    for (qsizetype first = 0; first < nodes.size(); first += rowsPerStatement) {
        QStringList markers;
        ParamList params {groupParam(group)};
        const qsizetype last = std::min(first + rowsPerStatement, nodes.size());
        for (qsizetype i = first; i < last; ++i) {
            markers.append(QStringLiteral(":c%1").arg(i - first));
            params.append(indexedText("c", i - first, nodes.at(i).code));
        }
        storage.execute(QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = :g AND cod_menu IN "
                                       "(%1)")
                            .arg(markers.join(QStringLiteral(", "))),
                        params);
    }
}

void appendCodes(RecodedNodes &result,
                 const QList<BranchNode> &before,
                 const QList<BranchNode> &after)
{
    for (qsizetype i = 0; i < before.size(); ++i)
        result.codes.append({before.at(i).code, after.at(i).code});
}

NodeState stateOf(const BranchNode &node)
{
    return {node.code, node.name, node.parent, node.program.toString()};
}

// The history of nodes that `command` created (no `before`) or removed (no `after`).
void recordCreated(Storage &storage,
                   int group,
                   const QList<BranchNode> &nodes,
                   const QString &userCode,
                   const QString &command)
{
    QList<NodeChange> changes;
    changes.reserve(nodes.size());
    for (const BranchNode &node : nodes)
        changes.append({std::nullopt, stateOf(node)});
    recordNodeChanges(storage, group, changes, userCode, command);
}

void recordRemoved(Storage &storage,
                   int group,
                   const QList<BranchNode> &nodes,
                   const QString &userCode,
                   const QString &command)
{
    QList<NodeChange> changes;
    changes.reserve(nodes.size());
    for (const BranchNode &node : nodes)
        changes.append({stateOf(node), std::nullopt});
    recordNodeChanges(storage, group, changes, userCode, command);
}

// The history of nodes that `command` re-coded: before.at(i) became after.at(i).
void recordRecoded(Storage &storage,
                   int group,
                   const QList<BranchNode> &before,
                   const QList<BranchNode> &after,
                   const QString &userCode,
                   const QString &command)
{
    QList<NodeChange> changes;
    changes.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i)
        changes.append({stateOf(before.at(i)), stateOf(after.at(i))});
    recordNodeChanges(storage, group, changes, userCode, command);
}

const QString copyCommand = QStringLiteral("menu copy");
const QString moveCommand = QStringLiteral("menu move");
const QString reorderCommand = QStringLiteral("menu reorder");

// insertNodes() for nodes that `command` creates, each recorded in the history as inserted: on
// SQLite the records are read back from the rows just inserted, in one statement.
void insertCreated(Storage &storage,
                   int group,
                   const QList<BranchNode> &nodes,
                   const ParamList &audit,
                   const QString &userCode,
                   const QString &command)
{
    const std::optional<qint64> mark = menuRowsMark(storage, nodes.size());
    insertNodes(storage, group, nodes, audit);
    if (mark)
        recordInsertedNodes(storage, group, *mark, nodes.size(), userCode, command);
    else
        recordCreated(storage, group, nodes, userCode, command);
}

// How `recoded` came from `branch` when every code below the root kept what followed the root's
// code, behind the new root's code: then a move's history is derived from the rows it inserts.
// Nothing when a node does not follow that shape (a row stored before the rules held) or when
// the root keeps its code, whose unchanged nodes the history leaves out.
std::optional<PrefixRecoding> prefixRecoding(const QList<BranchNode> &branch,
                                             const QList<BranchNode> &recoded)
{
    if (branch.isEmpty() || branch.size() != recoded.size())
        return std::nullopt;
    const PrefixRecoding recoding {
        branch.constFirst().code, branch.constFirst().parent, recoded.constFirst().code};
    if (recoding.fromRoot == recoding.toRoot)
        return std::nullopt;
    const auto moved = [&](const QString &before, const QString &after) {
        return before.startsWith(recoding.fromRoot) && after.startsWith(recoding.toRoot)
            && QStringView(before).mid(recoding.fromRoot.size())
            == QStringView(after).mid(recoding.toRoot.size());
    };
    for (qsizetype i = 0; i < branch.size(); ++i) {
        const BranchNode &before = branch.at(i);
        const BranchNode &after = recoded.at(i);
        if (!moved(before.code, after.code) || (i > 0 && !moved(before.parent, after.parent))
            || before.name != after.name || before.program != after.program)
            return std::nullopt;
    }
    return recoding;
}

// A branch already read, re-coded under `under` of `group` with a proposed root code.
QList<BranchNode>
recodeUnder(Storage &storage, const QList<BranchNode> &branch, int group, const QString &under)
{
    return recodeBranch(branch, proposeCode(storage, group, under), under);
}

QString folded(const QString &text)
{
    return text.trimmed().toCaseFolded();
}

bool sameEntry(const BranchNode &a, const BranchNode &b)
{
    return folded(a.name) == folded(b.name)
        && folded(a.program.toString()) == folded(b.program.toString());
}

struct GroupCopy
{
    Storage &storage;
    int fromGroup;
    int toGroup;
    ParamList audit;
    QString userCode;
    GroupCopyResult result;
    ChildrenByParent sourceTree; // the source group, which the copy does not change

    void copyWhole(const BranchNode &sourceRoot, const QString &targetParent)
    {
        const QList<BranchNode> branch = branchOf(sourceTree, sourceRoot);
        const QList<BranchNode> recoded = recodeUnder(storage, branch, toGroup, targetParent);
        insertCreated(storage, toGroup, recoded, audit, userCode, copyCommand);
        appendCodes(result.nodes, branch, recoded);
        result.created += int(recoded.size());
    }

    void merge(const QString &sourceParent, const QString &targetParent)
    {
        const QList<BranchNode> sources = sourceTree.value(sourceParent);
        for (const BranchNode &source : sources) {
            const QList<BranchNode> targets = childrenOf(storage, toGroup, targetParent);
            const auto match
                = std::find_if(targets.cbegin(), targets.cend(), [&](const BranchNode &t) {
                      return sameEntry(source, t);
                  });
            if (match == targets.cend()) {
                copyWhole(source, targetParent);
                continue;
            }
            ++result.merged;
            merge(source.code, match->code);
        }
    }
};

} // namespace

void lockGroup(Storage &storage, int group)
{
    if (storage.dialect() != SqlDialect::PostgreSql)
        return;
    storage.query(
        QStringLiteral("SELECT count(*) FROM (SELECT pg_advisory_xact_lock(CAST(:space "
                       "AS integer), CAST(:g AS integer))) AS held"),
        {{QStringLiteral("space"), FieldType::Integer, groupLockSpace}, groupParam(group)});
}

RecodedNodes copyBranch(Storage &storage,
                        int fromGroup,
                        const QString &node,
                        int toGroup,
                        const QString &under,
                        const QString &userCode)
{
    RecodedNodes result;
    storage.inWriteTransaction([&] {
        lockGroup(storage, toGroup);
        requireGroup(storage, fromGroup);
        requireGroup(storage, toGroup);
        const QList<BranchNode> branch
            = readBranch(storage, fromGroup, requireNode(storage, fromGroup, node));
        requireTarget(storage, toGroup, under);
        const QList<BranchNode> recoded = recodeUnder(storage, branch, toGroup, under);
        insertCreated(storage,
                      toGroup,
                      recoded,
                      auditParams(userCode, QStringLiteral("A")),
                      userCode,
                      copyCommand);
        appendCodes(result, branch, recoded);
    });
    return result;
}

int countGroupNodes(Storage &storage, int group)
{
    const DataPacket counted = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :g"), {groupParam(group)});
    return int(counted.rows.value(0).value(0).toLongLong());
}

GroupCopyResult copyGroupMenu(
    Storage &storage, int fromGroup, int toGroup, GroupCopyMode mode, const QString &userCode)
{
    if (fromGroup == toGroup)
        throw Exception(QStringLiteral("El grupo de origen y el de destino son el mismo (%1); no "
                                       "se guardó nada.")
                            .arg(fromGroup));
    GroupCopy copy {
        storage, fromGroup, toGroup, auditParams(userCode, QStringLiteral("A")), userCode, {}, {}};
    storage.inWriteTransaction([&] {
        lockGroup(storage, toGroup);
        requireGroup(storage, fromGroup);
        requireGroup(storage, toGroup);
        copy.sourceTree = readGroupTree(storage, fromGroup);
        if (mode == GroupCopyMode::Replace) {
            const ChildrenByParent replaced = readGroupTree(storage, toGroup);
            copy.result.removed = countGroupNodes(storage, toGroup);
            for (const QList<BranchNode> &children : replaced)
                recordRemoved(storage, toGroup, children, userCode, copyCommand);
            storage.execute(QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = :g"),
                            {groupParam(toGroup)});
            for (const BranchNode &root : copy.sourceTree.value(menuTopCode))
                copy.copyWhole(root, menuTopCode);
        } else {
            copy.merge(menuTopCode, menuTopCode);
        }
    });
    return copy.result;
}

RecodedNodes moveBranch(
    Storage &storage, int group, const QString &node, const QString &under, const QString &userCode)
{
    RecodedNodes result;
    storage.inWriteTransaction([&] {
        lockGroup(storage, group);
        requireGroup(storage, group);
        const BranchNode root = requireNode(storage, group, node);
        RowidByCode rowids;
        const QList<BranchNode> branch = branchOf(readGroupTree(storage, group, &rowids), root);
        for (const BranchNode &member : branch) {
            if (member.code == under)
                throw Exception(QStringLiteral("El nodo %1 no se puede mover debajo de sí mismo "
                                               "ni de sus nodos hijos; no se guardó nada.")
                                    .arg(node));
        }
        requireTarget(storage, group, under);
        if (root.parent == under)
            throw Exception(QStringLiteral("El nodo %1 ya está debajo de %2; no se guardó nada.")
                                .arg(node, under));
        deleteNodes(storage, group, branch, rowids);
        const QList<BranchNode> recoded = recodeUnder(storage, branch, group, under);
        const std::optional<PrefixRecoding> recoding = prefixRecoding(branch, recoded);
        const std::optional<qint64> mark
            = recoding ? menuRowsMark(storage, recoded.size()) : std::nullopt;
        insertNodes(storage, group, recoded, auditParams(userCode, QStringLiteral("M")));
        appendCodes(result, branch, recoded);
        if (mark)
            recordMovedNodes(
                storage, group, *mark, recoded.size(), *recoding, userCode, moveCommand);
        else
            recordRecoded(storage, group, branch, recoded, userCode, moveCommand);
    });
    return result;
}

RecodedNodes swapWithSibling(
    Storage &storage, int group, const QString &node, SiblingStep step, const QString &userCode)
{
    RecodedNodes result;
    storage.inWriteTransaction([&] {
        lockGroup(storage, group);
        requireGroup(storage, group);
        const BranchNode self = requireNode(storage, group, node);
        const QList<BranchNode> siblings = childrenOf(storage, group, self.parent);
        qsizetype at = 0;
        while (at < siblings.size() && siblings.at(at).code != node)
            ++at;
        const qsizetype other = step == SiblingStep::Up ? at - 1 : at + 1;
        if (other < 0 || other >= siblings.size())
            throw Exception(QStringLiteral("El nodo %1 ya es el %2 de su nivel; no se guardó nada.")
                                .arg(node,
                                     step == SiblingStep::Up ? QStringLiteral("primero")
                                                             : QStringLiteral("último")));
        const BranchNode neighbour = siblings.at(other);
        RowidByCode rowids;
        const ChildrenByParent tree = readGroupTree(storage, group, &rowids);
        const QList<BranchNode> ownBranch = branchOf(tree, self);
        const QList<BranchNode> neighbourBranch = branchOf(tree, neighbour);
        // The two branches are removed before either is written back, so each can take the
        // other's codes without a key being held twice.
        deleteNodes(storage, group, ownBranch, rowids);
        deleteNodes(storage, group, neighbourBranch, rowids);
        const QString prefix = self.parent == QLatin1String(menuTopCode) ? QString() : self.parent;
        const QList<BranchNode> ownRecoded = recodeBranch(
            ownBranch, prefix + ownSegment(neighbour.code, self.parent), self.parent);
        const QList<BranchNode> neighbourRecoded = recodeBranch(
            neighbourBranch, prefix + ownSegment(self.code, self.parent), self.parent);
        const ParamList audit = auditParams(userCode, QStringLiteral("M"));
        insertNodes(storage, group, ownRecoded, audit);
        insertNodes(storage, group, neighbourRecoded, audit);
        appendCodes(result, ownBranch, ownRecoded);
        appendCodes(result, neighbourBranch, neighbourRecoded);
        recordRecoded(storage, group, ownBranch, ownRecoded, userCode, reorderCommand);
        recordRecoded(storage, group, neighbourBranch, neighbourRecoded, userCode, reorderCommand);
    });
    return result;
}

} // namespace rulfex::server
