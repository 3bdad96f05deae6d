#pragma once

// The menu server's methods that go back through a menu's history, called late-bound by name:
//   DeshacerCambio      (change set, answer by reference): [change set recorded, nodes]
//   RehacerCambio       (change set, answer by reference): the same
//   RestaurarHistorial  (history record, answer by reference): [change set recorded, group,
//                       code, parent, "S" when re-coded else "N", nodes, description]
//   UltimoCambio        (group, node code or "", answer by reference): the newest change set
//                       that the session's user recorded there, 0 for none
//   LeerHistorial       (group, node code or "", answer by reference): the records newest first
//                       (of a node: followed through its earlier codes),
//                       each [number, change set, when, user, command, action, group, old code,
//                       old name, old parent, old program, new code, new name, new parent,
//                       new program], null where there is no old or new node
// The first three change the menu and are refused for an auditor's session; the others read.

#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"
#include "server/ServerExport.h"

namespace rulfex::server {

class Storage;

// Runs `methodName` when it is one of these methods and returns true; false for any other name.
RULFEX_SERVER_EXPORT bool callRevertMethod(Storage &storage,
                                           const LoginInfo &session,
                                           const QString &methodName,
                                           CallArgs &args);

} // namespace rulfex::server
