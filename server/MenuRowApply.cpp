#include "server/MenuRowApply.h"
#include "server/MenuHistory.h"
#include "server/MenuTreeRules.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>

#include <algorithm>
#include <exception>
#include <optional>

namespace rulfex::server {

namespace {

const QString staleMessage = QStringLiteral(
    "El nodo fue modificado o eliminado por otro usuario; vuelva a cargar el menú.");

// The change's values, brought to the types of gn_gmenu's columns.
struct TypedChange
{
    QList<FieldDef> columns; // gn_gmenu's definitions, in the change's order
    QVariantList oldValues;
    QVariantList newValues;
};

struct MenuKey
{
    QVariant group;
    QVariant code;

    bool operator==(const MenuKey &other) const
    {
        return group == other.group && code == other.code;
    }
};

QVariant typedValue(const QVariant &value, const FieldDef &column)
{
    checkValueKind(value, column);
    QVariant converted;
    if (!convertValue(value, column.type, converted))
        throw Exception(QStringLiteral("El valor \"%1\" no es válido para la columna %2 (%3).")
                            .arg(value.toString(), column.name, fieldTypeName(column.type)));
    return converted;
}

void checkSize(const QVariant &value, const FieldDef &column)
{
    const bool text = column.type == FieldType::String || column.type == FieldType::FixedChar;
    if (text && value.isValid() && value.toString().size() > column.size)
        throw Exception(QStringLiteral("El valor \"%1\" de la columna %2 tiene %3 caracteres; la "
                                       "columna admite %4.")
                            .arg(value.toString(), column.name)
                            .arg(value.toString().size())
                            .arg(column.size));
}

QList<FieldDef> menuColumnsOf(const RowChange &change)
{
    const TableDef &table = menuTable();
    QList<FieldDef> columns;
    for (const FieldDef &sent : change.columns) {
        const FieldDef *column = table.column(sent.name);
        if (!column)
            throw Exception(QStringLiteral("La columna %1 no pertenece a la tabla gn_gmenu; el "
                                           "cambio no se guardó.")
                                .arg(sent.name));
        for (const FieldDef &seen : std::as_const(columns)) {
            if (seen.name == column->name)
                throw Exception(QStringLiteral("La columna %1 aparece dos veces en el cambio; el "
                                               "cambio no se guardó.")
                                    .arg(column->name));
        }
        columns.append(*column);
    }
    return columns;
}

TypedChange typedChange(const RowChange &change)
{
    TypedChange typed;
    typed.columns = menuColumnsOf(change);
    const qsizetype n = typed.columns.size();
    const bool needsOld = change.kind != ChangeKind::Insert;
    const bool needsNew = change.kind != ChangeKind::Delete;
    if (n == 0 || (needsOld && change.oldValues.size() != n)
        || (needsNew && change.newValues.size() != n))
        throw Exception(QStringLiteral("El cambio enviado al servidor no está completo; no se "
                                       "guardó."));
    for (qsizetype i = 0; i < n; ++i) {
        const FieldDef &column = typed.columns.at(i);
        if (needsOld)
            typed.oldValues.append(typedValue(change.oldValues.at(i), column));
        if (needsNew) {
            typed.newValues.append(typedValue(change.newValues.at(i), column));
            checkSize(typed.newValues.constLast(), column);
        }
    }
    return typed;
}

MenuKey keyOf(const TypedChange &change, const QVariantList &values)
{
    MenuKey key;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        if (change.columns.at(i).name == QLatin1String("cod_gusu"))
            key.group = values.at(i);
        else if (change.columns.at(i).name == QLatin1String("cod_menu"))
            key.code = values.at(i);
    }
    if (!key.group.isValid() || !key.code.isValid() || key.code.toString().isEmpty())
        throw Exception(QStringLiteral("El nodo necesita grupo de usuarios (cod_gusu) y código de "
                                       "menú (cod_menu); el cambio no se guardó."));
    return key;
}

ParamList keyParams(const MenuKey &key)
{
    return {{QStringLiteral("k_gusu"), FieldType::SmallInt, key.group},
            {QStringLiteral("k_menu"), FieldType::String, key.code}};
}

const QString keyCondition = QStringLiteral("cod_gusu = :k_gusu AND cod_menu = :k_menu");

bool rowExists(Storage &storage, const MenuKey &key)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE %1").arg(keyCondition), keyParams(key));
    return found.rows.value(0).value(0).toLongLong() > 0;
}

void refuseTakenKey(Storage &storage, const MenuKey &key)
{
    if (rowExists(storage, key))
        throw Exception(QStringLiteral("El código de menú %1 ya existe en el grupo %2.")
                            .arg(key.code.toString(), key.group.toString()));
}

// The columns that the server stamps itself on every insert and modify.
const QString auditUserColumn = QStringLiteral("act_usua");
const QString auditTimeColumn = QStringLiteral("act_hora");
const QString auditStateColumn = QStringLiteral("act_esta");

bool isAuditColumn(const QString &name)
{
    return name == auditUserColumn || name == auditTimeColumn || name == auditStateColumn;
}

// The stamp of a change: who made it, as the session knows the user, and when, by the server's
// clock (whole seconds, as the client's own stamp shows them).
ParamList auditParams(const QString &userCode, ChangeKind kind)
{
    const FieldDef *userColumn = menuTable().column(auditUserColumn);
    QDateTime now = QDateTime::currentDateTime();
    now.setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    return {{QStringLiteral("a_usua"), FieldType::String, userCode.left(userColumn->size)},
            {QStringLiteral("a_hora"), FieldType::DateTime, now},
            {QStringLiteral("a_esta"),
             FieldType::String,
             kind == ChangeKind::Insert ? QStringLiteral("A") : QStringLiteral("M")}};
}

const QStringList auditColumns {auditUserColumn, auditTimeColumn, auditStateColumn};
const QStringList auditMarkers {
    QStringLiteral(":a_usua"), QStringLiteral(":a_hora"), QStringLiteral(":a_esta")};

// The tree facts of a row: its key and its parent.
struct MenuNode
{
    MenuKey key;
    QString parent;
};

QVariant valueOf(const TypedChange &change, const QVariantList &values, const QString &name)
{
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        if (change.columns.at(i).name == name)
            return values.at(i);
    }
    return {};
}

bool hasColumn(const TypedChange &change, const QString &name)
{
    return std::any_of(change.columns.cbegin(), change.columns.cend(), [&](const FieldDef &c) {
        return c.name == name;
    });
}

bool groupExists(Storage &storage, const QVariant &group)
{
    const DataPacket found
        = storage.query(QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = :g"),
                        {{QStringLiteral("g"), FieldType::SmallInt, group}});
    return found.rows.value(0).value(0).toLongLong() > 0;
}

bool hasChildren(Storage &storage, const MenuKey &key)
{
    const DataPacket found = storage.query(
        QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :k_gusu AND cod_nodo = "
                       ":k_menu"),
        keyParams(key));
    return found.rows.value(0).value(0).toLongLong() > 0;
}

// The node's place in the tree: its group exists, its code has the shape of its parent's and
// the parent is a node of the same group.
void refuseMisplacedNode(Storage &storage, const MenuNode &node)
{
    if (!groupExists(storage, node.key.group))
        throw Exception(QStringLiteral("El grupo de usuarios %1 no existe; el cambio no se guardó.")
                            .arg(node.key.group.toString()));
    checkCodeShape(node.key.code.toString(), node.parent);
    if (node.parent == QLatin1String(topParentCode))
        return;
    if (!rowExists(storage, {node.key.group, node.parent}))
        throw Exception(QStringLiteral("El nodo padre %1 no existe en el grupo %2; el cambio no se "
                                       "guardó.")
                            .arg(node.parent, node.key.group.toString()));
}

void refuseOrphaning(Storage &storage, const MenuKey &key, const QString &what)
{
    if (hasChildren(storage, key))
        throw Exception(QStringLiteral("El nodo %1 tiene nodos hijos: %2; el cambio no se guardó.")
                            .arg(key.code.toString(), what));
}

bool isText(FieldType type)
{
    return type == FieldType::String || type == FieldType::FixedChar;
}

// Whether the stored value is still the one the client read. A null and an empty text count as
// the same (a client may show either for an empty column); fixed-length text ignores the
// padding blanks.
bool sameValue(const QVariant &stored, const QVariant &read, FieldType type)
{
    if (isText(type)) {
        QString a = stored.toString();
        QString b = read.toString();
        if (type == FieldType::FixedChar) {
            while (a.endsWith(QLatin1Char(' ')))
                a.chop(1);
            while (b.endsWith(QLatin1Char(' ')))
                b.chop(1);
        }
        return a == b;
    }
    if (!stored.isValid() || !read.isValid())
        return stored.isValid() == read.isValid();
    if (type == FieldType::DateTime)
        return stored.toDateTime() == read.toDateTime();
    return stored == read;
}

// Reads the stored row under the old key and refuses when it is gone or differs in any column
// of the change from what the client read.
void refuseStaleRow(Storage &storage, const TypedChange &change, const MenuKey &oldKey)
{
    QStringList names;
    for (const FieldDef &column : change.columns)
        names.append(column.name);
    const DataPacket stored = storage.query(
        QStringLiteral("SELECT %1 FROM gn_gmenu WHERE %2%3")
            .arg(names.join(QStringLiteral(", ")), keyCondition, storage.rowLockClause()),
        keyParams(oldKey));
    if (stored.rows.size() != 1)
        throw Exception(staleMessage);
    const QVariantList &row = stored.rows.constFirst();
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        const FieldDef &column = change.columns.at(i);
        QVariant storedValue;
        convertValue(row.at(i), column.type, storedValue);
        if (!sameValue(storedValue, change.oldValues.at(i), column.type))
            throw Exception(staleMessage);
    }
}

// The client's values of the columns it may set; the audit columns are the server's.
ParamList newValueParams(const TypedChange &change)
{
    ParamList params;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        const FieldDef &column = change.columns.at(i);
        if (!isAuditColumn(column.name))
            params.append({QStringLiteral("v%1").arg(i), column.type, change.newValues.at(i)});
    }
    return params;
}

MenuNode nodeOf(const TypedChange &change, const QVariantList &values)
{
    return {keyOf(change, values), valueOf(change, values, QStringLiteral("cod_nodo")).toString()};
}

// What an insert must find before it writes, in one round trip: whether the group exists,
// whether the parent exists in it and whether the code is taken.
struct InsertFacts
{
    bool groupExists = false;
    bool parentExists = false;
    bool codeTaken = false;
};

// The look-ups as one row of three counts (grupo, padre, tomado), and their parameters.
const QString insertFactsStatement
    = QStringLiteral("SELECT (SELECT count(*) FROM gn_gusua WHERE cod_gusu = :g1) AS grupo, "
                     "(SELECT count(*) FROM gn_gmenu WHERE cod_gusu = :g2 AND cod_menu = :p) AS "
                     "padre, (SELECT count(*) FROM gn_gmenu WHERE %1) AS tomado")
          .arg(keyCondition);

ParamList insertFactsParams(const MenuNode &node)
{
    return ParamList {{QStringLiteral("g1"), FieldType::SmallInt, node.key.group},
                      {QStringLiteral("g2"), FieldType::SmallInt, node.key.group},
                      {QStringLiteral("p"), FieldType::String, node.parent}}
    + keyParams(node.key);
}

Storage::PendingQuery queryInsertFacts(Storage &storage, const MenuNode &node)
{
    return storage.queryAhead(insertFactsStatement, insertFactsParams(node));
}

// The look-ups of an insert, sent before anything else of the change is known to pass: they
// travel with the caller's first statement. Nothing when the change has no node to look up: its
// refusal comes in its turn.
Storage::PendingQuery insertFactsAhead(Storage &storage, const TypedChange &change)
{
    try {
        return queryInsertFacts(storage, nodeOf(change, change.newValues));
    } catch (const Exception &) {
        return {};
    }
}

InsertFacts insertFacts(const DataPacket &found)
{
    const QVariantList row = found.rows.value(0);
    return {row.value(0).toLongLong() > 0,
            row.value(1).toLongLong() > 0,
            row.value(2).toLongLong() > 0};
}

// The same refusals, in the same order, as refuseMisplacedNode() and refuseTakenKey().
void refuseUnplaceableInsert(const DataPacket &found, const MenuNode &node)
{
    const InsertFacts facts = insertFacts(found);
    if (!facts.groupExists)
        throw Exception(QStringLiteral("El grupo de usuarios %1 no existe; el cambio no se guardó.")
                            .arg(node.key.group.toString()));
    checkCodeShape(node.key.code.toString(), node.parent);
    if (node.parent != QLatin1String(topParentCode) && !facts.parentExists)
        throw Exception(QStringLiteral("El nodo padre %1 no existe en el grupo %2; el cambio no se "
                                       "guardó.")
                            .arg(node.parent, node.key.group.toString()));
    if (facts.codeTaken)
        throw Exception(QStringLiteral("El código de menú %1 ya existe en el grupo %2.")
                            .arg(node.key.code.toString(), node.key.group.toString()));
}

// The columns an insert writes and the markers of their values (newValueParams() and
// auditParams()): the client's columns but the audit ones, then the server's stamp.
struct InsertedColumns
{
    QStringList names;
    QStringList markers;
};

InsertedColumns insertedColumns(const TypedChange &change)
{
    InsertedColumns inserted;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        if (isAuditColumn(change.columns.at(i).name))
            continue;
        inserted.names.append(change.columns.at(i).name);
        inserted.markers.append(QStringLiteral(":v%1").arg(i));
    }
    inserted.names += auditColumns;
    inserted.markers += auditMarkers;
    return inserted;
}

void insertRow(Storage &storage,
               const TypedChange &change,
               const QString &userCode,
               const Storage::PendingQuery &factsSent)
{
    const MenuNode node = nodeOf(change, change.newValues);
    refuseUnplaceableInsert(factsSent ? factsSent() : queryInsertFacts(storage, node)(), node);
    const InsertedColumns inserted = insertedColumns(change);
    // The checks above found the key free: a writer that took it since is refused by the key's
    // constraint when the insert reaches the database, at the latest with the commit.
    storage.executeDeferred(QStringLiteral("INSERT INTO gn_gmenu (%1) VALUES (%2)")
                                .arg(inserted.names.join(QStringLiteral(", ")),
                                     inserted.markers.join(QStringLiteral(", "))),
                            newValueParams(change) + auditParams(userCode, ChangeKind::Insert));
}

// The stored parent of a node; a modify that leaves cod_nodo out keeps it.
QString storedParent(Storage &storage, const MenuKey &key)
{
    const DataPacket stored = storage.query(
        QStringLiteral("SELECT cod_nodo FROM gn_gmenu WHERE %1").arg(keyCondition), keyParams(key));
    return stored.rows.value(0).value(0).toString();
}

void modifyRow(Storage &storage, const TypedChange &change, const QString &userCode)
{
    const MenuKey oldKey = keyOf(change, change.oldValues);
    MenuNode node = nodeOf(change, change.newValues);
    refuseStaleRow(storage, change, oldKey);
    const QString oldParent = storedParent(storage, oldKey);
    if (!hasColumn(change, QStringLiteral("cod_nodo")))
        node.parent = oldParent;
    // A row kept where it is stays editable even when it was stored before these rules held.
    const bool moved = !(node.key == oldKey) || node.parent != oldParent;
    if (moved)
        refuseMisplacedNode(storage, node);
    if (!(node.key == oldKey)) {
        refuseTakenKey(storage, node.key);
        refuseOrphaning(
            storage,
            oldKey,
            QStringLiteral("no puede cambiar de código ni de grupo mientras los tenga"));
    }
    QStringList assignments;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        if (!isAuditColumn(change.columns.at(i).name))
            assignments.append(QStringLiteral("%1 = :v%2").arg(change.columns.at(i).name).arg(i));
    }
    for (qsizetype i = 0; i < auditColumns.size(); ++i)
        assignments.append(QStringLiteral("%1 = %2").arg(auditColumns.at(i), auditMarkers.at(i)));
    ParamList params = newValueParams(change) + auditParams(userCode, ChangeKind::Modify);
    params += keyParams(oldKey);
    const int changed
        = storage.execute(QStringLiteral("UPDATE gn_gmenu SET %1 WHERE %2")
                              .arg(assignments.join(QStringLiteral(", ")), keyCondition),
                          params);
    if (changed != 1)
        throw Exception(staleMessage);
}

void deleteRow(Storage &storage, const TypedChange &change)
{
    const MenuKey oldKey = keyOf(change, change.oldValues);
    refuseStaleRow(storage, change, oldKey);
    refuseOrphaning(storage, oldKey, QStringLiteral("elimine primero los nodos hijos"));
    const int changed = storage.execute(
        QStringLiteral("DELETE FROM gn_gmenu WHERE %1").arg(keyCondition), keyParams(oldKey));
    if (changed != 1)
        throw Exception(staleMessage);
}

// The history's name for a change posted by a client through the menu's provider.
const QString clientCommand = QStringLiteral("menú (cliente)");

// The PostgreSQL type a value of `type` is cast to where no column gives it one.
QString castType(FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
        return QStringLiteral("smallint");
    case FieldType::Integer:
        return QStringLiteral("integer");
    case FieldType::LargeInt:
        return QStringLiteral("bigint");
    case FieldType::DateTime:
        return QStringLiteral("timestamp");
    case FieldType::Float:
        return QStringLiteral("double precision");
    case FieldType::Blob:
        return QStringLiteral("bytea");
    default:
        return QStringLiteral("text");
    }
}

// What the one statement of an insert answers: the look-ups, whether it wrote, and the
// session's row when the user was found.
struct InsertAtOnce
{
    DataPacket facts;
    bool written = false;
    DataPacket session;
};

// The insert, its history record, the session's check and the node's look-ups as one statement
// outside a transaction (PostgreSQL runs a statement whole or not at all): the node is written
// only where the session passes and the look-ups find its place free, and its record only with
// it. All of it sees one snapshot.
InsertAtOnce insertAtOnce(Storage &storage,
                          const TypedChange &change,
                          const MenuNode &node,
                          const QString &userCode,
                          const SessionGuard &guard)
{
    // Selected rather than listed as VALUES, the values take their types from casts.
    const InsertedColumns inserted = insertedColumns(change);
    QStringList values;
    for (qsizetype i = 0; i < inserted.names.size(); ++i)
        values.append(QStringLiteral("CAST(%1 AS %2)")
                          .arg(inserted.markers.at(i),
                               castType(menuTable().column(inserted.names.at(i))->type)));
    ParamList params = newValueParams(change) + auditParams(userCode, ChangeKind::Insert);
    const bool underTop = node.parent == QLatin1String(topParentCode);
    const RecordOfInsertedRows record = recordOfInsertedRows(
        QStringLiteral("added"), node.key.group.toInt(), userCode, clientCommand);
    params += record.params + guard.check.params + guard.params + insertFactsParams(node);
    const QString statement
        = QStringLiteral(
              "WITH chk AS (%1), facts AS (%2), added AS "
              "(INSERT INTO gn_gmenu (%3) SELECT %4 FROM facts WHERE facts.grupo > 0 AND %5 "
              "facts.tomado = 0 AND EXISTS (SELECT 1 FROM chk WHERE %6) RETURNING cod_menu, "
              "nom_menu, cod_nodo, cod_prog), recorded AS (%7) SELECT facts.grupo, facts.padre, "
              "facts.tomado, (SELECT count(*) FROM recorded), (SELECT count(*) FROM chk), chk.* "
              "FROM facts LEFT JOIN chk ON true")
              .arg(guard.check.statement,
                   insertFactsStatement,
                   inserted.names.join(QStringLiteral(", ")),
                   values.join(QStringLiteral(", ")),
                   underTop ? QString() : QStringLiteral("facts.padre > 0 AND"),
                   guard.passes,
                   record.statement);
    const DataPacket answer = storage.query(statement, params);
    const QVariantList row = answer.rows.value(0);
    InsertAtOnce outcome;
    outcome.facts.rows.append(row.mid(0, 3));
    outcome.written = row.value(3).toLongLong() == 1;
    if (row.value(4).toLongLong() > 0)
        outcome.session.rows.append(row.mid(5));
    return outcome;
}

// The insert in one statement, where it can go that way: true when it wrote the node, or threw
// the session's or the node's refusal; false, with nothing written, when the caller must take the
// usual way (a value or a place that one of the usual refusals names in its own order, or a
// session that the statement's condition stopped and the check lets through).
bool insertedAtOnce(Storage &storage,
                    const RowChange &change,
                    const QString &userCode,
                    const SessionGuard &guard)
{
    std::optional<TypedChange> typed;
    std::optional<MenuNode> node;
    try {
        typed = typedChange(change);
        node = nodeOf(*typed, typed->newValues);
        checkCodeShape(node->key.code.toString(), node->parent);
    } catch (const Exception &) {
        return false;
    }
    const InsertAtOnce outcome = insertAtOnce(storage, *typed, *node, userCode, guard);
    if (outcome.written)
        return true;
    guard.check.judge(outcome.session);
    refuseUnplaceableInsert(outcome.facts, *node);
    return false;
}

// An inserted row holds exactly the change's values (the audit columns are not the history's):
// no need to read it back.
NodeState insertedNodeState(const TypedChange &change)
{
    const auto text = [&](const char *column) {
        return valueOf(change, change.newValues, QString::fromLatin1(column)).toString();
    };
    return {text("cod_menu"), text("nom_menu"), text("cod_nodo"), text("cod_prog")};
}

} // namespace

void applyMenuChange(Storage &storage,
                     const RowChange &change,
                     const QString &userCode,
                     const std::function<void()> &callerChecks,
                     const SessionGuard *guard)
{
    if (guard && change.kind == ChangeKind::Insert && storage.dialect() == SqlDialect::PostgreSql
        && !storage.writeTransactionOpen() && insertedAtOnce(storage, change, userCode, *guard))
        return;
    // The change's own refusals come after the caller's checks, whose first statement carries
    // the change's look-ups along.
    std::optional<TypedChange> checked;
    std::exception_ptr refusal;
    try {
        checked = typedChange(change);
    } catch (const Exception &) {
        refusal = std::current_exception();
    }
    storage.inWriteTransaction([&] {
        const Storage::PendingQuery facts = checked && change.kind == ChangeKind::Insert
            ? insertFactsAhead(storage, *checked)
            : Storage::PendingQuery();
        if (callerChecks)
            callerChecks();
        if (refusal)
            std::rethrow_exception(refusal);
        const TypedChange &typed = *checked;
        std::optional<MenuKey> oldKey;
        std::optional<NodeState> before;
        if (change.kind != ChangeKind::Insert) {
            oldKey = keyOf(typed, typed.oldValues);
            before = storedNodeState(storage, oldKey->group.toInt(), oldKey->code.toString());
        }
        switch (change.kind) {
        case ChangeKind::Insert:
            insertRow(storage, typed, userCode, facts);
            break;
        case ChangeKind::Modify:
            modifyRow(storage, typed, userCode);
            break;
        case ChangeKind::Delete:
            deleteRow(storage, typed);
            break;
        }
        // Written in the same transaction: the change and its record are kept or lost together.
        const MenuKey key
            = change.kind == ChangeKind::Delete ? *oldKey : keyOf(typed, typed.newValues);
        const std::optional<NodeState> after = change.kind == ChangeKind::Delete ? std::nullopt
            : change.kind == ChangeKind::Insert
            ? insertedNodeState(typed)
            : storedNodeState(storage, key.group.toInt(), key.code.toString());
        const int group = oldKey ? oldKey->group.toInt() : key.group.toInt();
        if (oldKey && !(oldKey->group == key.group)) {
            // moved to another group: a delete there and an insert here
            recordNodeChange(storage, group, before, std::nullopt, userCode, clientCommand);
            recordNodeChange(
                storage, key.group.toInt(), std::nullopt, after, userCode, clientCommand);
        } else {
            recordNodeChange(storage, group, before, after, userCode, clientCommand);
        }
    });
}

} // namespace rulfex::server
