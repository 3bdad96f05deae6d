#pragma once

#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportExport.h"

#include <QHash>
#include <QList>

namespace rulfex::report {

// Rows held in memory: a report's fixed data, or the rows a caller has already fetched.
class RULFEX_REPORT_EXPORT MemoryDataSet : public ReportDataSet
{
public:
    MemoryDataSet(QString name, QStringList fieldNames);

    // Appends a row; `values` follow fieldNames() and missing trailing values are null.
    void appendRow(QVariantList values);
    void clear();

    QString name() const override { return m_name; }
    QStringList fieldNames() const override { return m_fieldNames; }
    void first() override { m_row = 0; }
    void next() override;
    bool eof() const override { return m_row >= m_rows.size(); }
    QVariant value(const QString &fieldName) const override;
    int rowCount() const override { return int(m_rows.size()); }

private:
    QString m_name;
    QStringList m_fieldNames;
    QHash<QString, int> m_columnByName;
    QList<QVariantList> m_rows;
    qsizetype m_row = 0;
};

} // namespace rulfex::report
