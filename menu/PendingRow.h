#pragma once

// The safety of the menu commands' rows: a row that a command leaves unstored is cancelled, and a
// failure while storing is raised under the command's own sentence.

#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/Exception.h"

#include <QString>

#include <exception>

namespace rulfex {

// The message of an exception: the system's own sentence, or what a foreign one says.
QString messageOf(const std::exception &error);

// Cancels what is pending on a dataset: an insert or an edit that was not posted.
void cancelPending(ClientDataSet &dataSet) noexcept;

// A command's new or edited row: whatever leaves the command before the row is stored is
// cancelled, so that no half-made row stays in insert or edit mode.
class PendingRow
{
public:
    explicit PendingRow(ClientDataSet &dataSet)
        : m_dataSet(dataSet)
    {
    }
    ~PendingRow() { cancelPending(m_dataSet); }
    PendingRow(const PendingRow &) = delete;
    PendingRow &operator=(const PendingRow &) = delete;

private:
    ClientDataSet &m_dataSet;
};

// Runs the storing steps of a command; a failure cancels what is pending and is raised again
// under the command's own sentence, a carriage return, then the original message.
template<class Steps>
void storeOrRaise(ClientDataSet &dataSet, const QString &prefix, Steps &&steps)
{
    try {
        steps();
    } catch (const std::exception &error) {
        cancelPending(dataSet);
        throw Exception(prefix + QChar(13) + messageOf(error));
    }
}

} // namespace rulfex
