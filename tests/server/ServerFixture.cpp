/*
 * Builds a SQLite database through the server's schema code, then fills and reads it over a second
 * Qt connection, so what a test sees does not pass through the server's storage. create() has to
 * succeed before the other methods are of use, because they find the database by the connection
 * name it sets. The fill methods go through exec() and stop at the first failure. They open no
 * transaction, so rows added before a failure remain.
 */
#include "ServerFixture.h"

#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

bool ServerFixture::create(const QString &path, QString &error)
{
    m_path = path;
    try {
        rulfex::server::ensureSchema(
            *rulfex::server::openStorage(path, rulfex::server::OpenMode::Create));
    } catch (const rulfex::Exception &e) {
        error = e.message();
        return false;
    }
    // The path makes the name unique to this file, so fixtures on different files can live side by
    // side; Qt replaces a connection when its name is added again. The name is set only once the
    // schema is in place, which tells the destructor whether there is anything to remove.
    m_connection = QStringLiteral("fixture:") + path;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open()) {
        // The connection is registered by now even though it did not open, and the destructor
        // still removes it.
        error = db.lastError().text();
        return false;
    }
    return true;
}

ServerFixture::~ServerFixture()
{
    // True when create() was never called or failed while making the schema.
    if (m_connection.isEmpty())
        return;
    // Passing false keeps Qt from opening the connection just to close it. The handle is a
    // temporary that is gone by the next line, as removeDatabase() expects no handle to be in use.
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
}

bool ServerFixture::exec(const QString &statement, const QVariantList &values, QString *error)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(statement);
    for (const QVariant &v : values)
        query.addBindValue(v);
    if (query.exec())
        return true;
    // Callers that only need the result may leave the pointer null. The text names the statement
    // but not the values bound to it.
    if (error)
        *error = query.lastError().text() + QStringLiteral(" in: ") + statement;
    return false;
}

bool ServerFixture::addGroups(int count, QString &error)
{
    // A count of zero adds nothing and succeeds.
    for (int group = 1; group <= count; ++group) {
        if (!exec(QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)"),
                  {group, QStringLiteral("GRUPO %1").arg(group)},
                  &error))
            return false;
    }
    return true;
}

bool ServerFixture::addMenuRows(const QList<QVariantList> &rows, QString &error)
{
    for (const QVariantList &row : rows) {
        // Each row must hold exactly five values in this order; the columns not named here are
        // left to the defaults of the table.
        if (!exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                 "cod_prog) values (?, ?, ?, ?, ?)"),
                  row,
                  &error))
            return false;
    }
    return true;
}

QVariantList ServerFixture::row(const QString &statement, const QVariantList &values)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.prepare(statement);
    for (const QVariant &v : values)
        query.addBindValue(v);
    QVariantList result;
    // Only the first record is read. A statement that fails and one that finds nothing both give
    // an empty list, so a test that expects no row should be sure its statement is valid.
    if (query.exec() && query.next()) {
        for (int i = 0; i < query.record().count(); ++i)
            result.append(query.value(i));
    }
    return result;
}

QVariant ServerFixture::value(const QString &statement, const QVariantList &values)
{
    // value(0) on an empty list gives an invalid QVariant where at(0) would assert, so a missing
    // row reads as null, just like a null column.
    return row(statement, values).value(0);
}

QStringList ServerFixture::snapshot()
{
    QStringList lines;
    QSqlQuery schema(QSqlDatabase::database(m_connection));
    // sqlite_master also lists indexes, so a change to one of them alters the snapshot too.
    // Sorting by name keeps the order of the lines stable.
    schema.exec(QStringLiteral("select type, name, sql from sqlite_master order by name"));
    QStringList tables;
    while (schema.next()) {
        lines.append(schema.value(2).toString());
        if (schema.value(0).toString() == QLatin1String("table"))
            tables.append(schema.value(1).toString());
    }
    for (const QString &table : tables) {
        QSqlQuery rows(QSqlDatabase::database(m_connection));
        // A table name cannot be bound as a value, so it is put into the text; it comes from the
        // schema itself. The sort keeps the lines from depending on the order in which rows are
        // stored.
        rows.exec(QStringLiteral("select * from %1 order by 1, 2").arg(table));
        while (rows.next()) {
            QStringList values;
            // Nulls get a mark of their own, so a change from null to an empty string shows up.
            for (int i = 0; i < rows.record().count(); ++i)
                values.append(rows.value(i).isNull() ? QStringLiteral("<null>")
                                                     : rows.value(i).toString());
            lines.append(table + QLatin1Char('|') + values.join(QLatin1Char('|')));
        }
    }
    return lines;
}

// Two groups; group 1 has the areas 001 and 002 with the program ZGnGusua in two places (one
// caption holds a comma and quotes), group 2 has it once. OPERA and AUDIT have no password,
// CLAVE has the given hash.
bool ServerFixture::fillMenuSuite(const QString &passwordHash, QString &error)
{
    // The list runs from top to bottom, so the groups exist before the menu rows and users that
    // name them. Inserts without column names need one value for every column and break when the
    // table gains one. Menu codes grow by three digits a level, as in 001, 001001 and 001001001;
    // the fourth value is the parent's code, or "0" at the top, and areas have a null program.
    const QList<QPair<QString, QVariantList>> statements {
        {"insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)", {1, "ADMINISTRADORES"}},
        {"insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)", {2, "VENTAS"}},
        {"insert into gn_modul values (?, ?, ?)", {5, "Generales", "S"}},
        {"insert into gn_progr values (?, ?, ?)", {"ZGnGusua", "Grupos de Usuarios", 5}},
        {"insert into gn_progr values (?, ?, ?)", {"ZVeFactu", "Facturación", 1}},
        {"insert into GN_EMPRE values (?, ?, ?, ?, ?, ?, ?)",
         {1,
          "DA",
          "Distribuidora Andina S.A.S.",
          QByteArray("\x89PNG\r\n", 6),
          900123456.0,
          57,
          "S"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {1, "001", "Administración", "0", QVariant(), "ADMIN", "2024-03-01T08:30:00.000", "A"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {1, "001001", "Seguridad", "001", QVariant(), "ADMIN", "2024-03-01T08:31:00.000", "A"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {1,
          "001001001",
          "Grupos de Usuarios",
          "001001",
          "ZGnGusua",
          "ADMIN",
          "2024-03-01T08:32:00.000",
          "A"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {1, "002", "Ventas", "0", QVariant(), "ADMIN", "2024-03-01T08:33:00.000", "A"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {1,
          "002001",
          "Grupos, \"rápido\"",
          "002",
          "ZGnGusua",
          "ADMIN",
          "2024-03-01T08:34:00.000",
          "M"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {2, "009", "Solo ventas", "0", QVariant(), "ADMIN", "2024-03-01T08:35:00.000", "A"}},
        {"insert into gn_gmenu values (?, ?, ?, ?, ?, ?, ?, ?)",
         {2, "009001", "Grupos", "009", "ZGnGusua", "ADMIN", "2024-03-01T08:36:00.000", "A"}},
        {"insert into gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, cod_gusu, "
         "cod_empr) values (?, ?, ?, ?, ?, ?, ?)",
         {"OPERA", "Operador", QVariant(), "AD", "N", 1, "1"}},
        {"insert into gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, cod_gusu, "
         "cod_empr) values (?, ?, ?, ?, ?, ?, ?)",
         {"AUDIT", "Auditora", QVariant(), "AU", "S", 1, "1"}},
        {"insert into gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, cod_gusu, "
         "cod_empr) values (?, ?, ?, ?, ?, ?, ?)",
         {"CLAVE", "Con clave", passwordHash, "US", "N", 2, "7"}},
    };
    // The first statement that fails ends the filling, and exec() has already put its text into
    // the error.
    for (const auto &[statement, values] : statements) {
        if (!exec(statement, values, &error))
            return false;
    }
    return true;
}
