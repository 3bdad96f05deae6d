#pragma once

// The versions of the server's database schema. The database records which steps it has taken in
// the table rulfex_esquema; every change to the tables after the first version is one more step
// appended to schemaSteps(), applied by upgradeSchema() to older databases and by ensureSchema()
// to new ones, so that a database made by any earlier version comes forward with its data.

#include "server/ServerExport.h"
#include "server/Storage.h"

#include <QList>
#include <QString>

#include <functional>

namespace rulfex::server {

struct SchemaStep
{
    int version;
    QString description; // Spanish, shown by `rulfex-server upgrade`
    std::function<void(Storage &)> apply; // runs inside the upgrade's write transaction
};

// Every step, in order of version: 1, 2, 3 ... with no gaps.
RULFEX_SERVER_EXPORT const QList<SchemaStep> &schemaSteps();

// The version this program creates and serves: the last step's.
RULFEX_SERVER_EXPORT int currentSchemaVersion();

// The version a database holds: its last recorded step; 1 for the menu tables made before the
// version was recorded; 0 when the database has none of the server's tables.
RULFEX_SERVER_EXPORT int storedSchemaVersion(Storage &storage);

// Applies every step the database lacks, in one write transaction, and records them. Throws a
// Spanish refusal for a database newer than this program, leaving it untouched.
RULFEX_SERVER_EXPORT void upgradeSchema(Storage &storage);

// Throws a Spanish refusal unless the database holds exactly currentSchemaVersion(): one without
// the tables says to run `rulfex-server init`, an older one `rulfex-server upgrade`, a newer one to
// update the program.
RULFEX_SERVER_EXPORT void requireCurrentSchema(Storage &storage);

} // namespace rulfex::server
