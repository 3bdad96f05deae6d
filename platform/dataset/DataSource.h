#pragma once

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DatasetExport.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace rulfex {

// Links data-aware controls and handlers to a dataset: it passes on the dataset's data-change and
// state-change notifications.
class RULFEX_DATASET_EXPORT DataSource : public QObject
{
    Q_OBJECT
public:
    explicit DataSource(QObject *parent = nullptr);

    ClientDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(ClientDataSet *dataSet);
    DataSetState State() const;

    // `field` is nullptr for a change of the current row.
    std::function<void(DataSource &sender, Field *field)> OnDataChange;

Q_SIGNALS:
    void dataChanged(rulfex::Field *field);
    void stateChanged();
    void dataSetChanged();

private:
    QPointer<ClientDataSet> m_dataSet;
    QMetaObject::Connection m_dataConnection;
    QMetaObject::Connection m_stateConnection;
};

} // namespace rulfex
