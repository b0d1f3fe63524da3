#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// Why a document could not be read or written. TabDocument answers it; DocumentManager
// shows the description in an alert.
class DocumentAccessError
{
public:
    enum class Kind {
        invalidBookmark,
        openFailed,
        tooLarge,
        fileChangedOnDisk,
        writeFailed,
        fileMissing,
        replacedByLink,
        replacedByFolder,
        changedSinceSnapshot,
    };

    // Why a file could not be read as text, where that is known.
    enum class ReadFailure {
        unknown,
        missing,
        unreadable,
        folder,
        notRegularFile, // a device, a pipe or a socket
        notText,        // not UTF-8
    };

    // The bookmark does not resolve.
    static DocumentAccessError invalidBookmark(const QUrl &url);
    static DocumentAccessError openFailed(const QUrl &url, ReadFailure why = ReadFailure::unknown);
    // A regular file bigger than the editor opens (maxBytes).
    static DocumentAccessError tooLarge(const QUrl &url, qint64 maxBytes);
    static DocumentAccessError fileChangedOnDisk(const QUrl &url);
    // reason: the system's own error text.
    static DocumentAccessError writeFailed(const QUrl &url, const QString &reason);
    // The tab's file is gone from its path (deleted, or moved out of its folder).
    static DocumentAccessError fileMissing(const QUrl &url);
    // The tab's path is now a symbolic link, which a save never writes through.
    static DocumentAccessError replacedByLink(const QUrl &url);
    // The tab's path now names a folder.
    static DocumentAccessError replacedByFolder(const QUrl &url);
    // A recovered text was edited from what the file held then, and the file holds
    // something else now (or the snapshot did not say what it was edited from).
    static DocumentAccessError changedSinceSnapshot(const QUrl &url);

    Kind kind() const { return m_kind; }
    QUrl url() const { return m_url; }
    // The text shown to the user.
    QString description() const { return m_description; }
    // Why, without the file's name ("it is a folder"): what a list of files says
    // beside each path.
    QString reason() const { return m_reason; }
    // The same error told about `url`: a file opened through a link is named by the
    // link the user gave, not by where it leads.
    DocumentAccessError about(const QUrl &url) const;

private:
    DocumentAccessError(Kind kind, const QUrl &url, const QString &detail, ReadFailure why = ReadFailure::unknown);

    Kind m_kind;
    ReadFailure m_readFailure;
    QUrl m_url;
    QString m_detail;
    QString m_reason;
    QString m_description;
};
