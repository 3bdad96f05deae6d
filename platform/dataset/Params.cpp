#include "platform/dataset/Params.h"

#include "platform/dataset/Exception.h"

namespace rulfex {

void Param::setAsInteger(int value)
{
    m_type = FieldType::Integer;
    m_value = value;
}

void Param::setAsString(const QString &value)
{
    m_type = FieldType::String;
    m_value = value;
}

void Param::setAsFloat(double value)
{
    m_type = FieldType::Float;
    m_value = value;
}

void Param::setAsDateTime(const QDateTime &value)
{
    m_type = FieldType::DateTime;
    m_value = value;
}

Param *Params::FindParam(const QString &name) const
{
    for (const auto &param : m_items) {
        if (param->Name().compare(name, Qt::CaseInsensitive) == 0)
            return param.get();
    }
    return nullptr;
}

Param &Params::ParamByName(const QString &name) const
{
    if (Param *param = FindParam(name))
        return *param;
    throw Exception(QStringLiteral("Parámetro '%1' no encontrado").arg(name));
}

Param &Params::Add(const QString &name)
{
    if (Param *existing = FindParam(name))
        return *existing;
    m_items.push_back(std::make_unique<Param>(name));
    return *m_items.back();
}

void Params::ParseStatement(const QString &statement)
{
    m_items.clear();
    for (const ParamMarker &marker : findParamMarkers(statement))
        Add(marker.name);
}

namespace {

// The type a value of the DataTypes.h convention stands for, when the caller set none.
FieldType typeOfValue(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::Short:
        return FieldType::Integer;
    case QMetaType::LongLong:
        return FieldType::LargeInt;
    case QMetaType::Double:
    case QMetaType::Float:
        return FieldType::Float;
    case QMetaType::QString:
        return FieldType::String;
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return FieldType::DateTime;
    case QMetaType::QByteArray:
        return FieldType::Blob;
    default:
        return FieldType::Unknown;
    }
}

} // namespace

ParamList Params::toList() const
{
    ParamList list;
    list.reserve(qsizetype(m_items.size()));
    for (const auto &param : m_items) {
        const FieldType type = param->DataType() != FieldType::Unknown
            ? param->DataType()
            : typeOfValue(param->Value());
        list.append({param->Name(), type, param->Value()});
    }
    return list;
}

} // namespace rulfex
