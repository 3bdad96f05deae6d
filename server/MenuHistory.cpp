#include "server/MenuHistory.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <array>
#include <limits>

namespace rulfex::server {

namespace {

const QString historyTable = QStringLiteral("gn_hmenu");

const TableDef &historyDef()
{
    for (const TableDef &table : schemaTables()) {
        if (table.name == historyTable)
            return table;
    }
    throw Exception(QStringLiteral("El esquema no define la tabla %1.").arg(historyTable));
}

int sizeOf(const char *column)
{
    const FieldDef *def = historyDef().column(QString::fromLatin1(column));
    return def ? def->size : 0;
}

QVariant textOrNull(const std::optional<NodeState> &state, QString NodeState::*member)
{
    if (!state || (*state.*member).isEmpty())
        return {};
    return *state.*member;
}

std::optional<NodeState> stateFrom(const QVariantList &row, qsizetype first)
{
    if (row.value(first).isNull())
        return std::nullopt;
    return NodeState {row.value(first).toString(),
                      row.value(first + 1).toString(),
                      row.value(first + 2).toString(),
                      row.value(first + 3).toString()};
}

const QString numberSequence = QStringLiteral("gn_hmenu_num");

// On PostgreSQL the change set of the current transaction, once its first record is written:
// a setting that ends with the transaction, as the storage's counters do.
const QString changeSetSetting = QStringLiteral("rulfex.num_camb");
const QString keptChangeSet
    = QStringLiteral("CAST(NULLIF(current_setting('%1', true), '') AS bigint)")
          .arg(changeSetSetting);

// On PostgreSQL a sequence hands the numbers out, so that concurrent writers never wait for each
// other's commit. Rows written with numbers of their own push the sequence past them (the
// database's trigger), so the number needs no look at the table: a look-up of the highest number
// in every insert was planned as a scan of the whole table once the statement had been prepared
// against an empty one.
QString sequencedNumber()
{
    return QStringLiteral("nextval('%1')").arg(numberSequence);
}

// The numbers of the next `count` history rows on SQLite, whose write transaction locks the
// whole file; the first one is returned. The first rows of a transaction read the greatest
// number; the rows after them count on from there.
qint64 takeCountedNumbers(Storage &storage, qint64 count)
{
    std::optional<qint64> *kept = storage.transactionCounter(historyTable);
    if (kept && kept->has_value()) {
        const qint64 first = **kept;
        **kept = first + count;
        return first;
    }
    const qint64 first = storage.query(QStringLiteral("SELECT MAX(num_hist) FROM gn_hmenu"))
                             .rows.value(0)
                             .value(0)
                             .toLongLong()
        + 1;
    if (kept)
        *kept = first + count;
    return first;
}

bool altersSomething(const NodeChange &change)
{
    if (!change.before && !change.after)
        return false;
    return !(change.before && change.after && *change.before == *change.after);
}

// Rows written by one statement: well within the bound parameters both databases accept.
constexpr qsizetype rowsPerStatement = 25;

// The values of one row besides those that every row of a command shares, in the order of
// rowMarkers.
constexpr std::array<const char *, 10> rowMarkers
    = {"n", "a", "am", "an", "ad", "ap", "nm", "nn", "nd", "np"};
constexpr qsizetype markersPerRow = qsizetype(rowMarkers.size());

// The markers of the rows of a full statement, numbered within it: names[row * markersPerRow + k].
const QStringList &rowMarkerNames()
{
    static const QStringList names = [] {
        QStringList made;
        made.reserve(rowsPerStatement * markersPerRow);
        for (qsizetype row = 0; row < rowsPerStatement; ++row) {
            for (const char *marker : rowMarkers)
                made.append(QString::fromLatin1(marker) + QString::number(row));
        }
        return made;
    }();
    return names;
}

// The INSERT of `rows` rows (1 to rowsPerStatement) for `dialect`: the same text for every full
// batch, so that the storage prepares it once.
const QString &insertStatement(SqlDialect dialect, qsizetype rows)
{
    using Texts = std::array<QString, rowsPerStatement + 1>;
    const auto make = [](bool sequenced) {
        Texts made;
        QString values;
        for (qsizetype row = 0; row < rowsPerStatement; ++row) {
            if (row > 0)
                values += QStringLiteral(", ");
            values += QStringLiteral("(:f, :u, :o, :g, :cs, %2, :a%1, :am%1, :an%1, :ad%1, :ap%1, "
                                     ":nm%1, :nn%1, :nd%1, :np%1)")
                          .arg(row)
                          .arg(sequenced ? sequencedNumber() : QStringLiteral(":n%1").arg(row));
            // The shared values come first: the markers then stand in the order of the
            // parameters, which the storage binds without a search.
            made[size_t(row + 1)]
                = QStringLiteral(
                      "INSERT INTO gn_hmenu (fec_hist, usu_hist, ord_hist, cod_gusu, "
                      "num_camb, num_hist, acc_hist, ant_menu, ant_nomb, ant_nodo, ant_prog, "
                      "nue_menu, nue_nomb, nue_nodo, nue_prog) VALUES ")
                + values;
        }
        return made;
    };
    static const Texts counted = make(false);
    static const Texts sequenced = make(true);
    return (dialect == SqlDialect::PostgreSql ? sequenced : counted)[size_t(rows)];
}

QString actionOf(const NodeChange &change)
{
    return !change.before ? QStringLiteral("A")
        : !change.after   ? QStringLiteral("B")
                          : QStringLiteral("M");
}

// Puts the row values of `change` into params[at ...]: `number` is its history number, or on
// PostgreSQL its place in the statement.
void setRowValues(ParamList &params, qsizetype at, qint64 number, const NodeChange &change)
{
    using S = NodeState;
    const std::optional<NodeState> &before = change.before;
    const std::optional<NodeState> &after = change.after;
    params[at].value = number;
    params[at + 1].value = actionOf(change);
    params[at + 2].value = textOrNull(before, &S::code);
    params[at + 3].value = textOrNull(before, &S::name);
    params[at + 4].value = textOrNull(before, &S::parent);
    params[at + 5].value = textOrNull(before, &S::program);
    params[at + 6].value = textOrNull(after, &S::code);
    params[at + 7].value = textOrNull(after, &S::name);
    params[at + 8].value = textOrNull(after, &S::parent);
    params[at + 9].value = textOrNull(after, &S::program);
}

// The values that every row of a command shares, first in each statement.
constexpr qsizetype sharedValues = 5;

// The parameters of a statement of `rows` rows, the shared values set and the rows' still
// empty: one list serves every statement of a command.
ParamList statementParams(
    int group, const QString &userCode, const QString &command, qint64 changeSet, qsizetype rows)
{
    ParamList params;
    params.reserve(sharedValues + rows * markersPerRow);
    params.append({QStringLiteral("f"), FieldType::DateTime, QDateTime::currentDateTime()});
    params.append({QStringLiteral("u"), FieldType::String, userCode.left(sizeOf("usu_hist"))});
    params.append({QStringLiteral("o"), FieldType::String, command.left(sizeOf("ord_hist"))});
    params.append({QStringLiteral("g"), FieldType::SmallInt, group});
    params.append({QStringLiteral("cs"), FieldType::LargeInt, changeSet});
    const QStringList &names = rowMarkerNames();
    for (qsizetype i = 0; i < rows * markersPerRow; ++i)
        params.append({names.at(i),
                       i % markersPerRow == 0 ? FieldType::LargeInt : FieldType::String,
                       QVariant()});
    return params;
}

// The records of `recorded`, numbered on from `first`, through the storage's writing of many
// rows: on SQLite one prepared row stepped for each record.
void insertCountedRows(Storage &storage,
                       int group,
                       const QString &userCode,
                       const QString &command,
                       qint64 changeSet,
                       qint64 first,
                       const QList<const NodeChange *> &recorded)
{
    const ParamList shared {
        {QStringLiteral("fec_hist"), FieldType::DateTime, QDateTime::currentDateTime()},
        {QStringLiteral("usu_hist"), FieldType::String, userCode.left(sizeOf("usu_hist"))},
        {QStringLiteral("ord_hist"), FieldType::String, command.left(sizeOf("ord_hist"))},
        {QStringLiteral("cod_gusu"), FieldType::SmallInt, group},
        {QStringLiteral("num_camb"), FieldType::LargeInt, changeSet}};
    static const QStringList columns {QStringLiteral("num_hist"),
                                      QStringLiteral("acc_hist"),
                                      QStringLiteral("ant_menu"),
                                      QStringLiteral("ant_nomb"),
                                      QStringLiteral("ant_nodo"),
                                      QStringLiteral("ant_prog"),
                                      QStringLiteral("nue_menu"),
                                      QStringLiteral("nue_nomb"),
                                      QStringLiteral("nue_nodo"),
                                      QStringLiteral("nue_prog")};
    const auto setState = [](RowValues &row, int column, const std::optional<NodeState> &state) {
        const QString NodeState::*members[]
            = {&NodeState::code, &NodeState::name, &NodeState::parent, &NodeState::program};
        for (int i = 0; i < 4; ++i) {
            if (!state || ((*state).*members[i]).isEmpty())
                row.setNull(column + i);
            else
                row.setText(column + i, (*state).*members[i]);
        }
    };
    storage.insertRows(
        historyTable, shared, columns, recorded.size(), [&](qsizetype i, RowValues &row) {
            const NodeChange &change = *recorded.at(i);
            row.setInteger(0, first + i);
            row.setText(1, actionOf(change));
            setState(row, 2, change.before);
            setState(row, 6, change.after);
        });
}

// The counter that keeps, while a write transaction runs, the change set its records carry: the
// number of its first record.
const QString changeSetCounter = QStringLiteral("gn_hmenu.num_camb");

qint64 changeSetFor(std::optional<qint64> *kept, qint64 number)
{
    if (!kept)
        return number;
    if (!kept->has_value())
        *kept = number;
    return **kept;
}

QList<HistoryEntry>
readEntries(Storage &storage, const QStringList &conditions, const ParamList &params)
{
    const QString where = conditions.isEmpty()
        ? QString()
        : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const DataPacket rows = storage.query(
        QStringLiteral("SELECT num_hist, fec_hist, usu_hist, ord_hist, acc_hist, cod_gusu, "
                       "ant_menu, ant_nomb, ant_nodo, ant_prog, nue_menu, nue_nomb, nue_nodo, "
                       "nue_prog, num_camb FROM gn_hmenu%1 ORDER BY num_hist DESC")
            .arg(where),
        params);
    QList<HistoryEntry> entries;
    for (const QVariantList &row : rows.rows) {
        HistoryEntry entry;
        entry.number = row.value(0).toLongLong();
        entry.when = row.value(1).toDateTime();
        entry.user = row.value(2).toString();
        entry.command = row.value(3).toString();
        entry.action = row.value(4).toString();
        entry.group = row.value(5).toInt();
        entry.before = stateFrom(row, 6);
        entry.after = stateFrom(row, 10);
        entry.changeSet = row.value(14).toLongLong();
        entries.append(entry);
    }
    return entries;
}

// Writes one record by itself, numbered and given its change set as a record of the current
// transaction (or, outside one, as a change of its own).
void recordOne(Storage &storage,
               int group,
               const NodeChange &change,
               const QString &userCode,
               const QString &command)
{
    const std::optional<NodeState> &before = change.before;
    const std::optional<NodeState> &after = change.after;
    using S = NodeState;
    ParamList params {{QStringLiteral("f"), FieldType::DateTime, QDateTime::currentDateTime()},
                      {QStringLiteral("u"), FieldType::String, userCode.left(sizeOf("usu_hist"))},
                      {QStringLiteral("o"), FieldType::String, command.left(sizeOf("ord_hist"))},
                      {QStringLiteral("a"), FieldType::String, actionOf(change)},
                      {QStringLiteral("g"), FieldType::SmallInt, group},
                      {QStringLiteral("am"), FieldType::String, textOrNull(before, &S::code)},
                      {QStringLiteral("an"), FieldType::String, textOrNull(before, &S::name)},
                      {QStringLiteral("ad"), FieldType::String, textOrNull(before, &S::parent)},
                      {QStringLiteral("ap"), FieldType::String, textOrNull(before, &S::program)},
                      {QStringLiteral("nm"), FieldType::String, textOrNull(after, &S::code)},
                      {QStringLiteral("nn"), FieldType::String, textOrNull(after, &S::name)},
                      {QStringLiteral("nd"), FieldType::String, textOrNull(after, &S::parent)},
                      {QStringLiteral("np"), FieldType::String, textOrNull(after, &S::program)}};
    const QString columns = QStringLiteral(
        "num_hist, fec_hist, usu_hist, ord_hist, acc_hist, cod_gusu, ant_menu, ant_nomb, "
        "ant_nodo, ant_prog, nue_menu, nue_nomb, nue_nodo, nue_prog, num_camb");
    const QString values
        = QStringLiteral(":f, :u, :o, :a, :g, :am, :an, :ad, :ap, :nm, :nn, :nd, :np");
    std::optional<qint64> *changeSet = storage.transactionCounter(changeSetCounter);
    if (storage.dialect() != SqlDialect::PostgreSql) {
        const qint64 number = takeCountedNumbers(storage, 1);
        params.append({QStringLiteral("n"), FieldType::LargeInt, number});
        params.append({QStringLiteral("cs"), FieldType::LargeInt, changeSetFor(changeSet, number)});
        storage.execute(
            QStringLiteral("INSERT INTO gn_hmenu (%1) VALUES (:n, %2, :cs)").arg(columns, values),
            params);
        return;
    }
    // The sequence's number is known only once the row is in: the first record of a change takes
    // its own number as the change's and leaves it in a setting of the transaction, where the
    // records after it find it. Nothing waits for an answer: the record travels with the
    // transaction's next statement or its commit.
    params.append({QStringLiteral("cs"),
                   FieldType::LargeInt,
                   changeSet && changeSet->has_value() ? QVariant(**changeSet) : QVariant()});
    storage.executeDeferred(
        QStringLiteral("WITH n AS (SELECT %1 AS v), c AS (SELECT COALESCE(CAST(:cs AS bigint), "
                       "%4, n.v) AS v FROM n) INSERT INTO gn_hmenu (%2) SELECT n.v, %3, "
                       "CAST(set_config('%5', CAST(c.v AS text), true) AS bigint) FROM n, c")
            .arg(sequencedNumber(), columns, values, keptChangeSet, changeSetSetting),
        params);
}

// The change set that the current transaction's first record left on PostgreSQL; 0 when it has
// recorded nothing.
qint64 keptChangeSetOf(Storage &storage)
{
    return storage.query(QStringLiteral("SELECT COALESCE(%1, 0)").arg(keptChangeSet))
        .rows.value(0)
        .value(0)
        .toLongLong();
}

} // namespace

RecordOfInsertedRows recordOfInsertedRows(const QString &rows,
                                          int group,
                                          const QString &userCode,
                                          const QString &command)
{
    // Empty texts are recorded as nulls, as recordNodeChange() records them.
    return {
        QStringLiteral("INSERT INTO gn_hmenu (num_hist, fec_hist, usu_hist, ord_hist, acc_hist, "
                       "cod_gusu, nue_menu, nue_nomb, nue_nodo, nue_prog, num_camb) SELECT r.n, "
                       "CAST(:h_f AS timestamp), CAST(:h_u AS text), CAST(:h_o AS text), 'A', "
                       "CAST(:h_g AS smallint), NULLIF(r.cod_menu, ''), NULLIF(r.nom_menu, ''), "
                       "NULLIF(r.cod_nodo, ''), NULLIF(r.cod_prog, ''), r.n FROM (SELECT %1 AS "
                       "n, * FROM %2) AS r RETURNING num_hist")
            .arg(sequencedNumber(), rows),
        {{QStringLiteral("h_f"), FieldType::DateTime, QDateTime::currentDateTime()},
         {QStringLiteral("h_u"), FieldType::String, userCode.left(sizeOf("usu_hist"))},
         {QStringLiteral("h_o"), FieldType::String, command.left(sizeOf("ord_hist"))},
         {QStringLiteral("h_g"), FieldType::SmallInt, group}}};
}

qint64 currentChangeSet(Storage &storage)
{
    std::optional<qint64> *kept = storage.transactionCounter(changeSetCounter);
    if (kept && !kept->has_value() && storage.dialect() == SqlDialect::PostgreSql) {
        if (const qint64 recorded = keptChangeSetOf(storage))
            *kept = recorded;
    }
    return kept && kept->has_value() ? **kept : 0;
}

std::optional<NodeState> storedNodeState(Storage &storage, int group, const QString &code)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT cod_menu, nom_menu, cod_nodo, cod_prog FROM gn_gmenu WHERE "
                       "cod_gusu = :g AND cod_menu = :c"),
        {{QStringLiteral("g"), FieldType::SmallInt, group},
         {QStringLiteral("c"), FieldType::String, code}});
    if (found.rows.isEmpty())
        return std::nullopt;
    return stateFrom(found.rows.first(), 0);
}

void recordNodeChange(Storage &storage,
                      int group,
                      const std::optional<NodeState> &before,
                      const std::optional<NodeState> &after,
                      const QString &userCode,
                      const QString &command)
{
    recordNodeChanges(storage, group, {NodeChange {before, after}}, userCode, command);
}

void recordNodeChanges(Storage &storage,
                       int group,
                       const QList<NodeChange> &changes,
                       const QString &userCode,
                       const QString &command)
{
    QList<const NodeChange *> recorded;
    recorded.reserve(changes.size());
    for (const NodeChange &change : changes) {
        if (altersSomething(change))
            recorded.append(&change);
    }
    if (recorded.isEmpty())
        return;
    const bool sequenced = storage.dialect() == SqlDialect::PostgreSql;
    std::optional<qint64> *changeSet = storage.transactionCounter(changeSetCounter);
    qsizetype from = 0;
    qint64 number = 0;
    if (!changeSet) {
        // Outside a transaction every record is a change of its own.
        for (const NodeChange *change : std::as_const(recorded))
            recordOne(storage, group, *change, userCode, command);
        return;
    }
    if (sequenced) {
        // The first record of a change takes its own number, known once it is in, as the
        // change's: it goes alone, and the records after it are written knowing it.
        if (!changeSet->has_value())
            recordOne(storage, group, *recorded.at(from++), userCode, command);
        if (from == recorded.size())
            return;
        if (!changeSet->has_value())
            *changeSet = keptChangeSetOf(storage);
    } else {
        number = takeCountedNumbers(storage, recorded.size());
        changeSetFor(changeSet, number);
        insertCountedRows(storage, group, userCode, command, **changeSet, number, recorded);
        return;
    }
    const qsizetype left = recorded.size() - from;
    if (left == 0)
        return;
    ParamList params
        = statementParams(group, userCode, command, **changeSet, std::min(rowsPerStatement, left));
    for (qsizetype first = from; first < recorded.size(); first += rowsPerStatement) {
        const qsizetype rows = std::min(rowsPerStatement, recorded.size() - first);
        params.resize(sharedValues + rows * markersPerRow); // a last, shorter statement
        for (qsizetype row = 0; row < rows; ++row)
            setRowValues(params,
                         sharedValues + row * markersPerRow,
                         sequenced ? row : number++,
                         *recorded.at(first + row));
        storage.execute(insertStatement(storage.dialect(), rows), params);
    }
}

std::optional<qint64> menuRowsMark(Storage &storage, qsizetype count)
{
    if (storage.dialect() != SqlDialect::Sqlite || !storage.transactionCounter(changeSetCounter))
        return std::nullopt;
    const DataPacket greatest
        = storage.query(QStringLiteral("SELECT COALESCE(MAX(rowid), 0) FROM gn_gmenu"));
    const qint64 mark = greatest.rows.value(0).value(0).toLongLong();
    // Past the greatest rowid SQLite picks new ones at random, no longer one past the last.
    if (mark > std::numeric_limits<qint64>::max() - count)
        return std::nullopt;
    return mark;
}

namespace {

// Empty texts are recorded as null, as recordNodeChanges() records them; a CASE rather than
// NULLIF(), whose result the engine copies for every row.
QString nullIfEmpty(const QString &expression)
{
    return QStringLiteral("CASE WHEN %1 <> '' THEN %1 END").arg(expression);
}

// Records every row of gn_gmenu past `mark` with the action and former-state expressions given,
// its new state read from the row: one statement for all of them.
void recordRowsPastMark(Storage &storage,
                        int group,
                        qint64 mark,
                        qsizetype count,
                        const QString &action,
                        const QStringList &beforeColumns,
                        ParamList params,
                        const QString &userCode,
                        const QString &command)
{
    if (count == 0)
        return;
    std::optional<qint64> *changeSet = storage.transactionCounter(changeSetCounter);
    if (!changeSet)
        throw Exception(QStringLiteral("La historia de los nodos insertados se escribe dentro de "
                                       "la transacción que los insertó."));
    const qint64 first = takeCountedNumbers(storage, count);
    changeSetFor(changeSet, first);
    // Rows inserted one after the other each take one past the greatest rowid, so a row's place
    // in the insertion is its rowid less the mark: numbers follow the insertion's order.
    const QString newState = QStringList {nullIfEmpty(QStringLiteral("cod_menu")),
                                          nullIfEmpty(QStringLiteral("nom_menu")),
                                          nullIfEmpty(QStringLiteral("cod_nodo")),
                                          nullIfEmpty(QStringLiteral("cod_prog"))}
                                 .join(QStringLiteral(", "));
    QString columns = QStringLiteral("nue_menu, nue_nomb, nue_nodo, nue_prog");
    QString values = newState;
    if (!beforeColumns.isEmpty()) {
        columns += QStringLiteral(", ant_menu, ant_nomb, ant_nodo, ant_prog");
        values += QStringLiteral(", ") + beforeColumns.join(QStringLiteral(", "));
    }
    params
        += ParamList {{QStringLiteral("f"), FieldType::DateTime, QDateTime::currentDateTime()},
                      {QStringLiteral("u"), FieldType::String, userCode.left(sizeOf("usu_hist"))},
                      {QStringLiteral("o"), FieldType::String, command.left(sizeOf("ord_hist"))},
                      {QStringLiteral("g"), FieldType::SmallInt, group},
                      {QStringLiteral("cs"), FieldType::LargeInt, **changeSet},
                      {QStringLiteral("ac"), FieldType::String, action},
                      {QStringLiteral("shift"), FieldType::LargeInt, first - mark - 1},
                      {QStringLiteral("mark"), FieldType::LargeInt, mark}};
    const int written = storage.execute(
        QStringLiteral("INSERT INTO gn_hmenu (fec_hist, usu_hist, ord_hist, cod_gusu, num_camb, "
                       "num_hist, acc_hist, %1) SELECT :f, :u, :o, :g, :cs, rowid + :shift, :ac, "
                       "%2 FROM gn_gmenu WHERE rowid > :mark ORDER BY rowid")
            .arg(columns, values),
        params);
    if (written != count)
        throw Exception(QStringLiteral("La historia registró %1 nodos insertados de %2; no se "
                                       "guardó nada.")
                            .arg(written)
                            .arg(count));
}

} // namespace

void recordInsertedNodes(Storage &storage,
                         int group,
                         qint64 mark,
                         qsizetype count,
                         const QString &userCode,
                         const QString &command)
{
    recordRowsPastMark(storage, group, mark, count, QStringLiteral("A"), {}, {}, userCode, command);
}

void recordMovedNodes(Storage &storage,
                      int group,
                      qint64 mark,
                      qsizetype count,
                      const PrefixRecoding &recoding,
                      const QString &userCode,
                      const QString &command)
{
    // The root's former parent is given; every other code had the old root's code in front of
    // what follows the new one's.
    const QString formerPrefixed = QStringLiteral(":fr || substr(%1, :tl)");
    const QStringList before {formerPrefixed.arg(QStringLiteral("cod_menu")),
                              nullIfEmpty(QStringLiteral("nom_menu")),
                              QStringLiteral("CASE WHEN cod_menu = :tr THEN :fp ELSE %1 END")
                                  .arg(formerPrefixed.arg(QStringLiteral("cod_nodo"))),
                              nullIfEmpty(QStringLiteral("cod_prog"))};
    const QVariant formerParent
        = recoding.fromParent.isEmpty() ? QVariant() : QVariant(recoding.fromParent);
    recordRowsPastMark(storage,
                       group,
                       mark,
                       count,
                       QStringLiteral("M"),
                       before,
                       {{QStringLiteral("fr"), FieldType::String, recoding.fromRoot},
                        {QStringLiteral("fp"), FieldType::String, formerParent},
                        {QStringLiteral("tr"), FieldType::String, recoding.toRoot},
                        {QStringLiteral("tl"), FieldType::Integer, recoding.toRoot.size() + 1}},
                       userCode,
                       command);
}

QList<HistoryEntry> readHistory(Storage &storage, const HistoryFilter &filter)
{
    QStringList conditions;
    ParamList params;
    if (filter.group != 0) {
        conditions.append(QStringLiteral("cod_gusu = :g"));
        params.append({QStringLiteral("g"), FieldType::SmallInt, filter.group});
    }
    if (!filter.code.isEmpty()) {
        conditions.append(QStringLiteral("(ant_menu = :c OR nue_menu = :c2)"));
        params.append({QStringLiteral("c"), FieldType::String, filter.code});
        params.append({QStringLiteral("c2"), FieldType::String, filter.code});
    }
    if (filter.since.isValid()) {
        conditions.append(QStringLiteral("fec_hist >= :s"));
        params.append({QStringLiteral("s"), FieldType::DateTime, filter.since});
    }
    return readEntries(storage, conditions, params);
}

QList<HistoryEntry> readChangeSet(Storage &storage, qint64 changeSet)
{
    return readEntries(storage,
                       {QStringLiteral("num_camb = :cs")},
                       {{QStringLiteral("cs"), FieldType::LargeInt, changeSet}});
}

void createHistoryTable(Storage &storage)
{
    const TableDef &table = historyDef();
    QStringList lines;
    for (const FieldDef &column : table.columns)
        lines.append(QStringLiteral("  %1 %2%3")
                         .arg(column.name,
                              declaredType(column, storage.dialect()),
                              column.required ? QStringLiteral(" NOT NULL") : QString()));
    lines.append(QStringLiteral("  PRIMARY KEY (%1)").arg(table.key.join(QStringLiteral(", "))));
    storage.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n%2\n)")
                        .arg(table.name, lines.join(QStringLiteral(",\n"))));
    storage.execute(QStringLiteral(
        "CREATE INDEX IF NOT EXISTS gn_hmenu_nodo ON gn_hmenu (cod_gusu, nue_menu)"));
}

void numberHistoryFromSequence(Storage &storage)
{
    if (storage.dialect() != SqlDialect::PostgreSql)
        return;
    storage.execute(QStringLiteral("CREATE SEQUENCE IF NOT EXISTS %1").arg(numberSequence));
    resumeHistoryNumbers(storage);
}

// A row inserted with a number past the sequence (a load by another program, a restore) moves the
// sequence up to it, so that the next number handed out is free. The condition is checked without
// calling the function: the rows numbered from the sequence never pass it.
void pushHistorySequencePastRows(Storage &storage)
{
    if (storage.dialect() != SqlDialect::PostgreSql)
        return;
    storage.execute(QStringLiteral(
        "CREATE OR REPLACE FUNCTION rulfex_hmenu_numero() RETURNS trigger LANGUAGE plpgsql AS $$\n"
        "BEGIN\n"
        "  PERFORM setval(format('%I.%I', TG_TABLE_SCHEMA, 'gn_hmenu_num'), GREATEST(NEW.num_hist, "
        "COALESCE(pg_sequence_last_value(format('%I.%I', TG_TABLE_SCHEMA, "
        "'gn_hmenu_num')::regclass), 0)));\n"
        "  RETURN NULL;\n"
        "END\n"
        "$$"));
    storage.execute(QStringLiteral("DROP TRIGGER IF EXISTS gn_hmenu_numero ON gn_hmenu"));
    storage.execute(
        QStringLiteral("CREATE TRIGGER gn_hmenu_numero AFTER INSERT OR UPDATE OF num_hist ON "
                       "gn_hmenu FOR EACH ROW WHEN (NEW.num_hist > "
                       "COALESCE(pg_sequence_last_value('%1'::regclass), 0)) EXECUTE FUNCTION "
                       "rulfex_hmenu_numero()")
            .arg(numberSequence));
    resumeHistoryNumbers(storage);
}

void resumeHistoryNumbers(Storage &storage)
{
    if (storage.dialect() != SqlDialect::PostgreSql)
        return;
    storage.query(QStringLiteral("SELECT setval('%1', COALESCE(MAX(num_hist), 0) + 1, false) "
                                 "FROM gn_hmenu")
                      .arg(numberSequence));
}

} // namespace rulfex::server
