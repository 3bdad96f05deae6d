/*
 * Keeps the catalogue of modules and programs in gn_modul and gn_progr, one entry at a time or as
 * a CSV import. Writing functions check what exists and then write inside one inWriteTransaction
 * call, and refuse by throwing an Exception with a message in Spanish. An import first parses the
 * whole text without the database, collecting problems line by line; importCatalog then adds those
 * that need the database and writes only when the list is empty. Single additions and CSV records
 * pass through the same moduleProblem and programProblem checks.
 */
#include "server/ProgramCatalog.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QSet>

namespace rulfex::server {

namespace {

// The name has to match the :m placeholder of the statement it is passed to, as programParam's
// does :p.
ParamValue moduleParam(int code)
{
    return {QStringLiteral("m"), FieldType::SmallInt, code};
}

ParamValue programParam(const QString &code)
{
    return {QStringLiteral("p"), FieldType::String, code};
}

long long countOf(Storage &storage, const QString &statement, const ParamValue &param)
{
    // value(0) gives a default when a row or column is missing, so an empty answer counts as 0.
    return storage.query(statement, {param}).rows.value(0).value(0).toLongLong();
}

// Callers ask this inside inWriteTransaction, so that the answer and the write that relies on it
// belong to the same transaction.
bool moduleExists(Storage &storage, int code)
{
    return countOf(storage,
                   QStringLiteral("SELECT count(*) FROM gn_modul WHERE cod_modu = :m"),
                   moduleParam(code))
        > 0;
}

bool programExists(Storage &storage, const QString &code)
{
    return countOf(storage,
                   QStringLiteral("SELECT count(*) FROM gn_progr WHERE cod_prog = :p"),
                   programParam(code))
        > 0;
}

// Empty when the values are right, else the reason.
QString moduleProblem(const CatalogModule &module)
{
    // 32767 is the largest value of the SmallInt that moduleParam binds. The lower bound also
    // catches the 0 that numberOrZero returns for unreadable text.
    if (module.code < 1 || module.code > 32767)
        return QStringLiteral("el código del módulo debe ser un número de 1 a 32767");
    if (module.name.trimmed().isEmpty())
        return QStringLiteral("falta el nombre del módulo");
    if (module.name.size() > 40)
        return QStringLiteral("el nombre del módulo admite como máximo 40 caracteres");
    return {};
}

// Reports only the first problem found, in this order. Blanks in the code are refused, not
// trimmed, because storeProgram writes the code exactly as given.
QString programProblem(const CatalogProgram &program)
{
    if (program.code.isEmpty())
        return QStringLiteral("falta el código del programa");
    if (program.code.size() > 8 || program.code.contains(QLatin1Char(' ')))
        return QStringLiteral("el código del programa admite hasta 8 caracteres, sin espacios");
    if (program.name.trimmed().isEmpty())
        return QStringLiteral("falta el nombre del programa");
    if (program.name.size() > 40)
        return QStringLiteral("el nombre del programa admite como máximo 40 caracteres");
    if (program.module < 1 || program.module > 32767)
        return QStringLiteral("el código del módulo debe ser un número de 1 a 32767");
    return {};
}

void throwIfProblem(const QString &problem)
{
    // Reasons are kept in lower case and without a full stop because parseRecord puts them after a
    // line number. Thrown alone they become a sentence: "falta el nombre del módulo" turns into
    // "Falta el nombre del módulo."
    if (!problem.isEmpty())
        throw Exception(problem.at(0).toUpper() + problem.mid(1) + QLatin1Char('.'));
}

QString installedFlag(bool installed)
{
    return installed ? QStringLiteral("S") : QStringLiteral("N");
}

// `exists` must come from moduleExists in the same transaction: an UPDATE for a missing row would
// change nothing and raise no error. Both statements use the same three parameter names, so one
// list serves either.
void storeModule(Storage &storage, const CatalogModule &module, bool exists)
{
    storage.execute(exists ? QStringLiteral("UPDATE gn_modul SET nom_modu = :name, ins_modu = "
                                            ":ins WHERE cod_modu = :m")
                           : QStringLiteral("INSERT INTO gn_modul (cod_modu, nom_modu, "
                                            "ins_modu) VALUES (:m, :name, :ins)"),
                    {moduleParam(module.code),
                     {QStringLiteral("name"), FieldType::String, module.name.trimmed()},
                     {QStringLiteral("ins"), FieldType::String, installedFlag(module.installed)}});
}

// Works like storeModule. Updating an existing program also moves it to the module given, not just
// renames it.
void storeProgram(Storage &storage, const CatalogProgram &program, bool exists)
{
    storage.execute(exists ? QStringLiteral("UPDATE gn_progr SET nom_prog = :name, cod_modu = :m "
                                            "WHERE cod_prog = :p")
                           : QStringLiteral("INSERT INTO gn_progr (cod_prog, nom_prog, "
                                            "cod_modu) VALUES (:p, :name, :m)"),
                    {programParam(program.code),
                     {QStringLiteral("name"), FieldType::String, program.name.trimmed()},
                     moduleParam(program.module)});
}

// One CSV record: fields split at commas outside double quotes, "" inside quotes is one quote.
QStringList splitCsvLine(const QString &line, bool &ok)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    ok = true;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // A doubled quote adds one quote and skips the second, so "a ""b""" between its outer
            // quotes reads as a "b".
            if (c == QLatin1Char('"') && i + 1 < line.size()
                && line.at(i + 1) == QLatin1Char('"')) {
                field += c;
                ++i;
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"') && field.trimmed().isEmpty()) {
            field.clear();
            quoted = true;
        } else if (c == QLatin1Char(',')) {
            fields.append(field.trimmed());
            field.clear();
        } else {
            field += c;
        }
    }
    // Lines are split before they get here, so a quoted field cannot continue on the next line;
    // one still open at the end makes the record invalid.
    ok = !quoted;
    // The last field has no comma after it to add it. A line ending in a comma therefore yields a
    // final empty field, which counts towards the expected four.
    fields.append(field.trimmed());
    return fields;
}

// What parseCatalog found. programLines runs parallel to programs, entry for entry, so that
// importCatalog can name the line of a program whose module is missing. Anything in problems stops
// the whole import.
struct ParsedCatalog
{
    QList<CatalogModule> modules;
    QList<CatalogProgram> programs;
    QList<int> programLines;
    QStringList problems;
};

// 0 lies outside the valid module codes, so the problem checks refuse unreadable numbers without a
// separate error path.
int numberOrZero(const QString &text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? value : 0;
}

// Adds one record to the catalogue, or one problem and no record. Parsing goes on after a bad
// line, so a single attempt reports the problems of many lines.
void parseRecord(const QStringList &fields, int lineNumber, ParsedCatalog &catalog)
{
    const auto problem = [&](const QString &text) {
        catalog.problems.append(QStringLiteral("línea %1: %2").arg(lineNumber).arg(text));
    };
    const QString kind = fields.value(0).toLower();
    if (kind != QLatin1String("modulo") && kind != QLatin1String("programa")) {
        problem(QStringLiteral("el primer campo debe ser modulo o programa"));
        return;
    }
    // Must come before the fields are read with at(), which requires the index to exist.
    if (fields.size() != 4) {
        problem(QStringLiteral("se esperan 4 campos y hay %1").arg(fields.size()));
        return;
    }
    if (kind == QLatin1String("modulo")) {
        const QString flag = fields.at(3).toUpper();
        if (flag != QLatin1String("S") && flag != QLatin1String("N")) {
            problem(QStringLiteral("el campo instalado debe ser S o N"));
            return;
        }
        // Field order differs by kind: "modulo,3,Ventas,S" has code, name and flag, while
        // "programa,VTA01,Facturas,3" has code, name and module.
        const CatalogModule module {numberOrZero(fields.at(1)), fields.at(2), flag == "S"};
        if (const QString p = moduleProblem(module); !p.isEmpty())
            return problem(p);
        // Compares with accepted records only, so a code whose first record was refused is not
        // reported as repeated.
        for (const CatalogModule &seen : catalog.modules) {
            if (seen.code == module.code)
                return problem(QStringLiteral("el módulo %1 ya apareció").arg(module.code));
        }
        catalog.modules.append(module);
        return;
    }
    const CatalogProgram program {fields.at(1), fields.at(2), numberOrZero(fields.at(3))};
    if (const QString p = programProblem(program); !p.isEmpty())
        return problem(p);
    for (const CatalogProgram &seen : catalog.programs) {
        // The comparison is case-sensitive: vta01 and VTA01 are two programs.
        if (seen.code == program.code)
            return problem(QStringLiteral("el programa %1 ya apareció").arg(program.code));
    }
    catalog.programs.append(program);
    // Appended together with the program; skipping either one would shift the line numbers of
    // later programs.
    catalog.programLines.append(lineNumber);
}

ParsedCatalog parseCatalog(const QByteArray &csv)
{
    ParsedCatalog catalog;
    QString text = QString::fromUtf8(csv);
    // Invalid bytes decode to a replacement character that encodes differently, so the round trip
    // exposes them. A Latin-1 file with accents stops here, before damaged names could be stored.
    if (text.toUtf8() != csv) {
        catalog.problems.append(QStringLiteral("el archivo no está en UTF-8"));
        return catalog;
    }
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Blank and comment lines are skipped but still counted, so i + 1 is the line number an editor
    // shows.
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines.at(i);
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith(QLatin1Char('#')))
            continue;
        bool ok = false;
        const QStringList fields = splitCsvLine(line, ok);
        if (!ok) {
            catalog.problems.append(QStringLiteral("línea %1: comillas sin cerrar").arg(i + 1));
            continue;
        }
        parseRecord(fields, i + 1, catalog);
    }
    return catalog;
}

} // namespace

// Throws instead of returning 0, since listPrograms takes 0 to mean every module. Surrounding
// blanks are accepted.
int moduleCodeFromText(const QString &text)
{
    bool numeric = false;
    const int code = text.trimmed().toInt(&numeric);
    if (!numeric || code < 1 || code > 32767)
        throw Exception(
            QStringLiteral("El código del módulo debe ser un número de 1 a 32767: %1").arg(text));
    return code;
}

QList<CatalogModule> listModules(Storage &storage)
{
    const DataPacket packet = storage.query(
        QStringLiteral("SELECT cod_modu, nom_modu, ins_modu FROM gn_modul ORDER BY cod_modu"));
    QList<CatalogModule> modules;
    // Any flag other than S, including a null, reads as not installed.
    for (const QVariantList &row : packet.rows)
        modules.append({row.value(0).toInt(),
                        row.value(1).toString(),
                        row.value(2).toString() == QLatin1String("S")});
    return modules;
}

void addModule(Storage &storage, const CatalogModule &module)
{
    // The value checks need no database, so bad input is refused before a transaction begins.
    throwIfProblem(moduleProblem(module));
    storage.inWriteTransaction([&] {
        if (moduleExists(storage, module.code))
            throw Exception(QStringLiteral("El módulo %1 ya existe.").arg(module.code));
        storeModule(storage, module, false);
    });
}

void setModuleInstalled(Storage &storage, int code, bool installed)
{
    storage.inWriteTransaction([&] {
        // Without this check an unknown code would pass silently, because the UPDATE would simply
        // match no row.
        if (!moduleExists(storage, code))
            throw Exception(QStringLiteral("El módulo %1 no existe.").arg(code));
        storage.execute(QStringLiteral("UPDATE gn_modul SET ins_modu = :ins WHERE cod_modu = :m"),
                        {moduleParam(code),
                         {QStringLiteral("ins"), FieldType::String, installedFlag(installed)}});
    });
}

// Module 0 lists all programs, a value free for this because codes start at 1. An unknown module
// gives an empty list, not an error.
QList<CatalogProgram> listPrograms(Storage &storage, int module)
{
    const DataPacket packet = module == 0
        ? storage.query(
            QStringLiteral("SELECT cod_prog, nom_prog, cod_modu FROM gn_progr ORDER BY cod_prog"))
        : storage.query(QStringLiteral("SELECT cod_prog, nom_prog, cod_modu FROM "
                                       "gn_progr WHERE cod_modu = :m ORDER BY "
                                       "cod_prog"),
                        {moduleParam(module)});
    QList<CatalogProgram> programs;
    for (const QVariantList &row : packet.rows)
        programs.append({row.value(0).toString(), row.value(1).toString(), row.value(2).toInt()});
    return programs;
}

void addProgram(Storage &storage, const CatalogProgram &program)
{
    throwIfProblem(programProblem(program));
    storage.inWriteTransaction([&] {
        // The module is checked first, so a new program is never stored here under a module that
        // does not exist.
        if (!moduleExists(storage, program.module))
            throw Exception(QStringLiteral("El módulo %1 no existe.").arg(program.module));
        if (programExists(storage, program.code))
            throw Exception(QStringLiteral("El programa %1 ya existe.").arg(program.code));
        storeProgram(storage, program, false);
    });
}

void deleteProgram(Storage &storage, const QString &code)
{
    storage.inWriteTransaction([&] {
        if (!programExists(storage, code))
            throw Exception(QStringLiteral("El programa %1 no existe.").arg(code));
        // A program still used by menu nodes in gn_gmenu is not deleted; the message tells how
        // many nodes hold it.
        const long long nodes
            = countOf(storage,
                      QStringLiteral("SELECT count(*) FROM gn_gmenu WHERE cod_prog = :p"),
                      programParam(code));
        if (nodes > 0)
            throw Exception(QStringLiteral("El programa %1 está en %2 nodo(s) de menú; no se "
                                           "borra.")
                                .arg(code)
                                .arg(nodes));
        storage.execute(QStringLiteral("DELETE FROM gn_progr WHERE cod_prog = :p"),
                        {programParam(code)});
    });
}

CatalogImport importCatalog(Storage &storage, const QByteArray &csv)
{
    ParsedCatalog catalog = parseCatalog(csv);
    // Text with only comments or blank lines parses without problems, so it is refused here
    // explicitly. When other problems exist, they already explain the empty result.
    if (catalog.problems.isEmpty() && catalog.modules.isEmpty() && catalog.programs.isEmpty())
        catalog.problems.append(QStringLiteral("el archivo no tiene ningún registro"));
    CatalogImport result;
    storage.inWriteTransaction([&] {
        // A program may belong to a module defined anywhere in the same text, even on a later
        // line. Only modules absent from this set are looked up in the database.
        QSet<int> modulesInFile;
        for (const CatalogModule &module : catalog.modules)
            modulesInFile.insert(module.code);
        for (int i = 0; i < catalog.programs.size(); ++i) {
            const int module = catalog.programs.at(i).module;
            if (!modulesInFile.contains(module) && !moduleExists(storage, module))
                catalog.problems.append(QStringLiteral("línea %1: el módulo %2 no existe")
                                            .arg(catalog.programLines.at(i))
                                            .arg(module));
        }
        // Throws before the first write, with the parsing and module problems joined in one
        // message, so a catalogue is never imported in part because of a bad line.
        if (!catalog.problems.isEmpty())
            throw Exception(QStringLiteral("El catálogo no se importó: %1.")
                                .arg(catalog.problems.join(QStringLiteral("; "))));
        // Modules are written before programs, whatever their order in the text, so that each
        // program's module already has its row.
        for (const CatalogModule &module : catalog.modules) {
            const bool exists = moduleExists(storage, module.code);
            storeModule(storage, module, exists);
            // The conditional yields the counter itself, not a copy, so the increment lands in the
            // result returned after the transaction.
            ++(exists ? result.modulesUpdated : result.modulesAdded);
        }
        for (const CatalogProgram &program : catalog.programs) {
            const bool exists = programExists(storage, program.code);
            storeProgram(storage, program, exists);
            ++(exists ? result.programsUpdated : result.programsAdded);
        }
    });
    return result;
}

} // namespace rulfex::server
