#pragma once

#include <QString>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace rulfex::server {

// Copies a SQLite file's write-ahead log back into the database on a thread of its own, over a
// connection of its own, so that the commit that grew the log past its bound returns without
// waiting for the copy. The checkpoint is SQLite's passive one: it never blocks readers or the
// writer, and what it cannot copy yet waits for the next request.
class SqliteCheckpointer
{
public:
    explicit SqliteCheckpointer(QString path);
    ~SqliteCheckpointer(); // waits for a checkpoint under way, then closes its connection
    SqliteCheckpointer(const SqliteCheckpointer &) = delete;
    SqliteCheckpointer &operator=(const SqliteCheckpointer &) = delete;

    // Asks for a checkpoint; requests made while one is pending count as one.
    void request();

    // Log pages past which a commit asks for a checkpoint: SQLite's own default bound.
    static constexpr int logPagesBound = 1000;

private:
    void run();

    const QString m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rulfex::server
