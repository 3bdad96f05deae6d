/*
 * Lists, adds, renames and deletes the user groups in gn_gusua, and turns group codes given as
 * text into numbers. Each change looks up the group and writes inside one write transaction, so
 * the result of the lookup still holds when the statement runs. Adding and renaming stamp the row
 * with the actor and the current time. Deleting takes the group's members and menu nodes along,
 * after each node has been recorded in the menu history.
 */
#include "server/UserGroups.h"
#include "server/MenuHistory.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>

namespace rulfex::server {

namespace {

ParamValue groupParam(int code)
{
    return {QStringLiteral("g"), FieldType::SmallInt, code};
}

// The table name is put into the SQL text because a parameter cannot stand for one, so callers
// must pass fixed names, never outside text; the code itself is bound. An empty result counts as
// 0.
long long countFor(Storage &storage, const QString &table, int code)
{
    return storage
        .query(QStringLiteral("SELECT count(*) FROM %1 WHERE cod_gusu = :g").arg(table),
               {groupParam(code)})
        .rows.value(0)
        .value(0)
        .toLongLong();
}

void checkName(const QString &name)
{
    if (name.trimmed().isEmpty())
        throw Exception(QStringLiteral("Falta el nombre del grupo."));
    // The length is taken before trimming, although addGroup() and renameGroup() store the trimmed
    // name, so outer blanks count towards the 40.
    if (name.size() > 40)
        throw Exception(QStringLiteral("El nombre del grupo admite como máximo 40 caracteres."));
}

void checkCode(int code)
{
    if (code < 1 || code > 32767)
        throw Exception(
            QStringLiteral("El código del grupo debe ser un número de 1 a 32767: %1").arg(code));
}

void requireGroup(Storage &storage, int code)
{
    if (countFor(storage, QStringLiteral("gn_gusua"), code) == 0)
        throw Exception(QStringLiteral("El grupo de usuarios %1 no existe.").arg(code));
}

ParamList stampParams(const QString &actor)
{
    // The names must match :actor and :stamp in the statements that use this list. The actor is
    // cut to its first 8 characters, so a longer one is shortened and not refused.
    return {{QStringLiteral("actor"), FieldType::String, actor.left(8)},
            {QStringLiteral("stamp"), FieldType::DateTime, QDateTime::currentDateTime()}};
}

} // namespace

int groupCodeFromText(const QString &text)
{
    bool numeric = false;
    const int code = text.trimmed().toInt(&numeric);
    // toInt() clears the flag for text that overflows an int as well as for non-numbers; 40000
    // parses and then fails the range, while " 12 " gives 12.
    if (!numeric || code < 1 || code > 32767)
        throw Exception(
            QStringLiteral("El código del grupo debe ser un número de 1 a 32767: %1").arg(text));
    return code;
}

QList<UserGroup> listGroups(Storage &storage)
{
    // Counting in subqueries keeps groups without users or nodes in the list, with 0.
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT g.cod_gusu, g.nom_gusu, "
                       "(SELECT count(*) FROM gn_usuar u WHERE u.cod_gusu = g.cod_gusu), "
                       "(SELECT count(*) FROM gn_gmenu m WHERE m.cod_gusu = g.cod_gusu) "
                       "FROM gn_gusua g ORDER BY g.cod_gusu"));
    QList<UserGroup> groups;
    for (const QVariantList &row : packet.rows)
        groups.append({row.value(0).toInt(),
                       row.value(1).toString(),
                       row.value(2).toInt(),
                       row.value(3).toInt()});
    return groups;
}

void addGroup(Storage &storage, int code, const QString &name, const QString &actor)
{
    checkCode(code);
    checkName(name);
    storage.inWriteTransaction([&] {
        if (countFor(storage, QStringLiteral("gn_gusua"), code) > 0)
            throw Exception(QStringLiteral("El grupo de usuarios %1 ya existe.").arg(code));
        storage.execute(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu, act_usua, "
                                       "act_hora, act_esta) VALUES (:g, :name, :actor, :stamp, "
                                       "'A')"),
                        ParamList {groupParam(code),
                                   {QStringLiteral("name"), FieldType::String, name.trimmed()}}
                            + stampParams(actor));
    });
}

void renameGroup(Storage &storage, int code, const QString &name, const QString &actor)
{
    checkName(name);
    storage.inWriteTransaction([&] {
        requireGroup(storage, code);
        storage.execute(QStringLiteral("UPDATE gn_gusua SET nom_gusu = :name, act_usua = :actor, "
                                       "act_hora = :stamp WHERE cod_gusu = :g"),
                        ParamList {groupParam(code),
                                   {QStringLiteral("name"), FieldType::String, name.trimmed()}}
                            + stampParams(actor));
    });
}

namespace {

void recordMenuRemoval(Storage &storage, int code, const QString &actor)
{
    const DataPacket nodes = storage.query(
        QStringLiteral("SELECT cod_menu FROM gn_gmenu WHERE cod_gusu = :g"), {groupParam(code)});
    // storedNodeState() reads the node from the database, so this must run before the rows are
    // deleted. std::nullopt stands for the state after the change: nothing is left of the node.
    for (const QVariantList &row : nodes.rows) {
        const QString node = row.value(0).toString();
        recordNodeChange(storage,
                         code,
                         storedNodeState(storage, code, node),
                         std::nullopt,
                         actor,
                         QStringLiteral("group delete"));
    }
}

} // namespace

GroupRemoval deleteGroup(Storage &storage, int code, bool force, const QString &actor)
{
    GroupRemoval removal;
    storage.inWriteTransaction([&] {
        requireGroup(storage, code);
        removal.members = int(countFor(storage, QStringLiteral("gn_usuar"), code));
        removal.menuNodes = int(countFor(storage, QStringLiteral("gn_gmenu"), code));
        // Members or nodes alone are enough to refuse; a group with neither goes without `force`.
        if ((removal.members > 0 || removal.menuNodes > 0) && !force)
            throw Exception(QStringLiteral("El grupo de usuarios %1 tiene %2 usuario(s) y %3 "
                                           "nodo(s) de menú; no se borra. Con --force se borran "
                                           "con él.")
                                .arg(code)
                                .arg(removal.members)
                                .arg(removal.menuNodes));
        recordMenuRemoval(storage, code, actor);
        // The group's row goes last, so at no step is a user or node of this group left pointing
        // at a missing group.
        for (const char *table : {"gn_gmenu", "gn_usuar", "gn_gusua"})
            storage.execute(
                QStringLiteral("DELETE FROM %1 WHERE cod_gusu = :g").arg(QLatin1String(table)),
                {groupParam(code)});
    });
    return removal;
}

} // namespace rulfex::server
