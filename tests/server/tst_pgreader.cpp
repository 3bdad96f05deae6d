// The reader role of a PostgreSQL database: one per database, its secret set once, the earlier
// design's roles taken away, and the refusals that tell an administrator what is missing when the
// server's login may not make it or pg_hba.conf keeps it out.

#include "server/PgReaderRole.h"
#include "server/PgStorage.h"
#include "server/Schema.h"
#include "server/SchemaUpgrade.h"

#include "tests/support/PgCluster.h"
#include "tests/support/Refusal.h"

#include <QTest>

using namespace rulfex::server;

namespace {

const QStringList kMenu {QStringLiteral("gn_gmenu")};
const QString kProvider = QStringLiteral("DtsPGnGmenu");

QString text(Storage &storage, const QString &statement)
{
    return storage.query(statement).rows.value(0).value(0).toString();
}

QString menuRead(Storage &storage)
{
    return refusalOf([&] {
        storage.clientSelect(QStringLiteral("select cod_menu from gn_gmenu"), {}, kMenu, kProvider);
    });
}

} // namespace

class TestPgReader : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void eachDatabaseHasItsOwnReader();
    void secretIsSetOnce();
    void earlierReadersAreTakenAway();
    void loginWithoutRightsIsToldWhatToGrant();
    void readerKeptOutByPgHba();
    void secretIsWhatLetsTheReaderIn();
    void readerGivenTooMuch_data();
    void readerGivenTooMuch();

private:
    std::unique_ptr<PgStorage> database(const QString &name, const QString &url = {});

    std::unique_ptr<PgCluster> m_cluster;
    std::unique_ptr<PgStorage> m_admin; // the superuser on the cluster's first database
};

void TestPgReader::initTestCase()
{
    m_cluster = std::make_unique<PgCluster>();
    QString error;
    QVERIFY2(m_cluster->start(error), qPrintable(error));
    m_admin = std::make_unique<PgStorage>(m_cluster->url(QStringLiteral("postgres")));
}

void TestPgReader::cleanupTestCase()
{
    m_admin.reset();
    m_cluster.reset();
}

std::unique_ptr<PgStorage> TestPgReader::database(const QString &name, const QString &url)
{
    QString error;
    if (!m_cluster->createDatabase(name, error))
        qFatal("%s", qPrintable(error));
    return std::make_unique<PgStorage>(url.isEmpty() ? m_cluster->url(name) : url);
}

void TestPgReader::eachDatabaseHasItsOwnReader()
{
    const auto first = database(QStringLiteral("uno"));
    const auto second = database(QStringLiteral("dos"));
    ensureSchema(*first);
    ensureSchema(*second);
    first->execute(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu) VALUES (1, '001')"));
    const QString firstReader = readerRoleName(*first);
    const QString secondReader = readerRoleName(*second);
    QVERIFY(firstReader != secondReader);
    QVERIFY(firstReader.toUtf8().size() <= 63);
    QCOMPARE(
        first->clientSelect("select current_user, cod_menu from gn_gmenu", {}, kMenu, kProvider)
            .rows,
        (QList<QVariantList> {{firstReader, QStringLiteral("001")}}));
    QCOMPARE(
        second->clientSelect("select session_user from gn_gmenu", {}, kMenu, kProvider).rows.size(),
        0);
    // A reader may not even connect to the other database's tables.
    QCOMPARE(text(*first,
                  QStringLiteral("SELECT has_table_privilege('%1', 'gn_gmenu', 'SELECT')")
                      .arg(secondReader)),
             QStringLiteral("f"));
}

void TestPgReader::secretIsSetOnce()
{
    const auto storage = database(QStringLiteral("una_vez"));
    ensureSchema(*storage);
    const QString secret = text(*storage, QStringLiteral("SELECT rol || clave FROM rulfex_lector"));
    const QString hash
        = text(*storage,
               QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'")
                   .arg(readerRoleName(*storage)));
    QVERIFY(hash.startsWith(QStringLiteral("SCRAM-SHA-256$")));
    QVERIFY(!hash.contains(secret.mid(readerRoleName(*storage).size())));
    ensureSchema(*storage);
    upgradeSchema(*storage);
    QCOMPARE(text(*storage, QStringLiteral("SELECT rol || clave FROM rulfex_lector")), secret);
    QVERIFY(text(*storage,
                 QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = '%1'")
                     .arg(readerRoleName(*storage)))
                .startsWith(QStringLiteral("SCRAM-SHA-256$")));
    // Another server process of the database opens reader connections with the same secret.
    PgStorage other(m_cluster->url(QStringLiteral("una_vez")));
    QCOMPARE(menuRead(other), QString());
    QCOMPARE(menuRead(*storage), QString());

    // A password changed by hand keeps the reader out until init sets the same secret again.
    m_admin->execute(
        QStringLiteral("ALTER ROLE %1 PASSWORD 'cambiada-a-mano'").arg(readerRoleName(*storage)));
    PgStorage changed(m_cluster->url(QStringLiteral("una_vez")));
    QVERIFY(menuRead(changed).contains(QStringLiteral("rulfex-server init")));
    ensureSchema(*storage);
    QCOMPARE(text(*storage, QStringLiteral("SELECT rol || clave FROM rulfex_lector")), secret);
    QCOMPARE(menuRead(changed), QString());
}

// Databases made before had NOLOGIN roles per set of tables, taken by the server's login with SET
// ROLE. Their rights in the upgraded database go; a role still used by another database stays until
// that one is upgraded too.
void TestPgReader::earlierReadersAreTakenAway()
{
    const auto first = database(QStringLiteral("antes_uno"));
    const auto second = database(QStringLiteral("antes_dos"));
    for (PgStorage *storage : {first.get(), second.get()}) {
        for (const char *table :
             {"gn_gusua", "gn_gmenu", "gn_modul", "gn_progr", "gn_empre", "gn_usuar"}) {
            storage->execute(
                QStringLiteral("CREATE TABLE %1 (x INTEGER)").arg(QLatin1String(table)));
        }
        storage->execute(QStringLiteral("DROP TABLE gn_gmenu"));
        storage->execute(QStringLiteral(
            "CREATE TABLE gn_gmenu (cod_gusu SMALLINT NOT NULL, cod_menu VARCHAR(20) COLLATE \"C\" "
            "NOT NULL, nom_menu VARCHAR(40) COLLATE \"C\", cod_nodo VARCHAR(20) COLLATE \"C\", "
            "cod_prog VARCHAR(8) COLLATE \"C\", act_usua VARCHAR(8) COLLATE \"C\", act_hora "
            "TIMESTAMP(3), act_esta VARCHAR(1) COLLATE \"C\", PRIMARY KEY (cod_gusu, cod_menu))"));
    }
    m_admin->execute(QStringLiteral("CREATE ROLE rulfex_lee_gn_gmenu NOLOGIN"));
    m_admin->execute(QStringLiteral("CREATE ROLE rulfex_lee_gn_gusua NOLOGIN"));
    m_admin->execute(
        QStringLiteral("GRANT rulfex_lee_gn_gmenu, rulfex_lee_gn_gusua TO CURRENT_USER"));
    first->execute(QStringLiteral("GRANT SELECT ON gn_gmenu TO rulfex_lee_gn_gmenu"));
    first->execute(QStringLiteral("GRANT SELECT ON gn_gusua TO rulfex_lee_gn_gusua"));
    second->execute(QStringLiteral("GRANT SELECT ON gn_gmenu TO rulfex_lee_gn_gmenu"));
    first->execute(QStringLiteral(
        "REVOKE EXECUTE ON FUNCTION pg_catalog.set_config(text, text, boolean) FROM PUBLIC"));
    const auto roleCount = [this](const QString &role) {
        return text(*m_admin,
                    QStringLiteral("SELECT count(*) FROM pg_roles WHERE rolname = '%1'").arg(role))
            .toInt();
    };

    upgradeSchema(*first);
    QCOMPARE(roleCount(QStringLiteral("rulfex_lee_gn_gusua")), 0); // used nowhere else
    QCOMPARE(roleCount(QStringLiteral("rulfex_lee_gn_gmenu")), 1); // still read in the second
    QCOMPARE(
        text(*first, "SELECT has_table_privilege('rulfex_lee_gn_gmenu', 'gn_gmenu', 'SELECT')"),
        QStringLiteral("f"));
    QCOMPARE(text(*first,
                  "SELECT count(*) FROM pg_auth_members m JOIN pg_roles r ON r.oid = m.roleid "
                  "WHERE r.rolname = 'rulfex_lee_gn_gmenu' AND m.member = (SELECT oid FROM "
                  "pg_roles WHERE rolname = CURRENT_USER)"),
             QStringLiteral("0"));
    // The set_config revocation is kept, with the grant back to the server's login.
    QCOMPARE(text(*first,
                  QStringLiteral("SELECT has_function_privilege('%1', "
                                 "'pg_catalog.set_config(text, text, boolean)', 'EXECUTE')")
                      .arg(readerRoleName(*first))),
             QStringLiteral("f"));
    QCOMPARE(menuRead(*first), QString());

    upgradeSchema(*second);
    QCOMPARE(roleCount(QStringLiteral("rulfex_lee_gn_gmenu")), 0);
    QCOMPARE(menuRead(*second), QString());
}

// A login that may not create roles makes the tables and is refused client statements with what
// to grant; once it may, what only a superuser can revoke is named; run by a superuser, all is
// done.
void TestPgReader::loginWithoutRightsIsToldWhatToGrant()
{
    m_admin->execute(QStringLiteral("CREATE ROLE dueno LOGIN PASSWORD 'clave-de-prueba'"));
    QString error;
    QVERIFY2(m_cluster->createDatabase(QStringLiteral("propia"), error), qPrintable(error));
    m_admin->execute(QStringLiteral("ALTER DATABASE propia OWNER TO dueno"));
    QString url = m_cluster->url(QStringLiteral("propia"));
    url.replace(QLatin1String("postgresql://postgres@"),
                QLatin1String("postgresql://dueno:clave-de-prueba@"));
    // Tables created by the owner, as a real installation's login would.
    {
        PgStorage owner(url);
        owner.execute(QStringLiteral("GRANT CREATE ON SCHEMA public TO dueno"));
    }
    m_admin->execute(QStringLiteral("SELECT 1")); // the superuser's connection stays usable

    PgStorage owner(url);
    ensureSchema(owner);
    QCOMPARE(storedSchemaVersion(owner), currentSchemaVersion());
    QString refusal = menuRead(owner);
    QVERIFY2(refusal.contains(QStringLiteral("ALTER ROLE dueno CREATEROLE")), qPrintable(refusal));
    QCOMPARE(readerProblem(owner), refusal); // what init and upgrade warn about

    m_admin->execute(QStringLiteral("ALTER ROLE dueno CREATEROLE"));
    ensureSchema(owner);
    PgStorage withRole(url);
    refusal = menuRead(withRole);
    QVERIFY2(refusal.contains(QStringLiteral("REVOKE EXECUTE ON FUNCTION"))
                 && refusal.contains(QStringLiteral("Un superusuario")),
             qPrintable(refusal));

    PgStorage superuser(m_cluster->url(QStringLiteral("propia")));
    ensureSchema(superuser);
    PgStorage confined(url);
    QCOMPARE(menuRead(confined), QString());
    // What the superuser took from PUBLIC went back to the database's owner, not to the reader.
    for (const QString &role : {QStringLiteral("dueno"), readerRoleName(confined)}) {
        QCOMPARE(text(confined,
                      QStringLiteral("SELECT has_function_privilege('%1', "
                                     "'pg_catalog.lo_unlink(oid)', 'EXECUTE')")
                          .arg(role)),
                 role == QLatin1String("dueno") ? QStringLiteral("t") : QStringLiteral("f"));
    }
    // The owner upgrades again on its own, under the lock it was given back.
    PgStorage again(url);
    upgradeSchema(again);
    ensureSchema(again);
    QCOMPARE(menuRead(again), QString());
}

void TestPgReader::readerKeptOutByPgHba()
{
    const auto storage = database(QStringLiteral("sin_paso"));
    ensureSchema(*storage);
    const QString reader = readerRoleName(*storage);
    QString error;
    QVERIFY2(m_cluster->setLeadingHbaLines({QStringLiteral("local sin_paso %1 reject").arg(reader)},
                                           error),
             qPrintable(error));
    PgStorage refused(m_cluster->url(QStringLiteral("sin_paso")));
    const QString refusal = menuRead(refused);
    QVERIFY2(m_cluster->setLeadingHbaLines({}, error), qPrintable(error));
    QVERIFY2(
        refusal.contains(QStringLiteral("pg_hba.conf"))
            && refusal.contains(QStringLiteral("«local sin_paso %1 scram-sha-256»").arg(reader)),
        qPrintable(refusal));
    // Let in again, the same storage opens its reader connection at the next statement.
    QCOMPARE(menuRead(refused), QString());
}

// The cluster checks passwords: with another secret in its table the reader is not let in.
void TestPgReader::secretIsWhatLetsTheReaderIn()
{
    QCOMPARE(text(*m_admin,
                  QStringLiteral("SELECT count(*) FROM pg_hba_file_rules WHERE auth_method <> "
                                 "'scram-sha-256'")),
             QStringLiteral("0"));
    const auto storage = database(QStringLiteral("con_clave"));
    ensureSchema(*storage);
    const QString secret = text(*storage, QStringLiteral("SELECT clave FROM rulfex_lector"));
    storage->execute(QStringLiteral("UPDATE rulfex_lector SET clave = 'otra-clave'"));
    PgStorage wrong(m_cluster->url(QStringLiteral("con_clave")));
    const QString refusal = menuRead(wrong);
    QVERIFY2(refusal.contains(QStringLiteral("no deja entrar al rol de lectura")),
             qPrintable(refusal));
    QVERIFY(!refusal.contains(QStringLiteral("otra-clave")));
    storage->execute(QStringLiteral("UPDATE rulfex_lector SET clave = :c"),
                     {{QStringLiteral("c"), rulfex::FieldType::String, secret}});
    QCOMPARE(menuRead(wrong), QString());
}

void TestPgReader::readerGivenTooMuch_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::newRow("superuser") << "SUPERUSER";
    QTest::newRow("replication") << "REPLICATION";
    QTest::newRow("row security bypassed") << "BYPASSRLS";
    QTest::newRow("creates roles") << "CREATEROLE";
    QTest::newRow("creates databases") << "CREATEDB";
}

// An administrator's mistake on the reader is refused, and init takes it back.
void TestPgReader::readerGivenTooMuch()
{
    QFETCH(QString, attribute);
    const QString name = QStringLiteral("demasiado_") + attribute.toLower();
    const auto storage = database(name);
    ensureSchema(*storage);
    const QString reader = readerRoleName(*storage);
    m_admin->execute(QStringLiteral("ALTER ROLE %1 %2").arg(reader, attribute));
    const bool checked = attribute == QLatin1String("SUPERUSER")
        || attribute == QLatin1String("REPLICATION") || attribute == QLatin1String("BYPASSRLS");
    if (checked) {
        PgStorage refused(m_cluster->url(name));
        const QString refusal = menuRead(refused);
        QVERIFY2(refusal.contains(QStringLiteral("ALTER ROLE %1 NOSUPERUSER").arg(reader)),
                 qPrintable(refusal));
    }
    ensureSchema(*storage);
    QCOMPARE(text(*storage,
                  QStringLiteral("SELECT rolsuper OR rolreplication OR rolbypassrls OR "
                                 "rolcreaterole OR rolcreatedb FROM pg_roles WHERE rolname = '%1'")
                      .arg(reader)),
             QStringLiteral("f"));
    PgStorage confined(m_cluster->url(name));
    QCOMPARE(menuRead(confined), QString());
}

QTEST_GUILESS_MAIN(TestPgReader)
#include "tst_pgreader.moc"
