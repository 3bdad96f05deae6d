#pragma once

// Where rulfex-server's log lines go and which of them are written.

#include <QString>
#include <QtGlobal>

namespace rulfex::server {

// Under systemd (JOURNAL_STREAM set) each line on standard error starts with its syslog priority,
// "<6>" for info, so that journald files it at that level; elsewhere Qt's usual output is kept.
void installLogOutput();

// The syslog priority journald reads from a "<N>" prefix.
int journalPriority(QtMsgType type);

// Reads a --log-level value: debug, info, warning or error. Throws UsageError for another.
QtMsgType logLevelFromText(const QString &text);

// Writes the server's categories (rulfex.server.*) from `level` up.
void applyLogLevel(QtMsgType level);

} // namespace rulfex::server
