#include "server/ServerCommands.h"
#include "server/DemoData.h"
#include "server/MenuServer.h"
#include "server/Schema.h"
#include "server/SchemaUpgrade.h"
#include "server/Storage.h"
#include "server/UserAccounts.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/SecretMasking.h"
#include "platform/remote/grpc/ServeCommand.h"

namespace rulfex::server {

namespace {

constexpr int exitFailure = 1;
constexpr int exitUsage = 2;
constexpr int exitCouldNotRun = 3;

// A mistake in the command line, as opposed to a failure of the command itself.
class UsageError : public Exception
{
public:
    using Exception::Exception;
};

// The command could not reach what it works on (the database does not open), as opposed to a
// refusal of what it was asked.
class CouldNotRun : public Exception
{
public:
    using Exception::Exception;
};

std::unique_ptr<Storage> openForCommand(const QString &db)
{
    try {
        return openStorage(db);
    } catch (const Exception &e) {
        throw CouldNotRun(e.message());
    }
}

int runInit(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const QString db = options.value(QStringLiteral("db"));
    ensureSchema(*openStorage(db, OpenMode::Create));
    out << QStringLiteral("Base de datos lista: %1").arg(maskedSecrets(db)) << Qt::endl;
    return 0;
}

int runUpgrade(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const QString db = options.value(QStringLiteral("db"));
    const std::unique_ptr<Storage> storage = openForCommand(db);
    const int before = storedSchemaVersion(*storage);
    if (before == 0)
        requireCurrentSchema(*storage); // the refusal that says to run init
    if (before == currentSchemaVersion()) {
        try {
            requireCurrentSchema(*storage);
            out << QStringLiteral("La base de datos ya tiene la versión %1 del esquema.")
                       .arg(before)
                << Qt::endl;
            return 0;
        } catch (const Exception &) {
            // made before the version was recorded: the upgrade records it
        }
    }
    upgradeSchema(*storage);
    const int after = storedSchemaVersion(*storage);
    for (const SchemaStep &step : schemaSteps()) {
        if (step.version > before)
            out << QStringLiteral("Versión %1: %2").arg(step.version).arg(step.description)
                << Qt::endl;
    }
    out << QStringLiteral("Esquema actualizado de la versión %1 a la %2.").arg(before).arg(after)
        << Qt::endl;
    return 0;
}

int runSeedDemo(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const QString db = options.value(QStringLiteral("db"));
    seedDemoData(*openStorage(db, OpenMode::Create));
    out << QStringLiteral("Datos de demostración cargados en %1").arg(maskedSecrets(db))
        << Qt::endl;
    return 0;
}

int runServe(const CommandOptions &options, QTextStream &, QTextStream &)
{
    rulfex::ServeOptions serve;
    serve.database = options.value(QStringLiteral("db"));
    if (options.has(QStringLiteral("listen")))
        serve.listen = options.value(QStringLiteral("listen"));
    serve.tlsCert = options.value(QStringLiteral("tls-cert"));
    serve.tlsKey = options.value(QStringLiteral("tls-key"));
    if (serve.tlsCert.isEmpty() != serve.tlsKey.isEmpty())
        throw UsageError(QStringLiteral("--tls-cert y --tls-key van juntos."));
    std::shared_ptr<AppService> service = createMenuService(serve.database);
    return rulfex::runServeCommand(std::move(service), serve);
}

QString readPasswordLine(QTextStream &in)
{
    QString line = in.readLine();
    if (line.isNull())
        throw UsageError(QStringLiteral("No se pudo leer la clave de la entrada estándar."));
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

int runUserAdd(const CommandOptions &options, QTextStream &in, QTextStream &out)
{
    NewUser user;
    user.code = options.value(QStringLiteral("user")).trimmed();
    user.name = options.value(QStringLiteral("name")).trimmed();
    bool numeric = false;
    user.group = options.value(QStringLiteral("group")).trimmed().toInt(&numeric);
    if (!numeric)
        throw UsageError(QStringLiteral("El grupo de usuarios debe ser un número: %1")
                             .arg(options.value(QStringLiteral("group"))));
    user.type = options.has(QStringLiteral("type"))
        ? options.value(QStringLiteral("type")).trimmed()
        : QStringLiteral("US");
    user.company = options.value(QStringLiteral("company")).trimmed();
    user.auditor = options.has(QStringLiteral("auditor"));
    if (options.has(QStringLiteral("password-stdin")))
        user.password = readPasswordLine(in);
    addUser(*openStorage(options.value(QStringLiteral("db"))), user);
    out << QStringLiteral("Usuario %1 creado%2.")
               .arg(user.code,
                    user.password ? QString()
                                  : QStringLiteral(" sin clave (solo puede entrar en el mismo "
                                                   "equipo, sin red)"))
        << Qt::endl;
    return 0;
}

const OptionDef dbOption {QStringLiteral("db"), true, true};

const ServerCommand *findCommand(const QStringList &arguments, qsizetype &used)
{
    const ServerCommand *best = nullptr;
    used = 0;
    for (const ServerCommand &command : serverCommands()) {
        const qsizetype n = command.words.size();
        if (n > used && arguments.size() >= n && arguments.mid(0, n) == command.words) {
            best = &command;
            used = n;
        }
    }
    return best;
}

const OptionDef *findOption(const ServerCommand &command, const QString &name)
{
    for (const OptionDef &option : command.options) {
        if (option.name == name)
            return &option;
    }
    return nullptr;
}

CommandOptions parseOptions(const ServerCommand &command, const QStringList &arguments)
{
    CommandOptions options;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (!argument.startsWith(QLatin1String("--")))
            throw UsageError(QStringLiteral("Argumento inesperado: %1").arg(argument));
        QString name = argument.mid(2);
        QString value;
        const qsizetype equals = name.indexOf(QLatin1Char('='));
        const bool inlineValue = equals >= 0;
        if (inlineValue) {
            value = name.mid(equals + 1);
            name.truncate(equals);
        }
        const OptionDef *option = findOption(command, name);
        if (!option)
            throw UsageError(QStringLiteral("Opción desconocida para \"%1\": --%2")
                                 .arg(command.words.join(QLatin1Char(' ')), name));
        if (option->takesValue && !inlineValue) {
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("Falta el valor de la opción --%1.").arg(name));
            value = arguments.at(++i);
        } else if (!option->takesValue && inlineValue) {
            throw UsageError(QStringLiteral("La opción --%1 no lleva valor.").arg(name));
        }
        if (options.has(name))
            throw UsageError(QStringLiteral("La opción --%1 aparece dos veces.").arg(name));
        options.set(name, value);
    }
    for (const OptionDef &option : command.options) {
        if (option.required && options.value(option.name).trimmed().isEmpty())
            throw UsageError(QStringLiteral("Falta la opción --%1 para \"%2\".")
                                 .arg(option.name, command.words.join(QLatin1Char(' '))));
    }
    return options;
}

void printUsage(QTextStream &stream)
{
    stream << "Uso: rulfex-server <orden> [opciones]" << Qt::endl;
    for (const ServerCommand &command : serverCommands())
        stream << "  " << command.words.join(QLatin1Char(' ')) << ' ' << command.usage << Qt::endl;
}

QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .simplified();
}

} // namespace

const QList<ServerCommand> &serverCommands()
{
    static const QList<ServerCommand> commands {
        {{QStringLiteral("init")}, {dbOption}, QStringLiteral("--db BASE"), runInit},
        {{QStringLiteral("seed-demo")}, {dbOption}, QStringLiteral("--db BASE"), runSeedDemo},
        {{QStringLiteral("upgrade")}, {dbOption}, QStringLiteral("--db BASE"), runUpgrade},
        {{QStringLiteral("user"), QStringLiteral("add")},
         {dbOption,
          {QStringLiteral("user"), true, true},
          {QStringLiteral("name"), true, true},
          {QStringLiteral("group"), true, true},
          {QStringLiteral("type"), true, false},
          {QStringLiteral("company"), true, false},
          {QStringLiteral("auditor"), false, false},
          {QStringLiteral("password-stdin"), false, false}},
         QStringLiteral("--db BASE --user CODIGO --name NOMBRE --group N [--type T] "
                        "[--company C] [--auditor] [--password-stdin]"),
         runUserAdd},
        {{QStringLiteral("serve")},
         {dbOption,
          {QStringLiteral("listen"), true, false},
          {QStringLiteral("tls-cert"), true, false},
          {QStringLiteral("tls-key"), true, false}},
         QStringLiteral(
             "--db BASE [--listen SERVIDOR:PUERTO] [--tls-cert ARCHIVO --tls-key ARCHIVO]"),
         runServe},
    };
    return commands;
}

int runServerCommand(const QStringList &arguments,
                     QTextStream &in,
                     QTextStream &out,
                     QTextStream &err)
{
    if (arguments.size() == 1
        && (arguments.first() == QLatin1String("--help") || arguments.first() == "help")) {
        printUsage(out);
        return 0;
    }
    qsizetype used = 0;
    const ServerCommand *command = findCommand(arguments, used);
    if (!command) {
        err << "rulfex-server: "
            << (arguments.isEmpty()
                    ? QStringLiteral("falta la orden (init, seed-demo, user add...); use --help.")
                    : QStringLiteral("orden desconocida: %1; use --help.")
                          .arg(maskedSecrets(arguments.join(QLatin1Char(' ')))))
            << Qt::endl;
        return exitUsage;
    }
    try {
        const CommandOptions options = parseOptions(*command, arguments.mid(used));
        return command->run(options, in, out);
    } catch (const UsageError &e) {
        err << "rulfex-server: " << oneLine(maskedSecrets(e.message())) << Qt::endl;
        return exitUsage;
    } catch (const CouldNotRun &e) {
        err << "rulfex-server: " << oneLine(e.message()) << Qt::endl;
        return exitCouldNotRun;
    } catch (const Exception &e) {
        err << "rulfex-server: " << oneLine(maskedSecrets(e.message())) << Qt::endl;
        return exitFailure;
    }
}

} // namespace rulfex::server
