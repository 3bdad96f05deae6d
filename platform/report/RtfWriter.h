#pragma once

#include "platform/report/ReportExporter.h"

class QIODevice;

namespace rulfex::report::RtfWriter {

// Writes prepared pages as RTF that keeps every position: one section a page, each text, line,
// box and picture a shape anchored to the page (text boxes with no insets), and, for readers
// that skip shapes, a positioned frame with the same text as the shape's result. Returns false
// if `progress` cancelled.
bool write(const PreparedReport &report, QIODevice &device, const ExportProgress &progress);

} // namespace rulfex::report::RtfWriter
