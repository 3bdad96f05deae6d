/*
 * Sets the application-wide cursor by emptying Qt's stack of override cursors before pushing one.
 */
#include "framework/Screen.h"

#include <QCursor>
#include <QGuiApplication>

void Screen::setCursor(Qt::CursorShape shape)
{
    restoreDefaultCursor();
    // The arrow is not pushed: it would hide the widgets' own cursors.
    if (shape != Qt::ArrowCursor)
        QGuiApplication::setOverrideCursor(QCursor(shape));
}

void Screen::restoreDefaultCursor()
{
    while (QGuiApplication::overrideCursor())
        QGuiApplication::restoreOverrideCursor();
}

Qt::CursorShape Screen::cursor()
{
    const QCursor *current = QGuiApplication::overrideCursor();
    return current ? current->shape() : Qt::ArrowCursor;
}
