/*
 * Takes a group's menu back to an earlier state, by reverting a whole change set or by restoring
 * what one history record held. A revert folds the records into two maps keyed by group and code,
 * what the change found and what it left: one must match the stored rows, the other is then
 * written. A restore branches on the record: a delete re-inserts the removed branch, a change
 * updates the name and program of the node at its present code. In both, one transaction reads the
 * records, locks the groups, compares with the stored nodes, writes and records new history. Two
 * read-only queries at the end follow a node back through its codes and find a user's newest
 * change.
 */
#include "server/MenuRevert.h"

#include "server/BranchRecoding.h"
#include "server/MenuHistory.h"
#include "server/MenuRestructure.h"
#include "server/MenuTreeRules.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <optional>

namespace rulfex::server {

namespace {

using State = std::optional<NodeState>;
using NodeKey = QPair<int, QString>; // group, code
using StateMap = QMap<NodeKey, State>;

// Passed to recordNodeChange() with the records written here, so the history can tell an undo, a
// redo and a restore apart. Both kinds of restore, branch and version, share the last one.
const QString undoCommand = QStringLiteral("menu undo");
const QString redoCommand = QStringLiteral("menu redo");
const QString restoreCommand = QStringLiteral("menu restore");

// Binds the placeholder :g, so a statement that takes this parameter has to use that name for its
// group.
ParamValue groupParam(int group)
{
    return {QStringLiteral("g"), FieldType::SmallInt, group};
}

ParamValue textParam(const char *name, const QString &value)
{
    return {QString::fromLatin1(name), FieldType::String, value};
}

// Cuts the user code to the declared size of act_usua; a shorter code passes unchanged.
// latestChangeSet() searches with the same cut form.
QString stampedUser(const QString &userCode)
{
    return userCode.left(menuTable().column(QStringLiteral("act_usua"))->size);
}

// The records of one change set, oldest first.
QList<HistoryEntry> changeSetRecords(Storage &storage, qint64 changeSet)
{
    // The reversal matters: the two state functions below and the order in which an undo or redo
    // is recorded all rely on oldest first.
    QList<HistoryEntry> records = readChangeSet(storage, changeSet);
    std::reverse(records.begin(), records.end());
    return records;
}

// What the change left: the nodes it removed or moved away are gone unless another of its
// records put a node in their place; the last value written to a code wins.
StateMap stateAfterChange(const QList<HistoryEntry> &records)
{
    // Emptying has to finish before filling starts. In a swap with the records A to B and B to A,
    // the first pass marks both codes empty and the second fills both; in a single pass the second
    // record would empty B again after the first had filled it.
    StateMap states;
    for (const HistoryEntry &record : records) {
        if (record.before)
            states.insert({record.group, record.before->code}, std::nullopt);
    }
    for (const HistoryEntry &record : records) {
        if (record.after)
            states.insert({record.group, record.after->code}, record.after);
    }
    return states;
}

// What the change found: the mirror of stateAfterChange(), the first value read from a code wins.
StateMap stateBeforeChange(const QList<HistoryEntry> &records)
{
    // A move from A to B gives A filled and B empty here, and the opposite in stateAfterChange().
    // Both functions take their keys from the same before and after codes, so the two maps have
    // equal key sets, and revertChangeSet() can walk either one without missing a code.
    StateMap states;
    for (const HistoryEntry &record : records) {
        if (record.after)
            states.insert({record.group, record.after->code}, std::nullopt);
    }
    // Walking backwards makes the oldest record insert last, and QMap::insert() replaces an
    // earlier value. If one code was written twice, a to b and then b to c, the map ends with a.
    for (auto record = records.crbegin(); record != records.crend(); ++record) {
        if (record->before)
            states.insert({record->group, record->before->code}, record->before);
    }
    return states;
}

// Returns a Spanish infinitive, to fit after "No se puede" in the messages.
QString verbOf(ChangeDirection direction)
{
    return direction == ChangeDirection::Undo ? QStringLiteral("deshacer")
                                              : QStringLiteral("rehacer");
}

QString nodeLabel(const NodeKey &key, const State &state)
{
    return state ? QStringLiteral("%1 («%2») del grupo %3")
                       .arg(key.second, state->name.trimmed())
                       .arg(key.first)
                 : QStringLiteral("%1 del grupo %2").arg(key.second).arg(key.first);
}

// Call it only when `expected` and `stored` differ: with `expected` empty, `stored` is
// dereferenced for its name, which holds because two empty states would have been equal. The other
// two cases are a node that vanished and one whose contents changed.
[[noreturn]] void refuseChangedSince(qint64 changeSet,
                                     ChangeDirection direction,
                                     const NodeKey &key,
                                     const State &expected,
                                     const State &stored)
{
    QString what;
    if (!expected)
        what = QStringLiteral("el código %1 del grupo %2 lo ocupa ahora «%3»")
                   .arg(key.second)
                   .arg(key.first)
                   .arg(stored->name.trimmed());
    else if (!stored)
        what = QStringLiteral("el nodo %1 ya no existe").arg(nodeLabel(key, expected));
    else
        what = QStringLiteral("el nodo %1 se modificó después").arg(nodeLabel(key, expected));
    throw Exception(QStringLiteral("No se puede %1 el cambio %2: %3. No se guardó nada.")
                        .arg(verbOf(direction))
                        .arg(changeSet)
                        .arg(what));
}

ParamList stampParams(const QString &userCode, const QString &state)
{
    // Rebuilds the time from hour, minute and second to drop the milliseconds: 14:05:09.730 is
    // stored as 14:05:09.
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return {{QStringLiteral("a_usua"), FieldType::String, stampedUser(userCode)},
            {QStringLiteral("a_hora"), FieldType::DateTime, now},
            {QStringLiteral("a_esta"), FieldType::String, state}};
}

// An empty program is stored as NULL, not as an empty string. Reading it back with toString()
// gives an empty string again, so a node compares equal to its recorded state after the round
// trip.
void insertNode(Storage &storage, int group, const NodeState &node, const ParamList &stamp)
{
    ParamList params {groupParam(group),
                      textParam("c", node.code),
                      textParam("n", node.name),
                      textParam("p", node.parent),
                      {QStringLiteral("prog"),
                       FieldType::String,
                       node.program.isEmpty() ? QVariant() : QVariant(node.program)}};
    params += stamp;
    storage.execute(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                   "cod_prog, act_usua, act_hora, act_esta) VALUES (:g, :c, :n, "
                                   ":p, :prog, :a_usua, :a_hora, :a_esta)"),
                    params);
}

void deleteNode(Storage &storage, int group, const QString &code)
{
    storage.execute(QStringLiteral("DELETE FROM gn_gmenu WHERE cod_gusu = :g AND cod_menu = :c"),
                    {groupParam(group), textParam("c", code)});
}

// Counts direct children only, those whose cod_nodo is `parent`, not deeper descendants.
int childCount(Storage &storage, int group, const QString &parent)
{
    return int(storage
                   .query(QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :g AND "
                                         "cod_nodo = :p"),
                          {groupParam(group), textParam("p", parent)})
                   .rows.value(0)
                   .value(0)
                   .toLongLong());
}

// A top-level node may have either an empty parent or menuTopCode. Neither is looked up as a node,
// so the parent checks must ask this first.
bool isTop(const QString &parent)
{
    return parent.isEmpty() || parent == QLatin1String(menuTopCode);
}

// The node as stored now, locked until the end of the transaction where the storage locks rows
// (PostgreSQL): an edit that comes in meanwhile waits, then finds its row changed.
State lockedNodeState(Storage &storage, const NodeKey &key)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu WHERE "
                       "cod_gusu = :g AND cod_menu = :c%1")
            .arg(storage.rowLockClause()),
        {groupParam(key.first), textParam("c", key.second)});
    if (found.rows.isEmpty())
        return std::nullopt;
    // The values fill NodeState by position, so the column order of the SELECT has to stay code,
    // name, parent, program.
    const QVariantList &row = found.rows.constFirst();
    return NodeState {row.value(0).toString(),
                      row.value(1).toString(),
                      row.value(2).toString(),
                      row.value(3).toString()};
}

// The tree's rules on what a revert wrote: no removed node leaves children behind, and every
// node put back has its parent.
void checkTreeAfterRevert(Storage &storage,
                          qint64 changeSet,
                          ChangeDirection direction,
                          const StateMap &found,
                          const StateMap &written)
{
    // Must run after the deletes and inserts, because both checks read the table: a child removed
    // by the same revert no longer counts, and a parent put back by it is found. A failure throws
    // inside the transaction.
    for (auto it = written.cbegin(); it != written.cend(); ++it) {
        const NodeKey &key = it.key();
        const State &node = it.value();
        // Only a code that held a node and is now empty is checked. For example, undoing the
        // creation of a submenu is refused if someone has since added an option below it, since
        // that option would lose its parent.
        if (!node && found.value(key) && childCount(storage, key.first, key.second) > 0)
            throw Exception(QStringLiteral("No se puede %1 el cambio %2: el nodo %3 tiene ahora "
                                           "nodos debajo. No se guardó nada.")
                                .arg(verbOf(direction))
                                .arg(changeSet)
                                .arg(nodeLabel(key, found.value(key))));
        if (node && !isTop(node->parent) && !storedNodeState(storage, key.first, node->parent))
            throw Exception(QStringLiteral("No se puede %1 el cambio %2: el nodo padre %3 de %4 "
                                           "ya no existe. No se guardó nada.")
                                .arg(verbOf(direction))
                                .arg(changeSet)
                                .arg(node->parent, nodeLabel(key, node)));
    }
}

// Nodes go back only into a group that is still there (a group deleted with its menu is not).
void requireGroup(Storage &storage, int group)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = :g"), {groupParam(group)});
    if (found.rows.value(0).value(0).toLongLong() == 0)
        throw Exception(QStringLiteral("El grupo de usuarios %1 ya no existe: sus nodos no pueden "
                                       "volver; no se guardó nada.")
                            .arg(group));
}

void lockGroupsOf(Storage &storage, const QList<HistoryEntry> &records)
{
    // Each group is listed once, however many records it has: records of groups 7, 3, 7 lock 3 and
    // then 7.
    QList<int> groups;
    for (const HistoryEntry &record : records) {
        if (!groups.contains(record.group))
            groups.append(record.group);
    }
    std::sort(groups.begin(), groups.end()); // one order for everyone: no deadlock
    for (const int group : groups) {
        // The group is looked up after taking its lock, so the answer does not date from before a
        // wait for another holder.
        lockGroup(storage, group);
        requireGroup(storage, group);
    }
}

HistoryEntry requireEntry(Storage &storage, qint64 number)
{
    // The record number first leads to its change set, and the entry is then picked from that
    // set's records. With no such row the nested value(0) calls give an invalid QVariant, which
    // counts as null and falls through to the throw.
    const QVariant changeSet
        = storage
              .query(QStringLiteral("SELECT num_camb FROM gn_hmenu WHERE num_hist = :n"),
                     {{QStringLiteral("n"), FieldType::LargeInt, number}})
              .rows.value(0)
              .value(0);
    if (!changeSet.isNull()) {
        for (const HistoryEntry &entry : changeSetRecords(storage, changeSet.toLongLong())) {
            if (entry.number == number)
                return entry;
        }
    }
    throw Exception(
        QStringLiteral("El registro %1 no existe en el historial; no se guardó nada.").arg(number));
}

// The code the node of `entry` has now: followed through the later records of its group
// (moves, reorders); empty when a later record removed it.
QString currentCodeOf(Storage &storage, const HistoryEntry &entry)
{
    // Needs an entry with an `after` state; restoreFromHistory() calls restoreVersion(), and so
    // this, only for those.
    QString code = entry.after->code;
    const DataPacket later = storage.query(
        QStringLiteral("SELECT ant_menu, nue_menu, num_camb FROM gn_hmenu WHERE cod_gusu = :g AND "
                       "num_hist > :n AND ant_menu IS NOT NULL ORDER BY num_hist"),
        {groupParam(entry.group), {QStringLiteral("n"), FieldType::LargeInt, entry.number}});
    // Take a node at A and a later change 9 that swaps A and B, recorded as A to B and B to A. The
    // first row moves the code to B and sets movedBy to 9; the second starts at B too but belongs
    // to the same change, so it is skipped and the answer stays B.
    qint64 movedBy = 0; // a change writes a node once: in a swap the other record is the other's
    for (const QVariantList &row : later.rows) {
        if (row.value(0).toString() != code || row.value(2).toLongLong() == movedBy)
            continue;
        // A null new code is a delete, and the trail ends there even if a later record puts
        // another node at the same code.
        if (row.value(1).isNull())
            return {};
        code = row.value(1).toString();
        movedBy = row.value(2).toLongLong();
    }
    return code;
}

RestoreResult restoreVersion(Storage &storage, const HistoryEntry &entry, const QString &userCode)
{
    const QString code = currentCodeOf(storage, entry);
    const State stored = code.isEmpty() ? State() : storedNodeState(storage, entry.group, code);
    if (!stored)
        throw Exception(QStringLiteral("El nodo «%1» ya no existe en el grupo %2: no hay dónde "
                                       "restaurar su versión anterior; no se guardó nada.")
                            .arg(entry.before->name.trimmed())
                            .arg(entry.group));
    // Starts from the node as stored and replaces just name and program, so the code and parent it
    // has today survive. A restore of this kind does not move the node back.
    NodeState restored = *stored;
    restored.name = entry.before->name;
    restored.program = entry.before->program;
    // A restore that would alter nothing is refused, which keeps an empty change out of the
    // history.
    if (restored == *stored)
        throw Exception(QStringLiteral("El nodo %1 («%2») ya tiene el nombre y el programa de esa "
                                       "versión; no se guardó nada.")
                            .arg(code, stored->name.trimmed()));
    // A node with a program is a leaf in this menu. Giving the program back to one that has gained
    // children would leave them under an option, so the restore stops before the update.
    if (!restored.program.trimmed().isEmpty() && childCount(storage, entry.group, code) > 0)
        throw Exception(QStringLiteral("El nodo %1 («%2») tiene nodos debajo y no puede volver a "
                                       "ser una opción de programa; no se guardó nada.")
                            .arg(code, stored->name.trimmed()));
    ParamList params {groupParam(entry.group),
                      textParam("c", code),
                      textParam("n", restored.name),
                      {QStringLiteral("prog"),
                       FieldType::String,
                       restored.program.isEmpty() ? QVariant() : QVariant(restored.program)}};
    params += stampParams(userCode, QStringLiteral("M"));
    storage.execute(QStringLiteral("UPDATE gn_gmenu SET nom_menu = :n, cod_prog = :prog, act_usua "
                                   "= :a_usua, act_hora = :a_hora, act_esta = :a_esta WHERE "
                                   "cod_gusu = :g AND cod_menu = :c"),
                    params);
    recordNodeChange(storage, entry.group, stored, restored, userCode, restoreCommand);
    RestoreResult result;
    result.group = entry.group;
    result.code = code;
    result.parent = restored.parent;
    result.nodes = 1;
    result.description
        = QStringLiteral("El nodo %1 volvió a llamarse «%2»%3.")
              .arg(code, restored.name.trimmed())
              .arg(restored.program.isEmpty()
                       ? QString()
                       : QStringLiteral(", con el programa %1").arg(restored.program.trimmed()));
    return result;
}

// The branch that the change of `entry` removed with its node, parents first.
QList<BranchNode> removedBranch(Storage &storage, const HistoryEntry &entry)
{
    // Only deletes of the same group count: a record with an `after` state is a node that the
    // change kept or moved. Grouping by the parent recorded at deletion lets the tree be rebuilt
    // without the table, where those rows are gone.
    QMap<QString, QList<NodeState>> removedByParent;
    for (const HistoryEntry &record : changeSetRecords(storage, entry.changeSet)) {
        if (record.group == entry.group && record.before && !record.after)
            removedByParent[record.before->parent].append(*record.before);
    }
    QList<BranchNode> branch;
    const auto append = [&branch](const NodeState &node) {
        branch.append({node.code,
                       node.name,
                       node.parent,
                       node.program.isEmpty() ? QVariant() : QVariant(node.program)});
    };
    append(*entry.before);
    // Guards against a code being added twice, which also ends the walk if the recorded parents
    // form a loop.
    QSet<QString> seen {entry.before->code};
    // The list is its own work queue: it grows while being read, so it is walked by index, as
    // appending can invalidate iterators. With P deleted along with its children C2 and C1 and D
    // under C1, the result is P, C1, C2, D: level by level, siblings in code order.
    for (qsizetype i = 0; i < branch.size(); ++i) {
        QList<NodeState> children = removedByParent.value(branch.at(i).code);
        std::sort(children.begin(), children.end(), [](const NodeState &a, const NodeState &b) {
            return a.code < b.code;
        });
        for (const NodeState &child : children) {
            if (!seen.contains(child.code)) {
                seen.insert(child.code);
                append(child);
            }
        }
    }
    return branch;
}

// Whether `parent` can take the branch back: the top, or an area or submenu still there.
bool parentStillThere(Storage &storage, int group, const QString &parent)
{
    if (isTop(parent))
        return true;
    // A parent that still exists but has been given a program cannot hold children, so it counts
    // as gone and the branch goes to the top.
    const State node = storedNodeState(storage, group, parent);
    return node && node->program.trimmed().isEmpty();
}

QString
restoredPlace(Storage &storage, const RestoreResult &result, const QString &name, bool parentThere)
{
    if (!result.recoded)
        return QStringLiteral("La rama «%1» volvió a su lugar con sus códigos (%2).")
            .arg(name, result.code);
    // When the old parent is gone and some codes are taken as well, the message gives only the
    // missing parent, since that is what decided the new place.
    const QString why = parentThere ? QStringLiteral("sus códigos anteriores están ocupados")
                                    : QStringLiteral("su nodo padre ya no existe");
    if (isTop(result.parent))
        return QStringLiteral("La rama «%1» se restauró en la raíz del menú con el código %2, "
                              "porque %3.")
            .arg(name, result.code, why);
    const State parent = storedNodeState(storage, result.group, result.parent);
    return QStringLiteral("La rama «%1» se restauró bajo «%2» (%3) con el código %4, porque %5.")
        .arg(name, parent ? parent->name.trimmed() : QString(), result.parent, result.code, why);
}

// Expects a delete record, with `before` set and `after` empty. The branch is rebuilt from
// history, re-coded as a whole if need be, then inserted and recorded node by node.
RestoreResult restoreBranch(Storage &storage, const HistoryEntry &entry, const QString &userCode)
{
    const int group = entry.group;
    QList<BranchNode> branch = removedBranch(storage, entry);
    const QString oldParent = entry.before->parent;
    const bool parentThere = parentStillThere(storage, group, oldParent);
    // One taken code is enough to re-code the entire branch; keeping the free codes and changing
    // the rest would mix old and new codes in one branch.
    const bool codesFree = std::none_of(branch.cbegin(), branch.cend(), [&](const BranchNode &n) {
        return storedNodeState(storage, group, n.code).has_value();
    });
    RestoreResult result;
    result.group = group;
    if (!parentThere || !codesFree) {
        const QString target = parentThere ? oldParent : QString::fromLatin1(menuTopCode);
        // The lambda tells proposeChildCode() which codes are occupied in this group. The child
        // count is that of the target, which may be the top instead of the old parent.
        const QString rootCode
            = proposeChildCode(target, childCount(storage, group, target), [&](const QString &c) {
                  return storedNodeState(storage, group, c).has_value();
              });
        branch = recodeBranch(branch, rootCode, target);
        result.recoded = true;
    }
    const ParamList stamp = stampParams(userCode, QStringLiteral("A"));
    for (const BranchNode &node : branch) {
        // The null QVariant of a node without a program turns into an empty string here, and
        // insertNode() turns that back into NULL.
        const NodeState state {node.code, node.name, node.parent, node.program.toString()};
        insertNode(storage, group, state, stamp);
        // Recorded with no earlier state, so the history shows each restored node as an insert and
        // undoing the restore removes it.
        recordNodeChange(storage, group, std::nullopt, state, userCode, restoreCommand);
    }
    result.code = branch.constFirst().code;
    result.parent = branch.constFirst().parent;
    result.nodes = int(branch.size());
    result.description = restoredPlace(storage, result, entry.before->name.trimmed(), parentThere);
    return result;
}

} // namespace

// Undo and redo share this one path and differ in which map is demanded and which is written, and
// in the direction of the records added to the history. A redo therefore requires the menu to be
// as the change first found it.
RevertResult revertChangeSet(Storage &storage,
                             qint64 changeSet,
                             ChangeDirection direction,
                             const QString &userCode)
{
    RevertResult result;
    storage.inWriteTransaction([&] {
        const QList<HistoryEntry> records = changeSetRecords(storage, changeSet);
        if (records.isEmpty())
            throw Exception(
                QStringLiteral("El cambio %1 no existe en el historial; no se guardó nada.")
                    .arg(changeSet));
        lockGroupsOf(storage, records);
        const bool undo = direction == ChangeDirection::Undo;
        const StateMap expected = undo ? stateAfterChange(records) : stateBeforeChange(records);
        const StateMap wanted = undo ? stateBeforeChange(records) : stateAfterChange(records);
        // The comparison covers the codes the change emptied as well as those it filled: a code
        // expected to be free but now occupied refuses the revert. It completes for every code
        // before the first write.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            const State stored = lockedNodeState(storage, it.key());
            if (stored != it.value())
                refuseChangedSince(changeSet, direction, it.key(), it.value(), stored);
        }
        // Everything in the way goes first, so that nodes that traded codes (a reorder) can
        // take each other's back.
        for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
            // A node that is the same in both maps is left alone, while a mere rename is a delete
            // here and an insert below, so the row gets a fresh stamp.
            if (it.value() && wanted.value(it.key()) != it.value())
                deleteNode(storage, it.key().first, it.key().second);
        }
        const ParamList stamp = stampParams(userCode, QStringLiteral("M"));
        for (auto it = wanted.cbegin(); it != wanted.cend(); ++it) {
            // Counts codes, not nodes: undoing a move from A to B inserts at A and leaves B empty,
            // which makes 2. An emptied code adds to the count here, but its row was already
            // deleted in the loop above.
            if (it.value() && expected.value(it.key()) != it.value()) {
                insertNode(storage, it.key().first, *it.value(), stamp);
                ++result.nodes;
            } else if (!it.value() && expected.value(it.key())) {
                ++result.nodes;
            }
        }
        checkTreeAfterRevert(storage, changeSet, direction, expected, wanted);
        const QString command = undo ? undoCommand : redoCommand;
        if (undo) {
            // An undo is recorded backwards, newest record first and with before and after
            // exchanged, so that it can itself be undone. If one code went from a to b and then to
            // c, this writes c to b and then b to a, and stateAfterChange() on the new set gives
            // a.
            for (auto record = records.crbegin(); record != records.crend(); ++record)
                recordNodeChange(
                    storage, record->group, record->after, record->before, userCode, command);
        } else {
            for (const HistoryEntry &record : records)
                recordNodeChange(
                    storage, record.group, record.before, record.after, userCode, command);
        }
        // Asked for after the records are written and still inside the transaction, so that it
        // names the set this revert recorded.
        result.changeSet = currentChangeSet(storage);
    });
    return result;
}

RestoreResult restoreFromHistory(Storage &storage, qint64 entryNumber, const QString &userCode)
{
    RestoreResult result;
    storage.inWriteTransaction([&] {
        // The entry has to be read before the lock because it tells which group to lock. The menu
        // nodes themselves are read only after that.
        const HistoryEntry entry = requireEntry(storage, entryNumber);
        lockGroup(storage, entry.group);
        requireGroup(storage, entry.group);
        // Both restore functions dereference entry.before without testing it, so this check must
        // come first.
        if (!entry.before)
            throw Exception(QStringLiteral("El registro %1 es un alta: no hay una versión anterior "
                                           "que restaurar; no se guardó nada.")
                                .arg(entryNumber));
        result = entry.after ? restoreVersion(storage, entry, userCode)
                             : restoreBranch(storage, entry, userCode);
        // Has to follow the assignment above, which replaces the whole result.
        result.changeSet = currentChangeSet(storage);
    });
    return result;
}

QList<HistoryEntry> nodeHistory(Storage &storage, int group, const QString &code)
{
    QList<HistoryEntry> followed;
    QString current = code;
    const bool stored = storedNodeState(storage, group, code).has_value();
    // Tells apart the two records of a swap. For the node now at A, change 9 holds B to A and A to
    // B; the first is taken and `current` becomes B, and the second, which also ends at B, is
    // skipped because 9 is already used for this node.
    qint64 takenChangeSet = 0;
    // Goes from newest to oldest, comparing each record's `after` code with `current` and then
    // stepping to its `before` code. With the creation at A and a later move to B, starting from B
    // yields the move, sets `current` to A, yields the creation and stops.
    for (const HistoryEntry &entry : readHistory(storage, {group, {}, {}})) {
        const bool deletedHere = entry.before && !entry.after && entry.before->code == current;
        // Accepted only as the first entry and only when no node is stored at the code. If one is
        // stored, a delete found here belongs to an earlier occupant and is dropped by the test on
        // `after` below.
        if (!stored && followed.isEmpty() && deletedHere) { // gone: its history ends here
            followed.append(entry);
            continue;
        }
        // A change writes a node once: the other records of the change that brought the node to
        // its code are of other nodes (in a swap, the one that left that code).
        if (entry.changeSet == takenChangeSet)
            continue;
        if (!entry.after || entry.after->code != current)
            continue; // another node, or one that left this code before ours took it
        followed.append(entry);
        if (!entry.before)
            break; // its creation
        current = entry.before->code;
        takenChangeSet = entry.changeSet;
    }
    return followed;
}

// Without a code, the whole group is searched; with one, a record matches if the node left that
// code or arrived at it.
qint64 latestChangeSet(Storage &storage, int group, const QString &code, const QString &userCode)
{
    QString statement = QStringLiteral(
        "SELECT max(num_camb) FROM gn_hmenu WHERE cod_gusu = :g AND usu_hist = :u");
    ParamList params {groupParam(group), textParam("u", stampedUser(userCode))};
    if (!code.isEmpty()) {
        statement += QStringLiteral(" AND (ant_menu = :c OR nue_menu = :c2)");
        params.append(textParam("c", code));
        params.append(textParam("c2", code));
    }
    // max() over no rows still returns one row holding NULL, which toLongLong() turns into 0.
    return storage.query(statement, params).rows.value(0).value(0).toLongLong();
}

} // namespace rulfex::server
