#pragma once

// The components of the data module that make up the menu listing: the links that give the
// report engine the client datasets under the names its template uses, the export filters that
// the preview offers, and the report itself with its settings and handlers.

#include "platform/dataset/ClientDataSet.h"
#include "platform/report/PreparedReport.h"
#include "platform/report/Report.h"
#include "platform/report/ReportDataSet.h"
#include "platform/report/ReportExporter.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>

namespace rulfex {

// A client dataset as the report engine reads it, under the name the template gives it. The
// engine opens a closed dataset before the run; with CloseDataSource off it stays open after.
class ReportDataLink : public QObject, public rulfex::report::ReportDataSet
{
    Q_OBJECT
public:
    ReportDataLink(QObject *owner, const QString &componentName, const QString &userName);

    const QString &UserName() const { return m_userName; }
    rulfex::ClientDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(rulfex::ClientDataSet *dataSet) { m_dataSet = dataSet; }
    bool CloseDataSource() const { return m_closeDataSource; }
    void setCloseDataSource(bool on) { m_closeDataSource = on; }
    // Kept for the template's settings; no field of this system holds a decimal type.
    bool BCDToCurrency() const { return m_bcdToCurrency; }
    void setBCDToCurrency(bool on) { m_bcdToCurrency = on; }

    // Called by the report once its run is over, whatever the outcome.
    void runFinished();

    QString name() const override { return m_userName; }
    QStringList fieldNames() const override;
    bool isActive() const override;
    void open() override;
    void first() override;
    void next() override;
    bool eof() const override;
    QVariant value(const QString &fieldName) const override;
    int rowCount() const override;

private:
    rulfex::ClientDataSet &dataSet() const;

    QString m_userName;
    QPointer<rulfex::ClientDataSet> m_dataSet;
    bool m_closeDataSource = false;
    bool m_bcdToCurrency = false;
};

// Settings every export filter has, then one class per format. Their presence on the data module
// is what offers the format in the preview's export menu. The engine's writers take only the
// bitmap resolution; the other settings are kept as the listing declares them.
class ReportExportFilter : public QObject
{
    Q_OBJECT
public:
    ReportExportFilter(QObject *owner,
                       const QString &componentName,
                       rulfex::report::ExportFormat format);

    rulfex::report::ExportFormat format() const { return m_format; }

    bool UseFileCache = true;
    bool ShowProgress = true;
    bool OverwritePrompt = false;
    bool DataOnly = false;

    // The options handed to the engine's writer for this format.
    virtual rulfex::report::ExportOptions exportOptions() const;

    // Writes `report` to `path` in this filter's format (a bitmap export writes one file a page);
    // returns the files written. Throws rulfex::Exception with the engine's message.
    QStringList exportTo(const rulfex::report::PreparedReport &report, const QString &path) const;

private:
    rulfex::report::ExportFormat m_format;
};

class PdfExportFilter : public ReportExportFilter
{
    Q_OBJECT
public:
    enum Permission { ePrint = 1, eModify = 2, eCopy = 4, eAnnot = 8 };

    PdfExportFilter(QObject *owner, const QString &componentName);

    bool PrintOptimized = false;
    bool Outline = false;
    bool Background = false;
    bool HTMLTags = true;
    int Quality = 95;
    bool Transparency = false;
    QString Author;
    QString Subject;
    int ProtectionFlags = ePrint | eModify | eCopy | eAnnot;
    bool HideToolbar = false;
    bool HideMenubar = false;
    bool HideWindowUI = false;
    bool FitWindow = false;
    bool CenterWindow = false;
    bool PrintScaling = false;
    bool PdfA = false;
};

class BmpExportFilter : public ReportExportFilter
{
    Q_OBJECT
public:
    BmpExportFilter(QObject *owner, const QString &componentName);

    int Resolution = 150; // dots per inch of the page images

    rulfex::report::ExportOptions exportOptions() const override;
};

class RtfExportFilter : public ReportExportFilter
{
    Q_OBJECT
public:
    enum class PictureKind { Png, Jpeg, Metafile };
    enum class HeaderFooter { Text, Band, None };

    RtfExportFilter(QObject *owner, const QString &componentName);

    PictureKind PictureType = PictureKind::Png;
    bool Wysiwyg = true;
    QString Creator;
    HeaderFooter HeaderFooterMode = HeaderFooter::Text;
    bool AutoSize = false;
};

// What the preview offers and how it opens.
struct ReportPreviewOptions
{
    enum Button {
        pbPrint = 0x1,
        pbLoad = 0x2,
        pbSave = 0x4,
        pbExport = 0x8,
        pbZoom = 0x10,
        pbFind = 0x20,
        pbOutline = 0x40,
        pbPageSetup = 0x80,
        pbTools = 0x100,
        pbEdit = 0x200,
        pbNavigator = 0x400,
        pbExportQuick = 0x800,
    };
    int Buttons = 0xFFF;
    bool AllowEdit = false;
    double Zoom = 1.0;
};

// The listing report: its template, the dataset links and exports it uses, and the handlers
// that answer it while it runs.
class ListingReport : public QObject
{
    Q_OBJECT
public:
    ListingReport(QObject *owner, const QString &componentName);
    ~ListingReport() override;

    // Reads the template (a file path or a ":/" resource). Throws rulfex::Exception.
    void LoadFromFile(const QString &path);
    const rulfex::report::ReportTemplate &reportTemplate() const;

    void addDataLink(ReportDataLink *link);
    void addExport(ReportExportFilter *filter);
    const QList<ReportDataLink *> &dataLinks() const { return m_links; }
    const QList<ReportExportFilter *> &exports() const { return m_exports; }
    // The export filter that writes `format` (Png uses the bitmap filter), or nullptr.
    ReportExportFilter *exportFor(rulfex::report::ExportFormat format) const;

    ReportPreviewOptions PreviewOptions;
    QString PrinterName = QStringLiteral("Por defecto"); // the default printer
    bool DotMatrixReport = false;
    QStringList ScriptText; // no event code lives inside the template

    // Asked for a report variable's value: `Value` comes in as the template declares it (null).
    std::function<void(const QString &VarName, QVariant &Value)> OnGetValue;
    // Told when the run has moved the master dataset `dataSetName` to its next row, before the
    // rows that follow it are printed: the moment to reload the detail datasets.
    std::function<void(const QString &dataSetName)> OnMasterRowChanged;

    // Runs the template into pages. On an error the pages of the last run stay as they were and
    // the exception passes on.
    bool PrepareReport(bool ClearLastReport = true);
    // Hands the run to OnShowPreview, which prepares the pages (showing the progress with a button
    // that cancels) and shows them in a modal preview, returning when it is closed. A cancelled
    // preparation shows nothing and keeps the pages of the last run. Throws rulfex::Exception
    // when no preview was given.
    void ShowReport(bool ClearLastReport = true);
    // How long a preparation runs before its progress shows.
    int ProgressDelayMs = 400;

    // Prepares and shows the pages; the module gives it (ListingPreview), so that these
    // components need no widgets.
    std::function<void(ListingReport &listing, bool clearLastReport)> OnShowPreview;

    const rulfex::report::PreparedReport &preparedReport() const;
    rulfex::report::Report &report() { return m_report; }

private:
    rulfex::report::Report m_report;
    QList<ReportDataLink *> m_links;
    QList<ReportExportFilter *> m_exports;
};

} // namespace rulfex
