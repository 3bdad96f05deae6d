#pragma once

// A group's menu in and out through the menu server, for the module's export and import
// commands, called late-bound by name; the answer goes in the last argument (by reference):
//
//   ExportarMenu        (grupo, formato "JSON" or "CSV", respuesta)   the file's bytes
//   PlanearImportacion  (grupo, contenido, modo, respuesta)           what an import would do
//   ImportarMenu        (grupo, contenido, modo, respuesta)           what the import did
//
// "contenido" is the file's bytes (text is taken as UTF-8); "modo" is "REEMPLAZAR" or
// "FUSIONAR". An import's answer, planned or done, is
//   [removed, [[code, name, parent, program, code in the file]...],
//    [[name, code in the file, new code]... of the re-coded branches], file's group, its name]
// with the created nodes parents first. A file that cannot be imported is refused with the
// place named and nothing stored. Exporting and planning only read and are open to every
// session; ImportarMenu is refused for an auditor's session and stamps the session's user.

#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"

namespace rulfex::server {

class Storage;

// Runs `methodName` when it is one of these methods and returns true; false for any other name.
bool callTransferMethod(Storage &storage,
                        const LoginInfo &session,
                        const QString &methodName,
                        CallArgs &args);

} // namespace rulfex::server
