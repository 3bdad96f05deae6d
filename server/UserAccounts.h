#pragma once

// The users who may sign in to the menu server (gn_usuar): adding, listing, changing passwords,
// deleting.

#include "server/ServerExport.h"

#include <QList>
#include <QString>

#include <optional>

namespace rulfex::server {

class Storage;

struct NewUser
{
    QString code; // at most 8 characters
    QString name; // at most 40
    int group = 0; // an existing gn_gusua.cod_gusu
    QString type; // one or two upper-case letters (AD, AU, US...)
    QString company; // at most 10; empty for none
    bool auditor = false;
    std::optional<QString> password; // none: the user signs in only in process
};

struct UserSummary
{
    QString code;
    QString name;
    QString type;
    bool auditor = false;
    int group = 0;
    QString company;
    bool hasPassword = false;
    bool disabled = false;
};

// The shortest password accepted.
constexpr int minimumPasswordLength = 8;

// Empty when `password` may be the password of `userCode`, else the Spanish reason.
RULFEX_SERVER_EXPORT QString passwordProblem(const QString &userCode, const QString &password);

// Checks the values, refuses a user code that exists, a group or a company that does not, and
// stores the user with a salted hash of the password. Throws rulfex::Exception with a Spanish
// message.
RULFEX_SERVER_EXPORT void addUser(Storage &storage, const NewUser &user);

RULFEX_SERVER_EXPORT QList<UserSummary> listUsers(Storage &storage);

// Replaces the user's password with a new salted hash.
RULFEX_SERVER_EXPORT void
changePassword(Storage &storage, const QString &userCode, const QString &password);

RULFEX_SERVER_EXPORT void deleteUser(Storage &storage, const QString &userCode);

// A disabled user cannot sign in, and its open sessions end at their next call on every server.
RULFEX_SERVER_EXPORT void setUserDisabled(Storage &storage, const QString &userCode, bool disabled);

} // namespace rulfex::server
