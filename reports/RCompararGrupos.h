#pragma once

// The printable comparison of two groups' menus: a header with both groups, the differences
// grouped by kind (the path of names, both node codes and both programs) and a summary of the
// counts. It runs its own template on the report engine and is previewed, printed and exported
// through the same preview and export filters as the menu listing.

#include "data/ListingComponents.h"
#include "platform/report/MemoryDataSet.h"

#include <QList>
#include <QObject>
#include <QString>

class QPrinter;

// One difference between two groups' menus, as the server answers a comparison.
struct MenuDifferenceRow
{
    QString kind; // "solo-primero", "solo-segundo", "otro-programa"
    QString path;
    QString firstCode;
    QString secondCode;
    QString firstProgram;
    QString secondProgram;
};

struct ComparedGroup
{
    int code = 0;
    QString name;

    QString caption() const { return QStringLiteral("%1 - %2").arg(code).arg(name); }
};

class TRptCompararGrupos : public QObject
{
    Q_OBJECT
public:
    // Takes `listing`'s export filters, preview options and preview, which must outlive it.
    TRptCompararGrupos(const rulfex::ListingReport &listing, QObject *owner);
    ~TRptCompararGrupos() override;

    // What the next run prints; `userCode` signs the footer.
    void setComparison(const ComparedGroup &first,
                       const ComparedGroup &second,
                       const QList<MenuDifferenceRow> &differences,
                       const QString &userCode);

    // Prepares the pages and shows them in the listing's modal preview.
    void ShowReport();
    // Prepares the pages and prints them on `printer` as it is set up. Throws rulfex::Exception.
    void Print(QPrinter &printer);
    // Prepares the pages and writes them to `path` in the format of its ending, through the
    // export filter of that format. Returns the files written. Throws rulfex::Exception.
    QStringList ExportTo(const QString &path);

    rulfex::ListingReport &frxRptCompararGrupos() { return *m_report; }

    // The kind's heading in the report and in the comparison dialog.
    QString kindTitle(const QString &kind) const;

private:
    void answerVariable(const QString &name, QVariant &value) const;
    void fillKindRows(const QString &kind);
    int countOf(const QString &kind) const;

    rulfex::ListingReport *m_report = nullptr;
    rulfex::report::MemoryDataSet m_kinds;
    rulfex::report::MemoryDataSet m_rows;
    ComparedGroup m_first;
    ComparedGroup m_second;
    QList<MenuDifferenceRow> m_differences;
    QString m_userCode;
};

// The module's comparison report, made at load beside the listing.
extern TRptCompararGrupos *RptCompararGrupos;
