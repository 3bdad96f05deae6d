/*
 * Builds the fixture in steps that depend on one another: the backend starts first and supplies
 * the database, the server process is then started on that database, and teardown drops the server
 * before the backend it reads from.
 */
#include "tests/network/NetworkTestCase.h"

#include "platform/remote/grpc/GrpcAppServerClient.h"

#include <QTest>

void NetworkTestCase::startDatabase()
{
    rulfex::registerGrpcProtocol();
    m_backend = std::make_unique<TestBackend>(TestBackend::Kind::GrpcPostgres);
    QString error;
    QVERIFY2(m_backend->start(error), qPrintable(error));
    // The database outlives the backend's server: the insert below and later addUser() and exec()
    // calls still work on it.
    m_backend->stopServer();
    exec(QStringLiteral("INSERT INTO gn_gusua (cod_gusu, nom_gusu) VALUES (1, 'Ventas')"));
}

void NetworkTestCase::addMemberAndAuditor()
{
    QString error;
    QVERIFY2(m_backend->addUser(QStringLiteral("ana"), 1, false, error), qPrintable(error));
    QVERIFY2(m_backend->addUser(QStringLiteral("audi"), 1, true, error), qPrintable(error));
}

void NetworkTestCase::startServer()
{
    m_server = std::make_unique<ServerProcess>(TestBackend::serverTool());
    QString error;
    QVERIFY2(m_server->start(m_backend->database(), 0, error), qPrintable(error));
}

void NetworkTestCase::stopAll()
{
    // A failed startup can leave m_server null, so it is tested before its log is read.
    if (m_server && QTest::currentTestFailed())
        qWarning().noquote() << m_server->log().right(4000);
    m_server.reset();
    m_backend.reset();
}

std::unique_ptr<MenuDesk> NetworkTestCase::desk(const QString &user) const
{
    return std::make_unique<MenuDesk>(m_server->address(), user, m_backend->password(user));
}

void NetworkTestCase::exec(const QString &statement)
{
    QString error;
    QVERIFY2(m_backend->exec(statement, &error), qPrintable(error));
}
