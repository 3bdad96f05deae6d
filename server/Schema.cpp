/*
 * Holds the table definitions of the menu database and turns them into SQL: buildTables() fills
 * one constant list, and createTableStatements() walks it, with declaredType() picking each
 * column's type for the dialect. fieldFromDeclaredType() goes the other way, from a declared type
 * to a FieldDef. ensureSchema() doesn't run that DDL itself but hands the work to upgradeSchema(),
 * which takes a database forward step by step. The list is built on first use and not changed
 * afterwards, so references and pointers into it hold while the program runs.
 */
#include "server/Schema.h"
#include "server/PgReaderRole.h"
#include "server/SchemaUpgrade.h"

#include "platform/dataset/Exception.h"

#include <QRegularExpression>

namespace rulfex::server {

namespace {

// `size` counts only for String and FixedChar, where declaredType() writes it into the SQL type;
// columns of other types leave it at 0.
FieldDef col(const char *name, FieldType type, int size = 0, bool required = false)
{
    return FieldDef {QString::fromLatin1(name), type, size, required};
}

// A column added here doesn't reach existing databases by itself; it needs a schema step too.
// blo_usua and ver_usua, for instance, are not in the first version's gn_usuar and come to it with
// step 2.
QList<TableDef> buildTables()
{
    using T = FieldType;
    // The order counts: menuTable() finds its table by position, and createTableStatements() gives
    // its statements in this order.
    return {
        {QStringLiteral("gn_gusua"),
         {col("cod_gusu", T::SmallInt, 0, true),
          col("nom_gusu", T::String, 40),
          col("act_usua", T::String, 8),
          col("act_hora", T::DateTime),
          col("act_esta", T::String, 1)},
         {QStringLiteral("cod_gusu")}},
        {QStringLiteral("gn_gmenu"),
         {col("cod_gusu", T::SmallInt, 0, true),
          col("cod_menu", T::String, 20, true),
          col("nom_menu", T::String, 40),
          col("cod_nodo", T::String, 20),
          col("cod_prog", T::String, 8),
          col("act_usua", T::String, 8),
          col("act_hora", T::DateTime),
          col("act_esta", T::String, 1)},
         {QStringLiteral("cod_gusu"), QStringLiteral("cod_menu")}},
        {QStringLiteral("gn_modul"),
         {col("cod_modu", T::SmallInt, 0, true),
          col("nom_modu", T::String, 40),
          col("ins_modu", T::String, 1)},
         {QStringLiteral("cod_modu")}},
        {QStringLiteral("gn_progr"),
         {col("cod_prog", T::String, 8, true),
          col("nom_prog", T::String, 40),
          col("cod_modu", T::SmallInt)},
         {QStringLiteral("cod_prog")}},
        {QStringLiteral("GN_EMPRE"),
         {col("COD_EMPR", T::SmallInt, 0, true),
          col("INI_EMPR", T::FixedChar, 10, true),
          col("NOM_EMPR", T::FixedChar, 80, true),
          col("BMP_REPO", T::Blob),
          col("NIT_EMPR", T::Float, 0, true),
          col("PAI_EMPR", T::SmallInt),
          col("EMP_DEFA", T::FixedChar, 1)},
         {QStringLiteral("COD_EMPR")}},
        // cla_usua holds a salted slow hash (libsodium's crypto_pwhash_str text) or null.
        {QStringLiteral("gn_usuar"),
         {col("cod_usua", T::String, 8, true),
          col("nom_usua", T::String, 40),
          col("cla_usua", T::String, 128),
          col("tip_usua", T::String, 2),
          col("aud_usua", T::String, 1),
          col("cod_gusu", T::SmallInt),
          col("cod_empr", T::String, 10),
          // 'S': disabled. ver_usua: bumped by each password change and each disabling.
          col("blo_usua", T::String, 1),
          col("ver_usua", T::Integer, 0, true)},
         {QStringLiteral("cod_usua")}},
        // The menu's history: written by the server only, inside each change's transaction.
        {QStringLiteral("gn_hmenu"),
         {col("num_hist", T::LargeInt, 0, true),
          col("fec_hist", T::DateTime, 0, true),
          col("usu_hist", T::String, 8),
          col("ord_hist", T::String, 40),
          col("acc_hist", T::String, 1, true),
          col("cod_gusu", T::SmallInt, 0, true),
          col("ant_menu", T::String, 20),
          col("ant_nomb", T::String, 40),
          col("ant_nodo", T::String, 20),
          col("ant_prog", T::String, 8),
          col("nue_menu", T::String, 20),
          col("nue_nomb", T::String, 40),
          col("nue_nodo", T::String, 20),
          col("nue_prog", T::String, 8),
          // The change set: every row that one change wrote carries the number of its first.
          col("num_camb", T::LargeInt, 0, true)},
         {QStringLiteral("num_hist")}},
    };
}

// One line per column and a last one for the key. For gn_gmenu the first is "cod_gusu SMALLINT NOT
// NULL" and the last "PRIMARY KEY (cod_gusu, cod_menu)". Joining them with commas afterwards
// leaves none trailing before the closing bracket, which SQL would refuse.
QString createStatement(const TableDef &table, SqlDialect dialect)
{
    QStringList lines;
    for (const FieldDef &column : table.columns) {
        QString line = QStringLiteral("  %1 %2").arg(column.name, declaredType(column, dialect));
        if (column.required)
            line += QStringLiteral(" NOT NULL");
        lines.append(line);
    }
    // A table needs at least one key column: an empty list would give "PRIMARY KEY ()", which is
    // not valid SQL.
    lines.append(QStringLiteral("  PRIMARY KEY (%1)").arg(table.key.join(QStringLiteral(", "))));
    return QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (\n%2\n)")
        .arg(table.name, lines.join(QStringLiteral(",\n")));
}

} // namespace

// The names are spelled in mixed case across the tables, so "cod_empr" has to find COD_EMPR in
// GN_EMPRE as well. The pointer leads into `columns` and lasts only as long as this TableDef and
// its list stay unchanged.
const FieldDef *TableDef::column(const QString &columnName) const
{
    for (const FieldDef &c : columns) {
        if (c.name.compare(columnName, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

const QList<TableDef> &schemaTables()
{
    // Built by the first caller; C++ makes that initialisation happen once even when several
    // threads arrive together.
    static const QList<TableDef> tables = buildTables();
    return tables;
}

const TableDef &menuTable()
{
    // Taken by position: index 1 is the second entry of buildTables(). A table inserted before it
    // would make this return the wrong one without any error.
    return schemaTables().at(1);
}

// The size goes into text types only. A String of size 8 gives VARCHAR(8) on SQLite and the same
// with COLLATE "C" on PostgreSQL; a SmallInt gives SMALLINT on both.
QString declaredType(const FieldDef &column, SqlDialect dialect)
{
    switch (column.type) {
    case FieldType::SmallInt:
        return QStringLiteral("SMALLINT");
    case FieldType::Integer:
        return QStringLiteral("INTEGER");
    case FieldType::LargeInt:
        return QStringLiteral("BIGINT");
    // On PostgreSQL text compares byte by byte, as on SQLite, so that codes sort the same way
    // whatever the database's locale, and timestamps keep the milliseconds that SQLite keeps.
    case FieldType::String:
        return dialect == SqlDialect::PostgreSql
            ? QStringLiteral("VARCHAR(%1) COLLATE \"C\"").arg(column.size)
            : QStringLiteral("VARCHAR(%1)").arg(column.size);
    case FieldType::FixedChar:
        return dialect == SqlDialect::PostgreSql
            ? QStringLiteral("CHAR(%1) COLLATE \"C\"").arg(column.size)
            : QStringLiteral("CHAR(%1)").arg(column.size);
    case FieldType::DateTime:
        return dialect == SqlDialect::PostgreSql ? QStringLiteral("TIMESTAMP(3)")
                                                 : QStringLiteral("TIMESTAMP");
    case FieldType::Float:
        return QStringLiteral("DOUBLE PRECISION");
    case FieldType::Blob:
        return dialect == SqlDialect::PostgreSql ? QStringLiteral("BYTEA") : QStringLiteral("BLOB");
    case FieldType::Unknown:
        break;
    }
    // Reached by Unknown, which has no SQL type of its own.
    return QStringLiteral("TEXT");
}

QStringList createTableStatements(SqlDialect dialect)
{
    QStringList statements;
    for (const TableDef &table : schemaTables())
        statements.append(createStatement(table, dialect));
    return statements;
}

void ensureSchema(Storage &storage)
{
    // Runs and finishes its own write transaction, so the reader below is set up in a second one,
    // when the tables are already there. It throws for a database newer than this program, and the
    // reader is then left alone.
    upgradeSchema(storage);
    // Again on a database that had the step already: a reader lost with its cluster (a database
    // restored elsewhere) or left undone for lack of rights is made now.
    if (storage.dialect() == SqlDialect::PostgreSql)
        storage.inWriteTransaction([&storage] { setUpReader(storage); });
}

// Matches the start of the declaration and ignores what follows, so a type written by
// declaredType() reads back with its collation: VARCHAR(8) COLLATE "C" gives String 8. `required`
// stays false, as the type text says nothing of NOT NULL.
FieldDef fieldFromDeclaredType(const QString &columnName, const QString &declared)
{
    // Group 1 is the type's name, one word or two; group 2 is the first number in brackets.
    // "character varying(20)" gives "character varying" and 20.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*([A-Za-z_][A-Za-z0-9_]*(?:\s+[A-Za-z_]+)?)\s*(?:\(\s*(\d+)[^)]*\))?)"));
    FieldDef field {columnName, FieldType::Unknown, 0, false};
    const QRegularExpressionMatch match = pattern.match(declared);
    if (!match.hasMatch())
        return field;
    // Inner runs of spaces become one and letters go to upper case, to match the spelling in the
    // table below.
    const QString base = match.captured(1).simplified().toUpper();
    // 0 when the declaration has no number, as with TEXT.
    const int size = match.captured(2).toInt();
    struct Mapping
    {
        const char *name;
        FieldType type;
        // Whether the number in brackets is a length to keep. That of TIMESTAMP(3) is a precision,
        // so the field's size stays 0.
        bool sized;
    };
    static const Mapping mappings[] = {
        {"SMALLINT", FieldType::SmallInt, false},
        {"INT2", FieldType::SmallInt, false},
        {"INTEGER", FieldType::Integer, false},
        {"INT", FieldType::Integer, false},
        {"INT4", FieldType::Integer, false},
        {"BIGINT", FieldType::LargeInt, false},
        {"INT8", FieldType::LargeInt, false},
        {"VARCHAR", FieldType::String, true},
        {"CHARACTER VARYING", FieldType::String, true},
        {"TEXT", FieldType::String, true},
        {"CHAR", FieldType::FixedChar, true},
        {"CHARACTER", FieldType::FixedChar, true},
        {"BPCHAR", FieldType::FixedChar, true},
        {"TIMESTAMP", FieldType::DateTime, false},
        {"DATETIME", FieldType::DateTime, false},
        {"DOUBLE", FieldType::Float, false},
        {"DOUBLE PRECISION", FieldType::Float, false},
        {"FLOAT", FieldType::Float, false},
        {"FLOAT8", FieldType::Float, false},
        {"REAL", FieldType::Float, false},
        {"BLOB", FieldType::Blob, false},
        {"BYTEA", FieldType::Blob, false},
    };
    // "DOUBLE PRECISION" names one type; "TIMESTAMP WITHOUT TIME ZONE" is a TIMESTAMP.
    const QString firstWord = base.section(QLatin1Char(' '), 0, 0);
    // The whole name goes before its first word: CHARACTER VARYING must be found as String before
    // CHARACTER alone would make it FixedChar. "TIMESTAMP WITHOUT" has no entry and is found on
    // the second pass.
    for (const QString &candidate : {base, firstWord}) {
        for (const Mapping &m : mappings) {
            if (candidate == QLatin1String(m.name)) {
                field.type = m.type;
                field.size = m.sized ? size : 0;
                return field;
            }
        }
    }
    // A well-formed name without an entry, such as NUMERIC(10, 2), comes back as Unknown with size
    // 0.
    return field;
}

} // namespace rulfex::server
