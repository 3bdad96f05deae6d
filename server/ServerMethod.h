#pragma once

// A late-bound method of the menu server, as a row of a table: its name, how many arguments it
// takes, whether it changes the menus (then auditors are refused) and what it runs. The tables
// of the restructure, transfer and revert methods share the dispatch below.

#include "platform/remote/AppServer.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>

namespace rulfex::server {

class Storage;

struct ServerMethod
{
    QString name;
    int argumentCount; // the answer's included: the last argument, passed by reference
    bool changesMenu;
    std::function<QVariant(Storage &, const LoginInfo &, const CallArgs &)> run;
};

// Runs `methodName` when `methods` has it (compared without case) and returns true; false for any
// other name. The answer goes into the last argument.
bool callServerMethod(const QList<ServerMethod> &methods,
                      Storage &storage,
                      const LoginInfo &session,
                      const QString &methodName,
                      CallArgs &args);

} // namespace rulfex::server
