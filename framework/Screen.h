#pragma once

#include "framework/FormsExport.h"

#include <Qt>

// The screen cursor of the whole application, as the forms set it around long work.
class RULFEX_FORMS_EXPORT Screen
{
public:
    // Shows `shape` everywhere until restoreDefaultCursor, replacing whatever was set before.
    static void setCursor(Qt::CursorShape shape);
    // Back to each widget's own cursor: every application-wide cursor is taken off.
    static void restoreDefaultCursor();
    // The application-wide cursor, Qt::ArrowCursor when none is set.
    static Qt::CursorShape cursor();
};
