#include "PersistenceQueue.h"

#include <algorithm>

PersistenceQueue::PersistenceQueue()
    : m_thread([this] { run(); })
{
}

PersistenceQueue::~PersistenceQueue()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

void PersistenceQueue::post(Kind kind, Job job)
{
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_jobs, [kind](const auto &queued) { return queued.first == kind; });
        m_jobs.emplace_back(kind, std::move(job));
    }
    m_changed.notify_all();
}

void PersistenceQueue::cancelAndWait(Kind kind)
{
    std::unique_lock lock(m_mutex);
    std::erase_if(m_jobs, [kind](const auto &queued) { return queued.first == kind; });
    m_changed.wait(lock, [this] { return !m_running; });
}

void PersistenceQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_running && m_jobs.empty(); });
}

void PersistenceQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return;   // stopping, and everything handed in has run
        Job job = std::move(m_jobs.front().second);
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job reports its own failures; one that still throws (out of memory)
            // must not end the process from this thread. The next write tries again.
        }
        job = nullptr;
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
