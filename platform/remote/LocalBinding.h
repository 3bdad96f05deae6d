#pragma once

#include "platform/remote/AppServer.h"

namespace rulfex {

// The in-process binding: the server class runs inside this process on the database that the
// target names. Values are passed as copies, as they would cross a process boundary.
class LocalAppServerClient final : public AppServerClient
{
public:
    explicit LocalAppServerClient(std::shared_ptr<AppService> service);
    ~LocalAppServerClient() override;

    LoginInfo login(const QString &user, const QString &password) override;
    DataPacket getRecords(const QString &providerName,
                          const QString &commandText,
                          const ParamList &params) override;
    void applyUpdate(const QString &providerName, const RowChange &change) override;
    void callMethod(const QString &methodName, CallArgs &args) override;

private:
    AppSession &session();

    std::shared_ptr<AppService> m_service;
    std::unique_ptr<AppSession> m_session;
};

} // namespace rulfex
