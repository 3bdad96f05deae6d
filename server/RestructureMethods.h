#pragma once

// The menu server's methods that restructure a group's menu, called late-bound by name:
//   CopiarRama   (from group, node, to group, under, answer by reference)
//   CopiarGrupo  (from group, to group, mode "REEMPLAZAR" or "FUSIONAR", answer by reference)
//   MoverRama    (group, node, under, answer by reference)
//   OrdenarNodo  (group, node, "ARRIBA" or "ABAJO", answer by reference)
// "under" is a node code, or "0" for the top. The answer is a list of [old code, new code] for
// every node written, parents first; CopiarGrupo's starts with [removed, created, merged]. They
// are refused for an auditor's session, and stamp the session's user.

#include "platform/dataset/DataTypes.h"
#include "platform/remote/AppServer.h"

namespace rulfex::server {

class Storage;

// Runs `methodName` when it is one of these methods and returns true; false for any other name.
bool callRestructureMethod(Storage &storage,
                           const LoginInfo &session,
                           const QString &methodName,
                           CallArgs &args);

} // namespace rulfex::server
