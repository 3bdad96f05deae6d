#pragma once

#include "framework/FrameworkExport.h"
#include "platform/dataset/RemoteConnection.h"
#include "platform/remote/AppServer.h"

#include <memory>

// The connection component of the base form: it opens the binding that the login globals name
// (gStProtocolo, gStParSrv, gStAliasCnx), signs in with gStParUsu / gStParPas and fills the user's
// login globals from the answer. Datasets whose RemoteServer it is reach their providers through
// it; the server's methods are called late-bound by name through AppServerCall.
class RULFEX_FRAMEWORK_EXPORT SDCOMConnection : public rulfex::RemoteConnection
{
    Q_OBJECT
public:
    explicit SDCOMConnection(QObject *parent = nullptr);
    ~SDCOMConnection() override;

    const QString &ServerGUID() const { return m_serverGuid; }
    void setServerGUID(const QString &guid) { m_serverGuid = guid; }
    const QString &ServerName() const { return m_serverName; }
    void setServerName(const QString &name) { m_serverName = name; }

    // Opens the binding and signs in; throws rulfex::Exception when either fails.
    void Open();
    void Close();
    bool Connected() const { return m_client != nullptr; }
    const rulfex::LoginInfo &LoginInfo() const { return m_loginInfo; }

    // A late-bound call of a server method; by-reference arguments are written back.
    void AppServerCall(const QString &methodName, rulfex::CallArgs &args);

    rulfex::DataPacket getRecords(const QString &providerName,
                                  const QString &commandText,
                                  const rulfex::ParamList &params) override;
    void applyUpdate(const QString &providerName, const rulfex::RowChange &change) override;

private:
    rulfex::AppServerClient &client();

    QString m_serverGuid;
    QString m_serverName;
    std::unique_ptr<rulfex::AppServerClient> m_client;
    rulfex::LoginInfo m_loginInfo;
};
