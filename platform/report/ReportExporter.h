#pragma once

#include "platform/report/PreparedReport.h"
#include "platform/report/ReportExport.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QIODevice;
class QPagedPaintDevice;

namespace rulfex::report {

enum class ExportFormat { Pdf, Bmp, Png, Rtf };

struct ExportOptions
{
    int dpi = 150; // resolution of bitmap pages
};

// Told after each page; returning false cancels the export, which then leaves no file.
using ExportProgress = std::function<bool(int pagesDone, int pageCount)>;

// Writes prepared reports to files. Every file is written under a temporary name in its target
// folder and renamed only when complete, so a failed or cancelled export leaves no partial file
// and keeps any earlier file of the same name. A bitmap export writes one image a page: the first
// page to `path` itself, page n (n ≥ 2) to the same name with "-n" before the ending
// (listado.png, listado-2.png, ...).
namespace ReportExporter {

// "pdf", "bmp", "png" or "rtf" (any case, with or without a leading dot).
RULFEX_REPORT_EXPORT std::optional<ExportFormat> formatFromName(const QString &name);
RULFEX_REPORT_EXPORT std::optional<ExportFormat> formatFromPath(const QString &path);
RULFEX_REPORT_EXPORT QString suffix(ExportFormat format);

// The file that page `page` (0-based) of a bitmap export goes to.
RULFEX_REPORT_EXPORT QString bitmapPagePath(const QString &path, int page);

// Writes `report` to `path`. Returns the files written, or an empty list if `progress`
// cancelled. Throws rulfex::Exception with a Spanish message when the report is empty, the
// folder cannot be written or a write fails.
RULFEX_REPORT_EXPORT QStringList exportFile(const PreparedReport &report,
                                            const QString &path,
                                            ExportFormat format,
                                            const ExportOptions &options = {},
                                            const ExportProgress &progress = {});

// The lower-level writers, on an open device. They return false if cancelled.
RULFEX_REPORT_EXPORT bool
writePdf(const PreparedReport &report, QIODevice &device, const ExportProgress &progress);
QImage renderPage(const PreparedReport &report, int page, int dpi);

// Paints every page on a paged device (a printer or a PDF writer), one device page each, at
// the device's resolution; pages keep their own size. Returns false if cancelled.
RULFEX_REPORT_EXPORT bool
paintPages(const PreparedReport &report, QPagedPaintDevice &device, const ExportProgress &progress);

} // namespace ReportExporter

} // namespace rulfex::report
