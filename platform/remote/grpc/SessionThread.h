#pragma once

// A thread of its own for one session: tasks run on it one after the other, in the order they
// were handed in, while the caller waits.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

namespace rulfex {

class SessionThread
{
public:
    SessionThread();
    ~SessionThread(); // runs what is still queued, then ends the thread

    SessionThread(const SessionThread &) = delete;
    SessionThread &operator=(const SessionThread &) = delete;

    // Runs `task` on the thread and waits for it; returns its result or rethrows its exception.
    // Must not be called from the thread itself.
    template<typename Task> std::invoke_result_t<Task &> run(Task &&task)
    {
        std::packaged_task<std::invoke_result_t<Task &>()> job(std::forward<Task>(task));
        auto result = job.get_future();
        post([&job] { job(); });
        return result.get();
    }

private:
    void post(std::function<void()> job);
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace rulfex
