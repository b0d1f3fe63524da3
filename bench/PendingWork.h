#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QObject>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

// Runs out what the objects under measure left for later, so that every iteration
// starts from the same state: work on the global thread pool and on any worker of the
// caller's, the results they queued to the GUI thread, calls and timers that are due,
// and deferred deletes (which no event loop deletes while none runs). A benchmark loop
// turns no event loop by itself: without this, queued results pile up with whatever
// they hold, and workers still busy with one iteration share the cores with the next.
namespace pendingwork {

// Blocks until a worker of the caller's is idle: a private pool, a queue.
using Wait = std::function<void()>;

// Counts the events delivered on the GUI thread: a pass that delivered none and found
// every worker idle left nothing behind.
class EventCounter : public QObject
{
public:
    int seen = 0;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        ++seen;
        return false;
    }
};

// Waits for the workers and runs the GUI thread's events, pass after pass, until a pass
// finds nothing to run; false if work still kept coming after `limitMs` (a repeating
// timer left running, say).
inline bool drain(const std::vector<Wait> &waits = {}, int limitMs = 600000)
{
    const QDeadlineTimer deadline(limitMs);
    EventCounter counter;
    // On the application, a filter sees the events of every object of the GUI thread.
    QCoreApplication::instance()->installEventFilter(&counter);
    bool settled = false;
    while (!settled && !deadline.hasExpired()) {
        QThreadPool::globalInstance()->waitForDone();
        for (const Wait &wait : waits)
            wait();
        counter.seen = 0;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        settled = counter.seen == 0;
    }
    QCoreApplication::instance()->removeEventFilter(&counter);
    return settled;
}

// The same with the benchmark's clock stopped, after `first` (what lets go of the last
// iteration's objects or sets up the next one's, off the clock too). A run that cannot
// settle is failed, its clock left stopped: its iterations would not start from the
// same state.
inline bool drainUntimed(benchmark::State &state, const std::function<void()> &first = {},
                         const std::vector<Wait> &waits = {})
{
    state.PauseTiming();
    if (first)
        first();
    if (!drain(waits)) {
        state.SkipWithError("work left behind by an iteration never ran out");
        return false;
    }
    state.ResumeTiming();
    return true;
}

} // namespace pendingwork
