// libpq's English reasons for a connection that failed, told to users in Spanish.

#include "server/PgConnectionFailure.h"

#include <QTest>

using rulfex::server::PgFailure;

// Passes sample libpq messages, some with a SQLSTATE, through the three functions that interpret a
// failed connection. For each row, pgFailureOf must give the expected kind, pgConnectionGone must
// agree with that kind, and pgOpenFailureText must give a text with the common Spanish opening and
// the expected reason. The functions get nothing but the two strings, so no server is needed.
class TestPgConnectionFailure : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void failuresAreToldInSpanish_data();
    void failuresAreToldInSpanish();
};

void TestPgConnectionFailure::failuresAreToldInSpanish_data()
{
    QTest::addColumn<QString>("libpq");
    QTest::addColumn<QString>("sqlState");
    QTest::addColumn<PgFailure>("failure");
    QTest::addColumn<QString>("told");
    const QString full = QStringLiteral("no admite más conexiones");
    const QString starting = QStringLiteral("se está iniciando o deteniendo");
    const QString unreachable = QStringLiteral("no hay conexión con el servidor de base de datos");
    // The opening "connection to server on socket ... failed:" also appears in the missing-socket
    // case below, which is of another kind, so only what follows it can decide. With no SQLSTATE
    // here, the wording is all there is to go by.
    QTest::newRow("too many clients")
        << "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: FATAL:  sorry, too "
           "many clients already"
        << QString() << PgFailure::TooManyClients << full;
    QTest::newRow("slots reserved") << "FATAL:  remaining connection slots are reserved for roles "
                                       "with the SUPERUSER attribute"
                                    << QString() << PgFailure::TooManyClients << full;
    // Here the SQLSTATE comes along too; 53300 is PostgreSQL's code for too many connections. The
    // kind is the same as in the two rows above, which have only the text.
    QTest::newRow("role's connection limit")
        << "FATAL:  too many connections for role \"lector\"" << QStringLiteral("53300")
        << PgFailure::TooManyClients << full;
    QTest::newRow("starting up") << "FATAL:  the database system is starting up" << QString()
                                 << PgFailure::NotAccepting << starting;
    QTest::newRow("shutting down")
        << "FATAL:  the database system is shutting down" << QStringLiteral("57P03")
        << PgFailure::NotAccepting << starting;
    // The message spans two lines, and its hint talks of "accepting connections"; the kind must
    // still be Unreachable, not NotAccepting.
    QTest::newRow("no server on the socket")
        << "connection to server on socket \"/tmp/x/.s.PGSQL.5432\" failed: No such file or "
           "directory\n\tIs the server running locally and accepting connections on that socket?"
        << QString() << PgFailure::Unreachable << unreachable;
    QTest::newRow("refused over tcp")
        << "connection to server at \"127.0.0.1\", port 5432 failed: Connection refused"
        << QString() << PgFailure::Unreachable << unreachable;
    QTest::newRow("no connection")
        << "no connection to the server" << QString() << PgFailure::Unreachable << unreachable;
    QTest::newRow("closed under a statement")
        << "server closed the connection unexpectedly\n\tThis probably means the server "
           "terminated abnormally"
        << QString() << PgFailure::Unreachable << unreachable;
    // The server did answer, with a FATAL and a code, but it ended the session, so this counts as
    // a lost connection like the rows above.
    QTest::newRow("backend ended")
        << "FATAL:  terminating connection due to administrator command" << QStringLiteral("57P01")
        << PgFailure::Unreachable << unreachable;
    // A refusal of this login is the operator's to read: kept as PostgreSQL words it.
    QTest::newRow("wrong password")
        << "connection to server on socket \"/tmp/x\" failed: FATAL:  password authentication "
           "failed for user \"menus\""
        << QStringLiteral("28P01") << PgFailure::Other
        << "connection to server on socket \"/tmp/x\" failed: FATAL:  password authentication "
           "failed for user \"menus\"";
}

void TestPgConnectionFailure::failuresAreToldInSpanish()
{
    QFETCH(QString, libpq);
    QFETCH(QString, sqlState);
    QFETCH(PgFailure, failure);
    QFETCH(QString, told);
    QCOMPARE(rulfex::server::pgFailureOf(libpq, sqlState), failure);
    // Only NotAccepting and Unreachable count as gone. Being turned away for too many clients, or
    // for a wrong password, must give false.
    QCOMPARE(rulfex::server::pgConnectionGone(libpq, sqlState),
             failure == PgFailure::NotAccepting || failure == PgFailure::Unreachable);
    const QString text = rulfex::server::pgOpenFailureText(libpq, sqlState);
    QVERIFY2(text.startsWith(QStringLiteral("No se pudo abrir la base de datos PostgreSQL: ")),
             qPrintable(text));
    // For the password row the expected text is the whole libpq message, so this also checks that
    // nothing in it was cut or translated.
    QVERIFY2(text.contains(told), qPrintable(text));
    // Looks for English left in a translated text. The Spanish "servidor" does not contain
    // "server", so it passes; Other is exempt because its original wording is kept.
    if (failure != PgFailure::Other)
        QVERIFY2(!text.contains(QStringLiteral("server")), qPrintable(text));
}

QTEST_GUILESS_MAIN(TestPgConnectionFailure)
#include "tst_pgconnectionfailure.moc"
