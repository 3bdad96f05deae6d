#pragma once

// A small, believable suite for trying the module out: a default company with its logo, user
// groups, modules with programs, menus of a few levels per group and two users without
// passwords (ADMIN, and the auditor AUDITOR) who can sign in only in process.

#include "server/ServerExport.h"

#include <QByteArray>

namespace rulfex::server {

class Storage;

// Creates the missing tables and adds the demo rows that are missing; rows already there (also
// ones the user changed) are left as they are, so running it twice changes nothing.
RULFEX_SERVER_EXPORT void seedDemoData(Storage &storage);

// The demo company's logo: snowy peaks over a sunrise, a PNG kept as a resource of the server.
QByteArray demoLogoPng();

} // namespace rulfex::server
