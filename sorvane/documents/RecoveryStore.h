#pragma once

#include "PersistenceLog.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

// One modified tab to snapshot.
struct RecoverySnapshot {
    QUuid id;
    QString text;
    QString title;          // the file's name, or "Untitled"
    QString originalPath;   // the file's path, or empty
    // What the text was edited from: the tab's last saved text (empty without a file).
    // Only its digest is written, to tell at recovery whether the file still holds it.
    QString lastSavedText = {};
    // Set for a tab whose text was edited from something else than its last saved text
    // (TabDocument::editedFrom()): that digest is written instead, or none when empty.
    std::optional<QByteArray> editedFrom = {};
};

// One snapshot found in the folder.
struct RecoveredSnapshot {
    QUuid id;
    QString text;
    QDateTime modified;     // the ".md" file's modification time, UTC
    // Bytes that were not UTF-8 (each shows as U+FFFD in text), or -1 when the file
    // could not be read at all. Either way the file as found is kept aside.
    qsizetype damagedBytes = 0;
    // Where its bytes as found are kept: a copy, the file itself staying where it was
    // found until the offer is answered; or, where no copy could be made or nothing
    // could be read, the file moved there. Empty when neither could be done: it then
    // stays where it was found, to be offered again.
    QString keptAsidePath;
    // The file the tab had, from the snapshot's metadata; empty for an untitled tab or
    // when the metadata is missing or unreadable.
    QString originalPath = {};
    // savedTextDigest() of the text the snapshot was edited from, from the metadata;
    // empty when it holds none (written by an older version, or unreadable).
    QByteArray savedTextDigest = {};
    QString path = {};      // where it was found

    bool isDamaged() const { return damagedBytes != 0; }
    // A damaged one kept nowhere else: it stays in the folder whatever the answer.
    bool staysInPlace() const { return isDamaged() && keptAsidePath.isEmpty(); }
    // Where a damaged snapshot's bytes as found are now.
    QString keptPath() const { return keptAsidePath.isEmpty() ? path : keptAsidePath; }
    bool operator==(const RecoveredSnapshot &) const = default;
};

// The "Recovery" folder of the support folder: snapshots of the modified tabs, written
// every 30 s by DocumentManager, read back after a run that ended without quitting,
// and deleted on a normal quit. A store removes only what it wrote itself, and what it
// found once the offer of it was answered.
class RecoveryStore
{
public:
    static constexpr const char *folderName = "Recovery";
    static constexpr const char *logCategory = "recovery";

    // supportFolder empty: there is no support folder and nothing is read or written.
    explicit RecoveryStore(QString supportFolder, PersistenceLog log = diagnosticPersistenceLog());
    // The standard support folder.
    RecoveryStore();

    // The folder's path; empty without a support folder.
    QString folderPath() const;

    // Writes UUID.md and UUID.json for each snapshot, and removes the ones this store
    // wrote for any other tab, so a tab saved or closed since the last tick is never
    // offered back. Files it did not write (an earlier run's snapshots, not offered yet
    // or kept to be offered again) are never removed or overwritten: one under the id
    // of a tab written now, in any spelling, first moves to a fresh id of its own.
    // An empty list is clear(). Failures are logged and skipped; the answer names the
    // first. unwritten (when given) receives the ids whose text this folder did not
    // take (all of them without a support folder).
    PersistenceOutcome writeSnapshots(const QList<RecoverySnapshot> &snapshots, QSet<QUuid> *unwritten = nullptr);

    // Every UUID-named ".md" file (empty texts included), by name, with the file its
    // ".json" names. One that is not UTF-8 comes with its bad bytes replaced, and a copy
    // of it as found goes beside the support folder's other damaged files, so nothing
    // done to this folder later touches bytes nobody could read; the file itself stays
    // until its offer is answered, so an offer nobody answered comes again. Where no
    // copy can be made, it is moved there instead; so is one that cannot be read at
    // all, which gives no text to offer. One that can be neither stays where it is.
    QList<RecoveredSnapshot> readSnapshots();
    // The snapshots the last readSnapshots() found have been offered and answered: they
    // go with their metadata once what the open tabs hold is on disk without them, at
    // the next writeSnapshots() that takes every text it is given (which writes over
    // those of the same ids) or at clear(). Until then they stay, so a crash meanwhile
    // offers them again. A damaged one that could not be moved stays to be offered.
    void releaseFound();
    // The snapshots the last readSnapshots() found were answered and hold nothing a tab
    // needs kept: removes them with their metadata now, but a damaged one that could
    // not be moved. The folder goes when nothing is left in it.
    void discardFound();

    // Where readSnapshots() moves the damaged ones: beside the session file (the
    // support folder) for a store kept elsewhere. Empty (the default): beside this
    // store's own folder, which is also where one goes that the other cannot take.
    void setKeepAsideFolder(const QString &folder);

    // Removes what this store wrote and what it released, and the folder when nothing
    // else is left in it; errors are ignored.
    void clear();

    // Runs after each change a store makes on disk (a file written, moved or removed),
    // on the thread that made it: a test takes the folders as a crash there would
    // leave them. Empty: none.
    static void setDiskChangeHookForTesting(std::function<void()> hook);

    // The digest a snapshot's metadata keeps of the text its tab was edited from: SHA-256
    // of the UTF-8 text, in hex.
    static QByteArray savedTextDigest(const QString &text);

    // text as UTF-8, each byte that is not part of a well-formed sequence taken as
    // U+FFFD and counted in *damagedBytes.
    static QString decodeReplacing(const QByteArray &bytes, qsizetype *damagedBytes);

private:
    // Where the bytes as found are kept now: a copy, or the file moved there; empty
    // when neither could be. bytes: what was read of the file, or null when it could
    // not be read.
    QString keepAside(const QString &path, const QByteArray *bytes) const;
    void logWarning(const QString &message, const QString &reason) const;
    void removeIfEmpty() const;
    // Removes the released snapshots, but those just written over, and metadata left
    // without its snapshot.
    void removeReleased();

    QString m_folder;
    QString m_keepAsideFolder;
    PersistenceLog m_log;
    // The ids whose files this store wrote and that are still there.
    QSet<QUuid> m_written;
    // The ".md" names the last readSnapshots() found, and those of them that stay.
    QStringList m_found;
    QSet<QString> m_keptInPlace;
    // Found, answered, and not yet safe to remove.
    QStringList m_released;
};
