/*
 * Binds a control to one field by name, turning the data link's notifications into two signals:
 * value changed and editing changed. Nothing about the field is cached but its name, so each query
 * reflects the dataset as it is now.
 */
#include "framework/FieldDataLink.h"
#include "platform/dataset/DataLink.h"
#include "platform/dataset/Exception.h"

FieldDataLink::FieldDataLink(QObject *parent)
    : QObject(parent)
    , m_link(new rulfex::DataLink(this))
{
    connect(m_link, &rulfex::DataLink::dataChanged, this, &FieldDataLink::onDataChanged);
    connect(m_link, &rulfex::DataLink::stateChanged, this, &FieldDataLink::onStructureChanged);
    connect(m_link, &rulfex::DataLink::dataSetChanged, this, &FieldDataLink::onStructureChanged);
}

rulfex::DataSource *FieldDataLink::DataSource() const
{
    return m_link->dataSource();
}

void FieldDataLink::setDataSource(rulfex::DataSource *dataSource)
{
    m_link->setDataSource(dataSource);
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
    return m_link->dataSet();
}

rulfex::Field *FieldDataLink::field() const
{
    rulfex::ClientDataSet *data = dataSet();
    // A closed dataset or an unset name counts as unbound, which callers see as null.
    if (!data || !data->Active() || m_fieldName.isEmpty())
        return nullptr;
    return data->FindField(m_fieldName);
}

bool FieldDataLink::editing() const
{
    return m_link->editing();
}

bool FieldDataLink::canModify() const
{
    const rulfex::Field *bound = field();
    return editing() && bound && !bound->ReadOnly();
}

void FieldDataLink::write(const QVariant &value)
{
    rulfex::Field *bound = field();
    // Only a missing field is refused here; the editing state and ReadOnly are not checked, so
    // controls ask canModify first.
    if (!bound)
        throw rulfex::Exception(
            QStringLiteral("El campo '%1' no está disponible para escribir.").arg(m_fieldName));
    bound->setValue(value);
}

void FieldDataLink::onDataChanged(rulfex::Field *changed)
{
    // Null means that any field may have changed, so it is passed on too.
    if (!changed || changed == field())
        Q_EMIT valueChanged();
}

void FieldDataLink::onStructureChanged()
{
    // Editability is announced first, so a control has updated it by the time it shows the value.
    Q_EMIT editingChanged();
    Q_EMIT valueChanged();
}
