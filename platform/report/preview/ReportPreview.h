#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/Report.h"
#include "platform/report/ReportExporter.h"
#include "platform/report/preview/ReportUiExport.h"

#include <QDialog>
#include <QPageLayout>
#include <QStyle>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QPrinter;
class QScrollArea;
class QSpinBox;
class QSplitter;
class QToolBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace rulfex::report {

class PreviewPageView;

// The modal window that shows prepared pages: page view with zoom (100 % at start, fit width,
// fit page), page navigation, find, the outline of the data bands, page setup, printing,
// exports (PDF, bitmaps, RTF) and prepared-report files. Every command is an action with an
// objectName (actPrint, actOpen, actSave, actExportPdf, actExportBmp, actExportPng, actExportRtf,
// actZoomIn, actZoomOut, actZoom100, actFitWidth, actFitPage, actFindNext, actOutline,
// actPageSetup, actFirstPage, actPriorPage, actNextPage, actLastPage, actClose).
class RULFEX_REPORT_UI_EXPORT ReportPreview : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString lastError READ lastError)
    Q_PROPERTY(int currentPage READ currentPage WRITE setCurrentPage NOTIFY currentPageChanged)
    Q_PROPERTY(double zoom READ zoom WRITE setZoom NOTIFY zoomChanged)

public:
    enum class ZoomMode { Factor, FitWidth, FitPage };

    // Shows `report`'s prepared pages; page setup prepares them again on the new page.
    explicit ReportPreview(Report &report, QWidget *parent = nullptr);
    // Shows pages that are not tied to a report any more (a prepared-report file).
    explicit ReportPreview(PreparedReport pages, QWidget *parent = nullptr);
    ~ReportPreview() override;

    // Prepares `report` and shows the preview modally; returns when the user closes it.
    // Preparation errors propagate before any window opens.
    static int ShowReport(Report &report, bool clearLastReport = true, QWidget *parent = nullptr);

    const PreparedReport &pages() const;
    int pageCount() const { return pages().pageCount(); }
    int currentPage() const { return m_currentPage; } // 0-based
    double zoom() const { return m_zoom; } // 1.0 is 100 %
    ZoomMode zoomMode() const { return m_zoomMode; }
    QString lastError() const { return m_lastError; }

    ExportOptions &exportOptions() { return m_exportOptions; }
    QPrinter &printer();

    // Prints every page on `printer` as it is set up; false (and lastError) on failure.
    bool printOn(QPrinter &printer);

    // Prepares the report again on another paper, orientation or margins (what page setup
    // does after its dialog). On a refusal the template keeps its layout and lastError says why.
    bool applyPageLayout(const QPageLayout &layout);

    // How long an export or print runs before its progress window appears (default 400 ms).
    void setProgressDelay(int milliseconds);

public slots:
    // Writes the pages to `path` without asking anything. `format` is "pdf", "bmp", "png" or
    // "rtf", or empty to take it from the file's ending; "printer" prints to the printer named
    // by `path` (empty: the default printer). A long export shows its progress and can be
    // cancelled. On failure it returns false, lastError holds the reason, and no file is left.
    bool exportTo(const QString &path, const QString &format = QString());

    void setCurrentPage(int page);
    void firstPage();
    void priorPage();
    void nextPage();
    void lastPage();

    void setZoom(double factor);
    void zoomIn();
    void zoomOut();
    void fitWidth();
    void fitPage();

    // Looks for `text` from the page after the last match on; wraps around. False if absent.
    bool find(const QString &text);
    bool findNext();

    bool savePrepared(const QString &path);
    bool loadPrepared(const QString &path);

signals:
    void currentPageChanged(int page);
    void zoomChanged(double factor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ReportPreview(Report *report, std::optional<PreparedReport> pages, QWidget *parent);

    void buildActions();
    void buildToolBar();
    void buildBody();
    QAction *addAction(const char *objectName,
                       const QString &text,
                       const QKeySequence &shortcut,
                       const std::function<void()> &handler,
                       QStyle::StandardPixmap icon = QStyle::SP_CustomBase);
    QAction *action(const char *objectName) const;
    bool runWithProgress(const QString &label,
                         const std::function<bool(const ExportProgress &)> &work);
    QPageLayout currentPageLayout() const;
    void refreshPages();
    void refreshOutline();
    void applyZoom();
    void updateNavigation();
    double pxPerMmAt100() const;
    bool fail(const QString &message);

    // Interactive commands (they ask with dialogs and show errors in message boxes).
    void print();
    void exportAs(ExportFormat format);
    void open();
    void save();
    void pageSetup();
    void toggleOutline();
    void outlineClicked(QTreeWidgetItem *item);
    QString askFileName(const QString &objectName,
                        const QString &caption,
                        const QString &filter,
                        const QString &suffix,
                        bool saving);
    void showError(const QString &message);

    Report *m_report = nullptr;
    std::optional<PreparedReport> m_ownPages;
    std::unique_ptr<QPrinter> m_printer;
    ExportOptions m_exportOptions;

    QToolBar *m_toolBar = nullptr;
    QSplitter *m_splitter = nullptr;
    QTreeWidget *m_outline = nullptr;
    QScrollArea *m_scroll = nullptr;
    PreviewPageView *m_view = nullptr;
    QComboBox *m_zoomCombo = nullptr;
    QSpinBox *m_pageSpin = nullptr;
    QLabel *m_pageCountLabel = nullptr;
    QLineEdit *m_findEdit = nullptr;
    QLabel *m_statusLabel = nullptr;

    int m_currentPage = 0;
    double m_zoom = 1.0;
    ZoomMode m_zoomMode = ZoomMode::Factor;
    QString m_lastError;
    bool m_cancelled = false;
    int m_progressDelay = 400;
    QString m_findText;
    std::vector<TextHit> m_hits;
    int m_hitIndex = -1;
};

} // namespace rulfex::report
