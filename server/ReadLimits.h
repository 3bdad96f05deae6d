#pragma once

// How much a client statement may cost the server: rows and bytes of its result, counted while
// the result is read, and the time it may run. The defaults are far beyond any menu; a statement
// past them is refused whole, so that one query cannot take the server's memory or a thread.

#include <QString>
#include <QtGlobal>

#include <chrono>

namespace rulfex::server {

struct ReadLimits
{
    qint64 maxRows = 200'000;
    qint64 maxBytes = 64 * 1024 * 1024;
    std::chrono::milliseconds statementTimeout {15'000};
};

// Counts a result's rows and bytes as they are read and refuses, with a Spanish message naming
// the limit, the row or byte that goes past them.
class ResultBudget
{
public:
    ResultBudget(const ReadLimits &limits, QString provider);

    // Before a row is read: throws rulfex::Exception when one more row is past the limit.
    void addRow();
    // After a row's values were taken: throws rulfex::Exception when the bytes so far are past it.
    void addBytes(qint64 bytes);

    qint64 rows() const { return m_rows; }
    const QString &provider() const { return m_provider; }

private:
    ReadLimits m_limits;
    QString m_provider;
    qint64 m_rows = 0;
    qint64 m_bytes = 0;
};

// The refusal of a statement that ran past its time, and of one whose client stopped waiting.
QString timeLimitMessage(const QString &provider, std::chrono::milliseconds limit);
QString cancelledMessage(const QString &provider);

} // namespace rulfex::server
