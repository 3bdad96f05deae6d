#pragma once

// The rulfex-server commands that go back through a menu's history: `menu revert` undoes (or,
// with --redo, does again) one recorded change, and `menu restore` restores what one history
// record changed. Each prints what it wrote.

#include "server/ServerCommands.h"

namespace rulfex::server {

// `database` is the program's common --db option.
ServerCommand menuRevertCommand(const OptionDef &database);
ServerCommand menuRestoreCommand(const OptionDef &database);

} // namespace rulfex::server
