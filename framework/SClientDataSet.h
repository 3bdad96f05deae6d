#pragma once

#include "framework/FrameworkExport.h"
#include "platform/dataset/ClientDataSet.h"

// The suite's client dataset: a client dataset that also knows its company, the table that its
// changes are stored in, and whether the audit columns are stamped.
class RULFEX_FRAMEWORK_EXPORT SClientDataSet : public rulfex::ClientDataSet
{
    Q_OBJECT
public:
    explicit SClientDataSet(QObject *parent = nullptr);

    int Company() const { return m_company; }
    void setCompany(int company) { m_company = company; }
    const QString &SMainTable() const { return m_mainTable; }
    void setSMainTable(const QString &table) { m_mainTable = table; }
    bool SAuditFields() const { return m_auditFields; }
    void setSAuditFields(bool on) { m_auditFields = on; }

protected:
    void prepareChange(rulfex::RowChange &change) override;

private:
    int m_company = 0;
    QString m_mainTable;
    bool m_auditFields = true;
};
