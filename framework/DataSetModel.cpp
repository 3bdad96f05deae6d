/*
 * Presents a dataset's rows to Qt views as a read-only table, using a data link for both access
 * and notifications. The resolved fields and the row count are cached, and views are told of a
 * change in either through a model reset. Notifications that leave both alone only repaint cells,
 * and row moves are passed on as a signal of their own.
 */
#include "framework/DataSetModel.h"

#include "platform/dataset/DataLink.h"

#include <QDateTime>

namespace rulfex {

DataSetModel::DataSetModel(QObject *parent)
    : QAbstractTableModel(parent)
    , m_link(new DataLink(this))
{
    connect(m_link, &DataLink::dataChanged, this, &DataSetModel::onDataChanged);
    connect(m_link, &DataLink::stateChanged, this, &DataSetModel::onRowsChanged);
    connect(m_link, &DataLink::dataSetChanged, this, &DataSetModel::reload);
}

rulfex::DataSource *DataSetModel::dataSource() const
{
    return m_link->dataSource();
}

void DataSetModel::setDataSource(rulfex::DataSource *dataSource)
{
    m_link->setDataSource(dataSource);
}

void DataSetModel::setColumns(const QStringList &fieldNames)
{
    m_columns = fieldNames;
    reload();
}

rulfex::ClientDataSet *DataSetModel::dataSet() const
{
    return m_link->dataSet();
}

// Null for a column out of range, and also for a field destroyed since the last reload, because
// the cache holds guarded pointers.
rulfex::Field *DataSetModel::fieldAt(int column) const
{
    return column >= 0 && column < m_fields.size() ? m_fields.at(column).data() : nullptr;
}

int DataSetModel::currentRow() const
{
    const rulfex::ClientDataSet *data = dataSet();
    if (!data || !data->Active() || data->State() == rulfex::DataSetState::Insert)
        return -1;
    // RecNo counts from 1, so record 3 is row 2. A record beyond the cached count gives -1 until
    // the cache catches up.
    const int row = data->RecNo() - 1;
    return row < m_rowCount ? row : -1;
}

QList<QPointer<rulfex::Field>> DataSetModel::resolveFields() const
{
    QList<QPointer<rulfex::Field>> fields;
    const rulfex::ClientDataSet *data = dataSet();
    if (!data || !data->Active())
        return fields;
    if (m_columns.isEmpty()) {
        for (rulfex::Field *field : data->Fields()) {
            // Fields with a negative Index are left out, here and in the named list below.
            if (field->Index() >= 0)
                fields.append(field);
        }
        return fields;
    }
    for (const QString &name : m_columns) {
        rulfex::Field *field = data->FindField(name);
        if (field && field->Index() >= 0)
            fields.append(field);
    }
    return fields;
}

void DataSetModel::reload()
{
    // Fields and count change only between the begin and end calls, so views never see a
    // half-updated shape. The signal comes last, when the row it names can already be looked up in
    // the new model.
    beginResetModel();
    m_fields = resolveFields();
    const rulfex::ClientDataSet *data = dataSet();
    m_rowCount = data ? data->RecordCount() : 0;
    endResetModel();
    Q_EMIT currentRowChanged(currentRow());
}

// A move, an open or close, a post, a cancel or a delete: the rows are read again when their
// number or the fields changed, and only repainted otherwise.
void DataSetModel::onRowsChanged()
{
    const rulfex::ClientDataSet *data = dataSet();
    const int rows = data ? data->RecordCount() : 0;
    // Fields are compared by object, not by name: if a reopened dataset has new field objects, the
    // model reloads even with the same number of rows.
    if (rows != m_rowCount || resolveFields() != m_fields) {
        reload();
        return;
    }
    // Without this check an empty table would build its corner indexes from row or column -1.
    if (m_rowCount > 0 && !m_fields.isEmpty())
        Q_EMIT dataChanged(index(0, 0), index(m_rowCount - 1, int(m_fields.size()) - 1));
    Q_EMIT currentRowChanged(currentRow());
}

void DataSetModel::onDataChanged(rulfex::Field *field)
{
    // A null field means the change is not tied to a single one, so the whole table is checked.
    if (!field) {
        onRowsChanged();
        return;
    }
    const int row = currentRow();
    const int column = int(m_fields.indexOf(field));
    // Nothing is repainted while a row is being inserted, or when the field has no column here.
    if (row >= 0 && column >= 0)
        Q_EMIT dataChanged(index(row, column), index(row, column));
}

int DataSetModel::rowCount(const QModelIndex &parent) const
{
    // A table has no child rows, so any valid parent gets 0.
    return parent.isValid() ? 0 : m_rowCount;
}

int DataSetModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant DataSetModel::data(const QModelIndex &index, int role) const
{
    const rulfex::Field *field = fieldAt(index.column());
    const rulfex::ClientDataSet *data = dataSet();
    // The row is checked against the cached count, so a stale index from a view yields an empty
    // value instead of a read past the rows.
    if (!index.isValid() || !field || !data || index.row() >= m_rowCount)
        return {};
    if (role == Qt::TextAlignmentRole)
        return rulfex::isNumericType(field->DataType())
            ? QVariant(Qt::AlignRight | Qt::AlignVCenter)
            : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The row being edited shows what has been typed so far.
    const bool editedRow
        = data->State() == rulfex::DataSetState::Edit && index.row() == currentRow();
    // Edit role gets the raw value and display role the formatted text, both from this same
    // source.
    const QVariant value = editedRow ? field->Value() : data->ValueAt(index.row(), *field);
    if (role == Qt::EditRole)
        return value;
    return displayText(value, field->DataType());
}

QVariant DataSetModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section + 1;
    const rulfex::Field *field = fieldAt(section);
    return field ? field->DisplayLabel() : QVariant();
}

QString DataSetModel::displayText(const QVariant &value, rulfex::FieldType type)
{
    if (rulfex::isNullValue(value))
        return {};
    switch (type) {
    case rulfex::FieldType::DateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly midnight is taken as a pure date and hidden; 14:30 is shown as
        // 14:30:00 after the date.
        return dt.toString(dt.time() == QTime(0, 0) ? QStringLiteral("dd/MM/yyyy")
                                                    : QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    case rulfex::FieldType::Float:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 shows as 0.3.
        return QString::number(value.toDouble(), 'g', 15);
    case rulfex::FieldType::Blob:
        return QStringLiteral("(BLOB)");
    default:
        return value.toString();
    }
}

} // namespace rulfex
