#pragma once

// The database connections of one menu service, shared by all its sessions: a bounded set for
// reads and another for changes, so that the number of connections (PostgreSQL backends, SQLite
// file descriptors) follows the load, never the number of signed-in users. A call leases a
// connection for its length and gives it back; when all are busy it waits, bounded, and stops
// waiting when its caller does. A connection found lost is dropped and a fresh one opened.

#include "server/ServerExport.h"
#include "server/Storage.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace rulfex::server {

struct PoolSizes
{
    // Reads run side by side; on PostgreSQL each reading connection is two backends (the
    // server's own and the restricted reader's).
    int readers = 8;
    // Changes of different branches go on side by side on PostgreSQL; on SQLite they take turns
    // at the file's write lock anyway.
    int writers = 4;
    // How long a call waits for a free connection before it is refused.
    std::chrono::milliseconds wait {30'000};
    // How long a call waits for a database that does not answer (restarting, say) to answer again.
    std::chrono::milliseconds reconnect {10'000};
};

enum class StorageUse : quint8 { Read, Write };

class RULFEX_SERVER_EXPORT StoragePool
{
public:
    using Opener = std::function<std::unique_ptr<Storage>()>;

    // `open` makes one more connection; it is called only when a call needs one and none is idle.
    StoragePool(Opener open, const PoolSizes &sizes);
    ~StoragePool();
    StoragePool(const StoragePool &) = delete;
    StoragePool &operator=(const StoragePool &) = delete;

    // One connection, the caller's until the lease is destroyed (before the pool). A lease that
    // met a lost connection is discarded: the connection is closed rather than given back.
    class RULFEX_SERVER_EXPORT Lease
    {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        Lease(const Lease &) = delete;
        Lease &operator=(const Lease &) = delete;
        ~Lease();

        Storage &storage() const { return *m_storage; }
        void discard() { m_discard = true; }

    private:
        friend class StoragePool;
        Lease(StoragePool *pool, StorageUse use, std::unique_ptr<Storage> storage);

        StoragePool *m_pool;
        StorageUse m_use;
        std::unique_ptr<Storage> m_storage;
        bool m_discard = false;
    };

    // A connection for `use`: an idle one, else a new one while the use is under its size, else
    // the first one given back. Throws rulfex::Exception in Spanish when none comes free within
    // the pool's wait, when the call is cancelled while waiting (CallCancellation), or when a new
    // connection cannot be opened.
    Lease lease(StorageUse use);

    // Runs `work` on a leased connection. When the connection turns out to be lost and nothing of
    // the work was committed, the work runs once more on a fresh connection; a second loss, or one
    // after the commit was sent, is refused in Spanish. A database that does not answer is waited
    // for (within the reconnect time, while the caller waits).
    template<typename Work> auto run(StorageUse use, Work &&work)
    {
        for (int attempt = 1;; ++attempt) {
            Lease leased = leaseOnceReachable(use);
            try {
                return work(leased.storage());
            } catch (const ConnectionLost &lost) {
                leased.discard();
                connectionLost();
                if (attempt > 1 || lost.mayHaveCommitted())
                    throw Exception(lost.message());
            }
        }
    }

    // Connections open for `use`, leased or idle.
    int openCount(StorageUse use) const;
    int idleCount(StorageUse use) const;
    const PoolSizes &sizes() const { return m_sizes; }

private:
    struct Side
    {
        std::vector<std::unique_ptr<Storage>> idle;
        int open = 0;
        int limit = 0;
        // Calls waiting for this side: a connection given back to the other side is no use to
        // them, so it must not wake them in place of its own side's waiters.
        std::condition_variable returned;
    };

    Side &side(StorageUse use) { return use == StorageUse::Read ? m_readers : m_writers; }
    const Side &side(StorageUse use) const
    {
        return use == StorageUse::Read ? m_readers : m_writers;
    }
    void giveBack(StorageUse use, std::unique_ptr<Storage> storage, bool discard);
    // lease(), trying again while a new connection cannot reach the database.
    Lease leaseOnceReachable(StorageUse use);
    // After a loss the idle connections are likely gone too (a restart of the database server):
    // they are closed, so that the next calls open fresh ones instead of meeting them one by one.
    void connectionLost();

    Opener m_open;
    PoolSizes m_sizes;
    mutable std::mutex m_mutex;
    Side m_readers;
    Side m_writers;
};

} // namespace rulfex::server
