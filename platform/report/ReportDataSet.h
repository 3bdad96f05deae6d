#pragma once

#include "platform/report/ReportExport.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace rulfex::report {

// What the report engine needs of a table of rows: a cursor it can move from the first row to
// the end and the current row's values by field name. The engine never changes the rows. Callers
// adapt their own datasets to it; the engine does not own them.
class RULFEX_REPORT_EXPORT ReportDataSet
{
public:
    virtual ~ReportDataSet();

    // The name templates use in expressions such as [Name."field"] and in a band's dataset.
    virtual QString name() const = 0;
    virtual QStringList fieldNames() const = 0;

    // Opens the rows when they are not available yet; the engine calls it before a run and
    // leaves the dataset open afterwards.
    virtual bool isActive() const { return true; }
    virtual void open() { }

    virtual void first() = 0;
    virtual void next() = 0;
    virtual bool eof() const = 0;

    // The value of `fieldName` (one of fieldNames(), spelled as there) in the current row; a null
    // QVariant for SQL null. Pictures come as QImage or as the bytes of an image file.
    virtual QVariant value(const QString &fieldName) const = 0;

    // Number of rows when known cheaply, -1 otherwise.
    virtual int rowCount() const { return -1; }
};

} // namespace rulfex::report
