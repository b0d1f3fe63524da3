/*
 * Keeps the open-tab session in a JSON file in the support folder, and on load falls back to a
 * settings key. write() is prepareWrite() on the settings' thread, followed by writeFile() or
 * removeFile(). Before the first write of a process, protectUndecodableFile() renames an existing
 * file that does not decode, so it is never written over. m_fileChecked records that this check
 * was done; load() sets it as well, because it has already read the file. All failures go to the
 * optional log callback.
 */
#include "SessionStateStore.h"

#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <new>

namespace {

const QString decodingErrorType = QStringLiteral("DecodingError");
const QString fileErrorType = QStringLiteral("FileError");

// What is there but cannot be a session file; a missing or refused file is not damaged.
// A folder in its place is someone's folder, not a damaged file: it stays where it is,
// and the writes that then fail say so.
bool isDamaged(const QString &path, const RegularFile::ReadFailure &failure)
{
    // A missing or refused file returns false, so nothing is moved. Only something that is not a
    // regular file, or that exceeds maxFileBytes, counts as damaged.
    if (failure.kind == RegularFile::ReadFailure::Kind::NotRegular)
        return !QFileInfo(path).isDir();
    return failure.kind == RegularFile::ReadFailure::Kind::TooLarge;
}

const QString writeFailedMessage =
    QStringLiteral("session-state file write failed; open-tab state will not survive relaunch");

} // namespace

SessionStateStore::SessionStateStore(Settings &settings, QString supportFolder, PersistenceLog log)
    : m_settings(settings), m_folder(std::move(supportFolder)), m_log(std::move(log))
{
}

SessionStateStore::SessionStateStore() : SessionStateStore(Settings::shared(), AppPaths::supportFolder()) {}

QString SessionStateStore::filePath() const
{
    return m_folder.isEmpty() ? QString() : m_folder + QLatin1Char('/') + QLatin1String(fileName);
}

bool SessionStateStore::shouldRestoreSession() const
{
    // An absent or null value restores by default, even if SettingsDefaults::restoreSession says
    // otherwise.
    const QJsonValue stored = m_settings.storedValue(SettingsKeys::restoreSession);
    if (stored.isUndefined() || stored.isNull())
        return true;
    return m_settings.boolValue(SettingsKeys::restoreSession, SettingsDefaults::restoreSession);
}

void SessionStateStore::logLine(DiagnosticLogBuffer::Level level, const QString &message,
                                const std::optional<LoggedError> &error) const
{
    // An empty PersistenceLog drops every line.
    if (m_log)
        m_log(level, QLatin1String(logCategory), message, error);
}

SessionStateStore::Outcome SessionStateStore::write(const DocumentSessionState &state)
{
    // With restoring off, the file is deleted, so a later launch with restoring back on cannot
    // bring back stale tabs.
    if (!prepareWrite()) {
        removeFile();
        return {};
    }
    return writeFile(state);
}

bool SessionStateStore::prepareWrite()
{
    // The legacy key is removed on every write, whichever way restoring is set.
    m_settings.remove(SettingsKeys::legacySessionState);
    return shouldRestoreSession();
}

void SessionStateStore::removeFile()
{
    if (const QString path = filePath(); !path.isEmpty())
        QFile::remove(path);
}

SessionStateStore::Outcome SessionStateStore::writeFile(const DocumentSessionState &state)
{
    const QString path = filePath();
    QByteArray data;
    try {
        // Encoding a huge session may throw; the exception becomes empty data, so the failure path
        // below handles it and the file on disk is not touched.
        data = state.encode();
    } catch (const std::bad_alloc &) {
        // Two copies of a huge text may not fit; the previous file stays.
        data.clear();
    }
    if (data.isEmpty()) {
        const QString reason = QStringLiteral("the JSON encoder produced nothing");
        logLine(DiagnosticLogBuffer::Level::Error,
                QStringLiteral("session-state JSON encode failed; open-tab state will not survive relaunch"),
                LoggedError{QStringLiteral("EncodingError"), reason});
        return {false, path, reason};
    }
    // Encoding is checked before the path, so an encode failure is reported even without a support
    // folder.
    if (path.isEmpty())
        return {};
    if (!AppPaths::ensureFolder(m_folder)) {
        const QString reason = QStringLiteral("could not create the folder %1").arg(m_folder);
        logLine(DiagnosticLogBuffer::Level::Error, writeFailedMessage, LoggedError{fileErrorType, reason});
        return {false, path, reason};
    }
    // Must run before AtomicFile::write replaces the file. The kept-aside path is returned even
    // when the write then fails.
    const QString keptAside = protectUndecodableFile();
    QString reason;
    if (!AtomicFile::write(path, data, &reason)) {
        logLine(DiagnosticLogBuffer::Level::Error, writeFailedMessage, LoggedError{fileErrorType, reason});
        return {false, path, reason, keptAside};
    }
    return {true, QString(), QString(), keptAside};
}

std::optional<DocumentSessionState> SessionStateStore::decodeFile(const QByteArray &data)
{
    QString reason;
    std::optional<DocumentSessionState> state = DocumentSessionState::decode(data, &reason);
    if (!state) {
        logLine(DiagnosticLogBuffer::Level::Warn,
                QStringLiteral("session-state file decode failed; falling back to legacy key"),
                LoggedError{decodingErrorType, reason});
        keepAside();
    }
    return state;
}

QString SessionStateStore::protectUndecodableFile()
{
    if (m_fileChecked)
        return QString();
    // Set before reading, so a file that cannot be moved is not read again at every write.
    m_fileChecked = true;
    const auto bytes = RegularFile::read(filePath(), maxFileBytes);
    // Readable bytes are moved only if they fail to decode. A read failure moves the file only
    // when isDamaged() says so.
    if (bytes ? !DocumentSessionState::decode(*bytes) : isDamaged(filePath(), bytes.error()))
        return keepAside();
    return QString();
}

QString SessionStateStore::keepAside()
{
    const QString path = filePath();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    QString target = path + QStringLiteral(".corrupt-") + stamp;
    // If a file with the same UTC second stamp already exists, "-2", "-3" and so on are appended
    // until the name is free, so an earlier kept file is never overwritten.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = path + QStringLiteral(".corrupt-") + stamp + QLatin1Char('-') + QString::number(n);
    QFile file(path);
    // If the rename fails, the file stays in place, the error is logged, and m_keptAsidePath keeps
    // its previous value.
    if (file.rename(target)) {
        m_keptAsidePath = target;
        logLine(DiagnosticLogBuffer::Level::Info,
                QStringLiteral("undecodable session-state file kept as ") + QFileInfo(target).fileName());
        return target;
    }
    logLine(DiagnosticLogBuffer::Level::Error,
            QStringLiteral("could not keep the undecodable session-state file aside"),
            LoggedError{fileErrorType, file.errorString()});
    return QString();
}

std::optional<DocumentSessionState> SessionStateStore::load()
{
    const QString path = filePath();
    if (!path.isEmpty()) {
        // load() has just read the file, so the next write() does not check it again.
        m_fileChecked = true;
        const auto bytes = RegularFile::read(path, maxFileBytes);
        if (bytes) {
            // A file that fails to decode has already been moved aside by decodeFile(), and
            // loading continues with the legacy key.
            if (std::optional<DocumentSessionState> state = decodeFile(*bytes))
                return state;
        } else if (bytes.error().kind == RegularFile::ReadFailure::Kind::NotRegular
                   || bytes.error().kind == RegularFile::ReadFailure::Kind::TooLarge) {
            logLine(DiagnosticLogBuffer::Level::Warn,
                    QStringLiteral("session-state file is no regular file within %1; falling back to legacy key")
                        .arg(RegularFile::sizeText(maxFileBytes)),
                    LoggedError{fileErrorType, bytes.error().reason});
            // A FIFO, a device or a runaway file in its place: moved aside like a file
            // that does not decode, so neither this load nor the next write waits on it.
            if (isDamaged(path, bytes.error()))
                keepAside();
        }
    }

    // An older build stored the session either as JSON text or as a JSON object; both are
    // accepted.
    const QJsonValue legacy = m_settings.storedValue(SettingsKeys::legacySessionState);
    if (legacy.isUndefined() || legacy.isNull())
        return std::nullopt;
    QString reason;
    std::optional<DocumentSessionState> state;
    if (legacy.isString())
        state = DocumentSessionState::decode(legacy.toString().toUtf8(), &reason);
    else if (legacy.isObject())
        state = DocumentSessionState::fromJson(legacy.toObject(), &reason);
    else
        reason = QStringLiteral("the stored value is neither JSON text nor an object");
    // A failed legacy decode is only logged; the key remains until the next write removes it.
    if (!state)
        logLine(DiagnosticLogBuffer::Level::Warn,
                QStringLiteral("legacy session-state (UserDefaults) decode failed; next launch starts fresh"),
                LoggedError{decodingErrorType, reason});
    return state;
}

std::optional<QDateTime> SessionStateStore::fileModificationTime() const
{
    const QFileInfo info(filePath());
    // A folder or a missing path gives no time; the time is converted to UTC.
    if (filePath().isEmpty() || !info.isFile())
        return std::nullopt;
    return info.lastModified().toUTC();
}
