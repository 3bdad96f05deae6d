// The menu form's restructure commands run as a person runs them: keys pressed in the tree, the
// real picker and copy dialogs answered by clicking, nodes dropped through the tree's own drop
// handling, and the find bar typed into. Everything is stored through the application server (in
// process on SQLite; rulfex-server on PostgreSQL with RULFEX_TEST_BACKEND=pg).

#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/TZNavegador.h"
#include "framework/TZanforDBgrid.h"
#include "menu/MenuChange.h"
#include "menu/MenuFindBar.h"
#include "menu/MenuRestructureActions.h"
#include "menu/MenuTreeWidget.h"
#include "menu/UCopiarMenuGrupo.h"
#include "menu/UGnGmenu.h"
#include "menu/UMoverA.h"
#include "platform/dataset/Exception.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

#include <memory>

namespace {

using Kind = MessageService::Kind;

// Compared as the start of the message, letter by letter, so any change in its spelling or spacing
// makes the refusal test fail. The text that follows it has to name the node.
const QString kOverflow
    = QStringLiteral("Código de Menu Invalido.Sobrepas Numero De Digitos Permitidos!!!");

// The form is looked up on each call instead of being kept in a variable, because the module is
// opened and closed around every test and a stored reference would point to the form of an earlier
// one.
rulfex::MenuRestructureActions &actions()
{
    return *FrmGnGmenu->restructureActions();
}

rulfex::MenuFindBar &findBar()
{
    return *actions().FindBar;
}

QTreeWidget &tree()
{
    return *FrmGnGmenu->TreeView1;
}

// The code is returned only when the current node is also selected. In a Qt view the two are
// separate, and a node that is current but not highlighted counts here as no selection.
QString selectedCode()
{
    const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(tree().currentItem());
    return dato && tree().currentItem()->isSelected() ? dato->lstCodMenu : QString();
}

// The node is shown: every parent expanded.
bool shown(const QTreeWidgetItem *item)
{
    // Only the ancestors matter: a collapsed node under open parents is still shown. For a null
    // item the loop does not run and the result is false, so a missing node cannot pass as
    // visible.
    for (const QTreeWidgetItem *up = item ? item->parent() : nullptr; up; up = up->parent()) {
        if (!up->isExpanded())
            return false;
    }
    return item != nullptr;
}

void select(const QString &caption)
{
    // An empty caption stands for the top of the menu in the data rows. Both the selection and the
    // current item are cleared, since either one can remain without the other.
    if (caption.isEmpty()) {
        tree().clearSelection();
        tree().setCurrentItem(nullptr);
        return;
    }
    QTreeWidgetItem *node = findNode(&tree(), caption);
    // A failure here leaves this helper and not the test, which goes on with the earlier selection
    // and is reported as failed.
    QVERIFY2(node, qPrintable(caption));
    tree().setCurrentItem(node);
}

void press(QWidget *widget, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(widget, key, modifiers);
}

void pressInTree(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    // Unlike the helper of the undo tests, this one does not activate the window: activate() has
    // to have run since the form was opened, which openSample does.
    tree().setFocus();
    press(&tree(), key, modifiers);
}

// A child chain six levels deep, the deepest a 20-character code allows a node to have a child.
MenuRows deepMenu()
{
    MenuRows rows;
    QString parent = QStringLiteral("0");
    QString code;
    // Each level adds three digits, so the codes grow through 3, 6, 9, 12 and 15 to 18 digits. A
    // child of NIVEL 6 would need 21, one more than the 20 allowed.
    for (int level = 1; level <= 6; ++level) {
        code += QStringLiteral("001");
        rows.append({code, QStringLiteral("NIVEL %1").arg(level), parent, {}});
        parent = code;
    }
    // HOJA has a child of its own, so the copy is a branch of two nodes. Its root is already the
    // one that overflows, and the message must name it.
    rows.append({"002", "HOJA", "0", {}});
    rows.append({"002001", "RAMITA", "002", {}});
    return rows;
}

// The stored menu as "code=name" lines, in code order.
QStringList stored(MenuFixture &fixture, int group)
{
    QStringList lines;
    for (const QString &code : fixture.codes(group))
        lines.append(code + QLatin1Char('=') + fixture.stored(group, code, "nom_menu").toString());
    return lines;
}

void goToNextGroup()
{
    // The button of the navigator is clicked instead of moving the dataset, so the whole path of a
    // user changing group is run.
    QTest::mouseClick(FrmGnGmenu->ZNvgdrFrm->button(TZNavegador::nbNext), Qt::LeftButton);
}

// A drag of the node `dragged` brought over `position` of the tree's viewport, as the window
// system delivers it; `drop` lets it go there.
struct TreeDrag
{
    // The data belongs to this struct, because the events are sent by hand and there is no QDrag
    // to own it. It has to outlive them, as they carry a bare pointer to it.
    std::unique_ptr<QMimeData> data;

    explicit TreeDrag(const QString &dragged)
    {
        // The node is selected first because the data is made from the current index. It stays
        // null when the tree gives nothing to drag, as happens for the auditor, so a test that
        // goes on to drop must check it.
        select(dragged);
        data.reset(tree().model()->mimeData({tree().currentIndex()}));
    }

    bool moveTo(QPoint position)
    {
        if (!data)
            return false;
        // An enter event goes before the move, in the order a window system sends them. The result
        // is that of the move, which is where the answer for this exact position is given.
        QDragEnterEvent enter(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(tree().viewport(), &enter);
        QDragMoveEvent move(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(tree().viewport(), &move);
        return move.isAccepted();
    }

    void drop(QPoint position)
    {
        // The drop is sent whatever moveTo answered, which lets a test check that a refused place
        // changes nothing even if a drop does reach it.
        QDropEvent drop(position, Qt::MoveAction, data.get(), Qt::LeftButton, {});
        QApplication::sendEvent(tree().viewport(), &drop);
    }

    void leave()
    {
        // This ends the drag without dropping, so the tree gets the chance to remove its indicator
        // and nothing is moved.
        QDragLeaveEvent leave;
        QApplication::sendEvent(tree().viewport(), &leave);
    }
};

enum class Place { OnNode, AboveNode, BelowTheTree };

// Positions are in viewport coordinates and hold for the current layout, so the tree must be
// expanded before asking and not changed until the events are sent.
QPoint placeOf(const QString &caption, Place place)
{
    // The point lies 20 pixels from the left and 4 above the bottom edge. It is below the last
    // node only as long as the menu is short enough not to fill the viewport.
    if (place == Place::BelowTheTree)
        return QPoint(20, tree().viewport()->height() - 4);
    const QRect rect = tree().visualItemRect(findNode(&tree(), caption));
    // One pixel under the top edge of the row counts as beside the node and not on it; the centre
    // of the row counts as on it.
    return place == Place::OnNode ? rect.center() : QPoint(rect.center().x(), rect.top() + 1);
}

} // namespace

// Needed to keep Place in a test data column. It has to stand outside the unnamed namespace, since
// the macro specialises a template of Qt's at global scope.
Q_DECLARE_METATYPE(Place)

class TestRestructureForm : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void popupOffersWhatApplies_data();
    void popupOffersWhatApplies();
    void copyAndPaste_data();
    void copyAndPaste();
    void pasteRefusals_data();
    void pasteRefusals();
    void copyGroupMenu_data();
    void copyGroupMenu();

    void moveWithThePicker();
    void pickerOffers_data();
    void pickerOffers();
    void serverRefusesAMoveTheTreeWouldNotOffer_data();
    void serverRefusesAMoveTheTreeWouldNotOffer();
    void dragAndDrop_data();
    void dragAndDrop();
    void mouseDragOnARealDisplay_data();
    void mouseDragOnARealDisplay();

    void reorderWithKeys_data();
    void reorderWithKeys();

    void foldedText_data();
    void foldedText();
    void findInTheTree_data();
    void findInTheTree();
    void refreshKeepsSelectionAndExpansion();
    void auditorBrowsesButChangesNothing();
    void screenshotOfFindAndDrop();

private:
    TFrmGnGmenu &openSample(const QString &user = QStringLiteral("OPERA"));
    // The form shown and active, so that its keys reach it.
    void activate();

    // One fixture serves all the tests; init gives it a new database and cleanup closes the
    // module, so no test finds rows left by another.
    MenuFixture m_fixture;
};

void TestRestructureForm::init()
{
    // No rows are added here, because some tests need another menu or rows that go in ahead of the
    // sample. Tests call openSample or add their own rows.
    m_fixture.createDatabase(QString::fromLatin1(QTest::currentTestFunction()));
}

void TestRestructureForm::cleanup()
{
    m_fixture.closeModule();
}

void TestRestructureForm::activate()
{
    FrmGnGmenu->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FrmGnGmenu));
}

TFrmGnGmenu &TestRestructureForm::openSample(const QString &user)
{
    // The rows go in before the module is opened so that the first load shows them. A test that
    // wants further nodes in that load has to add them before calling this.
    m_fixture.addRows(1, sampleMenu());
    m_fixture.openModule(user);
    activate();
    return *FrmGnGmenu;
}

// -- The pop-up

void TestRestructureForm::popupOffersWhatApplies_data()
{
    QTest::addColumn<QString>("copied"); // empty: nothing copied yet
    QTest::addColumn<QString>("selected"); // empty: nothing selected
    // The expected texts follow the order in which the test walks the five actions, since the
    // lists are compared element by element.
    QTest::addColumn<QStringList>("enabled"); // of Copiar, Pegar, Mover a..., Subir, Bajar

    QTest::newRow("nothing copied, nothing selected") << ""
                                                      << "" << QStringList {};
    QTest::newRow("after a copy, at the top") << "PEDIDOS"
                                              << "" << QStringList {"Pegar"};
    QTest::newRow("the first area") << ""
                                    << "VENTAS" << QStringList {"Copiar", "Mover a...", "Bajar"};
    QTest::newRow("a middle area, after a copy")
        << "CAJA"
        << "COMPRAS" << QStringList {"Copiar", "Pegar", "Mover a...", "Subir", "Bajar"};
    QTest::newRow("the last submenu")
        << ""
        << "PROVEEDORES" << QStringList {"Copiar", "Mover a...", "Subir"};
    // An only child has nowhere to go up or down. Pegar is missing although CAJA has been copied,
    // because a program entry cannot have nodes under it.
    QTest::newRow("an only child that is a program, after a copy")
        << "CAJA"
        << "ORDENES [PED01]" << QStringList {"Copiar", "Mover a..."};
}

void TestRestructureForm::popupOffersWhatApplies()
{
    QFETCH(QString, copied);
    QFETCH(QString, selected);
    QFETCH(QStringList, enabled);
    openSample();
    tree().expandAll();
    // The copy is made through its key before the final selection, so that Pegar is judged by what
    // was copied and the rest by what is selected afterwards.
    if (!copied.isEmpty()) {
        select(copied);
        pressInTree(Qt::Key_C, Qt::ControlModifier);
    }
    select(selected);

    // Shift+F10 is the usual key for a context menu. The pop-up may take a moment to appear, hence
    // the check that waits for it.
    pressInTree(Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(FrmGnGmenu->PpMnProgramas->isVisible());
    QStringList offered;
    for (const QAction *action : {actions().Copiar1,
                                  actions().Pegar1,
                                  actions().MoverA1,
                                  actions().Subir1,
                                  actions().Bajar1}) {
        if (action->isEnabled())
            offered.append(action->text());
    }
    // The pop-up is closed before anything is compared, since a failed comparison returns at once
    // and would leave it open over the following tests.
    FrmGnGmenu->PpMnProgramas->close();
    QCOMPARE(offered, enabled);
    // Copying a group's menu needs only a current group.
    QVERIFY(actions().CopiarMenuGrupo1->isEnabled());
}

// -- Copy and paste

void TestRestructureForm::copyAndPaste_data()
{
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("target"); // empty: the top
    QTest::addColumn<bool>("otherGroup");
    QTest::addColumn<QStringList>("codes"); // of the target group afterwards
    QTest::addColumn<QString>("pastedRoot");

    // PEDIDOS becomes 003001, the first code under CAJA, and its program follows from 002001001 to
    // 003001001. The originals keep their codes, as this is a copy.
    QTest::newRow("a submenu with its program under another area")
        << "PEDIDOS"
        << "CAJA" << false
        << QStringList {"001", "002", "002001", "002001001", "002002", "003", "003001", "003001001"}
        << "003001";
    QTest::newRow("an area at the top, every level below re-coded") << "COMPRAS"
                                                                    << "" << false
                                                                    << QStringList {"001",
                                                                                    "002",
                                                                                    "002001",
                                                                                    "002001001",
                                                                                    "002002",
                                                                                    "003",
                                                                                    "004",
                                                                                    "004001",
                                                                                    "004001001",
                                                                                    "004002"}
                                                                    << "004";
    // ORDENES already holds 002001001, so the pasted node takes the next code under PEDIDOS,
    // 002001002.
    QTest::newRow("under a submenu that has children")
        << "PROVEEDORES"
        << "PEDIDOS" << false
        << QStringList {"001", "002", "002001", "002001001", "002001002", "002002", "003"}
        << "002001002";
    // Group 2 has no rows of its own here, so COMPRAS starts again at 001 and its branch is
    // re-coded below that: 002001001 becomes 001001001.
    QTest::newRow("into another group, after a change of group")
        << "COMPRAS"
        << "" << true << QStringList {"001", "001001", "001001001", "001002"} << "001";
}

void TestRestructureForm::copyAndPaste()
{
    QFETCH(QString, copied);
    QFETCH(QString, target);
    QFETCH(bool, otherGroup);
    QFETCH(QStringList, codes);
    QFETCH(QString, pastedRoot);
    openSample();
    // The signal is recorded to check that a paste is announced as one change, however many nodes
    // the branch has.
    QList<rulfex::MenuChange> changes;
    QObject::connect(FrmGnGmenu, &TFrmGnGmenu::menuChanged, [&changes](const auto &change) {
        changes.append(change);
    });
    MessageRecorder recorder;
    const QStringList before = m_fixture.codes(1);

    tree().expandAll();
    select(copied);
    pressInTree(Qt::Key_C, Qt::ControlModifier);
    // The group changes between the copy and the paste, so the copied branch has to outlast the
    // tree being filled with another group's menu.
    if (otherGroup)
        goToNextGroup();
    select(target);
    pressInTree(Qt::Key_V, Qt::ControlModifier);

    // Messages of any kind are counted, not just errors: a paste that succeeds is silent.
    QCOMPARE(recorder.count(), 0);
    const int group = otherGroup ? 2 : 1;
    QCOMPARE(m_fixture.codes(group), codes);
    if (otherGroup)
        QCOMPARE(m_fixture.codes(1), before);
    // Names, programs and the paster's stamp go with the copy.
    QCOMPARE(m_fixture.stored(group, pastedRoot, "nom_menu").toString(), copied);
    QCOMPARE(m_fixture.stored(group, pastedRoot, "act_usua").toString(), QStringLiteral("OPERA"));
    // The tree shows the stored rows, with the pasted root selected and in view.
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), codes.size());
    QCOMPARE(selectedCode(), pastedRoot);
    QVERIFY(shown(tree().currentItem()));
    // A single change covers the whole branch. Its first pair belongs to the root, and the second
    // half of a pair is the code the node has afterwards.
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().description, QStringLiteral("Pegar %1").arg(copied));
    QCOMPARE(changes.first().group, group);
    QCOMPARE(changes.first().codes.first().second, pastedRoot);
}

void TestRestructureForm::pasteRefusals_data()
{
    QTest::addColumn<MenuRows>("rows");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<QString>("target");
    // An empty message means that the key does nothing because the command is disabled there,
    // while a text means that the paste was tried and refused.
    QTest::addColumn<QString>("message"); // the start of the error shown; empty: none at all

    QTest::newRow("a code past 20 characters") << deepMenu() << "HOJA"
                                               << "NIVEL 6" << kOverflow;
    QTest::newRow("under a program entry the command is not offered")
        << sampleMenu() << "PROVEEDORES"
        << "ORDENES [PED01]"
        << "";
}

void TestRestructureForm::pasteRefusals()
{
    QFETCH(MenuRows, rows);
    QFETCH(QString, copied);
    QFETCH(QString, target);
    QFETCH(QString, message);
    // This test stores its own rows instead of calling openSample, so it has to activate the
    // window itself before any key is pressed.
    m_fixture.addRows(1, rows);
    m_fixture.openModule();
    activate();
    tree().expandAll();
    const QStringList before = stored(m_fixture, 1);
    const QString treeBefore = treeText(&tree());
    MessageRecorder recorder;

    select(copied);
    pressInTree(Qt::Key_C, Qt::ControlModifier);
    select(target);
    pressInTree(Qt::Key_V, Qt::ControlModifier);

    // A refusal must leave no part of the branch behind, neither stored nor drawn in the tree.
    QCOMPARE(stored(m_fixture, 1), before);
    QCOMPARE(treeText(&tree()), treeBefore);
    if (message.isEmpty()) {
        QCOMPARE(recorder.count(), 0);
        return;
    }
    QCOMPARE(recorder.count(Kind::Error), 1);
    QVERIFY2(recorder.lastText().startsWith(message), qPrintable(recorder.lastText()));
    // The message names the node that would overflow.
    QVERIFY2(recorder.lastText().contains(QStringLiteral("HOJA")), qPrintable(recorder.lastText()));
}

void TestRestructureForm::copyGroupMenu_data()
{
    QTest::addColumn<MenuRows>("targetRows");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("confirm");
    QTest::addColumn<QString>("confirmation"); // empty: none asked
    QTest::addColumn<QStringList>("codes");
    QTest::addColumn<QString>("summary"); // empty: none shown

    const QStringList sample {"001", "002", "002001", "002001001", "002002", "003"};
    QTest::newRow("merge into an empty group")
        << MenuRows {} << false << true << "" << sample
        << "Se crearon 6 nodo(s) y se fusionaron 0 con nodos que el grupo ya tenía.";
    // " compras " matches COMPRAS once trimmed and compared without case, so it keeps 001 and
    // receives the children as 001001, 001001001 and 001002. VENTAS and CAJA become 002 and 003:
    // five nodes created and one merged.
    QTest::newRow("merge matches a trimmed name of any case")
        << MenuRows {{"001", " compras ", "0", {}}} << false << true << ""
        << QStringList {"001", "001001", "001001001", "001002", "002", "003"}
        << "Se crearon 5 nodo(s) y se fusionaron 1 con nodos que el grupo ya tenía.";
    // The two old nodes go and the six of the sample come in with their own codes. Nothing is
    // merged, since the target is empty by the time the copy is made.
    QTest::newRow("replace after confirming")
        << MenuRows {{"001", "VIEJO", "0", {}}, {"001001", "HIJO", "001", {}}} << true << true
        << "Se borrarán los 2 nodos del menú del grupo 2 VENTAS" << sample
        << "Se borraron 2 nodo(s). Se crearon 6 nodo(s) y se fusionaron 0 con nodos que el grupo "
           "ya tenía.";
    // Declining comes after the dialog was accepted, so what is tested is the confirmation: both
    // old nodes stay and no summary appears.
    QTest::newRow("replace declined changes nothing")
        << MenuRows {{"001", "VIEJO", "0", {}}, {"001001", "HIJO", "001", {}}} << true << false
        << "Se borrarán los 2 nodos del menú del grupo 2 VENTAS" << QStringList {"001", "001001"}
        << "";
}

void TestRestructureForm::copyGroupMenu()
{
    QFETCH(MenuRows, targetRows);
    QFETCH(bool, replace);
    QFETCH(bool, confirm);
    QFETCH(QString, confirmation);
    QFETCH(QStringList, codes);
    QFETCH(QString, summary);
    m_fixture.addRows(2, targetRows);
    openSample();
    // The form now stands on group 2, which makes it the target of the copy; group 1 is the source
    // chosen in the dialog.
    goToNextGroup();
    // `confirm` is the answer given to any question asked while the recorder exists, so it decides
    // whether the replacement goes ahead.
    MessageRecorder recorder(confirm);

    ModalAnswer answer(QStringLiteral("FrmCopiarMenuGrupo"), [replace](QWidget *modal) {
        auto *dialog = qobject_cast<TFrmCopiarMenuGrupo *>(modal);
        QVERIFY(dialog);
        auto *groups = dialog->findChild<QComboBox *>(QStringLiteral("CmbGrupoOrigen"));
        // Every group but the one the menu is copied into.
        QCOMPARE(groups->count(), 1);
        QCOMPARE(groups->currentText(), QStringLiteral("1 ADMINISTRADORES"));
        // The option is clicked in every row, also when it may already be the default, so the test
        // does not depend on which one the dialog starts with.
        QTest::mouseClick(
            dialog->findChild<QRadioButton *>(replace ? "RbtReemplazar" : "RbtFusionar"),
            Qt::LeftButton);
        auto *buttons = dialog->findChild<QDialogButtonBox *>(QStringLiteral("BtnsCopiarMenu"));
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    actions().CopiarMenuGrupo1->trigger();
    QVERIFY(answer.answered());

    QCOMPARE(m_fixture.codes(2), codes);
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
    const QList<MessageRecorder::Message> &messages = recorder.messages();
    // `next` walks through the messages in the order they must come: the question first, then the
    // summary. Replacing gives two, merging or declining gives one, and the final size check finds
    // any that were not expected.
    int next = 0;
    if (!confirmation.isEmpty()) {
        QVERIFY(messages.size() > next);
        QCOMPARE(messages.at(next).kind, Kind::Confirmation);
        QVERIFY2(messages.at(next).text.startsWith(confirmation),
                 qPrintable(messages.at(next).text));
        ++next;
    }
    if (!summary.isEmpty()) {
        QVERIFY(messages.size() > next);
        QCOMPARE(messages.at(next).kind, Kind::Information);
        QCOMPARE(messages.at(next).text, summary);
        ++next;
    }
    QCOMPARE(messages.size(), next);
    QCOMPARE(FrmGnGmenu->ListaNodosMenu.count(), codes.size());
}

// -- Move

void TestRestructureForm::moveWithThePicker()
{
    openSample();
    QList<rulfex::MenuChange> changes;
    QObject::connect(FrmGnGmenu, &TFrmGnGmenu::menuChanged, [&changes](const auto &change) {
        changes.append(change);
    });
    MessageRecorder recorder;
    tree().expandAll();
    select(QStringLiteral("PEDIDOS"));

    ModalAnswer answer(QStringLiteral("FrmMoverA"), [](QWidget *modal) {
        auto *destinations = modal->findChild<QTreeWidget *>(QStringLiteral("TrvDestinos"));
        QTreeWidgetItem *caja = findNode(destinations, QStringLiteral("CAJA"));
        QVERIFY(caja);
        auto *buttons = modal->findChild<QDialogButtonBox *>(QStringLiteral("BtnsMoverA"));
        // OK stays disabled until a destination is chosen, so the dialog cannot be accepted with
        // no answer.
        QVERIFY(!buttons->button(QDialogButtonBox::Ok)->isEnabled());
        QTest::mouseClick(destinations->viewport(),
                          Qt::LeftButton,
                          {},
                          destinations->visualItemRect(caja).center());
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    actions().MoverA1->trigger();
    QVERIFY(answer.answered());

    QCOMPARE(recorder.count(), 0);
    // The siblings are not renumbered: PROVEEDORES keeps 002002 although 002001 is now free.
    QCOMPARE(m_fixture.codes(1),
             (QStringList {"001", "002", "002002", "003", "003001", "003001001"}));
    QCOMPARE(m_fixture.stored(1, "003001001", "cod_prog").toString(), QStringLiteral("PED01"));
    QCOMPARE(selectedCode(), QStringLiteral("003001"));
    QVERIFY(shown(tree().currentItem()));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().description, QStringLiteral("Mover PEDIDOS"));
    QCOMPARE(changes.first().method, QStringLiteral("MoverRama"));
    // One pair for each node of the branch, old code first and new code second, with the root
    // ahead of its descendants.
    const QList<QPair<QString, QString>> recoded {{"002001", "003001"}, {"002001001", "003001001"}};
    QCOMPARE(changes.first().codes, recoded);
}

void TestRestructureForm::pickerOffers_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QStringList>("offered");
    QTest::addColumn<QStringList>("refused");

    // The code "0" stands for the top. A node is refused its present parent, where the move would
    // change nothing, as well as itself and its own descendants.
    QTest::newRow("a submenu") << "002001" << QStringList {"0", "001", "003", "002002"}
                               << QStringList {"002", "002001", "002001001"};
    // An area is already at the top, so "0" is refused here but offered to the submenu and to the
    // program entry.
    QTest::newRow("an area") << "002" << QStringList {"001", "003"}
                             << QStringList {"0", "002", "002001", "002002", "002001001"};
    QTest::newRow("a program entry")
        << "002001001" << QStringList {"0", "001", "002", "002002", "003"}
        << QStringList {"002001", "002001001"};
}

void TestRestructureForm::pickerOffers()
{
    QFETCH(QString, branch);
    QFETCH(QStringList, offered);
    QFETCH(QStringList, refused);
    openSample();
    QList<MoveTargetNode> nodes;
    const rulfex::MenuNodeList &list = FrmGnGmenu->ListaNodosMenu;
    QString parentOfBranch;
    // The picker is given plain data taken from the form's own list, in the same order, with "0"
    // as the parent of the top-level nodes. It is built directly and not shown, so no dialog has
    // to be answered.
    for (int i = 0; i < list.count(); ++i) {
        const QTreeWidgetItem *item = list.item(i);
        const TDatoMenu *dato = TFrmGnGmenu::DatoDeNodo(item);
        const QString parent = item->parent() ? TFrmGnGmenu::DatoDeNodo(item->parent())->lstCodMenu
                                              : QStringLiteral("0");
        // The branch's present parent is picked up on the way, as the picker needs it to refuse
        // the place where the branch already is.
        if (dato->lstCodMenu == branch)
            parentOfBranch = parent;
        nodes.append({dato->lstCodMenu, item->text(0), parent, !dato->lStPath.isEmpty()});
    }
    TFrmMoverA picker(nodes, branch, branch, parentOfBranch);
    for (const QString &code : std::as_const(offered))
        QVERIFY2(picker.offers(code), qPrintable(code));
    for (const QString &code : std::as_const(refused)) {
        QVERIFY2(!picker.offers(code), qPrintable(code));
        // Asking for a refused place must also fail when it is chosen directly, and the check
        // after the loop shows that such a try leaves no parent chosen.
        QVERIFY(!picker.choose(code));
    }
    QVERIFY(picker.chosenParent().isEmpty());
}

void TestRestructureForm::serverRefusesAMoveTheTreeWouldNotOffer_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("under");
    QTest::addColumn<QString>("message");

    QTest::newRow("under itself") << "002"
                                  << "002"
                                  << "El nodo 002 no se puede mover debajo";
    QTest::newRow("under its own descendant") << "002"
                                              << "002001"
                                              << "El nodo 002 no se puede mover debajo";
    QTest::newRow("under a program entry") << "002002"
                                           << "002001001"
                                           << "El nodo de destino 002001001";
}

void TestRestructureForm::serverRefusesAMoveTheTreeWouldNotOffer()
{
    QFETCH(QString, node);
    QFETCH(QString, under);
    QFETCH(QString, message);
    openSample();
    const QStringList before = stored(m_fixture, 1);
    // The form never offers these places; called all the same, the server refuses them.
    QVERIFY(!actions().admiteDestino(node, under));
    QString refusal;
    // If no exception came, `refusal` would stay empty and the comparison with the start of the
    // message would fail, so a move that was let through is noticed.
    try {
        actions().moverRama(node, under);
    } catch (const rulfex::Exception &error) {
        refusal = error.message();
    }
    QVERIFY2(refusal.startsWith(message), qPrintable(refusal));
    QCOMPARE(stored(m_fixture, 1), before);
}

void TestRestructureForm::dragAndDrop_data()
{
    QTest::addColumn<QString>("dragged");
    QTest::addColumn<QString>("target");
    QTest::addColumn<Place>("place");
    QTest::addColumn<QStringList>("codes"); // empty: the drop is refused, nothing changes
    QTest::addColumn<QString>("selected");

    // PROVEEDORES leaves 002002 and becomes 003001, the first child of CAJA; PEDIDOS and its
    // program keep their codes.
    QTest::newRow("submenu onto another area")
        << "PROVEEDORES"
        << "CAJA" << Place::OnNode
        << QStringList {"001", "002", "002001", "002001001", "003", "003001"} << "003001";
    QTest::newRow("program entry onto an area")
        << "ORDENES [PED01]"
        << "VENTAS" << Place::OnNode
        << QStringList {"001", "001001", "002", "002001", "002002", "003"} << "001001";
    // Dropping next to a top-level node means the top level, not a position between two nodes: the
    // node is added at the end as 004 instead of being placed ahead of VENTAS.
    QTest::newRow("beside an area goes to the top")
        << "PROVEEDORES"
        << "VENTAS" << Place::AboveNode
        << QStringList {"001", "002", "002001", "002001001", "003", "004"} << "004";
    QTest::newRow("below the last node goes to the top")
        << "PEDIDOS"
        << "" << Place::BelowTheTree << QStringList {"001", "002", "002002", "003", "004", "004001"}
        << "004";
    // The rows from here on have no codes: the move event must be refused, and a drop sent anyway
    // must change nothing.
    QTest::newRow("onto itself") << "COMPRAS"
                                 << "COMPRAS" << Place::OnNode << QStringList {} << "";
    QTest::newRow("onto its own descendant") << "COMPRAS"
                                             << "PEDIDOS" << Place::OnNode << QStringList {} << "";
    QTest::newRow("onto a program entry")
        << "PROVEEDORES"
        << "ORDENES [PED01]" << Place::OnNode << QStringList {} << "";
    // PROVEEDORES already hangs from COMPRAS, so dropping it there would only give it another
    // code. It is refused like an impossible place.
    QTest::newRow("where it already is") << "PROVEEDORES"
                                         << "COMPRAS" << Place::OnNode << QStringList {} << "";
    QTest::newRow("an area to the top where it is")
        << "CAJA"
        << "" << Place::BelowTheTree << QStringList {} << "";
}

void TestRestructureForm::dragAndDrop()
{
    QFETCH(QString, dragged);
    QFETCH(QString, target);
    QFETCH(Place, place);
    QFETCH(QStringList, codes);
    QFETCH(QString, selected);
    openSample();
    tree().expandAll();
    const QStringList before = m_fixture.codes(1);
    MessageRecorder recorder;

    // Building the drag also selects the node, so the selection checked at the end can only be the
    // new code if the move has updated it.
    TreeDrag drag(dragged);
    QVERIFY(drag.data);
    QVERIFY(drag.data->hasFormat(rulfex::MenuTreeWidget::NodeMimeType));
    const QPoint position = placeOf(target, place);
    // A refused place takes no drop: the drag shows the forbidden cursor and no indicator.
    QCOMPARE(drag.moveTo(position), !codes.isEmpty());
    drag.drop(position);

    if (codes.isEmpty()) {
        // Work that the drop may have left for the event loop is run first; otherwise a move still
        // to come would go unnoticed by the checks below.
        QCoreApplication::processEvents();
        QCOMPARE(m_fixture.codes(1), before);
        QCOMPARE(recorder.count(), 0);
        return;
    }
    // The change is waited for and not read at once, since it may take place after the drop event
    // has returned.
    QTRY_COMPARE(m_fixture.codes(1), codes);
    QTRY_COMPARE(selectedCode(), selected);
    QVERIFY(shown(tree().currentItem()));
    QCOMPARE(recorder.count(), 0);
}

void TestRestructureForm::mouseDragOnARealDisplay_data()
{
    QTest::addColumn<bool>("targetGoneMeanwhile");
    QTest::addColumn<QStringList>("codes");

    QTest::newRow("dropped onto another area")
        << false << QStringList {"001", "002", "002001", "002001001", "003", "003001"};
    // Another user deleted CAJA after the tree was loaded: the server refuses the move.
    QTest::newRow("refused by the server, the tree keeps the node")
        << true << QStringList {"001", "002", "002001", "002001001", "002002"};
}

void TestRestructureForm::mouseDragOnARealDisplay()
{
    QFETCH(bool, targetGoneMeanwhile);
    QFETCH(QStringList, codes);
    // The window system's drag runs its own event loop: only a real display carries it.
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("a drag with the mouse needs an X display (xvfb-run, QT_QPA_PLATFORM=xcb)");
    openSample();
    tree().expandAll();
    // The row is deleted straight from the database, behind the form's back, so the tree still
    // offers CAJA as a target and the refusal has to come from the server.
    if (targetGoneMeanwhile)
        m_fixture.exec(
            QStringLiteral("delete from gn_gmenu where cod_gusu = 1 and cod_menu = '003'"));
    MessageRecorder recorder;
    QWidget *viewport = tree().viewport();
    const QPoint from = placeOf(QStringLiteral("PROVEEDORES"), Place::OnNode);
    const QPoint to = placeOf(QStringLiteral("CAJA"), Place::OnNode);

    // Once the drag has started, the pointer goes over CAJA in steps and lets go there.
    int step = 0;
    // While the drag runs its own event loop, the mouse move that started it may not return, so
    // the rest of the gesture is driven by a timer that fires inside that loop.
    QTimer pointer;
    pointer.setInterval(30);
    QObject::connect(&pointer, &QTimer::timeout, [&] {
        ++step;
        if (step <= 6) {
            // Steps 1 to 5 each cover a fifth of the way, and step 6 rests on the target.
            // Multiplying before dividing makes step 5 land exactly on `to`. The seventh tick,
            // about 210 ms after the start, releases the button.
            QTest::mouseMove(viewport, from + (to - from) * qMin(step, 5) / 5);
            return;
        }
        QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
        pointer.stop();
    });
    QTest::mousePress(viewport, Qt::LeftButton, {}, from);
    // The timer has to be running before the moves below, because the one that starts the drag may
    // block until the button is released.
    pointer.start();
    // Both moves go past the distance at which Qt starts a drag: with a distance of 10 pixels they
    // reach 15 and 30 to the right of the press.
    const int distance = QApplication::startDragDistance() + 5;
    QTest::mouseMove(viewport, from + QPoint(distance, 0));
    QTest::mouseMove(viewport, from + QPoint(2 * distance, 0));
    // The timer stops itself on releasing the button, so this waits for the end of the whole
    // gesture.
    QTRY_VERIFY(!pointer.isActive());

    QTRY_COMPARE(m_fixture.codes(1), codes);
    if (!targetGoneMeanwhile) {
        QTRY_COMPARE(selectedCode(), QStringLiteral("003001"));
        QCOMPARE(recorder.count(), 0);
        return;
    }
    QTRY_COMPARE(recorder.count(Kind::Error), 1);
    // The message must mention the code of the target that is gone, so the user can tell which
    // node the refusal is about.
    QVERIFY2(recorder.lastText().contains(QStringLiteral("003")), qPrintable(recorder.lastText()));
    // The tree shows the stored menu again: CAJA gone, the dragged node where it was.
    QVERIFY(!findNode(&tree(), QStringLiteral("CAJA")));
    QTreeWidgetItem *kept = findNode(&tree(), QStringLiteral("PROVEEDORES"));
    QVERIFY(kept);
    QCOMPARE(kept->parent()->text(0), QStringLiteral("COMPRAS"));
}

// -- Reorder

void TestRestructureForm::reorderWithKeys_data()
{
    QTest::addColumn<QString>("node");
    QTest::addColumn<int>("key");
    QTest::addColumn<QStringList>("menu");
    QTest::addColumn<QString>("selected");

    const QStringList sample {"001=VENTAS",
                              "002=COMPRAS",
                              "002001=PEDIDOS",
                              "002001001=ORDENES",
                              "002002=PROVEEDORES",
                              "003=CAJA"};
    // PEDIDOS and PROVEEDORES exchange 002001 and 002002. The program below follows its parent's
    // new code, from 002001001 to 002002001.
    QTest::newRow("a submenu down, its branch with it") << "PEDIDOS" << int(Qt::Key_Down)
                                                        << QStringList {"001=VENTAS",
                                                                        "002=COMPRAS",
                                                                        "002001=PROVEEDORES",
                                                                        "002002=PEDIDOS",
                                                                        "002002001=ORDENES",
                                                                        "003=CAJA"}
                                                        << "002002";
    // The exchange also re-codes the branch of the neighbour: CAJA takes 002, and everything under
    // COMPRAS now begins with 003.
    QTest::newRow("an area up past one with children") << "CAJA" << int(Qt::Key_Up)
                                                       << QStringList {"001=VENTAS",
                                                                       "002=CAJA",
                                                                       "003=COMPRAS",
                                                                       "003001=PEDIDOS",
                                                                       "003001001=ORDENES",
                                                                       "003002=PROVEEDORES"}
                                                       << "002";
    // At either end the key does nothing: the stored menu is the same, the selection stays and no
    // message is shown.
    QTest::newRow("the first stays first") << "VENTAS" << int(Qt::Key_Up) << sample << "001";
    QTest::newRow("the last stays last")
        << "PROVEEDORES" << int(Qt::Key_Down) << sample << "002002";
}

void TestRestructureForm::reorderWithKeys()
{
    QFETCH(QString, node);
    QFETCH(int, key);
    QFETCH(QStringList, menu);
    QFETCH(QString, selected);
    openSample();
    tree().expandAll();
    MessageRecorder recorder;

    select(node);
    pressInTree(Qt::Key(key), Qt::ControlModifier);

    QCOMPARE(stored(m_fixture, 1), menu);
    QCOMPARE(recorder.count(), 0);
    // The selection follows the node, and the tree shows the stored order.
    QCOMPARE(selectedCode(), selected);
    QCOMPARE(tree().currentItem()->text(0), node);
    QVERIFY(shown(tree().currentItem()));
    // The program entry is looked up by its caption and its parent is checked, which shows that
    // the tree, and not just the stored codes, kept the branch together.
    QCOMPARE(findNode(&tree(), QStringLiteral("ORDENES [PED01]"))->parent()->text(0),
             QStringLiteral("PEDIDOS"));
}

// -- Find, expand, collapse, reload

void TestRestructureForm::foldedText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("folded");

    QTest::newRow("accents") << "Facturación"
                             << "facturacion";
    QTest::newRow("capitals with accents") << "ÁRBOL ÚNICO"
                                           << "arbol unico";
    QTest::newRow("eñe and diaeresis") << "Ñandú pingüino"
                                       << "nandu pinguino";
    QTest::newRow("blanks at the ends") << "  caja  "
                                        << "caja";
}

void TestRestructureForm::foldedText()
{
    QFETCH(QString, text);
    QFETCH(QString, folded);
    // Case, accents and outer blanks are removed from the text, so a search written without
    // accents can match a name that has them.
    QCOMPARE(rulfex::MenuFindBar::folded(text), folded);
}

void TestRestructureForm::findInTheTree_data()
{
    // Typing alone already selects the first match, so zero steps means the state straight after
    // typing, and the counter tells which match is current and how many there are.
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("steps"); // presses of `key`; negative: with Shift
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<QString>("selected"); // empty: the selection stays where it was

    const int f3 = Qt::Key_F3;
    const int enter = Qt::Key_Return;
    QTest::newRow("without case or accents") << "facturacion" << 0 << f3 << "1 de 1"
                                             << "003001";
    QTest::newRow("a program code") << "ped01" << 0 << f3 << "1 de 1"
                                    << "002001001";
    QTest::newRow("a node's code") << "002002" << 0 << f3 << "1 de 1"
                                   << "002002";
    // PED is found in the name of PEDIDOS and in the program code of ORDENES [PED01], which makes
    // two matches in the order of the tree.
    QTest::newRow("name and program, first") << "PED" << 0 << f3 << "1 de 2"
                                             << "002001";
    QTest::newRow("F3 goes to the next") << "PED" << 1 << f3 << "2 de 2"
                                         << "002001001";
    QTest::newRow("F3 past the last wraps") << "PED" << 2 << f3 << "1 de 2"
                                            << "002001";
    QTest::newRow("Shift+F3 goes back, wrapping") << "PED" << -1 << f3 << "2 de 2"
                                                  << "002001001";
    QTest::newRow("Enter in the box goes to the next") << "PED" << 1 << enter << "2 de 2"
                                                       << "002001001";
    // From the first of two matches, the first step back wraps to the second and the next returns
    // to the first.
    QTest::newRow("Shift+Enter goes back") << "PED" << -2 << enter << "1 de 2"
                                           << "002001";
    QTest::newRow("no match") << "zzz" << 1 << f3 << "0 de 0"
                              << "";
}

void TestRestructureForm::findInTheTree()
{
    QFETCH(QString, text);
    QFETCH(int, steps);
    QFETCH(int, key);
    QFETCH(QString, counter);
    QFETCH(QString, selected);
    // The accented node is added before the form opens, so it is part of the first load. No other
    // caption in the sample has an accent to search for.
    m_fixture.addRow(1, {"003001", "FACTURACIÓN", "003", {}});
    openSample();
    // Everything starts collapsed, so a match that ends up in view proves that the search opened
    // its parents.
    tree().collapseAll();

    pressInTree(Qt::Key_F, Qt::ControlModifier);
    QLineEdit *box = findBar().EdtBuscar;
    QTRY_VERIFY(box->hasFocus());
    QTest::keyClicks(box, text);
    for (int i = 0; i < qAbs(steps); ++i)
        press(box, Qt::Key(key), steps < 0 ? Qt::ShiftModifier : Qt::NoModifier);
    // The focus must stay in the box after each step, or the next F3 or Enter would go to another
    // widget.
    QVERIFY(box->hasFocus());

    QCOMPARE(findBar().LblCoincidencias->text(), counter);
    QCOMPARE(selectedCode(), selected);
    if (!selected.isEmpty())
        QVERIFY(shown(tree().currentItem()));

    // Esc goes back to the tree; once the user selects something else, the counter says how
    // many match.
    press(box, Qt::Key_Escape);
    QVERIFY(tree().hasFocus());
    select(QStringLiteral("VENTAS"));
    // VENTAS matches none of the searches, so the counter shows only the total. For "1 de 2" the
    // part after the second blank is "2", which gives "2 coincidencia(s)". With no match there is
    // no total to show.
    if (counter != QLatin1String("0 de 0"))
        QCOMPARE(findBar().LblCoincidencias->text(),
                 QStringLiteral("%1 coincidencia(s)").arg(counter.section(QLatin1Char(' '), 2)));
}

void TestRestructureForm::refreshKeepsSelectionAndExpansion()
{
    openSample();
    tree().collapseAll();
    // Only COMPRAS is opened, which leaves a mixed state: a reload that expanded or collapsed
    // everything would fail one of the two checks after it.
    findNode(&tree(), QStringLiteral("COMPRAS"))->setExpanded(true);
    select(QStringLiteral("PROVEEDORES"));
    // Someone else adds a node meanwhile.
    m_fixture.addRow(1, {"004", "NUEVA", "0", {}});

    pressInTree(Qt::Key_F5);

    // The new node proves that the tree was really read again; without it, an F5 that did nothing
    // would pass the rest.
    QVERIFY(findNode(&tree(), QStringLiteral("NUEVA")));
    QCOMPARE(selectedCode(), QStringLiteral("002002"));
    QVERIFY(findNode(&tree(), QStringLiteral("COMPRAS"))->isExpanded());
    QVERIFY(!findNode(&tree(), QStringLiteral("PEDIDOS"))->isExpanded());

    // Expand all and collapse all, from the bar's buttons.
    QTest::mouseClick(findBar().BtnExpandir, Qt::LeftButton);
    QVERIFY(findNode(&tree(), QStringLiteral("PEDIDOS"))->isExpanded());
    QTest::mouseClick(findBar().BtnContraer, Qt::LeftButton);
    QVERIFY(!findNode(&tree(), QStringLiteral("COMPRAS"))->isExpanded());
}

void TestRestructureForm::auditorBrowsesButChangesNothing()
{
    openSample(QStringLiteral("AUDITOR"));
    MessageRecorder recorder;
    const QStringList before = stored(m_fixture, 1);
    tree().expandAll();

    // None of the changing commands, by key or by dragging.
    select(QStringLiteral("PEDIDOS"));
    // Copying changes nothing by itself, but it is pressed first so that the paste would have
    // something to work with if the commands were open to this user.
    for (const QKeyCombination key : {QKeyCombination(Qt::ControlModifier, Qt::Key_C),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_V),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_Down),
                                      QKeyCombination(Qt::ControlModifier, Qt::Key_Up)})
        pressInTree(key.key(), key.keyboardModifiers());
    QVERIFY(!tree().dragEnabled());
    TreeDrag drag(QStringLiteral("PEDIDOS"));
    // The model gives no data to drag, so a drag cannot begin even if one is asked for without the
    // mouse.
    QVERIFY(!drag.data);
    QCOMPARE(stored(m_fixture, 1), before);
    QVERIFY(!FrmGnGmenu->PpMnProgramas->isVisible());

    // Find, expand, collapse and reload are theirs.
    QVERIFY(findBar().isVisible());
    tree().collapseAll();
    // Ctrl+F reaches the search box from anywhere in the form, the grid of groups too.
    FrmGnGmenu->DBGFrm->setFocus();
    // The key is sent to the grid and not to the tree, and the search box must still receive the
    // focus.
    press(FrmGnGmenu->DBGFrm, Qt::Key_F, Qt::ControlModifier);
    QTRY_VERIFY(findBar().EdtBuscar->hasFocus());
    QTest::keyClicks(findBar().EdtBuscar, QStringLiteral("proveedores"));
    QCOMPARE(selectedCode(), QStringLiteral("002002"));
    QCOMPARE(findBar().LblCoincidencias->text(), QStringLiteral("1 de 1"));
    pressInTree(Qt::Key_F5);
    // The node found by the search is still selected after the reload, so the auditor's F5 behaves
    // like that of any other user.
    QCOMPARE(selectedCode(), QStringLiteral("002002"));
    QTest::mouseClick(findBar().BtnExpandir, Qt::LeftButton);
    QVERIFY(findNode(&tree(), QStringLiteral("PEDIDOS"))->isExpanded());
    QCOMPARE(recorder.count(), 0);
}

void TestRestructureForm::screenshotOfFindAndDrop()
{
    openSample();
    tree().expandAll();
    pressInTree(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(findBar().EdtBuscar, QStringLiteral("ped"));
    QCOMPARE(findBar().LblCoincidencias->text(), QStringLiteral("1 de 2"));

    // ORDENES, the second match, dragged over CAJA: the view paints the indicator around the
    // target.
    TreeDrag drag(QStringLiteral("ORDENES [PED01]"));
    // Building the drag selected ORDENES, and the counter follows the selection when it falls on a
    // match, moving from 1 to 2 without any key in the find bar.
    QCOMPARE(findBar().LblCoincidencias->text(), QStringLiteral("2 de 2"));
    const QPoint over = placeOf(QStringLiteral("CAJA"), Place::OnNode);
    // Taken after the drag has selected its node, so the difference from the second picture comes
    // from the indicator and not from the change of selection.
    const QImage still = tree().viewport()->grab().toImage();
    QVERIFY(drag.moveTo(over));
    const QImage dragging = tree().viewport()->grab().toImage();
    QVERIFY(still != dragging);
    const QString shots = qEnvironmentVariable("RULFEX_SCREENSHOT_DIR");
    // The picture is saved only when the variable names a folder. The folder has to exist already,
    // because saving does not create it and the check would fail.
    if (!shots.isEmpty())
        QVERIFY(FrmGnGmenu->grab().save(shots + QStringLiteral("/restructurar-menu.png")));
    drag.leave();
    // The drag left without a drop, so the menu must still have its six nodes.
    QCOMPARE(m_fixture.codes(1).size(), sampleMenu().size());
}

QTEST_MAIN(TestRestructureForm)
#include "tst_restructureform.moc"
