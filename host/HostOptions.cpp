/*
 * Turns the host's command line into a HostOptions and prepares the demo database.
 * parseHostOptions does not print or exit: it returns what to do next and puts any help, version
 * or error text in its output string. prepareDemoDatabase is a separate step that runs the
 * rulfex-server tool beside the program and gives back the database's path, or an empty string
 * with the error filled. Both rely on the application object, for its folder, version and data
 * location.
 */
#include "host/HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

// Installed, the module is in the private library folder; in the build tree, beside the libraries.
QString defaultModulePath()
{
    // Paths are resolved against the program's folder, not the working directory, so the host can
    // be started from anywhere.
    const QDir programs(QCoreApplication::applicationDirPath());
    const QString installed = programs.absoluteFilePath(QStringLiteral(RULFEX_INSTALLED_MODULE));
    if (QFileInfo::exists(installed))
        return installed;
    // The fallback is returned without checking that it exists, so a missing module only shows
    // when it is loaded. From /x/bin the path is /x/bin/../lib/librulfex.so.
    return programs.absoluteFilePath(QStringLiteral("../lib/librulfex.so"));
}

// Runs the tool and blocks until it ends, for two minutes at most. Success needs a normal end with
// exit code 0; otherwise error carries what the tool printed.
bool runServerTool(const QStringList &arguments, QString &error)
{
    const QString tool = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("rulfex-server"));
    QProcess process;
    // Merges standard error into the output, so that readAll() below also returns the tool's error
    // messages.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    // Also false when the tool could not be started. The exit status is tested before the exit
    // code, which means nothing after a crash. After a timeout, the QProcess destructor kills the
    // tool, so it is no longer running when the caller cleans up.
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        error = QStringLiteral("No se pudo preparar la base de datos de demostración: %1")
                    .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        // The output is trimmed, so the message can end in a colon and a space only when the tool
        // printed nothing; Qt's own reason then fills the gap.
        if (error.endsWith(QLatin1String(": ")))
            error += process.errorString();
        return false;
    }
    return true;
}

// QCommandLineParser's own help text is in English; this one says the same in Spanish.
QString helpText(const QList<QCommandLineOption> &options)
{
    QStringList lines {QStringLiteral("Uso: rulfex-host [opciones]"),
                       QStringLiteral("Rulfex: anfitrión de la suite; abre la opción Menú "
                                      "General con los datos de entrada."),
                       QString(),
                       QStringLiteral("Opciones:")};
    QList<QPair<QString, QString>> entries;
    for (const QCommandLineOption &option : options) {
        QStringList names;
        // One-letter names get one dash and longer names two, so the help option reads "-h,
        // --help".
        for (const QString &name : option.names())
            names.append((name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name);
        QString left = names.join(QStringLiteral(", "));
        if (!option.valueName().isEmpty())
            left += QLatin1Char(' ') + option.valueName();
        entries.append({left, option.description()});
    }
    // The first pass finds the widest left column and the second pads to it. "--client-version
    // version;fecha" has 30 characters, so "-h, --help", with 10, gets 20 spaces.
    qsizetype width = 0;
    for (const auto &entry : entries)
        width = qMax(width, entry.first.size());
    for (const auto &[left, right] : entries)
        lines.append(QStringLiteral("  %1  %2").arg(left.leftJustified(width), right));
    lines.append(QString());
    lines.append(QStringLiteral("La clave se lee de RULFEX_PASSWORD o se pregunta; nunca de la "
                                "línea de órdenes. Salida: 0 hecho, 1 rechazado, 2 uso "
                                "incorrecto, 3 no se pudo ejecutar (sin pantalla, servidor "
                                "inalcanzable)."));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

} // namespace

// The arguments must start with the program name, which the parser skips. On Run, text is left
// untouched; after BadUsage, options may be partly filled and should not be used.
HostRequest parseHostOptions(const QStringList &arguments, HostOptions &options, QString &text)
{
    // A second name for the same string: one call yields either a text to show or an error, never
    // both.
    QString &error = text;
    QCommandLineParser parser;
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Muestra esta ayuda."));
    const QCommandLineOption programVersion(QStringLiteral("version"),
                                            QStringLiteral("Muestra la versión del programa."));
    const QCommandLineOption protocol(
        QStringLiteral("protocol"),
        QStringLiteral("Protocolo: local (base de datos en este equipo, por omisión), grpc o "
                       "tcp (un rulfex-server)."),
        QStringLiteral("protocolo"),
        QStringLiteral("local"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Con local, la base de datos: archivo SQLite o URL postgresql://; con "
                       "grpc o tcp, servidor:puerto de un rulfex-server."),
        QStringLiteral("servidor"));
    const QCommandLineOption alias(
        QStringLiteral("alias"), QStringLiteral("Alias de la conexión."), QStringLiteral("alias"));
    const QCommandLineOption user(
        QStringLiteral("user"), QStringLiteral("Código del usuario."), QStringLiteral("usuario"));
    const QCommandLineOption company(QStringLiteral("company"),
                                     QStringLiteral("Código de la empresa."),
                                     QStringLiteral("empresa"));
    const QCommandLineOption params(QStringLiteral("params"),
                                    QStringLiteral("Línea de parámetros adicionales."),
                                    QStringLiteral("parametros"));
    const QCommandLineOption clientVersion(
        QStringLiteral("client-version"),
        QStringLiteral("Versión y fecha del cliente que se pasan al módulo: VERSION;FECHA (por "
                       "omisión la versión del programa y la fecha de hoy)."),
        QStringLiteral("version;fecha"));
    const QCommandLineOption module(
        QStringLiteral("module"), QStringLiteral("Ruta de librulfex.so."), QStringLiteral("ruta"));
    const QCommandLineOption demo(QStringLiteral("demo"),
                                  QStringLiteral("Usa la base de datos de demostración."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Guarda una captura de la ventana y sale."),
                                        QStringLiteral("archivo.png"));
    const QCommandLineOption listing(
        QStringLiteral("listing"),
        QStringLiteral(
            "Escribe el listado de menús (.pdf, .bmp, .png, .rtf) sin mostrar ventanas."),
        QStringLiteral("archivo"));
    // This list feeds both the parser and the help text, so a new option has to be added here to
    // be accepted and listed.
    const QList<QCommandLineOption> all {help,
                                         programVersion,
                                         protocol,
                                         server,
                                         alias,
                                         user,
                                         company,
                                         params,
                                         clientVersion,
                                         module,
                                         demo,
                                         screenshot,
                                         listing};
    parser.addOptions(all);

    // parse() only reports failure, where process() would print its own message and exit. It fails
    // for an unknown option or a missing value, and an empty list of unknown names tells the
    // second case.
    if (!parser.parse(arguments)) {
        error = parser.unknownOptionNames().isEmpty()
            ? QStringLiteral("argumentos no válidos (falta el valor de una opción); use --help.")
            : QStringLiteral("opción desconocida: %1; use --help.")
                  .arg(parser.unknownOptionNames().first());
        return HostRequest::BadUsage;
    }
    // Help and version are answered before the other checks, so they work without a server or a
    // user and even beside a stray argument. An unknown option has already been refused above.
    if (parser.isSet(help)) {
        text = helpText(all);
        return HostRequest::Help;
    }
    if (parser.isSet(programVersion)) {
        text = QStringLiteral("rulfex-host %1\n").arg(QCoreApplication::applicationVersion());
        return HostRequest::Version;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Argumento no reconocido: %1")
                    .arg(parser.positionalArguments().first());
        return HostRequest::BadUsage;
    }
    // An option that was not given yields its default: "local" for the protocol and an empty
    // string for the others, which the checks below rely on.
    options.protocol = parser.value(protocol);
    options.server = parser.value(server);
    options.alias = parser.value(alias);
    options.user = parser.value(user);
    options.company = parser.value(company);
    options.params = parser.value(params);
    // A given value is passed on as typed; otherwise the program version and today's date are
    // joined as VERSION;yyyy-MM-dd.
    options.versionDate = parser.isSet(clientVersion)
        ? parser.value(clientVersion)
        : QStringLiteral("%1;%2").arg(QCoreApplication::applicationVersion(),
                                      QDate::currentDate().toString(Qt::ISODate));
    options.modulePath = parser.isSet(module) ? parser.value(module) : defaultModulePath();
    options.demo = parser.isSet(demo);
    options.screenshotPath = parser.value(screenshot);
    options.listingPath = parser.value(listing);

    // The demo overrides any protocol given but keeps a given user. It also skips the server
    // check, since its database comes from prepareDemoDatabase.
    if (options.demo) {
        if (options.user.isEmpty())
            options.user = QStringLiteral("ADMIN");
        options.protocol = QStringLiteral("local");
    } else if (options.server.isEmpty()) {
        error = QStringLiteral("Falta el servidor: indique --server o --demo.");
        return HostRequest::BadUsage;
    }
    // Comes after the demo has filled in its user, so only a run without --demo can fail here.
    if (options.user.isEmpty()) {
        error = QStringLiteral("Falta el usuario: indique --user.");
        return HostRequest::BadUsage;
    }
    return HostRequest::Run;
}

// Returns the database's path, or an empty string with error set. It can block for some minutes,
// as each tool run has its own two-minute limit.
QString prepareDemoDatabase(QString &error)
{
    // The folder depends on the application and organization names, so these must be set before
    // the call.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("No se pudo crear la carpeta de datos %1.").arg(folder);
        return {};
    }
    const QString database = QDir(folder).absoluteFilePath(QStringLiteral("demo.sqlite"));
    // A demo database made by an earlier version is brought forward, as its owner would do.
    if (QFileInfo::exists(database))
        return runServerTool({QStringLiteral("upgrade"), QStringLiteral("--db"), database}, error)
            ? database
            : QString();
    const QString pending = database + QStringLiteral(".nuevo");
    // Clears what an interrupted earlier attempt may have left, so init starts on a fresh file.
    QFile::remove(pending);
    // The order matters: init makes the database that seed-demo fills. If init fails, seed-demo is
    // not run and the partial file is removed.
    if (!runServerTool({QStringLiteral("init"), QStringLiteral("--db"), pending}, error)
        || !runServerTool({QStringLiteral("seed-demo"), QStringLiteral("--db"), pending}, error)) {
        QFile::remove(pending);
        return {};
    }
    // Only a complete database takes the demo's name, so an interrupted first start is redone.
    if (!QFile::rename(pending, database)) {
        // QFile::rename does not overwrite, so this is also reached if another start has created
        // the database in the meantime. The pending file stays until a later call that finds no
        // database removes it.
        error = QStringLiteral("No se pudo guardar la base de datos de demostración en %1.")
                    .arg(database);
        return {};
    }
    return database;
}
