#include "server/SqliteCheckpointer.h"

#include <sqlite3.h>

#include <utility>

namespace rulfex::server {

namespace {

// The thread's own connection: it runs no statement, only checkpoints.
sqlite3 *openForCheckpoints(const QString &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(
            path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_wal_autocheckpoint(db, 0);
    // A connection knows the file's journal only once it has read it; until then a checkpoint
    // finds no log to copy.
    if (sqlite3_exec(db, "PRAGMA journal_mode", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(db);
        return nullptr;
    }
    return db;
}

} // namespace

SqliteCheckpointer::SqliteCheckpointer(QString path)
    : m_path(std::move(path))
    , m_thread([this] { run(); })
{
}

SqliteCheckpointer::~SqliteCheckpointer()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SqliteCheckpointer::request()
{
    {
        const std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

void SqliteCheckpointer::run()
{
    sqlite3 *db = nullptr;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stopping; });
        if (m_stopping)
            break;
        m_requested = false;
        lock.unlock();
        if (!db)
            db = openForCheckpoints(m_path);
        // A failed checkpoint loses nothing: the log keeps the pages, and the next request, or
        // the last connection's close, copies them.
        if (db)
            sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close_v2(db);
}

} // namespace rulfex::server
