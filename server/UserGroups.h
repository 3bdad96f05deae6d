#pragma once

// Administering the user groups (gn_gusua): each group owns a menu tree and its members.

#include "server/ServerExport.h"

#include <QList>
#include <QString>

namespace rulfex::server {

class Storage;

struct UserGroup
{
    int code = 0;
    QString name;
    int members = 0;
    int menuNodes = 0;
};

// What deleting a group removed (or, refused, would remove).
struct GroupRemoval
{
    int members = 0;
    int menuNodes = 0;
};

// Every group by code, with how many users and menu nodes it has.
RULFEX_SERVER_EXPORT QList<UserGroup> listGroups(Storage &storage);

// Checks the code (1 to 32767) and the name (1 to 40 characters); refuses a code in use. `actor`
// goes into the row's change stamp.
RULFEX_SERVER_EXPORT void
addGroup(Storage &storage, int code, const QString &name, const QString &actor);

RULFEX_SERVER_EXPORT void
renameGroup(Storage &storage, int code, const QString &name, const QString &actor);

// Refuses while the group has members or menu nodes unless `force`, which deletes them with it in
// one transaction, each menu node recorded in the history with `actor`. Returns what went.
RULFEX_SERVER_EXPORT GroupRemoval deleteGroup(Storage &storage,
                                              int code,
                                              bool force,
                                              const QString &actor = QString());

// Reads a group code given as text; throws when it is not a number from 1 to 32767.
RULFEX_SERVER_EXPORT int groupCodeFromText(const QString &text);

} // namespace rulfex::server
