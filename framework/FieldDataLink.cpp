#include "framework/FieldDataLink.h"
#include "platform/dataset/Exception.h"

FieldDataLink::FieldDataLink(QObject *parent)
    : QObject(parent)
{
}

void FieldDataLink::setDataSource(rulfex::DataSource *dataSource)
{
    if (dataSource == m_dataSource)
        return;
    disconnect(m_dataConnection);
    disconnect(m_stateConnection);
    disconnect(m_dataSetConnection);
    m_dataSource = dataSource;
    if (dataSource) {
        m_dataConnection = connect(
            dataSource, &rulfex::DataSource::dataChanged, this, &FieldDataLink::onDataChanged);
        m_stateConnection = connect(dataSource,
                                    &rulfex::DataSource::stateChanged,
                                    this,
                                    &FieldDataLink::onStructureChanged);
        m_dataSetConnection = connect(dataSource,
                                      &rulfex::DataSource::dataSetChanged,
                                      this,
                                      &FieldDataLink::onStructureChanged);
    }
    onStructureChanged();
}

void FieldDataLink::setFieldName(const QString &fieldName)
{
    if (fieldName == m_fieldName)
        return;
    m_fieldName = fieldName;
    onStructureChanged();
}

rulfex::ClientDataSet *FieldDataLink::dataSet() const
{
    return m_dataSource ? m_dataSource->DataSet() : nullptr;
}

rulfex::Field *FieldDataLink::field() const
{
    rulfex::ClientDataSet *data = dataSet();
    if (!data || !data->Active() || m_fieldName.isEmpty())
        return nullptr;
    return data->FindField(m_fieldName);
}

bool FieldDataLink::editing() const
{
    const rulfex::ClientDataSet *data = dataSet();
    return data
        && (data->State() == rulfex::DataSetState::Edit
            || data->State() == rulfex::DataSetState::Insert);
}

bool FieldDataLink::canModify() const
{
    const rulfex::Field *bound = field();
    return editing() && bound && !bound->ReadOnly();
}

void FieldDataLink::write(const QVariant &value)
{
    rulfex::Field *bound = field();
    if (!bound)
        throw rulfex::Exception(
            QStringLiteral("El campo '%1' no está disponible para escribir.").arg(m_fieldName));
    bound->setValue(value);
}

void FieldDataLink::onDataChanged(rulfex::Field *changed)
{
    if (!changed || changed == field())
        Q_EMIT valueChanged();
}

void FieldDataLink::onStructureChanged()
{
    Q_EMIT editingChanged();
    Q_EMIT valueChanged();
}
