#pragma once

// The settings of `rulfex-server serve`, listed once: each is an option of the command line and,
// under the same name, a key of the INI configuration file, so that no secret has to be given on
// the command line. A new setting is one more entry of serveSettings().

#include "server/CommandLine.h"
#include "server/ReadLimits.h"
#include "server/SessionLimits.h"
#include "server/StoragePool.h"

#include "platform/remote/tcp/ServeCommand.h"

#include <functional>

namespace rulfex::server {

// What serve runs with: how it listens, what one client statement may cost, how many sessions
// it keeps open and how many database connections they share.
struct ServeConfiguration
{
    ServeOptions options;
    ReadLimits limits;
    SessionLimits sessions;
    PoolSizes pool;
};

struct ServeSetting
{
    OptionDef option;
    // Stores a value read from the command line or the file; throws UsageError when it is bad.
    std::function<void(ServeConfiguration &configuration, const QString &value)> apply;
};

const QList<ServeSetting> &serveSettings();

// The options `serve` accepts on its command line: every setting plus --config.
QList<OptionDef> serveOptionDefs();

// The configuration file read when --config is not given, if it exists.
QString defaultServeConfigPath();

// Merges the configuration file (--config, else the default file when it exists) under the
// command line, which wins, and checks the result. Throws UsageError for a bad value, an unknown
// key or a missing database; Exception when the file cannot be read, or holds a password and
// others may read it.
ServeConfiguration serveConfigurationFrom(const CommandOptions &commandLine,
                                          const QString &defaultConfig = defaultServeConfigPath());

// The command line after "serve", read as the program reads it.
ServeConfiguration readServeConfiguration(const QStringList &arguments,
                                          const QString &defaultConfig = defaultServeConfigPath());

} // namespace rulfex::server
