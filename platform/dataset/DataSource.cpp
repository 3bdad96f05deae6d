/*
 * Forwards one dataset's notifications to its own listeners, so that the dataset can be swapped
 * without them reconnecting.
 */
#include "platform/dataset/DataSource.h"

namespace rulfex {

DataSource::DataSource(QObject *parent)
    : QObject(parent)
{
}

void DataSource::setDataSet(ClientDataSet *dataSet)
{
    if (dataSet == m_dataSet)
        return;
    // Read before the swap, to compare afterwards: replacing a dataset in Edit by another in Edit
    // announces only the new dataset, not a state change.
    const DataSetState before = State();
    disconnect(m_dataConnection);
    disconnect(m_stateConnection);
    m_dataSet = dataSet;
    if (dataSet) {
        m_dataConnection
            = connect(dataSet, &ClientDataSet::dataChanged, this, [this](Field *field) {
                  // Controls first, then the handler, so that it sees them up to date.
                  Q_EMIT dataChanged(field);
                  // Looked up at each notification, so a handler may be set or replaced after the
                  // dataset.
                  if (OnDataChange)
                      OnDataChange(*this, field);
              });
        m_stateConnection = connect(
            dataSet, &ClientDataSet::stateChanged, this, [this] { Q_EMIT stateChanged(); });
    }
    Q_EMIT dataSetChanged();
    if (State() != before)
        Q_EMIT stateChanged();
}

DataSetState DataSource::State() const
{
    return m_dataSet ? m_dataSet->State() : DataSetState::Inactive;
}

} // namespace rulfex
