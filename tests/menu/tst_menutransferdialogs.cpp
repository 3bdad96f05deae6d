// "Exportar menú..." and "Importar menú..." run as a person runs them on the real form: the real
// file dialogs (typed into), the real preview with its choice of merge or replace, the
// confirmation of a replace, and the server that stores the import (in process on SQLite, or
// rulfex-server over the network on PostgreSQL).

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "menu/MenuTransferActions.h"
#include "menu/UGnGmenu.h"
#include "platform/dataset/Exception.h"

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

namespace {

// An import opens two windows in turn, openDialog and then previewDialog, and each answer is tied
// to its window by name.
const QString exportDialog = QStringLiteral("DlgExportarMenu");
const QString openDialog = QStringLiteral("DlgImportarMenu");
const QString previewDialog = QStringLiteral("TFrmImportarMenu");

// Goes to the folder of `path`, types the file's name into the dialog's name box and clicks its
// Save or Open button, as a person does.
void typeFileName(QWidget *dialog, const QString &path)
{
    const QFileInfo file(path);
    // The folder is set apart from the name, so that the box gets a bare file name and the
    // dialog's own rules, such as adding an ending, apply to it.
    qobject_cast<QFileDialog *>(dialog)->setDirectory(file.absolutePath());
    const QString name = file.fileName();
    // fileNameEdit, buttonBox and, below, fileTypeCombo are object names inside Qt's own file
    // dialog. A native dialog of the platform has no such children, so these helpers need the Qt
    // one.
    auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(edit);
    // The box may already hold a suggested name, and typing would add to it.
    edit->clear();
    QTest::keyClicks(edit, name);
    auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"));
    QVERIFY(buttons);
    // button() gives null for a button the dialog lacks, so one helper serves both the export,
    // which has Save, and the import, which has Open.
    QPushButton *accept = buttons->button(QDialogButtonBox::Save)
        ? buttons->button(QDialogButtonBox::Save)
        : buttons->button(QDialogButtonBox::Open);
    QVERIFY(accept && accept->isEnabled());
    QTest::mouseClick(accept, Qt::LeftButton);
}

// Picks the name filter that `text` begins, with the keyboard.
void chooseFilter(QWidget *dialog, const QString &text)
{
    auto *types = dialog->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
    QVERIFY(types);
    types->setFocus();
    // Moves down one entry at a time from the current filter. The count limits the presses, so a
    // text that matches nothing ends the loop and fails in the check below.
    for (int i = 0; i < types->count() && !types->currentText().startsWith(text); ++i)
        QTest::keyClick(types, Qt::Key_Down);
    QVERIFY2(types->currentText().startsWith(text), qPrintable(types->currentText()));
}

QPushButton *button(QWidget *dialog, const char *name)
{
    return dialog->findChild<QPushButton *>(QLatin1String(name));
}

// The label holds either the count of what the import will do or the reason why it is refused.
QString summary(QWidget *dialog)
{
    return dialog->findChild<QLabel *>(QStringLiteral("LblResumen"))->text();
}

// The preview's nodes, "name code action" in tree order.
QStringList previewLines(QWidget *dialog)
{
    const auto *list = dialog->findChild<QTreeWidget *>(QStringLiteral("LstNodos"));
    QStringList lines;
    // The iterator goes depth first, each parent before its children, which gives the order the
    // tests expect. It takes only a non-const tree, hence the cast; nothing is changed through it.
    for (QTreeWidgetItemIterator it(const_cast<QTreeWidget *>(list)); *it; ++it)
        lines.append(QStringList {(*it)->text(0), (*it)->text(1), (*it)->text(3)}.join('|'));
    return lines;
}

void choose(QWidget *dialog, const char *radio)
{
    QTest::mouseClick(dialog->findChild<QRadioButton *>(QLatin1String(radio)), Qt::LeftButton);
}

void selectGroup(int group)
{
    // Moves the cursor of the groups query, which is what decides the group that the form's
    // commands work on. A failed check here returns from this helper only, though the test still
    // counts as failed.
    QVERIFY(DtmGnGMenu->QryGnGusua->Locate(QStringLiteral("cod_gusu"), group));
}

// Code, name, parent and program of every node of a group, in code order.
QStringList storedMenu(MenuFixture &fixture, int group)
{
    // Reads the database through the fixture and not the form's tree, so it shows what was really
    // stored. A node with no program ends in an empty field, as in "005|TESORERIA|0|".
    QStringList rows;
    for (const QString &code : fixture.codes(group))
        rows.append(QStringList {code,
                                 fixture.stored(group, code, "nom_menu").toString(),
                                 fixture.stored(group, code, "cod_nodo").toString(),
                                 fixture.stored(group, code, "cod_prog").toString()}
                        .join('|'));
    return rows;
}

// Builds the file as an export writes it: the header, CRLF between lines and after the last one,
// and UTF-8. Each line gives group, code, name, parent and program.
QByteArray csvOf(const QStringList &lines)
{
    return "grupo,codigo,nombre,padre,programa\r\n" + lines.join(QStringLiteral("\r\n")).toUtf8()
        + "\r\n";
}

} // namespace

// The import tests arm one answer for the file dialog and one for the preview before a single
// trigger(), since both windows open within that call. What the dialogs show is checked inside the
// lambdas, and what was stored is checked after trigger() returns.
class TestMenuTransferDialogs : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void exportThenImportIntoAnEmptyGroup_data();
    void exportThenImportIntoAnEmptyGroup();
    void replaceSaysHowManyNodesGo();
    void mergeShowsTheBranchesThatTakeNewCodes();
    void unknownProgramIsRefusedAndNothingStored();
    void cancellingTheFileDialogDoesNothing();
    void auditorExportsButDoesNotImport();
    void formatFollowsTheNameThenTheFilter_data();
    void formatFollowsTheNameThenTheFilter();
    void fileIsWrittenWholeOrLeftAsItWas_data();
    void fileIsWrittenWholeOrLeftAsItWas();

private:
    QString writeFile(const QString &name, const QByteArray &content);

    MenuFixture m_fixture;
    // A new folder for each test and each data row, so a check on the folder's whole content sees
    // only the files of that run.
    std::unique_ptr<QTemporaryDir> m_files;
};

void TestMenuTransferDialogs::init()
{
    // For a test with data rows, init() runs once per row with the same function name, so the
    // database is created again for each row.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
    m_fixture.addRows(1, sampleMenu());
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
}

void TestMenuTransferDialogs::cleanup()
{
    m_fixture.closeModule();
    // Deletes the folder with all it holds, once the module is closed.
    m_files.reset();
}

// Returns the full path, ready to be typed into the dialog. QVERIFY cannot be used in a function
// that returns a value, so a failed write stops the whole program with qFatal().
QString TestMenuTransferDialogs::writeFile(const QString &name, const QByteArray &content)
{
    QFile file(m_files->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write the test's file");
    return file.fileName();
}

void TestMenuTransferDialogs::exportThenImportIntoAnEmptyGroup_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("written"); // the file the dialog's default suffix makes
    QTest::addColumn<QByteArray>("start");
    // The JSON row checks only the opening brace. The CSV row also checks the first node, whose
    // line ends in a comma because VENTAS has no program.
    QTest::newRow("json") << "Menú en JSON"
                          << "menu-ventas.json" << QByteArray("{");
    QTest::newRow("csv") << "Menú en CSV"
                         << "menu-ventas.csv"
                         << QByteArray("grupo,codigo,nombre,padre,programa\r\n1,001,VENTAS,0,");
}

void TestMenuTransferDialogs::exportThenImportIntoAnEmptyGroup()
{
    QFETCH(QString, filter);
    QFETCH(QString, written);
    QFETCH(QByteArray, start);
    m_fixture.openModule();
    MessageRecorder recorder;
    const QString folder = m_files->path();

    ModalAnswer saveAs(exportDialog, [&](QWidget *dialog) {
        // The filter has to be chosen before the name is typed, because typeFileName() also
        // accepts the dialog. The name has no ending, so the one on disk comes from the filter.
        chooseFilter(dialog, filter);
        typeFileName(dialog, folder + QStringLiteral("/menu-ventas"));
    });
    FrmGnGmenu->ExportarMenu1->trigger();
    QVERIFY(saveAs.answered());
    const QString path = m_files->filePath(written);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QVERIFY(file.readAll().startsWith(start));
    QCOMPARE(recorder.count(MessageService::Kind::Information), 1);
    QVERIFY2(recorder.lastText().contains(written), qPrintable(recorder.lastText()));
    // Nothing beside the file: the temporary file it was written through is gone.
    QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList {written});

    // init() filled group 1 only, so every code in the file is free here and each node can keep
    // its own.
    selectGroup(2);
    // Copied out of the dialog so that it can be compared once the preview is gone.
    QStringList shown;
    ModalAnswer open(openDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    ModalAnswer preview(previewDialog, [&](QWidget *dialog) {
        shown = previewLines(dialog);
        QTest::mouseClick(button(dialog, "BtnImportar"), Qt::LeftButton);
    });
    FrmGnGmenu->ImportarMenu1->trigger();
    QVERIFY(open.answered());
    QVERIFY(preview.answered());
    QCOMPARE(shown,
             (QStringList {"VENTAS|001|Se agrega al menú",
                           "COMPRAS|002|Se agrega al menú",
                           "PEDIDOS|002001|Se agrega al menú",
                           "ORDENES|002001001|Se agrega al menú",
                           "PROVEEDORES|002002|Se agrega al menú",
                           "CAJA|003|Se agrega al menú"}));
    QCOMPARE(recorder.count(MessageService::Kind::Error), 0);
    // storedMenu() leaves the group out of its lines, so the two menus compare equal only if
    // codes, names, parents and programs all survived the trip through the file.
    QCOMPARE(storedMenu(m_fixture, 2), storedMenu(m_fixture, 1));
    // The form shows the group's new tree with the first node created selected.
    QVERIFY(findNode(FrmGnGmenu->TreeView1, QStringLiteral("ORDENES [PED01]")));
    QCOMPARE(TFrmGnGmenu::DatoDeNodo(FrmGnGmenu->TreeView1->currentItem())->lstCodMenu,
             QStringLiteral("001"));
    QVERIFY2(recorder.lastText().contains(QStringLiteral("Se importaron 6 nodo(s)")),
             qPrintable(recorder.lastText()));
}

void TestMenuTransferDialogs::replaceSaysHowManyNodesGo()
{
    // The file names group 2, but the import goes into the group the form is on, group 1: the
    // group column does not choose the target.
    const QString path = writeFile(QStringLiteral("nuevo.csv"),
                                   csvOf({"2,005,TESORERIA,0,", "2,005001,PAGOS,005,FAC01"}));
    m_fixture.openModule();
    MessageRecorder recorder(false); // the first time the user says no
    const QStringList before = storedMenu(m_fixture, 1);
    ModalAnswer open(openDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    ModalAnswer preview(previewDialog, [&](QWidget *dialog) {
        choose(dialog, "RbReemplazar");
        // The 6 are the nodes of the sample menu that go, and the 2 are the lines of the file.
        QCOMPARE(summary(dialog),
                 QStringLiteral("Se eliminarán los 6 nodo(s) del menú del grupo y se crearán 2."));
        QCOMPARE(previewLines(dialog),
                 (QStringList {"TESORERIA|005|Se crea", "PAGOS|005001|Se crea"}));
        QTest::mouseClick(button(dialog, "BtnImportar"), Qt::LeftButton);
        // The refused confirmation leaves the preview open and the menu untouched, so the user can
        // still change the choice or cancel.
        QCOMPARE(recorder.count(MessageService::Kind::Confirmation), 1);
        QVERIFY(dialog->isVisible());
        QCOMPARE(storedMenu(m_fixture, 1), before);
        // The same recorder now says yes, and the second click carries the replace out and closes
        // the preview.
        recorder.confirmAnswer = true;
        QTest::mouseClick(button(dialog, "BtnImportar"), Qt::LeftButton);
    });
    FrmGnGmenu->ImportarMenu1->trigger();
    QVERIFY(preview.answered());
    QCOMPARE(recorder.messages().at(0).text,
             QStringLiteral("Se eliminarán los 6 nodo(s) del menú del grupo 1 - ADMINISTRADORES "
                            "y se crearán 2. ¿Desea reemplazar el menú?"));
    // With the old menu gone there is nothing to clash with, so the new nodes keep the codes of
    // the file.
    QCOMPARE(storedMenu(m_fixture, 1),
             (QStringList {"005|TESORERIA|0|", "005001|PAGOS|005|FAC01"}));
    // treeText() writes one brace group for each node, so two of them mean two nodes in the tree.
    QCOMPARE(treeText(FrmGnGmenu->TreeView1).count(QStringLiteral("{")), 2);
}

void TestMenuTransferDialogs::mergeShowsTheBranchesThatTakeNewCodes()
{
    // 002 is taken in group 1: that branch goes to the next free top code, 004; 007 keeps its own.
    const QString path = writeFile(
        QStringLiteral("otro.json"),
        R"({"formato": "rulfex-menu", "version": 1, "grupo": {"codigo": 2, "nombre": "VENTAS"},
            "nodos": [
              {"codigo": "002", "nombre": "NOMINA", "padre": "0", "programa": null},
              {"codigo": "002001", "nombre": "LIQUIDAR", "padre": "002", "programa": "NOM01"},
              {"codigo": "007", "nombre": "BANCOS", "padre": "0", "programa": null}]})");
    m_fixture.openModule();
    MessageRecorder recorder;
    ModalAnswer open(openDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    ModalAnswer preview(previewDialog, [&](QWidget *dialog) {
        QVERIFY(dialog->findChild<QLabel *>(QStringLiteral("LblArchivo"))
                    ->text()
                    .contains(QStringLiteral("exportado del grupo 2 VENTAS")));
        // LIQUIDAR's code was taken as well, but it simply follows its parent: 002001 becomes
        // 004001 as 002 becomes 004.
        QCOMPARE(previewLines(dialog),
                 (QStringList {"NOMINA|004|Se agrega con otro código (en el archivo: 002)",
                               "LIQUIDAR|004001|Se agrega con otro código (en el archivo: 002001)",
                               "BANCOS|007|Se agrega al menú"}));
        // Nodes and branches are counted apart. Two of the three nodes change code, but they form
        // one branch, so the text says 1.
        QCOMPARE(summary(dialog),
                 QStringLiteral("Se agregarán 3 nodo(s) al menú del grupo; 1 rama(s) toman otro "
                                "código porque los suyos ya están en uso."));
        // The picture is saved only when the variable names a folder; an ordinary run skips this
        // step.
        const QString shots = qEnvironmentVariable("RULFEX_SCREENSHOT_DIR");
        if (!shots.isEmpty())
            QVERIFY(dialog->grab().save(shots + QStringLiteral("/importar-menu.png")));
        QTest::mouseClick(button(dialog, "BtnImportar"), Qt::LeftButton);
    });
    FrmGnGmenu->ImportarMenu1->trigger();
    QVERIFY(preview.answered());
    // A merge removes nothing, so unlike a replace it asks for no confirmation.
    QCOMPARE(recorder.count(MessageService::Kind::Confirmation), 0);
    QCOMPARE(m_fixture.codes(1),
             (QStringList {
                 "001", "002", "002001", "002001001", "002002", "003", "004", "004001", "007"}));
    // The first node created is selected, under the code it was given and not the 002 it has in
    // the file.
    QCOMPARE(TFrmGnGmenu::DatoDeNodo(FrmGnGmenu->TreeView1->currentItem())->lstCodMenu,
             QStringLiteral("004"));
}

void TestMenuTransferDialogs::unknownProgramIsRefusedAndNothingStored()
{
    // Only the second line is wrong. The first would be valid alone, which shows that one bad node
    // refuses the whole file.
    const QString path = writeFile(QStringLiteral("malo.csv"),
                                   csvOf({"2,005,TESORERIA,0,", "2,005001,PAGOS,005,NOEXISTE"}));
    m_fixture.openModule();
    MessageRecorder recorder;
    const QStringList before = storedMenu(m_fixture, 1);
    // The time stamp of a node that was there before also shows a rewrite that puts the same
    // values back, which storedMenu() would miss.
    const QVariant history = m_fixture.stored(1, "001", "act_hora");
    ModalAnswer open(openDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    ModalAnswer preview(previewDialog, [&](QWidget *dialog) {
        const QString refusal = QStringLiteral(
            "El programa NOEXISTE del nodo 005001 («PAGOS») no está en el catálogo");
        QVERIFY2(summary(dialog).contains(refusal), qPrintable(summary(dialog)));
        // A refused file lists no nodes at all, not even the valid 005.
        QVERIFY(previewLines(dialog).isEmpty());
        QVERIFY(!button(dialog, "BtnImportar")->isEnabled());
        // Replacing is refused the same way.
        choose(dialog, "RbReemplazar");
        QVERIFY2(summary(dialog).contains(refusal), qPrintable(summary(dialog)));
        QVERIFY(!button(dialog, "BtnImportar")->isEnabled());
        QTest::mouseClick(button(dialog, "BtnCancelar"), Qt::LeftButton);
    });
    FrmGnGmenu->ImportarMenu1->trigger();
    QVERIFY(preview.answered());
    // The refusal stays in the preview's label; no message box repeats it.
    QCOMPARE(recorder.count(), 0);
    QCOMPARE(storedMenu(m_fixture, 1), before);
    QCOMPARE(m_fixture.stored(1, "001", "act_hora"), history);
}

void TestMenuTransferDialogs::cancellingTheFileDialogDoesNothing()
{
    m_fixture.openModule();
    MessageRecorder recorder;
    for (QAction *command : {FrmGnGmenu->ExportarMenu1, FrmGnGmenu->ImportarMenu1}) {
        // Declared inside the loop, so the answer for one dialog is gone before the next one is
        // armed.
        ModalAnswer cancel(command == FrmGnGmenu->ExportarMenu1 ? exportDialog : openDialog,
                           [](QWidget *dialog) { qobject_cast<QFileDialog *>(dialog)->reject(); });
        command->trigger();
        QVERIFY(cancel.answered());
    }
    QCOMPARE(recorder.count(), 0);
    // A cancelled export must not leave even an empty file behind.
    QVERIFY(QDir(m_files->path()).isEmpty());
}

void TestMenuTransferDialogs::auditorExportsButDoesNotImport()
{
    m_fixture.openModule(QStringLiteral("AUDITOR"));
    MessageRecorder recorder;
    const QString path = m_files->filePath(QStringLiteral("auditoria.csv"));
    // The name is typed with its ending and no filter is chosen.
    ModalAnswer saveAs(exportDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    FrmGnGmenu->ExportarMenu1->trigger();
    QVERIFY(saveAs.answered());
    QVERIFY(QFile::exists(path));

    // The export reported its success with a message. Clearing it lets the count below stand for
    // the import alone.
    recorder.clear();
    const QStringList before = storedMenu(m_fixture, 1);
    ModalAnswer open(openDialog, [&](QWidget *dialog) { typeFileName(dialog, path); });
    FrmGnGmenu->ImportarMenu1->trigger();
    // The command is refused before the file dialog opens, so this answer must stay unused.
    QVERIFY(!open.answered());
    QCOMPARE(recorder.count(MessageService::Kind::Error), 1);
    QCOMPARE(recorder.lastText(), QStringLiteral("El usuario auditor no puede modificar datos."));
    QCOMPARE(storedMenu(m_fixture, 1), before);
}

void TestMenuTransferDialogs::formatFollowsTheNameThenTheFilter_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("format");
    // The ending counts whatever its case, and it wins over a filter that says otherwise.
    QTest::newRow("csv ending under the json filter") << "/tmp/menu.CSV"
                                                      << "Menú en JSON (*.json)"
                                                      << "CSV";
    QTest::newRow("json ending under the csv filter") << "/tmp/menu.json"
                                                      << "Menú en CSV para hojas de cálculo (*.csv)"
                                                      << "JSON";
    QTest::newRow("another ending: the filter decides")
        << "/tmp/menu.txt"
        << "Menú en CSV para hojas de cálculo (*.csv)"
        << "CSV";
    // With neither an ending nor a filter to go by, the format is JSON.
    QTest::newRow("no ending, no filter") << "/tmp/menu"
                                          << ""
                                          << "JSON";
}

void TestMenuTransferDialogs::formatFollowsTheNameThenTheFilter()
{
    QFETCH(QString, fileName);
    QFETCH(QString, filter);
    QFETCH(QString, format);
    // Comparing the words instead of the kinds makes a failure readable in the test's output.
    QCOMPARE(rulfex::menuFileKindWord(rulfex::menuFileKindFor(fileName, filter)), format);
}

void TestMenuTransferDialogs::fileIsWrittenWholeOrLeftAsItWas_data()
{
    QTest::addColumn<QString>("target"); // inside the test's folder
    QTest::addColumn<QString>("refusal"); // empty when the write succeeds
    QTest::newRow("a new file") << "nuevo.json" << QString();
    QTest::newRow("over an older file") << "viejo.json" << QString();
    // The test makes a folder of this name beforehand, so the target exists but cannot be written
    // as a file.
    QTest::newRow("a folder's name") << "carpeta"
                                     << "No se pudo escribir el archivo";
    // A missing folder is a reason to refuse; it is not created on the way.
    QTest::newRow("in a folder that does not exist") << "no-existe/menu.json"
                                                     << "No se pudo escribir el archivo";
}

void TestMenuTransferDialogs::fileIsWrittenWholeOrLeftAsItWas()
{
    QFETCH(QString, target);
    QFETCH(QString, refusal);
    // Present in every row: as the target in one, and in the others as a neighbour that must not
    // change.
    writeFile(QStringLiteral("viejo.json"), "antes");
    QVERIFY(QDir(m_files->path()).mkdir(QStringLiteral("carpeta")));
    // Folders are listed too, so carpeta is part of the comparison and a folder made by mistake
    // would show.
    const QStringList before
        = QDir(m_files->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QString path = m_files->filePath(target);
    try {
        rulfex::writeWholeFile(path, "{\"formato\": \"rulfex-menu\"}");
        // Getting here means that nothing was thrown, which is right only for the rows with no
        // refusal.
        QVERIFY2(refusal.isEmpty(), "the write was not refused");
        QFile written(path);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray("{\"formato\": \"rulfex-menu\"}"));
    } catch (const rulfex::Exception &e) {
        // The test for an empty refusal is needed because contains() is true for an empty string,
        // and an unexpected exception would otherwise pass.
        QVERIFY2(!refusal.isEmpty() && e.message().contains(refusal), qPrintable(e.message()));
        QVERIFY2(e.message().contains(QStringLiteral("quedó como estaba")),
                 qPrintable(e.message()));
    }
    // Nothing is left beside the files: no temporary file, and the older file is whole.
    QStringList after = QDir(m_files->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    // The target is taken out of both lists because nuevo.json is only in the later one. For
    // "no-existe/menu.json" this removes nothing, so a folder called no-existe would still be
    // noticed.
    after.removeAll(target);
    QStringList expected = before;
    expected.removeAll(target);
    QCOMPARE(after, expected);
    // In the row that writes over viejo.json its content has changed by design, and was checked
    // above.
    if (target != QLatin1String("viejo.json")) {
        QFile older(m_files->filePath(QStringLiteral("viejo.json")));
        QVERIFY(older.open(QIODevice::ReadOnly));
        QCOMPARE(older.readAll(), QByteArray("antes"));
    }
}

// QTEST_MAIN supplies main() with the application object that the widgets need. The moc include
// has to follow the class, which is declared in this .cpp.
QTEST_MAIN(TestMenuTransferDialogs)
#include "tst_menutransferdialogs.moc"
