// The tree's rules on the apply path of a rulfex-server on PostgreSQL, whatever a foreign client
// sends straight on the wire: what is refused leaves the database as it was, what is stored carries
// the server's audit stamp, not the client's.

#include "tests/network/NetworkTestCase.h"
#include "tests/remote/RawWire.h"

#include "platform/remote/grpc/GrpcConvert.h"

#include <QDateTime>
#include <QSqlQuery>
#include <QTest>

#include <functional>

namespace {

using rulfex::ChangeKind;
using rulfex::FieldType;

// The same instant as the '2024-05-01 08:30:00' literals in init(); the two have to change
// together, or the old values sent no longer match the stored rows.
const QDateTime kFixtureTime(QDate(2024, 5, 1), QTime(8, 30));
// Years outside the window that storedChanges() accepts, so a client time that reached the table
// would fail that check.
const QDateTime kForgedTime(QDate(2001, 1, 1), QTime(0, 0));

// A menu row as a client holds it: every column of gn_gmenu, in the table's order.
struct WireRow
{
    // Takes the four columns that the cases vary, so a row can be written as {1, "002", "COMPRAS",
    // "0"}. In the initializers the moved name is the parameter, not the member.
    WireRow(QVariant group, QVariant code, QVariant name, QVariant parent)
        : group(std::move(group))
        , code(std::move(code))
        , name(std::move(name))
        , parent(std::move(parent))
    {
    }

    QVariant group;
    QVariant code;
    QVariant name;
    QVariant parent;
    // Stays null in the rows built here, which rowText() shows as '-'.
    QVariant program;
    // Differs from "ana", the user apply() signs in as, so the test can tell a stamped user from a
    // copied one.
    QVariant user = QStringLiteral("mallory");
    QVariant time = kForgedTime;
    QVariant state = QStringLiteral("X");

    // Values are matched to kColumns by position, so both lists need the same eight entries in the
    // same order: index 2, for example, is the name and nom_menu.
    QVariantList values() const { return {group, code, name, parent, program, user, time, state}; }
};

// The numbers are the text widths; the 20 of cod_menu is the one that the case with 21 characters
// goes past.
const QList<rulfex::FieldDef> kColumns {
    {QStringLiteral("cod_gusu"), FieldType::SmallInt, 0, false},
    {QStringLiteral("cod_menu"), FieldType::String, 20, false},
    {QStringLiteral("nom_menu"), FieldType::String, 40, false},
    {QStringLiteral("cod_nodo"), FieldType::String, 20, false},
    {QStringLiteral("cod_prog"), FieldType::String, 8, false},
    {QStringLiteral("act_usua"), FieldType::String, 8, false},
    {QStringLiteral("act_hora"), FieldType::DateTime, 0, false},
    {QStringLiteral("act_esta"), FieldType::String, 1, false},
};

// The rows of the fixture as they are stored.
WireRow storedRow(int group, const char *code, const char *name, const char *parent)
{
    // The constructor fills in the forged audit values, so they are replaced with the ones init()
    // inserts.
    WireRow row {
        group, QString::fromLatin1(code), QString::fromLatin1(name), QString::fromLatin1(parent)};
    row.user = QStringLiteral("ana");
    row.time = kFixtureTime;
    row.state = QStringLiteral("A");
    return row;
}
// Namespace constants are initialized in the order they are defined in a file, so kFixtureTime and
// kForgedTime must stay above these rows.
const WireRow kVentas = storedRow(1, "001", "VENTAS", "0");
const WireRow kFacturas = storedRow(1, "001001", "FACTURAS", "001");

// Builds the wire message for one change. A side that is absent leaves its value list empty: an
// insert sends no old values and a delete no new ones.
rulfex::remote::ApplyUpdateRequest
request(ChangeKind kind, const std::optional<WireRow> &oldRow, const std::optional<WireRow> &newRow)
{
    rulfex::RowChange change;
    change.kind = kind;
    change.mainTable = QStringLiteral("GN_GMENU");
    change.columns = kColumns;
    if (oldRow)
        change.oldValues = oldRow->values();
    if (newRow)
        change.newValues = newRow->values();
    rulfex::remote::ApplyUpdateRequest wire;
    wire.set_provider("DtsPGnGmenu");
    rulfex::encodeRowChange(change, *wire.mutable_change());
    return wire;
}

rulfex::remote::ApplyUpdateRequest insertOf(const WireRow &row)
{
    return request(ChangeKind::Insert, std::nullopt, row);
}

rulfex::remote::ApplyUpdateRequest modifyOf(const WireRow &before, const WireRow &after)
{
    return request(ChangeKind::Modify, before, after);
}

// Works on its own copy of the row, so the shared kVentas and kFacturas stay as they are for the
// other cases.
WireRow with(WireRow row, const std::function<void(WireRow &)> &edit)
{
    edit(row);
    return row;
}

using RequestOf = std::function<rulfex::remote::ApplyUpdateRequest()>;

} // namespace

// Qt needs the type registered before addColumn() and QFETCH can carry it, and the macro has to
// stand at global scope, outside the namespace above.
Q_DECLARE_METATYPE(RequestOf)

class TestNetworkApply : public NetworkTestCase
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void refusedChanges_data();
    void refusedChanges();
    void storedChanges_data();
    void storedChanges();

private:
    QStringList snapshot() const;
    QString rowText(const QString &group, const QString &code) const;
    grpc::Status apply(const rulfex::remote::ApplyUpdateRequest &change);
};

void TestNetworkApply::initTestCase()
{
    startDatabase();
    // A failed QVERIFY returns from the helper alone, so the failure has to be looked up here
    // before m_backend is used further.
    if (QTest::currentTestFailed())
        return;
    QString error;
    QVERIFY2(m_backend->addUser(QStringLiteral("ana"), 1, false, error), qPrintable(error));
    // Group 2 must exist: the case that moves 001 into it would otherwise be refused for a missing
    // group and not for the node's children.
    exec(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (2, 'Compras')"));
    startServer();
}

// Qt Test runs this before each data row, so a case starts from the same four rows whatever the
// previous one stored or deleted.
void TestNetworkApply::init()
{
    exec(QStringLiteral("DELETE FROM gn_gmenu"));
    // Group 2 has an area 002 that group 1 lacks; 7 was stored before the code rules held.
    exec(QStringLiteral("INSERT INTO gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, act_usua, "
                        "act_hora, act_esta) VALUES (1, '001', 'VENTAS', '0', 'ana', "
                        "'2024-05-01 08:30:00', 'A'), (1, '001001', 'FACTURAS', '001', 'ana', "
                        "'2024-05-01 08:30:00', 'A'), (2, '002', 'COMPRAS', '0', 'ana', "
                        "'2024-05-01 08:30:00', 'A'), (1, '7', 'ANTIGUO', '0', 'ana', "
                        "'2024-05-01 08:30:00', 'A')"));
}

void TestNetworkApply::cleanupTestCase()
{
    stopAll();
}

// Each row is taken as one text with its audit columns, so a refused change that touched even a
// stamp shows up. Sorting by that text makes two snapshots comparable whatever order the table
// returns.
QStringList TestNetworkApply::snapshot() const
{
    QStringList rows;
    QSqlQuery query(m_backend->sql());
    query.exec(QStringLiteral("SELECT m::text FROM gn_gmenu m ORDER BY 1"));
    while (query.next())
        rows.append(query.value(0).toString());
    return rows;
}

// The row without its audit columns, or nothing when there is none.
QString TestNetworkApply::rowText(const QString &group, const QString &code) const
{
    // concat_ws leaves null arguments out together with their separator, so without coalesce a
    // null cod_prog would shorten the text. The fixture's 001 reads "1|001|VENTAS|0|-".
    QSqlQuery query(m_backend->sql());
    query.prepare(QStringLiteral("SELECT concat_ws('|', cod_gusu, cod_menu, nom_menu, cod_nodo, "
                                 "coalesce(cod_prog, '-')) FROM gn_gmenu WHERE cod_gusu = ? AND "
                                 "cod_menu = ?"));
    query.addBindValue(group.toInt());
    query.addBindValue(code);
    query.exec();
    return query.next() ? query.value(0).toString() : QString();
}

// Sends the change on a fresh connection and session of "ana", which is why storedChanges()
// expects her name in act_usua. A failed login is returned as a status too, so the caller has one
// result to check.
grpc::Status TestNetworkApply::apply(const rulfex::remote::ApplyUpdateRequest &change)
{
    RawWire raw(m_server->address());
    const std::string token
        = raw.login(QStringLiteral("ana"), m_backend->password(QStringLiteral("ana")));
    if (token.empty())
        return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "login");
    return raw.send(token, "ApplyUpdate", bytesOf(change));
}

void TestNetworkApply::refusedChanges_data()
{
    // The column holds a function and not a message: the request is built when the test calls it,
    // not while the table is filled.
    QTest::addColumn<RequestOf>("change");
    QTest::addColumn<QString>("message"); // part of the refusal; empty: any refusal

    // 001001 names 001 as its parent, so removing 001 would leave it without one.
    QTest::newRow("delete of a node with children")
        << RequestOf([] { return request(ChangeKind::Delete, kVentas, std::nullopt); })
        << QStringLiteral("El nodo 001 tiene nodos hijos");
    // The child stores the parent's code, so 005 as the new code would leave 001001 pointing at a
    // node that is gone.
    QTest::newRow("new code for a node with children") << RequestOf([] {
        return modifyOf(kVentas, with(kVentas, [](WireRow &r) { r.code = "005"; }));
    }) << QStringLiteral("El nodo 001 tiene nodos hijos");
    QTest::newRow("another group for a node with children") << RequestOf([] {
        return modifyOf(kVentas, with(kVentas, [](WireRow &r) { r.group = 2; }));
    }) << QStringLiteral("El nodo 001 tiene nodos hijos");
    QTest::newRow("group that does not exist") << RequestOf([] {
        return insertOf({9, "009", "NUEVA", "0"});
    }) << QStringLiteral("El grupo de usuarios 9 no existe");
    // 002 exists, but in group 2. The code does begin with its parent's, so the lookup within
    // group 1 is what has to refuse it.
    QTest::newRow("parent of another group") << RequestOf([] {
        return insertOf({1, "002001", "AJENO", "002"});
    }) << QStringLiteral("El nodo padre 002 no existe en el grupo 1");
    QTest::newRow("parent that does not exist") << RequestOf([] {
        return insertOf({1, "009001", "HUERFANO", "009"});
    }) << QStringLiteral("El nodo padre 009 no existe en el grupo 1");
    // Code and parent change together, so that the code still begins with its parent's and the
    // missing parent is the reason for the refusal.
    QTest::newRow("move under a parent that does not exist") << RequestOf([] {
        return modifyOf(kFacturas, with(kFacturas, [](WireRow &r) {
                            r.code = "009001";
                            r.parent = "009";
                        }));
    }) << QStringLiteral("El nodo padre 009 no existe en el grupo 1");
    // Three blanks are long enough for an area code, so the expected text shows that the blank
    // check answers and not the length check.
    QTest::newRow("blank code") << RequestOf([] {
        return insertOf({1, "   ", "BLANCO", "0"});
    }) << QStringLiteral("no puede estar en blanco");
    QTest::newRow("empty code") << RequestOf([] {
        return insertOf({1, "", "VACIO", "0"});
    }) << QStringLiteral("cod_menu");
    // The empty braces become an invalid QVariant, a null parent, unlike the "0" that an area
    // carries.
    QTest::newRow("no parent") << RequestOf([] {
        return insertOf({1, "003", "SIN PADRE", {}});
    }) << QStringLiteral("cod_nodo");
    // The length is right, three characters more than the parent's, but the code starts with 002
    // and the parent is 001.
    QTest::newRow("code that is not under its parent") << RequestOf([] {
        return insertOf({1, "002001", "FUERA", "001"});
    }) << QStringLiteral("no empieza por el código de su nodo padre 001");
    // Past the parent's 001 only "01" is left, one character short of the minimum.
    QTest::newRow("segment of two characters") << RequestOf([] {
        return insertOf({1, "00101", "CORTO", "001"});
    }) << QStringLiteral("al menos 3 caracteres");
    // With parent "0" there is no prefix to take off, so the whole code is the segment and has two
    // characters.
    QTest::newRow("area of two characters") << RequestOf([] {
        return insertOf({1, "01", "CORTA", "0"});
    }) << QStringLiteral("al menos 3 caracteres");
    // Three blanks follow the parent's 001, yet the length message is expected: blanks do not
    // count towards the three characters.
    QTest::newRow("blank segment") << RequestOf([] {
        return insertOf({1, "001   ", "BLANCO", "001"});
    }) << QStringLiteral("al menos 3 caracteres");
    // Nothing is left after the prefix. The code is also taken already in group 1, so the expected
    // text fixes that the segment rule answers before the duplicate key does.
    QTest::newRow("the parent's own code") << RequestOf([] {
        return insertOf({1, "001", "MISMO", "001"});
    }) << QStringLiteral("al menos 3 caracteres");
    // 3 + 18 = 21 characters, one more than the column holds.
    QTest::newRow("code of 21 characters") << RequestOf([] {
        return insertOf({1, "001" + QString(18, QLatin1Char('1')), "LARGO", "001"});
    }) << QStringLiteral("tiene 21 caracteres; la columna admite 20");
    QTest::newRow("list as a description") << RequestOf([] {
        return insertOf({1, "001002", QVariantList {QStringLiteral("A"), 1}, "001"});
    }) << QStringLiteral("La columna nom_menu no admite una lista");
    QTest::newRow("list as a group") << RequestOf([] {
        return insertOf({QVariantList {1}, "001002", "LISTA", "001"});
    }) << QStringLiteral("La columna cod_gusu no admite una lista");
    // The length of 4 takes in the last byte, 0xE9, which in UTF-8 opens a sequence of three bytes
    // and here has nothing after it.
    QTest::newRow("bytes that are not UTF-8") << RequestOf([] {
        return insertOf({1, "001002", QByteArray("caf\xe9", 4), "001"});
    }) << QStringLiteral("no es UTF-8 válido");
    // The code is sent as an integer, not as the text "1002", to a column declared as String.
    QTest::newRow("number as a code") << RequestOf([] {
        return insertOf({1, 1002, "NUMERO", "001"});
    }) << QStringLiteral("espera texto");
    // The bytes are put into the finished message, since a QString would not carry them unchanged;
    // value 2 is nom_menu. No message is expected because contains() of an empty string holds for
    // any text.
    QTest::newRow("text that is not UTF-8") << RequestOf([] {
        rulfex::remote::ApplyUpdateRequest change = insertOf({1, "001002", "X", "001"});
        change.mutable_change()->mutable_new_values(2)->set_string_value("caf\xe9");
        return change;
    }) << QString();
}

// Checks the refusal and its text, then that the table is the same as before the call, audit
// columns included.
void TestNetworkApply::refusedChanges()
{
    QFETCH(RequestOf, change);
    QFETCH(QString, message);
    const QStringList before = snapshot();
    const grpc::Status status = apply(change());
    QVERIFY(!status.ok());
    QVERIFY2(rulfex::fromWire(status.error_message()).contains(message),
             status.error_message().c_str());
    QCOMPARE(snapshot(), before);
}

void TestNetworkApply::storedChanges_data()
{
    QTest::addColumn<RequestOf>("change");
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("stored"); // without the audit columns; empty: the row is gone
    QTest::addColumn<QString>("state"); // the audit state the server stamps

    // Group 2 already has an area 002; storing one in group 1 shows that a code has to be unique
    // within its group and not across groups.
    QTest::newRow("area") << RequestOf([] {
        return insertOf({1, "002", "COMPRAS", "0"});
    }) << "1"
                          << "002"
                          << "1|002|COMPRAS|0|-"
                          << "A";
    QTest::newRow("submenu") << RequestOf([] {
        return insertOf({1, "001002", "NOTAS", "001"});
    }) << "1"
                             << "001002"
                             << "1|001002|NOTAS|001|-"
                             << "A";
    // The segment "1000" has four characters: three is a minimum, not a fixed width.
    QTest::newRow("segment past 999") << RequestOf([] {
        return insertOf({1, "0011000", "MIL", "001"});
    }) << "1"
                                      << "0011000"
                                      << "1|0011000|MIL|001|-"
                                      << "A";
    // The client sends state "A" and a forged user and time, while "M" is expected. 001 has a
    // child, but its code and group stay, so the rule on children does not apply.
    QTest::newRow("new description") << RequestOf([] {
        return modifyOf(kVentas, with(kVentas, [](WireRow &r) {
                            r.name = "VENTAS NETAS";
                            r.user = "mallory";
                            r.time = kForgedTime;
                            r.state = "A";
                        }));
    }) << "1"
                                     << "001"
                                     << "1|001|VENTAS NETAS|0|-"
                                     << "M";
    // 001001 has no children, so its code may change, and 001009 still begins with its parent 001.
    QTest::newRow("leaf moved to another code") << RequestOf([] {
        return modifyOf(kFacturas, with(kFacturas, [](WireRow &r) { r.code = "001009"; }));
    }) << "1"
                                                << "001009"
                                                << "1|001009|FACTURAS|001|-"
                                                << "M";
    // A new area with the code "7" would be too short. The edit leaves the code alone, and then
    // the row is accepted as it stands.
    QTest::newRow("older row edited in place") << RequestOf([] {
        const WireRow old = storedRow(1, "7", "ANTIGUO", "0");
        return modifyOf(old, with(old, [](WireRow &r) { r.name = "ANTIGUO 2"; }));
    }) << "1"
                                               << "7"
                                               << "1|7|ANTIGUO 2|0|-"
                                               << "M";
    // A null text is what rowText() returns when no row is found; the state is not looked at then.
    QTest::newRow("delete of a leaf")
        << RequestOf([] { return request(ChangeKind::Delete, kFacturas, std::nullopt); }) << "1"
        << "001001" << QString() << QString();
}

void TestNetworkApply::storedChanges()
{
    QFETCH(RequestOf, change);
    QFETCH(QString, group);
    QFETCH(QString, code);
    QFETCH(QString, stored);
    QFETCH(QString, state);
    // Two seconds of slack on either side keep a stamp inside the window when it is, say, cut to
    // whole seconds.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-2);
    const grpc::Status status = apply(change());
    QVERIFY2(status.ok(), status.error_message().c_str());
    QCOMPARE(rowText(group, code), stored);
    // After a delete there is no row left whose audit columns could be read.
    if (stored.isEmpty())
        return;
    QSqlQuery query(m_backend->sql());
    query.prepare(QStringLiteral("SELECT act_usua, act_hora, act_esta FROM gn_gmenu WHERE cod_gusu "
                                 "= ? AND cod_menu = ?"));
    query.addBindValue(group.toInt());
    query.addBindValue(code);
    QVERIFY(query.exec() && query.next());
    QCOMPARE(query.value(0).toString().trimmed(), QStringLiteral("ana"));
    // Both the forged time and the fixture's time lie years before this window, so the stamp must
    // have been made during the call.
    const QDateTime stamped = query.value(1).toDateTime();
    QVERIFY2(stamped >= before && stamped <= QDateTime::currentDateTime().addSecs(2),
             qPrintable(stamped.toString(Qt::ISODate)));
    QCOMPARE(query.value(2).toString(), state);
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestNetworkApply)
#include "tst_networkapply.moc"
