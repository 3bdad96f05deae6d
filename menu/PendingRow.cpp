/*
 * Gets the text to show for an exception and cancels a dataset's unposted insert or edit.
 */
#include "menu/PendingRow.h"

namespace rulfex {

QString messageOf(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Exception *>(&error))
        return own->message();
    return QString::fromUtf8(error.what());
}

void cancelPending(ClientDataSet &dataSet) noexcept
{
    // Callers may be unwinding another exception, so a failing Cancel() is swallowed.
    try {
        if (dataSet.State() == DataSetState::Insert || dataSet.State() == DataSetState::Edit)
            dataSet.Cancel();
    } catch (...) {
    }
}

} // namespace rulfex
