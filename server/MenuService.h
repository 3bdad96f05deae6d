#pragma once

// The menu application server "ZGnGmenu.ZGnGmenuDmr": logins against gn_usuar, one session per
// signed-in user, the providers' checked reads, the menu provider's row changes and the method
// BuscarPathProgramaArreglo. A session holds its token's facts only: each call leases a database
// connection from the service's pool, a reading one for reads and a writing one for changes.

#include "server/LoginThrottle.h"
#include "server/MenuRowApply.h"
#include "server/ServerExport.h"
#include "server/SessionLimits.h"
#include "server/Storage.h"
#include "server/StoragePool.h"

#include "platform/remote/AppServer.h"

namespace rulfex::server {

class RULFEX_SERVER_EXPORT MenuService final : public AppService
{
public:
    // `server` names the database (see openStorage); it must exist and open now. Every session's
    // client statements are read within `limits`.
    // `clock` (milliseconds since the epoch) times the waits after failed logins; `sessionLimits`
    // caps the sessions this process keeps open; `poolSizes` bounds its database connections.
    explicit MenuService(QString server,
                         const ReadLimits &limits = {},
                         const LoginPolicy &loginPolicy = {},
                         LoginThrottle::Clock clock = {},
                         const SessionLimits &sessionLimits = {},
                         const PoolSizes &poolSizes = {});
    ~MenuService() override;

    std::unique_ptr<AppSession>
    login(const QString &user, const QString &password, Channel channel) override;
    // Over the network, failures of the user name and of `peer` make their next attempts wait.
    std::unique_ptr<AppSession> loginFrom(const QString &user,
                                          const QString &password,
                                          Channel channel,
                                          const QString &peer) override;

    const SessionCounter &sessions() const { return *m_sessions; }
    const StoragePool &pool() const { return *m_pool; }

private:
    QString m_server;
    ReadLimits m_limits;
    std::shared_ptr<StoragePool> m_pool;
    std::shared_ptr<SessionCounter> m_sessions;
    LoginThrottle m_throttle;
};

class MenuSession final : public AppSession
{
public:
    MenuSession(std::shared_ptr<StoragePool> pool,
                std::unique_ptr<SessionCounter::Place> place,
                LoginInfo info,
                qint64 credentialVersion);
    ~MenuSession() override;

    const LoginInfo &info() const override { return m_info; }
    DataPacket getRecords(const QString &providerName,
                          const QString &commandText,
                          const ParamList &params) override;
    ColumnPacket getRecordColumns(const QString &providerName,
                                  const QString &commandText,
                                  const ParamList &params) override;
    void applyUpdate(const QString &providerName, const RowChange &change) override;
    void callMethod(const QString &methodName, CallArgs &args) override;

private:
    void buscarPathProgramaArreglo(Storage &storage, CallArgs &args);
    // Throws SessionEnded when the user was disabled or deleted or the password changed.
    void requireValidSession(Storage &storage) const;
    Storage::SideCheck accessCheck() const;
    SessionGuard writeGuard() const;
    void requireValidUserRow(const RowView *row) const;

    std::shared_ptr<StoragePool> m_pool;
    std::unique_ptr<SessionCounter::Place> m_place;
    LoginInfo m_info;
    qint64 m_credentialVersion;
};

} // namespace rulfex::server
