/*
 * Keeps rows in memory and walks them with one forward cursor, finding fields by name through a
 * hash built in the constructor.
 */
#include "platform/report/MemoryDataSet.h"

namespace rulfex::report {

MemoryDataSet::MemoryDataSet(QString name, QStringList fieldNames)
    : m_name(std::move(name))
    , m_fieldNames(std::move(fieldNames))
{
    for (int i = 0; i < m_fieldNames.size(); ++i)
        m_columnByName.insert(m_fieldNames.at(i), i);
}

void MemoryDataSet::appendRow(QVariantList values)
{
    // Pads a short row with null variants and cuts a long one, so value() can index every known
    // column.
    values.resize(m_fieldNames.size());
    m_rows.append(std::move(values));
}

void MemoryDataSet::clear()
{
    m_rows.clear();
    m_row = 0;
}

void MemoryDataSet::next()
{
    if (m_row < m_rows.size())
        ++m_row;
}

QVariant MemoryDataSet::value(const QString &fieldName) const
{
    const auto column = m_columnByName.constFind(fieldName);
    if (column == m_columnByName.constEnd() || eof())
        return {};
    return m_rows.at(m_row).at(*column);
}

} // namespace rulfex::report
