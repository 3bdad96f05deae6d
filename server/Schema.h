#pragma once

// The tables of the menu server, described once: the DDL of each dialect, the column types and
// sizes that the apply path checks values against, and the type mapping of declared SQL types.

#include "server/ServerExport.h"
#include "server/Storage.h"

#include "platform/dataset/DataTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace rulfex::server {

struct RULFEX_SERVER_EXPORT TableDef
{
    QString name;
    QList<FieldDef> columns; // `required` marks a NOT NULL column
    QStringList key;

    // The column called `name` (compared without case), or nullptr.
    const FieldDef *column(const QString &columnName) const;
};

RULFEX_SERVER_EXPORT const QList<TableDef> &schemaTables();
RULFEX_SERVER_EXPORT const TableDef &menuTable(); // gn_gmenu

// The SQL type that a column is declared with: SMALLINT, VARCHAR(40), CHAR(10), TIMESTAMP...
RULFEX_SERVER_EXPORT QString declaredType(const FieldDef &column, SqlDialect dialect);

// "CREATE TABLE IF NOT EXISTS ..." for every table, in dialect.
RULFEX_SERVER_EXPORT QStringList createTableStatements(SqlDialect dialect);

// Brings the database to the latest schema with its version recorded (see SchemaUpgrade.h):
// creates the tables in a new one; existing tables and their rows are kept.
RULFEX_SERVER_EXPORT void ensureSchema(Storage &storage);

// Reads a declared column type back: SMALLINT -> SmallInt, VARCHAR(n) -> String n, CHAR(n) ->
// FixedChar n, TIMESTAMP -> DateTime, DOUBLE [PRECISION] -> Float, BLOB/BYTEA -> Blob. An empty or
// unknown declaration gives FieldType::Unknown.
RULFEX_SERVER_EXPORT FieldDef fieldFromDeclaredType(const QString &columnName,
                                                    const QString &declared);

} // namespace rulfex::server
