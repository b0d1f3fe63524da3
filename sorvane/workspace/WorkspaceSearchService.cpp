/*
 * Runs folder searches on the service's own thread pool. performSearch stops the previous search
 * and starts a worker that walks the root with WorkspaceSearchWalk and queues its outcome back to
 * the service's thread. There publish stores the outcome and emits only the signals whose values
 * changed. Each search has a shared stop flag and a generation number; stopRunningSearch sets the
 * flag and raises the generation, so an older search's outcome is dropped both on the worker and
 * when the queued call runs.
 */
#include "WorkspaceSearchService.h"

#include "WorkspaceSearchWalk.h"

WorkspaceSearchService::WorkspaceSearchService(QObject *parent)
    : QObject(parent)
{
    // A stopped walk may still be reading its last file while the next one starts.
    m_pool.setMaxThreadCount(2);
}

WorkspaceSearchService::~WorkspaceSearchService()
{
    // Stopping first lets the running walk end early, so the wait is short.
    stopRunningSearch();
    m_pool.waitForDone();
}

void WorkspaceSearchService::setQuery(const QString &query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
}

void WorkspaceSearchService::setCaseSensitive(bool caseSensitive)
{
    if (caseSensitive == m_caseSensitive)
        return;
    m_caseSensitive = caseSensitive;
    Q_EMIT caseSensitiveChanged();
}

void WorkspaceSearchService::updateRoot(const QUrl &documentURL)
{
    if (!documentURL.isValid() || !documentURL.isLocalFile())
        return;
    const QUrl folder = documentURL.adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
    if (folder == m_rootURL)
        return;
    m_rootURL = folder;
    Q_EMIT rootURLChanged();
}

void WorkspaceSearchService::performSearch()
{
    stopRunningSearch();
    if (m_query.isEmpty() || m_rootURL.isEmpty()) {
        // Clearing goes through publish, which also sets isSearching back to false.
        publish({}, 0, false, false);
        return;
    }
    setIsSearching(true);

    auto stop = std::make_shared<std::atomic_bool>(false);
    m_stop = stop;
    // stopRunningSearch has already raised the counter, so this search gets a number of its own.
    const quint64 generation = ++m_generation;
    // The query, root, option and hook are copied in, so edits made during the walk do not reach
    // it.
    m_pool.start([this, stop, generation, root = m_rootURL.toLocalFile(), query = m_query,
                  caseSensitive = m_caseSensitive, beforeEntry = m_beforeEntry] {
        WorkspaceSearchWalk::Outcome outcome = WorkspaceSearchWalk::run(root, query, caseSensitive, *stop, beforeEntry);
        if (stop->load())
            return;
        // The destructor waits for this worker, so the service is still there; the
        // queued call dies with it.
        QMetaObject::invokeMethod(
            this,
            [this, stop, generation, outcome = std::move(outcome)]() mutable {
                // Checked again on the service's thread: a newer search may have started while
                // this call was queued.
                if (stop->load() || generation != m_generation)
                    return;
                m_stop.reset();
                publish(std::move(outcome.files), outcome.total, outcome.capped, outcome.stoppedAtFileCap);
            },
            Qt::QueuedConnection);
    });
}

bool WorkspaceSearchService::waitForWorkers(int msecs)
{
    return m_pool.waitForDone(msecs);
}

void WorkspaceSearchService::stopRunningSearch()
{
    if (m_stop) {
        m_stop->store(true);
        m_stop.reset();
    }
    ++m_generation;
}

void WorkspaceSearchService::setIsSearching(bool searching)
{
    if (searching == m_isSearching)
        return;
    m_isSearching = searching;
    Q_EMIT isSearchingChanged();
}

void WorkspaceSearchService::publish(QList<WorkspaceSearchFileSummary> files, int total, bool capped,
                                     bool stoppedAtFileCap)
{
    // Emits unless the old and new lists are both empty; a non-empty list emits even when its
    // content is the same.
    const bool filesChange = !(files.isEmpty() && m_files.isEmpty());
    m_files = std::move(files);
    if (filesChange)
        Q_EMIT filesChanged();
    if (total != m_totalMatches) {
        m_totalMatches = total;
        Q_EMIT totalMatchesChanged();
    }
    // Both flags share cappedChanged, so a change in either one emits it.
    if (capped != m_capped || stoppedAtFileCap != m_stoppedAtFileCap) {
        m_capped = capped;
        m_stoppedAtFileCap = stoppedAtFileCap;
        Q_EMIT cappedChanged();
    }
    // isSearching goes false only after the results and counts are stored.
    setIsSearching(false);
}
