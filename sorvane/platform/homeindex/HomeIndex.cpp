/*
 * Owns the index's worker and the thread it runs on, forwards the worker's signals to this side
 * and reads the worker's published list for snapshots. start launches the thread once and queues
 * the first walk; the destructor stops the walk and the thread.
 */
#include "HomeIndex.h"

#include "HomeIndexWatcher.h"
#include "HomeIndexWorker.h"

#include <QThread>

HomeIndex::HomeIndex(const QString &root, std::unique_ptr<HomeIndexWatcher> watcher, QObject *parent)
    : HomeIndexSource(parent)
    , m_thread(new QThread(this))
    , m_worker(new HomeIndexWorker(root, watcher ? std::move(watcher) : std::make_unique<HomeIndexWatcher>()))
{
    m_thread->setObjectName(QStringLiteral("home index"));
    // The worker has no parent, so it can move to the thread; the destructor deletes it by hand.
    m_worker->moveToThread(m_thread);
    // m_gathered is set only here, so refresh does nothing until the first walk has ended.
    connect(m_worker, &HomeIndexWorker::gatheringFinished, this, [this] {
        m_gathered = true;
        Q_EMIT gatheringFinished();
    });
    connect(m_worker, &HomeIndexWorker::updated, this, &HomeIndexSource::updated);
}

HomeIndex::~HomeIndex()
{
    // requestStop makes a running walk give up, so the blocking shutdown call is reached; shutdown
    // runs on the worker's thread before quit. A thread that never started gets no blocking call.
    if (m_thread->isRunning()) {
        m_worker->requestStop();
        QMetaObject::invokeMethod(m_worker, &HomeIndexWorker::shutdown, Qt::BlockingQueuedConnection);
        m_thread->quit();
        m_thread->wait();
    }
    delete m_worker;
}

void HomeIndex::start()
{
    if (m_started)
        return;
    m_started = true;
    m_thread->start(QThread::LowPriority);
    QMetaObject::invokeMethod(m_worker, &HomeIndexWorker::start, Qt::QueuedConnection);
}

void HomeIndex::refresh()
{
    // Only an unwatched index walks again; a watched one stays fresh through events.
    if (m_gathered && !m_worker->isWatching())
        m_worker->requestRewalk();
}

QList<HomeIndexItem> HomeIndex::snapshot(qsizetype limit) const
{
    // The published list is immutable, so it can be read here while the worker publishes a newer
    // one.
    const auto entries = m_worker->published();
    // A limit above the list's size gives the whole list.
    const qsizetype count = std::min<qsizetype>(limit, qsizetype(entries->size()));
    QList<HomeIndexItem> items;
    items.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        const HomeIndexWorker::Entry &entry = (*entries)[size_t(i)];
        // Nanoseconds become milliseconds: 2500000000 ns gives 2500 ms.
        items.append({entry.path, QDateTime::fromMSecsSinceEpoch(entry.modifiedNs / 1000000, Qt::UTC)});
    }
    return items;
}

bool HomeIndex::isWatching() const
{
    return m_worker->isWatching();
}

int HomeIndex::watchCount() const
{
    return m_worker->watchCount();
}
