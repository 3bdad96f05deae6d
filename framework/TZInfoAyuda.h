#pragma once

#include "framework/FormsExport.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantList>

class QFrame;
class QLabel;

// Help information on labels: once texts are given, a mouse press on any of the given labels
// shows them, one a line, in a small popup below the label. The labels share the texts (they are
// the help of one subject); a label keeps its own behaviour otherwise.
class RULFEX_FORMS_EXPORT TZInfoAyuda : public QObject
{
    Q_OBJECT
public:
    explicit TZInfoAyuda(QObject *parent = nullptr);
    ~TZInfoAyuda() override;

    // Replaces the labels and texts given before. Every element of `texts` is read as text.
    void AsignarEventosMouseDown(const QList<QLabel *> &labels, const QVariantList &texts);

    QStringList Textos() const { return m_texts; }
    // Shows the texts below `label`, as a press on it does.
    void MostrarTextos(QLabel *label);
    // The popup that shows the texts, while it is open.
    QFrame *Popup() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void releaseLabels();

    QList<QPointer<QLabel>> m_labels;
    QStringList m_texts;
    QPointer<QFrame> m_popup;
};
