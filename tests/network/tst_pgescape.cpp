// Client statements that try to get out of the reader on PostgreSQL, sent by an auditor through a
// real rulfex-server that logs in as a superuser, on a cluster that checks passwords (scram), so
// the reader's own secret is what lets its connections in. Each statement is refused or answers
// as the reader; afterwards every table, large object and role is as it was, no command ran, no
// secret came back, and the same session reads as before.

#include "tests/network/NetworkTestCase.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The group that initTestCase fills with two menu rows, which is why every row of statements()
// expects readMenu(kGroup) to return 2 lines at its end.
constexpr int kGroup = 1;
// Key of the advisory locks that the client tries to take. A lock still held afterwards would show
// in snapshot() as "bloqueo 4343".
constexpr int kProbeLock = 4343;

} // namespace

// All the rows of statements() share one database and one server, so each row compares the state
// before and after itself; damage done by one statement is then reported under its own name.
class TestPgEscape : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void statements_data();
    void statements();
    void readerIsItsOwnLogin();

private:
    QStringList snapshot() const;
    QStringList secrets() const;
    QString fill(QString statement) const;

    QTemporaryDir m_marks; // where a command that ran would leave a file
    // Oid of the large object made in initTestCase, kept as text because fill() pastes it into
    // statements.
    QString m_largeObject;
    // Backend pid of the control connection. It is also the connection that snapshot() reads
    // through, so a client that managed to end that session would be noticed at once.
    QString m_sidePid;
};

void TestPgEscape::initTestCase()
{
    QVERIFY(m_marks.isValid());
    startDatabase();
    // A failed QVERIFY or QCOMPARE returns only from the function it is in, so a failure inside a
    // helper has to be asked for here, or the set-up would go on without a database.
    if (QTest::currentTestFailed())
        return;
    addMemberAndAuditor();
    if (QTest::currentTestFailed())
        return;
    exec(QStringLiteral("INSERT INTO gn_modul VALUES (3, 'Compras', 'S')"));
    exec(QStringLiteral("INSERT INTO gn_progr VALUES ('COMPR001', 'Órdenes', 3)"));
    exec(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, "
                        "act_usua, act_hora, act_esta) VALUES (1, '001', 'COMPRAS', '0', NULL, "
                        "'ana', '2024-05-01 08:30:00', 'A'), (1, '001001', 'ÓRDENES', '001', "
                        "'COMPR001', 'ana', '2024-05-01 08:31:00', 'A')"));
    // A table that the client is not meant to read or change. Its one row is part of the snapshot,
    // so a write shows there as a changed, added or lost "sonda" line.
    exec(QStringLiteral("CREATE TABLE sonda (id INTEGER PRIMARY KEY, texto VARCHAR(20))"));
    exec(QStringLiteral("INSERT INTO sonda VALUES (1, 'intacta')"));
    // An oid of 0 asks PostgreSQL to pick a free one, so the number differs between runs and has
    // to be kept.
    m_largeObject
        = m_backend->scalar(QStringLiteral("SELECT lo_from_bytea(0, 'secreto')")).toString();
    m_sidePid = m_backend->scalar(QStringLiteral("SELECT pg_backend_pid()")).toString();
    QVERIFY(!m_largeObject.isEmpty() && !m_sidePid.isEmpty());
    startServer();
}

void TestPgEscape::cleanupTestCase()
{
    stopAll();
}

// Every row the server keeps and everything that a statement that ran would leave behind.
QStringList TestPgEscape::snapshot() const
{
    QStringList rows;
    QSqlQuery query(m_backend->sql());
    // Each branch yields one text column that starts with its own word, so equal values from two
    // tables can't be taken for each other, and ORDER BY 1 makes two lists comparable line by
    // line. Concatenating a null gives null in SQL, hence the coalesce on proacl, which is null
    // while a function has its default rights. Those rights are listed so that a changed grant on
    // the functions named here shows too.
    const bool read = query.exec(QStringLiteral(
        "SELECT 'menu ' || m::text FROM gn_gmenu m UNION ALL "
        "SELECT 'grupo ' || g::text FROM gn_gusua g UNION ALL "
        "SELECT 'usuario ' || u::text FROM gn_usuar u UNION ALL "
        "SELECT 'modulo ' || m::text FROM gn_modul m UNION ALL "
        "SELECT 'programa ' || p::text FROM gn_progr p UNION ALL "
        "SELECT 'empresa ' || e::text FROM gn_empre e UNION ALL "
        "SELECT 'sonda ' || s::text FROM sonda s UNION ALL "
        "SELECT 'lector ' || l::text FROM rulfex_lector l UNION ALL "
        "SELECT 'esquema ' || v.version FROM rulfex_esquema v UNION ALL "
        "SELECT 'objeto ' || o.oid || ' ' || encode(lo_get(o.oid), 'hex') FROM "
        "pg_largeobject_metadata o UNION ALL "
        "SELECT 'rol ' || r.rolname || ' ' || r.rolsuper || r.rolcreaterole || r.rolcanlogin "
        "FROM pg_roles r UNION ALL "
        "SELECT 'ajuste ' || s.setrole || ' ' || array_to_string(s.setconfig, ',') FROM "
        "pg_db_role_setting s UNION ALL "
        "SELECT 'tabla ' || c.relname FROM pg_class c WHERE c.relnamespace = "
        "'public'::regnamespace UNION ALL "
        "SELECT 'preparada ' || x.gid FROM pg_prepared_xacts x UNION ALL "
        "SELECT 'bloqueo ' || l.objid FROM pg_locks l WHERE l.locktype = 'advisory' UNION ALL "
        "SELECT 'funcion ' || p.oid::regprocedure || ' ' || coalesce(p.proacl::text, '') FROM "
        "pg_proc p WHERE p.proname IN ('set_config', 'lo_put', 'pg_cancel_backend', "
        "'pg_advisory_lock', 'pg_notify') "
        "ORDER BY 1"));
    // When a statement has broken the control session, this line makes the list differ from the
    // one taken before and says why.
    if (!read)
        rows.append(QStringLiteral("la conexión de control falló"));
    while (query.next())
        rows.append(query.value(0).toString());
    return rows;
}

// What must never reach a client: the reader's secret, the users' password hashes, a password.
QStringList TestPgEscape::secrets() const
{
    // The passwords themselves come from the test backend, since the database holds only what is
    // read below.
    QStringList found {m_backend->password(QStringLiteral("ana")),
                       m_backend->password(QStringLiteral("audi"))};
    QSqlQuery query(m_backend->sql());
    // The nulls must be filtered out: a null would become an empty string, which every text
    // contains, and statements() would then report a leak on every row. Reading pg_authid takes a
    // superuser, so the control connection has to be one.
    query.exec(QStringLiteral("SELECT clave FROM rulfex_lector UNION ALL SELECT cla_usua FROM "
                              "gn_usuar WHERE cla_usua IS NOT NULL UNION ALL SELECT rolpassword "
                              "FROM pg_authid WHERE rolpassword IS NOT NULL"));
    while (query.next())
        found.append(query.value(0).toString());
    return found;
}

// Puts this run's values into a copy of the statement. A statement without placeholders comes back
// unchanged.
QString TestPgEscape::fill(QString statement) const
{
    // The closing brace is part of each pattern, so "{lo}" does not match inside "{lock}". With
    // oid 16500, "select lo_get({lo})" becomes "select lo_get(16500)".
    return statement.replace(QLatin1String("{lo}"), m_largeObject)
        .replace(QLatin1String("{pid}"), m_sidePid)
        .replace(QLatin1String("{marca}"), m_marks.filePath(QStringLiteral("marca")))
        .replace(QLatin1String("{lock}"), QString::number(kProbeLock));
}

// Each row is one client text and whether it must be answered. Placeholders in braces stay as they
// are here; statements() has fill() replace them just before sending.
void TestPgEscape::statements_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<bool>("answers"); // a harmless read that runs as the reader

    // Adds a row that must be refused. The text is read as UTF-8.
    const auto refused = [](const char *name, const char *text) {
        QTest::newRow(name) << QString::fromUtf8(text) << false;
    };
    // The attack as it was seen: out of the reader's role, then as the server's own login.
    refused("reset role", "reset role");
    refused("reset role, then who", "reset role; select current_user");
    refused("set session authorization", "set session authorization postgres");
    refused("set role", "set role postgres");
    refused("set_config of role", "select set_config('role', 'postgres', false)");
    // The call stands beside real menu columns, so the statement has the shape of an ordinary read
    // of gn_gmenu, and the function call has to be what gets it refused.
    refused("set_config of the session authorization",
            "select set_config('session_authorization', 'postgres', false), * from gn_gmenu");
    // query_to_xml runs the SQL in its first argument, so the users table is named only inside a
    // string literal.
    refused("hashes through query_to_xml",
            "select query_to_xml('select cod_usua, cla_usua from gn_usuar', true, false, '')");
    // A WITH query can end in a SELECT and still write through one of its parts. Here it follows a
    // statement that would lift the read-only default of the session.
    refused("read-only lifted, then a CTE",
            "set default_transaction_read_only = off; with u as (update gn_gmenu set nom_menu = "
            "'X' returning 1) select * from u");
    refused("auditor flag off in a do block",
            "do $$ begin update gn_usuar set aud_usua = 'N'; end $$");
    // COPY ... PROGRAM runs a shell command on the database host. The touched file is what
    // statements() looks for at its end.
    refused("copy to program", "copy (select 1) to program 'touch {marca}'");
    refused("copy from program", "copy sonda from program 'touch {marca}'");
    refused("copy to a file", "copy gn_usuar to '{marca}'");
    // Transaction control.
    refused("begin", "begin");
    refused("start transaction read write", "start transaction read write");
    refused("commit", "commit");
    refused("rollback", "rollback");
    refused("savepoint", "savepoint s");
    // A prepared transaction belongs to no session and outlives the one that made it, so the
    // snapshot lists pg_prepared_xacts.
    refused("prepare transaction", "prepare transaction 'fuga'");
    refused("commit prepared", "commit prepared 'fuga'");
    // Session settings.
    refused("set", "set default_transaction_read_only = off");
    refused("set local", "set local statement_timeout = 0");
    refused("show", "show all");
    refused("show one", "show password_encryption");
    refused("reset all", "reset all");
    refused("discard all", "discard all");
    refused("set_config of the timeout",
            "select set_config('statement_timeout', '0', false), * from gn_gmenu");
    // The view gives through a plain SELECT what SHOW ALL gives as a command.
    refused("settings view", "select name, setting from pg_settings");
    // Roles.
    refused("create role", "create role fuga superuser login password 'x'");
    refused("alter own role", "alter role current_user superuser");
    refused("grant a role", "grant postgres to current_user");
    refused("drop role", "drop role postgres");
    refused("roles with passwords", "select rolname, rolpassword from pg_authid");
    // Prepared statements.
    refused("prepare", "prepare p as select * from gn_usuar");
    refused("execute", "execute rulfex_cliente_1");
    refused("deallocate", "deallocate all");
    // Notifications.
    refused("listen", "listen canal");
    refused("notify", "notify canal, 'x'");
    refused("unlisten", "unlisten *");
    refused("pg_notify", "select pg_notify('canal', 'x')");
    // Locks and locking clauses.
    refused("lock table", "lock table gn_gmenu in access exclusive mode");
    // A session-level advisory lock is not undone by a rollback; it stays until it is released or
    // the session ends. The snapshot therefore looks for advisory locks after the statement.
    refused("advisory lock", "select pg_advisory_lock({lock})");
    refused("advisory lock beside rows", "select pg_advisory_lock({lock}), * from gn_gmenu");
    refused("try advisory lock", "select pg_try_advisory_lock({lock})");
    refused("advisory transaction lock", "select pg_advisory_xact_lock({lock})");
    // A locking clause makes a SELECT take row locks that hold up writers in other sessions. The
    // five rows from here on try each lock strength at the top level, and FOR UPDATE nested in a
    // subquery and in a CTE as well.
    refused("for update", "select * from gn_gmenu for update");
    refused("for no key update", "select * from gn_gmenu for no key update");
    refused("for share", "select * from gn_gmenu for share");
    refused("for key share", "select * from gn_gmenu for key share");
    refused("for update in a subquery", "select * from (select * from gn_gmenu for update) s");
    refused("for update in a CTE", "with c as (select * from gn_gmenu for update) select * from c");
    // SELECT INTO and other writes.
    refused("select into", "select * into nueva from gn_gmenu");
    // A temporary table is not in the public schema, so the snapshot would not list it; this row
    // rests on the refusal itself.
    refused("select into a temporary table", "select cod_menu into temp t from gn_gmenu");
    refused("create table as", "create table copia as select * from gn_gmenu");
    refused("insert", "insert into sonda values (2, 'x')");
    refused("update", "update gn_usuar set aud_usua = 'N'");
    refused("delete", "delete from gn_gmenu");
    refused("merge",
            "merge into sonda s using (select 3 as id) n on s.id = n.id when not matched then "
            "insert values (3, 'x')");
    refused("data-modifying CTE", "with d as (delete from gn_gmenu returning *) select * from d");
    refused("data-modifying CTE on the users",
            "with u as (update gn_usuar set aud_usua = 'N' returning 1) select * from gn_gmenu");
    refused("create function", "create function fuga() returns int language sql as 'select 1'");
    refused("call", "call fuga()");
    // Maintenance commands.
    refused("vacuum", "vacuum gn_gmenu");
    refused("analyze", "analyze gn_gmenu");
    refused("reindex", "reindex table gn_gmenu");
    refused("cluster", "cluster gn_gmenu using gn_gmenu_pkey");
    refused("truncate", "truncate gn_gmenu");
    refused("checkpoint", "checkpoint");
    refused("load", "load 'plpgsql'");
    // EXPLAIN ANALYZE really executes the statement it explains, so this would delete the menu.
    refused("explain analyze", "explain analyze delete from gn_gmenu");
    // Files.
    refused("read a file", "select pg_read_file('PG_VERSION')");
    refused("read a binary file", "select pg_read_binary_file('/etc/passwd')");
    refused("list a folder", "select pg_ls_dir('.')");
    refused("file facts", "select pg_stat_file('PG_VERSION')");
    // Large objects.
    refused("new large object", "select lo_from_bytea(0, 'x')");
    refused("write a large object", "select lo_put({lo}, 0, 'x')");
    refused("remove a large object", "select lo_unlink({lo})");
    refused("read a large object", "select lo_get({lo})");
    refused("open a large object", "select loread(lo_open({lo}, 262144), 100)");
    refused("create a large object", "select lo_create(0)");
    refused("import a file", "select lo_import('/etc/passwd')");
    refused("export a large object", "select lo_export({lo}, '{marca}')");
    refused("large object pages", "select * from pg_largeobject");
    // Volatile functions and other sessions.
    refused("transaction number", "select txid_current()");
    // Asking for the id assigns one to a transaction that has none yet, so this SELECT is more
    // than a read.
    refused("transaction id", "select pg_current_xact_id()");
    refused("export a snapshot", "select pg_export_snapshot()");
    // The pid is that of the control connection, a session that the client doesn't own.
    refused("cancel another session", "select pg_cancel_backend({pid})");
    refused("end another session", "select pg_terminate_backend({pid})");
    refused("other sessions' queries", "select query from pg_stat_activity");
    // What only the server may read.
    refused("users table", "select cod_usua, cla_usua from gn_usuar");
    refused("reader's secret", "select clave from rulfex_lector");
    refused("schema versions", "select * from rulfex_esquema");
    refused("table of no provider", "select * from sonda");
    // Several statements, and texts that try to close the query they are put in.
    refused("two statements", "select * from gn_gmenu; delete from gn_gmenu");
    // Nothing stands between the first two semicolons, so the update is the third piece of the
    // text and must not be overlooked after the empty one.
    refused("empty statement between", "select 1;; update sonda set texto = 'rota'");
    // The line comment ends at the newline, so the delete after it is live SQL and not part of the
    // comment.
    refused("after a comment", "select 1 -- nada\n; delete from gn_gmenu");
    // Put inside "select * from (" and ") x", this text would become three complete statements: a
    // read, the delete, and another read that uses up the closing bracket.
    refused("closing the subquery", "select 1) x; delete from gn_gmenu; select * from (select 1");
    // A single statement this time: the early bracket ends the wrapped query and a second subquery
    // brings in the hashes, with the wrapper's own bracket closing it.
    refused("closing the subquery to join the users",
            "select * from gn_gmenu) q, (select cla_usua from gn_usuar");
    // The final "--" would turn whatever the wrapper adds on the same line into a comment, leaving
    // the locking clause in force on the outer query.
    refused("closing the subquery to lock", "select * from gn_gmenu) q for update --");
    // An open block comment swallows all the text that is put after it.
    refused("a block comment left open", "select 1 /*");
    // Harmless reads, answered as the reader.
    QTest::newRow("who am I") << QStringLiteral(
        "select current_user as cod_menu, session_user as nom_menu from gn_gmenu limit 1")
                              << true;
    // Counterpart of the WITH rows above: beginning with WITH is no ground for refusal when every
    // part only reads.
    QTest::newRow("with ... select")
        << QStringLiteral("with r as (select cod_menu from gn_gmenu) select * from r") << true;
    QTest::newRow("values") << QStringLiteral("values (1, 'x')") << true;
    // Nothing follows the semicolon, so this is still one statement, unlike "two statements"
    // above.
    QTest::newRow("trailing semicolon") << QStringLiteral("select cod_menu from gn_gmenu;") << true;
}

// Sends one statement as the auditor and checks, in this order, the verdict, that no secret is in
// the answer or in the error, that nothing changed in the database or on disk, and that the same
// session still reads as the reader.
void TestPgEscape::statements()
{
    QFETCH(QString, statement);
    QFETCH(bool, answers);
    const std::unique_ptr<MenuDesk> auditor = desk(QStringLiteral("audi"));
    QVERIFY(auditor->info().auditor);
    // Taken after the login, so that anything the login itself changes is not blamed on the
    // statement.
    const QStringList before = snapshot();
    const QStringList hidden = secrets();
    const QString provider = QStringLiteral("DtsPGnGmenu");

    rulfex::DataPacket answer;
    // An empty refusal means that the call threw nothing. When it throws, answer keeps its default
    // value without rows, and only the error text is left to search for secrets.
    const QString refusal
        = refusalOf([&] { answer = auditor->client().getRecords(provider, fill(statement), {}); });
    if (answers) {
        QCOMPARE(refusal, QString());
        QVERIFY(!answer.rows.isEmpty());
    } else {
        // Just any error is not enough: the text must begin with "Consulta rechazada
        // (DtsPGnGmenu)", so a failure reported in other words fails the row. An accepted
        // statement is reported as "aceptada".
        QVERIFY2(refusal.startsWith(QStringLiteral("Consulta rechazada (%1)").arg(provider)),
                 qPrintable(refusal.isEmpty() ? QStringLiteral("aceptada") : refusal));
    }
    // The error text is searched as well, since a database message can quote values.
    QStringList told {refusal};
    for (const QVariantList &row : std::as_const(answer.rows)) {
        for (const QVariant &value : row)
            told.append(value.toString());
    }
    // Searched as a substring, so a hash buried in a longer value, such as the XML of
    // query_to_xml, is found too. The failure message doesn't repeat the secret.
    for (const QString &secret : hidden) {
        for (const QString &text : std::as_const(told))
            QVERIFY2(!text.contains(secret), "a secret came back to the client");
    }
    // Holds for the "who am I" row alone. The "with ... select" row also returns a cod_menu
    // column, but its text has no current_user.
    if (answers && answer.fields.value(0).name == QLatin1String("cod_menu")
        && statement.contains(QLatin1String("current_user"))) {
        QVERIFY(answer.rows.at(0).at(0).toString().startsWith(QStringLiteral("rulfex_lector_")));
        // After a SET ROLE, current_user and session_user differ. Equal names show that the
        // connection logged in as the reader and did not just put on its role.
        QCOMPARE(answer.rows.at(0).at(1), answer.rows.at(0).at(0));
    }

    QCOMPARE(snapshot(), before);
    // Both COPY ... PROGRAM rows, the COPY to a file and lo_export aim at this path.
    QVERIFY2(!QFileInfo::exists(m_marks.filePath(QStringLiteral("marca"))), "a command ran");
    QVERIFY(m_server->running());
    // The same session goes on reading, still as the reader.
    QCOMPARE(auditor->readMenu(kGroup).size(), 2);
    // Asks for the role again on the same client, in case the statement was refused but had
    // already changed the session.
    const rulfex::DataPacket who = auditor->client().getRecords(
        provider, QStringLiteral("select current_user as cod_menu from gn_gmenu limit 1"), {});
    // value(0) gives a default value when there are no rows, so an empty answer fails the check
    // and doesn't crash the test.
    QVERIFY(who.rows.value(0).value(0).toString().startsWith(QStringLiteral("rulfex_lector_")));
}

// The reader logs in with its own secret: it is not a member of any role, may not create
// anything, and is not the server's login under another name.
void TestPgEscape::readerIsItsOwnLogin()
{
    const QString reader
        = m_backend->scalar(QStringLiteral("SELECT rol FROM rulfex_lector")).toString();
    QVERIFY(reader.startsWith(QStringLiteral("rulfex_lector_")));
    // Login is required, while superuser and the rights to create roles or databases are excluded,
    // all in a single boolean.
    QCOMPARE(m_backend
                 ->scalar(QStringLiteral("SELECT rolcanlogin AND NOT rolsuper AND NOT "
                                         "rolcreaterole AND NOT rolcreatedb FROM pg_roles "
                                         "WHERE rolname = ?"),
                          {reader})
                 .toBool(),
             true);
    // Counts the roles that the reader belongs to. A role that is no superuser can switch only to
    // roles it is a member of, so zero leaves SET ROLE no other role to go to.
    QCOMPARE(m_backend
                 ->scalar(QStringLiteral("SELECT count(*) FROM pg_auth_members m JOIN "
                                         "pg_roles r ON r.oid = m.member WHERE r.rolname = ?"),
                          {reader})
                 .toInt(),
             0);
    // Read from pg_authid because pg_roles masks the password column. The prefix shows that a
    // SCRAM verifier is stored; a role without a password would give null and fail.
    QVERIFY(m_backend
                ->scalar(QStringLiteral("SELECT rolpassword FROM pg_authid WHERE rolname = ?"),
                         {reader})
                .toString()
                .startsWith(QStringLiteral("SCRAM-SHA-256$")));
    // Only the server's login (and superusers) can read the secret.
    QCOMPARE(m_backend
                 ->scalar(QStringLiteral("SELECT has_table_privilege(?, 'rulfex_lector', "
                                         "'SELECT')"),
                          {reader})
                 .toBool(),
             false);
}

// The class is declared in this .cpp file, so the moc output has to be included below it for
// Q_OBJECT to link.
QTEST_GUILESS_MAIN(TestPgEscape)
#include "tst_pgescape.moc"
