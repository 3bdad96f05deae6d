#pragma once

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/DatasetExport.h"

#include <QObject>

namespace rulfex {

// What a client dataset needs of the connection that serves its provider. Both calls are
// synchronous and throw rulfex::Exception with the server's message when the server refuses.
class RULFEX_DATASET_EXPORT RemoteConnection : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~RemoteConnection() override;

    virtual DataPacket
    getRecords(const QString &providerName, const QString &commandText, const ParamList &params)
        = 0;
    // Returns only once the server has stored the change.
    virtual void applyUpdate(const QString &providerName, const RowChange &change) = 0;
};

} // namespace rulfex
