#pragma once

#include "PersistenceLog.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

// One modified tab to snapshot.
struct RecoverySnapshot {
    QUuid id;
    QString text;
    QString title;          // the file's name, or "Untitled"
    QString originalPath;   // the file's path, or empty
};

// One snapshot found in the folder.
struct RecoveredSnapshot {
    QUuid id;
    QString text;
    QDateTime modified;     // the ".md" file's modification time, UTC
    // Bytes that were not UTF-8 (each shows as U+FFFD in text), or -1 when the file
    // could not be read at all. Either way the file as found is copied aside first.
    qsizetype damagedBytes = 0;
    QString keptAsidePath;  // where that copy went; empty when it could not be made
    // The file the tab had, from the snapshot's metadata; empty for an untitled tab or
    // when the metadata is missing or unreadable.
    QString originalPath = {};

    bool isDamaged() const { return damagedBytes != 0; }
    bool operator==(const RecoveredSnapshot &) const = default;
};

// The "Recovery" folder of the support folder: snapshots of the modified tabs, written
// every 30 s by DocumentManager, read back after a run that ended without quitting,
// and deleted on a normal quit.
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

    // Writes UUID.md and UUID.json for each snapshot and removes the snapshots of every
    // other tab, so a tab saved or closed since the last tick is never offered back,
    // and any other spelling of a written tab's id.
    // An empty list clears the folder. Failures are logged and skipped; the answer
    // names the first. unwritten (when given) receives the ids whose text this folder
    // did not take (all of them without a support folder).
    PersistenceOutcome writeSnapshots(const QList<RecoverySnapshot> &snapshots, QSet<QUuid> *unwritten = nullptr);

    // Every UUID-named ".md" file (empty texts included), by name, with the file its
    // ".json" names. One that is not
    // UTF-8 comes with its bad bytes replaced, one that cannot be read with no text;
    // both are first copied, as found, beside the support folder's other damaged-file
    // copies, so clearing the folder never destroys bytes nobody could read.
    QList<RecoveredSnapshot> readSnapshots() const;

    // Where readSnapshots() copies the damaged ones: beside the session file (the
    // support folder) for a store kept elsewhere. Empty (the default): beside this
    // store's own folder, which is also where a copy goes that the other cannot take.
    void setKeepAsideFolder(const QString &folder);

    // Deletes the folder with everything in it; errors are ignored.
    void clear();

    // text as UTF-8, each byte that is not part of a well-formed sequence taken as
    // U+FFFD and counted in *damagedBytes.
    static QString decodeReplacing(const QByteArray &bytes, qsizetype *damagedBytes);

private:
    QString keepAside(const QString &path) const;
    void logWarning(const QString &message, const QString &reason) const;

    QString m_folder;
    QString m_keepAsideFolder;
    PersistenceLog m_log;
};
