/*
 * Keeps a second text list in step with the combo's items by changing both in one call.
 */
#include "framework/TCustomCmbCodigo.h"

TCustomCmbCodigo::TCustomCmbCodigo(QWidget *parent)
    : QComboBox(parent)
{
    setEditable(false);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
}

TCustomCmbCodigo::~TCustomCmbCodigo() = default;

QStringList TCustomCmbCodigo::Items() const
{
    QStringList items;
    items.reserve(count());
    for (int i = 0; i < count(); ++i)
        items.append(itemText(i));
    return items;
}

void TCustomCmbCodigo::Clear()
{
    m_parallel.clear();
    clear();
}

void TCustomCmbCodigo::AddItem(const QString &item, const QString &parallelItem)
{
    // The parallel text goes in first: addItem emits signals, and a slot that reads ParallelItem()
    // then already finds it.
    m_parallel.append(parallelItem);
    addItem(item);
}

int TCustomCmbCodigo::IndexOfParallel(const QString &text) const
{
    return int(m_parallel.indexOf(text));
}
