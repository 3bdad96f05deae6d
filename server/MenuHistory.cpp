#include "server/MenuHistory.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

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

// On PostgreSQL a sequence hands the numbers out, so that concurrent writers never wait for each
// other's commit; the highest number plus one still wins over a sequence that lags behind rows
// written without it.
QString sequencedNumber()
{
    return QStringLiteral("GREATEST(nextval('%1'), (SELECT COALESCE(MAX(num_hist), 0) + 1 FROM "
                          "gn_hmenu))")
        .arg(numberSequence);
}

// The number of the next history row on SQLite, whose write transaction locks the whole file.
// The first row of a transaction reads the greatest number; the rows after it count on from
// there.
qint64 nextCountedNumber(Storage &storage)
{
    std::optional<qint64> *kept = storage.transactionCounter(historyTable);
    if (kept && kept->has_value())
        return (**kept)++;
    const qint64 number = storage.query(QStringLiteral("SELECT MAX(num_hist) FROM gn_hmenu"))
                              .rows.value(0)
                              .value(0)
                              .toLongLong()
        + 1;
    if (kept)
        *kept = number + 1;
    return number;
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

} // namespace

qint64 currentChangeSet(Storage &storage)
{
    const std::optional<qint64> *kept = storage.transactionCounter(changeSetCounter);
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
    if (!before && !after)
        return;
    if (before && after && *before == *after)
        return;
    const QString action = !before ? QStringLiteral("A")
        : !after                   ? QStringLiteral("B")
                                   : QStringLiteral("M");
    using S = NodeState;
    const bool sequenced = storage.dialect() == SqlDialect::PostgreSql;
    ParamList params {{QStringLiteral("f"), FieldType::DateTime, QDateTime::currentDateTime()},
                      {QStringLiteral("u"), FieldType::String, userCode.left(sizeOf("usu_hist"))},
                      {QStringLiteral("o"), FieldType::String, command.left(sizeOf("ord_hist"))},
                      {QStringLiteral("a"), FieldType::String, action},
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
    if (!sequenced) {
        const qint64 number = nextCountedNumber(storage);
        params.append({QStringLiteral("n"), FieldType::LargeInt, number});
        params.append({QStringLiteral("cs"), FieldType::LargeInt, changeSetFor(changeSet, number)});
        storage.execute(
            QStringLiteral("INSERT INTO gn_hmenu (%1) VALUES (:n, %2, :cs)").arg(columns, values),
            params);
        return;
    }
    // The sequence's number is known only once the row is in: the first record of a change takes
    // its own number as the change's, and hands it to the records after it.
    params.append({QStringLiteral("cs"),
                   FieldType::LargeInt,
                   changeSet && changeSet->has_value() ? QVariant(**changeSet) : QVariant()});
    const DataPacket inserted = storage.query(
        QStringLiteral("WITH n AS (SELECT %1 AS v) INSERT INTO gn_hmenu (%2) SELECT n.v, %3, "
                       "COALESCE(CAST(:cs AS bigint), n.v) FROM n RETURNING num_hist")
            .arg(sequencedNumber(), columns, values),
        params);
    if (changeSet && !changeSet->has_value())
        *changeSet = inserted.rows.value(0).value(0).toLongLong();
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

void resumeHistoryNumbers(Storage &storage)
{
    if (storage.dialect() != SqlDialect::PostgreSql)
        return;
    storage.query(QStringLiteral("SELECT setval('%1', COALESCE(MAX(num_hist), 0) + 1, false) "
                                 "FROM gn_hmenu")
                      .arg(numberSequence));
}

} // namespace rulfex::server
