/*
 * Prepares the database and windows that the menu tests run on, and reads back what they left
 * there. createDatabase has to come first: m_backend is null until then, and the row helpers and
 * openModule dereference it. Rows go in through exec, which turns a failed statement into an
 * exception; openModule then signs a user in and creates the windows. The free functions turn a
 * tree into text or find a node in it, and ModalAnswer handles windows that would otherwise block
 * the test.
 */
#include "MenuFixture.h"

#include "data/DGnGMenu.h"
#include "framework/MessageRecorder.h"
#include "framework/Ugnnrmse.h"
#include "menu/UGestion.h"
#include "menu/UGnGmenu.h"
#include "menu/UModulos.h"
#include "module/ModuleObjects.h"
#include "server/MenuServer.h"
#include "tests/support/TestBackend.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>
#include <QTreeWidget>

#include <optional>
#include <stdexcept>

namespace {

// Walks the branch depth first: a node A with children B and C reads A{n,s}(B{n,s}; C{n,s}), and a
// leaf gets no parentheses.
QString nodeText(const QTreeWidgetItem *item)
{
    QString text = QStringLiteral("%1{%2,%3}")
                       .arg(item->text(0))
                       .arg(TFrmGnGmenu::ImageIndex(item))
                       .arg(TFrmGnGmenu::SelectedIndex(item));
    if (item->childCount() > 0) {
        QStringList children;
        for (int i = 0; i < item->childCount(); ++i)
            children.append(nodeText(item->child(i)));
        text += QLatin1Char('(') + children.join(QStringLiteral("; ")) + QLatin1Char(')');
    }
    return text;
}

} // namespace

// A child's code is its parent's code plus three digits, so 002001 sits under 002; areas have "0"
// as parent. An empty program ends up as null in addRows.
MenuRows sampleMenu()
{
    return {
        {"001", "VENTAS", "0", {}},
        {"002", "COMPRAS", "0", {}},
        {"003", "CAJA", "0", {}},
        {"002001", "PEDIDOS", "002", {}},
        {"002002", "PROVEEDORES", "002", {}},
        {"002001001", "ORDENES", "002001", QStringLiteral("PED01")},
    };
}

MenuFixture::MenuFixture()
{
    rulfex::server::registerMenuServer();
}

MenuFixture::~MenuFixture()
{
    // The body of a destructor runs before the members are destroyed, so the windows close while
    // their backend still exists.
    closeModule();
}

QSqlDatabase MenuFixture::db() const
{
    return m_backend->sql();
}

QString MenuFixture::databasePath() const
{
    return m_backend ? m_backend->database() : QString();
}

void MenuFixture::createDatabase(const QString &)
{
    closeModule();
    // The old backend is destroyed before the new one is built; a plain assignment would have both
    // alive for a moment.
    m_backend.reset();
    m_backend = std::make_unique<TestBackend>();
    QString error;
    if (!m_backend->start(error))
        throw std::runtime_error(error.toStdString());

    addGroup(1, QStringLiteral("ADMINISTRADORES"));
    addGroup(2, QStringLiteral("VENTAS"));
    // The || stops at the first user that fails, so error still holds that user's message when it
    // is thrown.
    if (!m_backend->addUser(QStringLiteral("OPERA"), 1, false, error, QStringLiteral("AD"))
        || !m_backend->addUser(QStringLiteral("AUDITOR"), 1, true, error, QStringLiteral("AU")))
        throw std::runtime_error(error.toStdString());
    // Module 30 alone has 'N' in ins_modu, yet it owns two programs, so there are program rows on
    // both sides of that flag.
    exec(QStringLiteral("insert into gn_modul (cod_modu, nom_modu, ins_modu) values "
                        "(10, 'VENTAS', 'S'), (20, 'COMPRAS', 'S'), (30, 'NOMINA', 'N')"));
    exec(QStringLiteral("insert into gn_progr (cod_prog, nom_prog, cod_modu) values "
                        "('FAC01', 'Facturas', 10), ('FAC02', 'Notas Credito', 10), "
                        "('PED01', 'Pedidos a Proveedor', 20), ('NOM01', 'Liquidacion', 30), "
                        "('ZGnGusua', 'Grupos de Usuarios', 30)"));
}

void MenuFixture::exec(const QString &statement, const QVariantList &values)
{
    QString error;
    if (!m_backend->exec(statement, values, &error))
        throw std::runtime_error(error.toStdString());
}

void MenuFixture::addGroup(int group, const QString &name)
{
    exec(QStringLiteral("insert into gn_gusua (cod_gusu, nom_gusu) values (?, ?)"), {group, name});
}

void MenuFixture::addRows(int group, const MenuRows &rows)
{
    db().transaction();
    // A row without a program binds a null of string type, the same type as the codes that other
    // rows put in cod_prog.
    for (const MenuRow &row : rows)
        exec(QStringLiteral("insert into gn_gmenu (cod_gusu, cod_menu, nom_menu, cod_nodo, "
                            "cod_prog, act_esta) values (?, ?, ?, ?, ?, 'A')"),
             {group,
              row.code,
              row.name,
              row.parent,
              row.program.isValid() ? row.program : QVariant(QMetaType::fromType<QString>())});
    db().commit();
}

// Parent 002 with first 3 and count 2 gives 002003 and 002004, named NODO 3 and NODO 4; under "0"
// the codes are just 003 and 004. Three digits is a minimum width, so segment 1000 takes four.
void MenuFixture::addChildren(int group, const QString &parent, int first, int count)
{
    MenuRows rows;
    for (int segment = first; segment < first + count; ++segment)
        rows.append({(parent == QLatin1String("0") ? QString() : parent)
                         + QStringLiteral("%1").arg(segment, 3, 10, QLatin1Char('0')),
                     QStringLiteral("NODO %1").arg(segment),
                     parent,
                     {}});
    addRows(group, rows);
}

QStringList MenuFixture::codes(int group)
{
    QSqlQuery query(db());
    query.prepare(QStringLiteral("select cod_menu from gn_gmenu where cod_gusu = ? order by "
                                 "cod_menu"));
    query.addBindValue(group);
    query.exec();
    QStringList result;
    while (query.next())
        result.append(query.value(0).toString());
    return result;
}

QVariant MenuFixture::stored(int group, const QString &code, const QString &column)
{
    // SQL cannot bind a column name, so it is written into the statement, while group and code are
    // bound as values.
    return m_backend->scalar(
        QStringLiteral("select %1 from gn_gmenu where cod_gusu = ? and cod_menu = ?").arg(column),
        {group, code});
}

void MenuFixture::openModule(const QString &user, MessageRecorder *messages)
{
    closeModule();
    // The user is signed in before the windows are created, so they open under that user.
    m_backend->signInGlobals(user);
    // A message at creation would wait for a person: it is a failure of the fixture instead.
    std::optional<MessageRecorder> recorder;
    // The pointer is only tested for null: a caller that passes its own recorder has it in place
    // already, and no second one is made here.
    if (!messages)
        recorder.emplace();
    createModuleObjects(nullptr);
    FrmGnGmenu->show();
    if (recorder && recorder->count() > 0)
        throw std::runtime_error("the module showed a message while opening: "
                                 + recorder->lastText().toStdString());
}

void MenuFixture::closeModule()
{
    // Also reached with nothing open, as on the first createDatabase of a fixture, so
    // freeModuleObjects has to accept that.
    freeModuleObjects();
}

QString treeText(const QTreeWidget *tree)
{
    QStringList nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        nodes.append(nodeText(tree->topLevelItem(i)));
    return nodes.join(QStringLiteral("; "));
}

// Looks at captions through all levels and returns the first match, or null; a caption used twice
// needs a search by code instead.
QTreeWidgetItem *findNode(const QTreeWidget *tree, const QString &caption)
{
    const QList<QTreeWidgetItem *> found
        = tree->findItems(caption, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

ModalAnswer::ModalAnswer(const QString &objectName, std::function<void(QWidget *modal)> answer)
    : m_timer(new QTimer)
{
    m_timer->setInterval(5);
    // A modal window runs its own event loop inside the call that opened it, and the timer still
    // fires there. The timer is also the context object, so the connection ends with it.
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [this, objectName, answer] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal->objectName() != objectName || !modal->isVisible())
            return;
        // Stopped before the answer runs, because an answer may open another modal window whose
        // event loop would fire this timer again. m_answered therefore says that the window was
        // met, not that the answer's checks passed.
        m_timer->stop();
        m_answered = true;
        answer(modal);
        // An answer that stopped short (a failed check) must not leave the test waiting.
        if (auto *dialog = qobject_cast<QDialog *>(modal); dialog && dialog->isVisible())
            dialog->reject();
    });
    m_timer->start();
}

ModalAnswer::~ModalAnswer()
{
    // Ends the polling even when no window came, so the lambda cannot run with a dangling this.
    delete m_timer;
}
