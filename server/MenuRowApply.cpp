#include "server/MenuRowApply.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>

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

ParamList newValueParams(const TypedChange &change)
{
    ParamList params;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        const FieldDef &column = change.columns.at(i);
        params.append({QStringLiteral("v%1").arg(i), column.type, change.newValues.at(i)});
    }
    return params;
}

void insertRow(Storage &storage, const TypedChange &change)
{
    refuseTakenKey(storage, keyOf(change, change.newValues));
    QStringList names;
    QStringList markers;
    for (qsizetype i = 0; i < change.columns.size(); ++i) {
        names.append(change.columns.at(i).name);
        markers.append(QStringLiteral(":v%1").arg(i));
    }
    storage.execute(QStringLiteral("INSERT INTO gn_gmenu (%1) VALUES (%2)")
                        .arg(names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))),
                    newValueParams(change));
}

void modifyRow(Storage &storage, const TypedChange &change)
{
    const MenuKey oldKey = keyOf(change, change.oldValues);
    const MenuKey newKey = keyOf(change, change.newValues);
    refuseStaleRow(storage, change, oldKey);
    if (!(newKey == oldKey))
        refuseTakenKey(storage, newKey);
    QStringList assignments;
    for (qsizetype i = 0; i < change.columns.size(); ++i)
        assignments.append(QStringLiteral("%1 = :v%2").arg(change.columns.at(i).name).arg(i));
    ParamList params = newValueParams(change);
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
    const int changed = storage.execute(
        QStringLiteral("DELETE FROM gn_gmenu WHERE %1").arg(keyCondition), keyParams(oldKey));
    if (changed != 1)
        throw Exception(staleMessage);
}

} // namespace

void applyMenuChange(Storage &storage, const RowChange &change)
{
    const TypedChange typed = typedChange(change);
    storage.inWriteTransaction([&] {
        switch (change.kind) {
        case ChangeKind::Insert:
            insertRow(storage, typed);
            break;
        case ChangeKind::Modify:
            modifyRow(storage, typed);
            break;
        case ChangeKind::Delete:
            deleteRow(storage, typed);
            break;
        }
    });
}

} // namespace rulfex::server
