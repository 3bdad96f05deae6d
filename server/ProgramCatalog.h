#pragma once

// Administering the suite's program catalogue: modules (gn_modul) and the programs (gn_progr)
// that menu entries point to, one at a time or from a CSV file.

#include "server/ServerExport.h"

#include <QList>
#include <QString>

namespace rulfex::server {

class Storage;

struct CatalogModule
{
    int code = 0;
    QString name;
    bool installed = false;
};

struct CatalogProgram
{
    QString code;
    QString name;
    int module = 0;
};

RULFEX_SERVER_EXPORT QList<CatalogModule> listModules(Storage &storage);
RULFEX_SERVER_EXPORT void addModule(Storage &storage, const CatalogModule &module);
// Marks the module installed or not; throws when it does not exist.
RULFEX_SERVER_EXPORT void setModuleInstalled(Storage &storage, int code, bool installed);

// All programs, or those of one module when `module` is not 0.
RULFEX_SERVER_EXPORT QList<CatalogProgram> listPrograms(Storage &storage, int module = 0);
// Refuses a program code in use or a module that does not exist.
RULFEX_SERVER_EXPORT void addProgram(Storage &storage, const CatalogProgram &program);
// Refuses while menu nodes point to the program.
RULFEX_SERVER_EXPORT void deleteProgram(Storage &storage, const QString &code);

// Reads a module code given as text; throws when it is not a number from 1 to 32767.
RULFEX_SERVER_EXPORT int moduleCodeFromText(const QString &text);

struct CatalogImport
{
    int modulesAdded = 0;
    int modulesUpdated = 0;
    int programsAdded = 0;
    int programsUpdated = 0;
};

// Imports a catalogue in the CSV format the README describes: UTF-8, comma separated, fields in
// double quotes when they hold a comma or a quote, one record per line:
//     modulo,CODIGO,NOMBRE,INSTALADO(S|N)
//     programa,CODIGO,NOMBRE,CODIGO_MODULO
// Blank lines and lines starting with '#' are skipped. The whole file is checked before anything
// is written (a program's module must exist or be in the file); every problem is reported with
// its line. Rows that exist take the file's values, so importing twice changes nothing.
RULFEX_SERVER_EXPORT CatalogImport importCatalog(Storage &storage, const QByteArray &csv);

} // namespace rulfex::server
