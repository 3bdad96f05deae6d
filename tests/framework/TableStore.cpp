/*
 * Answers dataset requests from tables held in memory and writes row changes back into them.
 * Requests arrive through a connection that refers to the store directly, or through a session
 * handed out by a login; both forward to the same two store methods, one that reads and one that
 * changes. Each of those methods first checks for a refusal set by the test, so a refused change
 * leaves the tables and the change log as they were. A session shares ownership of the store but
 * writes method names into its service's own list, so the service has to outlive its sessions.
 */
#include "TableStore.h"

#include "platform/dataset/Exception.h"

using rulfex::FieldType;

rulfex::DataPacket TableStore::userGroups()
{
    rulfex::DataPacket packet;
    packet.fields = {{QStringLiteral("cod_gusu"), FieldType::Integer, 0, true},
                     {QStringLiteral("nom_gusu"), FieldType::String, 40, false}};
    packet.rows = {{1, QStringLiteral("Administradores")},
                   {2, QStringLiteral("Ventas")},
                   {3, QStringLiteral("Auditoría")}};
    return packet;
}

void TableStore::refuseIfAsked()
{
    // An empty text means no refusal is set, so a refusal always needs some message.
    if (refuseNext.isEmpty())
        return;
    // Copied and cleared before the throw, so the refusal works once and a repeated request goes
    // through.
    const QString message = refuseNext;
    refuseNext.clear();
    throw rulfex::Exception(message);
}

rulfex::DataPacket TableStore::records(const QString &provider)
{
    refuseIfAsked();
    // Checked first because value() would answer an unknown name with an empty packet instead of
    // an error.
    if (!tables.contains(provider))
        throw rulfex::Exception(QStringLiteral("Proveedor desconocido: %1").arg(provider));
    return tables.value(provider);
}

void TableStore::apply(const QString &provider, const rulfex::RowChange &change)
{
    refuseIfAsked();
    QList<QVariantList> &rows = tables[provider].rows;
    // The row is found by comparing all its old values, not its key. If the stored row is {2,
    // "Mercadeo"} and the change still carries {2, "Ventas"}, indexOf gives -1 and the change is
    // refused. Inserts have no old row and skip the search.
    const qsizetype at
        = change.kind == rulfex::ChangeKind::Insert ? -1 : rows.indexOf(change.oldValues);
    if (change.kind != rulfex::ChangeKind::Insert && at < 0)
        throw rulfex::Exception(QStringLiteral("El registro fue cambiado por otro usuario"));
    switch (change.kind) {
    case rulfex::ChangeKind::Insert:
        rows.append(change.newValues);
        break;
    case rulfex::ChangeKind::Modify:
        rows[at] = change.newValues;
        break;
    case rulfex::ChangeKind::Delete:
        rows.removeAt(at);
        break;
    }
    // Reached after the change took effect, so refused changes are not logged.
    changes.append(change);
}

rulfex::DataPacket
StoreConnection::getRecords(const QString &providerName, const QString &, const rulfex::ParamList &)
{
    return m_store.records(providerName);
}

void StoreConnection::applyUpdate(const QString &providerName, const rulfex::RowChange &change)
{
    m_store.apply(providerName, change);
}

namespace {

class StoreSession : public rulfex::AppSession
{
public:
    StoreSession(std::shared_ptr<TableStore> store, rulfex::LoginInfo info, QList<QString> &calls)
        : m_store(std::move(store))
        , m_info(std::move(info))
        , m_calls(calls)
    {
    }

    const rulfex::LoginInfo &info() const override { return m_info; }
    rulfex::DataPacket
    getRecords(const QString &provider, const QString &, const rulfex::ParamList &) override
    {
        return m_store->records(provider);
    }
    void applyUpdate(const QString &provider, const rulfex::RowChange &change) override
    {
        m_store->apply(provider, change);
    }
    void callMethod(const QString &methodName, rulfex::CallArgs &) override
    {
        m_calls.append(methodName);
    }

private:
    std::shared_ptr<TableStore> m_store;
    rulfex::LoginInfo m_info;
    QList<QString> &m_calls;
};

} // namespace

StoreService::StoreService(std::shared_ptr<TableStore> store,
                           rulfex::LoginInfo login,
                           QString password)
    : m_store(std::move(store))
    , m_login(std::move(login))
    , m_password(std::move(password))
{
}

std::unique_ptr<rulfex::AppSession>
StoreService::login(const QString &user, const QString &password, rulfex::Channel)
{
    if (user != m_login.userCode || password != m_password)
        throw rulfex::Exception(QStringLiteral("Usuario o contraseña no válidos"));
    return std::make_unique<StoreSession>(m_store, m_login, calledMethods);
}

void StoreService::registerAs(const QString &serverName, std::shared_ptr<StoreService> service)
{
    // The captured pointer keeps the service alive for as long as the registration holds this
    // function.
    rulfex::registerServerClass(serverName,
                                [service](const QString &, const QString &) { return service; });
}
