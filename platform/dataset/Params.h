#pragma once

#include "platform/dataset/DataTypes.h"
#include "platform/dataset/DatasetExport.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace rulfex {

class RULFEX_DATASET_EXPORT Param
{
public:
    explicit Param(QString name)
        : m_name(std::move(name))
    {
    }

    const QString &Name() const { return m_name; }
    FieldType DataType() const { return m_type; }
    void setDataType(FieldType type) { m_type = type; }
    const QVariant &Value() const { return m_value; }
    bool IsNull() const { return !m_value.isValid(); }

    void setValue(const QVariant &value) { m_value = value; }
    void setAsInteger(int value);
    void setAsString(const QString &value);
    void setAsFloat(double value);
    void setAsDateTime(const QDateTime &value);
    void Clear() { m_value = QVariant(); }
    QString AsString() const { return m_value.toString(); }
    int AsInteger() const { return m_value.toInt(); }

private:
    QString m_name;
    FieldType m_type = FieldType::Unknown;
    QVariant m_value;
};

// The parameters of a statement, in the order their markers first appear; a name that appears
// several times is one parameter. Names are found without regard to case.
class RULFEX_DATASET_EXPORT Params
{
public:
    int Count() const { return int(m_items.size()); }
    Param &Items(int index) const { return *m_items.at(index); }
    Param *FindParam(const QString &name) const;
    // Throws rulfex::Exception when the statement names no such parameter.
    Param &ParamByName(const QString &name) const;

    void Clear() { m_items.clear(); }
    Param &Add(const QString &name);
    // Rebuilds the list from the markers of a statement; values of names kept are dropped too.
    void ParseStatement(const QString &statement);
    ParamList toList() const;

private:
    std::vector<std::unique_ptr<Param>> m_items;
};

} // namespace rulfex
