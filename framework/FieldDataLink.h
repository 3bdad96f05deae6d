#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QObject>
#include <QPointer>

namespace rulfex {
class DataLink;
}

// What a data-aware control knows of its data: a data source and the name of a field of its
// dataset. The field is looked up by name whenever it is needed, because a dataset without
// persistent fields makes new ones at every open.
class RULFEX_FORMS_EXPORT FieldDataLink : public QObject
{
    Q_OBJECT
public:
    explicit FieldDataLink(QObject *parent = nullptr);

    rulfex::DataSource *DataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    const QString &FieldName() const { return m_fieldName; }
    void setFieldName(const QString &fieldName);

    rulfex::ClientDataSet *dataSet() const;
    // The bound field of the open dataset; nullptr when there is none.
    rulfex::Field *field() const;
    // Whether the dataset is inserting or editing a row.
    bool editing() const;
    // Whether the control may write its field now.
    bool canModify() const;
    // Writes the field; throws rulfex::Exception when it is refused.
    void write(const QVariant &value);

Q_SIGNALS:
    // The field's value may be another one: the control shows it again.
    void valueChanged();
    // Whether the field can be written may have changed.
    void editingChanged();

private:
    void onDataChanged(rulfex::Field *changed);
    void onStructureChanged();

    rulfex::DataLink *m_link;
    QString m_fieldName;
};
