#pragma once

// The comma text of a string list, in both directions: the form in which a late-bound method
// call hands a list back in one string.

#include "platform/dataset/DatasetExport.h"

#include <QString>
#include <QStringList>

namespace rulfex {

// Items joined by commas; an item that is empty or holds a blank, a comma or a double quote is
// written in double quotes with inner quotes doubled.
RULFEX_DATASET_EXPORT QString toCommaText(const QStringList &items);

// Splits a text by the same rules: items are separated by commas or blanks (and control
// characters); an item in double quotes may hold either, and a doubled double quote inside the
// quotes stands for one. A comma at the very end ends one more, empty, item.
RULFEX_DATASET_EXPORT QStringList fromCommaText(const QString &text);

} // namespace rulfex
