#pragma once

// A menu database made by `rulfex-server init` behind a real application server (in process on a
// SQLite file, or rulfex-server on PostgreSQL with RULFEX_TEST_BACKEND=pg), with rows written by
// the test itself; and the module's four windows opened on it as the host opens them.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

class TestBackend;

class MessageRecorder;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

struct MenuRow
{
    QString code;
    QString name;
    QString parent;
    QVariant program; // null for management areas and submenus
};
Q_DECLARE_METATYPE(MenuRow)
using MenuRows = QList<MenuRow>;
Q_DECLARE_METATYPE(MenuRows)

// Three areas, two submenus under the second and a program under the first of them (PED01).
MenuRows sampleMenu();

class MenuFixture
{
public:
    MenuFixture();
    ~MenuFixture();
    MenuFixture(const MenuFixture &) = delete;
    MenuFixture &operator=(const MenuFixture &) = delete;

    // A new database: users OPERA (may change menus) and AUDITOR (browses only), groups 1
    // ADMINISTRADORES and 2 VENTAS, the modules 10 VENTAS and 20 COMPRAS with a few programs, and
    // no menu rows. Throws std::runtime_error when the database cannot be made.
    void createDatabase(const QString &name);
    QString databasePath() const;

    void exec(const QString &statement, const QVariantList &values = {});
    void addGroup(int group, const QString &name);
    void addRows(int group, const MenuRows &rows);
    void addRow(int group, const MenuRow &row) { addRows(group, {row}); }
    // `count` children of `parent`, segments first..first+count-1, in one transaction.
    void addChildren(int group, const QString &parent, int first, int count);

    // Stored codes of the group, in code order; one column of one row (QVariant() when missing).
    QStringList codes(int group);
    QVariant stored(int group, const QString &code, const QString &column);

    // The module's windows on this database, signed in as `user`; closed again in reverse order.
    // A message shown while they open is a failure, unless `messages` is given to take it.
    void openModule(const QString &user = QStringLiteral("OPERA"),
                    MessageRecorder *messages = nullptr);
    void closeModule();

private:
    QSqlDatabase db() const;

    std::unique_ptr<TestBackend> m_backend;
};

// The tree as text: "CAPTION{normal,selected}" per node, children in parentheses, siblings
// separated by "; ".
QString treeText(const QTreeWidget *tree);
QTreeWidgetItem *findNode(const QTreeWidget *tree, const QString &caption);

// Answers the next modal window that opens while it lives, as a person would: it polls from the
// event loop and runs `answer` once on the window whose objectName is `objectName`.
class ModalAnswer
{
public:
    explicit ModalAnswer(const QString &objectName, std::function<void(QWidget *modal)> answer);
    ~ModalAnswer();
    ModalAnswer(const ModalAnswer &) = delete;
    ModalAnswer &operator=(const ModalAnswer &) = delete;

    bool answered() const { return m_answered; }

private:
    QTimer *m_timer;
    bool m_answered = false;
};
