/*
 * Sorts PostgreSQL connection failures into a few kinds and words them in Spanish. pgFailureOf
 * does the sorting from the SQLSTATE and from phrases in the message; pgConnectionGone and
 * pgOpenFailureText both rest on its answer, so a phrase added there changes both. The last two
 * texts are fixed and take no message, leaving the caller to know whether a commit was under way.
 */
#include "server/PgConnectionFailure.h"

#include <QStringList>

namespace rulfex::server {

namespace {

bool mentionsAny(const QString &message, const QStringList &phrases)
{
    for (const QString &phrase : phrases) {
        if (message.contains(phrase, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

// The first line of libpq's message without its severity: the part that names the reason.
QString reasonLine(const QString &message)
{
    // Trimming first keeps a leading line break from yielding an empty reason. "FATAL:  role does
    // not exist\nDETAIL: more" gives "role does not exist".
    QString line = message.trimmed().section(QLatin1Char('\n'), 0, 0).trimmed();
    for (const QLatin1String severity : {QLatin1String("FATAL:"), QLatin1String("ERROR:")}) {
        if (line.startsWith(severity))
            line = line.mid(severity.size()).trimmed();
    }
    return line;
}

} // namespace

// Either a matching code or a matching phrase is enough. With an empty sqlState no code test
// matches and the phrases alone decide. They are English, so a server message in another language
// is recognised only by its code.
PgFailure pgFailureOf(const QString &message, const QString &sqlState)
{
    // The order of the tests matters, as one message can match several. "could not connect to
    // server: FATAL: sorry, too many clients already" also holds a phrase of the Unreachable list,
    // and the more specific reason has to win.
    if (sqlState == QLatin1String("53300")
        || mentionsAny(message,
                       {QStringLiteral("too many clients"),
                        QStringLiteral("too many connections"),
                        QStringLiteral("remaining connection slots are reserved")}))
        return PgFailure::TooManyClients;
    // 57P01 admin_shutdown (pg_terminate_backend, a fast stop), 57P02 crash_shutdown, 57P03
    // cannot_connect_now.
    if (sqlState == QLatin1String("57P03")
        || mentionsAny(message,
                       {QStringLiteral("the database system is starting up"),
                        QStringLiteral("the database system is shutting down"),
                        QStringLiteral("the database system is in recovery mode"),
                        QStringLiteral("the database system is not yet accepting connections")}))
        return PgFailure::NotAccepting;
    // SQLSTATE class 08 is connection exceptions, so the prefix covers codes such as 08006 without
    // listing them.
    if (sqlState == QLatin1String("57P01") || sqlState == QLatin1String("57P02")
        || sqlState.startsWith(QLatin1String("08"))
        || mentionsAny(message,
                       {QStringLiteral("no connection to the server"),
                        QStringLiteral("server closed the connection unexpectedly"),
                        QStringLiteral("terminating connection"),
                        QStringLiteral("Connection refused"),
                        QStringLiteral("No such file or directory"),
                        QStringLiteral("could not connect"),
                        QStringLiteral("could not send data to server"),
                        QStringLiteral("could not receive data from server"),
                        QStringLiteral("connection to server was lost"),
                        QStringLiteral("Connection reset by peer"),
                        QStringLiteral("Broken pipe")}))
        return PgFailure::Unreachable;
    return PgFailure::Other;
}

// TooManyClients and Other give false: there a server was reached and answered, or the error is an
// ordinary one that says nothing about the connection.
bool pgConnectionGone(const QString &message, const QString &sqlState)
{
    const PgFailure failure = pgFailureOf(message, sqlState);
    return failure == PgFailure::NotAccepting || failure == PgFailure::Unreachable;
}

QString pgOpenFailureText(const QString &message, const QString &sqlState)
{
    const QString opening = QStringLiteral("No se pudo abrir la base de datos PostgreSQL: ");
    switch (pgFailureOf(message, sqlState)) {
    case PgFailure::TooManyClients:
        return opening
            + QStringLiteral("el servidor de base de datos no admite más conexiones (todas las de "
                             "max_connections están en uso). Inténtelo de nuevo en unos momentos.");
    case PgFailure::NotAccepting:
        return opening
            + QStringLiteral("el servidor de base de datos se está iniciando o deteniendo. "
                             "Inténtelo de nuevo en unos momentos.");
    case PgFailure::Unreachable:
        return opening
            + QStringLiteral("no hay conexión con el servidor de base de datos; compruebe que está "
                             "en marcha y que la dirección es la correcta.");
    // No fixed sentence fits here, so the reason from the message itself, untranslated, follows
    // the Spanish opening below.
    case PgFailure::Other:
        break;
    }
    return opening + reasonLine(message);
}

QString pgConnectionLostText()
{
    return QStringLiteral("Se perdió la conexión con la base de datos PostgreSQL (el servidor de "
                          "base de datos se reinició o cortó la conexión). Inténtelo de nuevo en "
                          "unos momentos.");
}

// Unlike pgConnectionLostText, this does not invite a plain retry: if the commit did reach the
// server, repeating the change could apply it twice, so the user is told to read the data again
// first.
QString pgCommitUnknownText()
{
    return QStringLiteral("Se perdió la conexión con la base de datos PostgreSQL mientras se "
                          "confirmaba el cambio: puede que se haya guardado o no. Vuelva a leer "
                          "los datos antes de repetirlo.");
}

} // namespace rulfex::server
