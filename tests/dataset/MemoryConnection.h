#pragma once

#include "platform/dataset/RemoteConnection.h"

#include <QList>
#include <QString>

// A server that keeps one table in memory. It answers every request with all of its rows, stores
// the changes it is sent, and can be told to refuse the next request with a message.
class MemoryConnection : public rulfex::RemoteConnection
{
    Q_OBJECT
public:
    using rulfex::RemoteConnection::RemoteConnection;

    rulfex::DataPacket getRecords(const QString &providerName,
                                  const QString &commandText,
                                  const rulfex::ParamList &params) override;
    void applyUpdate(const QString &providerName, const rulfex::RowChange &change) override;

    // The next getRecords or applyUpdate throws rulfex::Exception with this message.
    void refuseNext(const QString &message) { m_refusal = message; }

    rulfex::DataPacket table;

    // What the last requests carried.
    QString lastProvider;
    QString lastCommand;
    rulfex::ParamList lastParams;
    QList<rulfex::RowChange> changes; // the changes stored, in order
    int requests = 0;

private:
    void refuseIfAsked();
    int rowMatching(const QVariantList &values) const;

    QString m_refusal;
};
