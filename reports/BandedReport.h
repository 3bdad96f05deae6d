#pragma once

// A banded report built in code: a report component with its bands and their controls, declared
// by the report classes in this folder and run on the report engine. Positions and sizes are
// in millimetres from the top-left corner of the band that holds the control; fonts in points.

#include "platform/dataset/ClientDataSet.h"
#include "platform/report/PreparedReport.h"
#include "platform/report/ReportTemplate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>

class BandedBand;
class BandedReport;

// A font as the report engine's text objects describe it: family, points and style.
using BandedFont = decltype(rulfex::report::ReportObject::font);

class BandedControl : public QObject
{
    Q_OBJECT
public:
    enum class Kind { Label, DataText, SystemData, DataImage, HorizontalLine };
    enum class SystemInfo { ReportTitle, PageNumber, Date, Time, DetailCount };

    BandedControl(BandedBand *band, const QString &name, Kind kind);

    Kind kind() const { return m_kind; }
    BandedBand *band() const;

    const QString &Caption() const { return m_caption; }
    void setCaption(const QString &caption) { m_caption = caption; }

    double Left = 0;
    double Top = 0;
    double Width = 0; // used when not AutoSize (and by pictures and lines)
    double Height = 0; // 0: the height of one line of the font
    BandedFont Font;
    // A label or data text that sizes itself to its content; otherwise Width holds.
    bool AutoSize = true;
    bool Transparent = false; // opaque controls print on white
    // Data text and data image.
    QPointer<rulfex::ClientDataSet> DataSet;
    QString DataField;
    // System data.
    SystemInfo Data = SystemInfo::PageNumber;
    // Horizontal line.
    double PenWidth = 1;

private:
    Kind m_kind;
    QString m_caption;
};

class BandedBand : public QObject
{
    Q_OBJECT
public:
    enum class Kind { PageHeader, ColumnHeader, Detail, SubDetail, Summary, PageFooter };

    BandedBand(BandedReport *report, const QString &name, Kind kind, double height);

    Kind kind() const { return m_kind; }
    BandedReport *report() const;
    BandedControl *addControl(const QString &name, BandedControl::Kind kind);
    QList<BandedControl *> controls() const;

    double Height;
    // Sub-detail bands: the rows they print after each row of the report's dataset.
    QPointer<rulfex::ClientDataSet> DataSet;
    bool PrintBefore = false;
    bool PrintIfEmpty = true;

    // After the band has printed one row; the moment to load what the rows after it read.
    std::function<void(BandedBand *Sender, bool BandPrinted)> AfterPrint;

private:
    Kind m_kind;
};

// The printer settings a banded report keeps with it: they are passed to the printer when the
// report prints.
struct BandedPrinterSettings
{
    int Copies = 1;
    int OutputBin = 0; // the first paper bin
    bool Duplex = false;
    int FirstPage = 0; // 0 and 0: every page
    int LastPage = 0;
    bool UseStandardPrinter = false;
    bool UseCustomBinCode = false;
    int CustomBinCode = 0;
    bool UseCustomPaperCode = false;
    int CustomPaperCode = 0;
    bool PrintMetaFile = false;
    int PrintQuality = 0;
    int Collate = 0;
    int ColorOption = 0;
};

// How the kit's own preview window opens for this report.
struct BandedPreviewSettings
{
    bool NormalWindow = true;
    bool Maximized = false;
    QRect Geometry {0, 0, 500, 500};
    bool ZoomToFit = true;
    QString DefaultSaveFilter = QStringLiteral("QRP"); // the kit's own report file format
};

class BandedReport : public QObject
{
    Q_OBJECT
public:
    BandedReport(QObject *owner, const QString &name);

    BandedBand *addBand(const QString &name, BandedBand::Kind kind, double height);
    QList<BandedBand *> bands() const;
    BandedBand *band(BandedBand::Kind kind) const;

    const QString &ReportTitle() const { return m_reportTitle; }
    void setReportTitle(const QString &title) { m_reportTitle = title; }
    rulfex::ClientDataSet *DataSet() const { return m_dataSet; }
    void setDataSet(rulfex::ClientDataSet *dataSet) { m_dataSet = dataSet; }

    BandedFont Font;
    bool FirstPageHeader = true; // the page header prints on the first page too
    bool LastPageFooter = true; // the page footer prints on the last page too
    bool PrintIfEmpty = false; // nothing prints when the dataset has no rows
    // Page: Letter portrait.
    double PageLength = 279.4;
    double PageWidth = 215.9;
    double LeftMargin = 10;
    double RightMargin = 10;
    double TopMargin = 10;
    double BottomMargin = 10;
    double ColumnSpace = 0;
    int Columns = 1;
    bool ContinuousPaper = false;
    bool SnapToGrid = true;
    int Zoom = 100;
    BandedPrinterSettings PrinterSettings;
    BandedPreviewSettings PreviewInitialState;

    // Before the run; clearing PrintReport cancels it.
    std::function<void(BandedReport *Sender, bool &PrintReport)> BeforePrint;

    // The printable width of a band.
    double bandWidth() const { return PageWidth - LeftMargin - RightMargin; }

    // Runs the bands through the report's dataset into pages: one detail band per row, the
    // sub-detail rows after it. Controls outside a band's width are not printed, and controls
    // bound to a dataset that is neither open nor connected print nothing. Throws
    // rulfex::Exception.
    rulfex::report::PreparedReport Prepare();

private:
    QString m_reportTitle;
    QPointer<rulfex::ClientDataSet> m_dataSet;
};
