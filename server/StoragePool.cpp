#include "server/StoragePool.h"

#include "platform/remote/CallCancellation.h"

#include <algorithm>
#include <iterator>
#include <thread>
#include <utility>

namespace rulfex::server {

namespace {

// How often a waiting call asks whether its caller still waits.
constexpr std::chrono::milliseconds cancellationCheck {50};
// Between two attempts to reach a database that did not answer.
constexpr std::chrono::milliseconds reconnectPause {200};

const QString cancelledWaiting = QStringLiteral("La llamada se canceló mientras esperaba una "
                                                "conexión libre con la base de datos: el cliente "
                                                "dejó de esperarla.");

} // namespace

StoragePool::Lease::Lease(StoragePool *pool, StorageUse use, std::unique_ptr<Storage> storage)
    : m_pool(pool)
    , m_use(use)
    , m_storage(std::move(storage))
{
}

StoragePool::Lease::Lease(Lease &&other) noexcept
    : m_pool(std::exchange(other.m_pool, nullptr))
    , m_use(other.m_use)
    , m_storage(std::move(other.m_storage))
    , m_discard(other.m_discard)
{
}

StoragePool::Lease::~Lease()
{
    if (m_pool)
        m_pool->giveBack(m_use, std::move(m_storage), m_discard);
}

StoragePool::StoragePool(Opener open, const PoolSizes &sizes)
    : m_open(std::move(open))
    , m_sizes(sizes)
{
    m_readers.limit = qMax(1, sizes.readers);
    m_writers.limit = qMax(1, sizes.writers);
}

StoragePool::~StoragePool() = default;

StoragePool::Lease StoragePool::lease(StorageUse use)
{
    const auto deadline = std::chrono::steady_clock::now() + m_sizes.wait;
    std::unique_lock lock(m_mutex);
    Side &wanted = side(use);
    while (wanted.idle.empty() && wanted.open >= wanted.limit) {
        if (CallCancellation::requested())
            throw Exception(cancelledWaiting);
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            throw Exception(
                QStringLiteral("El servidor está ocupado: ninguna conexión con la base de datos "
                               "quedó libre en %1 segundos. Inténtelo de nuevo en unos momentos.")
                    .arg(std::chrono::duration_cast<std::chrono::seconds>(m_sizes.wait).count()));
        wanted.returned.wait_until(lock, std::min(now + cancellationCheck, deadline));
    }
    if (!wanted.idle.empty()) {
        std::unique_ptr<Storage> storage = std::move(wanted.idle.back());
        wanted.idle.pop_back();
        return Lease(this, use, std::move(storage));
    }
    // The place is taken before the connection opens, outside the lock: opening takes a round
    // trip or more, and other calls may lease idle connections meanwhile.
    ++wanted.open;
    lock.unlock();
    try {
        return Lease(this, use, m_open());
    } catch (...) {
        lock.lock();
        --wanted.open;
        lock.unlock();
        wanted.returned.notify_one();
        throw;
    }
}

StoragePool::Lease StoragePool::leaseOnceReachable(StorageUse use)
{
    const auto deadline = std::chrono::steady_clock::now() + m_sizes.reconnect;
    for (;;) {
        try {
            return lease(use);
        } catch (const ConnectionLost &unreachable) {
            if (CallCancellation::requested() || std::chrono::steady_clock::now() >= deadline)
                throw Exception(unreachable.message());
        }
        std::this_thread::sleep_for(reconnectPause);
    }
}

void StoragePool::giveBack(StorageUse use, std::unique_ptr<Storage> storage, bool discard)
{
    // The connection is readied for the next call before it is idle: whatever the call left open
    // (a statement, a read snapshot, a transaction) would otherwise be seen by another session.
    bool keep = storage && !discard;
    if (keep) {
        try {
            keep = storage->endLease();
        } catch (const std::exception &) {
            keep = false;
        }
    }
    std::unique_ptr<Storage> closing;
    Side &given = side(use);
    {
        const std::lock_guard lock(m_mutex);
        if (keep)
            given.idle.push_back(std::move(storage));
        else {
            --given.open;
            closing = std::move(storage);
        }
    }
    given.returned.notify_one();
    // Closed outside the lock: closing may wait on the network.
    closing.reset();
}

void StoragePool::connectionLost()
{
    std::vector<std::unique_ptr<Storage>> closing;
    {
        const std::lock_guard lock(m_mutex);
        for (Side *lost : {&m_readers, &m_writers}) {
            lost->open -= int(lost->idle.size());
            std::move(lost->idle.begin(), lost->idle.end(), std::back_inserter(closing));
            lost->idle.clear();
        }
    }
    m_readers.returned.notify_all();
    m_writers.returned.notify_all();
}

int StoragePool::openCount(StorageUse use) const
{
    const std::lock_guard lock(m_mutex);
    return side(use).open;
}

int StoragePool::idleCount(StorageUse use) const
{
    const std::lock_guard lock(m_mutex);
    return int(side(use).idle.size());
}

} // namespace rulfex::server
