/*
 * Builds the two texts a DocumentAccessError carries: a short reason without the file's name, and
 * a full description that names the file in quotes. Each named constructor passes a kind, the URL,
 * an optional detail and a read failure to the private constructor, which works out the reason
 * first and the description from it, so both are fixed when the error is made. about() rebuilds
 * from the stored kind, detail and read failure, so only the named file changes.
 */
#include "DocumentAccessError.h"

#include "platform/FileName.h"

#include <QFileInfo>

namespace {

// Only the last path component is shown, passed through FileName::display and wrapped in double
// quotes; a local file's name comes from its path, any other URL's from QUrl::fileName().
QString quotedName(const QUrl &url)
{
    const QString name = url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
    return QLatin1Char('"') + FileName::display(name) + QLatin1Char('"');
}

// Why, in words that follow "could not open NAME: ".
QString readReason(DocumentAccessError::ReadFailure why)
{
    using Why = DocumentAccessError::ReadFailure;
    // unknown breaks out of the switch to the general sentence below, as does any value outside
    // the enumeration.
    switch (why) {
    case Why::unknown: break;
    case Why::missing: return QStringLiteral("there is no such file");
    case Why::unreadable: return QStringLiteral("you do not have permission to read it");
    case Why::folder: return QStringLiteral("it is a folder");
    case Why::notRegularFile: return QStringLiteral("it is not a regular file");
    case Why::notText: return QStringLiteral("it is not UTF-8 text");
    }
    return QStringLiteral("the file may be missing, unreadable, or not UTF-8 text");
}

// detail is read only for tooLarge (the size text) and writeFailed (the system's message); every
// other kind ignores it.
QString reasonFor(DocumentAccessError::Kind kind, const QString &detail, DocumentAccessError::ReadFailure why)
{
    using Kind = DocumentAccessError::Kind;
    switch (kind) {
    case Kind::invalidBookmark: return QStringLiteral("sorv.ane no longer has permission to access it");
    case Kind::openFailed: return readReason(why);
    case Kind::tooLarge:
        // tooLarge's detail is already formatted, e.g. "50 MB" gives "the file is larger than 50
        // MB, more than the editor can work with".
        return QStringLiteral("the file is larger than %1, more than the editor can work with").arg(detail);
    case Kind::fileChangedOnDisk: return QStringLiteral("it changed on disk since it was opened");
    case Kind::fileMissing: return QStringLiteral("the file no longer exists");
    case Kind::replacedByLink: return QStringLiteral("it is now a symbolic link to another file");
    case Kind::replacedByFolder: return QStringLiteral("a folder has taken its place");
    case Kind::changedSinceSnapshot: return QStringLiteral("it changed on disk since the snapshot was taken");
    case Kind::writeFailed: {
        // Trailing dots are dropped because describe() ends the sentence with its own period:
        // "Disk full." becomes "Disk full", then "...: Disk full.". A detail that is empty after
        // trimming gets the fallback text.
        QString text = detail.trimmed();
        while (text.endsWith(QLatin1Char('.')))
            text.chop(1);
        return text.isEmpty() ? QStringLiteral("the file could not be written") : text;
    }
    }
    return {};
}

// reason is reasonFor()'s text: openFailed (with a known failure), tooLarge and writeFailed put it
// after a colon; the other kinds write their own longer sentence and do not use it.
QString describe(DocumentAccessError::Kind kind, const QUrl &url, const QString &reason,
                 DocumentAccessError::ReadFailure why)
{
    using Kind = DocumentAccessError::Kind;
    switch (kind) {
    case Kind::invalidBookmark:
        return QStringLiteral("sorv.ane no longer has permission to access ") + quotedName(url)
               + QStringLiteral(". Re-open the file or use Save As.");
    case Kind::openFailed:
        // An unknown failure gets a separate sentence so the general guess reads as a hint rather
        // than as a known cause after a colon.
        if (why == DocumentAccessError::ReadFailure::unknown)
            return QStringLiteral("sorv.ane could not open ") + quotedName(url)
                   + QStringLiteral(". The file may be missing, unreadable, or not UTF-8 text.");
        return QStringLiteral("sorv.ane could not open ") + quotedName(url) + QStringLiteral(": ") + reason
               + QLatin1Char('.');
    case Kind::tooLarge:
        return QStringLiteral("sorv.ane could not open ") + quotedName(url) + QStringLiteral(": ") + reason
               + QLatin1Char('.');
    case Kind::fileChangedOnDisk:
        return quotedName(url)
               + QStringLiteral(" changed on disk since it was opened. Reopen or revert before saving "
                                "to avoid overwriting newer content.");
    case Kind::fileMissing:
        return QStringLiteral("sorv.ane could not save ") + quotedName(url)
               + QStringLiteral(": the file no longer exists. It may have been moved or deleted. "
                                "Use Save As to save the text again.");
    case Kind::replacedByLink:
        return QStringLiteral("sorv.ane did not save ") + quotedName(url)
               + QStringLiteral(": it is now a symbolic link to another file, and a save never writes through a "
                                "link. Use Save As to save the text.");
    case Kind::replacedByFolder:
        return QStringLiteral("sorv.ane could not save ") + quotedName(url)
               + QStringLiteral(": a folder has taken its place. Use Save As to save the text.");
    case Kind::writeFailed:
        return QStringLiteral("sorv.ane could not save ") + quotedName(url) + QStringLiteral(": ") + reason
               + QLatin1Char('.');
    case Kind::changedSinceSnapshot:
        return quotedName(url) + QStringLiteral(" changed on disk since the snapshot of its unsaved text was taken.");
    }
    return {};
}

} // namespace

// m_reason is declared before m_description and the description's initializer reads m_reason, so
// that member order must stay as it is.
DocumentAccessError::DocumentAccessError(Kind kind, const QUrl &url, const QString &detail, ReadFailure why)
    : m_kind(kind)
    , m_readFailure(why)
    , m_url(url)
    , m_detail(detail)
    , m_reason(reasonFor(kind, detail, why))
    , m_description(describe(kind, url, m_reason, why))
{
}

// Keeping m_detail and m_readFailure makes the rebuilt reason identical; only the quoted name in
// the description follows the new URL.
DocumentAccessError DocumentAccessError::about(const QUrl &url) const
{
    return DocumentAccessError(m_kind, url, m_detail, m_readFailure);
}

DocumentAccessError DocumentAccessError::invalidBookmark(const QUrl &url)
{
    return DocumentAccessError(Kind::invalidBookmark, url, {});
}

DocumentAccessError DocumentAccessError::openFailed(const QUrl &url, ReadFailure why)
{
    return DocumentAccessError(Kind::openFailed, url, {}, why);
}

DocumentAccessError DocumentAccessError::tooLarge(const QUrl &url, qint64 maxBytes)
{
    // Integer division gives whole mebibytes, rounded down: 52428800 bytes gives "50 MB", and any
    // limit under 1 MiB reads "0 MB".
    return DocumentAccessError(Kind::tooLarge, url, QStringLiteral("%1 MB").arg(maxBytes / (1024 * 1024)));
}

DocumentAccessError DocumentAccessError::fileChangedOnDisk(const QUrl &url)
{
    return DocumentAccessError(Kind::fileChangedOnDisk, url, {});
}

DocumentAccessError DocumentAccessError::writeFailed(const QUrl &url, const QString &reason)
{
    return DocumentAccessError(Kind::writeFailed, url, reason);
}

DocumentAccessError DocumentAccessError::fileMissing(const QUrl &url)
{
    return DocumentAccessError(Kind::fileMissing, url, {});
}

DocumentAccessError DocumentAccessError::replacedByLink(const QUrl &url)
{
    return DocumentAccessError(Kind::replacedByLink, url, {});
}

DocumentAccessError DocumentAccessError::replacedByFolder(const QUrl &url)
{
    return DocumentAccessError(Kind::replacedByFolder, url, {});
}

DocumentAccessError DocumentAccessError::changedSinceSnapshot(const QUrl &url)
{
    return DocumentAccessError(Kind::changedSinceSnapshot, url, {});
}
