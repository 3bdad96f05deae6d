#pragma once

// The in-process menu application server.

#include "platform/remote/AppServer.h"
#include "server/ServerExport.h"

#include <memory>

namespace rulfex::server {

inline constexpr char menuServerName[] = "ZGnGmenu.ZGnGmenuDmr";

// Registers the menu server class under "ZGnGmenu.ZGnGmenuDmr" for the in-process binding; its
// server argument is the database (a SQLite file). Calling it again changes nothing.
RULFEX_SERVER_EXPORT void registerMenuServer();
// Takes the registration back (the module's unload does, before the host may free the library).
RULFEX_SERVER_EXPORT void unregisterMenuServer();

// The menu service over a database, for the bindings and the rulfex-server program. Throws
// rulfex::Exception when the database cannot be opened.
RULFEX_SERVER_EXPORT std::shared_ptr<AppService> createMenuService(const QString &server,
                                                                   const QString &alias = {});

} // namespace rulfex::server
