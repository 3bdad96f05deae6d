/*
 * Moves values between callers and the dataset's current row, converting them to and from the
 * field's type. Reads all start at Value(), which takes the row's value from the dataset, or the
 * pending value while OnValidate runs; the As getters then convert it. setValue runs the other way
 * in a fixed order: state checks, conversion, OnValidate, length check, and only then storeValue.
 * The constructor registers the field with its dataset and the destructor removes it again.
 */
#include "platform/dataset/Field.h"

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Exception.h"

namespace rulfex {

namespace {

// Day-first forms, as users of this system write dates, besides the ISO forms that
// convertValue reads.
const QStringList &dayFirstFormats()
{
    // A format must match the whole text. 31/12/2024 08:30 fails the first form and matches the
    // second; 5/3/2024 is read by the one-digit form at the end.
    static const QStringList formats {QStringLiteral("dd/MM/yyyy HH:mm:ss"),
                                      QStringLiteral("dd/MM/yyyy HH:mm"),
                                      QStringLiteral("dd/MM/yyyy"),
                                      QStringLiteral("d/M/yyyy H:mm:ss"),
                                      QStringLiteral("d/M/yyyy")};
    return formats;
}

QVariant dayFirstDateTime(const QVariant &value)
{
    // Only text is tried here; a QDateTime gives an invalid result, which sends the callers on to
    // convertValue.
    if (value.metaType().id() != QMetaType::QString)
        return {};
    const QString text = value.toString().trimmed();
    for (const QString &format : dayFirstFormats()) {
        const QDateTime dt = QDateTime::fromString(text, format);
        if (dt.isValid())
            return dt;
    }
    return {};
}

bool isTextType(FieldType type)
{
    return type == FieldType::String || type == FieldType::FixedChar;
}

// An emptied edit box clears a number or a date rather than being refused.
bool isBlankForType(const QVariant &value, FieldType type)
{
    switch (type) {
    case FieldType::SmallInt:
    case FieldType::Integer:
    case FieldType::LargeInt:
    case FieldType::Float:
    case FieldType::DateTime:
        return value.metaType().id() == QMetaType::QString && value.toString().trimmed().isEmpty();
    default:
        return false;
    }
}

} // namespace

Field::Field(ClientDataSet *dataSet,
             const QString &fieldName,
             FieldType type,
             int size,
             const QString &componentName)
    : QObject(dataSet)
    , m_dataSet(dataSet)
    , m_fieldName(fieldName)
    , m_type(type)
    , m_size(size)
{
    // When this constructor throws, ~Field does not run, so removeField is not called for the
    // field.
    if (!dataSet)
        throw Exception(QStringLiteral("El campo '%1' no tiene conjunto de datos").arg(fieldName));
    if (!componentName.isEmpty())
        setObjectName(componentName);
    // A field built while the dataset creates its own from a result is not persistent; any other
    // is.
    m_persistent = !dataSet->m_creatingFields;
    dataSet->addField(this);
}

Field::~Field()
{
    if (m_dataSet)
        m_dataSet->removeField(this);
}

int Field::Index() const
{
    if (!m_dataSet || m_column < 0)
        return -1;
    return int(m_dataSet->m_fields.indexOf(const_cast<Field *>(this)));
}

QString Field::DisplayLabel() const
{
    return m_displayLabel.isEmpty() ? m_fieldName : m_displayLabel;
}

int Field::DisplayWidth() const
{
    // A complete dd/MM/yyyy HH:mm:ss text has 19 characters. A text field is at least 1 wide, even
    // when its size is 0.
    switch (m_type) {
    case FieldType::String:
    case FieldType::FixedChar:
        return qMax(m_size, 1);
    case FieldType::SmallInt:
        return 6;
    case FieldType::Integer:
        return 11;
    case FieldType::LargeInt:
        return 15;
    case FieldType::DateTime:
        return 19;
    case FieldType::Float:
    case FieldType::Blob:
    case FieldType::Unknown:
        break;
    }
    return 10;
}

bool Field::IsNull() const
{
    return isNullValue(Value());
}

QVariant Field::Value() const
{
    // During OnValidate every getter sees the new value, though the row has not received it yet.
    if (m_validating)
        return m_pendingValue;
    if (!m_dataSet)
        return {};
    return m_dataSet->valueAt(m_column);
}

QString Field::AsString() const
{
    const QVariant value = Value();
    if (isNullValue(value))
        return {};
    switch (value.metaType().id()) {
    case QMetaType::QDateTime: {
        const QDateTime dt = value.toDateTime();
        // A time of exactly midnight is dropped, so 01/05/2024 00:00:00 reads as 01/05/2024.
        return dt.toString(dt.time() == QTime(0, 0) ? QStringLiteral("dd/MM/yyyy")
                                                    : QStringLiteral("dd/MM/yyyy HH:mm:ss"));
    }
    case QMetaType::Double:
    case QMetaType::Float:
        // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3.
        return QString::number(value.toDouble(), 'g', 15);
    case QMetaType::QByteArray:
        return QString::fromLatin1(value.toByteArray());
    default:
        return value.toString();
    }
}

int Field::AsInteger() const
{
    const QVariant value = Value();
    if (isNullValue(value))
        return 0;
    // 2.7 becomes 3 before the conversion; values of other types go to convertValue unchanged.
    const bool isFloat
        = value.metaType().id() == QMetaType::Double || value.metaType().id() == QMetaType::Float;
    // A float read as an integer rounds.
    const QVariant source = isFloat ? QVariant(qRound64(value.toDouble())) : value;
    QVariant number;
    if (!convertValue(source, FieldType::Integer, number))
        throw Exception(QStringLiteral("'%1' no es un valor entero válido").arg(AsString()));
    return number.toInt();
}

double Field::AsFloat() const
{
    const QVariant value = Value();
    if (isNullValue(value))
        return 0;
    QVariant number;
    if (!convertValue(value, FieldType::Float, number))
        throw Exception(QStringLiteral("'%1' no es un número válido").arg(AsString()));
    return number.toDouble();
}

QDateTime Field::AsDateTime() const
{
    const QVariant value = Value();
    if (isNullValue(value))
        return {};
    QVariant dt = dayFirstDateTime(value);
    if (!dt.isValid() && !convertValue(value, FieldType::DateTime, dt))
        throw Exception(QStringLiteral("'%1' no es una fecha válida").arg(AsString()));
    return dt.toDateTime();
}

void Field::setValue(const QVariant &value)
{
    if (!m_dataSet)
        throw Exception(
            QStringLiteral("El campo '%1' no tiene conjunto de datos").arg(m_fieldName));
    m_dataSet->requireEditing();
    if (m_column < 0)
        throw Exception(
            QStringLiteral("El campo '%1' no está enlazado a una columna").arg(DisplayLabel()));
    if (m_readOnly)
        throw Exception(QStringLiteral("El campo '%1' es de solo lectura").arg(DisplayLabel()));

    QVariant converted = m_type == FieldType::DateTime ? dayFirstDateTime(value) : QVariant();
    // A blank text for a number or date leaves converted invalid and skips convertValue, so blanks
    // typed into an Integer field store null. In a text field the same input goes through
    // convertValue.
    if (!converted.isValid() && !isBlankForType(value, m_type)
        && !convertValue(value, m_type, converted))
        throw Exception(QStringLiteral("'%1' no es un valor válido para el campo '%2' (%3)")
                            .arg(value.toString(), DisplayLabel(), fieldTypeName(m_type)));

    if (OnValidate) {
        // The handler sees the new value through the field; a refusal leaves the old one.
        const bool wasValidating = m_validating;
        // The earlier state is saved because a handler may call setValue on this same field; the
        // inner call then restores the outer pending value. If nothing throws, the outer call
        // still stores its own value last.
        const QVariant previousPending = m_pendingValue;
        m_validating = true;
        m_pendingValue = converted;
        try {
            OnValidate(*this);
        } catch (...) {
            m_validating = wasValidating;
            m_pendingValue = previousPending;
            throw;
        }
        m_validating = wasValidating;
        m_pendingValue = previousPending;
    }

    // Null turns into an empty text and passes. With size 3, abc is accepted and abcd is refused;
    // size 0 means no limit.
    if (isTextType(m_type) && m_size > 0 && converted.toString().size() > m_size)
        throw Exception(QStringLiteral("El valor es demasiado largo para el campo '%1' (máximo %2 "
                                       "caracteres)")
                            .arg(DisplayLabel())
                            .arg(m_size));

    // Reached only after every check has passed, so a refused value is never stored.
    m_dataSet->storeValue(*this, converted);
}

} // namespace rulfex
