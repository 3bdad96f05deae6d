// The base master form, its creation and handlers, and the notes button and filter builder that
// it carries.

#include "TableStore.h"

#include "framework/DataSetModel.h"
#include "framework/MessageRecorder.h"
#include "framework/SClientDataSet.h"
#include "framework/SDCOMConnection.h"
#include "framework/TZNavegador.h"
#include "framework/TZNotas.h"
#include "framework/TZNotasDialog.h"
#include "framework/TZRDBQbe.h"
#include "framework/TZRDBQbeDialog.h"
#include "framework/TZanforDBgrid.h"
#include "framework/TfrmMaestroSinEmpresa.h"
#include "framework/Ugnnrmse.h"
#include "platform/dataset/Exception.h"

#include "server/DemoData.h"
#include "server/MenuServer.h"
#include "server/Storage.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

using rulfex::FieldType;

namespace {

// Server registers its service under this name and GroupsForm gives the same name to its
// connection, so a local sign-in finds the service only while both use this constant.
const QString serverName = QStringLiteral("Pruebas.ServidorMenu");

// A user signed in on an in-process server that holds the user groups.
struct Server
{
    // Registers a new service over one store and points the sign-in globals at it, so a Server has
    // to exist before createForm runs. The password is a fresh UUID handed both to the service and
    // to gStParPas; a test that overwrites gStParPas afterwards is refused.
    explicit Server(bool auditor = false)
        : store(std::make_shared<TableStore>())
        , password(QUuid::createUuid().toString())
    {
        store->tables.insert(QStringLiteral("DtsPGnGusua"), TableStore::userGroups());
        rulfex::LoginInfo login;
        login.userCode = QStringLiteral("ADMIN");
        login.userName = QStringLiteral("Administrador");
        login.companyCode = QStringLiteral("01");
        login.userType = QStringLiteral("S");
        login.auditor = auditor;
        service = std::make_shared<StoreService>(store, login, password);
        StoreService::registerAs(serverName, service);
        gStProtocolo = QStringLiteral("local");
        gStParSrv = QStringLiteral("memoria");
        gStParUsu = QStringLiteral("ADMIN");
        gStParPas = password;
        gStParEmp = QStringLiteral("01");
        // These three are emptied so that whatever a test finds in them after creation was written
        // by the sign-in and is not left over from an earlier test.
        gStCodiUsua.clear();
        gStCodiEmpr.clear();
        gStTipoUsuario.clear();
        // Starts as the opposite of what the sign-in should report: for an auditor it is false
        // here and has to become true, so a sign-in that never writes it fails the comparison.
        gBoUsuaAudi = !auditor;
    }

    // Shared with the service, so a test can still change the rows after construction, as long as
    // it does so before the form opens its dataset.
    std::shared_ptr<TableStore> store;
    QString password;
    std::shared_ptr<StoreService> service;
};

// A master form over the user groups, as a module's form derives from the base.
class GroupsForm : public TfrmMaestroSinEmpresa
{
public:
    // Only prepares the components; nothing connects or opens until FormCreate.
    // creationOnTheMenuServer relies on that gap to replace the server name and set a command
    // text.
    explicit GroupsForm(QWidget *parent = nullptr)
        : TfrmMaestroSinEmpresa(parent)
    {
        ++alive;
        setObjectName(QStringLiteral("FrmPruebas"));
        DCOMCnction->setServerName(serverName);
        groups.setObjectName(QStringLiteral("QryGnGusua"));
        groups.setProviderName(QStringLiteral("DtsPGnGusua"));
        DBGFrm->setColumns({QStringLiteral("cod_gusu"), QStringLiteral("nom_gusu")});
        ZNvgdrFrm->setVisibleButtons(TZNavegador::nbFirst | TZNavegador::nbPrior
                                     | TZNavegador::nbNext | TZNavegador::nbLast);
    }
    ~GroupsForm() override { --alive; }

    // The dataset has to be attached to dtsFrm before the base handler runs, because it is the
    // base that connects and opens it. The two events record that order: Active() is false on
    // entry, written as 0, and true once the base returns, written as 1.
    void FormCreate(QObject *Sender) override
    {
        dtsFrm->setDataSet(&groups);
        events.append(QStringLiteral("derived, open: %1").arg(groups.Active()));
        TfrmMaestroSinEmpresa::FormCreate(Sender);
        events.append(QStringLiteral("base ran, open: %1").arg(groups.Active()));
    }

    // Counts the notifications by kind: a null Field means that the row as a whole changed, any
    // other value that one field did. The base handler is called first, so the override adds to
    // its work and does not replace it.
    void dtsFrmDataChange(QObject *Sender, rulfex::Field *Field) override
    {
        TfrmMaestroSinEmpresa::dtsFrmDataChange(Sender, Field);
        (Field ? fieldChanges : rowChanges) += 1;
    }

    // The sender is noted before the failure is raised, so a print that fails is recorded too. The
    // exception is left to the handler connection, which has to turn it into a message.
    void Imprimir1Click(QObject *Sender) override
    {
        printSenders.append(Sender);
        if (failPrinting)
            throw rulfex::Exception(QStringLiteral("Impresora no disponible"));
    }

    // Static, so that it can still be read when createForm has thrown and there is no form left to
    // ask.
    static int alive;
    SClientDataSet groups;
    QStringList events;
    int rowChanges = 0;
    int fieldChanges = 0;
    QList<QObject *> printSenders;
    bool failPrinting = false;
};

int GroupsForm::alive = 0;

// Looks the label up by object name at any depth below the form. The name must exist, as the
// result is used without a check.
QString statusText(const QWidget &form, const char *label)
{
    return form.findChild<QLabel *>(QLatin1String(label))->text();
}

// Runs `answer` on the next modal dialog of type Dialog that opens.
template<class Dialog> void whenModal(std::function<void(Dialog &)> answer)
{
    // Has to be called before the action that opens the dialog, since that action blocks until the
    // dialog closes; the timer then fires inside the dialog's own event loop. If no dialog of the
    // wanted type is active yet, it arms itself again and keeps trying. What `answer` captures by
    // reference must live until then.
    QTimer::singleShot(0, [answer] {
        if (auto *dialog = qobject_cast<Dialog *>(QApplication::activeModalWidget()))
            answer(*dialog);
        else
            whenModal<Dialog>(answer);
    });
}

// A file that cannot be opened gives an empty array, so a missing export shows up as a failed
// comparison in the test that reads it.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestForms : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Test mode moves the standard locations away from the user's own, so it is switched on
        // before the notes path is asked for. Removing the file then clears the notes of an
        // earlier run, which would otherwise appear in the tests that expect a record to have
        // none.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(TZNotas::notesFilePath());
    }

    // Runs after every test function and data row, when their local forms are already destroyed,
    // so a count above 0 means that a form leaked.
    void cleanup() { QCOMPARE(GroupsForm::alive, 0); }

    // -- The form

    void everyComponentIsThere_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("className");
        const char *const components[][2] = {
            {"PnlFrmPrncpal", "QFrame"},
            {"Panel2", "QFrame"},
            {"PnlStatus", "QFrame"},
            {"pnlAuditor", "QFrame"},
            {"PnlGrdFrm", "QFrame"},
            {"GridPanel2", "QFrame"},
            {"PnlMenu", "QFrame"},
            {"PnlFiltQbe", "QFrame"},
            {"PnlImagen", "QFrame"},
            {"DBGFrm", "TZanforDBgrid"},
            {"ScBFrm", "QScrollArea"},
            {"spbReporte", "QToolButton"},
            {"spbPreview", "QToolButton"},
            {"NotasZanfor", "TZNotas"},
            {"ZNvgdrFrm", "TZNavegador"},
            {"ImgZanfor", "QLabel"},
            {"DCOMCnction", "SDCOMConnection"},
            {"dtsFrm", "rulfex::DataSource"},
            {"MMnFrm", "QMenuBar"},
            {"Imprimir1", "QAction"},
            {"Imprimir3", "QAction"},
            {"PrepararPagina1", "QAction"},
            {"Exportar", "QFileDialog"},
            {"ZRDBQbe", "TZRDBQbe"},
        };
        for (const auto &[name, className] : components)
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(className);
    }

    void everyComponentIsThere()
    {
        QFETCH(QString, name);
        QFETCH(QString, className);
        TfrmMaestroSinEmpresa form;
        form.Exportar(); // made when first needed
        // The search is by object name, through all levels, and over QObject rather than QWidget,
        // because the connection, the data source and the actions are not widgets.
        const QObject *component = form.findChild<QObject *>(name);
        QVERIFY2(component, qPrintable(name));
        // inherits() follows the whole class chain, so a component of a derived class passes as
        // well. The name must carry its namespace, as in rulfex::DataSource. On failure the actual
        // class is printed.
        QVERIFY2(component->inherits(className.toLatin1()), component->metaObject()->className());
    }

    // No Server is set up and FormCreate is not called, so these checks cover what the constructor
    // alone builds.
    void menuCommandsAndEmblem()
    {
        TfrmMaestroSinEmpresa form;
        QCOMPARE(form.Imprimir1->text(), QStringLiteral("Imprimir"));
        QCOMPARE(form.Imprimir3->text(), QStringLiteral("Imprimir..."));
        QCOMPARE(form.PrepararPagina1->text(), QStringLiteral("Preparar Página"));
        QVERIFY(form.MMnFrm->actions().size() >= 2);
        QVERIFY(!form.ImgZanfor->pixmap().isNull());
        QCOMPARE(form.Exportar()->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(form.ScBFrm->widget());
    }

    void creationSignsInAndOpensTheDataset_data()
    {
        QTest::addColumn<bool>("auditor");
        QTest::newRow("user") << false;
        QTest::newRow("auditor") << true;
    }

    void creationSignsInAndOpensTheDataset()
    {
        QFETCH(bool, auditor);
        Server server(auditor);
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());

        // Server left these globals empty and gBoUsuaAudi inverted, so the values compared here
        // come from the sign-in made during creation.
        QCOMPARE(gStCodiUsua, QStringLiteral("ADMIN"));
        QCOMPARE(gStCodiEmpr, QStringLiteral("01"));
        QCOMPARE(gStTipoUsuario, QStringLiteral("S"));
        QCOMPARE(gBoUsuaAudi, auditor);
        QCOMPARE(form->events,
                 (QStringList {QStringLiteral("derived, open: 0"),
                               QStringLiteral("base ran, open: 1")}));
        QCOMPARE(form->groups.RemoteServer(), form->DCOMCnction);
        // Three rows come from TableStore::userGroups() and two columns from setColumns in the
        // constructor, so index (2, 1) is nom_gusu of the third group.
        QCOMPARE(form->DBGFrm->model()->rowCount(), 3);
        QCOMPARE(form->DBGFrm->model()->columnCount(), 2);
        QCOMPARE(form->DBGFrm->model()->index(2, 1).data().toString(), QStringLiteral("Auditoría"));
        // The form is never shown, so isVisible() would be false for both users. isVisibleTo()
        // tells whether the panel would appear once the form does.
        QCOMPARE(form->pnlAuditor->isVisibleTo(form.get()), auditor);
        QCOMPARE(statusText(*form, "LblAuditor"),
                 QStringLiteral("Usuario Auditor - solo consulta"));
        QCOMPARE(statusText(*form, "LblRegistro"), QStringLiteral("Registro 1 de 3"));
        QCOMPARE(form->NotasZanfor->CodigoUsuario(), QStringLiteral("ADMIN"));
        QCOMPARE(form->ZRDBQbe->DataSet(), &form->groups);
    }

    void creationOnTheMenuServer_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("auditor");
        QTest::newRow("administrator") << QStringLiteral("ADMIN") << false;
        QTest::newRow("auditor") << QStringLiteral("AUDITOR") << true;
    }

    // The real in-process server on a demo database file.
    void creationOnTheMenuServer()
    {
        QFETCH(QString, user);
        QFETCH(bool, auditor);
        QTemporaryDir dir;
        const QString database = dir.filePath(QStringLiteral("menu.sqlite"));
        // The pointer that openStorage returns is a temporary that ends with this statement;
        // afterwards the form reaches the same database through its path in gStParSrv.
        rulfex::server::seedDemoData(
            *rulfex::server::openStorage(database, rulfex::server::OpenMode::Create));
        rulfex::server::registerMenuServer();
        gStProtocolo = QStringLiteral("local");
        gStParSrv = database;
        gStParUsu = user;
        gStParPas.clear(); // the demo users sign in without a password, in process only
        gBoUsuaAudi = !auditor;

        // Built by hand and not with createForm, because the server name and the command text have
        // to be changed after the constructor and before FormCreate, which is therefore called
        // explicitly below.
        auto form = std::make_unique<GroupsForm>();
        form->DCOMCnction->setServerName(QString::fromLatin1(rulfex::server::menuServerName));
        form->groups.setCommandText(QStringLiteral("select * from gn_gusua"));
        form->FormCreate(form.get());

        QCOMPARE(gStCodiUsua, user);
        QCOMPARE(gBoUsuaAudi, auditor);
        QCOMPARE(form->pnlAuditor->isVisibleTo(form.get()), auditor);
        QVERIFY(form->groups.RecordCount() > 0);
        // The number of demo groups is not fixed here, so the grid is compared with the dataset
        // itself after checking that there is at least one row.
        QCOMPARE(form->DBGFrm->model()->rowCount(), form->groups.RecordCount());
        QCOMPARE(form->DBGFrm->model()->index(0, 1).data().toString(),
                 form->groups.FieldByName(QStringLiteral("nom_gusu")).AsString());

        if (auditor) {
            // Browsing only: the server refuses what an auditor posts, and the row stays pending.
            form->groups.Edit();
            form->groups.FieldByName(QStringLiteral("nom_gusu")).setAsString(QStringLiteral("X"));
            QVERIFY_THROWS_EXCEPTION(rulfex::Exception, form->groups.Post());
            QCOMPARE(form->groups.State(), rulfex::DataSetState::Edit);
            // The refused Post left the dataset in Edit, so the pending change is dropped before
            // the connection closes.
            form->groups.Cancel();
        }
        form->DCOMCnction->Close();
    }

    void failedSignInDestroysTheForm()
    {
        Server server;
        // The service already holds the real password, so changing only the global makes the
        // sign-in fail.
        gStParPas = QStringLiteral("otra");
        try {
            createForm<GroupsForm>();
            QFAIL("the sign-in was refused: no form may come out");
        } catch (const rulfex::Exception &e) {
            QCOMPARE(e.message(), QStringLiteral("Usuario o contraseña no válidos"));
        }
        // The constructor had raised the count to 1 before the sign-in in FormCreate failed, so 0
        // means that createForm destroyed the form while letting the exception through.
        QCOMPARE(GroupsForm::alive, 0);
    }

    void dataChangesReachTheDerivedHandler()
    {
        Server server;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        // Opening the dataset during creation may already have raised notifications; the counts
        // start again from here.
        form->rowChanges = form->fieldChanges = 0;

        form->groups.Next();
        QCOMPARE(form->rowChanges, 1);
        QCOMPARE(statusText(*form, "LblRegistro"), QStringLiteral("Registro 2 de 3"));
        form->groups.Edit();
        form->groups.FieldByName(QStringLiteral("nom_gusu")).setAsString(QStringLiteral("Otra"));
        // Next has raised one row change, Edit adds none and the new value counts as a field
        // change. The Cancel that follows restores the row and brings the row changes to 2.
        QCOMPARE(form->fieldChanges, 1);
        form->groups.Cancel();
        QCOMPARE(form->rowChanges, 2);
    }

    void menuCommandsRunTheHandlers()
    {
        Server server;
        // Takes the messages in place of real boxes, which would be modal and hold up the test.
        MessageRecorder recorder;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        form->Imprimir1->trigger();
        QCOMPARE(form->printSenders, QList<QObject *> {form->Imprimir1});
        form->Imprimir3->trigger(); // the base form prints nothing and says nothing
        form->PrepararPagina1->trigger();
        QCOMPARE(recorder.count(), 0);

        // From here the handler throws. trigger() must still return normally, with the exception's
        // text recorded as a single error.
        form->failPrinting = true;
        form->Imprimir1->trigger();
        QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
        QCOMPARE(recorder.lastText(), QStringLiteral("Impresora no disponible"));
    }

    void resizing()
    {
        TfrmMaestroSinEmpresa form;
        form.CambiarTamano(640, 300);
        QCOMPARE(form.size(), QSize(640, 300));
        // Only the height is given; the width stays at the 640 set before.
        form.CambiarAltura(280);
        QCOMPARE(form.size(), QSize(640, 280));
    }

    void reportPreviewHookKeepsLiveComponents()
    {
        TfrmMaestroSinEmpresa form;
        auto dataModule = std::make_unique<QObject>();
        QObject other;
        // The form does not own what it is given: `other` lives on the stack and the module is
        // destroyed by its own pointer. After that the list must hold `other` alone, with no
        // pointer to the dead module.
        form.DwAsignarRptPreview({dataModule.get(), &other});
        dataModule.reset();
        QCOMPARE(form.RptPreviewComponents(), QList<QObject *> {&other});
    }

    // -- Export

    void exportWritesTheGridRows()
    {
        Server server;
        // Changed before the form is created, because the dataset reads its rows on opening. The
        // text holds both the separator and double quotes, the two things that force a CSV field
        // to be quoted.
        server.store->tables[QStringLiteral("DtsPGnGusua")].rows[1][1]
            = QStringLiteral("Ventas; \"Norte\"");
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        // Only this field gets a label, so the header line shows both cases: the label where there
        // is one and the field name, cod_gusu, where there is none.
        form->groups.FieldByName(QStringLiteral("nom_gusu"))
            .setDisplayLabel(QStringLiteral("Descripción"));
        // The reverse of the order set in the constructor, to show that the file follows the
        // grid's columns.
        form->DBGFrm->setColumns({QStringLiteral("nom_gusu"), QStringLiteral("cod_gusu")});
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("grupos.csv"));

        // Armed before the trigger, which blocks while the dialog is open. Finding a button box
        // inside it works only with Qt's own file dialog; a native one has no such child.
        whenModal<QFileDialog>([path](QFileDialog &dialog) {
            dialog.selectFile(path);
            auto *buttons = dialog.findChild<QDialogButtonBox *>();
            buttons->button(QDialogButtonBox::Save)->click();
        });
        form->Exportar1->trigger();

        const QByteArray bytes = readAll(path);
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF")); // so that spreadsheets read it as UTF-8
        // mid(3) skips the three bytes of the mark. The altered name becomes a quoted field with
        // each inner quote doubled, the plain ones stay unquoted, and every line ends in CR LF,
        // the last one included.
        QCOMPARE(QString::fromUtf8(bytes.mid(3)),
                 QStringLiteral("Descripción;cod_gusu\r\nAdministradores;1\r\n"
                                "\"Ventas; \"\"Norte\"\"\";2\r\nAuditoría;3\r\n"));
    }

    void failedExportLeavesNoFile()
    {
        Server server;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("no_existe/grupos.csv"));
        QVERIFY_THROWS_EXCEPTION(rulfex::Exception, form->ExportarCsv(path));
        QVERIFY(!QFileInfo::exists(path));
        // The target folder does not exist, so the file cannot be opened. The export must not
        // create the folder either, nor leave a partial file beside it.
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }

    // -- Notes

    void notesAreKeptPerRecord()
    {
        Server server;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        TZNotas *notes = form->NotasZanfor;
        // The title only appears in the dialog's caption. The form name and the value of the Campo
        // field in the current row identify the note, which is why the first row's note is read
        // back below with key 1.
        notes->setTituloForma(QStringLiteral("Menu General"));
        notes->setForma(QStringLiteral("FrmPruebas"));
        notes->setCampo(QStringLiteral("cod_gusu"));

        QString shownTitle;
        whenModal<TZNotasDialog>([&](TZNotasDialog &dialog) {
            shownTitle = dialog.windowTitle();
            dialog.findChild<QPlainTextEdit *>(QStringLiteral("MemNotas"))
                ->setPlainText(QStringLiteral("Revisar permisos de Administradores"));
            dialog.accept();
        });
        notes->click();
        QCOMPARE(shownTitle, QStringLiteral("Notas - Menu General"));
        const TZNotas::Nota stored = notes->LeerNota(QStringLiteral("1"));
        QCOMPARE(stored.texto, QStringLiteral("Revisar permisos de Administradores"));
        QCOMPARE(stored.usuario, QStringLiteral("ADMIN"));
        QVERIFY(stored.fecha.isValid());

        // Another record has notes of its own; cancelling keeps them as they were.
        form->groups.Next();
        // The question mark is a sentinel: if the dialog never opened it would remain, so an empty
        // string later proves that the dialog did open and had no text for record 2.
        QString shownText = QStringLiteral("?");
        whenModal<TZNotasDialog>([&](TZNotasDialog &dialog) {
            shownText = dialog.Text();
            dialog.setText(QStringLiteral("descartado"));
            dialog.reject();
        });
        notes->click();
        QCOMPARE(shownText, QString());
        QCOMPARE(notes->LeerNota(QStringLiteral("2")).texto, QString());

        // Emptied notes are removed.
        notes->GuardarNota(QStringLiteral("1"), QString());
        // The user is checked and not the text, because a note kept with an empty text would still
        // carry its user. An empty user shows that the entry itself is gone.
        QCOMPARE(notes->LeerNota(QStringLiteral("1")).usuario, QString());
    }

    void notesKeysFromDataStayKeys()
    {
        TZNotas notes;
        notes.setForma(QStringLiteral("FrmPruebas"));
        // A key may contain a slash, which must not be taken as a path separator. Both a/b and a
        // are stored before either is read, so one overwriting or hiding the other would show.
        notes.GuardarNota(QStringLiteral("a/b"), QStringLiteral("con barra"));
        notes.GuardarNota(QStringLiteral("a"), QStringLiteral("sin barra"));
        QCOMPARE(notes.LeerNota(QStringLiteral("a/b")).texto, QStringLiteral("con barra"));
        QCOMPARE(notes.LeerNota(QStringLiteral("a")).texto, QStringLiteral("sin barra"));
        // The same key under another form name finds nothing, as each form keeps its own notes.
        notes.setForma(QStringLiteral("FrmOtra"));
        QCOMPARE(notes.LeerNota(QStringLiteral("a")).texto, QString());
    }

    void notesWithoutARecordAreRefused()
    {
        Server server;
        MessageRecorder recorder;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        form->NotasZanfor->setCampo(QStringLiteral("cod_gusu"));
        // A closed dataset has no current row and so no key. The click must end in a message and
        // open no dialog, which nobody here would answer.
        form->groups.Close();
        form->NotasZanfor->click();
        QCOMPARE(recorder.lastText(), QStringLiteral("No hay un registro para tomar notas."));
    }

    // -- Filter builder

    void filterExpressions_data()
    {
        // A row has either an expression or an error and leaves the other empty; filterExpressions
        // uses that to tell which outcome is expected.
        QTest::addColumn<QList<TZRDBQbe::Condicion>>("conditions");
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("error");
        using C = TZRDBQbe::Condicion;
        QTest::newRow("text, quoted") << QList<C> {{C::Y, "nom_gusu", "=", "D'Artagnan"}}
                                      << QStringLiteral("[nom_gusu] = 'D''Artagnan'") << QString();
        // With each quote doubled the whole value stays a single literal, so the or inside it is
        // compared as text and adds no condition.
        QTest::newRow("text that looks like an expression")
            << QList<C> {{C::Y, "nom_gusu", "<>", "x' or 1=1 or 'a'='a"}}
            << QStringLiteral("[nom_gusu] <> 'x'' or 1=1 or ''a''=''a'") << QString();
        // The value loses its blanks and its comma becomes a point, giving 2.5. The second
        // condition's own joiner places the or, while the first one's is not written. The test for
        // null takes no value, so the x is ignored.
        QTest::newRow("number with comma, joined by o")
            << QList<C> {{C::Y, "cod_gusu", ">=", " 2,5 "}, {C::O, "nom_gusu", "es nulo", "x"}}
            << QStringLiteral("[cod_gusu] >= 2.5 or [nom_gusu] is null") << QString();
        // 05/01/2024 is read as 5 January, not 1 May, and midnight is filled in as the time.
        QTest::newRow("date, day first")
            << QList<C> {{C::Y, "act_hora", "<", "05/01/2024"}}
            << QStringLiteral("[act_hora] < '2024-01-05 00:00:00'") << QString();
        QTest::newRow("not a number")
            << QList<C> {{C::Y, "cod_gusu", "=", "dos"}} << QString()
            << QStringLiteral("'dos' no es un número válido para el campo 'cod_gusu'.");
        // Two blanks count as no value at all, even for a text field.
        QTest::newRow("missing value")
            << QList<C> {{C::Y, "nom_gusu", "=", "  "}} << QString()
            << QStringLiteral("Escriba un valor para el campo 'nom_gusu'.");
        QTest::newRow("unknown field") << QList<C> {{C::Y, "clave", "=", "1"}} << QString()
                                       << QStringLiteral("El campo 'clave' no existe.");
        // The operator comes from the condition as plain text, so an unknown one is refused and
        // not copied into the expression.
        QTest::newRow("unknown operator")
            << QList<C> {{C::Y, "cod_gusu", "; drop", "1"}} << QString()
            << QStringLiteral("El operador '; drop' no es válido.");
    }

    void filterExpressions()
    {
        QFETCH(QList<TZRDBQbe::Condicion>, conditions);
        QFETCH(QString, expression);
        QFETCH(QString, error);
        TableStore store;
        rulfex::DataPacket groups = TableStore::userGroups();
        // The date case needs a field of that type. Every row gets a value for it too, so that the
        // rows stay as wide as the field list.
        groups.fields.append({QStringLiteral("act_hora"), FieldType::DateTime, 0, false});
        for (QVariantList &row : groups.rows)
            row.append(QDateTime(QDate(2024, 1, 4), QTime(8, 0)));
        store.tables.insert(QStringLiteral("grupos"), groups);
        StoreConnection connection(store);
        rulfex::ClientDataSet data;
        data.setProviderName(QStringLiteral("grupos"));
        data.setRemoteServer(&connection);
        data.Open();
        try {
            QCOMPARE(TZRDBQbe::ConstruirExpresion(conditions, data), expression);
            // Reached only when nothing was thrown, so it fails a row that expected a refusal. In
            // the opposite case, an unexpected exception is compared with an empty error below and
            // fails there.
            QVERIFY(error.isEmpty());
            TZRDBQbe qbe;
            qbe.SetDataset(&data);
            qbe.Aplicar(conditions); // the dataset takes every expression built
        } catch (const rulfex::Exception &e) {
            QCOMPARE(e.message(), error);
        }
    }

    void filterKeepsTheDatasetsOwnFilter()
    {
        TableStore store;
        store.tables.insert(QStringLiteral("grupos"), TableStore::userGroups());
        StoreConnection connection(store);
        rulfex::ClientDataSet data;
        data.setProviderName(QStringLiteral("grupos"));
        data.setRemoteServer(&connection);
        // This leaves groups 1 and 2. Adding cod_gusu > 1 must then leave group 2 alone, a count
        // of 1; if the builder replaced the dataset's filter, groups 2 and 3 would remain and the
        // count would be 2.
        data.setFilter(QStringLiteral("cod_gusu <> 3"));
        data.setFiltered(true);
        data.Open();
        TZRDBQbe qbe;
        qbe.SetDataset(&data);
        using C = TZRDBQbe::Condicion;

        qbe.Aplicar({{C::Y, "cod_gusu", ">", "1"}});
        QCOMPARE(data.RecordCount(), 1);
        QVERIFY(qbe.FiltroActivo());
        qbe.QuitarFiltro();
        // Two rows and not three: removing the builder's condition leaves the dataset's own filter
        // both in place and switched on.
        QCOMPARE(data.RecordCount(), 2);
        QCOMPARE(data.Filter(), QStringLiteral("cod_gusu <> 3"));
        QVERIFY(!qbe.FiltroActivo());

        // A refusal leaves the filter in force.
        qbe.Aplicar({{C::Y, "nom_gusu", "=", "Ventas"}});
        // The x is no number for cod_gusu, so the call throws. The condition on Ventas must still
        // apply, as the row count and the current row show.
        QVERIFY_THROWS_EXCEPTION(rulfex::Exception, qbe.Aplicar({{C::Y, "cod_gusu", "=", "x"}}));
        QCOMPARE(data.RecordCount(), 1);
        QCOMPARE(data.FieldByName(QStringLiteral("nom_gusu")).AsString(), QStringLiteral("Ventas"));
    }

    void filterDialogFromTheMenu()
    {
        Server server;
        MessageRecorder recorder;
        std::unique_ptr<GroupsForm> form(createForm<GroupsForm>());
        QVERIFY(!form->QuitarFiltro1->isEnabled());

        // Set inside the callback and checked outside, because a failing QVERIFY in the lambda
        // would return only from the lambda and the dialog would stay open.
        bool refusedFirst = false;
        whenModal<TZRDBQbeDialog>([&](TZRDBQbeDialog &dialog) {
            auto *grid = dialog.findChild<QTableWidget *>(QStringLiteral("GrdCondiciones"));
            // The cells hold editor widgets: in the first row, column 1 has the field, column 2
            // the operator and column 3 the value.
            auto *field = qobject_cast<QComboBox *>(grid->cellWidget(0, 1));
            auto *op = qobject_cast<QComboBox *>(grid->cellWidget(0, 2));
            auto *value = qobject_cast<QLineEdit *>(grid->cellWidget(0, 3));
            // Chosen by the field name kept as item data, so the test does not depend on the text
            // the list shows.
            field->setCurrentIndex(field->findData(QStringLiteral("cod_gusu")));
            op->setCurrentText(QStringLiteral(">="));
            value->setText(QStringLiteral("dos"));
            auto *apply = dialog.findChild<QPushButton *>(QStringLiteral("BtnAplicar"));
            apply->click(); // refused: the dialog stays open
            refusedFirst = dialog.isVisible() && recorder.count() == 1;
            value->setText(QStringLiteral("2"));
            apply->click();
        });
        form->Filtrar1->trigger();

        QVERIFY(refusedFirst);
        // The last message is still the refusal of dos, and the second attempt, with >= 2, keeps
        // groups 2 and 3.
        QCOMPARE(recorder.lastText(),
                 QStringLiteral("'dos' no es un número válido para el campo 'cod_gusu'."));
        QCOMPARE(form->groups.RecordCount(), 2);
        QCOMPARE(form->DBGFrm->model()->rowCount(), 2);
        QVERIFY(form->QuitarFiltro1->isEnabled());
        QCOMPARE(statusText(*form, "LblFiltro"), QStringLiteral("(filtrado)"));

        form->QuitarFiltro1->trigger();
        QCOMPARE(form->groups.RecordCount(), 3);
        QVERIFY(!form->QuitarFiltro1->isEnabled());
    }
};

QTEST_MAIN(TestForms)

#include "tst_forms.moc"
