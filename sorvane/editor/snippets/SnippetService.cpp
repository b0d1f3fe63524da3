/*
 * Keeps the snippet list in memory, loads it from a JSON file on construction, and writes it back
 * through AtomicFile a short delay after changes. Each edit builds a new list and installs it with
 * setSnippets, which emits snippetsChanged, then restarts the save timer. The destructor and
 * aboutToQuit write any save still waiting. A file that cannot be read is renamed aside and
 * replaced by the starters. If the rename fails, writing stays blocked for the rest of the
 * process, so that file is never overwritten.
 */
#include "SnippetService.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace {
// Sets only name, trigger and body; every other field keeps Snippet's default.
Snippet starter(const QString &name, const QString &trigger, const QString &body)
{
    Snippet snippet;
    snippet.name = name;
    snippet.trigger = trigger;
    snippet.body = body;
    return snippet;
}

// Warnings go to the shared diagnostic log under "persist".
void logPersistWarning(const QString &message, const QString &errorType, const QString &error)
{
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"), message,
                                      LoggedError{errorType, error});
}
} // namespace

SnippetService::SnippetService(const QString &storePath, QObject *parent)
    : QObject(parent)
    , m_path(storePath)
{
    // Each edit restarts this timer, so a burst of edits gives one write, saveDelayMs after the
    // last.
    m_saveTimer.setSingleShot(true);
    m_saveTimer.setInterval(saveDelayMs);
    connect(&m_saveTimer, &QTimer::timeout, this, &SnippetService::save);
    // An edit made just before Quit must still reach the disk.
    if (auto *app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &SnippetService::flushPendingSave);
    load();
}

SnippetService::~SnippetService()
{
    flushPendingSave();
}

SnippetService &SnippetService::shared()
{
    // Created on first call and never deleted, so its destructor never runs; the aboutToQuit
    // connection is what saves at quit.
    static SnippetService *service = new SnippetService(storePath());
    return *service;
}

QString SnippetService::storePath()
{
    const QString folder = AppPaths::supportFolder();
    if (folder.isEmpty())
        return {};
    return folder + QStringLiteral("/snippets.json");
}

const QList<Snippet> &SnippetService::starters()
{
    static const QList<Snippet> list = {
        starter(QStringLiteral("Today's date"), QStringLiteral(";date"), QStringLiteral("{{date}}")),
        starter(QStringLiteral("Timestamp"), QStringLiteral(";now"), QStringLiteral("{{datetime}}")),
        starter(QStringLiteral("Meeting notes"), QStringLiteral(";meet"),
                QStringLiteral("# Meeting \u2014 {{date}}\n\n**Attendees:** {{cursor}}\n\n## Agenda\n\n- \n\n"
                               "## Notes\n\n## Action items\n\n- [ ] ")),
        starter(QStringLiteral("Blog post frontmatter"), QStringLiteral(";post"),
                QStringLiteral("---\ntitle: {{cursor}}\ndate: {{date}}\ndraft: true\ntags: []\n---\n\n")),
        starter(QStringLiteral("Code block"), QStringLiteral(";code"), QStringLiteral("```\n{{cursor}}\n```")),
    };
    return list;
}

void SnippetService::load()
{
    // A FIFO, a device or a file past the cap is no library: kept aside like a broken one.
    const auto bytes = RegularFile::read(m_path, maxFileBytes);
    // Any outcome but a missing file is examined here. A missing file goes straight to the
    // starters.
    if (bytes || bytes.error().kind != RegularFile::ReadFailure::Kind::Missing) {
        QString problem;
        std::optional<QList<Snippet>> decoded;
        if (!bytes) {
            problem = bytes.error().reason;
        } else {
            QJsonParseError parseError;
            const QJsonDocument document = QJsonDocument::fromJson(*bytes, &parseError);
            if (parseError.error != QJsonParseError::NoError) {
                problem = parseError.errorString();
            } else if (!document.isArray()) {
                problem = QStringLiteral("not an array of snippets");
            } else {
                QList<Snippet> list;
                for (const QJsonValue &value : document.array()) {
                    auto snippet = Snippet::fromJson(value);
                    // One bad entry rejects the whole file, not just that snippet.
                    if (!snippet) {
                        problem = QStringLiteral("a snippet lacks a key or has a wrong value");
                        break;
                    }
                    list.append(*snippet);
                }
                if (problem.isEmpty())
                    decoded = list;
            }
        }
        if (decoded) {
            m_snippets = *decoded;
            return;
        }
        // Keep what the user had (perhaps one hand edit away from working) before
        // the starters take its place.
        logPersistWarning(QStringLiteral("snippet library unreadable; kept aside and replaced by the starters"),
                          QStringLiteral("SnippetLoadError"), problem);
        const QString aside = moveAside();
        // An empty result means the file stayed in place. unreadFile then names the original path
        // and notes that it was not moved.
        m_writeBlocked = aside.isEmpty();
        m_unreadFile = UnreadFile{m_writeBlocked ? m_path : aside, !m_writeBlocked};
    }
    // Reached for a missing file or a broken one. The starters are written at once unless writing
    // is blocked.
    m_snippets = starters();
    save();
}

QString SnippetService::moveAside()
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString base = m_path + QStringLiteral(".invalid-") + stamp;
    QString target = base;
    // If the stamped name is taken, "-2", "-3" and so on are tried. isSymLink also catches a
    // dangling link, for which exists is false.
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
        target = base + QLatin1Char('-') + QString::number(n);
    if (QDir().rename(m_path, target))
        return target;
    logPersistWarning(QStringLiteral("snippet library could not be kept aside; it stays as it is and changes "
                                     "will not survive relaunch"),
                      QStringLiteral("SnippetLoadError"), QStringLiteral("rename to %1 failed").arg(target));
    return QString();
}

std::optional<Snippet> SnippetService::find(const QString &trigger) const
{
    for (const Snippet &snippet : m_snippets) {
        // Linear search; on duplicate triggers the earliest snippet wins.
        if (snippet.trigger == trigger)
            return snippet;
    }
    return std::nullopt;
}

void SnippetService::setSnippets(const QList<Snippet> &snippets)
{
    m_snippets = snippets;
    // Installing a list does not save; each caller schedules that itself.
    Q_EMIT snippetsChanged();
}

void SnippetService::update(const Snippet &snippet)
{
    for (qsizetype i = 0; i < m_snippets.size(); ++i) {
        // Only the first snippet with this id is replaced.
        if (m_snippets[i].id == snippet.id) {
            QList<Snippet> list = m_snippets;
            list[i] = snippet;
            setSnippets(list);
            scheduleSave();
            return;
        }
    }
}

void SnippetService::add(const Snippet &snippet)
{
    QList<Snippet> list = m_snippets;
    list.append(snippet);
    setSnippets(list);
    scheduleSave();
}

void SnippetService::remove(const QUuid &id)
{
    QList<Snippet> list = m_snippets;
    // Removes every snippet with this id. Even when none matches, the signal fires and a save is
    // scheduled.
    list.removeIf([&](const Snippet &snippet) { return snippet.id == id; });
    setSnippets(list);
    scheduleSave();
}

void SnippetService::resetToDefaults()
{
    setSnippets(starters());
    scheduleSave();
}

void SnippetService::scheduleSave()
{
    // start() on an active timer restarts its full interval.
    m_saveTimer.start();
}

void SnippetService::flushPendingSave()
{
    // With nothing waiting, nothing is written and saveFinished is not emitted.
    if (!m_saveTimer.isActive())
        return;
    m_saveTimer.stop();
    save();
}

void SnippetService::save()
{
    // Skipping here emits no saveFinished. A blocked write keeps the unreadable file in place.
    if (m_path.isEmpty() || m_writeBlocked)
        return;
    // A failure here shows up as the write's failure just below.
    AppPaths::ensureFolder(QFileInfo(m_path).absolutePath());
    QJsonArray array;
    for (const Snippet &snippet : m_snippets)
        array.append(snippet.jsonObject());
    const QByteArray data = QJsonDocument(array).toJson(QJsonDocument::Indented);
    QString error;
    // Never more than the next start reads: the file keeps what it had.
    const bool fits = data.size() <= maxFileBytes;
    if (!fits)
        error = QStringLiteral("the library would be larger than %1").arg(RegularFile::sizeText(maxFileBytes));
    // An oversized library is never written, so the file on disk keeps its last good contents.
    const bool ok = fits && AtomicFile::write(m_path, data, &error);
    if (!ok)
        logPersistWarning(QStringLiteral("snippet save failed; in-memory snippets intact but will not survive relaunch"),
                          QStringLiteral("SnippetSaveError"), error);
    Q_EMIT saveFinished(ok);
}
