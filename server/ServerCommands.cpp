/*
 * Turns the words typed after rulfex-server into one administrative or serving action on a
 * database and an exit code. runServerCommand looks the words up in a table built once by
 * buildCommands, parses the remaining arguments against the options of that entry and calls its
 * run function. Most run functions check their arguments first, then open the storage named by
 * --db, call a function of another module and print a result in Spanish. Failures travel as
 * exceptions: UsageError, CannotRunError and other Exception types become different exit codes in
 * runServerCommand, so the run functions report errors by throwing.
 */
#include "server/ServerCommands.h"
#include "server/DatabaseDump.h"
#include "server/DemoData.h"
#include "server/LogOutput.h"
#include "server/MenuCommands.h"
#include "server/MenuHistory.h"
#include "server/MenuRestructureCommands.h"
#include "server/MenuRevertCommands.h"
#include "server/MenuServer.h"
#include "server/MenuService.h"
#include "server/MenuTransfer.h"
#include "server/PgReaderRole.h"
#include "server/ProgramCatalog.h"
#include "server/Schema.h"
#include "server/SchemaUpgrade.h"
#include "server/ServeSettings.h"
#include "server/Storage.h"
#include "server/UserAccounts.h"
#include "server/UserGroups.h"

#include "platform/remote/SecretMasking.h"
#include "platform/remote/grpc/HealthCheck.h"
#include "platform/remote/tcp/ServeCommand.h"

#include <QDate>
#include <QFile>
#include <QSaveFile>

namespace rulfex::server {

namespace {

const QString programName = QStringLiteral("rulfex-server");
// RULFEX_VERSION must expand to a string literal, because QStringLiteral accepts nothing else.
const QString programVersion = QStringLiteral(RULFEX_VERSION);

// Reads an option as text without surrounding blanks, so " 12 " counts as "12". Where an option
// left out means something different from one given, the callers ask options.has() first instead
// of testing this text. Passwords do not pass through here, since trimming would change them.
QString opt(const CommandOptions &options, const char *name)
{
    return options.value(QString::fromLatin1(name)).trimmed();
}

// A database that cannot be opened means the command could not run at all.
std::unique_ptr<Storage> openDatabaseAt(const QString &database, OpenMode mode)
{
    // The type of the exception decides the exit code: what leaves here as CannotRunError ends as
    // "could not run", while NotADatabase passes unchanged and ends as a refusal. Both must be
    // caught before the general Exception handler, which would otherwise rewrap them and lose that
    // difference.
    try {
        return openStorage(database, mode);
    } catch (const CannotRunError &) {
        throw;
    } catch (const NotADatabase &) {
        throw; // reached, but refused: it is left as it was
    } catch (const Exception &e) {
        throw CannotRunError(e.message());
    }
}

// Opens the database of --db. The mode defaults to Existing; init, seed-demo and restore pass
// Create, because they are the commands that may start from nothing. The caller owns the storage,
// and many callers use it as a temporary that is closed at the end of the statement.
std::unique_ptr<Storage> openDatabase(const CommandOptions &options,
                                      OpenMode mode = OpenMode::Existing)
{
    return openDatabaseAt(opt(options, "db"), mode);
}

// Shared by the commands that work directly on a database. The last field marks the option as
// mandatory, so the run functions read "db" without testing for it. serve does not use it: its
// database comes from the serve settings, which may be in a file.
const OptionDef dbOption {QStringLiteral("db"),
                          QStringLiteral("BASE"),
                          QStringLiteral("Base de datos: ruta de un archivo SQLite o URL "
                                         "postgresql://usuario@servidor/base."),
                          true};

// Builds an option that must be given. Option names and value names are read as Latin-1, so keep
// them plain ASCII; the description is already a QString and may hold accents.
OptionDef required(const char *name, const char *valueName, const QString &description)
{
    return {QString::fromLatin1(name), QString::fromLatin1(valueName), description, true};
}

OptionDef optional(const char *name, const char *valueName, const QString &description)
{
    return {QString::fromLatin1(name), QString::fromLatin1(valueName), description, false};
}

// Builds an option that takes no value: the empty value name is what sets it apart from
// optional(). Run functions test it with options.has() and do not read a value.
OptionDef flag(const char *name, const QString &description)
{
    return {QString::fromLatin1(name), QString(), description, false};
}

// Takes one line from standard input as a password, so it need not appear among the command's
// arguments. Blanks at either end are kept, because they may belong to the password.
QString readPasswordLine(QTextStream &in)
{
    QString line = in.readLine();
    // A null line means the input had already ended, which is an error. An empty line is not null:
    // it is returned as an empty password and left for the function that stores it to judge.
    if (line.isNull())
        throw UsageError(QStringLiteral("No se pudo leer la clave de la entrada estándar."));
    // readLine removes the line ending itself; this drops carriage returns still left before it,
    // which would otherwise silently become part of the password.
    while (line.endsWith(QLatin1Char('\r')))
        line.chop(1);
    return line;
}

// The S or N shown in the tab-separated lists.
QString yesNo(bool value)
{
    return value ? QStringLiteral("S") : QStringLiteral("N");
}

// The tables are ready, but client statements will be refused until an administrator acts.
void warnAboutReader(Storage &storage, QTextStream &out)
{
    // An empty text means there is no problem. The warning goes to the normal output and leaves
    // the exit code alone, because the command that calls this has done its own work.
    const QString problem = readerProblem(storage);
    if (!problem.isEmpty())
        out << QStringLiteral("Aviso: ") << problem << Qt::endl;
}

// Creates the tables that are missing, then tells whether the reader role still needs attention.
// The order matters: the role is checked on a database whose schema is already in place.
int runInit(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const std::unique_ptr<Storage> storage = openDatabase(options, OpenMode::Create);
    ensureSchema(*storage);
    // The database may be a URL with a password in it, so it is masked before it is echoed.
    out << QStringLiteral("Base de datos lista: %1").arg(maskedSecrets(opt(options, "db")))
        << Qt::endl;
    warnAboutReader(*storage, out);
    return exitDone;
}

// Brings the schema to the version this program knows and prints the steps that were applied.
// There are three ways through: version 0 is refused with the advice to run init, a current schema
// that passes its check ends early, and the rest goes through upgradeSchema.
int runUpgrade(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const std::unique_ptr<Storage> storage = openDatabase(options);
    // Has to be read before the upgrade, since it selects which steps are listed afterwards.
    const int before = storedSchemaVersion(*storage);
    if (before == 0)
        requireCurrentSchema(*storage); // the refusal that says to run init
    // The same number is not enough to stop here: the full check must pass as well. When it
    // throws, control falls through to upgradeSchema below instead of reporting the failure.
    if (before == currentSchemaVersion()) {
        try {
            requireCurrentSchema(*storage);
            out << QStringLiteral("La base de datos ya tiene la versión %1 del esquema.")
                       .arg(before)
                << Qt::endl;
            warnAboutReader(*storage, out);
            return exitDone;
        } catch (const Exception &) {
            // made before the version was recorded: the upgrade records it
        }
    }
    upgradeSchema(*storage);
    const int after = storedSchemaVersion(*storage);
    // Lists the steps above the starting version. Going from version 3 to 5, for example, it
    // prints steps 4 and 5 and then the summary "de la versión 3 a la 5".
    for (const SchemaStep &step : schemaSteps()) {
        if (step.version > before)
            out << QStringLiteral("Versión %1: %2").arg(step.version).arg(step.description)
                << Qt::endl;
    }
    out << QStringLiteral("Esquema actualizado de la versión %1 a la %2.").arg(before).arg(after)
        << Qt::endl;
    warnAboutReader(*storage, out);
    return exitDone;
}

// The storage is a temporary that is closed when the statement ends, so the data is loaded and the
// connection gone before the message is printed.
int runSeedDemo(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    seedDemoData(*openDatabase(options, OpenMode::Create));
    out << QStringLiteral("Datos de demostración cargados en %1")
               .arg(maskedSecrets(opt(options, "db")))
        << Qt::endl;
    return exitDone;
}

// Merges the command line with the configuration file, sets the log level, tries the database once
// and then hands a MenuService to the network loop. The exit code is whatever that loop returns.
int runServe(const CommandOptions &options, QTextStream &, QTextStream &)
{
    const ServeConfiguration serve = serveConfigurationFrom(options);
    // Set before the database is touched, so that the chosen level already applies to what opening
    // it may log.
    applyLogLevel(serve.options.logLevel);
    // Refused at start, not at the first call.
    openDatabaseAt(serve.options.database, OpenMode::Existing);
    // The storage opened above was a trial and is already closed; the service receives the
    // database name and opens its own connections within the pool sizes. The login policy and the
    // clock are given as default values because the session limits and the pool come after them in
    // the parameter list.
    std::shared_ptr<AppService> service = std::make_shared<MenuService>(serve.options.database,
                                                                        serve.limits,
                                                                        LoginPolicy {},
                                                                        LoginThrottle::Clock {},
                                                                        serve.sessions,
                                                                        serve.pool);
    return rulfex::runServeCommand(std::move(service), serve.options);
}

// Asks a running server for its health and maps the answer to an exit code: in service is 0, not
// in service is 1, no answer is 3. It does not open a database.
int runStatus(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    bool numeric = false;
    // When --timeout is absent, 5 is used and numeric stays false, which is why the check below
    // looks at numeric and the range only when the option was given. "abc", 0 and 301 are refused;
    // 1 and 300 are accepted.
    const int seconds
        = options.has(QStringLiteral("timeout")) ? opt(options, "timeout").toInt(&numeric) : 5;
    if (options.has(QStringLiteral("timeout")) && (!numeric || seconds < 1 || seconds > 300))
        throw UsageError(QStringLiteral("--timeout admite de 1 a 300 segundos: %1")
                             .arg(opt(options, "timeout")));
    // The option wins over the environment variable, even for a server whose certificate authority
    // is normally taken from the environment.
    const QString authority = options.has(QStringLiteral("tls-ca"))
        ? opt(options, "tls-ca")
        : qEnvironmentVariable("RULFEX_TLS_CA");
    HealthReport report;
    // An exception here is taken as a mistake in what was typed and gives the usage exit code. A
    // server that does not answer is not an exception: it comes back as a report with the
    // Unreachable state.
    try {
        report
            = checkServerHealth(opt(options, "server"), authority, std::chrono::seconds(seconds));
    } catch (const Exception &e) {
        throw UsageError(e.message());
    }
    switch (report.state) {
    case HealthState::Serving:
        out << report.detail << Qt::endl;
        return exitDone;
    case HealthState::NotServing:
        // A plain Exception gives the "refused" exit code, which sets a server that answers but is
        // not serving apart from one that cannot be reached.
        throw Exception(report.detail);
    case HealthState::Unreachable:
        break;
    }
    // Reached for Unreachable. Standing after the switch, it also keeps the function from ending
    // without a result.
    throw CannotRunError(report.detail);
}

// --- groups ---

int runGroupAdd(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // The code is checked before the database is opened, so a bad number is reported even if the
    // database is out of reach. The success line comes last: if addGroup throws, nothing is
    // written to the normal output. The other commands that change data follow the same order.
    const int code = groupCodeFromText(opt(options, "group"));
    addGroup(*openDatabase(options), code, opt(options, "name"), commandActor());
    out << QStringLiteral("Grupo %1 creado.").arg(code) << Qt::endl;
    return exitDone;
}

int runGroupList(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // A header and then one line per group, separated by tabs so that scripts can split the
    // columns. The header is written before the database is opened, so it appears even when
    // opening fails. The other list commands do the same, except menu history, which reads first.
    out << "grupo\tnombre\tusuarios\tnodos" << Qt::endl;
    for (const UserGroup &group : listGroups(*openDatabase(options)))
        out << group.code << '\t' << group.name << '\t' << group.members << '\t' << group.menuNodes
            << Qt::endl;
    return exitDone;
}

int runGroupRename(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const int code = groupCodeFromText(opt(options, "group"));
    renameGroup(*openDatabase(options), code, opt(options, "name"), commandActor());
    out << QStringLiteral("Grupo %1 renombrado.").arg(code) << Qt::endl;
    return exitDone;
}

// Passes --force on as a yes or no and leaves the decision to deleteGroup, which knows what the
// group still holds. The counts in the message come from what it returns, not from a separate
// query that could differ.
int runGroupDelete(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const int code = groupCodeFromText(opt(options, "group"));
    const GroupRemoval removal = deleteGroup(
        *openDatabase(options), code, options.has(QStringLiteral("force")), commandActor());
    out << QStringLiteral("Grupo %1 borrado, con %2 usuario(s) y %3 nodo(s) de menú.")
               .arg(code)
               .arg(removal.members)
               .arg(removal.menuNodes)
        << Qt::endl;
    return exitDone;
}

// --- modules and programs ---

int runModuleAdd(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // The fields are filled by position: code, name, installed. The option is negative, so it is
    // inverted here: a module counts as installed unless --not-installed is given.
    const CatalogModule module {moduleCodeFromText(opt(options, "module")),
                                opt(options, "name"),
                                !options.has(QStringLiteral("not-installed"))};
    addModule(*openDatabase(options), module);
    out << QStringLiteral("Módulo %1 creado.").arg(module.code) << Qt::endl;
    return exitDone;
}

int runModuleList(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    out << "modulo\tnombre\tinstalado" << Qt::endl;
    for (const CatalogModule &module : listModules(*openDatabase(options)))
        out << module.code << '\t' << module.name << '\t' << yesNo(module.installed) << Qt::endl;
    return exitDone;
}

// Common body of module install and module uninstall, which differ in the flag and in the message.
// The table calls it through two small lambdas.
int setInstalled(const CommandOptions &options, QTextStream &out, bool installed)
{
    const int code = moduleCodeFromText(opt(options, "module"));
    setModuleInstalled(*openDatabase(options), code, installed);
    out << (installed ? QStringLiteral("Módulo %1 instalado.")
                      : QStringLiteral("Módulo %1 desinstalado."))
               .arg(code)
        << Qt::endl;
    return exitDone;
}

int runProgramAdd(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // Filled by position: code, name, module. The program code is text and is passed on as typed
    // apart from the trimming, while the module code must be a valid number.
    const CatalogProgram program {
        opt(options, "program"), opt(options, "name"), moduleCodeFromText(opt(options, "module"))};
    addProgram(*openDatabase(options), program);
    out << QStringLiteral("Programa %1 creado.").arg(program.code) << Qt::endl;
    return exitDone;
}

int runProgramList(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // 0 stands for "all modules". It cannot be confused with a real one, since module codes start
    // at 1.
    const int module
        = options.has(QStringLiteral("module")) ? moduleCodeFromText(opt(options, "module")) : 0;
    out << "programa\tnombre\tmodulo" << Qt::endl;
    for (const CatalogProgram &program : listPrograms(*openDatabase(options), module))
        out << program.code << '\t' << program.name << '\t' << program.module << Qt::endl;
    return exitDone;
}

int runProgramDelete(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    deleteProgram(*openDatabase(options), opt(options, "program"));
    out << QStringLiteral("Programa %1 borrado.").arg(opt(options, "program")) << Qt::endl;
    return exitDone;
}

// Reads the whole CSV file into memory before opening the database, so an unreadable file ends the
// command without any connection being made. The four counts separate what was new from what
// already existed.
int runCatalogImport(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    QFile file(opt(options, "file"));
    if (!file.open(QIODevice::ReadOnly))
        throw CannotRunError(
            QStringLiteral("No se puede leer el archivo %1.").arg(opt(options, "file")));
    const QByteArray csv = file.readAll();
    const CatalogImport result = importCatalog(*openDatabase(options), csv);
    out << QStringLiteral("Catálogo importado: %1 módulo(s) nuevo(s), %2 ya existente(s); %3 "
                          "programa(s) nuevo(s), %4 ya existente(s).")
               .arg(result.modulesAdded)
               .arg(result.modulesUpdated)
               .arg(result.programsAdded)
               .arg(result.programsUpdated)
        << Qt::endl;
    return exitDone;
}

// --- menus in and out ---

QByteArray readInputFile(const QString &path)
{
    // A file that cannot be opened is "could not run", not a usage error: the command was well
    // formed but lacked its input. The whole content is returned at once, for parsers that check
    // everything before writing.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CannotRunError(QStringLiteral("No se puede leer el archivo %1.").arg(path));
    return file.readAll();
}

// Written whole or not at all: a failed write leaves no half file behind.
void writeOutput(const CommandOptions &options,
                 const QByteArray &content,
                 QTextStream &out,
                 bool ownerOnly = false)
{
    // Without --out the content goes to the normal output as text, with no summary line added, so
    // it can be piped as it is. ownerOnly concerns files and plays no part on this path.
    if (!options.has(QStringLiteral("out"))) {
        out << QString::fromUtf8(content);
        out.flush();
        return;
    }
    // QSaveFile writes to a temporary file and puts it in place of the target on commit(). If the
    // function leaves before that, the temporary is discarded and an earlier file of that name
    // stays as it was.
    QSaveFile file(opt(options, "out"));
    const bool opened = file.open(QIODevice::WriteOnly);
    // The permissions are narrowed before the first byte is written, so the content does not sit
    // in a file with wider ones while it is being written.
    if (opened && ownerOnly)
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // The order of the conditions matters: nothing is written unless the file opened, and nothing
    // is committed after a short write. commit() itself can fail, for instance on a full disk, and
    // counts as a failure too.
    if (!opened || file.write(content) != content.size() || !file.commit())
        throw CannotRunError(
            QStringLiteral("No se puede escribir el archivo %1.").arg(opt(options, "out")));
}

int runMenuExport(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const int group = groupCodeFromText(opt(options, "group"));
    // Absent means json. The format is checked before the database is opened; after that check,
    // anything that is not csv must be json, which the choice of MenuFileFormat further down
    // relies on.
    const QString format
        = options.has(QStringLiteral("format")) ? opt(options, "format") : QStringLiteral("json");
    if (format != QLatin1String("json") && format != QLatin1String("csv"))
        throw UsageError(QStringLiteral("--format admite json o csv: %1").arg(format));
    const MenuFile menu = readGroupMenu(*openDatabase(options), group);
    writeOutput(
        options,
        writeMenuFile(menu,
                      format == QLatin1String("csv") ? MenuFileFormat::Csv : MenuFileFormat::Json),
        out);
    return exitDone;
}

// Loads a menu file into a group, replacing its menu or adding to it. Mode, group and file are all
// checked before the database is opened, so a malformed file is refused without a connection.
int runMenuImport(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    const bool replace = options.has(QStringLiteral("replace"));
    // The two values are equal when neither option or both were given, and both cases are errors.
    // With only --replace the comparison is true against false and passes; with only --merge it is
    // false against true and passes as well.
    if (replace == options.has(QStringLiteral("merge")))
        throw UsageError(QStringLiteral("Indique --replace o --merge (uno de los dos)."));
    const int group = groupCodeFromText(opt(options, "group"));
    const MenuFile menu = parseMenuFile(readInputFile(opt(options, "file")));
    const ImportPlan plan = importMenu(*openDatabase(options),
                                       group,
                                       menu,
                                       replace ? ImportMode::Replace : ImportMode::Merge,
                                       commandActor());
    // Each branch that could not keep its code is named with the old and the new one, so that
    // whoever relies on the old code can find it. The three texts go in a single arg() call: a
    // branch name containing "%2" is then printed as it is and not taken for a placeholder.
    for (const RecodedBranch &branch : plan.recoded)
        out << QStringLiteral("La rama «%1» (%2) quedó con el código %3.")
                   .arg(branch.name, branch.oldCode, branch.newCode)
            << Qt::endl;
    out << QStringLiteral("Menú importado en el grupo %1: %2 nodo(s) creado(s), %3 borrado(s).")
               .arg(group)
               .arg(plan.created.size())
               .arg(plan.removed)
        << Qt::endl;
    return exitDone;
}

int runDump(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // The same answer is used twice: it decides whether the dump includes the keys and whether the
    // file is restricted to its owner. The two must stay together, or a dump with keys would be
    // written with ordinary permissions.
    const bool withSecrets = options.has(QStringLiteral("with-secrets"));
    writeOutput(options, dumpDatabase(*openDatabase(options), withSecrets), out, withSecrets);
    return exitDone;
}

// Loads a dump into a database, creating the tables first when they are missing. restoreDatabase
// gets the raw content and does the checking and the loading.
int runRestore(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    // Read before the database is opened. The mode is Create, so the other order could leave a
    // new, empty database behind when the file is unreadable.
    const QByteArray content = readInputFile(opt(options, "file"));
    const std::unique_ptr<Storage> storage = openDatabase(options, OpenMode::Create);
    ensureSchema(*storage);
    const RestoreSummary summary = restoreDatabase(*storage, content);
    out << QStringLiteral("Copia restaurada: %1 tabla(s), %2 fila(s).")
               .arg(summary.tables)
               .arg(summary.rows)
        << Qt::endl;
    // A dump made without --with-secrets carries no passwords. The users it brings cannot log in
    // until they are given one and enabled, so the administrator is told what to do next.
    if (summary.usersDisabled > 0)
        out << QStringLiteral("%1 usuario(s) quedaron deshabilitados y sin clave: la copia no "
                              "traía sus claves. Asígneles una con user passwd y habilítelos.")
                   .arg(summary.usersDisabled)
            << Qt::endl;
    warnAboutReader(*storage, out);
    return exitDone;
}

// Turns the --since text into a moment. A full date and time is used as given; a plain day such as
// 2024-05-01 means the start of that day in local time. Other text is a usage error, so the result
// is valid whenever the function returns.
QDateTime sinceFrom(const QString &text)
{
    QDateTime since = QDateTime::fromString(text, Qt::ISODate);
    if (!since.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        if (day.isValid())
            since = day.startOfDay();
    }
    if (!since.isValid())
        throw UsageError(
            QStringLiteral("--since admite una fecha AAAA-MM-DD o AAAA-MM-DDTHH:MM:SS: %1")
                .arg(text));
    return since;
}

// One side of a change as four tab-separated columns: code, name, parent and program. A side that
// does not exist gives four dashes, so that the columns after it do not shift.
QString stateText(const std::optional<NodeState> &state)
{
    if (!state)
        return QStringLiteral("-\t-\t-\t-");
    return QStringList {state->code, state->name, state->parent, state->program}.join(
        QLatin1Char('\t'));
}

// Lists changes to menu nodes in one of two ways: those that match a filter, or the complete set
// that belongs to one change number. The options are checked first and the database is opened
// afterwards.
int runMenuHistory(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    HistoryFilter filter;
    if (options.has(QStringLiteral("group")))
        filter.group = groupCodeFromText(opt(options, "group"));
    // Without --node this is an empty text, which the check further down treats as no filter on
    // the code, just as group 0 and an invalid date mean no filter there.
    filter.code = opt(options, "node");
    if (options.has(QStringLiteral("since")))
        filter.since = sinceFrom(opt(options, "since"));
    qint64 changeSet = 0;
    if (options.has(QStringLiteral("change"))) {
        // toLongLong gives 0 for text that is not a number, so the single test below refuses
        // "abc", "0" and "-3" alike. It also leaves 0 free to mean that --change was not given.
        changeSet = opt(options, "change").toLongLong();
        if (changeSet <= 0)
            throw UsageError(QStringLiteral("--change necesita un número de cambio positivo."));
        // The set is shown whole, because part of a change would mislead about what it did.
        // Combining --change with a filter is therefore refused instead of one of them being
        // ignored.
        if (filter.group != 0 || !filter.code.isEmpty() || filter.since.isValid())
            throw UsageError(QStringLiteral("--change no se combina con --group, --node ni "
                                            "--since: un cambio se lista entero."));
    }
    const std::unique_ptr<Storage> storage = openDatabase(options);
    const QList<HistoryEntry> entries
        = changeSet != 0 ? readChangeSet(*storage, changeSet) : readHistory(*storage, filter);
    // Fifteen columns: seven for the change itself, then four for the state before and four for
    // the state after. The rows below must keep this order, and stateText supplies its four
    // columns on each side.
    out << "numero\tcambio\tfecha\tusuario\torden\taccion\tgrupo\tcodigo_antes\tnombre_"
           "antes\tpadre_antes"
           "\tprograma_antes\tcodigo_despues\tnombre_despues\tpadre_despues\tprograma_despues"
        << Qt::endl;
    for (const HistoryEntry &entry : entries)
        out << entry.number << '\t' << entry.changeSet << '\t'
            << entry.when.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) << '\t' << entry.user
            << '\t' << entry.command << '\t' << entry.action << '\t' << entry.group << '\t'
            << stateText(entry.before) << '\t' << stateText(entry.after) << Qt::endl;
    return exitDone;
}

// --- users ---

int runUserAdd(const CommandOptions &options, QTextStream &in, QTextStream &out)
{
    // Gathers the options into a NewUser and leaves the rules about codes, types and passwords to
    // addUser. The password field stays unset unless --password-stdin is given, and that is
    // different from an empty one.
    NewUser user;
    user.code = opt(options, "user");
    user.name = opt(options, "name");
    bool numeric = false;
    // toInt gives 0 both for "0" and for text that is no number, so the separate flag is what
    // tells the two apart.
    user.group = opt(options, "group").toInt(&numeric);
    if (!numeric)
        throw UsageError(QStringLiteral("El grupo de usuarios debe ser un número: %1")
                             .arg(opt(options, "group")));
    // Without --type the user is an ordinary one, US. The auditor flag is independent of the type
    // and is not derived from it here.
    user.type = options.has(QStringLiteral("type")) ? opt(options, "type") : QStringLiteral("US");
    user.company = opt(options, "company");
    user.auditor = options.has(QStringLiteral("auditor"));
    if (options.has(QStringLiteral("password-stdin")))
        user.password = readPasswordLine(in);
    addUser(*openDatabase(options), user);
    // Says so when the user was created without a password, because such a user can only enter on
    // the same machine. Both texts go in one arg() call, so a percent sign in the code is not
    // taken for a placeholder.
    out << QStringLiteral("Usuario %1 creado%2.")
               .arg(user.code,
                    user.password ? QString()
                                  : QStringLiteral(" sin clave (solo puede entrar en el mismo "
                                                   "equipo, sin red)"))
        << Qt::endl;
    return exitDone;
}

// Shows whether a user has a password, not the password. The last column is the stored value
// inverted: the data says "disabled", the list says "habilitado".
int runUserList(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    out << "usuario\tnombre\ttipo\tauditor\tgrupo\tempresa\tclave\thabilitado" << Qt::endl;
    for (const UserSummary &user : listUsers(*openDatabase(options)))
        out << user.code << '\t' << user.name << '\t' << user.type << '\t' << yesNo(user.auditor)
            << '\t' << user.group << '\t' << user.company << '\t' << yesNo(user.hasPassword) << '\t'
            << yesNo(!user.disabled) << Qt::endl;
    return exitDone;
}

int runUserPasswd(const CommandOptions &options, QTextStream &in, QTextStream &out)
{
    // The parser treats --password-stdin as optional, since user add shares the same definition,
    // so this command has to insist on it. The refusal comes before anything is read, and the user
    // does not face a silent wait for input.
    if (!options.has(QStringLiteral("password-stdin")))
        throw UsageError(QStringLiteral("La clave se lee de la entrada estándar: indique "
                                        "--password-stdin."));
    const QString password = readPasswordLine(in);
    changePassword(*openDatabase(options), opt(options, "user"), password);
    out << QStringLiteral("Clave del usuario %1 cambiada.").arg(opt(options, "user")) << Qt::endl;
    return exitDone;
}

// Common body of user disable and user enable, called through two small lambdas of the table. The
// message for disabling warns that open sessions end at their next call and not at once.
int setDisabled(const CommandOptions &options, QTextStream &out, bool disabled)
{
    setUserDisabled(*openDatabase(options), opt(options, "user"), disabled);
    out << (disabled ? QStringLiteral("Usuario %1 deshabilitado; sus sesiones abiertas terminan "
                                      "en su próxima llamada.")
                     : QStringLiteral("Usuario %1 habilitado."))
               .arg(opt(options, "user"))
        << Qt::endl;
    return exitDone;
}

int runUserDelete(const CommandOptions &options, QTextStream &, QTextStream &out)
{
    deleteUser(*openDatabase(options), opt(options, "user"));
    out << QStringLiteral("Usuario %1 borrado.").arg(opt(options, "user")) << Qt::endl;
    return exitDone;
}

const QString userTypesText = QStringLiteral(
    "Tipo de usuario: una o dos letras mayúsculas; la suite usa AD (administrador), AU "
    "(auditor) y US (usuario, por omisión).");

// Builds the table that drives everything: each entry holds the words that select it, its
// description for the help, its options and the function to run. Parsing, help and dispatch all
// read this table, so a new command needs an entry here and no change elsewhere in the dispatch.
QList<ServerCommand> buildCommands()
{
    const OptionDef groupCode
        = required("group", "N", QStringLiteral("Código del grupo (1 a 32767)."));
    const OptionDef moduleCode
        = required("module", "N", QStringLiteral("Código del módulo (1 a 32767)."));
    const OptionDef userCode = required(
        "user", "CODIGO", QStringLiteral("Código del usuario (hasta 8 caracteres, sin espacios)."));
    const OptionDef programCode = required(
        "program", "CODIGO", QStringLiteral("Código del programa (hasta 8 caracteres)."));
    // Makes the --name option with a description suited to the command: "del módulo" gives "Nombre
    // del módulo (hasta 40 caracteres)." The text is decoded as UTF-8 because of its accents.
    const auto name = [](const char *what) {
        return required(
            "name",
            "NOMBRE",
            QStringLiteral("Nombre %1 (hasta 40 caracteres).").arg(QString::fromUtf8(what)));
    };
    // Shared by user add and user passwd. The minimum length is inserted from the constant, so the
    // help follows it when it changes.
    const OptionDef passwordStdin
        = flag("password-stdin",
               QStringLiteral("Lee la clave de la primera línea de la entrada estándar (al "
                              "menos %1 caracteres, distinta del código).")
                   .arg(minimumPasswordLength));
    // Makes the word list that findCommand compares with the arguments: one word for "init", two
    // for "user add". The words are read as Latin-1, so keep them plain ASCII.
    const auto words = [](const char *first, const char *second = nullptr) {
        QStringList list {QString::fromLatin1(first)};
        if (second)
            list.append(QString::fromLatin1(second));
        return list;
    };
    QList<ServerCommand> commands {
        {words("init"),
         QStringLiteral("Crea las tablas que falten; las que existen no se tocan."),
         {dbOption},
         runInit},
        {words("seed-demo"),
         QStringLiteral("Carga los datos de demostración (empresas, grupos, catálogo, menús, los "
                        "usuarios ADMIN y AUDITOR sin clave)."),
         {dbOption},
         runSeedDemo},
        {words("upgrade"),
         QStringLiteral("Lleva la base de datos a la versión del esquema de este programa, en una "
                        "transacción y conservando sus datos."),
         {dbOption},
         runUpgrade},
        {words("serve"),
         QStringLiteral("Sirve la base de datos a los clientes por la red (gRPC) hasta recibir "
                        "SIGINT o SIGTERM."),
         serveOptionDefs(),
         runServe},
        {words("status"),
         QStringLiteral("Pregunta a un rulfex-server si está en servicio (servicio de salud "
                        "estándar de gRPC): 0 en servicio, 1 no, 3 sin respuesta."),
         {required("server", "SERVIDOR:PUERTO", QStringLiteral("Dirección del servidor.")),
          optional("tls-ca",
                   "ARCHIVO",
                   QStringLiteral("Certificado de la autoridad (PEM) de un servidor con TLS; por "
                                  "omisión RULFEX_TLS_CA.")),
          optional("timeout", "SEGUNDOS", QStringLiteral("Espera máxima; por omisión 5."))},
         runStatus},
        {words("group", "add"),
         QStringLiteral("Crea un grupo de usuarios."),
         {dbOption, groupCode, name("del grupo")},
         runGroupAdd},
        {words("group", "list"),
         QStringLiteral("Lista los grupos con sus usuarios y nodos de menú."),
         {dbOption},
         runGroupList},
        {words("group", "rename"),
         QStringLiteral("Cambia el nombre de un grupo."),
         {dbOption, groupCode, name("nuevo del grupo")},
         runGroupRename},
        {words("group", "delete"),
         QStringLiteral("Borra un grupo; si tiene usuarios o nodos de menú, solo con --force."),
         {dbOption,
          groupCode,
          flag("force", QStringLiteral("Borra también los usuarios y el menú del grupo."))},
         runGroupDelete},
        menuCopyCommand(dbOption),
        menuMoveCommand(dbOption),
        menuRevertCommand(dbOption),
        menuRestoreCommand(dbOption),
        {words("module", "add"),
         QStringLiteral("Crea un módulo de la suite (instalado salvo --not-installed)."),
         {dbOption,
          moduleCode,
          name("del módulo"),
          flag("not-installed", QStringLiteral("Lo crea como no instalado."))},
         runModuleAdd},
        {words("module", "list"), QStringLiteral("Lista los módulos."), {dbOption}, runModuleList},
        {words("module", "install"),
         QStringLiteral("Marca un módulo como instalado."),
         {dbOption, moduleCode},
         [](const CommandOptions &o, QTextStream &, QTextStream &out) {
             // run has to take the options and both streams, while setInstalled takes a flag; the
             // lambda supplies it.
             return setInstalled(o, out, true);
         }},
        {words("module", "uninstall"),
         QStringLiteral("Marca un módulo como no instalado."),
         {dbOption, moduleCode},
         [](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return setInstalled(o, out, false);
         }},
        {words("program", "add"),
         QStringLiteral("Añade un programa al catálogo."),
         {dbOption, programCode, name("del programa"), moduleCode},
         runProgramAdd},
        {words("program", "list"),
         QStringLiteral("Lista los programas del catálogo."),
         {dbOption, optional("module", "N", QStringLiteral("Solo los de este módulo."))},
         runProgramList},
        {words("program", "delete"),
         QStringLiteral("Borra un programa al que no apunte ningún nodo de menú."),
         {dbOption, programCode},
         runProgramDelete},
        {words("catalog", "import"),
         QStringLiteral("Importa módulos y programas de un archivo CSV (formato en el README); "
                        "se revisa entero antes de escribir y repetirlo no cambia nada."),
         {dbOption, required("file", "ARCHIVO.csv", QStringLiteral("El archivo CSV, en UTF-8."))},
         runCatalogImport},
        {words("dump"),
         QStringLiteral("Escribe todas las tablas en un archivo portátil (JSON), leídas en una "
                        "transacción; sin las claves de los usuarios salvo --with-secrets."),
         {dbOption,
          optional("out",
                   "ARCHIVO",
                   QStringLiteral("Archivo de salida; por omisión la salida estándar.")),
          flag("with-secrets",
               QStringLiteral("Incluye las claves cifradas; el archivo queda solo para su "
                              "dueño (0600)."))},
         runDump},
        {words("restore"),
         QStringLiteral("Carga una copia hecha con dump en una base vacía (SQLite o "
                        "PostgreSQL); se revisa entera antes de escribir."),
         {dbOption, required("file", "ARCHIVO", QStringLiteral("La copia."))},
         runRestore},
        {words("menu", "export"),
         QStringLiteral("Escribe el menú de un grupo en JSON (por omisión) o CSV; formato en "
                        "docs/menu-files.md."),
         {dbOption,
          groupCode,
          optional("format", "json|csv", QStringLiteral("Formato del archivo; por omisión json.")),
          optional("out",
                   "ARCHIVO",
                   QStringLiteral("Archivo de salida; por omisión la salida estándar."))},
         runMenuExport},
        {words("menu", "import"),
         QStringLiteral("Carga un menú (JSON o CSV) en un grupo, reemplazando su menú o "
                        "sumándose a él; se revisa entero antes de escribir."),
         {dbOption,
          groupCode,
          required("file", "ARCHIVO", QStringLiteral("El archivo de menú.")),
          flag("replace", QStringLiteral("Borra el menú del grupo y deja el del archivo.")),
          flag("merge",
               QStringLiteral("Añade las áreas del archivo; la que choque con códigos del "
                              "grupo se recodifica como un pegado."))},
         runMenuImport},
        {words("menu", "history"),
         QStringLiteral("Lista los cambios de los nodos de menú, del más reciente al más "
                        "antiguo: cuándo, quién, con qué orden, valores antes y después."),
         {dbOption,
          optional("group", "N", QStringLiteral("Solo los de este grupo.")),
          optional(
              "node",
              "CODIGO",
              QStringLiteral("Solo los del nodo con este código, antes o después del cambio.")),
          optional("since", "FECHA", QStringLiteral("Desde esta fecha (AAAA-MM-DD[THH:MM:SS]).")),
          optional("change", "N", QStringLiteral("Solo los registros de este cambio."))},
         runMenuHistory},
        {words("user", "add"),
         QStringLiteral("Crea un usuario del sistema."),
         {dbOption,
          userCode,
          name("del usuario"),
          required("group", "N", QStringLiteral("Grupo de usuarios existente.")),
          optional("type", "TIPO", userTypesText),
          optional("company", "N", QStringLiteral("Código de una empresa de GN_EMPRE.")),
          flag("auditor", QStringLiteral("El usuario solo consulta, sin modificar.")),
          passwordStdin},
         runUserAdd},
        {words("user", "list"),
         QStringLiteral("Lista los usuarios (sin sus claves)."),
         {dbOption},
         runUserList},
        {words("user", "passwd"),
         QStringLiteral("Cambia la clave de un usuario."),
         {dbOption, userCode, passwordStdin},
         runUserPasswd},
        {words("user", "disable"),
         QStringLiteral("Deshabilita un usuario: no entra más y sus sesiones abiertas terminan en "
                        "su próxima llamada, en cualquier servidor."),
         {dbOption, userCode},
         [](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return setDisabled(o, out, true);
         }},
        {words("user", "enable"),
         QStringLiteral("Vuelve a habilitar un usuario deshabilitado."),
         {dbOption, userCode},
         [](const CommandOptions &o, QTextStream &, QTextStream &out) {
             return setDisabled(o, out, false);
         }},
        {words("user", "delete"),
         QStringLiteral("Borra un usuario."),
         {dbOption, userCode},
         runUserDelete},
    };
    // Adds the menu commands defined elsewhere. They receive a way to open the database as a
    // function, because openDatabase is private to this namespace. The lambda also settles the
    // mode as Existing, since a plain function pointer would not carry the default argument.
    commands.append(menuCommands(
        dbOption, [](const CommandOptions &options) { return openDatabase(options); }));
    return commands;
}

// Finds the command whose words begin the arguments and reports in `used` how many of them it
// took. Returns null and 0 when none matches. The pointer refers to the table of serverCommands(),
// which lives as long as the program.
const ServerCommand *findCommand(const QStringList &arguments, qsizetype &used)
{
    const ServerCommand *best = nullptr;
    used = 0;
    for (const ServerCommand &command : serverCommands()) {
        const qsizetype n = command.words.size();
        // Requiring more words than the best match so far makes the longest one win, whatever the
        // order of the table. For "user add --user ANA" the entry "user add" matches with two
        // words, and option parsing starts at the third argument.
        if (n > used && arguments.size() >= n && arguments.mid(0, n) == command.words) {
            best = &command;
            used = n;
        }
    }
    return best;
}

// The commands whose first word is `word`, for "rulfex-server user --help".
QList<const ServerCommand *> commandsUnder(const QString &word)
{
    // Collects pointers into the shared table, which stay valid because the table does not change
    // once built. An empty result means that the word starts no command.
    QList<const ServerCommand *> found;
    for (const ServerCommand &command : serverCommands()) {
        if (command.words.first() == word)
            found.append(&command);
    }
    return found;
}

// Prints one line per command, with the descriptions aligned in a column.
void printCommandList(QTextStream &stream, const QList<const ServerCommand *> &commands)
{
    // The widest command sets the column. With "user add" (8) and "user disable" (12) the width is
    // 12, and the first is padded with four blanks before the two that separate it from its
    // description.
    qsizetype width = 0;
    for (const ServerCommand *command : commands)
        width = qMax(width, command->words.join(QLatin1Char(' ')).size());
    for (const ServerCommand *command : commands)
        stream << "  " << command->words.join(QLatin1Char(' ')).leftJustified(width) << "  "
               << command->description << Qt::endl;
}

// The general help. The commands come from the table, so a new entry appears without touching this
// function, but the meaning of the exit codes is plain text and has to follow any change to them.
void printUsage(QTextStream &stream)
{
    stream << "Uso: rulfex-server <orden> [opciones]" << Qt::endl
           << "Prepara, administra y sirve la base de datos del Menú General." << Qt::endl
           << Qt::endl
           << "Órdenes (cada una con --help):" << Qt::endl;
    QList<const ServerCommand *> all;
    for (const ServerCommand &command : serverCommands())
        all.append(&command);
    printCommandList(stream, all);
    stream << Qt::endl
           << "  -h, --help   Muestra esta ayuda." << Qt::endl
           << "  --version    Muestra la versión del programa." << Qt::endl
           << Qt::endl
           << "Salida: 0 hecho, 1 rechazado o con problemas, 2 uso incorrecto, 3 no se pudo "
              "ejecutar (base de datos o servidor inalcanzable)."
           << Qt::endl;
}

// The bare word "help" counts too, so "rulfex-server help" and "rulfex-server user help" work like
// their --help forms. No command may therefore be called "help" on its own.
bool isHelp(const QString &argument)
{
    return argument == QLatin1String("--help") || argument == QLatin1String("-h")
        || argument == QLatin1String("help");
}

// Turns line breaks into blanks and collapses runs of blanks. A database error may span several
// lines, and this keeps each failure on one line of the error output.
QString oneLine(QString text)
{
    return text.replace(QLatin1Char('\r'), QLatin1Char(' '))
        .replace(QLatin1Char('\n'), QLatin1Char(' '))
        .simplified();
}

// Writes a failure to the error stream and returns the code it was given, so the caller can report
// and leave in one statement.
int report(QTextStream &err, const QString &message, int code)
{
    // A message may quote what was typed, a database URL with its password among it.
    err << programName << ": " << oneLine(maskedSecrets(message)) << Qt::endl;
    return code;
}

} // namespace

// The name recorded as the author of a change made from the command line. It is cut to 8
// characters, the same length the help gives for user codes. Without USER in the environment it is
// the start of the program name, "rulfex-s".
QString commandActor()
{
    const QString user = qEnvironmentVariable("USER");
    return user.isEmpty() ? programName.left(8) : user.left(8);
}

// Opens an existing database and hands it over only if its schema is the current one. Opening
// alone does not check that. When the check throws, the storage is closed on the way out and the
// caller receives nothing.
std::unique_ptr<Storage> openMenuDatabase(const CommandOptions &options)
{
    std::unique_ptr<Storage> storage = openDatabase(options);
    requireCurrentSchema(*storage);
    return storage;
}

const QList<ServerCommand> &serverCommands()
{
    // Built on the first call and kept until the program ends, which lets other functions hold
    // pointers to its entries. The table copies dbOption and other constants of this file, so it
    // must not be asked for while static objects are still being constructed.
    static const QList<ServerCommand> commands = buildCommands();
    return commands;
}

// The entry point: takes the arguments without the program name and returns the exit code. Results
// go to `out` and failures to `err`, so a script can read one without the other. The streams are
// parameters, and nothing here depends on the real console.
int runServerCommand(const QStringList &arguments,
                     QTextStream &in,
                     QTextStream &out,
                     QTextStream &err)
{
    // General help and version are recognised only as the sole argument. With more arguments the
    // same words go to the command lookup and the option parser.
    if (arguments.size() == 1 && isHelp(arguments.first())) {
        printUsage(out);
        return exitDone;
    }
    if (arguments.size() == 1 && arguments.first() == QLatin1String("--version")) {
        out << programName << ' ' << programVersion << Qt::endl;
        return exitDone;
    }
    qsizetype used = 0;
    const ServerCommand *command = findCommand(arguments, used);
    if (!command) {
        // "user --help" matches no command, since user needs a second word, so it arrives here and
        // lists the commands that begin with it. A word that begins none falls through to the
        // unknown command message.
        if (arguments.size() == 2 && isHelp(arguments.at(1))
            && !commandsUnder(arguments.first()).isEmpty()) {
            out << QStringLiteral("Uso: rulfex-server %1 <orden> [opciones]").arg(arguments.first())
                << Qt::endl;
            printCommandList(out, commandsUnder(arguments.first()));
            return exitDone;
        }
        return report(err,
                      arguments.isEmpty()
                          ? QStringLiteral("falta la orden (init, user add, serve...); use --help.")
                          : QStringLiteral("orden desconocida: %1; use --help.")
                                .arg(maskedSecrets(arguments.join(QLatin1Char(' ')))),
                      exitUsage);
    }
    const QString name = command->words.join(QLatin1Char(' '));
    try {
        // The words that chose the command are skipped, and the rest is checked against its own
        // options. This stands inside the try block because a parsing error is a UsageError like
        // those of the run functions.
        const ParsedCommandLine parsed
            = parseCommandLine(name, command->options, arguments.mid(used));
        // Help is answered before the command runs, so "init --help" touches no database.
        if (parsed.helpWanted) {
            out << commandHelp(name, command->description, command->options);
            return exitDone;
        }
        // The returned code is passed on unchanged. Failures raised on the way, from opening the
        // database to writing the output, are handled below.
        return command->run(parsed.options, in, out);
    } catch (const UsageError &e) {
        // The specific types must stand before Exception, the general one: the first handler that
        // fits is taken, and with Exception first all failures would give the same exit code.
        return report(err, e.message(), exitUsage);
    } catch (const CannotRunError &e) {
        return report(err, e.message(), exitCannotRun);
    } catch (const Exception &e) {
        return report(err, e.message(), exitRefused);
    }
}

} // namespace rulfex::server
