#pragma once

// The tables of the menu server, described once: the DDL of each dialect, the column types and
// sizes that the apply path checks values against, and the type mapping of declared SQL types.

#include "server/Storage.h"

#include "platform/dataset/DataTypes.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace rulfex::server {

struct TableDef
{
    QString name;
    QList<FieldDef> columns; // `required` marks a NOT NULL column
    QStringList key;

    // The column called `name` (compared without case), or nullptr.
    const FieldDef *column(const QString &columnName) const;
};

const QList<TableDef> &schemaTables();
const TableDef &menuTable(); // gn_gmenu

// The SQL type that a column is declared with: SMALLINT, VARCHAR(40), CHAR(10), TIMESTAMP...
QString declaredType(const FieldDef &column, SqlDialect dialect);

// "CREATE TABLE IF NOT EXISTS ..." for every table, in dialect.
QStringList createTableStatements(SqlDialect dialect);

// Creates the tables that are missing; existing tables and their rows are left alone.
void ensureSchema(Storage &storage);

// The tables of the schema that the database lacks, and the refusal to serve such a database
// (it tells to run `init`).
QStringList missingTables(Storage &storage);
void requireSchema(Storage &storage);

// Reads a declared column type back: SMALLINT -> SmallInt, VARCHAR(n) -> String n, CHAR(n) ->
// FixedChar n, TIMESTAMP -> DateTime, DOUBLE [PRECISION] -> Float, BLOB/BYTEA -> Blob. An empty or
// unknown declaration gives FieldType::Unknown.
FieldDef fieldFromDeclaredType(const QString &columnName, const QString &declared);

} // namespace rulfex::server
