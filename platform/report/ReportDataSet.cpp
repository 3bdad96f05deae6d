/*
 * Anchors the dataset interface's virtual destructor in one translation unit.
 */
#include "platform/report/ReportDataSet.h"

namespace rulfex::report {

ReportDataSet::~ReportDataSet() = default;

} // namespace rulfex::report
