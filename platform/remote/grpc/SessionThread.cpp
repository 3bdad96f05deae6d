/*
 * Runs a queue of jobs, guarded by one mutex, in order on a thread that lives as long as the
 * object.
 */
#include "platform/remote/grpc/SessionThread.h"

namespace rulfex {

// m_thread is declared last, so loop() starts with the other members ready.
SessionThread::SessionThread()
    : m_thread([this] { loop(); })
{
}

SessionThread::~SessionThread()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void SessionThread::post(std::function<void()> job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void SessionThread::loop()
{
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Woken with nothing queued means stopping; jobs still queued run first.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(); // a packaged task: what it throws is kept for the caller
    }
}

} // namespace rulfex
