#pragma once

#include "DocumentSessionState.h"
#include "PersistenceLog.h"

#include <QDateTime>
#include <QString>

#include <optional>

class Settings;

// Reads and writes the open-tab session: "SessionState.json" in the support folder,
// with the settings key an older build used as a fallback. DocumentManager calls
// write() at each save point and load() once at restore.
class SessionStateStore
{
public:
    static constexpr const char *fileName = "SessionState.json";
    static constexpr const char *logCategory = "session_persist";
    // Unsaved texts of every tab live in the file, so it may be large; past this it is
    // no session this app wrote.
    static constexpr qint64 maxFileBytes = qint64(1) << 30;

    // supportFolder empty: there is no support folder, so only the legacy key is used.
    explicit SessionStateStore(Settings &settings, QString supportFolder, PersistenceLog log = diagnosticPersistenceLog());
    // The shared settings and the standard support folder.
    SessionStateStore();

    // The session file's path; empty without a support folder.
    QString filePath() const;
    // True while "restoreSession" holds no value; otherwise its Boolean value.
    bool shouldRestoreSession() const;

    using Outcome = PersistenceOutcome;

    // Drops the legacy key, then writes the state atomically, or deletes the file when
    // restoring is switched off. Failures are logged; the previous file stays.
    Outcome write(const DocumentSessionState &state);

    // write() in parts, so the file work can run on another thread. The first, on the
    // settings' thread: drops the legacy key and answers whether to write (true) or,
    // with restoring switched off, to remove the file (false).
    bool prepareWrite();
    // Then, on any one thread at a time: encodes and writes the file...
    Outcome writeFile(const DocumentSessionState &state);
    // ...or deletes it (no file is no error).
    void removeFile();

    // The stored session: the file, else the legacy key, else nothing. A file that does
    // not decode is renamed aside (see keptAsidePath()) so no later write replaces it.
    std::optional<DocumentSessionState> load();

    // Where the last undecodable session file was moved; empty when none was.
    QString keptAsidePath() const { return m_keptAsidePath; }

    // The session file's modification time, when it exists.
    std::optional<QDateTime> fileModificationTime() const;

private:
    std::optional<DocumentSessionState> decodeFile(const QByteArray &data);
    // Before the first write of this process: an existing file that does not decode is
    // kept aside rather than replaced.
    // Answers where it was kept; empty when nothing was moved.
    QString protectUndecodableFile();
    QString keepAside();
    void logLine(DiagnosticLogBuffer::Level level, const QString &message,
                 const std::optional<LoggedError> &error = std::nullopt) const;

    Settings &m_settings;
    QString m_folder;
    PersistenceLog m_log;
    bool m_fileChecked = false;
    QString m_keptAsidePath;
};
