/*
 * Ties the combo's selection to a dataset field through a FieldDataLink. A changed value or newly
 * filled items lead to showFieldValue, which selects the matching item; a user's choice leads to
 * onActivated, which writes the field and then shows it again.
 */
#include "framework/TDBCmbCodigoBox.h"
#include "framework/ConnectHandler.h"
#include "framework/FieldDataLink.h"

TDBCmbCodigoBox::TDBCmbCodigoBox(QWidget *parent)
    : TCustomCmbCodigo(parent)
    , m_link(new FieldDataLink(this))
{
    connect(m_link, &FieldDataLink::valueChanged, this, &TDBCmbCodigoBox::showFieldValue);
    connect(this, &QComboBox::activated, this, &TDBCmbCodigoBox::onActivated);
    // Items filled after the row arrived still show the field's value.
    connect(model(), &QAbstractItemModel::rowsInserted, this, &TDBCmbCodigoBox::showFieldValue);
    connect(model(), &QAbstractItemModel::modelReset, this, &TDBCmbCodigoBox::showFieldValue);
}

TDBCmbCodigoBox::~TDBCmbCodigoBox() = default;

rulfex::DataSource *TDBCmbCodigoBox::DataSource() const
{
    return m_link->DataSource();
}

void TDBCmbCodigoBox::setDataSource(rulfex::DataSource *dataSource)
{
    m_link->setDataSource(dataSource);
}

QString TDBCmbCodigoBox::DataField() const
{
    return m_link->FieldName();
}

void TDBCmbCodigoBox::setDataField(const QString &fieldName)
{
    m_link->setFieldName(fieldName);
}

rulfex::Field *TDBCmbCodigoBox::Field() const
{
    return m_link->field();
}

// Codes may come blank-padded from a fixed-width column: they are compared without blanks.
void TDBCmbCodigoBox::showFieldValue()
{
    const rulfex::Field *field = m_link->field();
    const QString code = field ? field->AsString().trimmed() : QString();
    int found = -1;
    // A field holding "01  " is trimmed to "01" and selects the first item reading "01". An empty
    // code skips the search, so nothing is selected.
    for (int i = 0; i < count() && !code.isEmpty(); ++i) {
        if (itemText(i).trimmed() == code) {
            found = i;
            break;
        }
    }
    // setCurrentIndex does not emit activated, so showing a value never writes it back.
    if (found != currentIndex())
        setCurrentIndex(found);
}

void TDBCmbCodigoBox::onActivated(int index)
{
    if (m_link->canModify() && index >= 0)
        runHandler([&] { m_link->write(itemText(index)); });
    // Reading the field again keeps a stored choice and undoes one that was not written.
    showFieldValue();
}
