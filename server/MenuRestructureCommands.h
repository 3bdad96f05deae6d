#pragma once

// The rulfex-server commands that restructure a group's menu: `menu copy` (a branch, or a whole
// group replacing or merging) and `menu move`. Each prints what it created, old and new code,
// one node a line.

#include "server/ServerCommands.h"

namespace rulfex::server {

// `database` is the program's common --db option.
ServerCommand menuCopyCommand(const OptionDef &database);
ServerCommand menuMoveCommand(const OptionDef &database);

} // namespace rulfex::server
