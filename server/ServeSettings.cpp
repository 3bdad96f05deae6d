/*
 * Turns the arguments of the serve command and an optional INI file into one ServeConfiguration.
 * serveSettings() is the table behind it all: an entry's option defines the command-line option
 * and the key allowed in the file, and its apply function writes the value into the configuration.
 * The file is read first, the command line's values are laid over it, and only the merged result
 * is applied. Bad input ends in an exception, so a caller gets a whole configuration or none.
 */
#include "server/ServeSettings.h"

#include "server/LogOutput.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace rulfex::server {

namespace {

// Kept out of serveSettings(), so --config works on the command line while a config key inside the
// file is refused as unknown.
const QString configName = QStringLiteral("config");

// The pointer to member says which text of the options to fill, so the plain text settings share
// this one function.
void setText(QString ServeOptions::*member, ServeConfiguration &configuration, const QString &value)
{
    configuration.options.*member = value.trimmed();
}

// A whole number from 1 to `maximum`; bad usage otherwise.
qint64 positiveNumber(const QString &option, const QString &value, qint64 maximum)
{
    // toLongLong() reports failure for empty text, for anything that is not a whole number and for
    // one too large for 64 bits, so "1e3", "2.5" and a string of thirty digits are all refused
    // before the range is looked at.
    const QString text = value.trimmed();
    bool numeric = false;
    const qint64 number = text.toLongLong(&numeric);
    if (!numeric || number < 1 || number > maximum)
        throw UsageError(QStringLiteral("El valor de --%1 debe ser un número entero entre 1 y %2: "
                                        "%3")
                             .arg(option)
                             .arg(maximum)
                             .arg(text));
    // `maximum` also guards the callers that narrow the result to int: the largest they pass is
    // 1000000, well inside an int.
    return number;
}

// 64-bit on purpose: the largest result size, 16384 MiB, is 17179869184 bytes, past what 32 bits
// hold.
constexpr qint64 mebibyte = 1024 * 1024;

// A PostgreSQL URL may carry a password as user:password@ or as a password= parameter.
bool holdsPassword(const QString &database)
{
    static const QRegularExpression inUserInfo(QStringLiteral("^[a-z]+://[^/@]*:[^/@]*@"),
                                               QRegularExpression::CaseInsensitiveOption);
    // The name must follow ?, & or a space, which covers both a URL's parameters and the "host=...
    // password=..." form.
    static const QRegularExpression inParameter(QStringLiteral("[?&\\s]password="),
                                                QRegularExpression::CaseInsensitiveOption);
    return inUserInfo.match(database).hasMatch() || inParameter.match(database).hasMatch();
}

// Compares with case, so the file's keys must be spelled as the options are. The pointer leads
// into the static list of serveSettings() and stays good.
const ServeSetting *findSetting(const QString &name)
{
    for (const ServeSetting &setting : serveSettings()) {
        if (setting.option.name == name)
            return &setting;
    }
    return nullptr;
}

// Gives the file's values as if they had been typed as options, still unparsed; numbers and levels
// are checked later, when the settings are applied.
CommandOptions readConfigFile(const QString &path)
{
    const QFileInfo info(path);
    // Tested before QSettings opens the file, because QSettings takes a missing file for an empty
    // one and reports no error.
    if (!info.isFile() || !info.isReadable())
        throw CannotRunError(
            QStringLiteral("No se puede leer el archivo de configuración %1.").arg(path));
    QSettings file(path, QSettings::IniFormat);
    if (file.status() != QSettings::NoError)
        throw UsageError(QStringLiteral("El archivo de configuración %1 no es un archivo INI "
                                        "válido.")
                             .arg(path));
    CommandOptions values;
    // QSettings names a key under a section as "section/key", so a file divided into sections
    // fails here, except for [General], whose keys come without a prefix. One unknown key refuses
    // the whole file, so a misspelt option can't pass unnoticed.
    for (const QString &key : file.allKeys()) {
        if (!findSetting(key))
            throw UsageError(
                QStringLiteral("Clave desconocida en %1: %2 (se admiten los nombres de las "
                               "opciones de serve, sin los guiones).")
                    .arg(path, key));
        values.set(key, file.value(key).toString());
    }
    // Applies only when the file's db holds a password; a file without one may be readable by
    // everybody. Reading by the group is still allowed, as the 0640 in the message shows.
    if (holdsPassword(values.value(QStringLiteral("db")))
        && info.permissions().testFlag(QFileDevice::ReadOther))
        throw Exception(QStringLiteral("El archivo de configuración %1 lleva una clave y "
                                       "cualquier usuario puede leerlo; quite el permiso de "
                                       "lectura a los demás (chmod 0640).")
                            .arg(path));
    return values;
}

} // namespace

// A new setting needs only an entry here: serveOptionDefs(), the check of the file's keys and
// serveConfigurationFrom() all walk this list. An apply function receives the value untrimmed but
// not blank, and throws if it can't use it.
const QList<ServeSetting> &serveSettings()
{
    // The defaults in the help come from default-made ReadLimits, SessionLimits and PoolSizes, so
    // they follow those structs. The ranges are typed by hand and must be changed together with
    // the maximum passed to positiveNumber().
    static const QList<ServeSetting> settings {
        {{QStringLiteral("db"),
          QStringLiteral("BASE"),
          QStringLiteral("Base de datos: ruta de un archivo SQLite o URL "
                         "postgresql://usuario@servidor/base (la clave, mejor en el archivo de "
                         "configuración o en ~/.pgpass).")},
         [](ServeConfiguration &c, const QString &v) {
             setText(&ServeOptions::database, c, v);
         }},
        {{QStringLiteral("listen"),
          QStringLiteral("SERVIDOR:PUERTO"),
          QStringLiteral("Dirección en la que escucha; por omisión 127.0.0.1:50051. Una "
                         "dirección que no sea de bucle local exige TLS.")},
         [](ServeConfiguration &c, const QString &v) {
             setText(&ServeOptions::listen, c, v);
         }},
        {{QStringLiteral("listen-tcp"),
          QStringLiteral("SERVIDOR:PUERTO"),
          QStringLiteral("Dirección en la que escucha también el protocolo propio sobre TCP, más "
                         "ligero que gRPC; por omisión no escucha. Las mismas reglas que --listen: "
                         "una dirección que no sea de bucle local exige TLS (--tls-cert y "
                         "--tls-key sirven a los dos).")},
         [](ServeConfiguration &c, const QString &v) {
             setText(&ServeOptions::listenTcp, c, v);
         }},
        {{QStringLiteral("tls-cert"),
          QStringLiteral("ARCHIVO"),
          QStringLiteral("Certificado TLS del servidor (PEM); va con --tls-key.")},
         [](ServeConfiguration &c, const QString &v) {
             setText(&ServeOptions::tlsCert, c, v);
         }},
        {{QStringLiteral("tls-key"),
          QStringLiteral("ARCHIVO"),
          QStringLiteral("Clave privada TLS del servidor (PEM); va con --tls-cert.")},
         [](ServeConfiguration &c, const QString &v) {
             setText(&ServeOptions::tlsKey, c, v);
         }},
        {{QStringLiteral("log-level"),
          QStringLiteral("NIVEL"),
          QStringLiteral("Desde qué nivel se registra: debug (una línea por llamada), info (por "
                         "omisión: entradas y rechazos), warning (fallos) o error.")},
         [](ServeConfiguration &c, const QString &v) {
             c.options.logLevel = logLevelFromText(v);
         }},
        // What one client statement may cost; past a limit the statement is refused.
        {{QStringLiteral("max-rows"),
          QStringLiteral("FILAS"),
          QStringLiteral("Filas como máximo de una consulta de un cliente (1 a 100000000; por "
                         "omisión %1).")
              .arg(ReadLimits {}.maxRows)},
         [](ServeConfiguration &c, const QString &v) {
             c.limits.maxRows = positiveNumber(QStringLiteral("max-rows"), v, 100'000'000);
         }},
        {{QStringLiteral("max-result-mib"),
          QStringLiteral("MIB"),
          QStringLiteral("Tamaño como máximo de la respuesta a una consulta, en MiB (1 a 16384; "
                         "por omisión %1).")
              .arg(ReadLimits {}.maxBytes / mebibyte)},
         [](ServeConfiguration &c, const QString &v) {
             // Given in MiB and kept in bytes: 64 becomes 67108864. The range is checked before
             // multiplying, so the product can't overflow.
             c.limits.maxBytes
                 = positiveNumber(QStringLiteral("max-result-mib"), v, 16 * 1024) * mebibyte;
         }},
        {{QStringLiteral("statement-timeout"),
          QStringLiteral("SEGUNDOS"),
          QStringLiteral("Tiempo como máximo de una consulta, en segundos (1 a 86400; por "
                         "omisión %1).")
              .arg(std::chrono::duration_cast<std::chrono::seconds>(ReadLimits {}.statementTimeout)
                       .count())},
         [](ServeConfiguration &c, const QString &v) {
             // The upper bound is one day, the 86400 seconds that the help names.
             c.limits.statementTimeout = std::chrono::seconds(
                 positiveNumber(QStringLiteral("statement-timeout"), v, 24 * 60 * 60));
         }},
        // How many sessions this process keeps open; past a cap a login is refused.
        {{QStringLiteral("max-sessions"),
          QStringLiteral("SESIONES"),
          QStringLiteral("Sesiones abiertas como máximo en este proceso (1 a 1000000; por "
                         "omisión %1).")
              .arg(SessionLimits {}.maxSessions)},
         [](ServeConfiguration &c, const QString &v) {
             c.sessions.maxSessions
                 = int(positiveNumber(QStringLiteral("max-sessions"), v, 1'000'000));
         }},
        {{QStringLiteral("max-sessions-per-user"),
          QStringLiteral("SESIONES"),
          QStringLiteral("Sesiones abiertas como máximo de un mismo usuario en este proceso (1 a "
                         "1000000; por omisión %1).")
              .arg(SessionLimits {}.maxSessionsPerUser)},
         [](ServeConfiguration &c, const QString &v) {
             c.sessions.maxSessionsPerUser
                 = int(positiveNumber(QStringLiteral("max-sessions-per-user"), v, 1'000'000));
         }},
        // The database connections that every session's calls share; a call past them waits.
        {{QStringLiteral("pool-readers"),
          QStringLiteral("CONEXIONES"),
          QStringLiteral("Conexiones con la base de datos para las lecturas, compartidas por "
                         "todas las sesiones (1 a 1000; por omisión %1). En PostgreSQL cada una "
                         "ocupa dos conexiones del servidor de base de datos.")
              .arg(PoolSizes {}.readers)},
         [](ServeConfiguration &c, const QString &v) {
             c.pool.readers = int(positiveNumber(QStringLiteral("pool-readers"), v, 1000));
         }},
        {{QStringLiteral("pool-writers"),
          QStringLiteral("CONEXIONES"),
          QStringLiteral("Conexiones con la base de datos para los cambios, compartidas por "
                         "todas las sesiones (1 a 1000; por omisión %1).")
              .arg(PoolSizes {}.writers)},
         [](ServeConfiguration &c, const QString &v) {
             c.pool.writers = int(positiveNumber(QStringLiteral("pool-writers"), v, 1000));
         }},
        {{QStringLiteral("pool-wait"),
          QStringLiteral("SEGUNDOS"),
          QStringLiteral("Tiempo como máximo que una llamada espera una conexión libre, en "
                         "segundos (1 a 3600; por omisión %1).")
              .arg(std::chrono::duration_cast<std::chrono::seconds>(PoolSizes {}.wait).count())},
         [](ServeConfiguration &c, const QString &v) {
             // Whole seconds from 1 to 3600; 0 is refused, so "don't wait at all" can't be asked
             // for here.
             c.pool.wait
                 = std::chrono::seconds(positiveNumber(QStringLiteral("pool-wait"), v, 3600));
         }},
    };
    return settings;
}

// The settings plus --config, which belongs to the command line alone. The list is made anew on
// each call.
QList<OptionDef> serveOptionDefs()
{
    QList<OptionDef> definitions;
    for (const ServeSetting &setting : serveSettings())
        definitions.append(setting.option);
    definitions.append({configName,
                        QStringLiteral("ARCHIVO"),
                        QStringLiteral("Archivo INI con las mismas opciones, sin guiones (db=..., "
                                       "listen=...); por omisión %1 si existe. La línea de órdenes "
                                       "manda sobre el archivo.")
                            .arg(defaultServeConfigPath())});
    return definitions;
}

QString defaultServeConfigPath()
{
    // Used here for the help text only; the file that is really tried is the `defaultConfig`
    // handed to the functions below, so a caller passing another path makes the two differ.
    return QStringLiteral("/etc/rulfex/server.conf");
}

// Picks the file, merges, applies, and then checks the rules that involve more than one value.
// Those checks come last because they must see the result of both sources.
ServeConfiguration serveConfigurationFrom(const CommandOptions &commandLine,
                                          const QString &defaultConfig)
{
    CommandOptions merged;
    QString configPath = commandLine.value(configName);
    // The default file is optional and skipped when absent. One named with --config is not: if it
    // can't be read, readConfigFile() throws. Naming one also keeps the default from being read at
    // all.
    if (!commandLine.has(configName) && QFileInfo::exists(defaultConfig))
        configPath = defaultConfig;
    // Without this, a blank --config would go on as if no file had been asked for, or as a path
    // made of spaces.
    if (commandLine.has(configName) && configPath.trimmed().isEmpty())
        throw UsageError(QStringLiteral("Falta el valor de la opción --config."));
    if (!configPath.isEmpty())
        merged = readConfigFile(configPath);
    // Set after the file's values so that the command line wins: with max-rows=500 in the file and
    // --max-rows 1000 typed, 1000 is applied.
    for (const QString &name : commandLine.names()) {
        if (name != configName)
            merged.set(name, commandLine.value(name));
    }

    ServeConfiguration configuration;
    for (const ServeSetting &setting : serveSettings()) {
        // A setting found in neither source keeps the value that ServeConfiguration starts with.
        if (!merged.has(setting.option.name))
            continue;
        const QString value = merged.value(setting.option.name);
        // An empty value is an error and not a way to ask for the default: "listen=" in the file
        // stops the start. As this looks at the merged values, a blank in the file does no harm
        // when the command line gives the same option.
        if (value.trimmed().isEmpty())
            throw UsageError(
                QStringLiteral("La opción --%1 necesita un valor.").arg(setting.option.name));
        setting.apply(configuration, value);
    }
    // Blank values were refused above, so empty here means that db was given nowhere.
    if (configuration.options.database.isEmpty())
        throw UsageError(QStringLiteral("Indique con --db (o db= en el archivo de "
                                        "configuración) la base de datos que se va a servir."));
    // True when exactly one of the two is set. The pair may be split, with the certificate in the
    // file and the key on the command line.
    if (configuration.options.tlsCert.isEmpty() != configuration.options.tlsKey.isEmpty())
        throw UsageError(QStringLiteral("--tls-cert y --tls-key van juntos."));
    return configuration;
}

// The entry for raw arguments: it parses them against serveOptionDefs() and leaves the file and
// the merging to serveConfigurationFrom(), which can also be called with options already parsed.
ServeConfiguration readServeConfiguration(const QStringList &arguments,
                                          const QString &defaultConfig)
{
    const ParsedCommandLine parsed
        = parseCommandLine(QStringLiteral("serve"), serveOptionDefs(), arguments);
    return serveConfigurationFrom(parsed.options, defaultConfig);
}

} // namespace rulfex::server
