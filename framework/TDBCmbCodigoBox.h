#pragma once

#include "framework/FormsExport.h"
#include "framework/TCustomCmbCodigo.h"
#include "platform/dataset/DataSource.h"

class FieldDataLink;

// A data-aware list of codes whose descriptions are kept in ParallelItems(). It shows the item
// whose code is its field's value in the current row (none when no item has it), and choosing an
// item writes its code into the field while the dataset inserts or edits a row; otherwise, or
// when the field refuses the code, the choice is undone (a refusal is shown). The write happens
// before any other handler of `activated` runs.
class RULFEX_FORMS_EXPORT TDBCmbCodigoBox : public TCustomCmbCodigo
{
    Q_OBJECT
    Q_PROPERTY(QString DataField READ DataField WRITE setDataField)
public:
    explicit TDBCmbCodigoBox(QWidget *parent = nullptr);
    ~TDBCmbCodigoBox() override;

    rulfex::DataSource *DataSource() const;
    void setDataSource(rulfex::DataSource *dataSource);
    QString DataField() const;
    void setDataField(const QString &fieldName);
    rulfex::Field *Field() const;

    // The description of the chosen code, empty when none is chosen.
    QString Descripcion() const { return ParallelItem(); }

private:
    void showFieldValue();
    void onActivated(int index);

    FieldDataLink *m_link;
};
