#pragma once

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/DatasetExport.h"

#include <QDateTime>
#include <QObject>

#include <functional>

namespace rulfex {

class ClientDataSet;

// A typed column of a client dataset. A persistent field is created before the dataset opens
// (its objectName is the component name, e.g. "QryGnGmenucod_menu") and is bound to the result
// column of the same name, compared without case, at every open; a dataset without persistent
// fields creates its fields from the result and destroys them at close. A field belongs to its
// dataset (its QObject parent), which deletes it; persistent fields can only be added while the
// dataset is closed, and each name only once.
class RULFEX_DATASET_EXPORT Field : public QObject
{
    Q_OBJECT
public:
    Field(ClientDataSet *dataSet,
          const QString &fieldName,
          FieldType type,
          int size = 0,
          const QString &componentName = {});
    ~Field() override;

    ClientDataSet *DataSet() const { return m_dataSet; }
    const QString &FieldName() const { return m_fieldName; }
    FieldType DataType() const { return m_type; }
    int Size() const { return m_size; }
    int Index() const; // position among the dataset's fields, -1 while not bound

    QString DisplayLabel() const; // FieldName when no label is set
    void setDisplayLabel(const QString &label) { m_displayLabel = label; }
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }
    bool Required() const { return m_required; }
    void setRequired(bool required) { m_required = required; }
    int DisplayWidth() const; // characters a grid column shows by default

    // The value of the current row, or of the row being edited or inserted; null while the dataset
    // is closed or has no current row. A text field keeps the text as the server sent it (a
    // FixedChar value is neither padded nor trimmed here).
    bool IsNull() const;
    QVariant Value() const;
    QString AsString() const; // null reads as the empty text; a date as dd/MM/yyyy[ HH:mm:ss]
    int AsInteger() const; // null reads as 0; a value that is no integer throws
    double AsFloat() const;
    QDateTime AsDateTime() const; // null reads as an invalid QDateTime

    // Writing needs the dataset in edit or insert mode and a field that is not ReadOnly. The value
    // is converted to the field's type (a text that is not a number for a numeric field is
    // refused; a date may also be written dd/MM/yyyy[ HH:mm[:ss]]), then OnValidate runs with the
    // new value visible through the field; when it throws, the field keeps its old value and the
    // exception passes on. A text longer than the field's size is refused after OnValidate.
    void setValue(const QVariant &value);
    void setAsString(const QString &value) { setValue(value); }
    void setAsInteger(int value) { setValue(value); }
    void setAsFloat(double value) { setValue(value); }
    void setAsDateTime(const QDateTime &value) { setValue(value); }
    void Clear() { setValue(QVariant()); }

    std::function<void(Field &sender)> OnValidate;

private:
    friend class ClientDataSet;
    ClientDataSet *m_dataSet;
    QString m_fieldName;
    FieldType m_type;
    int m_size;
    QString m_displayLabel;
    bool m_readOnly = false;
    bool m_required = false;
    bool m_persistent = false;
    int m_column = -1; // column index in the dataset's rows, -1 while not bound
    bool m_validating = false;
    QVariant m_pendingValue; // the new value while OnValidate runs
};

} // namespace rulfex
