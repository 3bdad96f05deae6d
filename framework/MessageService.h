#pragma once

#include "framework/FormsExport.h"

#include <QString>

#include <functional>

// Every message box of the system goes through here: an information with OK, a confirmation with
// OK and Cancel, and an error. The real boxes are QMessageBoxes titled with the application's
// name; a test installs its own handler, which answers instead of the user.
class RULFEX_FORMS_EXPORT MessageService
{
public:
    enum class Kind { Information, Confirmation, Error };

    // Returns true for OK. Information and error boxes have nothing to choose: the answer is
    // ignored.
    using Handler = std::function<bool(Kind kind, const QString &text)>;

    static void information(const QString &text);
    // `detail`, when given, is shown below the question as the box's informative text (what the
    // confirmation is about); a handler gets the question only.
    static bool confirmation(const QString &text, const QString &detail = {});
    static void error(const QString &text);

    // Replaces the handler and returns the one it replaces; an empty handler restores the real
    // message boxes.
    static Handler setHandler(Handler handler);

    // The real boxes, modal to the active window.
    static bool showMessageBox(Kind kind, const QString &text, const QString &detail = {});
};
