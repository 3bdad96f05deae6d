/*
 * Drives the client dataset and its helpers against MemoryConnection, so no database is involved.
 * Tests that need rows build a Fixture, whose fields are made at open, or a MenuFixture, whose
 * fields exist beforehand; they act through the dataset's public calls and then compare its state
 * with what the server recorded. Refused calls go through refusalOf, which gives the message to
 * compare. The last tests cover the data source, the data link and comma text, which report on or
 * accompany the dataset.
 */
#include "MemoryConnection.h"
#include "tests/support/Refusal.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/CommaText.h"
#include "platform/dataset/DataLink.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Exception.h"
#include "platform/dataset/FilterExpression.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace rulfex;

namespace {

// An invalid QVariant is how a null cell is written in the packets and how a null value is
// compared.
QVariant null()
{
    return {};
}

// A menu table: group, code, description, program (null for areas and submenus), stamp time.
rulfex::DataPacket menuTable()
{
    // A fixed time, so that its text can be compared exactly, as in 06/05/2024 10:30:00.
    const QDateTime stamp(QDate(2024, 5, 6), QTime(10, 30, 0));
    // Each column gives name, type, size and whether it is required. The names are in upper case
    // while the tests use lower case, so binding has to ignore case. Code 001 occurs in both
    // groups, in rows 1 and 4, so the code alone does not identify a row.
    return {
        {{QStringLiteral("COD_GUSU"), FieldType::Integer, 0, true},
         {QStringLiteral("COD_MENU"), FieldType::String, 20, true},
         {QStringLiteral("NOM_MENU"), FieldType::String, 40, false},
         {QStringLiteral("COD_PROG"), FieldType::String, 8, false},
         {QStringLiteral("ACT_HORA"), FieldType::DateTime, 0, false}},
        {{1, QStringLiteral("001"), QStringLiteral("Ventas"), null(), stamp},
         {1, QStringLiteral("001001"), QStringLiteral("Pedidos"), QStringLiteral("VE001"), stamp},
         {1, QStringLiteral("002"), QStringLiteral("Compras"), null(), stamp},
         {2, QStringLiteral("001"), QStringLiteral("Inventario"), null(), stamp}}};
}

// A module catalogue: numbers, texts, a fixed-length flag, a float and a nullable note.
rulfex::DataPacket moduleTable()
{
    // The codes 1, 2, 3 and 10 tell numeric order from text order, since "10" sorts before "2" as
    // text. Ventas and ventas differ only in case, and modules 1 and 10 have a null note.
    return {{{QStringLiteral("cod_modu"), FieldType::Integer, 0, false},
             {QStringLiteral("nom_modu"), FieldType::String, 40, false},
             {QStringLiteral("ins_modu"), FieldType::FixedChar, 1, false},
             {QStringLiteral("valor"), FieldType::Float, 0, false},
             {QStringLiteral("nota"), FieldType::String, 10, false}},
            {{1, QStringLiteral("Contabilidad"), QStringLiteral("S"), 10.5, null()},
             {2, QStringLiteral("Nómina"), QStringLiteral("N"), -3.0, QStringLiteral("x")},
             {3, QStringLiteral("Ventas"), QStringLiteral("S"), 100.0, QStringLiteral("y")},
             {10, QStringLiteral("ventas"), QStringLiteral("S"), 0.0, null()}}};
}

struct Fixture
{
    // Wires the dataset to the server but leaves it closed, so a test can still add fields or
    // change provider, statement and filter.
    explicit Fixture(const rulfex::DataPacket &table)
    {
        server.table = table;
        // The name matters: refusals such as "El conjunto de datos 'QryPrueba'..." quote it.
        dataSet.setObjectName(QStringLiteral("QryPrueba"));
        dataSet.setProviderName(QStringLiteral("DtsPPrueba"));
        dataSet.setRemoteServer(&server);
        dataSet.setCommandText(QStringLiteral("select * from prueba"));
    }

    // Declared before dataSet, which holds its address, so the server is destroyed last.
    MemoryConnection server;
    ClientDataSet dataSet;
};

// The menu dataset with persistent fields, as a data module declares them.
struct MenuFixture : Fixture
{
    // The fields are made here, before any open, because an open dataset refuses new ones.
    MenuFixture()
        : Fixture(menuTable())
    {
        // The server sends this column as Integer. Declaring it SmallInt lets the tests see that
        // the field's own type decides what is sent and which numbers fit.
        codGusu = new Field(&dataSet,
                            QStringLiteral("cod_gusu"),
                            FieldType::SmallInt,
                            0,
                            QStringLiteral("QryPruebacod_gusu"));
        codMenu = new Field(&dataSet,
                            QStringLiteral("cod_menu"),
                            FieldType::String,
                            20,
                            QStringLiteral("QryPruebacod_menu"));
        nomMenu = new Field(&dataSet,
                            QStringLiteral("nom_menu"),
                            FieldType::String,
                            40,
                            QStringLiteral("QryPruebanom_menu"));
        codProg = new Field(&dataSet,
                            QStringLiteral("cod_prog"),
                            FieldType::String,
                            8,
                            QStringLiteral("QryPruebacod_prog"));
        actHora = new Field(&dataSet,
                            QStringLiteral("act_hora"),
                            FieldType::DateTime,
                            0,
                            QStringLiteral("QryPruebaact_hora"));
    }

    // Lists the visible rows as group/code, for example 1/001. It moves the cursor and leaves it
    // on the last visible row with Eof set, so a test that cares about the position must set it
    // again.
    QStringList codes()
    {
        QStringList result;
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
            result.append(
                QStringLiteral("%1/%2").arg(codGusu->AsInteger()).arg(codMenu->AsString()));
        return result;
    }

    // Plain pointers that stay valid over Close and Open, since persistent fields outlive a close.
    // The fixture itself deletes none of them.
    Field *codGusu;
    Field *codMenu;
    Field *nomMenu;
    Field *codProg;
    Field *actHora;
};

// Does for the module table what codes() does for the menu, and also moves the cursor. The field
// is looked up by name because the plain Fixture has no field pointers.
QList<int> visibleModules(ClientDataSet &dataSet)
{
    QList<int> codes;
    for (dataSet.First(); !dataSet.Eof(); dataSet.Next())
        codes.append(dataSet.FieldByName(QStringLiteral("cod_modu")).AsInteger());
    return codes;
}

} // namespace

// The class has no data members; the tests build what they need locally and so do not depend on
// the order they run in.
class TstDataSet : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void paramMarkers_data();
    void paramMarkers();
    void paramsByName();
    void commandTextOnlyWhenClosed();

    void openSendsProviderStatementAndParams();
    void openRefusals_data();
    void openRefusals();
    void persistentFieldsBindByName();
    void missingColumnKeepsClosed();
    void dynamicFieldsLiveUntilClose();

    void navigationEofBof();
    void emptyDataSetIsBofAndEof();
    void locate_data();
    void locate();
    void locateErrors();

    void insertSendsAllColumnsAndTakesItsPlace();
    void modifySendsValuesAsRead();
    void refusedPostKeepsInsertModeAndValues();
    void refusedModifyKeepsEditMode();
    void refusedDeleteKeepsRow();
    void deleteRemovesCurrentRow();
    void requiredFieldRefusedBeforeSending();
    void movingWhileEditingPostsOrCancels();

    void newRecordAndAfterEditOrder();
    void failingNewRecordLeavesBrowse();
    void validateSeesNewValueAndRefusalKeepsOld();
    void writeRefusals_data();
    void writeRefusals();
    void fixedCharKeepsServerText();
    void textWritesToNumbersAndDates();

    void filter_data();
    void filter();
    void malformedFilter_data();
    void malformedFilter();
    void malformedFilterKeepsPrevious();
    void unknownFilterField();
    void changingFilterMovesToFirst();
    void storedFilterNotApplied();
    void postedRowOutsideFilterLeavesView();

    void dataSourceTellsRowFromField();
    void disableControlsNests();
    void dataLinkFollowsOneSourceAtATime();
    void dataLinkForgetsADestroyedSource();

    void commaTextRoundTrip_data();
    void commaTextRoundTrip();
    void commaTextReading_data();
    void commaTextReading();
};

// -- Statement parameters

void TstDataSet::paramMarkers_data()
{
    QTest::addColumn<QString>("statement");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("one") << "select * from t where a = :pA" << QStringList {"pA"};
    QTest::newRow("no blank") << "where a=:a" << QStringList {"a"};
    // p1 and P1 are one parameter, listed once in the spelling met first.
    QTest::newRow("repeat in another case")
        << "where a = :p1 or b = :P1 and c = :p2" << QStringList {"p1", "p2"};
    QTest::newRow("inside a literal") << "where a = ':no' and b = :si" << QStringList {"si"};
    // The doubled quote does not end the literal, so :x is still text and only :b counts.
    QTest::newRow("doubled quote") << "where a = 'it''s :x' and b = :b" << QStringList {"b"};
    QTest::newRow("quoted identifier") << "where \"col:x\" = :y" << QStringList {"y"};
    // The comment ends at the line break, so :b is skipped and :c on the next line is found.
    QTest::newRow("line comment") << "where a = :a -- :b\n and c = :c" << QStringList {"a", "c"};
    QTest::newRow("block comment") << "where /* :b */ a = :a" << QStringList {"a"};
    // Two colons are a cast: neither of them starts a parameter, so text is not taken for a name.
    QTest::newRow("cast") << "select x::text from t where a = :a" << QStringList {"a"};
    QTest::newRow("digit is no name") << "where a = :1" << QStringList {};
    // The colon stands between digits and inside a literal, and either is enough to rule out a
    // parameter.
    QTest::newRow("time literal") << "where h > time '10:30'" << QStringList {};
    QTest::newRow("underscores and digits") << "where a = :a_b2" << QStringList {"a_b2"};
    QTest::newRow("code check")
        << "select * from gn_gmenu  where cod_gusu = :P_COD_GUSU   and cod_menu = :P_COD_MENU"
        << QStringList {"P_COD_GUSU", "P_COD_MENU"};
    QTest::newRow("several lines")
        << "select  * from gn_gmenu\nwhere  COD_GUSU = :pCodGusu\norder by COD_NODO,COD_MENU"
        << QStringList {"pCodGusu"};
    QTest::newRow("empty") << "" << QStringList {};
}

void TstDataSet::paramMarkers()
{
    QFETCH(QString, statement);
    QFETCH(QStringList, names);
    // No server is needed: the markers are read when the text is set, not at open.
    ClientDataSet dataSet;
    dataSet.setCommandText(statement);
    QStringList found;
    // Read by index, so the order of first appearance is checked along with the names.
    for (int i = 0; i < dataSet.Params().Count(); ++i)
        found.append(dataSet.Params().Items(i).Name());
    QCOMPARE(found, names);
}

void TstDataSet::paramsByName()
{
    ClientDataSet dataSet;
    dataSet.setCommandText(QStringLiteral("where a = :P_COD_GUSU and b = :P_COD_MENU"));
    // Written under one case and read under another; both reach the same parameter.
    dataSet.Params().ParamByName(QStringLiteral("p_cod_gusu")).setAsInteger(7);
    QCOMPARE(dataSet.Params().ParamByName(QStringLiteral("P_COD_GUSU")).AsInteger(), 7);
    // The parameter had no value before; setting an integer also gave it its type.
    QCOMPARE(dataSet.Params().ParamByName(QStringLiteral("P_COD_GUSU")).DataType(),
             FieldType::Integer);
    // The two lookups differ on an unknown name: FindParam gives null, ParamByName throws.
    QVERIFY(!dataSet.Params().FindParam(QStringLiteral("otro")));
    QCOMPARE(refusalOf([&] { dataSet.Params().ParamByName(QStringLiteral("otro")); }),
             QStringLiteral("Parámetro 'otro' no encontrado"));

    // A new statement starts from fresh parameters, even for a name it keeps.
    dataSet.setCommandText(QString());
    QCOMPARE(dataSet.Params().Count(), 0);
    dataSet.setCommandText(QStringLiteral("where a = :P_COD_GUSU"));
    // The 7 is gone although the name is the same. Code that changes a statement has to fill its
    // parameters again.
    QVERIFY(dataSet.Params().ParamByName(QStringLiteral("P_COD_GUSU")).IsNull());
}

void TstDataSet::commandTextOnlyWhenClosed()
{
    Fixture f(menuTable());
    f.dataSet.Open();
    // The refused text has a parameter of its own, so a half-made change would show in the count
    // below.
    const QString error
        = refusalOf([&] { f.dataSet.setCommandText(QStringLiteral("select 1 where a = :x")); });
    QVERIFY2(error.contains(QStringLiteral("abierto")), qPrintable(error));
    QCOMPARE(f.dataSet.CommandText(), QStringLiteral("select * from prueba"));
    // Still 0: the refusal came before :x was added to the parameters.
    QCOMPARE(f.dataSet.Params().Count(), 0);
    f.dataSet.Close();
    f.dataSet.setSQL({QStringLiteral("select *"), QStringLiteral("where a = :x")});
    // The lines are joined with a line break, and SQL() divides them at the same place again.
    QCOMPARE(f.dataSet.CommandText(), QStringLiteral("select *\nwhere a = :x"));
    QCOMPARE(f.dataSet.SQL().size(), 2);
    QCOMPARE(f.dataSet.Params().Count(), 1);
}

// -- Opening

void TstDataSet::openSendsProviderStatementAndParams()
{
    Fixture f(menuTable());
    f.dataSet.setCommandText(QStringLiteral("select * from gn_gmenu where cod_gusu = :pCodGusu"));
    // The name is given in lower case here, but the request below carries it as the statement
    // spells it, pCodGusu.
    f.dataSet.Params().ParamByName(QStringLiteral("pcodgusu")).setAsInteger(1);
    f.dataSet.Open();
    QVERIFY(f.dataSet.Active());
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
    QCOMPARE(f.server.lastProvider, QStringLiteral("DtsPPrueba"));
    QCOMPARE(f.server.lastCommand,
             QStringLiteral("select * from gn_gmenu where cod_gusu = :pCodGusu"));
    const ParamList expected {{QStringLiteral("pCodGusu"), FieldType::Integer, 1}};
    QCOMPARE(f.server.lastParams, expected);
    // The memory server does not evaluate the where clause, so the row of group 2 arrives as well.
    QCOMPARE(f.dataSet.RecordCount(), 4);
    // Record numbers start at 1; 0 is left for a set without rows.
    QCOMPARE(f.dataSet.RecNo(), 1);

    // Opening an open dataset asks nothing again.
    f.dataSet.Open();
    QCOMPARE(f.server.requests, 1);
}

void TstDataSet::openRefusals_data()
{
    // refusal is what the server is told to answer, message what the caller must get. The first
    // two rows fail before any request, and the third passes the server's text on unchanged.
    QTest::addColumn<bool>("withServer");
    QTest::addColumn<QString>("provider");
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("message");

    QTest::newRow("no server") << false << "DtsPPrueba"
                               << ""
                               << "El conjunto de datos 'QryPrueba' no tiene servidor remoto "
                                  "asignado";
    QTest::newRow("no provider") << true << ""
                                 << ""
                                 << "El conjunto de datos 'QryPrueba' no tiene proveedor asignado";
    QTest::newRow("server refuses") << true << "DtsPPrueba"
                                    << "Tabla inexistente"
                                    << "Tabla inexistente";
}

void TstDataSet::openRefusals()
{
    QFETCH(bool, withServer);
    QFETCH(QString, provider);
    QFETCH(QString, refusal);
    QFETCH(QString, message);

    // A MenuFixture, because its fields exist before the open and can show that a failed one
    // leaves them unbound.
    MenuFixture f;
    if (!withServer)
        f.dataSet.setRemoteServer(nullptr);
    f.dataSet.setProviderName(provider);
    if (!refusal.isEmpty())
        f.server.refuseNext(refusal);
    // Created after the setup, so it counts only what the failing open tells.
    QSignalSpy states(&f.dataSet, &ClientDataSet::stateChanged);

    QCOMPARE(refusalOf([&] { f.dataSet.Open(); }), message);
    QVERIFY(!f.dataSet.Active());
    // An index of -1 means the field is bound to no column, in which case it reads as null.
    QCOMPARE(f.codMenu->Index(), -1);
    QVERIFY(f.codMenu->IsNull());
    // Listeners hear nothing of a failed open, so a control never sees the set open and close
    // again.
    QCOMPARE(states.count(), 0);
}

void TstDataSet::persistentFieldsBindByName()
{
    MenuFixture f;
    f.dataSet.Open();
    // The server's upper-case columns bind to the lower-case fields, in the fields' types.
    QCOMPARE(f.dataSet.FieldCount(), 5);
    // The field is a SmallInt, yet its value is held as an int, so comparisons with plain int
    // literals work.
    QCOMPARE(f.codGusu->Value().metaType().id(), QMetaType::Int);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001"));
    // The index is the column's place in the server's answer, counted from 0.
    QCOMPARE(f.codGusu->Index(), 0);
    QCOMPARE(f.actHora->Index(), 4);
    QCOMPARE(&f.dataSet.FieldByName(QStringLiteral("NOM_MENU")), f.nomMenu);
    // The search goes by column name; the object name given to the field does not find it.
    QCOMPARE(f.dataSet.FindField(QStringLiteral("QryPruebanom_menu")), nullptr);
    QCOMPARE(refusalOf([&] { f.dataSet.FieldByName(QStringLiteral("cod_nodo")); }),
             QStringLiteral("Campo 'cod_nodo' no encontrado"));
    QVERIFY(f.codProg->IsNull());
    // A null program reads as empty text, so IsNull is needed to tell it from an empty value.
    QCOMPARE(f.codProg->AsString(), QString());
    QCOMPARE(f.actHora->AsDateTime(), QDateTime(QDate(2024, 5, 6), QTime(10, 30, 0)));
    QCOMPARE(f.actHora->AsString(), QStringLiteral("06/05/2024 10:30:00"));

    // Persistent fields outlive a close and bind again at the next open.
    QPointer<Field> kept(f.codMenu);
    f.dataSet.Close();
    QVERIFY(kept);
    // Between close and reopen the field exists but has neither column nor value.
    QCOMPARE(f.codMenu->Index(), -1);
    QVERIFY(f.codMenu->IsNull());
    f.dataSet.Open();
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001"));
}

void TstDataSet::missingColumnKeepsClosed()
{
    MenuFixture f;
    auto *codNodo = new Field(&f.dataSet,
                              QStringLiteral("cod_nodo"),
                              FieldType::String,
                              20,
                              QStringLiteral("QryPruebacod_nodo"));
    // The server did answer, but the extra field has no column to bind to.
    QCOMPARE(refusalOf([&] { f.dataSet.Open(); }),
             QStringLiteral("QryPrueba: la consulta no devolvió la columna 'cod_nodo'"));
    QVERIFY(!f.dataSet.Active());
    // cod_menu does have a column, yet it ends unbound too: a failed open binds all of the fields
    // or none.
    QCOMPARE(f.codMenu->Index(), -1);
    QCOMPARE(f.dataSet.RecordCount(), 0);

    // Deleting the field also takes it out of the dataset, which is why the next open no longer
    // asks for the column.
    delete codNodo;
    f.dataSet.Open();
    QCOMPARE(f.dataSet.RecordCount(), 4);

    // Fields come before the open, not during it.
    const QString error = refusalOf(
        [&] { new Field(&f.dataSet, QStringLiteral("cod_nodo"), FieldType::String, 20); });
    QVERIFY2(error.contains(QStringLiteral("abierto")), qPrintable(error));
    // The refused field was not left in the list; the five of the fixture are still the only ones.
    QCOMPARE(f.dataSet.FieldCount(), 5);
}

void TstDataSet::dynamicFieldsLiveUntilClose()
{
    rulfex::DataPacket table = menuTable();
    // Differs from COD_MENU only in case, so it clashes with a name already taken.
    table.fields.append({QStringLiteral("cod_menu"), FieldType::String, 20, false});
    // Each row needs a sixth value to match the six columns.
    for (QVariantList &row : table.rows)
        row.append(QStringLiteral("copia"));
    // With no persistent fields, the open makes one field for each column of the answer.
    Fixture f(table);
    f.dataSet.Open();
    QCOMPARE(f.dataSet.FieldCount(), 6);
    // The plain name still leads to the first of the two columns; the pointer will show whether
    // its field outlives the close.
    QPointer<Field> codMenu(&f.dataSet.FieldByName(QStringLiteral("cod_menu")));
    // Type, size and required flag are taken from the server's column.
    QCOMPARE(codMenu->DataType(), FieldType::String);
    QCOMPARE(codMenu->Size(), 20);
    QVERIFY(codMenu->Required());
    // A repeated column name gets a number rather than hiding the first column.
    QCOMPARE(f.dataSet.FieldByName(QStringLiteral("cod_menu_1")).AsString(),
             QStringLiteral("copia"));
    f.dataSet.Close();
    // Unlike persistent fields, these are deleted at close, so a pointer to one must not be kept
    // beyond it.
    QVERIFY(codMenu.isNull());
    QCOMPARE(f.dataSet.FieldCount(), 0);
}

// -- Moving

void TstDataSet::navigationEofBof()
{
    MenuFixture f;
    f.dataSet.Open();
    QVERIFY(f.dataSet.Bof());
    QVERIFY(!f.dataSet.Eof());

    f.dataSet.Prior(); // before the first row: stays, still at the start
    QVERIFY(f.dataSet.Bof());
    QCOMPARE(f.dataSet.RecNo(), 1);

    f.dataSet.Next();
    QVERIFY(!f.dataSet.Bof());
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001001"));

    f.dataSet.Last();
    // Last sets Eof at once. Arriving on row 4 by Next, further down, does not, so a loop that
    // runs until Eof still visits the last row.
    QVERIFY(f.dataSet.Eof());
    QVERIFY(!f.dataSet.Bof());
    QCOMPARE(f.dataSet.RecNo(), 4);

    f.dataSet.Prior();
    // Moving back clears Eof, and from row 4 the cursor really goes to row 3.
    QVERIFY(!f.dataSet.Eof());
    QCOMPARE(f.dataSet.RecNo(), 3);
    f.dataSet.Next();
    QVERIFY(!f.dataSet.Eof()); // on the last row, not past it
    f.dataSet.Next(); // past the last row: Eof, and the row stays current
    QVERIFY(f.dataSet.Eof());
    QCOMPARE(f.dataSet.RecNo(), 4);
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Inventario"));

    QCOMPARE(f.codes(), (QStringList {"1/001", "1/001001", "1/002", "2/001"}));
    // codes() left the cursor at the end with Eof set; going to a row by number clears both flags.
    f.dataSet.setRecNo(2);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001001"));
    QVERIFY(!f.dataSet.Bof() && !f.dataSet.Eof());
}

void TstDataSet::emptyDataSetIsBofAndEof()
{
    rulfex::DataPacket table = menuTable();
    table.rows.clear();
    Fixture f(table);
    QVERIFY(f.dataSet.Eof() && f.dataSet.Bof()); // closed
    f.dataSet.Open();
    QVERIFY(f.dataSet.Eof() && f.dataSet.Bof());
    QVERIFY(f.dataSet.IsEmpty());
    // 0 says there is no current row. The calls to Next and Prior below are harmless and change
    // nothing.
    QCOMPARE(f.dataSet.RecNo(), 0);
    f.dataSet.Next();
    f.dataSet.Prior();
    QVERIFY(f.dataSet.Eof() && f.dataSet.Bof());
    // Without a row the fields can still be read and give null, whereas Delete has nothing to act
    // on and is refused.
    QVERIFY(f.dataSet.FieldByName(QStringLiteral("cod_menu")).IsNull());
    const QString error = refusalOf([&] { f.dataSet.Delete(); });
    QVERIFY2(error.contains(QStringLiteral("vacío")), qPrintable(error));
}

void TstDataSet::locate_data()
{
    QTest::addColumn<QString>("keyFields");
    QTest::addColumn<QVariant>("keyValues");
    // The option is stored as an int, with 0 for none, and is cast back in the test.
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("recNo"); // 0: not found

    const QVariant none = QVariant::fromValue(0);
    QTest::newRow("one key") << "cod_menu" << QVariant("002") << 0 << 3;
    // Code 001 is in rows 1 and 4. The test starts on row 2, so finding row 1 shows that the
    // search begins at the top and not at the cursor.
    QTest::newRow("first of several") << "cod_menu" << QVariant("001") << 0 << 1;
    // Several names are divided by semicolons and the values come as a list in the same order.
    QTest::newRow("two keys") << "cod_gusu;cod_menu" << QVariant(QVariantList {2, "001"}) << 0 << 4;
    // Blanks around the names and their case are ignored, and the text "1" is matched with the
    // numeric column.
    QTest::newRow("two keys, blanks and case")
        << " COD_GUSU ; Cod_Menu " << QVariant(QVariantList {"1", "002"}) << 0 << 3;
    QTest::newRow("number as text") << "cod_gusu" << QVariant("2") << 0 << 4;
    QTest::newRow("exact case") << "nom_menu" << QVariant("compras") << 0 << 0;
    QTest::newRow("without case") << "nom_menu" << QVariant("compras")
                                  << int(LocateOption::CaseInsensitive) << 3;
    QTest::newRow("no partial by default") << "nom_menu" << QVariant("Ped") << 0 << 0;
    // Ped is only the beginning of Pedidos, so row 2 is found with this option and not in the row
    // above.
    QTest::newRow("partial") << "nom_menu" << QVariant("Ped") << int(LocateOption::PartialKey) << 2;
    // A null key matches a null cell; the first row without a program is row 1.
    QTest::newRow("null key") << "cod_prog" << QVariant() << 0 << 1;
    // Text that is no number matches no row. It is not an error, unlike an unknown field name.
    QTest::newRow("text for a number") << "cod_gusu" << QVariant("uno") << 0 << 0;
    QTest::newRow("missing") << "cod_menu" << QVariant("009") << 0 << 0;
}

void TstDataSet::locate()
{
    QFETCH(QString, keyFields);
    QFETCH(QVariant, keyValues);
    QFETCH(int, options);
    QFETCH(int, recNo);

    MenuFixture f;
    f.dataSet.Open();
    // Starting away from the first row makes a failed search visible: the cursor must still be on
    // 2.
    f.dataSet.setRecNo(2);
    const bool found = f.dataSet.Locate(keyFields, keyValues, LocateOptions(LocateOption(options)));
    QCOMPARE(found, recNo != 0);
    QCOMPARE(f.dataSet.RecNo(), found ? recNo : 2); // not found: where it was
}

void TstDataSet::locateErrors()
{
    MenuFixture f;
    // Searching a closed set is refused rather than answered with false.
    QVERIFY(!refusalOf([&] {
                 f.dataSet.Locate(QStringLiteral("cod_menu"), QStringLiteral("1"));
             }).isEmpty());
    f.dataSet.Open();
    QCOMPARE(refusalOf([&] { f.dataSet.Locate(QStringLiteral("cod_nodo"), QStringLiteral("1")); }),
             QStringLiteral("Campo 'cod_nodo' no encontrado"));
    // Two fields with one value is a mistake of the caller, so it throws instead of finding
    // nothing.
    QVERIFY(refusalOf([&] {
                f.dataSet.Locate(QStringLiteral("cod_gusu;cod_menu"), QVariantList {1});
            }).contains(QStringLiteral("se esperaban 2 valores")));
}

// -- Changing rows

void TstDataSet::insertSendsAllColumnsAndTakesItsPlace()
{
    MenuFixture f;
    f.dataSet.Open();
    // Row 3 is 002. The new row has to go in before it and take over number 3.
    f.dataSet.setRecNo(3);
    f.dataSet.Insert();
    QCOMPARE(f.dataSet.State(), DataSetState::Insert);
    QVERIFY(f.codMenu->IsNull());
    f.codGusu->setAsInteger(1);
    f.codMenu->setAsString(QStringLiteral("001002"));
    f.nomMenu->setAsString(QStringLiteral("Facturas"));
    f.dataSet.Post();

    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
    QCOMPARE(f.server.changes.size(), 1);
    // A reference into the server's list: it may be read only until a later post appends to that
    // list.
    const RowChange &change = f.server.changes.first();
    QCOMPARE(change.kind, ChangeKind::Insert);
    QCOMPARE(change.columns.size(), 5);
    // The change names the column as the server does but carries the type of the field, SmallInt
    // instead of Integer.
    QCOMPARE(change.columns.at(0).name, QStringLiteral("COD_GUSU"));
    QCOMPARE(change.columns.at(0).type, FieldType::SmallInt); // the field's type
    // A new row was never read, so there are no old values to compare.
    QVERIFY(change.oldValues.isEmpty());
    // Columns that were not filled are sent as null, so there is always one value for each column.
    QCOMPARE(
        change.newValues,
        (QVariantList {1, QStringLiteral("001002"), QStringLiteral("Facturas"), null(), null()}));

    // Inserted before the row that was current, and current itself.
    QCOMPARE(f.dataSet.RecNo(), 3);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001002"));
    QCOMPARE(f.codes(), (QStringList {"1/001", "1/001001", "1/001002", "1/002", "2/001"}));

    // Appended rows go last; the posted row is what the next change starts from.
    f.dataSet.Append();
    f.codGusu->setAsInteger(3);
    f.codMenu->setAsString(QStringLiteral("001"));
    f.dataSet.Post();
    // The two inserts made six rows of four, and the appended one is the last.
    QCOMPARE(f.dataSet.RecNo(), 6);
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("Nuevo"));
    f.dataSet.Post();
    QCOMPARE(f.server.changes.last().kind, ChangeKind::Modify);
    // The old values are those just posted, nulls included. If the dataset still held anything
    // else, the server would find no equal row and refuse the modify.
    QCOMPARE(f.server.changes.last().oldValues,
             (QVariantList {3, QStringLiteral("001"), null(), null(), null()}));
    QCOMPARE(f.server.table.rows.last().at(2), QVariant(QStringLiteral("Nuevo")));
}

void TstDataSet::modifySendsValuesAsRead()
{
    MenuFixture f;
    f.dataSet.Open();
    // Copied before the edit, because the post replaces this row in the server's table.
    const QVariantList asRead = f.server.table.rows.at(1);
    f.dataSet.Next();
    f.dataSet.Edit();
    QCOMPARE(f.dataSet.State(), DataSetState::Edit);
    // Entering edit mode is not a change in itself; Modified turns true with the first write.
    QVERIFY(!f.dataSet.Modified());
    f.nomMenu->setAsString(QStringLiteral("Pedidos de venta"));
    QVERIFY(f.dataSet.Modified());
    // The row had VE001, so this sends a null in place of a value.
    f.codProg->Clear();
    f.dataSet.Post();

    QCOMPARE(f.server.changes.size(), 1);
    const RowChange &change = f.server.changes.first();
    QCOMPARE(change.kind, ChangeKind::Modify);
    // The whole row as read is sent, not just the edited columns, since the server finds the row
    // by comparing all of them.
    QCOMPARE(change.oldValues, asRead);
    QCOMPARE(change.newValues.at(2), QVariant(QStringLiteral("Pedidos de venta")));
    QVERIFY(change.newValues.at(3).isNull());
    QCOMPARE(f.dataSet.RecNo(), 2);
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Pedidos de venta"));
    QVERIFY(!f.dataSet.Modified());
}

void TstDataSet::refusedPostKeepsInsertModeAndValues()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.Append();
    f.codGusu->setAsInteger(1);
    f.codMenu->setAsString(QStringLiteral("003"));
    f.nomMenu->setAsString(QStringLiteral("Bancos"));
    // Holds for one request, so the second post below goes through.
    f.server.refuseNext(QStringLiteral("Violación de clave única en gn_gmenu"));
    QSignalSpy rows(&f.dataSet, &ClientDataSet::dataChanged);

    QCOMPARE(refusalOf([&] { f.dataSet.Post(); }),
             QStringLiteral("Violación de clave única en gn_gmenu"));
    QCOMPARE(f.dataSet.State(), DataSetState::Insert);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("003"));
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Bancos"));
    QVERIFY(f.dataSet.Modified());
    // The pending row is not counted until the server has taken it.
    QCOMPARE(f.dataSet.RecordCount(), 4);
    // A refused post tells no change of data, so controls keep showing what the user typed.
    QCOMPARE(rows.count(), 0);

    // The user corrects the row and posts again.
    f.codMenu->setAsString(QStringLiteral("004"));
    f.dataSet.Post();
    QCOMPARE(f.dataSet.RecordCount(), 5);
    // Dataset and server agree again: one row was added, with the corrected code 004.
    QCOMPARE(f.server.table.rows.size(), 5);
    QCOMPARE(f.server.table.rows.last().at(1), QVariant(QStringLiteral("004")));
}

void TstDataSet::refusedModifyKeepsEditMode()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("Ventas nacionales"));
    f.server.refuseNext(QStringLiteral("Sin permiso para modificar"));
    QCOMPARE(refusalOf([&] { f.dataSet.Post(); }), QStringLiteral("Sin permiso para modificar"));
    QCOMPARE(f.dataSet.State(), DataSetState::Edit);
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Ventas nacionales"));
    // Cancel goes back to the values last read; nothing more is asked of the server.
    f.dataSet.Cancel();
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Ventas"));
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
}

void TstDataSet::refusedDeleteKeepsRow()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.setRecNo(3);
    f.server.refuseNext(QStringLiteral("El nodo tiene hijos"));
    QCOMPARE(refusalOf([&] { f.dataSet.Delete(); }), QStringLiteral("El nodo tiene hijos"));
    QCOMPARE(f.dataSet.RecordCount(), 4);
    // The server is asked before the row is removed locally, so a refusal leaves both row and
    // position as they were.
    QCOMPARE(f.dataSet.RecNo(), 3);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("002"));
    QCOMPARE(f.server.table.rows.size(), 4);
}

void TstDataSet::deleteRemovesCurrentRow()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.setRecNo(2);
    f.dataSet.Delete();
    QCOMPARE(f.server.changes.size(), 1);
    QCOMPARE(f.server.changes.first().kind, ChangeKind::Delete);
    // The row to delete is named by its old values; new values stay empty for a delete.
    QCOMPARE(f.server.changes.first().oldValues.at(1), QVariant(QStringLiteral("001001")));
    QVERIFY(f.server.changes.first().newValues.isEmpty());
    QCOMPARE(f.dataSet.RecNo(), 2); // the next row takes its place
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("002"));
    f.dataSet.Last();
    f.dataSet.Delete();
    // Three rows were left and the third was deleted. No row follows to take its place, so the
    // cursor falls back to row 2.
    QCOMPARE(f.dataSet.RecNo(), 2);
    QCOMPARE(f.codes(), (QStringList {"1/001", "1/002"}));

    // Deleting a row being inserted only drops it.
    f.dataSet.Insert();
    f.dataSet.Delete();
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
    // Still the two earlier deletes: a row that was never posted is unknown to the server.
    QCOMPARE(f.server.changes.size(), 2);
}

void TstDataSet::requiredFieldRefusedBeforeSending()
{
    MenuFixture f;
    // Set on the field itself. The persistent fields do not take the flag from the server's
    // column, as the post at the end shows.
    f.codMenu->setRequired(true);
    f.codMenu->setDisplayLabel(QStringLiteral("Código Menú"));
    f.dataSet.Open();
    f.dataSet.Append();
    f.nomMenu->setAsString(QStringLiteral("Sin código"));
    // The message uses the display label, which the user knows, rather than the column name.
    QCOMPARE(refusalOf([&] { f.dataSet.Post(); }),
             QStringLiteral("El campo 'Código Menú' debe tener un valor"));
    QCOMPARE(f.server.requests, 1); // only the open
    QCOMPARE(f.dataSet.State(), DataSetState::Insert);
    QCOMPARE(f.nomMenu->AsString(), QStringLiteral("Sin código"));
    f.codMenu->setAsString(QString()); // an empty text is a value
    // cod_gusu is still null here and its server column is marked required, yet the post goes
    // through, because only the field's own flag is checked.
    f.dataSet.Post();
    QCOMPARE(f.server.changes.size(), 1);
}

void TstDataSet::movingWhileEditingPostsOrCancels()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("Ventas 2"));
    f.dataSet.Next(); // a changed row is posted before the move
    QCOMPARE(f.server.changes.size(), 1);
    // The move went on after the post and ended on the next row.
    QCOMPARE(f.dataSet.RecNo(), 2);

    f.dataSet.Edit();
    f.dataSet.Next(); // an untouched one is just left
    QCOMPARE(f.server.changes.size(), 1);
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);

    // A refused post stops the move.
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("Compras 2"));
    f.server.refuseNext(QStringLiteral("No"));
    // First has to post the changed row before it can leave. The refusal reaches the caller, and
    // the row stays in edit mode on row 3 with its text.
    QCOMPARE(refusalOf([&] { f.dataSet.First(); }), QStringLiteral("No"));
    QCOMPARE(f.dataSet.State(), DataSetState::Edit);
    QCOMPARE(f.dataSet.RecNo(), 3);
}

// -- Events and field writes

void TstDataSet::newRecordAndAfterEditOrder()
{
    MenuFixture f;
    // Handlers and signals write to one list, so their order relative to each other can be
    // compared.
    QStringList log;
    // Runs when the empty row already exists and the state is Insert, so the handler can fill in
    // defaults with ordinary field writes.
    f.dataSet.OnNewRecord = [&](ClientDataSet &ds) {
        log << QStringLiteral("OnNewRecord state=%1 cod_menu null=%2")
                   .arg(int(ds.State()))
                   .arg(f.codMenu->IsNull());
        f.codGusu->setAsInteger(9);
        f.actHora->setAsDateTime(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
    };
    // Runs once the state is Edit, with the row's current values readable; a stamp written here
    // belongs to the edit.
    f.dataSet.AfterEdit = [&](ClientDataSet &ds) {
        log << QStringLiteral("AfterEdit state=%1 nom_menu=%2")
                   .arg(int(ds.State()))
                   .arg(f.nomMenu->AsString());
        f.actHora->setAsDateTime(QDateTime(QDate(2024, 6, 7), QTime(8, 9, 10)));
    };
    QObject::connect(&f.dataSet, &ClientDataSet::stateChanged, [&] {
        log << QStringLiteral("state %1").arg(int(f.dataSet.State()));
    });
    QObject::connect(&f.dataSet, &ClientDataSet::dataChanged, [&](Field *field) {
        log << (field ? QStringLiteral("field %1").arg(field->FieldName()) : QStringLiteral("row"));
    });
    f.dataSet.Open();
    // Drops what the open logged, so the list below starts with the insert.
    log.clear();

    f.dataSet.Insert();
    QVERIFY(!f.dataSet.Modified()); // the defaults are not the user's changes
    f.codMenu->setAsString(QStringLiteral("005"));
    // State 3 is Insert. The state is told first, then the handler runs and its two writes are
    // told one by one, then the whole row; the last entry is the code written by the test.
    QCOMPARE(log,
             (QStringList {"state 3",
                           "OnNewRecord state=3 cod_menu null=1",
                           "field cod_gusu",
                           "field act_hora",
                           "row",
                           "field cod_menu"}));
    f.dataSet.Post();
    QCOMPARE(f.server.changes.size(), 1);
    QCOMPARE(f.server.changes.last().newValues.at(0), QVariant(9));

    log.clear();
    f.dataSet.Edit();
    // State 2 is Edit. The description is empty in the entry because the new row was posted
    // without one.
    QCOMPARE(log, (QStringList {"state 2", "AfterEdit state=2 nom_menu=", "field act_hora"}));
    // Unlike defaults in OnNewRecord, a write in AfterEdit counts as a change, so moving off a row
    // that was only stamped posts it.
    QVERIFY(f.dataSet.Modified());
    f.dataSet.Post();
    // The old value is the time before the handler's stamp, 03:04:05, and the new one is 08:09:10.
    // The old values must be taken before AfterEdit runs, or the server could not match the row.
    QCOMPARE(f.server.changes.last().oldValues.at(4),
             QVariant(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5))));
    QCOMPARE(f.server.changes.last().newValues.at(4),
             QVariant(QDateTime(QDate(2024, 6, 7), QTime(8, 9, 10))));
}

void TstDataSet::failingNewRecordLeavesBrowse()
{
    MenuFixture f;
    // A handler can refuse by throwing. What the call had begun must then be undone.
    f.dataSet.OnNewRecord = [](ClientDataSet &) {
        throw Exception(QStringLiteral("Grupo de Usuarios No Válido"));
    };
    f.dataSet.AfterEdit = [](ClientDataSet &) {
        throw Exception(QStringLiteral("No editable"));
    };
    f.dataSet.Open();
    f.dataSet.setRecNo(2);
    QCOMPARE(refusalOf([&] { f.dataSet.Append(); }), QStringLiteral("Grupo de Usuarios No Válido"));
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
    // The pending row is gone and the cursor is back on the row that was current before Append.
    QCOMPARE(f.dataSet.RecNo(), 2);
    QCOMPARE(refusalOf([&] { f.dataSet.Edit(); }), QStringLiteral("No editable"));
    // An edit whose handler fails is left at once, so no half-prepared row stays open.
    QCOMPARE(f.dataSet.State(), DataSetState::Browse);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001001"));
}

void TstDataSet::validateSeesNewValueAndRefusalKeepsOld()
{
    MenuFixture f;
    QString seen;
    // The handler reads the new value from the field before it has been accepted, and refuses it
    // by throwing. The null test comes first, so a cleared code is let through.
    f.codMenu->OnValidate = [&](Field &sender) {
        seen = sender.AsString();
        if (!sender.IsNull() && sender.AsString().size() > 20)
            throw Exception(
                QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!"));
    };
    f.dataSet.Open();
    f.dataSet.Edit();
    QSignalSpy changes(&f.dataSet, &ClientDataSet::dataChanged);

    // Exactly 20 characters, the field's size and the handler's limit, is still accepted.
    f.codMenu->setAsString(QString(20, QLatin1Char('9')));
    QCOMPARE(seen, QString(20, QLatin1Char('9')));
    QCOMPARE(f.codMenu->AsString(), QString(20, QLatin1Char('9')));

    // The handler's refusal wins over the size check, and nothing changes.
    QCOMPARE(refusalOf([&] { f.codMenu->setAsString(QString(21, QLatin1Char('1'))); }),
             QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!"));
    // The handler did see the 21 characters, although the field now gives the old value again.
    QCOMPARE(seen, QString(21, QLatin1Char('1')));
    QCOMPARE(f.codMenu->AsString(), QString(20, QLatin1Char('9')));
    QCOMPARE(f.dataSet.State(), DataSetState::Edit);
    // One notice for the accepted write and none for the refused one.
    QCOMPARE(changes.count(), 1);

    f.codMenu->Clear();
    QVERIFY(f.codMenu->IsNull());
}

void TstDataSet::writeRefusals_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("message");

    // The value itself is fine in this row; the write is refused because the set was never put in
    // edit mode.
    QTest::newRow("browse mode")
        << "nom_menu" << QVariant("x") << false << false
        << "El conjunto de datos 'QryPrueba' no está en modo de edición o inserción";
    QTest::newRow("read-only") << "nom_menu" << QVariant("x") << true << true
                               << "El campo 'nom_menu' es de solo lectura";
    QTest::newRow("not a number") << "cod_gusu" << QVariant("uno") << true << false
                                  << "'uno' no es un valor válido para el campo 'cod_gusu' "
                                     "(entero corto)";
    // 40000 is above 32767, the largest SmallInt. The server's Integer column would hold it, so
    // the field's type sets the limit.
    QTest::newRow("out of range") << "cod_gusu" << QVariant(40000) << true << false
                                  << "'40000' no es un valor válido para el campo 'cod_gusu' "
                                     "(entero corto)";
    QTest::newRow("not a date") << "act_hora" << QVariant("ayer") << true << false
                                << "'ayer' no es un valor válido para el campo 'act_hora' (fecha "
                                   "y hora)";
    // Nine characters for a field of eight: the text is refused, not cut.
    QTest::newRow("too long") << "cod_prog" << QVariant("123456789") << true << false
                              << "El valor es demasiado largo para el campo 'cod_prog' (máximo 8 "
                                 "caracteres)";
}

void TstDataSet::writeRefusals()
{
    QFETCH(QString, field);
    QFETCH(QVariant, value);
    QFETCH(bool, editing);
    QFETCH(bool, readOnly);
    QFETCH(QString, message);

    MenuFixture f;
    f.dataSet.Open();
    // Row 2 has a value in all five columns, so a field wrongly cleared by a refusal would be
    // noticed.
    f.dataSet.setRecNo(2);
    Field &target = f.dataSet.FieldByName(field);
    target.setReadOnly(readOnly);
    if (editing)
        f.dataSet.Edit();
    const QVariant before = target.Value();
    QCOMPARE(refusalOf([&] { target.setValue(value); }), message);
    // Neither the value nor the state may change, and a refused write does not mark the row as
    // modified.
    QCOMPARE(target.Value(), before);
    QCOMPARE(f.dataSet.State(), editing ? DataSetState::Edit : DataSetState::Browse);
    QVERIFY(!f.dataSet.Modified());
}

void TstDataSet::fixedCharKeepsServerText()
{
    // Three letters and seven blanks fill the ten characters of the fixed-length column.
    rulfex::DataPacket table {{{QStringLiteral("INI_EMPR"), FieldType::FixedChar, 10, true},
                               {QStringLiteral("NIT_EMPR"), FieldType::Float, 0, true}},
                              {{QStringLiteral("ZAN       "), 900123456.0}}};
    Fixture f(table);
    auto *ini = new Field(&f.dataSet,
                          QStringLiteral("INI_EMPR"),
                          FieldType::FixedChar,
                          10,
                          QStringLiteral("QryPruebaINI_EMPR"));
    auto *nit = new Field(&f.dataSet,
                          QStringLiteral("NIT_EMPR"),
                          FieldType::Float,
                          0,
                          QStringLiteral("QryPruebaNIT_EMPR"));
    f.dataSet.Open();
    // The padding is kept on reading, so the text compares equal to what the server holds.
    QCOMPARE(ini->AsString(), QStringLiteral("ZAN       "));
    // A float without decimals is shown as plain digits, with neither exponent nor decimal point.
    QCOMPARE(nit->AsString(), QStringLiteral("900123456"));
    f.dataSet.Edit();
    ini->setAsString(QStringLiteral("AB"));
    // A shorter text is kept as typed; the field adds no blanks.
    QCOMPARE(ini->AsString(), QStringLiteral("AB"));
    // Blanks around a number are ignored, so the value is 800100200.
    nit->setAsString(QStringLiteral(" 800100200 "));
    QCOMPARE(nit->AsFloat(), 800100200.0);
    nit->setAsFloat(10.5);
    QCOMPARE(nit->AsInteger(), 11); // a float read as an integer rounds
}

void TstDataSet::textWritesToNumbersAndDates()
{
    MenuFixture f;
    f.dataSet.Open();
    f.dataSet.Edit();
    f.codGusu->setAsString(QStringLiteral(" 7 "));
    // Held as a number and not as the typed text, blanks dropped.
    QCOMPARE(f.codGusu->Value(), QVariant(7));
    f.codGusu->setAsString(QStringLiteral("  ")); // an emptied edit clears the number
    QVERIFY(f.codGusu->IsNull());
    // A null number reads as 0, so IsNull is needed to tell the two apart.
    QCOMPARE(f.codGusu->AsInteger(), 0);

    // Dates as the user reads them and as the ISO form.
    f.actHora->setAsString(QStringLiteral("31/12/2024 23:59:58"));
    QCOMPARE(f.actHora->AsDateTime(), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    // Writes the field's own text back: what it shows, it must also be able to read without loss.
    f.actHora->setAsString(f.actHora->AsString());
    QCOMPARE(f.actHora->AsDateTime(), QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58)));
    // The ISO form is accepted as well, here with the leap day of 2024, and is shown in the
    // day-first form afterwards.
    f.actHora->setAsString(QStringLiteral("2024-02-29T08:00:00"));
    QCOMPARE(f.actHora->AsString(), QStringLiteral("29/02/2024 08:00:00"));
    // Empty text clears a date or a number. In a text field it is a value, as the test of required
    // fields shows.
    f.actHora->setAsString(QString());
    QVERIFY(f.actHora->IsNull());

    // Text that is no integer cannot be read as one.
    f.nomMenu->setAsString(QStringLiteral("doce"));
    // The conversion throws rather than giving 0, which could pass for a real value.
    QCOMPARE(refusalOf([&] { f.nomMenu->AsInteger(); }),
             QStringLiteral("'doce' no es un valor entero válido"));
    f.nomMenu->setAsString(QStringLiteral("12"));
    QCOMPARE(f.nomMenu->AsInteger(), 12);
}

// -- Filtering

void TstDataSet::filter_data()
{
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QList<int>>("modules");

    // What the two rows below must show when nothing is filtered out.
    const QList<int> all {1, 2, 3, 10};
    QTest::newRow("trailing blank") << "cod_modu > 0 " << all;
    QTest::newRow("blank is no filter") << "   " << all;
    QTest::newRow("equal") << "cod_modu = 3" << QList<int> {3};
    // Compared as numbers 10 passes; as text "10" would come before "3" and module 10 would be
    // missing.
    QTest::newRow("numbers, not texts") << "cod_modu >= 3" << QList<int> {3, 10};
    QTest::newRow("not equal") << "cod_modu <> 2" << QList<int> {1, 3, 10};
    QTest::newRow("less or equal") << "cod_modu<=2" << QList<int> {1, 2};
    QTest::newRow("and") << "cod_modu < 3 and ins_modu = 'S'" << QList<int> {1};
    QTest::newRow("or, any case") << "ins_modu = 'N' OR cod_modu = 10" << QList<int> {2, 10};
    QTest::newRow("and before or")
        << "cod_modu = 1 or cod_modu = 2 and ins_modu = 'S'" << QList<int> {1};
    // Module 2 is the only one of the pair with N. Without the parentheses module 1 would pass
    // too, because and binds tighter than or.
    QTest::newRow("parentheses") << "(cod_modu = 1 or cod_modu = 2) and (ins_modu = 'N')"
                                 << QList<int> {2};
    QTest::newRow("not") << "NOT (ins_modu = 'S')" << QList<int> {2};
    // Each not covers just the comparison after it: everything but 1, and of those everything but
    // 2. If the first reached to the end, module 2 would pass as well.
    QTest::newRow("not, twice") << "not cod_modu = 1 And Not cod_modu = 2" << QList<int> {3, 10};
    // Text is compared with its case, so module 10, ventas, is left out.
    QTest::newRow("text with case") << "nom_modu = 'Ventas'" << QList<int> {3};
    // Nómina, Ventas and ventas come after M; Contabilidad does not.
    QTest::newRow("text order") << "nom_modu > 'M'" << QList<int> {2, 3, 10};
    QTest::newRow("literal first") << "'S' = ins_modu" << QList<int> {1, 3, 10};
    // The quoted 3 is turned into a number to suit the field.
    QTest::newRow("number as text") << "cod_modu = '3'" << QList<int> {3};
    QTest::newRow("is null") << "nota is null" << QList<int> {1, 10};
    QTest::newRow("is not null") << "nota IS NOT NULL" << QList<int> {2, 3};
    // A null note is neither equal to x nor different from it, so modules 1 and 10 fail both
    // sides.
    QTest::newRow("null compares false") << "nota = 'x' or nota <> 'x'" << QList<int> {2, 3};
    QTest::newRow("negative") << "valor < -1" << QList<int> {2};
    QTest::newRow("decimal") << "valor = 10.5" << QList<int> {1};
    // The values are 10.5, -3, 100 and 0, and only the 0 of module 10 lies between -1 and 1.
    QTest::newRow("range") << "valor > -1 and valor < 1" << QList<int> {10};
    // No module has this name; the row shows that a doubled quote is read as part of the text.
    QTest::newRow("doubled quote") << "nom_modu = 'O''Hara'" << QList<int> {};
    // Brackets mark a field name and are not part of it.
    QTest::newRow("bracketed name") << "[cod_modu] = 1" << QList<int> {1};
    QTest::newRow("upper-case name") << "COD_MODU = 2" << QList<int> {2};
}

void TstDataSet::filter()
{
    QFETCH(QString, expression);
    QFETCH(QList<int>, modules);

    Fixture f(moduleTable());
    f.dataSet.Open();
    f.dataSet.setFiltered(true);
    f.dataSet.setFilter(expression);
    QCOMPARE(visibleModules(f.dataSet), modules);
    // The record count follows the filter and not the number of rows the server sent.
    QCOMPARE(f.dataSet.RecordCount(), modules.size());

    // The same expression applied at open.
    f.dataSet.Close();
    // Filter and switch survive the close. The fields are made anew at this open, so the
    // expression has to find them again before the rows are shown.
    f.dataSet.Open();
    QCOMPARE(visibleModules(f.dataSet), modules);
}

void TstDataSet::malformedFilter_data()
{
    QTest::addColumn<QString>("expression");
    // Positions count from 1. When something is missing at the end, the position is one past the
    // text: "cod_modu >" has 10 characters, so 11.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("reason");

    QTest::newRow("no right side") << "cod_modu >" << 11 << "se esperaba un campo";
    // Points at the opening quote, the twelfth character, and not at the end where the closing one
    // is missing.
    QTest::newRow("open quote") << "cod_modu = 'S" << 12 << "falta cerrar la comilla";
    QTest::newRow("open parenthesis") << "(cod_modu = 1" << 14 << "se esperaba ')'";
    // The expression is complete after 12 characters, so the thirteenth, the extra parenthesis, is
    // where the end was expected.
    QTest::newRow("extra parenthesis") << "cod_modu = 1)" << 13 << "se esperaba el fin";
    QTest::newRow("no operator") << "cod_modu 1" << 10 << "operador de comparación";
    QTest::newRow("dangling and") << "cod_modu = 1 and" << 17 << "se esperaba un campo";
    // The first sign is taken as the operator; the second, at 11, stands where an operand should
    // be.
    QTest::newRow("double equal") << "cod_modu == 1" << 11 << "se esperaba un campo";
    QTest::newRow("unknown character") << "cod_modu # 1" << 10 << "carácter inesperado '#'";
    QTest::newRow("leading and") << "and cod_modu = 1" << 1 << "se esperaba un campo";
    QTest::newRow("is without null") << "nota is 1" << 9 << "se esperaba NULL";
    QTest::newRow("two comparisons") << "cod_modu = 1 cod_modu = 2" << 14 << "se esperaba el fin";
    QTest::newRow("bare name") << "cod_modu" << 9 << "operador de comparación";
}

void TstDataSet::malformedFilter()
{
    QFETCH(QString, expression);
    QFETCH(int, position);
    QFETCH(QString, reason);

    // The expression is parsed by its constructor, so these errors appear without a dataset or any
    // known field.
    const QString message = refusalOf([&] { FilterExpression parsed(expression); });
    const QString start
        = QStringLiteral("Expresión de filtro no válida en la posición %1: ").arg(position);
    // Start and reason are checked apart, so that the rest of the message may be worded freely.
    QVERIFY2(message.startsWith(start), qPrintable(message));
    QVERIFY2(message.contains(reason), qPrintable(message));
}

void TstDataSet::malformedFilterKeepsPrevious()
{
    Fixture f(moduleTable());
    f.dataSet.setFilter(QStringLiteral("cod_modu = 3"));
    f.dataSet.setFiltered(true);
    f.dataSet.Open();
    // With filtering on, the text is parsed at once and a bad one is refused before it replaces
    // the old.
    QVERIFY(!refusalOf([&] { f.dataSet.setFilter(QStringLiteral("cod_modu = ")); }).isEmpty());
    QCOMPARE(f.dataSet.Filter(), QStringLiteral("cod_modu = 3"));
    QCOMPARE(visibleModules(f.dataSet), QList<int> {3});

    // Not filtering, the text is only kept; switching filtering on refuses it.
    f.dataSet.setFiltered(false);
    f.dataSet.setFilter(QStringLiteral("cod_modu = "));
    QCOMPARE(f.dataSet.RecordCount(), 4);
    QVERIFY(!refusalOf([&] { f.dataSet.setFiltered(true); }).isEmpty());
    // The switch stays off after the refusal, and the four rows remain visible.
    QVERIFY(!f.dataSet.Filtered());
    QCOMPARE(f.dataSet.RecordCount(), 4);
}

void TstDataSet::unknownFilterField()
{
    Fixture f(moduleTable());
    f.dataSet.setFiltered(true);
    f.dataSet.setFilter(QStringLiteral("cod_gusu > 0")); // parses: the fields are not known yet
    // The fields are known once the server has answered, so the name is checked at this point and
    // the open is undone.
    QCOMPARE(refusalOf([&] { f.dataSet.Open(); }),
             QStringLiteral("Filtro no válido: campo 'cod_gusu' no encontrado"));
    QVERIFY(!f.dataSet.Active());
    // The fields made for this open are gone again as well.
    QCOMPARE(f.dataSet.FieldCount(), 0);

    f.dataSet.setFilter(QStringLiteral("cod_modu > 1"));
    f.dataSet.Open();
    // One unknown name is enough to refuse the expression, although the other half of the or is
    // valid.
    QCOMPARE(refusalOf([&] { f.dataSet.setFilter(QStringLiteral("nada = 1 or cod_modu = 1")); }),
             QStringLiteral("Filtro no válido: campo 'nada' no encontrado"));
    // The earlier filter is still in force after the refusal.
    QCOMPARE(visibleModules(f.dataSet), (QList<int> {2, 3, 10}));
}

void TstDataSet::changingFilterMovesToFirst()
{
    Fixture f(moduleTable());
    f.dataSet.setFiltered(true);
    f.dataSet.setFilter(QStringLiteral("cod_modu > 0 "));
    f.dataSet.Open();
    f.dataSet.Last();
    // Created after Last, so it counts only the notices caused by the new filter.
    QSignalSpy rows(&f.dataSet, &ClientDataSet::dataChanged);
    f.dataSet.setFilter(QStringLiteral("ins_modu = 'S'"));
    QCOMPARE(rows.count(), 1);
    // A null field in the notice means the whole row changed and not a single field.
    QCOMPARE(rows.first().first().value<Field *>(), nullptr);
    QVERIFY(f.dataSet.Bof());
    QCOMPARE(f.dataSet.RecNo(), 1);
    // The cursor went from module 10 to the first row that passes, module 1.
    QCOMPARE(f.dataSet.FieldByName(QStringLiteral("cod_modu")).AsInteger(), 1);

    f.dataSet.setFilter(QStringLiteral("cod_modu = 99"));
    // A filter that lets nothing through makes the set look empty: both flags are set and the
    // fields read null.
    QVERIFY(f.dataSet.IsEmpty() && f.dataSet.Eof() && f.dataSet.Bof());
    QVERIFY(f.dataSet.FieldByName(QStringLiteral("cod_modu")).IsNull());
    f.dataSet.setFiltered(false);
    QCOMPARE(f.dataSet.RecordCount(), 4);
    // Coming back from no visible row, the cursor goes to the first one.
    QCOMPARE(f.dataSet.RecNo(), 1);
}

void TstDataSet::storedFilterNotApplied()
{
    MenuFixture f;
    f.dataSet.setFilter(QStringLiteral("cod_gusu > 1"));
    f.dataSet.Open();
    // Setting a filter does not switch filtering on, so the open shows the four rows.
    QVERIFY(!f.dataSet.Filtered());
    QCOMPARE(f.dataSet.RecordCount(), 4);
    f.dataSet.setFiltered(true);
    QCOMPARE(f.codes(), QStringList {"2/001"});
}

void TstDataSet::postedRowOutsideFilterLeavesView()
{
    MenuFixture f;
    f.dataSet.setFilter(QStringLiteral("cod_gusu = 1"));
    f.dataSet.setFiltered(true);
    f.dataSet.Open();
    QCOMPARE(f.dataSet.RecordCount(), 3);
    f.dataSet.Append();
    f.codGusu->setAsInteger(1);
    f.codMenu->setAsString(QStringLiteral("003"));
    f.dataSet.Post();
    // The new row belongs to group 1, so it stays in view beside the three others.
    QCOMPARE(f.dataSet.RecordCount(), 4);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("003"));

    f.dataSet.First();
    f.dataSet.Edit();
    f.codGusu->setAsInteger(5);
    // Group 5 does not pass the filter, so the row leaves the view as soon as it is posted, and
    // the next visible row, 001001, becomes current.
    f.dataSet.Post();
    QCOMPARE(f.dataSet.RecordCount(), 3);
    QCOMPARE(f.codMenu->AsString(), QStringLiteral("001001"));
    f.dataSet.setFiltered(false);
    // The row was hidden, not removed, and it keeps its first place. The appended 003 is behind
    // the row of group 2, which the filter had hidden at the time.
    QCOMPARE(f.codes(), (QStringList {"5/001", "1/001001", "1/002", "2/001", "1/003"}));
}

// -- Notifications

void TstDataSet::dataSourceTellsRowFromField()
{
    MenuFixture f;
    DataSource source;
    QSignalSpy sourceSet(&source, &DataSource::dataSetChanged);
    source.setDataSet(&f.dataSet);
    QCOMPARE(sourceSet.count(), 1);
    QList<Field *> handled;
    // The handler gets the changed field, or null when the row as a whole changed.
    source.OnDataChange = [&](DataSource &sender, Field *field) {
        QCOMPARE(&sender, &source);
        handled.append(field);
    };
    QSignalSpy forwarded(&source, &DataSource::dataChanged);
    QSignalSpy states(&source, &DataSource::stateChanged);

    f.dataSet.Open();
    QCOMPARE(source.State(), DataSetState::Browse);
    QCOMPARE(states.count(), 1);
    f.dataSet.Next();
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("Otro"));
    f.dataSet.Cancel();
    // The four entries come from Open, Next, the field write and Cancel. Edit adds none, since it
    // changes the state and not the data.
    QCOMPARE(handled, (QList<Field *> {nullptr, nullptr, f.nomMenu, nullptr}));
    // The signal and the handler are told the same four times.
    QCOMPARE(forwarded.count(), 4);
    QCOMPARE(forwarded.at(2).first().value<Field *>(), f.nomMenu);
    QCOMPARE(states.count(), 3); // browse, edit, browse

    source.setDataSet(nullptr);
    // A source without a dataset reports Inactive, and the move that follows is no longer passed
    // on to it.
    QCOMPARE(source.State(), DataSetState::Inactive);
    f.dataSet.Next();
    QCOMPARE(handled.size(), 4);
}

// A link passes on what its current source tells and nothing of a source it has left.
void TstDataSet::dataLinkFollowsOneSourceAtATime()
{
    MenuFixture f;
    // A second, separate set that stays untouched, so any further notice would have to come from
    // the source that was left.
    MenuFixture other;
    DataSource first;
    first.setDataSet(&f.dataSet);
    DataSource second;
    second.setDataSet(&other.dataSet);
    DataLink link;
    QSignalSpy sets(&link, &DataLink::dataSetChanged);
    QSignalSpy changes(&link, &DataLink::dataChanged);
    QSignalSpy states(&link, &DataLink::stateChanged);

    link.setDataSource(&first);
    // Choosing a source tells that the dataset changed, even while that set is still closed.
    QCOMPARE(sets.count(), 1);
    QCOMPARE(link.dataSet(), &f.dataSet);
    f.dataSet.Open();
    QCOMPARE(states.count(), 1);
    f.dataSet.Edit();
    // The link derives its editing flag from the state of the dataset behind its source.
    QVERIFY(link.editing());
    f.nomMenu->setAsString(QStringLiteral("Otro"));
    QCOMPARE(changes.last().first().value<Field *>(), f.nomMenu);
    f.dataSet.Cancel();
    QVERIFY(!link.editing());

    link.setDataSource(&first); // the same source again tells nothing
    QCOMPARE(sets.count(), 1);
    link.setDataSource(&second);
    QCOMPARE(sets.count(), 2);
    // Taken after the switch, because changing the source may itself send notices.
    const int changesBefore = int(changes.count());
    const int statesBefore = int(states.count());
    f.dataSet.Next();
    f.dataSet.Close();
    // Neither the move nor the close of the first set reached the link.
    QCOMPARE(changes.count(), changesBefore);
    QCOMPARE(states.count(), statesBefore);
    QCOMPARE(link.dataSet(), &other.dataSet);
}

void TstDataSet::dataLinkForgetsADestroyedSource()
{
    MenuFixture f;
    DataLink link;
    // Held by pointer so that the test can destroy the source while link and dataset live on.
    auto source = std::make_unique<DataSource>();
    source->setDataSet(&f.dataSet);
    link.setDataSource(source.get());
    f.dataSet.Open();
    QSignalSpy sets(&link, &DataLink::dataSetChanged);
    QSignalSpy changes(&link, &DataLink::dataChanged);
    int setsSeenWithoutDataSet = 0;
    // Looks at the link while the notice is being sent: both pointers must be null by then, so
    // that a listener cannot reach the dying source.
    connect(&link, &DataLink::dataSetChanged, this, [&] {
        if (!link.dataSet() && !link.dataSource())
            ++setsSeenWithoutDataSet;
    });

    source.reset();
    QCOMPARE(sets.count(), 1);
    QCOMPARE(setsSeenWithoutDataSet, 1);
    QVERIFY(!link.editing());
    // The dataset is still open and moves as usual, but there is no path left from it to the link.
    f.dataSet.Next();
    QCOMPARE(changes.count(), 0);
}

void TstDataSet::disableControlsNests()
{
    MenuFixture f;
    f.dataSet.Open();
    QSignalSpy rows(&f.dataSet, &ClientDataSet::dataChanged);
    QSignalSpy states(&f.dataSet, &ClientDataSet::stateChanged);
    f.dataSet.DisableControls();
    f.dataSet.DisableControls();
    f.dataSet.Next();
    f.dataSet.Edit();
    f.nomMenu->setAsString(QStringLiteral("x"));
    // One of two: calls to disable are counted, and notices stay held back until the last one is
    // undone.
    f.dataSet.EnableControls();
    QVERIFY(f.dataSet.ControlsDisabled());
    QCOMPARE(rows.count(), 0);
    f.dataSet.EnableControls();
    QVERIFY(!f.dataSet.ControlsDisabled());
    // Move, edit and field write are reported together as one change of the whole row.
    QCOMPARE(rows.count(), 1);
    QCOMPARE(rows.first().first().value<Field *>(), nullptr);
    QCOMPARE(states.count(), 1); // it went from browse to edit meanwhile
    f.dataSet.EnableControls(); // one too many: no effect
    QCOMPARE(rows.count(), 1);
}

// -- Comma text

void TstDataSet::commaTextRoundTrip_data()
{
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QString>("written");

    QTest::newRow("plain") << QStringList {"GN001", "Menu"} << "GN001,Menu";
    // A blank would separate items on reading, so an item that has one is put in quotes.
    QTest::newRow("blank inside") << QStringList {"Administración > Seguridad"}
                                  << "\"Administración > Seguridad\"";
    QTest::newRow("comma inside") << QStringList {"a,b", "c"} << "\"a,b\",c";
    // Inner quotes are doubled and the item as a whole is quoted, which gives three quote signs in
    // a row at the end.
    QTest::newRow("quote inside") << QStringList {"di \"hola\""} << "\"di \"\"hola\"\"\"";
    // The empty item is written as a pair of quotes to keep its place visible.
    QTest::newRow("empty item") << QStringList {"a", "", "b"} << "a,\"\",b";
    // Keeps a list with one empty item apart from a list without items, which is written as
    // nothing.
    QTest::newRow("only empty") << QStringList {""} << "\"\"";
    QTest::newRow("tab inside") << QStringList {"a\tb"} << "\"a\tb\"";
    QTest::newRow("no items") << QStringList {} << "";
}

void TstDataSet::commaTextRoundTrip()
{
    QFETCH(QStringList, items);
    QFETCH(QString, written);
    // Both directions are checked against the fixed text, so two errors that cancel each other out
    // would still be seen.
    QCOMPARE(toCommaText(items), written);
    QCOMPARE(fromCommaText(written), items);
}

// Texts another writer may produce: blanks separate items too, and a trailing comma ends one
// more, empty, item.
void TstDataSet::commaTextReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("items");

    QTest::newRow("blank separates") << "a b" << QStringList {"a", "b"};
    // Blanks beside a comma belong to that one separator and add no empty items.
    QTest::newRow("blanks around commas") << " a , b " << QStringList {"a", "b"};
    QTest::newRow("trailing comma") << "a," << QStringList {"a", ""};
    // Without a closing quote the item runs to the end of the text, with the comma as part of it.
    QTest::newRow("unclosed quote") << "\"a,b" << QStringList {"a,b"};
    QTest::newRow("only blanks") << "   " << QStringList {};
}

void TstDataSet::commaTextReading()
{
    QFETCH(QString, text);
    QFETCH(QStringList, items);
    // Only reading is checked: the writer would give these lists another form, such as a,b for the
    // first row.
    QCOMPARE(fromCommaText(text), items);
}

QTEST_GUILESS_MAIN(TstDataSet)
#include "tst_dataset.moc"
