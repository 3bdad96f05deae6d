#include "framework/TDBEdit.h"
#include "framework/ConnectHandler.h"
#include "framework/FieldDataLink.h"
#include "platform/dataset/Exception.h"

#include <QScopedValueRollback>

namespace {

// QLineEdit's own limit when nothing else applies.
constexpr int unlimitedLength = 32767;

bool isText(rulfex::FieldType type)
{
    return type == rulfex::FieldType::String || type == rulfex::FieldType::FixedChar;
}

// An emptied edit leaves its field null, so that a required field is reported as missing.
QVariant fieldValueOf(const QString &text)
{
    return text.isEmpty() ? QVariant() : QVariant(text);
}

} // namespace

TDBEdit::TDBEdit(QWidget *parent)
    : QLineEdit(parent)
    , m_link(new FieldDataLink(this))
{
    connect(m_link, &FieldDataLink::valueChanged, this, &TDBEdit::showFieldValue);
    connect(m_link, &FieldDataLink::editingChanged, this, &TDBEdit::updateEditable);
    connect(this, &QLineEdit::textEdited, this, &TDBEdit::onTextEdited);
    connect(this, &QLineEdit::editingFinished, this, &TDBEdit::onEditingFinished);
    updateEditable();
}

TDBEdit::~TDBEdit() = default;

rulfex::DataSource *TDBEdit::DataSource() const
{
    return m_link->DataSource();
}

void TDBEdit::setDataSource(rulfex::DataSource *dataSource)
{
    m_link->setDataSource(dataSource);
}

QString TDBEdit::DataField() const
{
    return m_link->FieldName();
}

void TDBEdit::setDataField(const QString &fieldName)
{
    m_link->setFieldName(fieldName);
}

rulfex::Field *TDBEdit::Field() const
{
    return m_link->field();
}

void TDBEdit::setCharCase(TEditCharCase charCase)
{
    m_charCase = charCase;
    const QString cased = withCharCase(text());
    if (cased != text())
        setText(cased);
}

void TDBEdit::setReadOnly(bool readOnly)
{
    m_readOnly = readOnly;
    updateEditable();
}

void TDBEdit::showFieldValue()
{
    if (m_writing)
        return; // the field is echoing what the user just typed
    const rulfex::Field *field = m_link->field();
    const int size = field && isText(field->DataType()) ? field->Size() : 0;
    setMaxLength(size > 0 ? size : unlimitedLength);
    const QString value = field ? field->AsString() : QString();
    if (value != text())
        setText(value);
}

void TDBEdit::updateEditable()
{
    const bool readOnly = m_readOnly || !m_link->canModify();
    QLineEdit::setReadOnly(readOnly);
    applyReadOnlyLook(readOnly);
}

// A read-only edit takes the window's background, so that the user sees at once that it does
// not take typing. Only that role is set: the rest still comes from the parent.
void TDBEdit::applyReadOnlyLook(bool readOnly)
{
    QPalette look;
    if (readOnly)
        look.setBrush(QPalette::Base, palette().brush(QPalette::Window));
    setPalette(look);
}

QString TDBEdit::withCharCase(const QString &text) const
{
    switch (m_charCase) {
    case ecUpperCase:
        return text.toUpper();
    case ecLowerCase:
        return text.toLower();
    case ecNormal:
        break;
    }
    return text;
}

void TDBEdit::onTextEdited(const QString &typed)
{
    const QString cased = withCharCase(typed);
    if (cased != typed) {
        const int cursor = cursorPosition();
        setText(cased);
        setCursorPosition(cursor);
    }
    if (!m_link->canModify())
        return;
    // Half-typed values may be refused (a number still being typed, a rule on the whole value):
    // they are tried again, and their refusal shown, when editing finishes.
    const QScopedValueRollback echoing(m_writing, true);
    try {
        m_link->write(fieldValueOf(cased));
    } catch (const std::exception &) {
    }
}

void TDBEdit::onEditingFinished()
{
    const rulfex::Field *field = m_link->field();
    if (!m_link->canModify() || !field || field->AsString() == text())
        return;
    runHandler([this] {
        const QScopedValueRollback echoing(m_writing, true);
        m_link->write(fieldValueOf(text()));
    });
    // Refused: the field's value comes back. Stored: the field's own form of it is shown (a
    // number without leading zeros, say).
    showFieldValue();
}
