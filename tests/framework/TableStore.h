#pragma once

#include "platform/dataset/RemoteConnection.h"
#include "platform/remote/AppServer.h"

#include <QHash>
#include <QList>
#include <QString>

#include <memory>

// Tables kept in memory by provider name, for the tests of the forms and controls. Every request
// for records answers the whole table; changes are stored as a server stores them.
struct TableStore
{
    QHash<QString, rulfex::DataPacket> tables;
    QList<rulfex::RowChange> changes;
    QString refuseNext; // the next request throws this message

    rulfex::DataPacket records(const QString &provider);
    void apply(const QString &provider, const rulfex::RowChange &change);

    // gn_gusua with three groups: 1 Administradores, 2 Ventas, 3 Auditoría.
    static rulfex::DataPacket userGroups();

private:
    void refuseIfAsked();
};

// A connection straight to a store.
class StoreConnection : public rulfex::RemoteConnection
{
    Q_OBJECT
public:
    explicit StoreConnection(TableStore &store, QObject *parent = nullptr)
        : rulfex::RemoteConnection(parent)
        , m_store(store)
    {
    }

    rulfex::DataPacket getRecords(const QString &providerName,
                                  const QString &commandText,
                                  const rulfex::ParamList &params) override;
    void applyUpdate(const QString &providerName, const rulfex::RowChange &change) override;

private:
    TableStore &m_store;
};

// An application server over a store, registered as an in-process server class. It signs in
// `user` with `password` and answers as `login` says.
class StoreService : public rulfex::AppService
{
public:
    StoreService(std::shared_ptr<TableStore> store, rulfex::LoginInfo login, QString password);

    std::unique_ptr<rulfex::AppSession>
    login(const QString &user, const QString &password, rulfex::Channel channel) override;

    // Registers a service under `serverName` that every connection to it reaches.
    static void registerAs(const QString &serverName, std::shared_ptr<StoreService> service);

    QList<QString> calledMethods;

private:
    std::shared_ptr<TableStore> m_store;
    rulfex::LoginInfo m_login;
    QString m_password;
};
