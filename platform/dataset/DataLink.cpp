/*
 * Relays a data source's signals to whoever holds the link. Changing the source drops the old
 * connections, makes new ones and then announces the change, so listeners already read the new
 * dataset.
 */
#include "platform/dataset/DataLink.h"

namespace rulfex {

DataLink::DataLink(QObject *parent)
    : QObject(parent)
{
}

void DataLink::setDataSource(DataSource *dataSource)
{
    // Setting the same source again is silent and does not double the connections.
    if (dataSource == m_dataSource)
        return;
    unsubscribe();
    m_dataSource = dataSource;
    if (dataSource) {
        m_connections
            << connect(dataSource, &DataSource::dataChanged, this, &DataLink::dataChanged)
            << connect(dataSource, &DataSource::stateChanged, this, &DataLink::stateChanged)
            << connect(dataSource, &DataSource::dataSetChanged, this, &DataLink::dataSetChanged)
            // By now the source can no longer be read: its users see no dataset.
            << connect(dataSource, &QObject::destroyed, this, [this] {
                   unsubscribe();
                   Q_EMIT dataSetChanged();
               });
    }
    Q_EMIT dataSetChanged();
}

ClientDataSet *DataLink::dataSet() const
{
    // The guarded pointer becomes null when the source is destroyed, so this gives nullptr then.
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

bool DataLink::editing() const
{
    const ClientDataSet *data = dataSet();
    return data && (data->State() == DataSetState::Edit || data->State() == DataSetState::Insert);
}

void DataLink::unsubscribe()
{
    // The const view keeps the loop from detaching the shared list.
    for (const QMetaObject::Connection &c : std::as_const(m_connections))
        disconnect(c);
    m_connections.clear();
}

} // namespace rulfex
