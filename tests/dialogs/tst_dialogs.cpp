// The two capture dialogs, driven as their user drives them: typing into the real edits,
// choosing in the real lists and clicking the real buttons of the modal dialog, against the
// in-process menu server on a SQLite file. The accept rules are also checked without widgets.

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/SDCOMConnection.h"
#include "framework/TDBCmbCodigoBox.h"
#include "framework/TDBEdit.h"
#include "framework/TZrCmbCodigo.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGestion.h"
#include "menu/UModulos.h"
#include "platform/dataset/Exception.h"
#include "server/MenuServer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using rulfex::ClientDataSet;
using Kind = MessageService::Kind;

namespace {

// The refusal texts are compared whole, both with the exception's message in the rule tests and
// with the recorder's last text in the dialog tests. A change of wording, accent or full stop in
// the program has to be repeated here.
const QString kSegmentLength
    = QStringLiteral("Longitud del Código No Válida. El Código Debe Tener 3 Caracteres");
const QString kCodeTaken = QStringLiteral("Código de Gestión Ya Existe en la Base de Datos");
const QString kProgramNotListed = QStringLiteral(
    "El Programa No Pertenece al Módulo Seleccionado. Seleccione uno de sus Programas");

// Finds the server program under the directory named by RULFEX_BINARY_DIR. With the variable unset
// the path is relative to the working directory, so a run started elsewhere fails in
// initTestCase() when the tool cannot be started.
QString serverTool()
{
    return QDir(qEnvironmentVariable("RULFEX_BINARY_DIR"))
        .filePath(QStringLiteral("bin/rulfex-server"));
}

// One signed-in desk: a connection, the data module on it with the current user group chosen,
// and the program catalogue open, as the main form leaves them once it is created.
struct Desk
{
    // Declared before the module so that it is destroyed after it: the module holds a pointer to
    // this connection through setRemoteServer().
    SDCOMConnection connection;
    TDtmGnGMenu module;

    // The order counts: the server name is set before the connection opens, and the module gets
    // its connection before its queries open. gStParSrv must already name the database file, which
    // init() sees to before it builds a desk.
    Desk()
    {
        connection.setServerName(QString::fromLatin1(rulfex::server::menuServerName));
        connection.Open();
        module.setRemoteServer(&connection);
        // Published as the global data module, through which moduloAtOpen() and moduloChoices()
        // look at the module's queries.
        DtmGnGMenu = &module;
        module.QryGnGusua->Open();
        module.QryGnProgr->Open();
    }

    ~Desk()
    {
        // Cleared only while it still points here, so that destroying an old desk cannot take the
        // pointer away from a newer one.
        if (DtmGnGMenu == &module)
            DtmGnGMenu = nullptr;
    }

    ClientDataSet &menu() { return *module.QryGnGmenu; }

    // The user group's menu rows, loaded as the tree does it.
    void openMenu(int group)
    {
        // Makes the group the current row of the group query. A failed check returns from this
        // helper alone and marks the test as failed; the caller goes on.
        QVERIFY(module.QryGnGusua->Locate(QStringLiteral("cod_gusu"), group));
        menu().Close();
        menu().setCommandText(QString());
        menu().setCommandText(QStringLiteral("select * from gn_gmenu where cod_gusu = :P_COD_GUSU "
                                             "order by cod_nodo, cod_menu"));
        // The parameter is filled before Open() because the query selects by it. With group 1 the
        // dataset holds no row of group 2, such as '009'.
        menu().Params().ParamByName(QStringLiteral("P_COD_GUSU")).setAsInteger(group);
        menu().Open();
    }

    // Reads the current row of the client dataset, with changes that are not yet posted. To see
    // what has reached the database file, use TestDialogs::stored() instead.
    QString row(const char *fieldName) const
    {
        return module.QryGnGmenu->FieldByName(QString::fromLatin1(fieldName)).AsString();
    }
    // Lets a test tell a field that was cleared to null from one that merely reads as empty text,
    // as when another module drops the program of a new entry.
    bool rowIsNull(const char *fieldName) const
    {
        return module.QryGnGmenu->FieldByName(QString::fromLatin1(fieldName)).IsNull();
    }
};

// Runs `steps` as the user, once `dialog` is the modal window on screen, and returns what exec()
// returned. A dialog that the steps leave open (also after a failed check) is cancelled, so that
// no test can hang in the modal loop.
int runModal(QDialog &dialog, const std::function<void()> &steps)
{
    // A zero timer set before exec() fires once the modal loop runs, which is how the steps get to
    // act while exec() below is blocking. The dialog is the timer's context object, so nothing
    // fires after its destruction.
    QTimer::singleShot(0, &dialog, [&] {
        if (QApplication::activeModalWidget() == &dialog)
            steps();
        else
            QFAIL("the dialog is not the modal window");
        // A failed check inside the steps returns from their own lambda, so control still arrives
        // here and the dialog is closed. The test function must then ask
        // QTest::currentTestFailed(), because the failure does not stop it.
        if (dialog.isVisible())
            dialog.reject();
    });
    return dialog.exec();
}

// Clicks into an edit, selects everything in it and types over it.
void typeOver(QLineEdit *edit, const QString &text)
{
    // The click gives the edit the focus. Emptying it before typing means that an empty text
    // leaves an empty edit, and that the length limit does not swallow the first characters.
    QTest::mouseClick(edit, Qt::LeftButton);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Backspace);
    for (const QChar c : text) {
        // The char overload of keyClick() is meant for ASCII, for which it finds the key by
        // itself. Other letters travel as the text of an event with an unknown key, which is what
        // the edit inserts.
        if (c.unicode() < 128)
            QTest::keyClick(edit, char(c.unicode()));
        else // a letter of a Spanish keyboard, such as ñ or á
            QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

// Moves through a list with the arrow keys until the item shows: every step is a choice, as
// when the user walks the list from the keyboard.
void choose(QComboBox *list, const QString &item)
{
    // The match is on the whole text and its case. The check returns from this helper only, so a
    // missing item marks the test as failed without ending the caller's steps.
    const int target = list->findText(item);
    QVERIFY2(target >= 0,
             qPrintable(QStringLiteral("no item %1 in %2").arg(item, list->objectName())));
    // Starting with nothing chosen, CONTABILIDAD at index 1 takes two presses of Down and passes
    // through ACTIVOS at index 0. An item that is already current takes none. The step limit ends
    // the loop when the list does not move, and the comparison below then reports it.
    for (int step = 0; list->currentIndex() != target && step <= list->count(); ++step)
        QTest::keyClick(list, list->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    QCOMPARE(list->currentIndex(), target);
}

// Opens the list with the mouse and clicks the item in its pop-up.
void chooseWithMouse(QComboBox *list, const QString &item)
{
    const int target = list->findText(item);
    QVERIFY2(target >= 0,
             qPrintable(QStringLiteral("no item %1 in %2").arg(item, list->objectName())));
    QTest::mouseClick(list, Qt::LeftButton);
    QAbstractItemView *popup = list->view();
    // The pop-up may appear with a delay, so its visibility is polled; the item's rectangle is of
    // use only once the view is laid out.
    QTRY_VERIFY(popup->isVisible());
    // The rectangle is in the viewport's coordinates, hence the click on the viewport and not on
    // the view itself.
    const QRect itemRect = popup->visualRect(popup->model()->index(target, list->modelColumn()));
    // The pop-up ignores a release that comes right after it opened (the opening click's own), so
    // the click is repeated until the pop-up takes it.
    const auto clickItem = [&] {
        QTest::mouseClick(popup->viewport(), Qt::LeftButton, {}, itemRect.center());
        // A pop-up that has closed is the sign that it took the click. Which item it took is
        // checked separately by the comparison of the index.
        return !popup->isVisible();
    };
    QTRY_VERIFY(clickItem());
    QCOMPARE(list->currentIndex(), target);
}

void click(QPushButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton);
}

// The widgets that Tab visits from `start` on, by name.
QStringList tabChain(QWidget *start, int length)
{
    // Each name is noted before Tab is pressed, so the first is the start itself and the last Tab
    // leads to a widget that is not listed. With a length equal to the number of stops, the focus
    // ends where it began. A chain that loses the focus comes out shorter.
    QStringList names;
    QWidget *widget = start;
    for (int i = 0; i < length && widget; ++i) {
        names.append(widget->objectName());
        QTest::keyClick(widget, Qt::Key_Tab);
        widget = QApplication::focusWidget();
    }
    return names;
}

bool centredOnScreen(const QWidget &window)
{
    // The horizontal and vertical distances are added: 2 and 2 pixels pass, 3 and 2 do not. The
    // slack allows for rounding and for a window frame, which geometry() leaves out.
    const QPoint offset
        = window.geometry().center() - window.screen()->availableGeometry().center();
    return offset.manhattanLength() <= 4;
}

bool hasOnlySystemMenu(const QWidget &window)
{
    // The system menu flag must be set and the minimize, maximize and help flags must all be
    // clear; a single extra button makes the result false.
    const Qt::WindowFlags flags = window.windowFlags();
    return (flags & Qt::WindowSystemMenuHint) && !(flags & Qt::WindowMinimizeButtonHint)
        && !(flags & Qt::WindowMaximizeButtonHint) && !(flags & Qt::WindowContextHelpButtonHint);
}

} // namespace

// Tests both dialogs and the two free functions behind their accept buttons. initTestCase() makes
// one template database; init() then gives each test, and each row of its data, a fresh copy with
// a new desk, new dialogs and an empty message list, which cleanup() takes down. Dialog tests
// follow one path: a prepare function leaves a pending menu row and a prepared dialog, runModal()
// plays the user, and the test looks at the result, the recorded messages and the row.
class TestDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    // The accept rules, without widgets.
    void codeRule_data();
    void codeRule();
    void programRule_data();
    void programRule();

    // The area and submenu dialog.
    void gestionAtOpen();
    void gestionSegment_data();
    void gestionSegment();
    void gestionKeepsWhatWasTyped();
    void gestionEdit_data();
    void gestionEdit();
    void gestionCancel_data();
    void gestionCancel();

    // The program dialog.
    void moduloAtOpen();
    void moduloChoices();
    void moduloAnotherModule_data();
    void moduloAnotherModule();
    void moduloEditPreselects();
    void moduloProgramOutsideCatalogue_data();
    void moduloProgramOutsideCatalogue();
    void moduloCodeChecks_data();
    void moduloCodeChecks();

    // -- Both dialogs
    void enterAccepts_data();
    void enterAccepts();
    void layoutAndAccessibility_data();
    void layoutAndAccessibility();

private:
    void exec(const QString &statement);
    QString stored(int group, const QString &code, const QString &column);
    // Leaves the menu row and the area and submenu dialog as the adding commands do.
    void prepareNewNode(const QString &prefix, const QString &segment);
    void prepareEditedNode(const QString &code, bool codeLocked);
    // Leaves the menu row and the program dialog as the program commands do.
    void prepareNewProgram(const QString &parent, const QString &segment);
    void prepareEditedProgram(const QString &code);

    // Holds the template and the copies; the directory and its files are removed when the test
    // object is destroyed.
    QTemporaryDir m_dir;
    QString m_template;
    QString m_db;
    // Comes before the dialogs because their edits show and change rows of its dataset: it is
    // built first and destroyed after them.
    std::unique_ptr<Desk> m_desk;
    std::unique_ptr<TFrmGestion> m_gestion;
    std::unique_ptr<TFrmModulo> m_modulo;
    std::unique_ptr<MessageRecorder> m_messages;
};

// Runs once, before the tests. It registers the server under the name that Desk connects to, then
// lets the server tool create the tables, as the inserts below need them to exist.
void TestDialogs::initTestCase()
{
    QVERIFY(m_dir.isValid());
    rulfex::server::registerMenuServer();
    gStProtocolo = QStringLiteral("local");
    // Must be the user of the gn_usuar row inserted below, who belongs to group 1.
    gStParUsu = QStringLiteral("OPERA");
    gStParPas.clear();

    m_template = m_dir.filePath(QStringLiteral("template.sqlite"));
    QProcess init;
    init.start(serverTool(), {QStringLiteral("init"), QStringLiteral("--db"), m_template});
    // Gives false when the tool cannot be started as well as when it needs more than 60 seconds;
    // the exit code has a meaning only after this check.
    QVERIFY(init.waitForFinished(60000));
    QCOMPARE(init.exitCode(), 0);

    // The connection name "fixture" is used for the whole run: init() points it at each test's own
    // copy, and exec() and stored() work through it. It is separate from the desk's connection.
    QSqlDatabase db
        = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("fixture"));
    db.setDatabaseName(m_template);
    QVERIFY(db.open());
    exec("insert into gn_usuar (cod_usua, nom_usua, cla_usua, tip_usua, aud_usua, cod_gusu, "
         "cod_empr) values ('OPERA', 'Operador', null, 'AD', 'N', 1, '1')");
    exec("insert into gn_gusua (cod_gusu, nom_gusu) values (1, 'ADMINISTRADORES'), "
         "(2, 'VENTAS')");
    // A code is its parent's code plus three characters, and cod_nodo names the parent, with '0'
    // for the areas: '002001' lies under '002'. The three programs under '001' cover an installed
    // module, one that is not installed (IN001) and a program missing from the catalogue (ZZ999).
    // Segment 004 is the first free one there, and '009' exists only for group 2.
    exec("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, cod_prog, act_esta) values "
         "(1, '001', 'CONTABLE', '0', null, 'A'), "
         "(1, '002', 'COMPRAS', '0', null, 'A'), "
         "(1, '002001', 'PEDIDOS', '002', null, 'A'), "
         "(1, '002002', 'PROVEEDORES', '002', null, 'A'), "
         "(1, '001001', 'BALANCE GENERAL', '001', 'CO001', 'A'), "
         "(1, '001002', 'KARDEX', '001', 'IN001', 'A'), "
         "(1, '001003', 'CIERRE ANTERIOR', '001', 'ZZ999', 'A'), "
         "(2, '009', 'SOLO VENTAS', '0', null, 'A')");
    // Listed by name: ACTIVOS, CONTABILIDAD, NOMINA; INVENTARIOS is not installed.
    exec("insert into gn_modul (cod_modu, nom_modu, ins_modu) values "
         "(1, 'NOMINA', 'S'), (2, 'CONTABILIDAD', 'S'), (3, 'INVENTARIOS', 'N'), "
         "(4, 'ACTIVOS', 'S')");
    // CO002 goes in before CO001, so a list that shows CO001 first was sorted and does not just
    // repeat the order of the inserts.
    exec("insert into gn_progr (cod_prog, nom_prog, cod_modu) values "
         "('CO002', 'LIBRO DIARIO', 2), ('NO001', 'LIQUIDACION', 1), "
         "('CO001', 'BALANCE GENERAL', 2), ('NO002', 'PRIMAS', 1), ('IN001', 'KARDEX', 3)");
    // Closed before init() copies the file, so that the copies hold all the rows above.
    db.close();
}

// Runs before each test and again for each data row. The order matters: the file is copied, then
// gStParSrv names it, then the desk connects, and the dialogs come last.
void TestDialogs::init()
{
    m_db = m_dir.filePath(QStringLiteral("menu-%1.sqlite").arg(QTest::currentTestFunction()));
    // The rows of one data-driven test share a file name, and QFile::copy() refuses to overwrite,
    // so the copy of the previous row has to go first.
    QFile::remove(m_db);
    QVERIFY(QFile::copy(m_template, m_db));
    // A new database name takes effect at the next open(), hence the explicit open() that follows.
    QSqlDatabase::database(QStringLiteral("fixture")).setDatabaseName(m_db);
    QVERIFY(QSqlDatabase::database(QStringLiteral("fixture")).open());
    gStParSrv = m_db;
    m_desk = std::make_unique<Desk>();
    // All tests work as group 1, which is why '009' of group 2 counts as a free code.
    m_desk->openMenu(1);
    m_gestion = std::make_unique<TFrmGestion>();
    m_modulo = std::make_unique<TFrmModulo>();
    FrmGestion = m_gestion.get();
    FrmModulo = m_modulo.get();
    // Made last for each test, so the counts that the tests compare cover just the messages of
    // that test.
    m_messages = std::make_unique<MessageRecorder>();
}

// Takes things down in the reverse order of init(): the dialogs go while the dataset behind their
// edits still exists, and the fixture connection is closed before its next file is set.
void TestDialogs::cleanup()
{
    m_messages.reset();
    m_modulo.reset();
    m_gestion.reset();
    m_desk.reset();
    QSqlDatabase::database(QStringLiteral("fixture")).close();
}

// Runs SQL straight on the test's file, past the data module. Rows that a dataset has already
// loaded do not change with it, so a test must call it before the dialog reads the table
// concerned.
void TestDialogs::exec(const QString &statement)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("fixture")));
    QVERIFY2(query.exec(statement), qPrintable(query.lastError().text()));
}

// Reads the file over the fixture connection, so it sees a row only after the desk has posted it.
// A column name cannot be a bound value and is put into the text; the callers pass literals. A row
// that does not exist gives "<ninguna>", which differs from a row whose column is empty.
QString TestDialogs::stored(int group, const QString &code, const QString &column)
{
    QSqlQuery query(QSqlDatabase::database(QStringLiteral("fixture")));
    query.prepare(
        QStringLiteral("select %1 from gn_gmenu where cod_gusu = ? and cod_menu = ?").arg(column));
    query.addBindValue(group);
    query.addBindValue(code);
    query.exec();
    return query.next() ? query.value(0).toString() : QStringLiteral("<ninguna>");
}

// The segment is the code that the dialog proposes. Prefix "002" with segment "003" stands for the
// submenu 002003; an empty prefix stands for the area 003. The inserted row stays pending, because
// posting or cancelling it is the caller's part.
void TestDialogs::prepareNewNode(const QString &prefix, const QString &segment)
{
    m_desk->menu().Insert();
    m_desk->menu().FieldByName(QStringLiteral("cod_menu")).setAsString(prefix + segment);
    GestionPrompt prompt;
    prompt.parentCode = prefix;
    prompt.prefix = prefix;
    prompt.segment = segment;
    m_gestion->prepare(emInsert, prompt);
    QCOMPARE(m_gestion->StCurrCodigo(), prefix + segment);
}

// Splits the code at its last three characters: "002001" gives prefix "002" and segment "001",
// while an area such as "001" would give an empty prefix. The row must be located before Edit(),
// which works on the current row.
void TestDialogs::prepareEditedNode(const QString &code, bool codeLocked)
{
    QVERIFY(m_desk->menu().Locate(QStringLiteral("cod_menu"), code));
    m_desk->menu().Edit();
    GestionPrompt prompt;
    prompt.prefix = code.left(code.size() - 3);
    prompt.segment = code.right(3);
    prompt.codeLocked = codeLocked;
    m_gestion->prepare(emEdit, prompt);
    QCOMPARE(m_gestion->StCurrCodigo(), code);
}

// Works as prepareNewNode() does, for a program: parent "001" and segment "004" propose 001004,
// which the fixture leaves free. A row still pending from an earlier showing has to be cancelled
// first, as moduloChoices() does.
void TestDialogs::prepareNewProgram(const QString &parent, const QString &segment)
{
    m_desk->menu().Insert();
    m_desk->menu().FieldByName(QStringLiteral("cod_menu")).setAsString(parent + segment);
    m_modulo->prepare(emInsert, parent, segment, false);
    QCOMPARE(m_modulo->StCurrCodigo(), parent + segment);
}

// Expects a code that the fixture holds, at least three characters long, and leaves its row in
// edit state: "001001" is split into parent "001" and segment "001".
void TestDialogs::prepareEditedProgram(const QString &code)
{
    QVERIFY(m_desk->menu().Locate(QStringLiteral("cod_menu"), code));
    m_desk->menu().Edit();
    m_modulo->prepare(emEdit, code.left(code.size() - 3), code.right(3), false);
    QCOMPARE(m_modulo->StCurrCodigo(), code);
}

// -- The accept rules

void TestDialogs::codeRule_data()
{
    QTest::addColumn<bool>("prefixVisible");
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("segmentVisible");
    QTest::addColumn<QString>("segment");
    QTest::addColumn<QString>("rowCode");
    QTest::addColumn<QStringList>("taken");
    QTest::addColumn<QString>("checked"); // the code asked about; empty: no question asked
    QTest::addColumn<QString>("refusal");

    const QStringList taken {"002", "002001"};
    QTest::newRow("two characters") << true << "" << true << "12"
                                    << "" << taken << "" << kSegmentLength;
    // The segment is three characters long as typed but trims to "1", so the length is measured
    // after trimming. The refusal comes before any question about the code.
    QTest::newRow("blanks around do not count") << true << "002" << true << " 1 "
                                                << "" << taken << "" << kSegmentLength;
    QTest::newRow("four characters") << true << "" << true << "1234"
                                     << "" << taken << "" << kSegmentLength;
    QTest::newRow("any three characters") << true << "" << true << "A1B"
                                          << "" << taken << "A1B"
                                          << "";
    // Trimming touches the ends only, so "a b" keeps its three characters, and its lower case as
    // well.
    QTest::newRow("a blank inside counts") << true << "" << true << "a b"
                                           << "" << taken << "a b"
                                           << "";
    QTest::newRow("prefix and segment trimmed") << true << " 002 " << true << " 003"
                                                << "" << taken << "002003"
                                                << "";
    QTest::newRow("code taken") << true << "002" << true << "001"
                                << "" << taken << "002001" << kCodeTaken;
    // The segment "9" would fail the length check if it were looked at. With both fields hidden
    // the row's code "002" is used, and the question whether it is taken is still asked.
    QTest::newRow("code fields hidden: the row's code, no length")
        << false << "" << false << "9"
        << "002" << QStringList() << "002"
        << "";
    // One visible segment is enough for the length check, even though the code itself would come
    // from the row.
    QTest::newRow("prefix hidden: the row's code, segment still checked")
        << false << "" << true << "12"
        << "002001" << QStringList() << "" << kSegmentLength;
    QTest::newRow("segment hidden: the row's code") << true << "002" << false << ""
                                                    << "002001" << QStringList() << "002001"
                                                    << "";
}

// The check that the rule calls back is replaced by one that notes its arguments and answers from
// the row's list. Thus the test sees the result, and also whether the question was asked and with
// what.
void TestDialogs::codeRule()
{
    QFETCH(bool, prefixVisible);
    QFETCH(QString, prefix);
    QFETCH(bool, segmentVisible);
    QFETCH(QString, segment);
    QFETCH(QString, rowCode);
    QFETCH(QStringList, taken);
    QFETCH(QString, checked);
    QFETCH(QString, refusal);

    QStringList asked;
    QStringList oldCodes;
    QList<TEventMenu> events;
    const CodeTakenCheck codeTaken
        = [&](const QString &newCode, const QString &oldCode, TEventMenu event) {
              asked.append(newCode);
              oldCodes.append(oldCode);
              events.append(event);
              return taken.contains(newCode);
          };
    const CapturedCode captured {prefixVisible, prefix, segmentVisible, segment, rowCode};
    try {
        // The old code is 002001 in every row, also in "code taken", where the new code is the
        // same and is still refused. The rule itself therefore makes no exception for a node's own
        // code; that has to come from the callback.
        const QString code
            = checkCapturedCode(captured, QStringLiteral("002001"), emEdit, codeTaken);
        // Reached when nothing was thrown, so a row that expects a refusal fails here and does not
        // pass unnoticed.
        QVERIFY2(refusal.isEmpty(), "accepted");
        QCOMPARE(code, checked);
    } catch (const rulfex::Exception &e) {
        QCOMPARE(e.message(), refusal);
    }
    // Exactly one question for a code of valid length, and none when the length was refused.
    QCOMPARE(asked, checked.isEmpty() ? QStringList() : QStringList {checked});
    // The code the node had when the dialog opened, and the operation, go with the question.
    if (!checked.isEmpty()) {
        QCOMPARE(oldCodes, QStringList {QStringLiteral("002001")});
        QCOMPARE(events, QList<TEventMenu> {emEdit});
    }
}

// The expected position is the index of the row's program in the list shown. A result of -1 means
// that there is none to select, and -2 is this test's own mark for a refusal.
void TestDialogs::programRule_data()
{
    QTest::addColumn<QString>("rowProgram");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<int>("selected");
    QTest::addColumn<bool>("moduleChosen");
    QTest::addColumn<int>("position"); // -2: refused

    const QStringList shown {"CO001", "CO002"};
    QTest::newRow("no program") << "" << shown << -1 << true << -1;
    QTest::newRow("the chosen program") << "CO002" << shown << 1 << true << 1;
    QTest::newRow("listed, not selected") << "CO002" << shown << -1 << true << 1;
    // The row holds CO001 while the list has index 1, CO002, selected. The result is 0: the row's
    // program decides, not the selection.
    QTest::newRow("selection out of step") << "CO001" << shown << 1 << true << 0;
    // Trailing blanks in the stored code do not prevent the match with "CO001".
    QTest::newRow("padded code") << "CO001   " << shown << -1 << true << 0;
    QTest::newRow("program of another module") << "NO001" << shown << -1 << true << -2;
    // An unlisted program is accepted as long as no module is chosen; the row above, with a module
    // chosen, is refused for the same lack of a match.
    QTest::newRow("no module chosen: kept as it is")
        << "ZZ999" << QStringList() << -1 << false << -1;
}

void TestDialogs::programRule()
{
    QFETCH(QString, rowProgram);
    QFETCH(QStringList, shown);
    QFETCH(int, selected);
    QFETCH(bool, moduleChosen);
    QFETCH(int, position);
    try {
        // For a row that expects -2, a normal return also fails, since the value returned is
        // compared with -2.
        QCOMPARE(checkProgramChoice(rowProgram, shown, selected, moduleChosen), position);
    } catch (const rulfex::Exception &e) {
        QCOMPARE(position, -2);
        QCOMPARE(e.message(), kProgramNotListed);
    }
}

// -- The area and submenu dialog

void TestDialogs::gestionAtOpen()
{
    TFrmGestion &dialog = *m_gestion;
    QCOMPARE(dialog.objectName(), QStringLiteral("FrmGestion"));
    QCOMPARE(dialog.windowTitle(),
             QStringLiteral(" GESTION GENERAL - Menú General - Captura Gestiones y Menus"));
    QVERIFY(hasOnlySystemMenu(dialog));
    QVERIFY(!dialog.DBEcod_menu->isEnabled());
    QVERIFY(dialog.EdtCodigo1->isReadOnly());
    QCOMPARE(dialog.EdtCodigo2->maxLength(), 3);
    QCOMPARE(dialog.BitBtn1->text(), QStringLiteral("&Aceptar"));
    QCOMPARE(dialog.BitBtn2->text(), QStringLiteral("&Cancelar"));

    prepareNewNode(QStringLiteral("002"), QStringLiteral("003"));
    QStringList chain;
    runModal(dialog, [&] {
        QCOMPARE(dialog.size(), QSize(484, 130)); // the buttons keep a bottom margin
        QVERIFY(centredOnScreen(dialog));
        // Polled, because the focus may arrive shortly after the dialog is shown.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.DBEnom_menu);
        chain = tabChain(dialog.DBEnom_menu, 5);
        // The code fields lie over the data-bound code and show the proposed code.
        QCOMPARE(dialog.EdtCodigo1->geometry().united(dialog.EdtCodigo2->geometry()),
                 dialog.DBEcod_menu->geometry());
        QCOMPARE(dialog.DBEcod_menu->text(), QStringLiteral("002003"));
    });
    // The edit with the prefix is read-only but remains a stop for Tab. The editable segment comes
    // last, since a code is already proposed.
    QCOMPARE(chain, QStringList({"DBEnom_menu", "BitBtn1", "BitBtn2", "EdtCodigo1", "EdtCodigo2"}));
}

void TestDialogs::gestionSegment_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("area, two characters") << ""
                                          << "12" << kSegmentLength;
    // The blank fills one of the three places the edit allows, so the typed text has full length
    // and yet trims to "12".
    QTest::newRow("area, a blank around") << ""
                                          << " 12" << kSegmentLength;
    QTest::newRow("area, code in use") << ""
                                       << "002" << kCodeTaken;
    QTest::newRow("area, free letters and digits") << ""
                                                   << "A1B"
                                                   << "";
    // Code 009 belongs to group 2; the accepted row shows that a code has to be unique within its
    // user group only.
    QTest::newRow("area, in use in another group only") << ""
                                                        << "009"
                                                        << "";
    QTest::newRow("submenu, code in use") << "002"
                                          << "001" << kCodeTaken;
    // The same three characters as the parent are typed, which makes 002002, the code of
    // PROVEEDORES.
    QTest::newRow("submenu, a sibling's code") << "002"
                                               << "002" << kCodeTaken;
    QTest::newRow("submenu, free") << "002"
                                   << "003"
                                   << "";
}

void TestDialogs::gestionSegment()
{
    QFETCH(QString, prefix);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    TFrmGestion &dialog = *m_gestion;
    // The proposed segment 003 is free under both prefixes, so a refusal can only come from what
    // is typed over it.
    prepareNewNode(prefix, QStringLiteral("003"));

    bool stayedOpen = false;
    const int result = runModal(dialog, [&] {
        typeOver(dialog.DBEnom_menu, QStringLiteral("NUEVO"));
        typeOver(dialog.EdtCodigo2, typed);
        click(dialog.BitBtn1);
        // Noted while the steps run, because the dialog is closed by the time runModal() returns.
        stayedOpen = dialog.isVisible();
        if (stayedOpen)
            click(dialog.BitBtn2);
    });
    // A failed check in the steps has cancelled the dialog; going on would add a misleading
    // failure about the result.
    if (QTest::currentTestFailed())
        return;
    if (refusal.isEmpty()) {
        QCOMPARE(result, int(QDialog::Accepted));
        QCOMPARE(m_messages->count(), 0);
    } else {
        QVERIFY(stayedOpen);
        QCOMPARE(result, int(QDialog::Rejected));
        QCOMPARE(m_messages->count(Kind::Error), 1);
        QCOMPARE(m_messages->lastText(), refusal);
    }
    // Accepted or cancelled, the dialog leaves the inserted row pending and neither posts nor
    // cancels it.
    QCOMPARE(m_desk->menu().State(), rulfex::DataSetState::Insert);
}

// The user is refused twice, mends the code each time and stores the node: what was typed stays
// in the dialog between the attempts, and the description is taken in capitals.
void TestDialogs::gestionKeepsWhatWasTyped()
{
    TFrmGestion &dialog = *m_gestion;
    prepareNewNode(QString(), QStringLiteral("003"));

    QStringList refusals;
    const int result = runModal(dialog, [&] {
        typeOver(dialog.DBEnom_menu, QStringLiteral("compras del año ñ"));
        // The capitals must also reach ñ, which an ASCII-only conversion would leave as it is.
        QCOMPARE(dialog.DBEnom_menu->text(), QStringLiteral("COMPRAS DEL AÑO Ñ"));

        typeOver(dialog.EdtCodigo2, QStringLiteral("12"));
        click(dialog.BitBtn1);
        QVERIFY(dialog.isVisible());
        // The dialog is again the modal window after the refusal, so the user can go on typing at
        // once.
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        QCOMPARE(dialog.EdtCodigo2->text(), QStringLiteral("12"));
        QCOMPARE(dialog.DBEnom_menu->text(), QStringLiteral("COMPRAS DEL AÑO Ñ"));
        // Collected after each attempt, because lastText() gives just the latest message.
        refusals.append(m_messages->lastText());

        typeOver(dialog.EdtCodigo2, QStringLiteral("002"));
        click(dialog.BitBtn1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(dialog.EdtCodigo2->text(), QStringLiteral("002"));
        refusals.append(m_messages->lastText());

        typeOver(dialog.EdtCodigo2, QStringLiteral("A1B"));
        click(dialog.BitBtn1);
        QVERIFY(!dialog.isVisible());
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(refusals, QStringList({kSegmentLength, kCodeTaken}));
    QCOMPARE(m_messages->count(), 2);

    // The caller stores what the dialog collected.
    ClientDataSet &menu = m_desk->menu();
    QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("COMPRAS DEL AÑO Ñ"));
    // The test takes the caller's part here: an empty prefix and "A1B" make the code A1B, '0'
    // marks it as an area like those of the fixture, and Post() stores it.
    menu.FieldByName(QStringLiteral("cod_menu"))
        .setAsString(dialog.EdtCodigo1->text().trimmed() + dialog.EdtCodigo2->text().trimmed());
    menu.FieldByName(QStringLiteral("cod_nodo")).setAsString(QStringLiteral("0"));
    menu.Post();
    // Read through the fixture connection, so it proves that the row arrived in the file and not
    // just in the dataset.
    QCOMPARE(stored(1, QStringLiteral("A1B"), QStringLiteral("nom_menu")),
             QStringLiteral("COMPRAS DEL AÑO Ñ"));
}

void TestDialogs::gestionEdit_data()
{
    QTest::addColumn<bool>("codeLocked");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    // The database does hold 002001, but it is the edited node's own code, so typing it again must
    // not be refused.
    QTest::newRow("own code kept") << false << "001"
                                   << "";
    QTest::newRow("a sibling's code") << false << "002" << kCodeTaken;
    QTest::newRow("a free code") << false << "007"
                                 << "";
    QTest::newRow("too short") << false << "7" << kSegmentLength;
    // The segment edit is hidden in this case, so the typed text is not used.
    QTest::newRow("code locked: nothing to check but its own") << true << ""
                                                               << "";
}

void TestDialogs::gestionEdit()
{
    QFETCH(bool, codeLocked);
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    TFrmGestion &dialog = *m_gestion;
    prepareEditedNode(QStringLiteral("002001"), codeLocked);

    const int result = runModal(dialog, [&] {
        QCOMPARE(dialog.DBEnom_menu->text(), QStringLiteral("PEDIDOS"));
        QCOMPARE(dialog.EdtCodigo2->isVisible(), !codeLocked);
        QCOMPARE(dialog.DBEcod_menu->isVisible(), true);
        if (!codeLocked)
            typeOver(dialog.EdtCodigo2, typed);
        // Typed after the code and before accepting, so the row has the new description even when
        // the code is refused; the check after the dialog expects it in every case.
        typeOver(dialog.DBEnom_menu, QStringLiteral("pedidos de compra"));
        click(dialog.BitBtn1);
    });
    if (QTest::currentTestFailed())
        return;
    // When the code is refused the steps end with the dialog open, and runModal() cancels it; that
    // is where Rejected comes from.
    QCOMPARE(result, int(refusal.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(m_messages->lastText(), refusal);
    QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("PEDIDOS DE COMPRA"));
    QCOMPARE(m_desk->menu().State(), rulfex::DataSetState::Edit);
}

void TestDialogs::gestionCancel_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("Cancelar") << 0;
    QTest::newRow("Escape key") << 1;
    QTest::newRow("close box") << 2;
}

void TestDialogs::gestionCancel()
{
    QFETCH(int, way);
    TFrmGestion &dialog = *m_gestion;
    prepareNewNode(QString(), QStringLiteral("003"));
    const int result = runModal(dialog, [&] {
        // Accepting "12" would bring the length message, so a message count of zero shows that
        // cancelling skips the checks.
        typeOver(dialog.EdtCodigo2, QStringLiteral("12"));
        switch (way) {
        case 0:
            click(dialog.BitBtn2);
            break;
        case 1:
            QTest::keyClick(dialog.EdtCodigo2, Qt::Key_Escape);
            break;
        default:
            // close() takes the same path as the window's close box.
            dialog.close();
            break;
        }
        QVERIFY(!dialog.isVisible());
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result, int(QDialog::Rejected));
    // Cancelling checks nothing; the caller cancels the pending row.
    QCOMPARE(m_messages->count(), 0);
    QCOMPARE(m_desk->menu().State(), rulfex::DataSetState::Insert);
}

// -- The program dialog

void TestDialogs::moduloAtOpen()
{
    TFrmModulo &dialog = *m_modulo;
    QCOMPARE(dialog.objectName(), QStringLiteral("FrmModulo"));
    QCOMPARE(dialog.windowTitle(),
             QStringLiteral(" GESTION GENERAL - Menú General - Captura Programas Menu"));
    QVERIFY(hasOnlySystemMenu(dialog));
    QVERIFY(!dialog.DBEcod_menu->isEnabled());
    QVERIFY(dialog.EdtCodigo1->isReadOnly());
    QCOMPARE(dialog.EdtCodigo2->maxLength(), 3);

    prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
    QStringList chain;
    runModal(dialog, [&] {
        QCOMPARE(dialog.size(), QSize(484, 151)); // the buttons keep a bottom margin
        QVERIFY(centredOnScreen(dialog));
        // Unlike the other dialog, this one starts on the accept button, so the Tab chain is taken
        // from there and covers its seven stops.
        QTRY_COMPARE(QApplication::focusWidget(), dialog.BitBtn1);
        chain = tabChain(dialog.BitBtn1, 7);
        // Only installed modules, by name, with their codes alongside; none is chosen.
        QCOMPARE(dialog.ZrCmbCdg->Items(), QStringList({"ACTIVOS", "CONTABILIDAD", "NOMINA"}));
        // The codes stand at the same positions as the names: NOMINA is third and has code 1. Code
        // 3 is missing because INVENTARIOS is not installed.
        QCOMPARE(dialog.ZrCmbCdg->ParallelItems(), QStringList({"4", "2", "1"}));
        QCOMPARE(dialog.ZrCmbCdg->ItemIndex(), -1);
        // The module query is closed again once the list is filled, so the list works from its own
        // copy of the names and codes.
        QVERIFY(!DtmGnGMenu->QryGnModul->Active());
    });
    QCOMPARE(chain,
             QStringList({"BitBtn1",
                          "BitBtn2",
                          "DBEnom_menu",
                          "ZrCmbCdg",
                          "DBCmbCdgBx1",
                          "EdtCodigo2",
                          "EdtCodigo1"}));
    QCOMPARE(m_messages->count(), 0);
}

// A new program entry: a module lists its programs only, a program gives its name to the
// description, which the user may then change freely; another module drops the program.
void TestDialogs::moduloChoices()
{
    TFrmModulo &dialog = *m_modulo;
    prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
    runModal(dialog, [&] {
        // The keyboard walk chooses ACTIVOS on the way, a module without programs. The list
        // checked next must hold the programs of CONTABILIDAD alone.
        choose(dialog.ZrCmbCdg, QStringLiteral("CONTABILIDAD"));
        QCOMPARE(dialog.DBCmbCdgBx1->Items(), QStringList({"CO001", "CO002"}));
        QCOMPARE(dialog.DBCmbCdgBx1->ParallelItems(),
                 QStringList({"BALANCE GENERAL", "LIBRO DIARIO"}));

        choose(dialog.DBCmbCdgBx1, QStringLiteral("CO002"));
        // Choosing a program writes it into the menu row at once, together with its name as the
        // description; no accept is needed.
        QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("CO002"));
        QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("LIBRO DIARIO"));
        QCOMPARE(dialog.DBEnom_menu->text(), QStringLiteral("LIBRO DIARIO"));

        typeOver(dialog.DBEnom_menu, QStringLiteral("Libro diario auxiliar"));
        // The description keeps its lower case here, whereas the area dialog turns it into
        // capitals.
        QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("Libro diario auxiliar"));

        choose(dialog.ZrCmbCdg, QStringLiteral("NOMINA"));
        QCOMPARE(dialog.DBCmbCdgBx1->Items(), QStringList({"NO001", "NO002"}));
        QCOMPARE(dialog.DBCmbCdgBx1->ItemIndex(), -1);
        // The program is cleared to null, while the description that the user typed survives the
        // change of module.
        QVERIFY(m_desk->rowIsNull("cod_prog"));
        QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("Libro diario auxiliar"));

        // Accepted without a program: the caller stores nothing.
        click(dialog.BitBtn1);
        QVERIFY(!dialog.isVisible());
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_messages->count(), 0);
    // The accepted row is still pending and has to go before the next prepareNewProgram() inserts
    // another.
    m_desk->menu().Cancel();

    // The next new entry starts with no module chosen; the program list shows what it showed.
    prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
    runModal(dialog, [&] {
        QCOMPARE(dialog.ZrCmbCdg->ItemIndex(), -1);
        QCOMPARE(dialog.DBCmbCdgBx1->Items(), QStringList({"NO001", "NO002"}));
        // The modules in the fixture are numbered from 1 up, so this filter lets all its programs
        // through: the restriction to NOMINA is gone although the list still shows its programs.
        // The comparison includes the trailing blank.
        QCOMPARE(DtmGnGMenu->QryGnProgr->Filter(), QStringLiteral("cod_modu > 0 "));
    });
}

void TestDialogs::moduloAnotherModule_data()
{
    QTest::addColumn<bool>("editing");
    QTest::newRow("new entry: the program is dropped") << false;
    QTest::newRow("edited entry: the program is kept") << true;
}

void TestDialogs::moduloAnotherModule()
{
    QFETCH(bool, editing);
    TFrmModulo &dialog = *m_modulo;
    if (editing)
        prepareEditedProgram(QStringLiteral("001001"));
    else
        prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));

    runModal(dialog, [&] {
        // In the edited entry module and program are already selected, so these two choices press
        // no key. In the new entry they start from an empty selection.
        choose(dialog.ZrCmbCdg, QStringLiteral("CONTABILIDAD"));
        choose(dialog.DBCmbCdgBx1, QStringLiteral("CO001"));
        choose(dialog.ZrCmbCdg, QStringLiteral("NOMINA"));
        QCOMPARE(dialog.DBCmbCdgBx1->Items(), QStringList({"NO001", "NO002"}));
        QCOMPARE(dialog.DBCmbCdgBx1->ItemIndex(), -1);
        if (!editing) {
            QVERIFY(m_desk->rowIsNull("cod_prog"));
            // Leaves the steps only; runModal() then cancels the dialog that is still open.
            return;
        }
        QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("CO001"));
        // What the list shows is not the row's program: the user has to choose again.
        click(dialog.BitBtn1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_messages->lastText(), kProgramNotListed);
        // The walk from the empty selection passes NO001 first and writes each program into the
        // row. The last step decides, so program and description end as NO002 and PRIMAS.
        choose(dialog.DBCmbCdgBx1, QStringLiteral("NO002"));
        click(dialog.BitBtn1);
        QVERIFY(!dialog.isVisible());
        QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("NO002"));
        QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("PRIMAS"));
        QCOMPARE(dialog.DBCmbCdgBx1->Items().value(dialog.DBCmbCdgBx1->ItemIndex()),
                 QStringLiteral("NO002"));
    });
}

void TestDialogs::moduloEditPreselects()
{
    TFrmModulo &dialog = *m_modulo;
    // The program list last showed another module's programs.
    dialog.DBCmbCdgBx1->AddItem(QStringLiteral("NO001"), QStringLiteral("LIQUIDACION"));
    prepareEditedProgram(QStringLiteral("001001"));
    const int result = runModal(dialog, [&] {
        QCOMPARE(dialog.ZrCmbCdg->Items().value(dialog.ZrCmbCdg->ItemIndex()),
                 QStringLiteral("CONTABILIDAD"));
        QCOMPARE(dialog.DBCmbCdgBx1->Items(), QStringList({"CO001", "CO002"}));
        // CO001 comes first among the programs of CONTABILIDAD. Accepting without touching the
        // list must leave it in the row.
        QCOMPARE(dialog.DBCmbCdgBx1->ItemIndex(), 0);
        QCOMPARE(dialog.DBEnom_menu->text(), QStringLiteral("BALANCE GENERAL"));
        QCOMPARE(dialog.EdtCodigo1->text() + dialog.EdtCodigo2->text(), QStringLiteral("001001"));
        click(dialog.BitBtn1);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_messages->count(), 0);
    QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("CO001"));
}

void TestDialogs::moduloProgramOutsideCatalogue_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("program");
    QTest::addColumn<bool>("noModuleInstalled");
    // IN001 is in the catalogue, but its module INVENTARIOS is not installed. ZZ999 in the next
    // row is in no module at all.
    QTest::newRow("module not installed") << "001002"
                                          << "IN001" << false;
    QTest::newRow("program no longer in the catalogue") << "001003"
                                                        << "ZZ999" << false;
    // CO001 could normally be shown; the test first switches off every module.
    QTest::newRow("no module installed at all") << "001001"
                                                << "CO001" << true;
}

// The row's program cannot be shown: no module is chosen, the program list is empty, and an edit
// that leaves the program alone keeps it. Choosing a module means choosing one of its programs.
void TestDialogs::moduloProgramOutsideCatalogue()
{
    QFETCH(QString, code);
    QFETCH(QString, program);
    QFETCH(bool, noModuleInstalled);
    // Has to run before prepareEditedProgram(), so that the dialog finds no installed module when
    // it fills its list.
    if (noModuleInstalled)
        exec(QStringLiteral("update gn_modul set ins_modu = 'N'"));
    TFrmModulo &dialog = *m_modulo;
    dialog.DBCmbCdgBx1->AddItem(QStringLiteral("NO001"), QStringLiteral("LIQUIDACION"));
    prepareEditedProgram(code);

    int result = runModal(dialog, [&] {
        QCOMPARE(dialog.ZrCmbCdg->count(), noModuleInstalled ? 0 : 3);
        QCOMPARE(dialog.ZrCmbCdg->ItemIndex(), -1);
        // The leftover entry is gone too; otherwise the list would offer a program that has
        // nothing to do with the row.
        QCOMPARE(dialog.DBCmbCdgBx1->count(), 0);
        typeOver(dialog.DBEnom_menu, QStringLiteral("NUEVO NOMBRE"));
        click(dialog.BitBtn1);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_messages->count(), 0);
    QCOMPARE(m_desk->row("cod_prog"), program);
    // With an empty module list there is nothing to choose in the second showing.
    if (noModuleInstalled)
        return;

    // The dialog is shown again without a new prepare(), on the same row, which is still being
    // edited with its old program.
    result = runModal(dialog, [&] {
        choose(dialog.ZrCmbCdg, QStringLiteral("CONTABILIDAD"));
        // A chosen module ends the tolerance for the unlisted program: the same click that was
        // accepted in the first showing is now refused.
        click(dialog.BitBtn1);
        QVERIFY(dialog.isVisible());
        QCOMPARE(m_messages->lastText(), kProgramNotListed);
        choose(dialog.DBCmbCdgBx1, QStringLiteral("CO002"));
        click(dialog.BitBtn1);
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("CO002"));
}

void TestDialogs::moduloCodeChecks_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("two characters") << "12" << kSegmentLength;
    // Under parent "001" this makes 001002, the code of KARDEX.
    QTest::newRow("code in use") << "002" << kCodeTaken;
    QTest::newRow("free") << "A1B"
                          << "";
}

void TestDialogs::moduloCodeChecks()
{
    QFETCH(QString, typed);
    QFETCH(QString, refusal);
    TFrmModulo &dialog = *m_modulo;
    prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
    const int result = runModal(dialog, [&] {
        // A valid module and program are chosen first, so that the code is the only reason left
        // for a refusal.
        choose(dialog.ZrCmbCdg, QStringLiteral("NOMINA"));
        choose(dialog.DBCmbCdgBx1, QStringLiteral("NO001"));
        typeOver(dialog.EdtCodigo2, typed);
        click(dialog.BitBtn1);
        if (!refusal.isEmpty()) {
            QVERIFY(dialog.isVisible());
            QCOMPARE(dialog.EdtCodigo2->text(), typed);
            // The refusal undoes nothing: the typed segment and the chosen program both stay.
            QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("NO001"));
        }
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(result, int(refusal.isEmpty() ? QDialog::Accepted : QDialog::Rejected));
    QCOMPARE(m_messages->lastText(), refusal);
}

// Enter accepts whichever control has the focus, after mouse choices as after typing; it never
// closes a dialog with the cancel result.
void TestDialogs::enterAccepts_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<bool>("byMouse");
    QTest::newRow("areas, Enter in the description") << "FrmGestion" << false;
    QTest::newRow("areas, after clicking into the segment") << "FrmGestion" << true;
    QTest::newRow("programs, module and program by keyboard") << "FrmModulo" << false;
    QTest::newRow("programs, module and program with the mouse") << "FrmModulo" << true;
    // The plus sign asks enterAccepts() for an earlier showing that is cancelled with the mouse,
    // so that the clicked Cancelar button could still hold the focus or default role when the
    // dialog opens again.
    QTest::newRow("programs, after a showing cancelled with the mouse") << "FrmModulo+" << true;
}

void TestDialogs::enterAccepts()
{
    QFETCH(QString, dialog);
    QFETCH(bool, byMouse);
    // Neither Accepted nor Rejected, so a path that never ran the dialog cannot pass.
    int result = -1;
    if (dialog == QLatin1String("FrmGestion")) {
        TFrmGestion &gestion = *m_gestion;
        prepareNewNode(QStringLiteral("002"), QStringLiteral("003"));
        result = runModal(gestion, [&] {
            gestion.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&gestion));
            typeOver(gestion.DBEnom_menu, QStringLiteral("Informes"));
            // Moves the focus to the segment without changing it; the proposed code 002003 is
            // free, so Enter can accept it.
            if (byMouse)
                QTest::mouseClick(gestion.EdtCodigo2, Qt::LeftButton);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
        QCOMPARE(m_desk->row("nom_menu"), QStringLiteral("INFORMES"));
    } else {
        TFrmModulo &modulo = *m_modulo;
        if (dialog.endsWith(QLatin1Char('+'))) {
            prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
            QCOMPARE(runModal(modulo, [&] { click(modulo.BitBtn2); }), int(QDialog::Rejected));
            // Cancelling the dialog leaves its inserted row pending; it is removed before the next
            // row is inserted.
            m_desk->menu().Cancel();
        }
        prepareNewProgram(QStringLiteral("001"), QStringLiteral("004"));
        result = runModal(modulo, [&] {
            // Real focus, as under a window manager: the default button follows it.
            modulo.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&modulo));
            if (byMouse) {
                chooseWithMouse(modulo.ZrCmbCdg, QStringLiteral("CONTABILIDAD"));
                chooseWithMouse(modulo.DBCmbCdgBx1, QStringLiteral("CO002"));
            } else {
                choose(modulo.ZrCmbCdg, QStringLiteral("CONTABILIDAD"));
                choose(modulo.DBCmbCdgBx1, QStringLiteral("CO002"));
            }
            QCOMPARE(m_desk->row("cod_prog"), QStringLiteral("CO002"));
            // After a mouse choice the focus may still be with the closing pop-up. The key is sent
            // once the focus is back in the dialog's own window, so that it is the dialog that
            // gets Enter.
            QTRY_VERIFY(QApplication::focusWidget()
                        && QApplication::focusWidget()->window() == &modulo);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        });
    }
    QCOMPARE(result, int(QDialog::Accepted));
    QCOMPARE(m_messages->count(), 0);
}

void TestDialogs::layoutAndAccessibility_data()
{
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QStringList>("buddies"); // label=control
    QTest::newRow("areas and submenus") << "FrmGestion"
                                        << QStringList {"LblCodMenu=EdtCodigo2",
                                                        "LblDescripcion=DBEnom_menu",
                                                        "Label1=EdtNodo",
                                                        "Label2=EdtDescNodo"};
    QTest::newRow("programs") << "FrmModulo"
                              << QStringList {"Label1=EdtCodigo2",
                                              "Label2=ZrCmbCdg",
                                              "Label3=DBEnom_menu",
                                              "Label4=DBCmbCdgBx1"};
}

// Fixed size with a margin round every control; each label names its control, and every
// control has a name for screen readers.
void TestDialogs::layoutAndAccessibility()
{
    QFETCH(QString, dialog);
    QFETCH(QStringList, buddies);
    // Both casts are needed because the two pointers have different types, and the conditional
    // needs a common one.
    QDialog *shown = dialog == QLatin1String("FrmGestion") ? static_cast<QDialog *>(m_gestion.get())
                                                           : static_cast<QDialog *>(m_modulo.get());
    // Equal minimum and maximum sizes are what keeps the user from resizing the window.
    QCOMPARE(shown->minimumSize(), shown->maximumSize());
    QCOMPARE(shown->minimumSize(), shown->size());
    // A margin of 8 pixels on each side: a dialog of 484 by 130 leaves 468 by 114 for its
    // children.
    const QRect inner = shown->rect().adjusted(8, 8, -8, -8);
    // Direct children only, because geometry() is relative to the parent: the inner parts of a
    // combo box would be measured in the wrong coordinates.
    for (QWidget *child : shown->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // A child that is a window of its own has its geometry in screen coordinates, which cannot
        // be compared with the dialog's inner rectangle.
        if (child->isWindow())
            continue;
        QVERIFY2(inner.contains(child->geometry()), qPrintable(child->objectName()));
        // Labels and other plain widgets have to keep the margin but need no accessible name of
        // their own.
        const bool control = qobject_cast<QLineEdit *>(child) || qobject_cast<QComboBox *>(child)
            || qobject_cast<QPushButton *>(child);
        if (control)
            QVERIFY2(!child->accessibleName().isEmpty(), qPrintable(child->objectName()));
    }
    for (const QString &pair : buddies) {
        // Each pair reads label=control: "Label2=ZrCmbCdg" asks for a label named Label2 whose
        // buddy is ZrCmbCdg.
        const QStringList names = pair.split(QLatin1Char('='));
        auto *label = shown->findChild<QLabel *>(names.at(0));
        QVERIFY(label);
        QVERIFY(label->buddy());
        QCOMPARE(label->buddy()->objectName(), names.at(1));
    }
}

// Creates the application object and runs the private slots as tests. The generated file included
// below it is needed because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
