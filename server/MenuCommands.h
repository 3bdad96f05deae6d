#pragma once

// The "menu ..." commands of rulfex-server: where a program is used, the differences between two
// groups, the check (and repair) of the menu trees and a member's effective menu. Their line
// output is tab-separated, one line per path or finding, for scripts.

#include "server/ServerCommands.h"

#include <functional>
#include <memory>

namespace rulfex::server {

class Storage;

using DatabaseOpener = std::function<std::unique_ptr<Storage>(const CommandOptions &options)>;

// `database` is the --db option; `open` opens it, mapping a failure to CannotRunError.
QList<ServerCommand> menuCommands(const OptionDef &database, const DatabaseOpener &open);

} // namespace rulfex::server
