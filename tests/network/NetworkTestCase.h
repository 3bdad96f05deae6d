#pragma once

// What the network tests share: a throwaway PostgreSQL database with the menu schema and group 1,
// served by one rulfex-server process of the test's own (it can watch, kill and restart it).

#include "tests/network/MenuDesk.h"
#include "tests/support/ServerProcess.h"
#include "tests/support/TestBackend.h"

#include <QObject>

#include <memory>

class NetworkTestCase : public QObject
{
protected:
    // The database with group 1, before any user is added; its backend's own server is stopped.
    void startDatabase();
    // Group 1's member "ana" and its auditor "audi", whom the tests sign in as.
    void addMemberAndAuditor();
    // The test's server process on the database, once the fixture rows are in.
    void startServer();
    // In cleanupTestCase(): the server's log is shown when a test failed.
    void stopAll();

    std::unique_ptr<MenuDesk> desk(const QString &user) const;
    void exec(const QString &statement);

    std::unique_ptr<TestBackend> m_backend;
    std::unique_ptr<ServerProcess> m_server;
};
