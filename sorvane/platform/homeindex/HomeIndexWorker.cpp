/*
 * Keeps the list of Markdown files under a root folder, on the worker's thread. start walks the
 * tree depth-first and adds an inotify watch to each folder before listing it. Events mark folders
 * dirty or gone, and a single-shot timer gathers them into flush, which removes gone subtrees,
 * re-lists dirty folders and walks new subfolders. publish merges the files of all folders, sorts
 * them newest first and swaps in a new shared list only when it differs. A full watch table stops
 * watching, after which rewalkIfUnwatched walks on request; a queue overflow reopens the watcher
 * and walks everything.
 */
#include "HomeIndexWorker.h"

#include "HomeIndexWatcher.h"
#include "platform/PlatformLog.h"

#include <QFile>
#include <QMutexLocker>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>

namespace {

// Build output, dependencies and tool folders: never entered, by exact name.
bool isExcludedFolder(const char *name)
{
    // Names are compared exactly and case-sensitively, so "Build" is entered and "build" is not.
    static const char *const excluded[] = {
        ".git", "node_modules", ".build", "build", "dist", "out", "Pods", ".next",
        ".svelte-kit", ".nuxt", ".venv", "venv", "target", ".idea", ".vscode", "DerivedData",
        ".cache", ".gradle", "bin", "obj", ".turbo", "vendor",
    };
    return std::any_of(std::begin(excluded), std::end(excluded),
                       [name](const char *folder) { return std::strcmp(name, folder) == 0; });
}

bool endsWithNoCase(const char *name, size_t length, const char *suffix)
{
    const size_t suffixLength = std::strlen(suffix);
    // The length check keeps the comparison from starting before the name: "a.MD" (length 4)
    // matches ".md" at offset 1.
    return length >= suffixLength && strncasecmp(name + length - suffixLength, suffix, suffixLength) == 0;
}

bool isMarkdownName(const char *name)
{
    const size_t length = std::strlen(name);
    return endsWithNoCase(name, length, ".md") || endsWithNoCase(name, length, ".markdown");
}

QByteArray joined(const QByteArray &folder, const char *name)
{
    QByteArray path = folder;
    if (!path.endsWith('/'))
        path += '/';
    return path + name;
}

QByteArray parentOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    // No slash, or only a leading one, gives "/": "/home" gives "/", and "/home/a" gives "/home".
    return slash <= 0 ? QByteArray("/") : path.left(slash);
}

bool newestFirst(const HomeIndexWorker::Entry &a, const HomeIndexWorker::Entry &b)
{
    if (a.modifiedNs != b.modifiedNs)
        return a.modifiedNs > b.modifiedNs;
    // Equal times are ordered by path, so the order is total and the same files always sort the
    // same way, which lets publish compare lists.
    return a.path < b.path;
}

} // namespace

HomeIndexWorker::HomeIndexWorker(const QString &root, std::unique_ptr<HomeIndexWatcher> watcher)
    : m_root(QFile::encodeName(root))
    , m_watcher(std::move(watcher))
    , m_published(std::make_shared<const Entries>())
{
}

HomeIndexWorker::~HomeIndexWorker() = default;

std::shared_ptr<const HomeIndexWorker::Entries> HomeIndexWorker::published() const
{
    // The lock guards only the pointer; a published list is never changed.
    QMutexLocker lock(&m_mutex);
    return m_published;
}

void HomeIndexWorker::start()
{
    if (m_started)
        return;
    m_started = true;
    // Made here, on the worker's thread, because start arrives there by a queued call.
    m_batch = new QTimer(this);
    m_batch->setSingleShot(true);
    m_batch->setTimerType(Qt::PreciseTimer);
    m_batch->setInterval(batchIntervalMs);
    connect(m_batch, &QTimer::timeout, this, &HomeIndexWorker::flush);
    // Without an inotify instance the walk still runs unwatched, and later refreshes trigger
    // walks.
    if (!openWatcher())
        qCWarning(lcPlatform) << "home index: no inotify instance, changes are picked up at each show:"
                              << std::strerror(errno);
    walkAll();
    publish();
    Q_EMIT gatheringFinished();
}

void HomeIndexWorker::requestRewalk()
{
    // exchange returns the old flag, so only the first request posts a call: three requests before
    // it runs make one walk.
    if (!m_rewalkPending.exchange(true))
        QMetaObject::invokeMethod(this, &HomeIndexWorker::rewalkIfUnwatched, Qt::QueuedConnection);
}

void HomeIndexWorker::rewalkIfUnwatched()
{
    // Cleared before walking, so a request that arrives during this walk queues another.
    m_rewalkPending.store(false);
    if (!m_started || m_watching.load() || m_stop.load())
        return;
    walkAll();
    if (publish())
        Q_EMIT updated();
}

void HomeIndexWorker::shutdown()
{
    // The notifier and timer are deleted on their own thread, as Qt requires of them.
    delete m_notifier;
    m_notifier = nullptr;
    delete m_batch;
    m_batch = nullptr;
    m_watcher->close();
    m_watching.store(false);
}

bool HomeIndexWorker::openWatcher()
{
    if (!m_watcher->open())
        return false;
    m_notifier = new QSocketNotifier(m_watcher->descriptor(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &HomeIndexWorker::readEvents);
    m_watching.store(true);
    return true;
}

void HomeIndexWorker::stopWatching()
{
    // All watch bookkeeping is reset. Folders keep their files but no watch, and pending dirty and
    // gone sets are dropped because no further events will come.
    m_watching.store(false);
    delete m_notifier;
    m_notifier = nullptr;
    m_watcher->close();
    m_watchedPaths.clear();
    m_watchCount.store(0);
    for (Folder &folder : m_folders)
        folder.wd = -1;
    m_dirty.clear();
    m_gone.clear();
    if (m_batch)
        m_batch->stop();
}

void HomeIndexWorker::walkAll()
{
    // Callers arrive here with no live watches (at start, after stopWatching, or while unwatched),
    // because the old descriptor map is cleared here.
    m_folders.clear();
    m_watchedPaths.clear();
    m_watchCount.store(0);
    walk(m_root);
}

void HomeIndexWorker::walk(const QByteArray &top)
{
    // A stack, so folders are visited depth-first; the stop flag is checked between folders.
    QByteArrayList pending{top};
    while (!pending.isEmpty() && !m_stop.load()) {
        const QByteArray path = pending.takeLast();
        Folder folder;
        // Watch before listing, so a change made while the folder is read is not lost.
        watch(path, folder);
        // A folder that cannot be opened is left out, and a watch just added for it is taken back.
        if (!list(path, folder)) {
            if (folder.wd >= 0) {
                m_watcher->removeWatch(folder.wd);
                m_watchedPaths.remove(folder.wd);
                --m_watchCount;
            }
            continue;
        }
        for (const QByteArray &name : std::as_const(folder.subfolders))
            pending.append(joined(path, name.constData()));
        m_folders.insert(path, std::move(folder));
    }
}

void HomeIndexWorker::watch(const QByteArray &path, Folder &folder)
{
    // After watching stops, folders are only listed.
    if (!m_watching.load())
        return;
    const int wd = m_watcher->addWatch(path);
    if (wd >= 0) {
        folder.wd = wd;
        m_watchedPaths.insert(wd, path);
        ++m_watchCount;
        return;
    }
    // Only a full watch table or no memory stops watching; after that m_watching is false, so the
    // rest of the walk adds no watches. Any other error leaves just this folder unwatched.
    if (errno == ENOSPC || errno == ENOMEM) {
        qCWarning(lcPlatform) << "home index: the inotify watch limit is reached after" << m_watchCount.load()
                              << "folders; changes are picked up at each show";
        stopWatching();
    }
}

bool HomeIndexWorker::list(const QByteArray &path, Folder &folder) const
{
    DIR *dir = opendir(path.constData());
    if (!dir)
        return false;
    const int fd = dirfd(dir);
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        // Every name beginning with a dot is skipped, which also drops "." and "..".
        if (name[0] == '.')
            continue;
        unsigned char type = entry->d_type;
        struct stat info;
        bool haveInfo = false;
        // Where the file system leaves d_type unknown, fstatat without following links decides;
        // anything that is neither a folder nor a regular file counts as a link and is skipped.
        if (type == DT_UNKNOWN) {
            if (fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            haveInfo = true;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR) {
            if (!isExcludedFolder(name))
                folder.subfolders.append(QByteArray(name));
        } else if (type == DT_REG && isMarkdownName(name)) {
            // A stat is needed for the change time even when d_type said regular, and it is
            // checked again as regular.
            if (!haveInfo && fstatat(fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISREG(info.st_mode))
                continue;
            // 3 s and 250 ns give 3000000250 ns.
            const qint64 ns = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
            folder.files.push_back({QFile::decodeName(joined(path, name)), ns});
        }
    }
    closedir(dir);
    return true;
}

void HomeIndexWorker::removeSubtree(const QByteArray &top)
{
    QByteArrayList pending{top};
    while (!pending.isEmpty()) {
        const QByteArray path = pending.takeLast();
        const auto found = m_folders.constFind(path);
        if (found == m_folders.constEnd())
            continue;
        const int wd = found->wd;
        // A folder moved within the home may already carry its watch under the new path.
        if (wd >= 0 && m_watchedPaths.value(wd) == path) {
            m_watcher->removeWatch(wd);
            m_watchedPaths.remove(wd);
            --m_watchCount;
        }
        for (const QByteArray &name : found->subfolders)
            pending.append(joined(path, name.constData()));
        m_folders.erase(found);
        // Pending changes for a removed folder are dropped with it.
        m_dirty.remove(path);
    }
}

void HomeIndexWorker::readEvents()
{
    const QList<HomeIndexWatcher::Event> events = m_watcher->readEvents();
    for (const HomeIndexWatcher::Event &event : events) {
        // Events were dropped by the kernel; flush walks everything again.
        if (event.mask & IN_Q_OVERFLOW) {
            m_overflow = true;
            continue;
        }
        // Events for a descriptor that is no longer mapped are ignored.
        const QByteArray path = m_watchedPaths.value(event.wd);
        if (path.isEmpty())
            continue;
        // The folder itself is gone: it is marked gone, and its parent is marked dirty so the
        // parent's subfolder list is re-read. The root has no parent in the index.
        if (event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            m_gone.insert(path);
            if (path != m_root)
                m_dirty.insert(parentOf(path));
        } else {
            m_dirty.insert(path);
        }
    }
    // The timer starts only when idle, so all events within 300 ms collapse into one flush.
    if ((m_overflow || !m_dirty.isEmpty() || !m_gone.isEmpty()) && m_batch && !m_batch->isActive())
        m_batch->start();
}

void HomeIndexWorker::flush()
{
    if (m_stop.load())
        return;
    if (m_overflow) {
        // Events were lost: only a fresh walk knows what the home holds now.
        m_overflow = false;
        m_dirty.clear();
        m_gone.clear();
        stopWatching();
        openWatcher();
        walkAll();
        if (publish())
            Q_EMIT updated();
        return;
    }
    const QSet<QByteArray> gone = std::exchange(m_gone, {});
    for (const QByteArray &path : gone)
        removeSubtree(path);

    // Removals first, then new folders: a folder moved inside the home keeps its watch
    // descriptor, which must not be dropped after the new path took it.
    QByteArrayList toWalk;
    const QSet<QByteArray> dirty = std::exchange(m_dirty, {});
    for (const QByteArray &path : dirty) {
        const auto found = m_folders.find(path);
        if (found == m_folders.end())
            continue;
        Folder fresh;
        if (!list(path, fresh)) {
            removeSubtree(path);
            continue;
        }
        // The re-listed folder keeps its watch.
        fresh.wd = found->wd;
        const QByteArrayList old = std::exchange(found->subfolders, fresh.subfolders);
        found->files = std::move(fresh.files);
        // Subfolder names missing from the new listing lose their subtrees; new names not yet
        // known are walked after the loop.
        for (const QByteArray &name : old) {
            if (!fresh.subfolders.contains(name))
                removeSubtree(joined(path, name.constData()));
        }
        for (const QByteArray &name : std::as_const(fresh.subfolders)) {
            const QByteArray child = joined(path, name.constData());
            if (!m_folders.contains(child))
                toWalk.append(child);
        }
    }
    for (const QByteArray &path : std::as_const(toWalk)) {
        // An earlier walk in this loop may already have covered this path.
        if (!m_folders.contains(path))
            walk(path);
    }
    if (publish())
        Q_EMIT updated();
}

bool HomeIndexWorker::publish()
{
    // Rebuilt from all folders each time.
    auto entries = std::make_shared<Entries>();
    for (const Folder &folder : std::as_const(m_folders))
        entries->insert(entries->end(), folder.files.begin(), folder.files.end());
    std::sort(entries->begin(), entries->end(), newestFirst);
    // Only this thread writes the pointer, so this read is the current list.
    const std::shared_ptr<const Entries> current = published();
    // Compared by path and time; an identical list is not swapped in, and no updated signal
    // follows.
    const bool same = std::equal(entries->begin(), entries->end(), current->begin(), current->end(),
                                 [](const Entry &a, const Entry &b) {
                                     return a.modifiedNs == b.modifiedNs && a.path == b.path;
                                 });
    if (same)
        return false;
    QMutexLocker lock(&m_mutex);
    m_published = std::move(entries);
    return true;
}
