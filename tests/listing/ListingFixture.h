#pragma once

#include <memory>

// A menu database on a real SQLite file made by `rulfex-server init`, holding the groups the
// listing tests print, and the module's objects opened on it as the entry point creates them.

#include <QByteArray>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <functional>

class QTimer;
class QWidget;

class TestBackend;

class ListingFixture
{
public:
    // The groups of the fixture, each with its own kind of menu.
    static constexpr int GroupAdmin = 1; // areas, submenus and programs
    static constexpr int GroupAreas = 2; // areas and submenus only
    static constexpr int GroupEmpty = 3; // no nodes
    static constexpr int GroupLong = 4; // long enough to fill more than two pages
    static constexpr int GroupCount = 4;
    static constexpr int LongGroupNodes = 110;

    // A company name that does not fit one line of the header.
    static QString companyName();
    static constexpr double CompanyNit = 900123456;

    ListingFixture();
    ~ListingFixture();
    ListingFixture(const ListingFixture &) = delete;
    ListingFixture &operator=(const ListingFixture &) = delete;

    // A new database with the users OPERA (may change menus) and AUDITOR, the four groups, the
    // default company with its logo, and the program catalogue. Throws std::runtime_error.
    void createDatabase();
    QString databasePath() const;
    const QTemporaryDir &folder() const { return m_dir; }

    void exec(const QString &statement, const QVariantList &values = {});
    // The codes of a group's nodes in the listing's order: by parent code, then code.
    QStringList listedCodes(int group);
    QStringList groupNames();

    // The data module, main form, capture dialogs and banded report on this database, signed in
    // as `user`; freed again in the unload order.
    void openModule(const QString &user = QStringLiteral("OPERA"));
    void closeModule();

private:
    QSqlDatabase db() const;
    void addMenuRow(int group,
                    const QString &code,
                    const QString &name,
                    const QString &parent,
                    const QVariant &program = QVariant());

    QTemporaryDir m_dir;
    std::unique_ptr<TestBackend> m_backend;
};

// Runs `answer` on the next modal window to open, polled from the event loop; gives up (answer
// not called) after 30 seconds. Deleting the returned timer stops the wait.
QPointer<QTimer> whenModal(std::function<void(QWidget *modal)> answer);

// Runs a program to its end; returns its exit code (-1 when it could not run) and its output.
int runProgram(const QString &program,
               const QStringList &arguments,
               QByteArray *out = nullptr,
               QByteArray *err = nullptr,
               int timeoutMs = 120000);
