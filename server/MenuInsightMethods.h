#pragma once

// The menu analyses as late-bound server methods, for the module's dialogs. Every answer goes in
// the last argument (by reference) as a list of rows, each row a list of values:
//
//   DondeSeUsaPrograma(programa, respuesta)      rows [grupo, nombre del grupo, camino, nodo]
//   CompararGrupos(grupo1, grupo2, respuesta)    rows [tipo, camino, nodo1, nodo2, programa1,
//                                                      programa2]
//   CompararArboles(grupo1, grupo2, respuesta)   [filas del grupo1, filas del grupo2], rows
//                                                [nodo, nombre, nivel, programa, pareja] as the
//                                                tree shows them; pareja: the matched node's code
//                                                in the other group, empty when none
//   RevisarMenu(grupo, respuesta)                rows [grupo, nodo, tipo, camino de códigos,
//                                                      mensaje]; grupo 0: every group
//   RepararMenu(grupo, respuesta)                [ramas, nodos, filas de RevisarMenu]
//   MenuEfectivo(usuario, respuesta)             rows [nodo, nivel, camino, programa, nombre]
//
// Reading is open to every session, as the providers' reads of the menus are; RepararMenu
// changes rows and is refused to auditors.

#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"

#include <QString>

namespace rulfex::server {

class Storage;

// Runs the method when it is one of the above and returns true; false for any other name.
bool callInsightMethod(Storage &storage,
                       const LoginInfo &session,
                       const QString &methodName,
                       CallArgs &args);

} // namespace rulfex::server
