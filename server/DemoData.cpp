/*
 * Fills a database with a small Spanish-language demonstration set: companies, user groups,
 * modules and their programs, a menu per group, and users. seedDemoData is the entry point; it
 * brings the schema up first and then runs the seed functions inside one write transaction. Each
 * of them builds rows as column and value pairs and hands them to insertIfMissing, which takes the
 * table's key from the schema and adds just the rows whose key is absent. A second run therefore
 * adds what has been deleted and leaves the rest as it stands. Rows refer to each other by plain
 * codes repeated between the lists, so a code changed in one list must be changed in the others.
 */
#include "server/DemoData.h"
#include "server/Schema.h"
#include "server/Storage.h"

#include "platform/dataset/Exception.h"

#include <QDateTime>
#include <QFile>

namespace rulfex::server {

namespace {

using Row = QList<QPair<QString, QVariant>>;

// Returns a reference into the list given by schemaTables(), so it relies on that list outliving
// the call. An unknown name throws, which stops the seeding at a misspelt table.
const TableDef &tableNamed(const QString &name)
{
    for (const TableDef &table : schemaTables()) {
        // Case is ignored because the seed functions write both GN_EMPRE and gn_gusua; the SQL
        // then uses the spelling held in the schema.
        if (table.name.compare(name, Qt::CaseInsensitive) == 0)
            return table;
    }
    throw Exception(QStringLiteral("Tabla desconocida: %1").arg(name));
}

// Finds a key column's value within a row. The column name comes from the schema and the row's
// names from the seed functions, so the two may differ in case.
QVariant valueOf(const Row &row, const QString &column)
{
    for (const auto &[name, value] : row) {
        if (name.compare(column, Qt::CaseInsensitive) == 0)
            return value;
    }
    // A column the row doesn't carry gives an invalid QVariant and no error, so a row for
    // insertIfMissing should hold every key column of its table.
    return {};
}

// Adds the row unless a row with its key is already there.
void insertIfMissing(Storage &storage, const QString &tableName, const Row &row)
{
    const TableDef &table = tableNamed(tableName);
    // Builds one condition per key column, numbered by position: a key of A and B gives "A = :k0
    // AND B = :k1". The table needs at least one key column, or nothing would follow WHERE.
    QStringList conditions;
    ParamList keyParams;
    for (int i = 0; i < table.key.size(); ++i) {
        conditions.append(QStringLiteral("%1 = :k%2").arg(table.key.at(i)).arg(i));
        keyParams.append(
            {QStringLiteral("k%1").arg(i), FieldType::Unknown, valueOf(row, table.key.at(i))});
    }
    const DataPacket found
        = storage.query(QStringLiteral("SELECT count(*) FROM %1 WHERE %2")
                            .arg(table.name, conditions.join(QStringLiteral(" AND "))),
                        keyParams);
    // The value() calls fall back to a default when the index is out of range, so a result without
    // rows counts as zero and goes on to the insert. A row that is found stays untouched even if
    // its other columns differ, which keeps later edits.
    if (found.rows.value(0).value(0).toLongLong() > 0)
        return;

    QStringList names;
    QStringList markers;
    ParamList values;
    // Names, markers and values grow in step, so position i means the same column in all three. A
    // gn_progr row gives (cod_prog, nom_prog, cod_modu) VALUES (:v0, :v1, :v2). Column names go
    // into the SQL text as written, so they must come from literals in the code; the values are
    // bound.
    for (int i = 0; i < row.size(); ++i) {
        names.append(row.at(i).first);
        markers.append(QStringLiteral(":v%1").arg(i));
        values.append({QStringLiteral("v%1").arg(i), FieldType::Unknown, row.at(i).second});
    }
    storage.execute(
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
            .arg(table.name, names.join(QStringLiteral(", ")), markers.join(QStringLiteral(", "))),
        values);
}

void seedCompanies(Storage &storage)
{
    // The row is built before insertIfMissing looks for the key, so the logo is read, and can
    // throw, even when this company already exists.
    insertIfMissing(storage,
                    QStringLiteral("GN_EMPRE"),
                    {{QStringLiteral("COD_EMPR"), 1},
                     {QStringLiteral("INI_EMPR"), QStringLiteral("DASAS")},
                     {QStringLiteral("NOM_EMPR"), QStringLiteral("Distribuidora Andina S.A.S.")},
                     {QStringLiteral("BMP_REPO"), demoLogoPng()},
                     {QStringLiteral("NIT_EMPR"), 900123456.0},
                     {QStringLiteral("PAI_EMPR"), 57},
                     {QStringLiteral("EMP_DEFA"), QStringLiteral("S")}});
    // This company has no logo: BMP_REPO is left out of the row, and so out of the INSERT's column
    // list.
    insertIfMissing(storage,
                    QStringLiteral("GN_EMPRE"),
                    {{QStringLiteral("COD_EMPR"), 2},
                     {QStringLiteral("INI_EMPR"), QStringLiteral("LOGAN")},
                     {QStringLiteral("NOM_EMPR"), QStringLiteral("Logística Andina Ltda.")},
                     {QStringLiteral("NIT_EMPR"), 900654321.0},
                     {QStringLiteral("PAI_EMPR"), 57},
                     {QStringLiteral("EMP_DEFA"), QStringLiteral("N")}});
}

void seedGroups(Storage &storage, const QDateTime &stamp)
{
    // These codes are what seedMenus and seedUsers use to name a group. Group 5 gets neither a
    // menu nor a user.
    const QList<QPair<int, QString>> groups {
        {1, QStringLiteral("ADMINISTRADORES")},
        {2, QStringLiteral("VENTAS")},
        {3, QStringLiteral("CONTABILIDAD")},
        {4, QStringLiteral("AUDITORÍA")},
        {5, QStringLiteral("BODEGA")},
    };
    for (const auto &[code, name] : groups) {
        insertIfMissing(storage,
                        QStringLiteral("gn_gusua"),
                        {{QStringLiteral("cod_gusu"), code},
                         {QStringLiteral("nom_gusu"), name},
                         {QStringLiteral("act_usua"), QStringLiteral("ADMIN")},
                         {QStringLiteral("act_hora"), stamp},
                         {QStringLiteral("act_esta"), QStringLiteral("A")}});
    }
}

void seedCatalogue(Storage &storage)
{
    // Names are decoded as UTF-8 because they hold accents: read as Latin-1, the "ó" of "Nómina"
    // would become two characters. Codes and flags are plain ASCII, so either decoding gives the
    // same text.
    struct Module
    {
        int code;
        const char *name;
        const char *installed;
    };
    const Module modules[] = {
        {1, "Ventas", "S"},
        {2, "Inventarios", "S"},
        {3, "Contabilidad", "S"},
        {4, "Nómina", "N"},
        {5, "Generales", "S"},
    };
    for (const Module &m : modules) {
        insertIfMissing(storage,
                        QStringLiteral("gn_modul"),
                        {{QStringLiteral("cod_modu"), m.code},
                         {QStringLiteral("nom_modu"), QString::fromUtf8(m.name)},
                         {QStringLiteral("ins_modu"), QString::fromLatin1(m.installed)}});
    }
    struct Program
    {
        const char *code;
        const char *name;
        int module;
    };
    // The last number is a module code from the list above. Menu entries repeat the program codes,
    // so their spelling, including the lower-case n in ZgnGmenu, must match exactly. A program
    // need not be on a menu: ZInBodeg, ZCoPlanC and ZNoEmple are on none.
    const Program programs[] = {
        {"ZGnGusua", "Grupos de Usuarios", 5},
        {"ZGnUsuar", "Usuarios del Sistema", 5},
        {"ZgnGmenu", "Menú General", 5},
        {"ZGnEmpre", "Empresas", 5},
        {"ZVeFactu", "Facturación", 1},
        {"ZVePedid", "Pedidos de Clientes", 1},
        {"ZVeClien", "Clientes", 1},
        {"ZVeListP", "Listas de Precios", 1},
        {"ZInArtic", "Artículos", 2},
        {"ZInMovim", "Movimientos de Inventario", 2},
        {"ZInBodeg", "Bodegas", 2},
        {"ZCoCompr", "Comprobantes Contables", 3},
        {"ZCoPlanC", "Plan de Cuentas", 3},
        {"ZCoBalan", "Balance General", 3},
        {"ZNoEmple", "Empleados", 4},
    };
    for (const Program &p : programs) {
        insertIfMissing(storage,
                        QStringLiteral("gn_progr"),
                        {{QStringLiteral("cod_prog"), QString::fromLatin1(p.code)},
                         {QStringLiteral("nom_prog"), QString::fromUtf8(p.name)},
                         {QStringLiteral("cod_modu"), p.module}});
    }
}

// One line of a group's menu. The code holds the entry's place in the tree, three digits per
// level, so "002003001" is the first entry of the third entry of the second area.
struct MenuEntry
{
    const char *code;
    const char *name;
    const char *program; // nullptr for areas and submenus
};

// Writes one group's menu. Codes start again at 001 in each group, so an entry is identified by
// group and code together: 001 is "Administración" for group 1 and "Ventas" for group 2.
void seedMenu(Storage &storage, int group, const QList<MenuEntry> &entries, const QDateTime &stamp)
{
    for (const MenuEntry &e : entries) {
        const QString code = QString::fromLatin1(e.code);
        // Dropping the last three digits gives the parent: "001001002" goes under "001001", and
        // that under "001". A code of three digits is a top-level area and gets "0". Nothing here
        // checks that the parent exists, so a list must include every level above its entries.
        const QString parent = code.size() <= 3 ? QStringLiteral("0") : code.left(code.size() - 3);
        insertIfMissing(storage,
                        QStringLiteral("gn_gmenu"),
                        {{QStringLiteral("cod_gusu"), group},
                         {QStringLiteral("cod_menu"), code},
                         {QStringLiteral("nom_menu"), QString::fromUtf8(e.name)},
                         {QStringLiteral("cod_nodo"), parent},
                         {QStringLiteral("cod_prog"),
                          e.program ? QVariant(QString::fromLatin1(e.program)) : QVariant()},
                         {QStringLiteral("act_usua"), QStringLiteral("ADMIN")},
                         {QStringLiteral("act_hora"), stamp},
                         {QStringLiteral("act_esta"), QStringLiteral("A")}});
    }
}

void seedMenus(Storage &storage, const QDateTime &stamp)
{
    // Parents are listed ahead of their children. Labels belong to the menu and may be shorter
    // than the program's own name, as "Movimientos" is for ZInMovim.
    seedMenu(storage,
             1,
             {
                 {"001", "Administración", nullptr},
                 {"001001", "Seguridad", nullptr},
                 {"001001001", "Grupos de Usuarios", "ZGnGusua"},
                 {"001001002", "Usuarios del Sistema", "ZGnUsuar"},
                 {"001001003", "Menú General", "ZgnGmenu"},
                 {"001002", "Empresas", "ZGnEmpre"},
                 {"002", "Ventas", nullptr},
                 {"002001", "Facturación", "ZVeFactu"},
                 {"002002", "Pedidos de Clientes", "ZVePedid"},
                 {"002003", "Maestros", nullptr},
                 {"002003001", "Clientes", "ZVeClien"},
                 {"002003002", "Listas de Precios", "ZVeListP"},
                 {"003", "Inventarios", nullptr},
                 {"003001", "Artículos", "ZInArtic"},
                 {"003002", "Movimientos", "ZInMovim"},
                 {"004", "Contabilidad", nullptr},
                 {"004001", "Comprobantes", "ZCoCompr"},
                 {"004002", "Informes", nullptr},
                 {"004002001", "Balance General", "ZCoBalan"},
             },
             stamp);
    // A program can sit elsewhere in another group's menu: ZVeClien is 001003001 here and
    // 002003001 for group 1.
    seedMenu(storage,
             2,
             {
                 {"001", "Ventas", nullptr},
                 {"001001", "Facturación", "ZVeFactu"},
                 {"001002", "Pedidos de Clientes", "ZVePedid"},
                 {"001003", "Consultas", nullptr},
                 {"001003001", "Clientes", "ZVeClien"},
                 {"002", "Inventarios", nullptr},
                 {"002001", "Artículos", "ZInArtic"},
             },
             stamp);
    // Accounting's menu is still being laid out: areas and submenus, no program entries yet.
    seedMenu(storage,
             3,
             {
                 {"001", "Contabilidad", nullptr},
                 {"001001", "Movimientos", nullptr},
                 {"001002", "Cierres", nullptr},
                 {"002", "Informes", nullptr},
                 {"002001", "Estados Financieros", nullptr},
                 {"002001001", "Anuales", nullptr},
             },
             stamp);
    seedMenu(storage,
             4,
             {
                 {"001", "Consultas", nullptr},
                 {"001001", "Grupos de Usuarios", "ZGnGusua"},
                 {"001002", "Menú General", "ZgnGmenu"},
             },
             stamp);
}

void seedUsers(Storage &storage)
{
    struct User
    {
        const char *code;
        const char *name;
        const char *type;
        const char *auditor;
        int group;
    };
    // The last number is a group from seedGroups, which decides the menu that goes with the user:
    // ADMIN has the full one of group 1, AUDITOR the short one of group 4.
    const User users[] = {
        {"ADMIN", "Administrador del Sistema", "AD", "N", 1},
        {"AUDITOR", "Auditor Interno", "AU", "S", 4},
    };
    for (const User &u : users) {
        insertIfMissing(storage,
                        QStringLiteral("gn_usuar"),
                        {{QStringLiteral("cod_usua"), QString::fromLatin1(u.code)},
                         {QStringLiteral("nom_usua"), QString::fromUtf8(u.name)},
                         {QStringLiteral("cla_usua"), QVariant()},
                         {QStringLiteral("tip_usua"), QString::fromLatin1(u.type)},
                         {QStringLiteral("aud_usua"), QString::fromLatin1(u.auditor)},
                         {QStringLiteral("cod_gusu"), u.group},
                         {QStringLiteral("cod_empr"), QStringLiteral("1")}});
    }
}

} // namespace

// Reads the picture from the Qt resources, not from disk, so the resource must be built into the
// program under this exact path. A missing one throws instead of giving an empty picture.
QByteArray demoLogoPng()
{
    QFile logo(QStringLiteral(":/server/DemoLogo.png"));
    if (!logo.open(QIODevice::ReadOnly))
        throw Exception(
            QStringLiteral("No se encuentra el logotipo de la empresa de demostración."));
    return logo.readAll();
}

void seedDemoData(Storage &storage)
{
    // Must come first, since the inserts need the tables to exist.
    ensureSchema(storage);
    // Taken once, so that the groups and menu entries added in one run carry the same act_hora.
    // Rows from an earlier run keep theirs.
    const QDateTime stamp = QDateTime::currentDateTime();
    // Groups and programs go in ahead of the menus and users that name their codes, so keep this
    // order when adding a step. An exception in one step leaves the lambda at once and the later
    // steps don't run.
    storage.inWriteTransaction([&] {
        seedCompanies(storage);
        seedGroups(storage, stamp);
        seedCatalogue(storage);
        seedMenus(storage, stamp);
        seedUsers(storage);
    });
}

} // namespace rulfex::server
