#pragma once

#include "PersistenceLog.h"

#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Runs the session and snapshot writes one after another on a thread of its own, so
// encoding and writing a big document never holds up the window. A job handed in
// while an older one of the same kind still waits replaces it: only the newest state
// is worth writing. DocumentSessionKeeper owns one; jobs touch files only, never
// objects of the GUI thread, and report back through queued calls.
class PersistenceQueue
{
public:
    enum class Kind { Session, Snapshots };
    using Job = std::function<void()>;
    // Called on the queue's thread when a job threw, with what it said.
    using Failed = std::function<void(const QString &reason)>;

    explicit PersistenceQueue(PersistenceLog log = diagnosticPersistenceLog());
    // Runs what is still queued, then ends the thread.
    ~PersistenceQueue();
    PersistenceQueue(const PersistenceQueue &) = delete;
    PersistenceQueue &operator=(const PersistenceQueue &) = delete;

    void post(Kind kind, Job job, Failed failed = {});
    // Drops the queued job of this kind and waits for the one running (of any kind):
    // the caller is about to write newer state, or remove the files, itself.
    void cancelAndWait(Kind kind);
    // Waits until every job handed in so far has run.
    void waitUntilIdle();

    // Runs on the queue's thread at the start of every job, as part of it: a test holds
    // a job there, or makes it throw. Set it while the queue is idle.
    void setJobStartForTesting(std::function<void(Kind)> hook);

private:
    struct Queued {
        Kind kind;
        Job job;
        Failed failed;
    };

    void run();
    // Runs one job; what it throws is logged and handed to its failure callback.
    void runGuarded(Queued &queued);

    PersistenceLog m_log;
    std::function<void(Kind)> m_jobStart;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Queued> m_jobs;
    bool m_running = false;
    bool m_stopping = false;
    std::thread m_thread;
};
