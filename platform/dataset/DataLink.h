#pragma once

// What a data-aware user (a control, a grid's model, a navigator) holds to follow a data source:
// the one subscription to the source's notifications, made and undone in one place.

#include "platform/dataset/DataSource.h"
#include "platform/dataset/DatasetExport.h"

#include <QObject>
#include <QPointer>

namespace rulfex {

// Follows the data source it is given, and the source's dataset, and passes on what happens
// there. These signals are the only points where a bound user hears of its data, so a dataset
// that holds its controls back (DisableControls) holds back all of them here.
class RULFEX_DATASET_EXPORT DataLink : public QObject
{
    Q_OBJECT
public:
    explicit DataLink(QObject *parent = nullptr);

    DataSource *dataSource() const { return m_dataSource; }
    // Follows `dataSource` from now on (nullptr: none) and tells it by dataSetChanged.
    void setDataSource(DataSource *dataSource);
    // The source's dataset; nullptr without a source or a dataset.
    ClientDataSet *dataSet() const;
    // Whether the dataset is inserting or editing a row.
    bool editing() const;

Q_SIGNALS:
    // A field's value changed (`field`), or the current row moved or the rows were read again
    // (nullptr).
    void dataChanged(rulfex::Field *field);
    // The dataset's state changed: opened, closed, editing, inserting, browsing.
    void stateChanged();
    // The source now shows another dataset, the link another source, or the source is gone.
    void dataSetChanged();

private:
    void unsubscribe();

    QPointer<DataSource> m_dataSource;
    QList<QMetaObject::Connection> m_connections;
};

} // namespace rulfex
