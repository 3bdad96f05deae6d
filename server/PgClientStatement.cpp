/*
 * Wraps a client's query as a subquery and judges the execution plan made for it. The plan's JSON
 * is flattened into one PlanReads, which planRefusal then weighs against a provider's tables to
 * give a Spanish refusal or an empty string. Nothing here talks to the database: the caller
 * supplies the plan's JSON and acts on the answer.
 */
#include "server/PgClientStatement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace rulfex::server {

namespace {

// Walks the whole JSON tree, not just the child plans, so a node is found under whatever key it
// hangs. Scalars end the recursion.
void collectReads(const QJsonValue &node, PlanReads &reads)
{
    if (node.isArray()) {
        for (const QJsonValue &item : node.toArray())
            collectReads(item, reads);
        return;
    }
    if (!node.isObject())
        return;
    const QJsonObject object = node.toObject();
    const QString nodeType = object.value(QLatin1String("Node Type")).toString();
    if (nodeType == QLatin1String("Function Scan")
        || nodeType == QLatin1String("Table Function Scan")) {
        // A scan without a function name is recorded under its node type, so the list still gets
        // an entry and the plan is still refused.
        const QString name = object.value(QLatin1String("Function Name")).toString();
        reads.functions.append(name.isEmpty() ? nodeType : name);
    }
    if (nodeType == QLatin1String("LockRows"))
        reads.locksRows = true;
    if (nodeType == QLatin1String("ModifyTable"))
        reads.modifies = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key() == QLatin1String("Relation Name"))
            reads.relations.insert(it.value().toString().toLower());
        else
            collectReads(it.value(), reads);
    }
}

} // namespace

QString clientQueryText(const QString &text)
{
    qsizetype end = text.size();
    // Both kinds are dropped in one loop because they may alternate: "SELECT 1 ; ;" becomes
    // "SELECT 1". A semicolon left inside the parentheses would be a syntax error.
    while (end > 0 && (text.at(end - 1).isSpace() || text.at(end - 1) == QLatin1Char(';')))
        --end;
    return QStringLiteral("SELECT * FROM (\n%1\n) AS rulfex_consulta").arg(text.left(end));
}

PlanReads planReads(const QByteArray &explainJson)
{
    PlanReads reads;
    const QJsonArray plans = QJsonDocument::fromJson(explainJson).array();
    // Invalid JSON parses to an empty array, so it counts as not understood, as does an array
    // where one element lacks a "Plan" object.
    reads.understood = !plans.isEmpty();
    for (const QJsonValue &plan : plans)
        reads.understood
            = reads.understood && plan.toObject().value(QLatin1String("Plan")).isObject();
    collectReads(plans, reads);
    return reads;
}

QString readableTablesText(const QStringList &tables)
{
    return QStringLiteral("el proveedor solo permite leer %1")
        .arg(tables.size() == 1
                 ? QStringLiteral("la tabla ") + tables.constFirst()
                 : QStringLiteral("las tablas ") + tables.join(QStringLiteral(", ")));
}

QString planRefusal(const PlanReads &reads, const QStringList &tables, const QString &provider)
{
    const QString refused = QStringLiteral("Consulta rechazada (%1)").arg(provider);
    if (!reads.understood)
        return QStringLiteral("%1: no se pudo leer el plan de la consulta.").arg(refused);
    if (reads.modifies || reads.locksRows)
        return QStringLiteral("%1: solo se admiten consultas de lectura, sin bloqueo de filas; %2.")
            .arg(refused, readableTablesText(tables));
    QSet<QString> allowed;
    for (const QString &table : tables)
        allowed.insert(table.toLower());
    QStringList foreign;
    for (const QString &relation : reads.relations) {
        if (!allowed.contains(relation))
            foreign.append(relation);
    }
    if (!foreign.isEmpty()) {
        // QSet has no fixed order; sorting makes the same plan name the same table each time.
        foreign.sort();
        return QStringLiteral("%1: lee la tabla %2, que no pertenece a este proveedor.")
            .arg(refused, foreign.constFirst());
    }
    if (!reads.functions.isEmpty())
        return QStringLiteral("%1: lee filas de la función %2; el proveedor solo lee sus tablas.")
            .arg(refused, reads.functions.constFirst());
    return {};
}

} // namespace rulfex::server
