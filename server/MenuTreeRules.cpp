/*
 * Refuses unacceptable menu data by throwing and returns silently otherwise. The two checks share
 * no state: one compares a node's code with its parent's as text, the other sets the runtime type
 * inside a QVariant against its column. Their messages say that nothing was saved, so both have to
 * run before the write.
 */
#include "server/MenuTreeRules.h"

#include "platform/dataset/Exception.h"

#include <QStringDecoder>

namespace rulfex::server {

namespace {

bool isBlank(const QString &text)
{
    return text.trimmed().isEmpty();
}

bool isTextType(FieldType type)
{
    return type == FieldType::String || type == FieldType::FixedChar;
}

bool isValidUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call: a lone byte 0xC3 is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    Q_UNUSED(text);
    return !decoder.hasError();
}

bool isCollection(int typeId)
{
    return typeId == QMetaType::QVariantList || typeId == QMetaType::QStringList
        || typeId == QMetaType::QVariantMap || typeId == QMetaType::QVariantHash
        || typeId == QMetaType::QByteArrayList;
}

[[noreturn]] void refuseValue(const FieldDef &column, const QString &why)
{
    throw Exception(QStringLiteral("La columna %1 no admite %2; el cambio no se guardó.")
                        .arg(column.name, why));
}

} // namespace

void checkCodeShape(const QString &code, const QString &parentCode)
{
    if (isBlank(code))
        throw Exception(QStringLiteral("El código de menú (cod_menu) no puede estar en blanco; el "
                                       "cambio no se guardó."));
    // Has to precede the prefix test: every code starts with an empty text, so an empty parent
    // would pass there.
    if (isBlank(parentCode))
        throw Exception(QStringLiteral("El nodo necesita el código de su nodo padre (cod_nodo): "
                                       "\"0\" para un área de gestión; el cambio no se guardó."));
    const bool topArea = parentCode == QLatin1String(topParentCode);
    const QString prefix = topArea ? QString() : parentCode;
    if (!code.startsWith(prefix))
        throw Exception(QStringLiteral("El código de menú %1 no empieza por el código de su nodo "
                                       "padre %2; el cambio no se guardó.")
                            .arg(code, parentCode));
    // Under parent "001", code "001002" leaves "002" and passes; "00102" leaves "02" and is
    // refused, as is "001" itself, which leaves nothing. Under "0" the whole code is the segment.
    const QString segment = code.mid(prefix.size());
    if (segment.size() < minSegmentLength || isBlank(segment))
        throw Exception(QStringLiteral("El código de menú %1 debe ser el código de su nodo padre "
                                       "seguido de un segmento de al menos %2 caracteres; el "
                                       "cambio no se guardó.")
                            .arg(code)
                            .arg(minSegmentLength));
}

void checkValueKind(const QVariant &value, const FieldDef &column)
{
    if (isNullValue(value))
        return;
    const int typeId = value.metaType().id();
    // Comes before the column's type is looked at, so number and date columns refuse collections
    // too.
    if (isCollection(typeId))
        refuseValue(column, QStringLiteral("una lista de valores"));
    if (!isTextType(column.type))
        return;
    if (typeId == QMetaType::QByteArray) {
        if (!isValidUtf8(value.toByteArray()))
            refuseValue(column, QStringLiteral("un texto que no es UTF-8 válido"));
        // Valid bytes leave here, since the type test below would refuse them.
        return;
    }
    if (typeId != QMetaType::QString && typeId != QMetaType::QChar)
        refuseValue(column,
                    QStringLiteral("un valor de tipo %1 (espera texto)")
                        .arg(QString::fromLatin1(value.metaType().name())));
    // A QString can hold half a surrogate pair, which has no valid UTF-8 form.
    if (!value.toString().isValidUtf16())
        refuseValue(column, QStringLiteral("un texto con caracteres no válidos"));
}

} // namespace rulfex::server
