#include "framework/TZInfoAyuda.h"

#include <QEvent>
#include <QLabel>
#include <QToolTip>

namespace {

// Long enough to read a few lines; a press elsewhere hides it sooner.
constexpr int baseShowMs = 6000;
constexpr int showMsPerChar = 60;

} // namespace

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

void TZInfoAyuda::MostrarTextos(QLabel *label) const
{
    if (!label || m_texts.isEmpty())
        return;
    const QString text = m_texts.join(QLatin1Char('\n'));
    const QPoint below = label->mapToGlobal(QPoint(0, label->height()));
    QToolTip::showText(below, text, label, {}, baseShowMs + showMsPerChar * int(text.size()));
}

bool TZInfoAyuda::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::MouseButtonPress) {
        for (const QPointer<QLabel> &label : std::as_const(m_labels)) {
            if (label == watched) {
                MostrarTextos(label);
                break;
            }
        }
    }
    return QObject::eventFilter(watched, event);
}
