/*
 * Holds the preview's extra theme choice, the custom-CSS switch and the custom CSS text, and joins
 * them into extraCSS() for the previews. Each setter publishes its change at once. A text edit
 * also restarts a single-shot timer, and when it fires the UTF-8 bytes go to SaveQueue, a worker
 * thread started on first use that writes only the newest text. At construction custom.css is
 * loaded; if a file is there but cannot be read as UTF-8, it is renamed aside, and if that rename
 * fails the save thread retries it before its first write and reports the new name back through a
 * queued call. flushPendingSave() forces a waiting save and blocks until the worker is idle; it
 * runs from the destructor and at quit.
 */
#include "ThemeService.h"

#include "diagnostics/CrashCapture.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/DesktopShare.h"
#include "platform/RegularFile.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// Every persistence problem lands in the shared diagnostic log under the "persist" source, with
// the error kind and text when there is one.
void logPersist(DiagnosticLogBuffer::Level level, const QString &message, const std::optional<LoggedError> &error)
{
    DiagnosticLogBuffer::shared().add(level, QStringLiteral("persist"), message, error);
}

} // namespace

// One thread that writes custom.css, one text at a time in the order they were
// handed over. A text still waiting when a newer one comes is dropped: only the
// newest needs to land, and nothing older can land after it.
struct ThemeService::SaveQueue {
    struct Job {
        QString path;
        QByteArray data;
    };

    // Guards jobs, busy, stopping, keepAsidePending and writer. keptAside is set in the
    // constructor before any enqueue can start the thread.
    std::mutex mutex;
    std::condition_variable wake;
    // Signalled by run() once the deque is empty after a job, and waited on by waitUntilIdle().
    std::condition_variable idle;
    std::deque<Job> jobs;
    // True while a job has left the deque but is still being written. Without it, waitUntilIdle()
    // would return as soon as the deque emptied, before the write had landed.
    bool busy = false;
    bool stopping = false;
    // A file we could not read is moved out of the way before the first write.
    bool keepAsidePending = false;
    // Told (on the save thread) where that file went.
    std::function<void(const QString &aside)> keptAside;
    Writer writer;
    std::thread thread;

    // run() keeps taking jobs while any are left, even after stopping is set, so a text handed
    // over just before destruction is still written before the join.
    ~SaveQueue()
    {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    void enqueue(Job job)
    {
        {
            std::lock_guard lock(mutex);
            // The deque never holds more than one job. A job that run() has already taken is not
            // in it and finishes normally.
            jobs.clear();
            jobs.push_back(std::move(job));
            // The thread starts under the lock on the first save, so a service that never saves
            // never starts one. The destructor's joinable() check covers that case.
            if (!thread.joinable())
                thread = std::thread([this] { run(); });
        }
        wake.notify_all();
    }

    void waitUntilIdle()
    {
        std::unique_lock lock(mutex);
        // Returns at once when no thread was ever started, because the deque is empty and busy is
        // false.
        idle.wait(lock, [this] { return jobs.empty() && !busy; });
    }

    void run()
    {
        CrashCapture::prepareThread();
        std::unique_lock lock(mutex);
        for (;;) {
            // The predicate covers spurious wakeups and a notify that arrived before this wait
            // began.
            wake.wait(lock, [this] { return stopping || !jobs.empty(); });
            // The loop can only end here, with stopping set and nothing left to write.
            if (jobs.empty())
                return;
            Job job = std::move(jobs.front());
            jobs.pop_front();
            busy = true;
            // Both values are copied under the lock so that setWriterForTesting() may change them
            // while the write runs unlocked.
            const Writer write = writer;
            const bool keepAside = keepAsidePending;
            // Unlocked during disk work so that enqueue() on the GUI thread never waits for a
            // write.
            lock.unlock();
            QString aside;
            // The write goes ahead when no keep-aside is pending, or when moveAside() returns a
            // non-empty path, either the new name or the path itself because nothing is there. If
            // the rename fails, aside is empty, nothing is written and the flag stays set, so the
            // next save tries again.
            const bool clear = !keepAside || !(aside = moveAside(job.path)).isEmpty();
            if (clear)
                writeFile(job, write);
            // aside equal to job.path means the file had already gone, so nothing was moved and
            // the window is not told.
            if (keepAside && clear && keptAside && aside != job.path)
                keptAside(aside);
            lock.lock();
            // The flag is cleared only after a successful move or when no file remained.
            if (keepAside && clear)
                keepAsidePending = false;
            busy = false;
            if (jobs.empty())
                idle.notify_all();
        }
    }

    // Where the file went; the path itself when there is nothing there any more, and
    // empty when it could not be moved.
    static QString moveAside(const QString &path)
    {
        // A missing file returns the path unchanged, which callers read as "nothing to keep
        // aside".
        if (!QFileInfo::exists(path))
            return path;
        // Dots keep the name short of what the log redacts as an opaque token.
        const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd.HHmmss"));
        QString aside = path + QStringLiteral(".unreadable-") + stamp;
        // If the stamped name is taken, "-2", "-3" and so on are appended after the stamp until a
        // free name is found.
        for (int n = 2; QFileInfo::exists(aside); ++n)
            aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
        QFile file(path);
        if (!file.rename(aside)) {
            // Writing now would destroy the user's CSS; the text stays in memory
            // and the next save tries again.
            logPersist(DiagnosticLogBuffer::Level::Warn,
                       QStringLiteral("custom.css could not be read as text and could not be kept aside; not saved"),
                       LoggedError{QStringLiteral("FileRenameError"), file.errorString()});
            return QString();
        }
        logPersist(DiagnosticLogBuffer::Level::Warn,
                   QStringLiteral("custom.css could not be read as text; kept aside as %1")
                       .arg(QFileInfo(aside).fileName()),
                   std::nullopt);
        return aside;
    }

    static void writeFile(const Job &job, const Writer &write)
    {
        // The support folder may not exist yet when the first save runs.
        QDir().mkpath(QFileInfo(job.path).absolutePath());
        QString error;
        // An empty Writer function falls back to AtomicFile::write.
        const bool ok = write ? write(job.path, job.data, &error) : AtomicFile::write(job.path, job.data, &error);
        if (!ok) {
            // The text in memory keeps applying; only the next launch loses it.
            logPersist(DiagnosticLogBuffer::Level::Warn,
                       QStringLiteral("custom CSS save failed; in-memory theme intact but will not survive relaunch"),
                       LoggedError{QStringLiteral("FileWriteError"), error});
        }
    }
};

// Minimal breaks out to the shared return, so every path, including a value outside the three,
// returns a string.
QString ThemeService::proThemeRawValue(ProTheme theme)
{
    switch (theme) {
    case ProTheme::SerifPro:
        return QStringLiteral("Serif Pro");
    case ProTheme::Mono:
        return QStringLiteral("Mono");
    case ProTheme::Minimal:
        break;
    }
    return QStringLiteral("Minimal");
}

// A linear, case-sensitive search over allProThemes(), so it depends on that list naming every
// enum value.
std::optional<ThemeService::ProTheme> ThemeService::proThemeFromRawValue(const QString &rawValue)
{
    for (ProTheme theme : allProThemes()) {
        if (proThemeRawValue(theme) == rawValue)
            return theme;
    }
    return std::nullopt;
}

QList<ThemeService::ProTheme> ThemeService::allProThemes()
{
    return {ProTheme::SerifPro, ProTheme::Mono, ProTheme::Minimal};
}

QString ThemeService::proThemeStylesheet(ProTheme theme)
{
    switch (theme) {
    case ProTheme::SerifPro:
        return QStringLiteral(
            "body { font-family: \"Iowan Old Style\", \"Palatino Linotype\", Palatino, Georgia, serif; "
            "max-width: 720px; padding: 48px 40px; }\n"
            "h1, h2, h3, h4, h5, h6 { font-family: \"Iowan Old Style\", \"Palatino Linotype\", Palatino, Georgia, "
            "serif; font-weight: 600; letter-spacing: -0.01em; }\n"
            "h1 { font-size: 2.25em; }\n"
            "p { line-height: 1.75; }\n"
            "blockquote { font-style: italic; border-left-width: 4px; padding-left: 20px; }\n");
    case ProTheme::Mono:
        return QStringLiteral(
            "body { font-family: \"JetBrains Mono\", \"SF Mono\", \"Fira Code\", Menlo, monospace; "
            "font-size: 13px; line-height: 1.7; max-width: 800px; }\n"
            "h1, h2, h3, h4, h5, h6 { font-family: \"JetBrains Mono\", \"SF Mono\", Menlo, monospace; "
            "font-weight: 700; }\n"
            "code, pre code { font-size: 0.95em; }\n"
            "a { text-decoration: underline; }\n");
    case ProTheme::Minimal:
        break;
    }
    return QStringLiteral(
        "body { max-width: 620px; padding: 64px 32px; font-size: 17px; line-height: 1.7; }\n"
        "h1 { font-size: 1.9em; border-bottom: none; margin-bottom: 0.6em; }\n"
        "h2 { font-size: 1.4em; border-bottom: none; }\n"
        "h3 { font-size: 1.15em; }\n"
        "p { margin-bottom: 1.25em; }\n"
        "hr { margin: 3em auto; width: 40%; }\n");
}

// The whole template is a single CSS comment, so applying it changes no rule.
QString ThemeService::startingTemplate()
{
    return QStringLiteral("/* Custom CSS for sorv.ane preview\n"
                          "   Paste anything. Selectors match the rendered HTML inside `#content`.\n"
                          "   Examples:\n"
                          "\n"
                          "   body { max-width: 720px; }\n"
                          "   h1 { color: #c0392b; }\n"
                          "   pre { background: #0b1020; color: #e3e9ff; }\n"
                          "*/");
}

// An empty result turns off loading, saving and revealing.
QString ThemeService::customCSSPath()
{
    const QString folder = AppPaths::supportFolder();
    if (folder.isEmpty())
        return QString();
    return folder + QStringLiteral("/custom.css");
}

ThemeService::ThemeService(Settings &settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_selectedProThemeRaw(settings.stringValue(SettingsKeys::proTheme))
    , m_useCustomCSS(settings.useCustomCSS())
    , m_saves(std::make_unique<SaveQueue>())
{
    bool unreadable = false;
    // A missing or unreadable file gives nullopt, and the template is used instead.
    m_customCSS = loadCustomCSS(&unreadable).value_or(startingTemplate());
    if (unreadable) {
        // Moved aside at once, so the template's first save cannot meet it and the
        // window can say where it went; where that fails, every save tries again first.
        const QString path = customCSSPath();
        // aside differs from path only when a file was there: a non-empty aside means it was
        // moved, and an empty one means the rename failed and the file is still at path.
        const QString aside = SaveQueue::moveAside(path);
        if (aside != path)
            m_unreadFile = UnreadFile{aside.isEmpty() ? path : aside, !aside.isEmpty()};
        // Set without the lock because the save thread cannot exist yet.
        m_saves->keepAsidePending = aside.isEmpty();
        // Runs on the save thread; the queued call updates m_unreadFile and emits on this object's
        // thread.
        m_saves->keptAside = [this](const QString &moved) {
            QMetaObject::invokeMethod(
                this,
                [this, moved] {
                    m_unreadFile = UnreadFile{moved, true};
                    Q_EMIT unreadFileChanged();
                },
                Qt::QueuedConnection);
        };
    }
    m_saveDelay.setSingleShot(true);
    m_saveDelay.setInterval(saveDelayMs);
    // Each setCustomCSS() restarts the timer, so keystrokes 100 ms apart keep pushing it back and
    // it fires 300 ms after the last one. The previews are told only while the switch is on,
    // because only then is the text part of extraCSS().
    connect(&m_saveDelay, &QTimer::timeout, this, [this] {
        saveCustomCSS();
        if (m_useCustomCSS)
            Q_EMIT extraCSSChanged();
    });
}

ThemeService::~ThemeService()
{
    // The last text is saved before the SaveQueue destructor joins the thread.
    flushPendingSave();
}

ThemeService &ThemeService::shared()
{
    // A function-local static is initialised once, even under concurrent first calls, and is never
    // deleted.
    static ThemeService *service = [] {
        auto *created = new ThemeService(Settings::shared());
        // The last keystrokes must not be lost when the application quits.
        if (auto *app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, created, &ThemeService::flushPendingSave);
        return created;
    }();
    return *service;
}

void ThemeService::setWriterForTesting(Writer writer)
{
    // Taken because run() copies writer under the same mutex.
    std::lock_guard lock(m_saves->mutex);
    m_saves->writer = std::move(writer);
}

void ThemeService::flushPendingSave()
{
    // A save is forced only when the timer still holds one; otherwise this only waits.
    if (m_saveDelay.isActive()) {
        m_saveDelay.stop();
        saveCustomCSS();
        if (m_useCustomCSS)
            Q_EMIT extraCSSChanged();
    }
    // Blocks the caller until every text handed over so far has been written or has failed.
    m_saves->waitUntilIdle();
}

void ThemeService::setSelectedProThemeRaw(const QString &raw)
{
    m_selectedProThemeRaw = raw;
    Q_EMIT selectedProThemeRawChanged();
    Q_EMIT changed();
    Q_EMIT extraCSSChanged();
    // The empty string is stored as such: "no extra theme" is a choice.
    m_settings.setValue(SettingsKeys::proTheme, raw);
}

void ThemeService::setCustomCSS(const QString &css)
{
    // The text is not compared with the old one: setting the same text still emits and restarts
    // the timer.
    m_customCSS = css;
    Q_EMIT customCSSChanged();
    Q_EMIT changed();
    // Writing and reloading the previews on every keystroke stalls typing.
    m_saveDelay.start();
}

void ThemeService::setUseCustomCSS(bool on)
{
    m_useCustomCSS = on;
    Q_EMIT useCustomCSSChanged();
    Q_EMIT changed();
    Q_EMIT extraCSSChanged();
    m_settings.setUseCustomCSS(on);
}

QString ThemeService::extraCSS() const
{
    QString css;
    // An unknown raw value, the empty one included, adds no theme stylesheet.
    if (const auto theme = proThemeFromRawValue(m_selectedProThemeRaw))
        css += proThemeStylesheet(*theme);
    if (m_useCustomCSS)
        css += QStringLiteral("\n/* user custom.css */\n") + m_customCSS;
    return css;
}

void ThemeService::saveCustomCSS()
{
    const QString path = customCSSPath();
    if (path.isEmpty())
        return;
    // The cap applies to UTF-8 bytes, not characters: anything over 8 × 1024 × 1024 = 8388608
    // bytes is refused, and the file on disk stays as it was.
    QByteArray data = m_customCSS.toUtf8();
    // Never more than the next start reads: the file keeps what it had.
    if (data.size() > maxCustomCSSBytes) {
        const QString reason = QStringLiteral("it would be larger than %1").arg(RegularFile::sizeText(maxCustomCSSBytes));
        logPersist(DiagnosticLogBuffer::Level::Warn,
                   QStringLiteral("custom CSS save failed; in-memory theme intact but will not survive relaunch"),
                   LoggedError{QStringLiteral("FileWriteError"), reason});
        return;
    }
    // Any text still waiting in the queue is replaced by this one.
    m_saves->enqueue({path, std::move(data)});
}

std::optional<QString> ThemeService::loadCustomCSS(bool *unreadable)
{
    *unreadable = false;
    const QString path = customCSSPath();
    if (path.isEmpty())
        return std::nullopt;
    // A FIFO, a device or a file past the cap is not the user's CSS: set aside like
    // one that is not text.
    const auto bytes = RegularFile::read(path, maxCustomCSSBytes);
    if (!bytes) {
        *unreadable = bytes.error().kind != RegularFile::ReadFailure::Kind::Missing;
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The decoder records invalid UTF-8 during the conversion, and hasError() reports it
    // afterwards.
    QString text = decoder(*bytes);
    if (decoder.hasError()) {
        *unreadable = true;
        return std::nullopt;
    }
    return text;
}

void ThemeService::revealCustomCSSInFinder()
{
    const QString path = customCSSPath();
    if (path.isEmpty())
        return;
    // Flushing first makes the file on disk match the text in memory before it is shown.
    flushPendingSave();
    // When no file exists yet, the current text is written and waited for, so the file manager has
    // something to show.
    if (!QFileInfo::exists(path)) {
        saveCustomCSS();
        m_saves->waitUntilIdle();
    }
    // A revealer set by a test replaces the desktop call.
    if (m_revealer) {
        m_revealer(path);
        return;
    }
    DesktopShare::showInFileManager(path);
}
