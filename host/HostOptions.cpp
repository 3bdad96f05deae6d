#include "host/HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace {

QString defaultModulePath()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("../lib/librulfex.so"));
}

bool runServerTool(const QStringList &arguments, QString &error)
{
    const QString tool = QDir(QCoreApplication::applicationDirPath())
                             .absoluteFilePath(QStringLiteral("rulfex-server"));
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(tool, arguments);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        error = QStringLiteral("No se pudo preparar la base de datos de demostración: %1")
                    .arg(QString::fromLocal8Bit(process.readAll()).trimmed());
        if (error.endsWith(QLatin1String(": ")))
            error += process.errorString();
        return false;
    }
    return true;
}

} // namespace

bool parseHostOptions(const QStringList &arguments, HostOptions &options, QString &error)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Rulfex: anfitrión de la suite"));
    parser.addHelpOption();
    const QCommandLineOption protocol(QStringLiteral("protocol"),
                                      QStringLiteral("Protocolo: local o grpc."),
                                      QStringLiteral("protocolo"),
                                      QStringLiteral("local"));
    const QCommandLineOption server(
        QStringLiteral("server"),
        QStringLiteral("Servidor: archivo SQLite o URL postgresql:// (local), host:puerto (grpc)."),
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
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Versión y fecha del cliente: VERSION;FECHA."),
                                     QStringLiteral("version"));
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
    parser.addOptions({protocol,
                       server,
                       alias,
                       user,
                       company,
                       params,
                       version,
                       module,
                       demo,
                       screenshot,
                       listing});

    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        error = parser.helpText();
        return false;
    }
    if (!parser.positionalArguments().isEmpty()) {
        error = QStringLiteral("Argumento no reconocido: %1")
                    .arg(parser.positionalArguments().first());
        return false;
    }
    options.protocol = parser.value(protocol);
    options.server = parser.value(server);
    options.alias = parser.value(alias);
    options.user = parser.value(user);
    options.company = parser.value(company);
    options.params = parser.value(params);
    options.versionDate = parser.isSet(version)
        ? parser.value(version)
        : QStringLiteral("%1;%2").arg(QCoreApplication::applicationVersion(),
                                      QDate::currentDate().toString(Qt::ISODate));
    options.modulePath = parser.isSet(module) ? parser.value(module) : defaultModulePath();
    options.demo = parser.isSet(demo);
    options.screenshotPath = parser.value(screenshot);
    options.listingPath = parser.value(listing);

    if (options.demo) {
        if (options.user.isEmpty())
            options.user = QStringLiteral("ADMIN");
        options.protocol = QStringLiteral("local");
    } else if (options.server.isEmpty()) {
        error = QStringLiteral("Falta el servidor: indique --server o --demo.");
        return false;
    }
    if (options.user.isEmpty()) {
        error = QStringLiteral("Falta el usuario: indique --user.");
        return false;
    }
    return true;
}

QString prepareDemoDatabase(QString &error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("No se pudo crear la carpeta de datos %1.").arg(folder);
        return {};
    }
    const QString database = QDir(folder).absoluteFilePath(QStringLiteral("demo.sqlite"));
    if (QFileInfo::exists(database))
        return database;
    const QString pending = database + QStringLiteral(".nuevo");
    QFile::remove(pending);
    if (!runServerTool({QStringLiteral("init"), QStringLiteral("--db"), pending}, error)
        || !runServerTool({QStringLiteral("seed-demo"), QStringLiteral("--db"), pending}, error)) {
        QFile::remove(pending);
        return {};
    }
    // Only a complete database takes the demo's name, so an interrupted first start is redone.
    if (!QFile::rename(pending, database)) {
        error = QStringLiteral("No se pudo guardar la base de datos de demostración en %1.")
                    .arg(database);
        return {};
    }
    return database;
}
