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

// The number of the next history row. The first row of a transaction reads the greatest number
// (on PostgreSQL under a lock that hands numbers out one writer at a time, held until the
// transaction ends); the rows after it count on from there.
qint64 nextHistoryNumber(Storage &storage)
{
    std::optional<qint64> *kept = storage.transactionCounter(historyTable);
    if (kept && kept->has_value())
        return (**kept)++;
    if (storage.dialect() == SqlDialect::PostgreSql)
        storage.execute(QStringLiteral("LOCK TABLE gn_hmenu IN SHARE ROW EXCLUSIVE MODE"));
    const qint64 number = storage.query(QStringLiteral("SELECT MAX(num_hist) FROM gn_hmenu"))
                              .rows.value(0)
                              .value(0)
                              .toLongLong()
        + 1;
    if (kept)
        *kept = number + 1;
    return number;
}

} // namespace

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
    const qint64 number = nextHistoryNumber(storage);
    const QString action = !before ? QStringLiteral("A")
        : !after                   ? QStringLiteral("B")
                                   : QStringLiteral("M");
    using S = NodeState;
    storage.execute(
        QStringLiteral("INSERT INTO gn_hmenu (num_hist, fec_hist, usu_hist, ord_hist, acc_hist, "
                       "cod_gusu, ant_menu, ant_nomb, ant_nodo, ant_prog, nue_menu, nue_nomb, "
                       "nue_nodo, nue_prog) VALUES (:n, :f, :u, :o, :a, :g, :am, :an, :ad, :ap, "
                       ":nm, :nn, :nd, :np)"),
        {{QStringLiteral("n"), FieldType::LargeInt, number},
         {QStringLiteral("f"), FieldType::DateTime, QDateTime::currentDateTime()},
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
         {QStringLiteral("np"), FieldType::String, textOrNull(after, &S::program)}});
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
    const QString where = conditions.isEmpty()
        ? QString()
        : QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    const DataPacket rows = storage.query(
        QStringLiteral("SELECT num_hist, fec_hist, usu_hist, ord_hist, acc_hist, cod_gusu, "
                       "ant_menu, ant_nomb, ant_nodo, ant_prog, nue_menu, nue_nomb, nue_nodo, "
                       "nue_prog FROM gn_hmenu%1 ORDER BY num_hist DESC")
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
        entries.append(entry);
    }
    return entries;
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

} // namespace rulfex::server
