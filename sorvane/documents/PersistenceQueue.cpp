/*
 * Runs posted jobs one at a time on a single worker thread. Callers hand work in through post,
 * which keeps at most one waiting job per kind; the worker takes jobs from the front and runs each
 * with the mutex released. Around each job it sets and clears m_running and notifies m_changed,
 * which is what cancelAndWait and waitUntilIdle wait on. The destructor lets the worker drain the
 * queue before joining.
 */
#include "PersistenceQueue.h"

#include <algorithm>
#include <exception>
#include <new>

// m_thread is declared last, so it starts only after the log, mutex and queue it reads are built.
PersistenceQueue::PersistenceQueue(PersistenceLog log)
    : m_log(std::move(log))
    , m_thread([this] { run(); })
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

void PersistenceQueue::post(Kind kind, Job job, Failed failed)
{
    {
        std::lock_guard lock(m_mutex);
        // The newer job goes to the back, so [Session, Snapshots] plus a Session post becomes
        // [Snapshots, Session].
        std::erase_if(m_jobs, [kind](const Queued &queued) { return queued.kind == kind; });
        m_jobs.push_back({kind, std::move(job), std::move(failed)});
    }
    m_changed.notify_all();
}

void PersistenceQueue::cancelAndWait(Kind kind)
{
    std::unique_lock lock(m_mutex);
    std::erase_if(m_jobs, [kind](const Queued &queued) { return queued.kind == kind; });
    // Waits only for the running job, not for jobs of other kinds still queued.
    m_changed.wait(lock, [this] { return !m_running; });
}

void PersistenceQueue::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_running && m_jobs.empty(); });
}

void PersistenceQueue::setJobStartForTesting(std::function<void(Kind)> hook)
{
    std::lock_guard lock(m_mutex);
    m_jobStart = std::move(hook);
}

void PersistenceQueue::run()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        // Stopping with jobs left does not return, so every queued job runs before the thread
        // ends.
        if (m_jobs.empty())
            return;   // stopping, and everything handed in has run
        Queued queued = std::move(m_jobs.front());
        m_jobs.pop_front();
        m_running = true;
        lock.unlock();
        runGuarded(queued);
        // Destroys the job and its captures before relocking, so their destructors never run under
        // the mutex.
        queued = {};
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}

void PersistenceQueue::runGuarded(Queued &queued)
{
    // A job reports its own failures; one that still throws (out of memory) must not
    // end the process from this thread. It is said, and the next write tries again.
    QString type;
    QString reason;
    try {
        if (m_jobStart)
            m_jobStart(queued.kind);
        queued.job();
        return;
    } catch (const std::bad_alloc &) {
        type = QStringLiteral("OutOfMemory");
        reason = QStringLiteral("out of memory");
    } catch (const std::exception &error) {
        type = QStringLiteral("Exception");
        reason = QString::fromLocal8Bit(error.what());
    } catch (...) {
        type = QStringLiteral("Exception");
        reason = QStringLiteral("an unknown error");
    }
    const bool session = queued.kind == Kind::Session;
    // Logging or the callback can throw too, for example out of memory again.
    try {
        if (m_log)
            m_log(DiagnosticLogBuffer::Level::Error,
                  session ? QStringLiteral("session_persist") : QStringLiteral("recovery"),
                  session ? QStringLiteral("session-state write stopped by an error; open-tab state will not survive relaunch")
                          : QStringLiteral("crash-recovery snapshot write stopped by an error"),
                  LoggedError{type, reason});
        if (queued.failed)
            queued.failed(reason);
    } catch (...) {
        // Out of memory again: nothing more can be said from here.
    }
}
