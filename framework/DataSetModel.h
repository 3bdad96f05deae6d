#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QAbstractTableModel>
#include <QPointer>

namespace rulfex {

class DataLink;

// The rows of a data source's dataset as a table, one column per shown field, headed by the
// field's display label. It reads the rows without moving the dataset, follows every move, open,
// close, post and delete, and shows the row being edited with its pending values. A row being
// inserted is not shown until it is posted.
class RULFEX_FORMS_EXPORT DataSetModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit DataSetModel(QObject *parent = nullptr);

    rulfex::DataSource *dataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    // The names of the fields to show, in order; all of the dataset's fields when empty. Names
    // that the open dataset lacks are left out.
    const QStringList &columns() const { return m_columns; }
    void setColumns(const QStringList &fieldNames);

    rulfex::Field *fieldAt(int column) const;
    // The model row of the dataset's current row; -1 when there is none or a row is inserted.
    int currentRow() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The text a cell shows for a value of the given field.
    static QString displayText(const QVariant &value, rulfex::FieldType type);

Q_SIGNALS:
    // The dataset's current row moved (or the rows were reloaded).
    void currentRowChanged(int row);

private:
    rulfex::ClientDataSet *dataSet() const;
    QList<QPointer<rulfex::Field>> resolveFields() const;
    void onDataChanged(rulfex::Field *field);
    void onRowsChanged();
    void reload();

    DataLink *m_link;
    QStringList m_columns;
    QList<QPointer<rulfex::Field>> m_fields;
    int m_rowCount = 0;
};

} // namespace rulfex
