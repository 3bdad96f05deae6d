#include "framework/SDCOMConnection.h"
#include "framework/Ugnnrmse.h"

#include "platform/dataset/Exception.h"
#include "platform/remote/AppServer.h"

#include <QFile>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>
#include <mutex>

namespace {

// The directory this library was loaded from: the network binding is installed beside it.
QString ownDirectory()
{
    Dl_info info {};
    if (dladdr(reinterpret_cast<const void *>(&ownDirectory), &info) == 0 || !info.dli_fname)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath();
}

// The network bindings bring gRPC and protobuf, which cost every process tens of milliseconds to
// load; a session on the local protocol never needs them. Each network protocol is therefore
// registered as a loader: the first connection over it loads its binding, which registers its own
// factory in its place, and goes on through that one.
void registerBindingLoader(const QString &protocol, const char *library, const char *entry)
{
    rulfex::registerProtocol(protocol, [=](const rulfex::ConnectionTarget &target) {
        QLibrary binding(ownDirectory() + QLatin1Char('/') + QLatin1String(library));
        using Register = void (*)();
        const auto registerBinding = reinterpret_cast<Register>(binding.resolve(entry));
        if (!registerBinding)
            throw rulfex::Exception(
                QStringLiteral("No se pudo cargar el enlace de red del protocolo %1: %2")
                    .arg(protocol, binding.errorString()));
        registerBinding();
        return rulfex::connectAppServer(target);
    });
}

void registerBindingLoaders()
{
    registerBindingLoader(
        QStringLiteral("grpc"), RULFEX_GRPC_BINDING, "rulfex_register_grpc_protocol");
    registerBindingLoader(
        QStringLiteral("tcp"), RULFEX_TCP_BINDING, "rulfex_register_tcp_protocol");
}

} // namespace

SDCOMConnection::SDCOMConnection(QObject *parent)
    : rulfex::RemoteConnection(parent)
{
    static std::once_flag registered;
    std::call_once(registered, registerBindingLoaders);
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
