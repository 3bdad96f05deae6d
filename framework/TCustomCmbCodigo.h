#pragma once

#include "framework/FormsExport.h"

#include <QComboBox>

// A drop-down list with a second list of texts parallel to its items: item i and ParallelItems()
// at i belong together (a description and its code). Both lists are cleared with Clear() and
// filled in step, with AddItem() or with addItem() plus ParallelItems().append(), and read at
// ItemIndex().
class RULFEX_FORMS_EXPORT TCustomCmbCodigo : public QComboBox
{
    Q_OBJECT
public:
    explicit TCustomCmbCodigo(QWidget *parent = nullptr);
    ~TCustomCmbCodigo() override;

    // The texts the list shows.
    QStringList Items() const;
    QStringList &ParallelItems() { return m_parallel; }
    const QStringList &ParallelItems() const { return m_parallel; }

    void Clear();
    void AddItem(const QString &item, const QString &parallelItem);

    int ItemIndex() const { return currentIndex(); }
    void setItemIndex(int index) { setCurrentIndex(index); }
    // The parallel text of an item, empty when there is none.
    QString ParallelItem(int index) const { return m_parallel.value(index); }
    QString ParallelItem() const { return ParallelItem(ItemIndex()); }
    // The first item whose parallel text is `text`, -1 when none is.
    int IndexOfParallel(const QString &text) const;

private:
    QStringList m_parallel;
};
