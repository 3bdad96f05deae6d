#pragma once

#include <QString>

// A statement that selects `selected` from `copies` copies of `table` (named t0, t1, ...): rows
// enough that only a read limit, a timeout or a cancellation ends it.
QString crossJoin(const QString &table, int copies, const QString &selected);
