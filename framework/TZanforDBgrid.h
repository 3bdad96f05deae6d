#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QTableView>

namespace rulfex {
class DataSetModel;
}

// The data grid of the forms: the rows of the data source's dataset, one column per field of
// `Columns` (all fields when it is empty), headed by each field's display label. Selecting a row
// makes it the dataset's current row, and every move of the dataset selects its row. The grid only
// shows: rows are changed through the navigator and the edits.
class RULFEX_FORMS_EXPORT TZanforDBgrid : public QTableView
{
    Q_OBJECT
    Q_PROPERTY(QStringList Columns READ Columns WRITE setColumns)
public:
    explicit TZanforDBgrid(QWidget *parent = nullptr);
    ~TZanforDBgrid() override;

    rulfex::DataSource *DataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    QStringList Columns() const;
    void setColumns(const QStringList &fieldNames);

    rulfex::DataSetModel *dataSetModel() const { return m_model; }

private:
    void selectCurrentRow(int row);
    void onCurrentChanged(const QModelIndex &current);
    void fitColumns();

    rulfex::DataSetModel *m_model;
    bool m_following = false; // selecting the row the dataset moved to
};
