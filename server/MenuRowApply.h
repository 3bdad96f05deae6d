#pragma once

// Stores one posted change of a menu row (gn_gmenu) by its key (cod_gusu, cod_menu), with
// parameterized statements in one write transaction. Refusals (a duplicate key, a row that
// someone else changed or removed since it was read, a column that is not gn_gmenu's, a value
// too long or of the wrong type, a node placed against the tree's rules, a delete that would leave
// children behind) throw rulfex::Exception and write nothing. The audit columns are stamped here
// with `userCode` (the signed-in session's user) and the server's clock, whatever the change holds.

#include "platform/dataset/DataTypes.h"
#include "server/ServerExport.h"
#include "server/Storage.h"

#include <functional>

namespace rulfex::server {

// A session's check that a write can also carry inside its own statement: `check` is the
// caller's refusal, and `passes` an SQL condition over the check's row (named `chk`), with its
// own parameters, that holds only where `check` lets the session through (it may refuse more).
struct SessionGuard
{
    Storage::SideCheck check;
    QString passes;
    ParamList params;
};

// `callerChecks`, when given, runs first inside the change's transaction (the caller's own
// refusals, its session's say) and its refusal wins over the change's. With `guard`, whose check
// must then be all that `callerChecks` refuses for, an insert on PostgreSQL is written in one
// statement, the session's check and the node's look-ups inside it.
RULFEX_SERVER_EXPORT void applyMenuChange(Storage &storage,
                                          const RowChange &change,
                                          const QString &userCode,
                                          const std::function<void()> &callerChecks = {},
                                          const SessionGuard *guard = nullptr);

} // namespace rulfex::server
