#pragma once

#include "DocumentAccessError.h"
#include "platform/Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One open document: its text, its file and its saved baseline. Owned by
// DocumentManager; views observe the properties, the editor reports user edits
// through userEditedText/userEditedRange. File access answers a DocumentAccessError
// when it fails.
//
// `text` always uses "\n" line breaks (the text widgets need that); the file's own
// line-ending style and byte-order mark are remembered and written back, so a file
// saved without edits keeps its bytes.
class TabDocument : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUuid id READ id CONSTANT)
    Q_PROPERTY(QUrl fileURL READ fileURL WRITE setFileURL NOTIFY fileURLChanged)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(bool isModified READ isModified WRITE setIsModified NOTIFY isModifiedChanged)

public:
    enum class LineEnding { LF, CRLF, CR };

    // What a read or write of the tab's file answers: nothing, or why it failed.
    using Access = Result<void, DocumentAccessError>;
    using Opened = Result<std::unique_ptr<TabDocument>, DocumentAccessError>;

    // How the text is laid out on disk.
    struct FileFormat {
        LineEnding lineEnding = LineEnding::LF;
        bool byteOrderMark = false;
    };

    // Sets every stored property; onStateChange stays unset and is not called.
    // The file format starts unknown: a save to the tab's own file then keeps the
    // style found in that file, any other write uses "\n" without a byte-order mark.
    TabDocument(const QUuid &id, const QUrl &fileURL, const QByteArray &securityScopedBookmark,
                const QString &text, const QString &lastSavedText, bool isModified,
                const QDateTime &lastKnownModificationDate, QObject *parent = nullptr);
    ~TabDocument() override;

    // The largest file a tab reads. A 64 MB text is about half a million lines; the
    // editor lays it out and saves it in seconds, while beyond that typing stalls and
    // every copy the tab keeps (text, saved text, session) doubles in memory.
    static constexpr qint64 maxFileBytes = qint64(64) * 1024 * 1024;
    // From this length on, a spare buffer for edits is made ready off the window thread.
    static constexpr qsizetype preparedSpareChars = 1024 * 1024;

    // For a worker that reads the text for a while (a render, a count, a parse): its
    // own copy, made on that worker, and `shared` (the tab's text as text() gave it)
    // emptied at once. While anyone else holds the tab's buffer, every keystroke
    // copies the whole text on the window thread.
    static QString takeOwnCopy(QString &shared);

    // A clean tab for the file, or invalidBookmark, openFailed (also for anything but
    // a regular file: FIFOs, devices, sockets, folders) or tooLarge.
    static Opened open(const QUrl &url, const QByteArray &bookmarkData, const QUuid &id);
    // Why open() would fail for the file, read as open() reads it; nothing when it would not.
    static std::optional<DocumentAccessError> readProblem(const QUrl &url, const QByteArray &bookmarkData);

    // Absolute, cleaned, symbolic links resolved; a file that does not exist yet gets
    // its folder resolved and its name appended. Non-file URLs come back unchanged.
    static QUrl normalizedURL(const QUrl &url);
    // The same, except that a name which is itself a symbolic link stays that name (in
    // its resolved folder): the path, not the file the link points to.
    static QUrl normalizedURLKeepingLink(const QUrl &url);
    // Whether the URL's own name is a symbolic link (not followed).
    static bool isSymbolicLink(const QUrl &url);
    // The bytes a save writes for `text` in this layout.
    static QByteArray encodeForDisk(const QString &text, const FileFormat &format);

    QUuid id() const { return m_id; }
    QUrl fileURL() const { return m_fileURL; }
    QString text() const { return m_text; }
    bool isModified() const { return m_isModified; }
    QByteArray securityScopedBookmark() const { return m_securityScopedBookmark; }
    QString lastSavedText() const { return m_lastSavedText; }
    QDateTime lastKnownModificationDate() const { return m_lastKnownModificationDate; }
    // The file's on-disk layout; meaningful when fileFormatKnown().
    FileFormat fileFormat() const { return m_fileFormat; }
    bool fileFormatKnown() const { return m_fileFormatKnown; }

    // The file's name, or "Untitled".
    QString title() const;
    // The file's name without its last extension, or "Untitled": names suggested files.
    QString baseName() const;
    // The file's folder (with a trailing slash); empty without a file.
    QUrl baseURL() const;

    // Text that came from decrypting an encrypted file: never written in clear to
    // session or recovery files.
    bool isSensitive() const { return m_isSensitive; }
    void setIsSensitive(bool sensitive) { m_isSensitive = sensitive; }

    // Called after every assignment of a property other than id and itself.
    std::function<void()> onStateChange;

    // Plain assignments; the editor uses userEditedText/userEditedRange instead.
    void setFileURL(const QUrl &url);
    void setText(const QString &text);
    void setIsModified(bool modified);
    void setSecurityScopedBookmark(const QByteArray &bookmark);
    void setLastSavedText(const QString &text);
    void setLastKnownModificationDate(const QDateTime &date);
    void setFileFormat(const FileFormat &format);

    // The editor's whole new text after a user edit.
    void userEditedText(const QString &newText);
    // One user edit as a delta (UTF-16 positions): cheap for large documents.
    void userEditedRange(int position, int charsRemoved, const QString &inserted);

    // Writes text to fileURL; nothing without a file. A modified tab whose file changed
    // on disk fails with fileChangedOnDisk: another file at the path, a new size, a date
    // more than 1.0 s from the recorded one, or new bytes behind a date put back. A clean
    // tab whose file changed takes the disk content instead of writing. A path that became
    // a symbolic link is never written through (replacedByLink); one that became a folder
    // fails with replacedByFolder. A file renamed within its folder is followed to its new
    // name; one that is gone fails with fileMissing. A read-only file fails with
    // writeFailed saying so; one in a folder that takes no new files is written into.
    Access save();
    // Save As. Onto the tab's own file it behaves as save(), except that a file gone
    // from that path is written anew there.
    Access saveTo(const QUrl &url);

    // Why this run could not read the tab's file though something is at its place (too
    // large, a FIFO, unreadable, not UTF-8): the tab shows the text the last session
    // kept, not the file. Unset once the file was read or written.
    std::optional<DocumentAccessError> unreadReason() const { return m_unreadReason; }
    // A tab rebuilt from the session whose file could not be read: keeps `reason` unless
    // nothing is at the tab's place (a missing file is left to the save's own checks).
    void noteFileUnread(const DocumentAccessError &reason);
    // Whether save() would write over a file this run could not read. save() then
    // refuses with unreadReason(); only saveReplacingUnreadFile(), the user's explicit
    // choice, writes there.
    bool saveWouldReplaceUnreadFile() const;
    Access saveReplacingUnreadFile();

    // A recovered text put over a file that no longer holds what the text was edited
    // from: the digest of that text (RecoveryStore::savedTextDigest; empty when the
    // snapshot did not say). Snapshots and the session keep it, so every later launch
    // asks again before a save replaces the file; only a save the user chose (Replace,
    // Save As) or taking the file's content (revert) ends it.
    std::optional<QByteArray> editedFrom() const { return m_editedFrom; }
    // Keeps the mark and says why in unreadReason() (unless that already says why the
    // file could not be read, or a link has taken the file's place).
    void markEditedFrom(const QByteArray &digest);
    // A tab rebuilt with unsaved text: reads its file as readProblem() does and, where
    // `accept` takes the text found there, makes that its saved text as open() would,
    // keeping its own text (modified where the two differ) and its path. A link at the
    // tab's place is not its file and is not read. Answers whether it took the file;
    // else why the file could not be read, when it could not.
    Result<bool, DocumentAccessError> takeFileAsSaved(const std::function<bool(const QString &)> &accept);
    // Reloads the file; nothing without a file.
    Access revert();
    void discardUnsavedChanges();

Q_SIGNALS:
    void fileURLChanged();
    void textChanged();
    void isModifiedChanged();
    void unreadReasonChanged();

private:
    struct Loaded;
    // Which file the tab last read or wrote, and its size and times then.
    struct DiskStamp {
        bool known = false;
        quint64 device = 0;
        quint64 inode = 0;
        qint64 size = -1;
        qint64 modifiedNs = 0;
        qint64 changedNs = 0;
    };
    enum class DiskChange { none, changed, becameLink, becameFolder };

    static Result<std::pair<QUrl, QByteArray>, DocumentAccessError> resolveURL(const QByteArray &bookmark,
                                                                              const QUrl &url);
    static Result<Loaded, DocumentAccessError> readFile(const QUrl &url);

    Result<std::pair<QUrl, QByteArray>, DocumentAccessError> locateOwnFile() const;
    bool isOwnFile(const QUrl &normalizedTarget) const;
    // replacingUnread: the user chose to write over a file this run could not read, so
    // its content is not compared (it cannot be); a link or a folder still refuses.
    Access saveToOwnFile(const QUrl &url, const QByteArray &bookmark, bool replacingUnread = false);
    void setUnreadReason(const std::optional<DocumentAccessError> &reason);
    // The path a save of the tab's own file looks at first.
    QString ownFilePath() const;
    DiskChange compareWithDisk(const QUrl &url) const;
    bool diskMatchesSavedText(const QUrl &url) const;
    Access writeContents(const QUrl &url, const FileFormat &format);
    void finishSuccessfulSave(const QUrl &url, const QByteArray &bookmark, const FileFormat &format);
    // What a read of the file tells the tab: which file it is and its layout; the file
    // was read, and any mark of other text ends.
    void takeFileRead(const Loaded &loaded);
    void takeLoaded(const QUrl &url, const QByteArray &bookmark, const Loaded &loaded);
    void notifyStateChange();

    const QUuid m_id;
    QUrl m_fileURL;
    QString m_text;
    // The buffer the text was in before its last copied edit; reused by the next one.
    QString m_spare;
    // For long texts, an empty buffer made ready off the window thread for the next
    // copied edit whose old buffer is still held.
    QString m_prepared;
    bool m_preparingSpare = false;
    // Counts changes of the text, so that a copy made off the window thread is taken
    // only of the text as it still is.
    quint64 m_textVersion = 0;
    void prepareSpare();
    bool m_isModified = false;
    QByteArray m_securityScopedBookmark;
    QString m_lastSavedText;
    QDateTime m_lastKnownModificationDate;
    DiskStamp m_stamp;
    FileFormat m_fileFormat;
    bool m_fileFormatKnown = false;
    bool m_isSensitive = false;
    std::optional<DocumentAccessError> m_unreadReason;
    std::optional<QByteArray> m_editedFrom;
};
