#include "framework/SDCOMConnection.h"
#include "framework/Ugnnrmse.h"

#include "platform/remote/grpc/GrpcAppServerClient.h"

SDCOMConnection::SDCOMConnection(QObject *parent)
    : rulfex::RemoteConnection(parent)
{
    rulfex::registerGrpcProtocol();
}

SDCOMConnection::~SDCOMConnection() = default;

void SDCOMConnection::Open()
{
    Close();
    const rulfex::ConnectionTarget target {gStProtocolo, gStParSrv, gStAliasCnx, m_serverName};
    std::unique_ptr<rulfex::AppServerClient> client = rulfex::connectAppServer(target);
    m_loginInfo = client->login(gStParUsu, gStParPas);
    m_client = std::move(client);

    gStCodiUsua = m_loginInfo.userCode;
    gStPassUsua = gStParPas;
    gStCodiEmpr = m_loginInfo.companyCode.isEmpty() ? gStParEmp : m_loginInfo.companyCode;
    gStTipoUsuario = m_loginInfo.userType;
    gBoUsuaAudi = m_loginInfo.auditor;
}

void SDCOMConnection::Close()
{
    m_client.reset();
    m_loginInfo = {};
}

rulfex::AppServerClient &SDCOMConnection::client()
{
    if (!m_client)
        Open();
    return *m_client;
}

void SDCOMConnection::AppServerCall(const QString &methodName, rulfex::CallArgs &args)
{
    client().callMethod(methodName, args);
}

rulfex::DataPacket SDCOMConnection::getRecords(const QString &providerName,
                                               const QString &commandText,
                                               const rulfex::ParamList &params)
{
    return client().getRecords(providerName, commandText, params);
}

void SDCOMConnection::applyUpdate(const QString &providerName, const rulfex::RowChange &change)
{
    client().applyUpdate(providerName, change);
}
