#pragma once

// What makes a client's statement text safe to hand to PostgreSQL, decided by PostgreSQL itself:
// the text is placed where the grammar admits nothing but one query expression, and the plan that
// PostgreSQL makes of it is read back to see what it would touch.

#include "server/ServerExport.h"

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QStringList>

namespace rulfex::server {

// The text as the subquery of a plain SELECT. PostgreSQL's grammar then accepts only a query
// expression (SELECT, VALUES, TABLE, WITH ... SELECT): any other command, a second statement,
// SELECT ... INTO and a data-modifying WITH are syntax errors before anything runs. The text ends
// on a line of its own, so a trailing "--" comment cannot swallow the closing parenthesis;
// semicolons and blanks at its end are dropped, as a single statement may carry them.
RULFEX_SERVER_EXPORT QString clientQueryText(const QString &text);

// What a plan (EXPLAIN's JSON) reads and does.
struct PlanReads
{
    QSet<QString> relations; // tables scanned, lower case (a view shows as the tables under it)
    QStringList functions; // functions scanned as row sources (pg_settings, pg_stat_activity ...)
    bool locksRows = false; // a locking clause (FOR UPDATE, FOR SHARE ...)
    bool modifies = false; // an INSERT, UPDATE, DELETE or MERGE anywhere in the plan
    bool understood = false; // the text was a plan; anything else is refused
};
RULFEX_SERVER_EXPORT PlanReads planReads(const QByteArray &explainJson);

// "el proveedor solo permite leer la tabla X" (or "las tablas X, Y").
RULFEX_SERVER_EXPORT QString readableTablesText(const QStringList &tables);

// The reason, in Spanish, why a plan must not run for a provider that reads `tables`; empty when
// it may. `provider` names the caller.
RULFEX_SERVER_EXPORT QString planRefusal(const PlanReads &reads,
                                         const QStringList &tables,
                                         const QString &provider);

} // namespace rulfex::server
