/*
 * Routes each message either to an installed handler or, when there is none, to a modal message
 * box. Both ways answer with a bool, which only confirmation passes on to its caller.
 */
#include "framework/MessageService.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace {

// A function-local static is built on first use, so a handler can be set even during static
// initialization.
MessageService::Handler &currentHandler()
{
    static MessageService::Handler handler;
    return handler;
}

bool ask(MessageService::Kind kind, const QString &text, const QString &detail = {})
{
    // A copy: the handler may replace itself while it runs.
    const MessageService::Handler handler = currentHandler();
    // The handler receives no detail text; only the box shows it.
    return handler ? handler(kind, text) : MessageService::showMessageBox(kind, text, detail);
}

QString boxTitle()
{
    const QString title = QGuiApplication::applicationDisplayName();
    return title.isEmpty() ? QStringLiteral("Rulfex") : title;
}

} // namespace

void MessageService::information(const QString &text)
{
    ask(Kind::Information, text);
}

bool MessageService::confirmation(const QString &text, const QString &detail)
{
    return ask(Kind::Confirmation, text, detail);
}

void MessageService::error(const QString &text)
{
    ask(Kind::Error, text);
}

MessageService::Handler MessageService::setHandler(Handler handler)
{
    // The moved-from slot is assigned at once, since a moved-from std::function has no specified
    // content. An empty handler brings the message box back.
    Handler previous = std::move(currentHandler());
    currentHandler() = std::move(handler);
    return previous;
}

bool MessageService::showMessageBox(Kind kind, const QString &text, const QString &detail)
{
    QMessageBox box(QApplication::activeWindow());
    box.setObjectName(QStringLiteral("MessageServiceBox"));
    box.setWindowTitle(boxTitle());
    box.setText(text);
    box.setInformativeText(detail);
    switch (kind) {
    case Kind::Information:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case Kind::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        // Escape or closing the window counts as Cancel, so a confirmation then returns false.
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    case Kind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    box.button(QMessageBox::Ok)->setText(QStringLiteral("Aceptar"));
    // Only confirmations have this button; for the other kinds the lookup gives null.
    if (QAbstractButton *cancel = box.button(QMessageBox::Cancel))
        cancel->setText(QStringLiteral("Cancelar"));
    return box.exec() == QMessageBox::Ok;
}
