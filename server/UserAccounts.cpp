/*
 * Keeps the rows of gn_usuar: adds, lists and deletes users, replaces their passwords and disables
 * or enables them. Where values or passwords come in, they are checked and hashed first; the
 * lookups and the changing statement then run together inside one write transaction. Passwords
 * reach the table only as hashes, and the counter ver_usua goes up when a password changes or a
 * user is disabled. Refusals are thrown as Exception with a Spanish message.
 */
#include "server/UserAccounts.h"
#include "server/PasswordHash.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QRegularExpression>

namespace rulfex::server {

namespace {

// Counts UTF-16 units, as QString::size() does, so a character outside the basic plane counts as
// two.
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
    static const QRegularExpression typeShape(QStringLiteral("^[A-Z]{1,2}$"));
    // The type is mandatory: an empty one fails the pattern, as does a lower-case "ad".
    if (!typeShape.match(user.type).hasMatch())
        throw Exception(QStringLiteral("El tipo de usuario debe ser una o dos letras mayúsculas "
                                       "(AD administrador, AU auditor, US usuario): %1")
                            .arg(user.type));
    checkLength(user.company, 10, QStringLiteral("El código de la empresa"));
    // These are the limits of a 16-bit integer, the SmallInt the group is bound as. Whether the
    // group exists is left to addUser(), inside its transaction.
    if (user.group < -32768 || user.group > 32767)
        throw Exception(QStringLiteral("El grupo de usuarios %1 no es válido.").arg(user.group));
    // Having no password at all is allowed and skips the check, while a password that is present
    // but empty is refused by passwordProblem().
    if (user.password) {
        if (const QString problem = passwordProblem(user.code, *user.password); !problem.isEmpty())
            throw Exception(problem);
    }
}

long long countOf(Storage &storage, const QString &statement, const ParamValue &param)
{
    // value() yields an empty default when the row or column is absent, so an empty result counts
    // as 0.
    return storage.query(statement, {param}).rows.value(0).value(0).toLongLong();
}

QVariant textOrNull(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

ParamValue userParam(const QString &code)
{
    return {QStringLiteral("u"), FieldType::String, code};
}

// Meant to run inside the caller's write transaction. Without it an UPDATE or DELETE for an
// unknown code would match no row and end without an error.
void requireUser(Storage &storage, const QString &code)
{
    if (countOf(storage,
                QStringLiteral("SELECT count(*) FROM gn_usuar WHERE cod_usua = :u"),
                userParam(code))
        == 0)
        throw Exception(QStringLiteral("El usuario %1 no existe.").arg(code));
}

// gn_usuar keeps the company code as text; GN_EMPRE numbers its companies.
void requireCompany(Storage &storage, const QString &company)
{
    bool numeric = false;
    const int code = company.toInt(&numeric);
    // Text that is not a number stops here without a query and gets the same message as an unknown
    // number.
    if (!numeric
        || countOf(storage,
                   QStringLiteral("SELECT count(*) FROM GN_EMPRE WHERE COD_EMPR = :c"),
                   {QStringLiteral("c"), FieldType::SmallInt, code})
            == 0)
        throw Exception(QStringLiteral("La empresa %1 no existe.").arg(company));
}

} // namespace

QString passwordProblem(const QString &userCode, const QString &password)
{
    if (password.isEmpty())
        return QStringLiteral("La clave no puede estar vacía.");
    if (password.size() < minimumPasswordLength)
        return QStringLiteral("La clave debe tener al menos %1 caracteres.")
            .arg(minimumPasswordLength);
    // Case is ignored, so user OPERADOR cannot take "operador". Codes accepted by addUser() have
    // at most 8 characters and shorter passwords were refused above, so for them this test can
    // only hit codes of exactly 8.
    if (password.compare(userCode, Qt::CaseInsensitive) == 0)
        return QStringLiteral("La clave no puede ser el código del usuario.");
    return {};
}

void addUser(Storage &storage, const NewUser &user)
{
    checkValues(user);
    // Hashing is slow on purpose: do it before the write lock is taken.
    const QVariant hash = user.password ? QVariant(hashPassword(*user.password)) : QVariant();
    // The lookups and the INSERT share one write transaction, so another writer cannot remove the
    // group or take the code between the check and the insert.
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
        if (!user.company.isEmpty())
            requireCompany(storage, user.company);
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

QList<UserSummary> listUsers(Storage &storage)
{
    // The hash itself is not selected, only whether there is one. The loop below reads the columns
    // by position, so both must change together.
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT cod_usua, nom_usua, tip_usua, aud_usua, cod_gusu, cod_empr, "
                       "CASE WHEN cla_usua IS NULL THEN 0 ELSE 1 END, blo_usua FROM gn_usuar "
                       "ORDER BY cod_usua"));
    QList<UserSummary> users;
    // A flag column counts as set only when it holds S; N, NULL or other text reads as false.
    for (const QVariantList &row : packet.rows)
        users.append({row.value(0).toString(),
                      row.value(1).toString(),
                      row.value(2).toString(),
                      row.value(3).toString() == QLatin1String("S"),
                      row.value(4).toInt(),
                      row.value(5).toString(),
                      row.value(6).toInt() != 0,
                      row.value(7).toString() == QLatin1String("S")});
    return users;
}

void changePassword(Storage &storage, const QString &userCode, const QString &password)
{
    if (const QString problem = passwordProblem(userCode, password); !problem.isEmpty())
        throw Exception(problem);
    // Hashed before the transaction for the same reason as in addUser(); a bad password has been
    // refused by now without touching the database.
    const QString hash = hashPassword(password);
    storage.inWriteTransaction([&] {
        requireUser(storage, userCode);
        // A new credential version ends the sessions opened with the old password.
        storage.execute(QStringLiteral("UPDATE gn_usuar SET cla_usua = :hash, ver_usua = ver_usua "
                                       "+ 1 WHERE cod_usua = :u"),
                        {userParam(userCode), {QStringLiteral("hash"), FieldType::String, hash}});
    });
}

void deleteUser(Storage &storage, const QString &userCode)
{
    storage.inWriteTransaction([&] {
        requireUser(storage, userCode);
        storage.execute(QStringLiteral("DELETE FROM gn_usuar WHERE cod_usua = :u"),
                        {userParam(userCode)});
    });
}

void setUserDisabled(Storage &storage, const QString &userCode, bool disabled)
{
    storage.inWriteTransaction([&] {
        requireUser(storage, userCode);
        // Only disabling raises ver_usua. Enabling leaves the counter as it stands; taking it back
        // would return to the version under which the ended sessions were opened.
        storage.execute(disabled ? QStringLiteral("UPDATE gn_usuar SET blo_usua = 'S', ver_usua = "
                                                  "ver_usua + 1 WHERE cod_usua = :u")
                                 : QStringLiteral("UPDATE gn_usuar SET blo_usua = 'N' WHERE "
                                                  "cod_usua = :u"),
                        {userParam(userCode)});
    });
}

} // namespace rulfex::server
