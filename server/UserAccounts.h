#pragma once

// Adding the users who may sign in to the menu server (gn_usuar).

#include "server/ServerExport.h"

#include <QString>

#include <optional>

namespace rulfex::server {

class Storage;

struct NewUser
{
    QString code; // at most 8 characters
    QString name; // at most 40
    int group = 0; // an existing gn_gusua.cod_gusu
    QString type; // at most 2
    QString company; // at most 10; empty for none
    bool auditor = false;
    std::optional<QString> password; // none: the user signs in only in process
};

// Checks the values, refuses a user code that exists or a group that does not, and stores the
// user with a salted hash of the password. Throws rulfex::Exception with a Spanish message.
RULFEX_SERVER_EXPORT void addUser(Storage &storage, const NewUser &user);

} // namespace rulfex::server
