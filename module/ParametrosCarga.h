#pragma once

// The pieces of the load entry points that work on the texts the host hands over.

#include <QString>
#include <QStringList>

#include <cstdint>

// Blanks and control characters (codes up to 32) removed at both ends.
QString TrimRtl(const QString &text);

// Cuts the extra-parameter line into a new list, in place: `pStLinea` ends up holding the last
// entry that starts with "AND" (any case), or the empty text. A line that is empty once trimmed
// is left as it is and the list is not touched.
void CortarParametros(QString &pStLinea, QStringList &pSlParams);

// Splits "version;date" at the first semicolon; anything from a second semicolon on is dropped.
// Without a second piece the date is the empty text.
void CortarVersionFecha(const QString &pStVersionFecha, QString &pStVersion, QString &pStFecha);

// The run-time library's string-to-integer conversion: leading blanks, an optional sign, decimal
// digits or a hexadecimal number written $FF or 0xFF. Throws rulfex::Exception otherwise.
int32_t StrToIntRtl(const QString &text);
