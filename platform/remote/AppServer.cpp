#include "platform/remote/AppServer.h"
#include "platform/remote/LocalBinding.h"

#include <QHash>
#include <QMutex>

namespace rulfex {

SessionEnded::~SessionEnded() = default;
ServerUnreachable::~ServerUnreachable() = default;
AppSession::~AppSession() = default;

ColumnPacket AppSession::getRecordColumns(const QString &providerName,
                                          const QString &commandText,
                                          const ParamList &params)
{
    return columnPacketOf(getRecords(providerName, commandText, params));
}
AppService::~AppService() = default;
AppServerClient::~AppServerClient() = default;

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QString, ServiceFactory> serverClasses; // keyed by lower-case program identifier
    QHash<QString, ProtocolFactory> protocols; // keyed by lower-case protocol
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

void registerServerClass(const QString &serverName, ServiceFactory factory)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.serverClasses.insert(serverName.toLower(), std::move(factory));
}

void unregisterServerClass(const QString &serverName)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.serverClasses.remove(serverName.toLower());
}

void registerProtocol(const QString &protocol, ProtocolFactory factory)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.protocols.insert(protocol.toLower(), std::move(factory));
}

std::unique_ptr<AppServerClient> connectAppServer(const ConnectionTarget &target)
{
    const QString protocol = target.protocol.trimmed().toLower();
    Registry &r = registry();
    if (protocol == QLatin1String("local") || protocol.isEmpty()) {
        ServiceFactory factory;
        {
            QMutexLocker lock(&r.mutex);
            factory = r.serverClasses.value(target.serverName.toLower());
        }
        if (!factory)
            throw Exception(QStringLiteral("El servidor de aplicaciones \"%1\" no está registrado.")
                                .arg(target.serverName));
        return std::make_unique<LocalAppServerClient>(factory(target.server, target.alias));
    }
    ProtocolFactory factory;
    {
        QMutexLocker lock(&r.mutex);
        factory = r.protocols.value(protocol);
    }
    if (!factory)
        throw Exception(
            QStringLiteral("Protocolo de conexión desconocido: \"%1\".").arg(target.protocol));
    return factory(target);
}

} // namespace rulfex
