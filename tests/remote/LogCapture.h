/*
 * Routes Qt's log output into one static list for as long as an instance lives, with a static
 * mutex guarding each access to it. The handler is a plain function pointer, which is why the
 * state is static and the queries need no instance.
 */
#pragma once

// Every log line written while it lives, from any thread.

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <mutex>

struct LogCapture
{
    LogCapture()
    {
        std::lock_guard lock(mutex());
        // The list outlives each capture, so lines left by an earlier one have to go.
        lines().clear();
        previous = qInstallMessageHandler(&LogCapture::record);
    }
    ~LogCapture() { qInstallMessageHandler(previous); }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    static void record(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard lock(mutex());
        lines().append(message);
    }
    static QStringList captured()
    {
        // Returns a copy made under the lock, so callers can walk it while others log.
        std::lock_guard lock(mutex());
        return lines();
    }
    static bool contains(const QString &part)
    {
        const QStringList all = captured();
        for (const QString &line : all) {
            if (line.contains(part))
                return true;
        }
        return false;
    }

private:
    static std::mutex &mutex()
    {
        static std::mutex instance;
        return instance;
    }
    static QStringList &lines()
    {
        static QStringList instance;
        return instance;
    }

    QtMessageHandler previous = nullptr;
};
