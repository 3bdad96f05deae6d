#include "framework/ConnectHandler.h"
#include "framework/MessageService.h"
#include "framework/Screen.h"
#include "platform/dataset/Exception.h"

#include <exception>

namespace {

QString currentExceptionMessage()
{
    try {
        throw;
    } catch (const rulfex::Exception &e) {
        return e.message();
    } catch (const std::exception &e) {
        const QString text = QString::fromUtf8(e.what());
        return text.isEmpty() ? QStringLiteral("Error inesperado.") : text;
    } catch (...) {
        return QStringLiteral("Error inesperado.");
    }
}

} // namespace

void showCurrentException() noexcept
{
    try {
        const QString message = currentExceptionMessage();
        // A handler that failed half-way may have left the busy cursor on.
        Screen::restoreDefaultCursor();
        MessageService::error(message);
    } catch (...) {
        // Nothing sensible is left to do: the message box itself failed.
    }
}
