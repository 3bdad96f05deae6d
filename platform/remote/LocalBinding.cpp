#include "platform/remote/LocalBinding.h"

namespace rulfex {

LocalAppServerClient::LocalAppServerClient(std::shared_ptr<AppService> service)
    : m_service(std::move(service))
{
}

LocalAppServerClient::~LocalAppServerClient() = default;

LoginInfo LocalAppServerClient::login(const QString &user, const QString &password)
{
    m_session.reset();
    m_session = m_service->login(user, password, Channel::InProcess);
    return m_session->info();
}

AppSession &LocalAppServerClient::session()
{
    if (!m_session)
        throw Exception(
            QStringLiteral("No hay una sesión abierta con el servidor de aplicaciones."));
    return *m_session;
}

DataPacket LocalAppServerClient::getRecords(const QString &providerName,
                                            const QString &commandText,
                                            const ParamList &params)
{
    return session().getRecords(providerName, commandText, params);
}

void LocalAppServerClient::applyUpdate(const QString &providerName, const RowChange &change)
{
    session().applyUpdate(providerName, change);
}

void LocalAppServerClient::callMethod(const QString &methodName, CallArgs &args)
{
    CallArgs copy = args;
    session().callMethod(methodName, copy);
    for (qsizetype i = 0; i < args.size() && i < copy.size(); ++i) {
        if (args[i].byRef)
            args[i].value = copy[i].value;
    }
}

} // namespace rulfex
