// The data-aware controls, the code combos and the help info, under a plain QApplication as a
// host other than ours would have.

#include "TableStore.h"

#include "framework/ConnectHandler.h"
#include "framework/DataSetModel.h"
#include "framework/MessageRecorder.h"
#include "framework/TApplication.h"
#include "framework/TDBCmbCodigoBox.h"
#include "framework/TDBEdit.h"
#include "framework/TZInfoAyuda.h"
#include "framework/TZNavegador.h"
#include "framework/TZanforDBgrid.h"
#include "framework/TZrCmbCodigo.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSource.h"
#include "platform/dataset/Exception.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

using rulfex::ClientDataSet;
using rulfex::DataSource;
using rulfex::FieldType;

namespace {

// The user groups, open, behind a data source.
struct Groups
{
    Groups()
    {
        // The table has to be in the store before Open(), because records() throws for a provider
        // it does not know.
        store.tables.insert(QStringLiteral("DtsPGnGusua"), TableStore::userGroups());
        data.setProviderName(QStringLiteral("DtsPGnGusua"));
        data.setRemoteServer(&connection);
        source.setDataSet(&data);
        data.Open();
    }

    QString storedName(int row) const
    {
        // Reads the store's table and not the dataset, so it shows what a post really delivered.
        // Rows count from 0 here, while RecNo() counts from 1; column 1 is nom_gusu.
        return store.tables.value(QStringLiteral("DtsPGnGusua")).rows.at(row).at(1).toString();
    }

    // The order of these members matters. The connection keeps a reference to the store and the
    // dataset a pointer to the connection, so each is declared after what it uses and is destroyed
    // before it.
    TableStore store;
    StoreConnection connection {store};
    ClientDataSet data;
    DataSource source;
};

// Modules of the program catalogue: codes with their descriptions, and a program row that
// refers to one of them.
struct Programs
{
    Programs()
    {
        rulfex::DataPacket programs;
        programs.fields = {{QStringLiteral("cod_prog"), FieldType::String, 8, true},
                           {QStringLiteral("cod_modu"), FieldType::FixedChar, 4, false}};
        // The codes are padded with blanks to the four characters of the field, while the combo's
        // items have two. "GN  " in the row therefore has to match the item "GN".
        programs.rows = {{QStringLiteral("ZGnGusua"), QStringLiteral("GN  ")},
                         {QStringLiteral("ZCoPlanc"), QStringLiteral("CO  ")}};
        store.tables.insert(QStringLiteral("DtsPGnProgr"), programs);
        data.setProviderName(QStringLiteral("DtsPGnProgr"));
        data.setRemoteServer(&connection);
        source.setDataSet(&data);
        data.Open();
        // The combo is bound before it has items, so adding them must also select the code of the
        // current row. The first row holds "GN  ", which ends up as index 1 of CO, GN, NO.
        combo.setDataSource(&source);
        combo.setDataField(QStringLiteral("cod_modu"));
        combo.AddItem(QStringLiteral("CO"), QStringLiteral("Contabilidad"));
        combo.AddItem(QStringLiteral("GN"), QStringLiteral("General"));
        combo.AddItem(QStringLiteral("NO"), QStringLiteral("Nómina"));
    }

    // As in Groups, what is used comes first. The combo is last, so it goes away while its data
    // source still exists.
    TableStore store;
    StoreConnection connection {store};
    ClientDataSet data;
    DataSource source;
    TDBCmbCodigoBox combo;
};

QStringList visibleButtonNames(const TZNavegador &navigator)
{
    QStringList names;
    for (const QToolButton *button : navigator.findChildren<QToolButton *>()) {
        // isHidden() tells whether a button was hidden explicitly. isVisible() would be false for
        // all of them, since the tests never show the navigator. The names come in the order of
        // the child objects, and the comparisons depend on that order.
        if (!button->isHidden())
            names.append(button->objectName());
    }
    return names;
}

QStringList enabledButtonNames(const TZNavegador &navigator)
{
    QStringList names;
    for (const QToolButton *button : navigator.findChildren<QToolButton *>()) {
        // Does not look at visibility, so a hidden button that is enabled would be listed too.
        if (button->isEnabled())
            names.append(button->objectName());
    }
    return names;
}

// Types text as key presses, accented letters included (QTest::keyClicks takes ASCII only).
void typeText(QWidget *widget, const QString &text)
{
    // Each character goes out as a press and a release that carry it as text. The key code stays
    // unknown, so the widget has to work from the text alone.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), {});
}

} // namespace

// Each test builds its own fixture and controls, so no rows or bindings carry over from one to the
// next. A slot whose name ends in _data supplies the rows for the slot of the same name without
// that ending, which then runs once per row.
class TestControls : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // -- The edit

    void editShowsItsFieldAndFollowsTheRow()
    {
        Groups groups;
        TDBEdit edit;
        edit.setDataSource(&groups.source);
        edit.setDataField(QStringLiteral("nom_gusu"));
        QCOMPARE(edit.text(), QStringLiteral("Administradores"));
        // The limit comes from the size of the field, which userGroups() declares as 40.
        QCOMPARE(edit.maxLength(), 40);
        QVERIFY(edit.isReadOnly()); // browsing: nothing to type into

        groups.data.Next();
        QCOMPARE(edit.text(), QStringLiteral("Ventas"));
        // Closing must empty the edit, though the binding stays: after reopening, the first row
        // shows again without setting the source or the field anew.
        groups.data.Close();
        QCOMPARE(edit.text(), QString());
        groups.data.Open();
        QCOMPARE(edit.text(), QStringLiteral("Administradores"));
    }

    void typingWritesTheField_data()
    {
        QTest::addColumn<int>("charCase");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");
        QTest::newRow("as typed") << int(TDBEdit::ecNormal) << QStringLiteral("Compras")
                                  << QStringLiteral("Compras");
        // The accented letter checks that capitals go beyond ASCII, and the digit must pass
        // unchanged.
        QTest::newRow("capitals") << int(TDBEdit::ecUpperCase) << QStringLiteral("gestión ab1")
                                  << QStringLiteral("GESTIÓN AB1");
    }

    void typingWritesTheField()
    {
        QFETCH(int, charCase);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Groups groups;
        TDBEdit edit;
        edit.setCharCase(TDBEdit::TEditCharCase(charCase));
        edit.setDataSource(&groups.source);
        edit.setDataField(QStringLiteral("nom_gusu"));
        // The dataset must be in edit state before typing, because the edit is read-only while
        // browsing.
        groups.data.Edit();
        QVERIFY(!edit.isReadOnly());

        // With everything selected, the first key replaces "Administradores"; otherwise the typed
        // text would be added to it.
        edit.selectAll();
        typeText(&edit, typed);
        QCOMPARE(edit.text(), stored);
        // The field already holds the text here, with no Return and no change of focus. Posting
        // then carries it to the store, which is checked separately below.
        QCOMPARE(groups.data.FieldByName(QStringLiteral("nom_gusu")).AsString(), stored);
        groups.data.Post();
        QCOMPARE(groups.storedName(0), stored);
    }

    void emptiedEditLeavesTheFieldNull()
    {
        Groups groups;
        TDBEdit edit;
        edit.setDataSource(&groups.source);
        edit.setDataField(QStringLiteral("nom_gusu"));
        groups.data.Edit();
        edit.selectAll();
        QTest::keyClick(&edit, Qt::Key_Delete);
        // An emptied edit has to give null, not an empty string. IsNull() is asked because
        // AsString() alone might not tell the two apart.
        QVERIFY(groups.data.FieldByName(QStringLiteral("nom_gusu")).IsNull());
    }

    void refusedValueIsShownWhenEditingFinishes()
    {
        Groups groups;
        MessageRecorder recorder;
        // The handler refuses whatever starts with X, so "X", "Xy" and "Xyz" are all bad values.
        // Three keys must still give no message, and finishing the edit must give exactly one.
        groups.data.FieldByName(QStringLiteral("nom_gusu")).OnValidate = [](rulfex::Field &f) {
            if (f.AsString().startsWith(QLatin1Char('X')))
                throw rulfex::Exception(QStringLiteral("Descripción no válida"));
        };
        TDBEdit edit;
        edit.setDataSource(&groups.source);
        edit.setDataField(QStringLiteral("nom_gusu"));
        groups.data.Edit();

        edit.selectAll();
        QTest::keyClicks(&edit, QStringLiteral("Xyz"));
        QCOMPARE(recorder.count(), 0); // not while typing
        // Return makes a line edit report that editing is finished, which is the moment the
        // refusal may be shown.
        QTest::keyClick(&edit, Qt::Key_Return);
        QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
        QCOMPARE(recorder.lastText(), QStringLiteral("Descripción no válida"));
        // The field kept its last good value, and the edit shows it again.
        QCOMPARE(groups.data.FieldByName(QStringLiteral("nom_gusu")).AsString(),
                 QStringLiteral("Administradores"));
        QCOMPARE(edit.text(), QStringLiteral("Administradores"));
    }

    void readOnlyWishHoldsWhileEditing()
    {
        Groups groups;
        TDBEdit edit;
        edit.setDataSource(&groups.source);
        edit.setDataField(QStringLiteral("nom_gusu"));
        edit.setReadOnly(true);
        // Three things decide whether the edit takes text: its own setting, the state of the
        // dataset and the field's read-only flag. Here the dataset would allow typing, so the
        // edit's own setting is what holds it back.
        groups.data.Edit();
        QVERIFY(edit.isReadOnly());
        // The flag is set on cod_gusu while the edit is still bound to nom_gusu. The next check
        // thus sees just the edit's own setting withdrawn, and the last one sees the field's flag
        // take over on rebinding.
        groups.data.FieldByName(QStringLiteral("cod_gusu")).setReadOnly(true);
        edit.setReadOnly(false);
        QVERIFY(!edit.isReadOnly());
        edit.setDataField(QStringLiteral("cod_gusu")); // a read-only field is not typed into
        QVERIFY(edit.isReadOnly());
    }

    // -- The grid

    void gridModelIsConsistentThroughChanges()
    {
        Groups groups;
        MessageRecorder recorder;
        rulfex::DataSetModel model;
        // The tester is attached before the model gets its data, so it also watches the first
        // fill. From then on it checks the model's signals and indexes at each change and reports
        // a breach as a test failure.
        QAbstractItemModelTester tester(&model,
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setDataSource(&groups.source);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.columnCount(), 2);

        groups.data.Last();
        groups.data.Edit();
        groups.data.FieldByName(QStringLiteral("nom_gusu"))
            .setAsString(QStringLiteral("Auditores"));
        // The edited row shows what is pending.
        QCOMPARE(model.index(2, 1).data().toString(), QStringLiteral("Auditores"));
        groups.data.Post();
        groups.data.Append();
        groups.data.FieldByName(QStringLiteral("cod_gusu")).setAsInteger(4);
        groups.data.FieldByName(QStringLiteral("nom_gusu")).setAsString(QStringLiteral("Compras"));
        QCOMPARE(model.rowCount(), 3); // not shown until posted
        groups.data.Post();
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.index(3, 1).data().toString(), QStringLiteral("Compras"));
        // Deleting group 1 leaves groups 2, 3 and 4, so "Ventas" moves up to row 0.
        groups.data.First();
        groups.data.Delete();
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(0, 1).data().toString(), QStringLiteral("Ventas"));
        // Of the groups 2, 3 and 4, the filter lets 3 and 4 through, hence two rows.
        groups.data.setFilter(QStringLiteral("cod_gusu > 2"));
        groups.data.setFiltered(true);
        QCOMPARE(model.rowCount(), 2);
        // A column name with no matching field is left out instead of giving an empty column, so
        // one of the two remains.
        model.setColumns({QStringLiteral("nom_gusu"), QStringLiteral("no_existe")});
        QCOMPARE(model.columnCount(), 1);
        groups.data.Close();
        QCOMPARE(model.rowCount(), 0);
        // Two rows and not three after reopening: the filter outlives closing the dataset.
        groups.data.Open();
        QCOMPARE(model.rowCount(), 2);
        // Taking the dataset away from the source must empty the model even though the dataset
        // itself is still open.
        groups.source.setDataSet(nullptr);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(recorder.count(), 0);
    }

    void gridHeadsColumnsWithDisplayLabels()
    {
        Groups groups;
        groups.data.FieldByName(QStringLiteral("nom_gusu"))
            .setDisplayLabel(QStringLiteral("Descripción Grupo de Usuarios"));
        TZanforDBgrid grid;
        // The columns are named before there is a data source, so the grid has to keep them until
        // the fields are known. Their order is the reverse of the packet's, which shows that the
        // list decides the order.
        grid.setColumns({QStringLiteral("nom_gusu"), QStringLiteral("cod_gusu")});
        grid.setDataSource(&groups.source);
        QCOMPARE(grid.model()->headerData(0, Qt::Horizontal).toString(),
                 QStringLiteral("Descripción Grupo de Usuarios"));
        // This field was given no label, so its name heads the column.
        QCOMPARE(grid.model()->headerData(1, Qt::Horizontal).toString(),
                 QStringLiteral("cod_gusu"));
        QCOMPARE(grid.model()->index(1, 0).data().toString(), QStringLiteral("Ventas"));
        QCOMPARE(grid.model()->index(1, 1).data().toString(), QStringLiteral("2"));
    }

    void gridAndDatasetFollowEachOther()
    {
        Groups groups;
        TZanforDBgrid grid;
        grid.setDataSource(&groups.source);
        grid.resize(400, 300);
        grid.show();
        // The window has to be on screen before visualRect() can give positions that a mouse click
        // will hit.
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        QCOMPARE(grid.currentIndex().row(), 0);

        groups.data.Last();
        QCOMPARE(grid.currentIndex().row(), 2);
        QVERIFY(grid.selectionModel()->isRowSelected(2, {}));

        // Counts the signals that carry no field, which here stand for a change of row and not of
        // one value. One click must give exactly one: if the grid and the dataset answered each
        // other's moves, there would be more.
        int rowChanges = 0;
        connect(&groups.source, &DataSource::dataChanged, &grid, [&](rulfex::Field *field) {
            rowChanges += field ? 0 : 1;
        });
        const QRect second = grid.visualRect(grid.model()->index(1, 1));
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, second.center());
        // The click was on view row 1, which is record 2, as the view counts from 0 and RecNo()
        // from 1.
        QCOMPARE(groups.data.RecNo(), 2);
        QCOMPARE(rowChanges, 1);
        QTest::keyClick(&grid, Qt::Key_Up);
        QCOMPARE(groups.data.RecNo(), 1);
    }

    void gridStaysOnTheRowWhenLeavingItIsRefused()
    {
        Groups groups;
        MessageRecorder recorder;
        TZanforDBgrid grid;
        grid.setDataSource(&groups.source);
        grid.resize(400, 300);
        grid.show();
        QVERIFY(QTest::qWaitForWindowExposed(&grid));
        groups.data.Edit();
        groups.data.FieldByName(QStringLiteral("nom_gusu")).setAsString(QStringLiteral("Otra"));
        // Set after the dataset was opened, since any request uses the refusal up. The next one is
        // the post that leaving the row brings about.
        groups.store.refuseNext = QStringLiteral("El registro está bloqueado");

        const QRect third = grid.visualRect(grid.model()->index(2, 0));
        // The click asks the dataset to leave record 1 with a change pending, so it tries to post
        // and the store refuses. The dataset must keep its place and its edit state, and the grid
        // must bring its current row back from 2 to 0 to agree with it.
        QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, third.center());

        QCOMPARE(recorder.lastText(), QStringLiteral("El registro está bloqueado"));
        QCOMPARE(groups.data.State(), rulfex::DataSetState::Edit);
        QCOMPARE(groups.data.RecNo(), 1);
        QCOMPARE(grid.currentIndex().row(), 0);
    }

    // -- The navigator

    void navigatorShowsOnlyVisibleButtons_data()
    {
        // The set of buttons travels as an int and is turned back into a TButtonSet by the test.
        // The expected names follow the navigator's own button order.
        QTest::addColumn<int>("buttons");
        QTest::addColumn<QStringList>("visible");
        QTest::newRow("browse only") << int(TZNavegador::nbFirst | TZNavegador::nbPrior
                                            | TZNavegador::nbNext | TZNavegador::nbLast)
                                     << QStringList {"nbFirst", "nbPrior", "nbNext", "nbLast"};
        QTest::newRow("editing") << int(TZNavegador::nbInsert | TZNavegador::nbPost
                                        | TZNavegador::nbCancel)
                                 << QStringList {"nbInsert", "nbPost", "nbCancel"};
        QTest::newRow("all") << int(TZNavegador::allButtons())
                             << QStringList {"nbFirst",
                                             "nbPrior",
                                             "nbNext",
                                             "nbLast",
                                             "nbInsert",
                                             "nbDelete",
                                             "nbEdit",
                                             "nbPost",
                                             "nbCancel",
                                             "nbRefresh"};
        QTest::newRow("none") << 0 << QStringList {};
    }

    void navigatorShowsOnlyVisibleButtons()
    {
        QFETCH(int, buttons);
        QFETCH(QStringList, visible);
        TZNavegador navigator;
        navigator.setVisibleButtons(TZNavegador::TButtonSet(buttons));
        QCOMPARE(visibleButtonNames(navigator), visible);
        QCOMPARE(int(navigator.VisibleButtons()), buttons);
    }

    void navigatorEnablesWhatFitsTheState()
    {
        Groups groups;
        TZNavegador navigator;
        // Without a data source there is nothing to act on, so no button is enabled.
        QCOMPARE(enabledButtonNames(navigator), QStringList());
        navigator.setDataSource(&groups.source);
        // On the first record there is nothing before it, so First and Prior are off; Post and
        // Cancel are off because nothing is being edited.
        QCOMPARE(enabledButtonNames(navigator),
                 (QStringList {"nbNext", "nbLast", "nbInsert", "nbDelete", "nbEdit", "nbRefresh"}));
        navigator.button(TZNavegador::nbNext)->click();
        QCOMPARE(groups.data.RecNo(), 2);
        QCOMPARE(enabledButtonNames(navigator),
                 (QStringList {"nbFirst",
                               "nbPrior",
                               "nbNext",
                               "nbLast",
                               "nbInsert",
                               "nbDelete",
                               "nbEdit",
                               "nbRefresh"}));
        navigator.button(TZNavegador::nbLast)->click();
        QCOMPARE(groups.data.RecNo(), 3);
        navigator.button(TZNavegador::nbEdit)->click();
        QCOMPARE(groups.data.State(), rulfex::DataSetState::Edit);
        // Record 3 is the last, so Next and Last are off. Editing turns Post and Cancel on and
        // Delete, Edit and Refresh off, while First, Prior and Insert stay available.
        QCOMPARE(enabledButtonNames(navigator),
                 (QStringList {"nbFirst", "nbPrior", "nbInsert", "nbPost", "nbCancel"}));
        navigator.button(TZNavegador::nbCancel)->click();
        QCOMPARE(groups.data.State(), rulfex::DataSetState::Browse);
        groups.data.Close();
        QCOMPARE(enabledButtonNames(navigator), QStringList());
    }

    void navigatorConfirmsDeletion_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<int>("rowsLeft");
        QTest::newRow("OK") << true << 2;
        QTest::newRow("Cancel") << false << 3;
    }

    void navigatorConfirmsDeletion()
    {
        QFETCH(bool, confirm);
        QFETCH(int, rowsLeft);
        Groups groups;
        // The recorder is given the answer to the question, so no dialog has to be clicked. With
        // true, one of the three groups goes; with false, all three stay.
        MessageRecorder recorder(confirm);
        TZNavegador navigator;
        navigator.setDataSource(&groups.source);
        navigator.button(TZNavegador::nbDelete)->click();
        QCOMPARE(recorder.count(MessageService::Kind::Confirmation), 1);
        QCOMPARE(groups.data.RecordCount(), rowsLeft);
        // The dataset and the store must agree: a confirmed deletion reaches the store at once,
        // with no post after it.
        QCOMPARE(groups.store.tables.value(QStringLiteral("DtsPGnGusua")).rows.size(), rowsLeft);
    }

    void navigatorShowsARefusedPost()
    {
        Groups groups;
        MessageRecorder recorder;
        TZNavegador navigator;
        navigator.setDataSource(&groups.source);
        groups.data.Edit();
        groups.data.FieldByName(QStringLiteral("nom_gusu")).setAsString(QStringLiteral("Otra"));
        groups.store.refuseNext = QStringLiteral("Usuario auditor: solo consulta");
        navigator.button(TZNavegador::nbPost)->click();
        QCOMPARE(recorder.lastText(), QStringLiteral("Usuario auditor: solo consulta"));
        // After the refusal the pending change is still there, so the dataset stays in edit state
        // and Post stays enabled for another try.
        QCOMPARE(groups.data.State(), rulfex::DataSetState::Edit);
        QVERIFY(navigator.button(TZNavegador::nbPost)->isEnabled());
    }

    void navigatorRefreshReadsTheRowsAgain()
    {
        Groups groups;
        TZNavegador navigator;
        navigator.setDataSource(&groups.source);
        groups.data.setRecNo(2);
        // Changes the stored name of group 2 behind the dataset's back; rows[1] is record 2. The
        // dataset still holds "Ventas" until it reads again, and the refresh must come back to the
        // same record.
        groups.store.tables[QStringLiteral("DtsPGnGusua")].rows[1][1] = QStringLiteral("Mercadeo");
        navigator.button(TZNavegador::nbRefresh)->click();
        QCOMPARE(groups.data.RecNo(), 2);
        QCOMPARE(groups.data.FieldByName(QStringLiteral("nom_gusu")).AsString(),
                 QStringLiteral("Mercadeo"));
    }

    // -- The code combos

    void codeComboWritesTheChosenCode()
    {
        Programs programs;
        // It shows the row's code, blank padding aside.
        QCOMPARE(programs.combo.currentText(), QStringLiteral("GN"));
        QCOMPARE(programs.combo.Descripcion(), QStringLiteral("General"));
        QStringList seenByHandler;
        // The handler reads the field and not the combo. It would see "GN" with its padding if the
        // combo wrote the new code after telling its listeners.
        connect(&programs.combo, &QComboBox::activated, &programs.combo, [&] {
            seenByHandler.append(programs.data.FieldByName(QStringLiteral("cod_modu")).AsString());
        });

        programs.data.Edit();
        programs.combo.setFocus();
        // Down moves from GN at index 1 to NO at index 2, as a user's choice would.
        QTest::keyClick(&programs.combo, Qt::Key_Down);
        QCOMPARE(programs.combo.ItemIndex(), 2);
        QCOMPARE(programs.data.FieldByName(QStringLiteral("cod_modu")).AsString(),
                 QStringLiteral("NO"));
        QCOMPARE(seenByHandler, QStringList {QStringLiteral("NO")}); // written before the handler
        QCOMPARE(programs.combo.Descripcion(), QStringLiteral("Nómina"));
        programs.data.Post();
        // Looks in the store's own table: the code arrives as chosen, without being padded to four
        // characters.
        QCOMPARE(programs.store.tables.value(QStringLiteral("DtsPGnProgr")).rows.at(0).at(1),
                 QVariant(QStringLiteral("NO")));
    }

    void codeComboFollowsTheDatasetAndIgnoresChoicesWhileBrowsing()
    {
        Programs programs;
        programs.data.Next();
        QCOMPARE(programs.combo.currentText(), QStringLiteral("CO"));
        // The key does move the combo for a moment, so it has to go back to the row's code by
        // itself. The field keeps "CO  " with its blanks, which shows that nothing was written to
        // it.
        QTest::keyClick(&programs.combo, Qt::Key_Down); // browsing: undone
        QCOMPARE(programs.combo.currentText(), QStringLiteral("CO"));
        QCOMPARE(programs.data.FieldByName(QStringLiteral("cod_modu")).AsString(),
                 QStringLiteral("CO  "));
        programs.data.Close();
        // No open dataset means no current code, so nothing is selected.
        QCOMPARE(programs.combo.ItemIndex(), -1);
    }

    void codeComboRefillFollowsTheRow()
    {
        Programs programs;
        // Clear() has to empty both the items and the parallel descriptions; leftovers would pair
        // new codes with old descriptions.
        programs.combo.Clear();
        QCOMPARE(programs.combo.ItemIndex(), -1);
        QVERIFY(programs.combo.ParallelItems().isEmpty());
        // addItem() takes just the code, so its description is appended by hand. Both lists must
        // grow in the same order, since they are matched by position.
        programs.combo.addItem(QStringLiteral("CO"));
        programs.combo.ParallelItems().append(QStringLiteral("Contabilidad"));
        programs.combo.addItem(QStringLiteral("GN"));
        programs.combo.ParallelItems().append(QStringLiteral("General"));
        // Nothing selected an item here. The row still holds "GN  ", so the combo finds its code
        // again once "GN" has been added, at index 1.
        QCOMPARE(programs.combo.ItemIndex(), 1);
        QCOMPARE(programs.combo.Items(), (QStringList {"CO", "GN"}));
    }

    void descriptionComboKeepsCodes()
    {
        TZrCmbCodigo combo;
        // The roles are swapped compared with TDBCmbCodigoBox above: the description is what the
        // combo shows, and the code goes to the parallel list.
        combo.AddItem(QStringLiteral("Contabilidad"), QStringLiteral("CO"));
        combo.AddItem(QStringLiteral("General"), QStringLiteral("GN"));
        QCOMPARE(combo.Items(), (QStringList {"Contabilidad", "General"}));
        QCOMPARE(combo.ParallelItems(), (QStringList {"CO", "GN"}));
        combo.setItemIndex(1);
        QCOMPARE(combo.Codigo(), QStringLiteral("GN"));
        combo.setCodigo(QStringLiteral("CO"));
        QCOMPARE(combo.currentText(), QStringLiteral("Contabilidad"));
        // A code that is not in the list clears the selection, and Codigo() is then empty. The
        // previous choice, "CO", must not remain.
        combo.setCodigo(QStringLiteral("XX"));
        QCOMPARE(combo.ItemIndex(), -1);
        QCOMPARE(combo.Codigo(), QString());
        combo.Clear();
        QCOMPARE(combo.count(), 0);
        QVERIFY(combo.ParallelItems().isEmpty());
    }

    // -- The help info

    void helpInfoShowsTextsOnALabelPress()
    {
        QWidget window;
        auto *given = new QLabel(QStringLiteral("Grupo Usuarios"), &window);
        auto *other = new QLabel(QStringLiteral("Descripción"), &window);
        other->move(0, 40);
        window.resize(300, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TZInfoAyuda info;
        info.AsignarEventosMouseDown(
            {given}, QVariantList {QStringLiteral("Gestión General"), QStringLiteral("Seguridad")});

        // This label was not handed to the help info, so pressing it must bring nothing up.
        QTest::mousePress(other, Qt::LeftButton);
        QTest::mouseRelease(other, Qt::LeftButton);
        QVERIFY(!info.Popup());
        QTest::mousePress(given, Qt::LeftButton);
        QTest::mouseRelease(given, Qt::LeftButton);
        // The popup may come up after the press has returned, so the check is repeated while
        // events run. The pointer is tested first because Popup() is null until then.
        QTRY_VERIFY(info.Popup() && info.Popup()->isVisible());
        QCOMPARE(QApplication::activePopupWidget(), info.Popup());
        // The two texts share one label, each on its own line.
        QCOMPARE(info.Popup()->findChild<QLabel *>()->text(),
                 QStringLiteral("Gestión General\nSeguridad"));
        QTest::keyClick(info.Popup(), Qt::Key_Escape);
        // Closing may also need the event loop to run; Popup() must return to null, so that no
        // pointer to the old popup is kept.
        QTRY_VERIFY(!info.Popup());

        // New texts replace the old ones; no texts, nothing to show.
        info.AsignarEventosMouseDown({given}, {});
        QTest::mousePress(given, Qt::LeftButton);
        QVERIFY(!info.Popup());
    }

    // -- The host's application object

    void tagAndHandlersWorkInAPlainApplication()
    {
        // Sets the scene: without a TApplication, the tag has to live somewhere else. The checks
        // below find it as the "Tag" property of the plain application object, where a host can
        // read it too.
        QVERIFY(!TApplication::instance());
        TApplication::setCurrentTag(7);
        QCOMPARE(TApplication::currentTag(), 7);
        QCOMPARE(qApp->property("Tag").toInt(), 7);

        MessageRecorder recorder;
        QPushButton button;
        // The struct needs no Q_OBJECT macro, because the handler is connected by member pointer
        // and not by name.
        struct Failing : QObject
        {
            void BitBtn1Click(QObject *) { throw rulfex::Exception(QStringLiteral("Sin acceso")); }
        } failing;
        // An exception must not travel out of a slot through Qt's signal code. The handler throws
        // on purpose, and connectHandler has to turn that into a message before it gets back to
        // click().
        connectHandler(&button, &QPushButton::clicked, &failing, &Failing::BitBtn1Click);
        button.click();
        QCOMPARE(recorder.lastText(), QStringLiteral("Sin acceso"));
    }
};

// Creates the application object the widgets need and runs the test slots. The moc file is
// included below because the class with Q_OBJECT is declared in a source file and not in a header.
QTEST_MAIN(TestControls)

#include "tst_controls.moc"
