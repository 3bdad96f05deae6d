#pragma once

#include "framework/FormsExport.h"
#include "platform/dataset/DataSource.h"

#include <QLineEdit>

class FieldDataLink;

// A data-aware edit: it shows its field of the data source's current row and follows every move
// and change. While the dataset inserts or edits a row, what the user types is written into the
// field as it is typed; a value the field refuses while typing is written again when editing
// finishes, and then its refusal is shown and the field's value comes back. Otherwise the edit is
// read-only. The field's size limits the length of the text.
class RULFEX_FORMS_EXPORT TDBEdit : public QLineEdit
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
    Q_PROPERTY(TEditCharCase CharCase READ CharCase WRITE setCharCase)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE setReadOnly)
public:
    enum TEditCharCase { ecNormal, ecUpperCase, ecLowerCase };
    Q_ENUM(TEditCharCase)

    explicit TDBEdit(QWidget *parent = nullptr);
    ~TDBEdit() override;

    rulfex::DataSource *DataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    QString DataField() const;
    void setDataField(const QString &fieldName);
    // The bound field of the open dataset, nullptr when there is none.
    rulfex::Field *Field() const;

    TEditCharCase CharCase() const { return m_charCase; }
    void setCharCase(TEditCharCase charCase);
    // Read-only on the user's wish, whatever the dataset's state.
    bool ReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly);

private:
    void showFieldValue();
    void updateEditable();
    void applyReadOnlyLook(bool readOnly);
    QString withCharCase(const QString &text) const;
    void onTextEdited(const QString &text);
    void onEditingFinished();

    FieldDataLink *m_link;
    TEditCharCase m_charCase = ecNormal;
    bool m_readOnly = false;
    bool m_writing = false;
};
