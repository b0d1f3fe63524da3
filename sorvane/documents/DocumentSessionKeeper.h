#pragma once

#include "DocumentSessionState.h"
#include "PersistenceQueue.h"
#include "RecoveryStore.h"
#include "SessionStateStore.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class DocumentManager;
class TabDocument;

// Keeps the document manager's tabs across launches and crashes: writes
// "SessionState.json" a moment after each change (and within a longest wait while
// the user types on), snapshots the modified tabs into the "Recovery" folder every
// 30 s, and at the first window brings the last session back and offers the
// snapshots that hold newer text. The timed writes run on a thread of their own; the
// ones named below run at once. When the files cannot be written it says so
// (storageTrouble()) and snapshots into the runtime folder instead. The manager owns
// one; its tabs tell it of changes.
class DocumentSessionKeeper : public QObject
{
    Q_OBJECT

public:
    // How long the persistence timers wait. Tests run the same logic on a shorter clock.
    struct PersistenceIntervals {
        int sessionDebounceMs = 2000;    // quiet time after the last change
        int sessionMaxDelayMs = 10000;   // longest wait after the first unsaved change
        int autoSaveMs = 30000;          // crash-recovery snapshots
    };

    explicit DocumentSessionKeeper(DocumentManager &manager);
    ~DocumentSessionKeeper() override;

    void setPersistenceIntervals(const PersistenceIntervals &intervals);

    // A tab changed: the session is written after the quiet time or the longest wait.
    void scheduleSave();

    // At the main window's first appearance: brings back the tabs of the last run and
    // offers the crash-recovery snapshots that hold newer text. Acts once per process.
    void restoreSessionIfNeeded();
    // For an exit that cannot be refused (SIGTERM, logout without interaction): writes
    // the snapshots and the session without asking anything. While the last session is
    // being restored (its recovery offer open) it writes nothing: the files already
    // hold everything, and the snapshots are not read back yet. Answers the modified
    // tabs whose text no file could take (neither a snapshot nor the session), and the
    // decrypted ones with unsaved edits, whose text no file may take.
    QList<TabDocument *> persistForForcedExit();
    // Writes (or, with restoring switched off, deletes) "SessionState.json" now.
    void persistSessionState();
    // Snapshots of the modified tabs into the "Recovery" folder now (or, when that
    // cannot be written, into the runtime folder).
    void saveRecoveryFiles();
    // Removes the snapshots this run wrote. An earlier run's that were not offered yet,
    // or are kept to be offered again, stay.
    void clearRecoveryFiles();

    // A file the open tabs or their unsaved text should be kept in and could not be
    // written, while that lasts: the last write of the session or of the snapshots failed.
    struct StorageTrouble {
        QString path;     // the file or folder
        QString reason;   // the system's words
        // Where the last snapshots of unsaved text went (the Recovery folder, or its
        // stand-in in the runtime folder); empty when they could be written nowhere or
        // none were written yet.
        QString keptIn;

        bool operator==(const StorageTrouble &) const = default;
    };
    std::optional<StorageTrouble> storageTrouble() const;

    // A damaged "SessionState.json" this run found and moved aside, so its tabs did not
    // come back: where the copy is now. Empty when none was.
    QString sessionKeptAsidePath() const { return m_sessionKeptAside; }

    // The queue the timed writes run on, for tests that hold or break a job.
    PersistenceQueue &persistenceQueueForTesting() { return m_queue; }

    // Where snapshots go when the support folder cannot take them: a private folder
    // under $XDG_RUNTIME_DIR, empty without one. Read back at the next launch as well.
    static QString runtimeSupportFolder();

Q_SIGNALS:
    // After each session write (or deletion).
    void sessionStatePersisted();
    // storageTrouble() began, ended or names another file.
    void storageTroubleChanged();
    // sessionKeptAsidePath() was set.
    void sessionFileKeptAside(const QString &path);

private:
    DocumentSessionState currentSessionState() const;
    QList<RecoverySnapshot> currentSnapshots() const;
    // The timers' writes, on the queue's thread.
    void persistSessionStateInBackground();
    void saveRecoveryFilesInBackground();
    void postSnapshotWrite();
    // How one write of the snapshots went, and the folder that took them (unset when
    // there were none to write, empty when no folder did).
    struct SnapshotsWritten {
        PersistenceOutcome outcome;
        std::optional<QString> keptIn;
        QSet<QUuid> unwritten;   // the tabs whose text no folder took
    };
    // Writes the snapshots, falling back to the runtime folder; any thread.
    static SnapshotsWritten writeSnapshots(RecoveryStore &store, RecoveryStore &rescue,
                                           const QList<RecoverySnapshot> &snapshots);
    SnapshotsWritten saveRecoveryFilesNow();
    void noteOutcome(std::optional<StorageTrouble> &slot, quint64 &applied, quint64 generation,
                     const PersistenceOutcome &outcome, const std::optional<QString> &keptIn = std::nullopt);
    // The report of a session write (or removal) that ran on the queue.
    void sessionWritten(quint64 generation, const PersistenceOutcome &outcome);
    // A job on the queue threw: the write it stood for failed.
    PersistenceQueue::Failed reportThrow(PersistenceQueue::Kind kind, quint64 generation);
    void noteSessionKeptAside(const QString &path);
    // True when it brought the last session's tabs back.
    bool restorePersistedSession();
    std::unique_ptr<TabDocument> restoredTab(const SessionDocumentState &entry) const;
    // A recovered text whose file (empty: none) could not be read now, or is a link that
    // is not followed, in a tab of that id.
    static std::unique_ptr<TabDocument> recoveredTab(const QUuid &id, const QUrl &file, const QString &text,
                                                     const QByteArray &editedFrom);
    // The id a tab's snapshots are written under: its own, or that of the snapshot it
    // took its text from.
    QUuid snapshotName(const TabDocument &document) const;
    // Puts a recovered text into a tab of its file (or an untitled one) as an unsaved
    // edit. When the tab's saved text is not what the snapshot was edited from (its
    // digest `editedFrom`, empty when unknown), a save asks before it replaces the file.
    static void editFromSnapshot(TabDocument &tab, const QString &text, const QByteArray &editedFrom);
    // Marks a tab of a file whose saved text is not what its recovered text was edited
    // from (TabDocument::markEditedFrom).
    static void keepEditedFrom(TabDocument &tab, const QByteArray &editedFrom);
    // Crash recovery: offers the snapshots that hold text the session does not.
    void restoreFromRecoveryIfNeeded(const QList<RecoveredSnapshot> &snapshots,
                                     const std::optional<QDateTime> &sessionTime);

    DocumentManager &m_manager;
    QTimer m_autoSaveTimer;
    QTimer m_sessionDebounce;
    QTimer m_sessionDeadline;
    PersistenceIntervals m_intervals;
    SessionStateStore m_sessionStore;
    RecoveryStore m_recoveryStore;
    RecoveryStore m_rescueStore;
    // Open tabs that took a recovered text, by id → the snapshot they took it from.
    QHash<QUuid, QUuid> m_snapshotNames;
    bool m_hasRestoredSession = false;
    bool m_isRestoringSession = false;
    std::optional<StorageTrouble> m_sessionTrouble;
    std::optional<StorageTrouble> m_snapshotTrouble;
    QString m_snapshotsKeptIn;
    bool m_holdTroubleNews = false;
    QString m_sessionKeptAside;
    // Writes are numbered as they are asked for; a late report of an older one is ignored.
    quint64 m_sessionWrites = 0;
    quint64 m_sessionApplied = 0;
    quint64 m_snapshotWrites = 0;
    quint64 m_snapshotApplied = 0;
    // Last, so it is gone (its queued writes done) before the stores it writes with.
    PersistenceQueue m_queue;
};
