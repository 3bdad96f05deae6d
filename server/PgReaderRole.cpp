#include "server/PgReaderRole.h"
#include "server/PgStorage.h"
#include "server/Providers.h"

#include "platform/dataset/Exception.h"

#include <QRandomGenerator>
#include <QSet>

namespace rulfex::server {

namespace {

const QString readerPrefix = QStringLiteral("rulfex_lector_");
const QString secretTable = QStringLiteral("rulfex_lector");
constexpr int secretBytes = 32;

QVariant single(Storage &storage, const QString &statement, const ParamList &params = {})
{
    return storage.query(statement, params).rows.value(0).value(0);
}

ParamList roleParam(const QString &role)
{
    return {{QStringLiteral("r"), FieldType::String, role}};
}

bool yes(const QVariant &value)
{
    return value.toString() == QLatin1String("t") || value.toString() == QLatin1String("true");
}

QString quotedIdentifier(Storage &storage, const QString &name)
{
    return single(storage,
                  QStringLiteral("SELECT quote_ident(:n)"),
                  {{QStringLiteral("n"), FieldType::String, name}})
        .toString();
}

QString newSecret()
{
    QByteArray bytes(secretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return QString::fromLatin1(
        bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The signatures (regprocedure text) of the confined functions that `grantee` may run; PUBLIC when
// `grantee` is empty.
QStringList executableConfined(Storage &storage, const QString &grantee)
{
    const QString who = grantee.isEmpty()
        ? QStringLiteral("EXISTS (SELECT 1 FROM aclexplode(coalesce(p.proacl, "
                         "acldefault('f', p.proowner))) a WHERE a.grantee = 0 AND "
                         "a.privilege_type = 'EXECUTE')")
        : QStringLiteral("has_function_privilege(:r, p.oid, 'EXECUTE')");
    const DataPacket found = storage.query(
        QStringLiteral("SELECT p.oid::regprocedure::text FROM pg_catalog.pg_proc p WHERE "
                       "p.pronamespace = 'pg_catalog'::regnamespace AND p.proname = ANY "
                       "(string_to_array(:names, ',')) AND %1 ORDER BY 1")
            .arg(who),
        {{QStringLiteral("names"), FieldType::String, confinedFunctions().join(QLatin1Char(','))},
         {QStringLiteral("r"), FieldType::String, grantee}});
    QStringList signatures;
    for (const QVariantList &row : found.rows)
        signatures.append(row.value(0).toString());
    return signatures;
}

QStringList providerTables()
{
    QStringList tables;
    for (const ProviderDef &provider : menuProviders()) {
        for (const QString &table : provider.tables) {
            if (!tables.contains(table.toLower()))
                tables.append(table.toLower());
        }
    }
    return tables;
}

void createSecretTable(Storage &storage)
{
    storage.execute(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n"
                                   "  rol VARCHAR(63) NOT NULL PRIMARY KEY,\n"
                                   "  clave VARCHAR(200) NOT NULL\n)")
                        .arg(secretTable));
    storage.execute(QStringLiteral("REVOKE ALL ON %1 FROM PUBLIC").arg(secretTable));
}

QString storedSecret(Storage &storage, const QString &role)
{
    return single(storage,
                  QStringLiteral("SELECT clave FROM %1 WHERE rol = :r").arg(secretTable),
                  roleParam(role))
        .toString();
}

// A LOGIN role with nothing but its secret. The secret is made once, when the database holds none
// (or its role is gone, as in a database restored into another cluster); every later run sends the
// hash of the same secret again, which mends a password changed by hand.
void createRole(PgStorage &storage, const QString &role)
{
    const bool exists
        = !storage
               .query(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = :r"), roleParam(role))
               .rows.isEmpty();
    QString secret = storedSecret(storage, role);
    if (!exists || secret.isEmpty())
        secret = newSecret();
    const bool superuser = yes(single(
        storage, QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = current_user")));
    // The secret is stored as it is, for the server's processes to log in with: keep the
    // statement that stores it out of PostgreSQL's log where the login may (a superuser).
    if (superuser) {
        storage.execute(QStringLiteral("SET LOCAL log_statement = 'none'"));
        storage.execute(QStringLiteral("SET LOCAL log_min_duration_statement = -1"));
        storage.execute(QStringLiteral("SET LOCAL log_parameter_max_length = 0"));
    }
    const QString hash = storage.literal(storage.encryptPassword(secret.toUtf8(), role));
    // Only a superuser may name the superuser, replication and row-security attributes, even to
    // deny them; a role created without them has none.
    const QString attributes = QStringLiteral("LOGIN NOCREATEDB NOCREATEROLE NOINHERIT")
        + (superuser ? QStringLiteral(" NOSUPERUSER NOREPLICATION NOBYPASSRLS") : QString());
    storage.execute(QStringLiteral("%1 ROLE %2 %3 PASSWORD %4")
                        .arg(exists ? QStringLiteral("ALTER") : QStringLiteral("CREATE"),
                             role,
                             attributes,
                             hash));
    // Its sessions start read-only, before the server's own settings reach them.
    storage.execute(
        QStringLiteral("ALTER ROLE %1 SET default_transaction_read_only = on").arg(role));
    storage.execute(QStringLiteral("DELETE FROM %1").arg(secretTable));
    storage.execute(QStringLiteral("INSERT INTO %1 (rol, clave) VALUES (:r, :c)").arg(secretTable),
                    {{QStringLiteral("r"), FieldType::String, role},
                     {QStringLiteral("c"), FieldType::String, secret}});
}

// Of the users, the reader reads only what tells whether a session still holds (not names, types
// or password hashes), so that a session's check travels with its client read on the reader's
// connection. Client statements still cannot name the table: their plans may read only the
// provider's tables.
void grantSessionCheck(Storage &storage, const QString &role)
{
    // A table of users without them (not made by init) keeps the checks on the server's own
    // connection.
    const int present
        = single(storage,
                 QStringLiteral("SELECT count(*) FROM information_schema.columns WHERE "
                                "table_schema = current_schema() AND table_name = 'gn_usuar' "
                                "AND column_name IN ('cod_usua', 'blo_usua', 'ver_usua')"))
              .toInt();
    // A login that may not pass the right on leaves it undone, as the reader's other rights.
    const bool mayGrant = yes(single(storage,
                                     QStringLiteral("SELECT has_table_privilege(current_user, "
                                                    "'gn_usuar', 'SELECT WITH GRANT OPTION')")));
    if (present == 3 && mayGrant)
        storage.execute(
            QStringLiteral("GRANT SELECT (cod_usua, blo_usua, ver_usua) ON gn_usuar TO %1")
                .arg(role));
}

void grantReading(Storage &storage, const QString &role)
{
    const QString database = quotedIdentifier(
        storage, single(storage, QStringLiteral("SELECT current_database()")).toString());
    storage.execute(QStringLiteral("GRANT CONNECT ON DATABASE %1 TO %2").arg(database, role));
    const QString schema = quotedIdentifier(
        storage, single(storage, QStringLiteral("SELECT current_schema()")).toString());
    storage.execute(QStringLiteral("GRANT USAGE ON SCHEMA %1 TO %2").arg(schema, role));
    for (const QString &table : providerTables())
        storage.execute(QStringLiteral("GRANT SELECT ON %1 TO %2").arg(table, role));
    grantSessionCheck(storage, role);
}

// Only the functions' owner (the bootstrap superuser) or a superuser can take them from PUBLIC;
// for anyone else REVOKE changes nothing, and readerLogin() tells what is left. They go back to
// the login running this and to the database's owner, the usual login of its servers.
void revokeConfinedFunctions(Storage &storage)
{
    const QString owner = quotedIdentifier(
        storage,
        single(storage,
               QStringLiteral("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = "
                              "current_database()"))
            .toString());
    for (const QString &signature : executableConfined(storage, {})) {
        storage.execute(QStringLiteral("REVOKE EXECUTE ON FUNCTION %1 FROM PUBLIC").arg(signature));
        storage.execute(QStringLiteral("GRANT EXECUTE ON FUNCTION %1 TO CURRENT_USER, %2")
                            .arg(signature, owner));
    }
}

// The earlier design's NOLOGIN roles, one per set of tables, that the server's own login took
// with SET ROLE: their rights in this database go, and so does a role that has none left anywhere.
void removeEarlierReaders(Storage &storage)
{
    const DataPacket earlier = storage.query(QStringLiteral(
        "SELECT rolname FROM pg_roles WHERE rolname LIKE 'rulfex\\_lee\\_%' ORDER BY 1"));
    const QString schema = quotedIdentifier(
        storage, single(storage, QStringLiteral("SELECT current_schema()")).toString());
    for (const QVariantList &row : earlier.rows) {
        const QString role = quotedIdentifier(storage, row.value(0).toString());
        storage.execute(
            QStringLiteral("REVOKE ALL ON ALL TABLES IN SCHEMA %1 FROM %2").arg(schema, role));
        storage.execute(QStringLiteral("REVOKE %1 FROM CURRENT_USER").arg(role));
        const bool usedElsewhere = yes(
            single(storage,
                   QStringLiteral(
                       "SELECT EXISTS (SELECT 1 FROM pg_shdepend d JOIN pg_roles r ON r.oid = "
                       "d.refobjid WHERE d.refclassid = 'pg_authid'::regclass AND r.rolname = :r)"),
                   roleParam(row.value(0).toString())));
        if (!usedElsewhere)
            storage.execute(QStringLiteral("DROP ROLE %1").arg(role));
    }
}

bool mayManageRoles(Storage &storage)
{
    return yes(single(storage,
                      QStringLiteral("SELECT rolsuper OR rolcreaterole FROM pg_roles WHERE "
                                     "rolname = current_user")));
}

QString currentLogin(Storage &storage)
{
    return quotedIdentifier(storage,
                            single(storage, QStringLiteral("SELECT current_user")).toString());
}

} // namespace

const QStringList &confinedFunctions()
{
    static const QStringList names {
        // large objects
        QStringLiteral("lo_open"),
        QStringLiteral("lo_close"),
        QStringLiteral("loread"),
        QStringLiteral("lowrite"),
        QStringLiteral("lo_lseek"),
        QStringLiteral("lo_lseek64"),
        QStringLiteral("lo_tell"),
        QStringLiteral("lo_tell64"),
        QStringLiteral("lo_truncate"),
        QStringLiteral("lo_truncate64"),
        QStringLiteral("lo_creat"),
        QStringLiteral("lo_create"),
        QStringLiteral("lo_unlink"),
        QStringLiteral("lo_from_bytea"),
        QStringLiteral("lo_put"),
        QStringLiteral("lo_get"),
        QStringLiteral("lo_import"),
        QStringLiteral("lo_export"),
        // settings
        QStringLiteral("set_config"),
        // other sessions
        QStringLiteral("pg_cancel_backend"),
        QStringLiteral("pg_terminate_backend"),
        // notifications
        QStringLiteral("pg_notify"),
        // locks
        QStringLiteral("pg_advisory_lock"),
        QStringLiteral("pg_advisory_lock_shared"),
        QStringLiteral("pg_advisory_unlock"),
        QStringLiteral("pg_advisory_unlock_shared"),
        QStringLiteral("pg_advisory_unlock_all"),
        QStringLiteral("pg_advisory_xact_lock"),
        QStringLiteral("pg_advisory_xact_lock_shared"),
        QStringLiteral("pg_try_advisory_lock"),
        QStringLiteral("pg_try_advisory_lock_shared"),
        QStringLiteral("pg_try_advisory_xact_lock"),
        QStringLiteral("pg_try_advisory_xact_lock_shared"),
        // snapshots and transaction numbers
        QStringLiteral("pg_export_snapshot"),
        QStringLiteral("txid_current"),
        QStringLiteral("pg_current_xact_id"),
    };
    return names;
}

QString readerRoleName(PgStorage &storage)
{
    const QVariant oid = single(storage,
                                QStringLiteral("SELECT oid::text FROM pg_database WHERE datname = "
                                               "current_database()"));
    return readerPrefix + oid.toString();
}

void setUpReader(Storage &storage)
{
    auto *pg = dynamic_cast<PgStorage *>(&storage);
    if (!pg)
        return;
    createSecretTable(storage);
    if (yes(single(storage,
                   QStringLiteral("SELECT rolsuper FROM pg_roles WHERE rolname = "
                                  "current_user"))))
        revokeConfinedFunctions(storage);
    if (!mayManageRoles(storage))
        return;
    const QString role = readerRoleName(*pg);
    createRole(*pg, role);
    grantReading(storage, role);
    removeEarlierReaders(storage);
}

void letReaderCheckSessions(Storage &storage)
{
    auto *pg = dynamic_cast<PgStorage *>(&storage);
    if (!pg)
        return;
    const QString role = readerRoleName(*pg);
    if (storage.query(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = :r"), roleParam(role))
            .rows.isEmpty())
        return; // made by init once the server's login may create it, with this right
    grantSessionCheck(storage, role);
}

ReaderLogin readerLogin(PgStorage &storage)
{
    const QString role = readerRoleName(storage);
    const QString login = currentLogin(storage);
    const bool tableExists = !single(storage,
                                     QStringLiteral("SELECT to_regclass(:t)::text"),
                                     {{QStringLiteral("t"), FieldType::String, secretTable}})
                                  .isNull();
    const bool roleExists
        = !storage
               .query(QStringLiteral("SELECT 1 FROM pg_roles WHERE rolname = :r"), roleParam(role))
               .rows.isEmpty();
    const QString secret = tableExists ? storedSecret(storage, role) : QString();
    if (secret.isEmpty() || !roleExists)
        throw Exception(
            QStringLiteral(
                "Las consultas de los clientes no se pueden atender: la base de datos no "
                "tiene su rol de lectura %1. Un administrador debe dar al usuario %2 "
                "permiso para crear roles (ALTER ROLE %2 CREATEROLE) y ejecutar "
                "«rulfex-server init --db ...».")
                .arg(role, login));
    if (yes(single(storage,
                   QStringLiteral("SELECT rolsuper OR rolreplication OR rolbypassrls FROM pg_roles "
                                  "WHERE rolname = :r"),
                   roleParam(role))))
        throw Exception(
            QStringLiteral("Las consultas de los clientes no se pueden atender: el rol de lectura "
                           "%1 tiene atributos de superusuario, replicación o BYPASSRLS. Un "
                           "superusuario debe ejecutar ALTER ROLE %1 NOSUPERUSER NOREPLICATION "
                           "NOBYPASSRLS.")
                .arg(role));
    const QStringList open = executableConfined(storage, role);
    if (!open.isEmpty())
        throw Exception(
            QStringLiteral("Las consultas de los clientes no se pueden atender: el rol de lectura "
                           "%1 aún puede ejecutar %2. Un superusuario debe ejecutar "
                           "«rulfex-server init --db ...» o, en esta base de datos, REVOKE "
                           "EXECUTE ON FUNCTION ... FROM PUBLIC para cada función de la lista del "
                           "README.")
                .arg(role,
                     open.mid(0, 3).join(QStringLiteral(", "))
                         + (open.size() > 3 ? QStringLiteral("...") : QString())));
    return {role, secret};
}

QString readerProblem(Storage &storage)
{
    auto *pg = dynamic_cast<PgStorage *>(&storage);
    if (!pg)
        return {};
    try {
        readerLogin(*pg);
    } catch (const Exception &e) {
        return e.message();
    }
    return {};
}

QString readerConnectionRefusal(const QString &role,
                                const QString &database,
                                bool localSocket,
                                const QString &clientAddress,
                                const QString &reason)
{
    const QString line = localSocket
        ? QStringLiteral("local %1 %2 scram-sha-256").arg(database, role)
        : QStringLiteral("host %1 %2 %3 scram-sha-256")
              .arg(database,
                   role,
                   clientAddress.isEmpty()                        ? QStringLiteral("DIRECCIÓN/32")
                       : clientAddress.contains(QLatin1Char('/')) ? clientAddress
                                                                  : clientAddress
                           + (clientAddress.contains(QLatin1Char(':')) ? QStringLiteral("/128")
                                                                       : QStringLiteral("/32")));
    return QStringLiteral("Las consultas de los clientes no se pueden atender: PostgreSQL no deja "
                          "entrar al rol de lectura %1 (%2). Si lo impide pg_hba.conf, un "
                          "administrador debe añadirle, antes de las líneas que lo rechacen, la "
                          "línea «%3» y recargar la configuración (SELECT pg_reload_conf()); si "
                          "rechaza su clave, ejecutar «rulfex-server init --db ...», que la vuelve "
                          "a fijar.")
        .arg(role, reason, line);
}

} // namespace rulfex::server
