/*
 * Shows shared help texts in a popup when one of the watched labels is pressed.
 * AsignarEventosMouseDown installs this object as the labels' event filter, eventFilter recognises
 * the press and MostrarTextos builds the popup. Labels and popup can be destroyed independently of
 * this object, so QPointers hold them and turn null when that happens.
 */
#include "framework/TZInfoAyuda.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QVBoxLayout>

TZInfoAyuda::TZInfoAyuda(QObject *parent)
    : QObject(parent)
{
}

TZInfoAyuda::~TZInfoAyuda()
{
    releaseLabels();
}

void TZInfoAyuda::releaseLabels()
{
    for (const QPointer<QLabel> &label : std::as_const(m_labels)) {
        if (label) {
            label->removeEventFilter(this);
            label->unsetCursor();
        }
    }
    m_labels.clear();
}

void TZInfoAyuda::AsignarEventosMouseDown(const QList<QLabel *> &labels, const QVariantList &texts)
{
    // This must come before m_labels is refilled, or labels dropped from the list would keep the
    // filter and the help cursor.
    releaseLabels();
    m_texts.clear();
    for (const QVariant &text : texts)
        m_texts.append(text.toString());
    for (QLabel *label : labels) {
        if (!label)
            continue;
        m_labels.append(label);
        label->installEventFilter(this);
        // A hint that there is something to see, only when there is.
        if (!m_texts.isEmpty())
            label->setCursor(Qt::WhatsThisCursor);
    }
}

// A popup rather than a tooltip: a tooltip shown while the mouse button is down goes away with
// the press itself. The popup stays until a click elsewhere or Escape.
void TZInfoAyuda::MostrarTextos(QLabel *label)
{
    if (!label || m_texts.isEmpty())
        return;
    // Closing also deletes the old popup, because of WA_DeleteOnClose below.
    if (m_popup)
        m_popup->close();
    auto *popup = new QFrame(label, Qt::Popup);
    popup->setObjectName(QStringLiteral("ZInfoAyudaTextos"));
    popup->setAttribute(Qt::WA_DeleteOnClose);
    popup->setFrameShape(QFrame::Box);
    popup->setBackgroundRole(QPalette::ToolTipBase);
    popup->setAutoFillBackground(true);
    auto *text = new QLabel(m_texts.join(QLatin1Char('\n')), popup);
    text->setForegroundRole(QPalette::ToolTipText);
    auto *layout = new QVBoxLayout(popup);
    layout->setContentsMargins(6, 4, 6, 4);
    layout->addWidget(text);
    popup->adjustSize();
    // A popup is a window of its own and is placed in screen coordinates: (0, height) is the
    // label's lower left corner.
    popup->move(label->mapToGlobal(QPoint(0, label->height())));
    popup->show();
    m_popup = popup;
}

QFrame *TZInfoAyuda::Popup() const
{
    return m_popup;
}

bool TZInfoAyuda::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (const QPointer<QLabel> &label : std::as_const(m_labels)) {
            if (label == watched) {
                MostrarTextos(label);
                // A label listed twice still opens one popup per press.
                break;
            }
        }
    }
    // The press is passed on, not consumed, so the label still handles it.
    return QObject::eventFilter(watched, event);
}
