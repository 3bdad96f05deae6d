#include "server/UserAccounts.h"
#include "server/PasswordHash.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

namespace rulfex::server {

namespace {

void checkLength(const QString &value, int maximum, const QString &what)
{
    if (value.size() > maximum)
        throw Exception(
            QStringLiteral("%1 admite como máximo %2 caracteres.").arg(what).arg(maximum));
}

void checkValues(const NewUser &user)
{
    if (user.code.isEmpty())
        throw Exception(QStringLiteral("Falta el código del usuario."));
    if (user.code.contains(QLatin1Char(' ')))
        throw Exception(QStringLiteral("El código del usuario no puede contener espacios."));
    checkLength(user.code, 8, QStringLiteral("El código del usuario"));
    if (user.name.isEmpty())
        throw Exception(QStringLiteral("Falta el nombre del usuario."));
    checkLength(user.name, 40, QStringLiteral("El nombre del usuario"));
    checkLength(user.type, 2, QStringLiteral("El tipo de usuario"));
    checkLength(user.company, 10, QStringLiteral("El código de la empresa"));
    if (user.group < -32768 || user.group > 32767)
        throw Exception(QStringLiteral("El grupo de usuarios %1 no es válido.").arg(user.group));
    if (user.password && user.password->isEmpty())
        throw Exception(QStringLiteral("La clave no puede estar vacía."));
}

long long countOf(Storage &storage, const QString &statement, const ParamValue &param)
{
    return storage.query(statement, {param}).rows.value(0).value(0).toLongLong();
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

void addUser(Storage &storage, const NewUser &user)
{
    checkValues(user);
    // Hashing is slow on purpose: do it before the write lock is taken.
    const QVariant hash = user.password ? QVariant(hashPassword(*user.password)) : QVariant();
    storage.inWriteTransaction([&] {
        if (countOf(storage,
                    QStringLiteral("SELECT count(*) FROM gn_gusua WHERE cod_gusu = :g"),
                    {QStringLiteral("g"), FieldType::SmallInt, user.group})
            == 0)
            throw Exception(QStringLiteral("El grupo de usuarios %1 no existe.").arg(user.group));
        if (countOf(storage,
                    QStringLiteral("SELECT count(*) FROM gn_usuar WHERE cod_usua = :u"),
                    {QStringLiteral("u"), FieldType::String, user.code})
            > 0)
            throw Exception(QStringLiteral("El usuario %1 ya existe.").arg(user.code));
        storage.execute(
            QStringLiteral("INSERT INTO gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, "
                           "aud_usua, cod_gusu, cod_empr) VALUES (:code, :name, :hash, :type, "
                           ":auditor, :grp, :company)"),
            {{QStringLiteral("code"), FieldType::String, user.code},
             {QStringLiteral("name"), FieldType::String, user.name},
             {QStringLiteral("hash"), FieldType::String, hash},
             {QStringLiteral("type"), FieldType::String, textOrNull(user.type)},
             {QStringLiteral("auditor"),
              FieldType::String,
              user.auditor ? QStringLiteral("S") : QStringLiteral("N")},
             {QStringLiteral("grp"), FieldType::SmallInt, user.group},
             {QStringLiteral("company"), FieldType::String, textOrNull(user.company)}});
    });
}

} // namespace rulfex::server
