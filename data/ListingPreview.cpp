/*
 * Runs a listing into pages and, unless the run is cancelled, shows them in a modal preview.
 * During the run, one progress handler both updates a dialog and carries its Cancel answer back to
 * the report. Before the preview opens, its actions are found by object name and shown or hidden
 * according to the listing's button flags and export filters.
 */
#include "data/ListingPreview.h"

#include "data/ListingComponents.h"
#include "platform/report/preview/ReportPreview.h"

#include <QAction>
#include <QApplication>
#include <QProgressDialog>

#include <initializer_list>

namespace rulfex {

using rulfex::report::ExportFormat;

namespace {

// The preview's commands follow the buttons of the preview options, and each export follows
// the presence of its filter.
void offerCommands(const ListingReport &listing, QWidget &preview)
{
    // A name without a matching action is skipped silently, so these strings must equal the object
    // names the preview gives its actions.
    const auto show = [&preview](std::initializer_list<const char *> names, bool visible) {
        for (const char *name : names) {
            if (auto *action = preview.findChild<QAction *>(QLatin1String(name)))
                action->setVisible(visible);
        }
    };
    const int buttons = listing.PreviewOptions.Buttons;
    show({"actPrint"}, buttons & ReportPreviewOptions::pbPrint);
    show({"actOpen"}, buttons & ReportPreviewOptions::pbLoad);
    show({"actSave"}, buttons & ReportPreviewOptions::pbSave);
    const bool exporting
        = buttons & (ReportPreviewOptions::pbExport | ReportPreviewOptions::pbExportQuick);
    show({"actExportPdf"}, exporting && listing.exportFor(ExportFormat::Pdf));
    // Both image formats hang on the one Bmp filter, so they appear and disappear together.
    show({"actExportBmp", "actExportPng"}, exporting && listing.exportFor(ExportFormat::Bmp));
    show({"actExportRtf"}, exporting && listing.exportFor(ExportFormat::Rtf));
    show({"actZoomIn", "actZoomOut", "actZoom100", "actFitWidth", "actFitPage"},
         buttons & ReportPreviewOptions::pbZoom);
    show({"actFindNext"}, buttons & ReportPreviewOptions::pbFind);
    show({"actOutline"}, buttons & ReportPreviewOptions::pbOutline);
    show({"actPageSetup"}, buttons & ReportPreviewOptions::pbPageSetup);
    show({"actFirstPage", "actPriorPage", "actNextPage", "actLastPage"},
         buttons & ReportPreviewOptions::pbNavigator);
}

// Runs the listing into pages behind a progress dialog whose button cancels the run; false when
// it was cancelled (the pages of the last run are kept).
bool prepareWithProgress(ListingReport &listing, bool clearLastReport)
{
    // Minimum and maximum both 0 give a busy bar until the run reports a total.
    QProgressDialog progress(QStringLiteral("Preparando el listado..."),
                             QStringLiteral("Cancelar"),
                             0,
                             0,
                             QApplication::activeWindow());
    progress.setObjectName(listing.objectName() + QStringLiteral("Progress"));
    progress.setWindowTitle(QStringLiteral("Listado"));
    progress.setWindowModality(Qt::ApplicationModal);
    // With these two on, reaching the maximum would reset and hide the dialog, though the run may
    // go on with another total.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    progress.setMinimumDuration(listing.ProgressDelayMs);
    if (listing.ProgressDelayMs <= 0)
        progress.show();
    rulfex::report::Report &report = listing.report();
    report.setProgressHandler([&progress](int done, int total) {
        // The range goes first because the bar ignores a value outside it: for 3 of 12, the
        // maximum becomes 12, then the value 3. A total of 0 keeps the range as it is.
        if (total > 0 && progress.maximum() != total)
            progress.setMaximum(total);
        progress.setValue(done); // a modal progress dialog lets its Cancel button be clicked here
        return !progress.wasCanceled();
    });
    // The handler refers to the local dialog, so it must be removed on every way out, exceptions
    // included. Being declared after the dialog, this guard is destroyed before it.
    struct DropHandler
    {
        rulfex::report::Report &report;
        ~DropHandler() { report.setProgressHandler(nullptr); }
    } dropHandler {report};
    return listing.PrepareReport(clearLastReport);
}

} // namespace

void showListingPreview(ListingReport &listing, bool clearLastReport)
{
    if (!prepareWithProgress(listing, clearLastReport))
        return;
    rulfex::report::ReportPreview preview(listing.report(), QApplication::activeWindow());
    preview.setObjectName(listing.objectName() + QStringLiteral("Preview"));
    preview.setZoom(listing.PreviewOptions.Zoom);
    // The cast gives null when there is no such filter or it has another type; the preview then
    // keeps its own resolution.
    if (auto *bitmaps = qobject_cast<BmpExportFilter *>(listing.exportFor(ExportFormat::Bmp)))
        preview.exportOptions().dpi = bitmaps->Resolution;
    offerCommands(listing, preview);
    preview.exec();
}

} // namespace rulfex
