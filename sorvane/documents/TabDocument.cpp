#include "TabDocument.h"

#include "platform/AtomicFile.h"

#include "DocumentAccessError.h"
#include "platform/Bookmark.h"
#include "platform/FileName.h"
#include "platform/RegularFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QThreadPool>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char utf8ByteOrderMark[] = "\xEF\xBB\xBF";
// A modified tab may be saved while the file's date is within this of the recorded one.
constexpr qint64 changeToleranceMs = 1000;
// How much of an existing file is read to learn its layout when the tab does not know it.
constexpr qint64 formatSniffBytes = 64 * 1024;

// The dominant line-ending style; "\n" when there is none, and on ties.
TabDocument::LineEnding dominantLineEnding(qsizetype lf, qsizetype crlf, qsizetype cr)
{
    if (crlf > lf && crlf >= cr)
        return TabDocument::LineEnding::CRLF;
    if (cr > lf && cr > crlf)
        return TabDocument::LineEnding::CR;
    return TabDocument::LineEnding::LF;
}

constexpr quint64 lowBits = 0x0101010101010101ULL;
constexpr quint64 sevenBits = 0x7F7F7F7F7F7F7F7FULL;

// The high bit of each byte of the word that equals `byte` (exact, no false hits).
quint64 bytesEqual(quint64 word, char byte)
{
    const quint64 x = word ^ (lowBits * static_cast<unsigned char>(byte));
    return ~(((x & sevenBits) + sevenBits) | x | sevenBits);
}

// How many bytes bytesEqual marked.
qsizetype countMarked(quint64 marks)
{
    return qsizetype(((marks >> 7) * lowBits) >> 56);
}

// Eight bytes at a time: a memchr call per line costs more than the line.
qsizetype countByte(QByteArrayView bytes, char byte)
{
    qsizetype count = 0;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, 8);
        count += countMarked(bytesEqual(word, byte));
    }
    for (; at < end; ++at)
        count += *at == byte;
    return count;
}

// The dominant line-ending style of the bytes.
TabDocument::LineEnding detectLineEnding(QByteArrayView bytes)
{
    qsizetype crlf = 0;
    qsizetype cr = 0;
    const char *at = bytes.data();
    const char *const end = at + bytes.size();
    while (const void *found = std::memchr(at, '\r', static_cast<size_t>(end - at))) {
        const char *r = static_cast<const char *>(found);
        if (r + 1 < end && r[1] == '\n')
            ++crlf;
        else
            ++cr;
        at = r + 1;
    }
    if (crlf == 0 && cr == 0)
        return TabDocument::LineEnding::LF;
    return dominantLineEnding(countByte(bytes, '\n') - crlf, crlf, cr);
}

// Turns "\r\n" and lone "\r" into "\n" in place, from `from` on, and says which style
// dominated. One linear pass, eight bytes at a time (the bytes are UTF-8, where "\r"
// and "\n" are never part of another character).
TabDocument::LineEnding unifyLineBreaks(QByteArray &bytes, qsizetype from)
{
    const qsizetype size = bytes.size();
    const void *first = std::memchr(bytes.constData() + from, '\r', static_cast<size_t>(size - from));
    if (!first)
        return TabDocument::LineEnding::LF;
    char *const data = bytes.data();
    qsizetype read = static_cast<const char *>(first) - bytes.constData();
    qsizetype write = read;
    qsizetype lf = countByte(QByteArrayView(data + from, read - from), '\n');
    qsizetype crlf = 0;
    qsizetype cr = 0;
    while (read < size) {
        // A whole word is stored only once the text has moved back by a word or more,
        // so that the store never lands on bytes not read yet.
        if (size - read >= 8 && read - write >= 8) {
            quint64 word;
            std::memcpy(&word, data + read, 8);
            std::memcpy(data + write, &word, 8);
            const quint64 returns = bytesEqual(word, '\r');
            const quint64 newlines = bytesEqual(word, '\n');
            if (!returns) {
                lf += countMarked(newlines);
                read += 8;
                write += 8;
                continue;
            }
            if constexpr (std::endian::native == std::endian::little) {
                // Keep what precedes the first "\r"; the bytes after it are read again.
                const int before = std::countr_zero(returns) / 8;
                lf += countMarked(newlines & ((quint64(1) << (8 * before)) - 1));
                read += before;
                write += before;
            }
        }
        const char c = data[read];
        if (c == '\r') {
            data[write++] = '\n';
            if (read + 1 < size && data[read + 1] == '\n') {
                ++crlf;
                read += 2;
            } else {
                ++cr;
                read += 1;
            }
        } else {
            lf += c == '\n';
            data[write++] = c;
            ++read;
        }
    }
    bytes.truncate(write);
    return dominantLineEnding(lf, crlf, cr);
}

QString diskPath(const QUrl &url)
{
    return url.toLocalFile();
}

QByteArray nativePath(const QUrl &url)
{
    return FileName::encode(url.toLocalFile());
}

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// The path with every link and "." or ".." resolved, or nothing when some part is missing.
std::optional<QString> realPath(const QString &path)
{
    char *resolved = ::realpath(FileName::encode(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    const QString decoded = FileName::decode(resolved);
    std::free(resolved);
    return decoded;
}

QDateTime dateOf(const timespec &time)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(time.tv_sec) * 1000 + time.tv_nsec / 1000000);
}

} // namespace

struct TabDocument::Loaded {
    QString text;
    FileFormat format;
    QDateTime modificationDate;
    DiskStamp stamp;
};

TabDocument::TabDocument(const QUuid &id, const QUrl &fileURL, const QByteArray &securityScopedBookmark,
                         const QString &text, const QString &lastSavedText, bool isModified,
                         const QDateTime &lastKnownModificationDate, QObject *parent)
    : QObject(parent)
    , m_id(id)
    , m_fileURL(fileURL)
    , m_text(text)
    , m_isModified(isModified)
    , m_securityScopedBookmark(securityScopedBookmark)
    , m_lastSavedText(lastSavedText)
    , m_lastKnownModificationDate(lastKnownModificationDate)
{
    prepareSpare();
}

void TabDocument::prepareSpare()
{
    const qsizetype size = m_text.size();
    const qsizetype wanted = size + size / 8 + 64;
    // One ready buffer with some room to grow is enough.
    if (size < preparedSpareChars || m_preparingSpare
        || (m_prepared.isDetached() && m_prepared.capacity() >= size + size / 16))
        return;
    m_preparingSpare = true;
    // A text whose buffer is shared (with the saved text, or with whoever handed it
    // in) would be copied whole by the first key, on the window thread: the worker
    // copies it now, and the tab takes that copy as its own unless the text changed
    // meanwhile.
    QString shared = m_text.isDetached() ? QString() : m_text;
    const quint64 version = m_textVersion;
    QPointer<TabDocument> self(this);
    QThreadPool::globalInstance()->start([self, wanted, version, shared = std::move(shared)]() mutable {
        const bool copied = !shared.isEmpty();
        QString buffer;
        if (copied) {
            buffer.reserve(wanted);
            buffer.append(shared);
            shared = QString();
        } else {
            // Filled here, so that the pages are in before the window thread copies into
            // them; not with zeros, which the system may take back as unused.
            buffer = QString(wanted, QLatin1Char(' '));
            buffer.resize(0);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, copied, version, buffer = std::move(buffer)]() mutable {
                if (!self)
                    return;
                self->m_preparingSpare = false;
                if (copied && version == self->m_textVersion) {
                    self->m_text.swap(buffer);
                    buffer = QString();
                    // The next copied edit gets a spare as before.
                    self->prepareSpare();
                    return;
                }
                buffer.resize(0);
                self->m_prepared = std::move(buffer);
            },
            Qt::QueuedConnection);
    });
}

TabDocument::~TabDocument() = default;

QString TabDocument::takeOwnCopy(QString &shared)
{
    // Short texts are cheap to copy on an edit: sharing them costs nothing.
    if (shared.size() < preparedSpareChars)
        return std::exchange(shared, QString());
    QString own(shared.constData(), shared.size());
    shared = QString();
    return own;
}

QUrl TabDocument::normalizedURL(const QUrl &url)
{
    if (!url.isLocalFile())
        return url;
    const QString path = QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath());
    const QFileInfo info(path);
    // Resolved on the name's own bytes: Qt's canonical path reads a link's target as
    // UTF-8 and loses any byte that is not.
    if (const std::optional<QString> canonical = realPath(path))
        return QUrl::fromLocalFile(*canonical);
    // Not there yet (a Save As target): resolve the folder, keep the name.
    if (const std::optional<QString> folder = realPath(info.absolutePath()))
        return QUrl::fromLocalFile(QDir(*folder).filePath(info.fileName()));
    return QUrl::fromLocalFile(path);
}

bool TabDocument::isSymbolicLink(const QUrl &url)
{
    struct stat status {};
    return url.isLocalFile() && ::lstat(nativePath(url).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

QUrl TabDocument::normalizedURLKeepingLink(const QUrl &url)
{
    if (!isSymbolicLink(url))
        return normalizedURL(url);
    const QFileInfo info(QDir::cleanPath(QFileInfo(url.toLocalFile()).absoluteFilePath()));
    const QUrl folder = normalizedURL(QUrl::fromLocalFile(info.absolutePath()));
    return QUrl::fromLocalFile(QDir(folder.toLocalFile()).filePath(info.fileName()));
}

TabDocument::Opened TabDocument::open(const QUrl &url, const QByteArray &bookmarkData, const QUuid &id)
{
    const auto location = resolveURL(bookmarkData, normalizedURL(url));
    if (!location)
        return location.error();
    const auto &[resolved, bookmark] = *location;
    const auto read = readFile(resolved);
    if (!read)
        return read.error();
    const Loaded &loaded = *read;
    auto document = std::make_unique<TabDocument>(id, resolved, bookmark, loaded.text, loaded.text, false,
                                                  loaded.modificationDate);
    document->takeFileRead(loaded);
    return document;
}

std::optional<DocumentAccessError> TabDocument::readProblem(const QUrl &url, const QByteArray &bookmarkData)
{
    const auto location = resolveURL(bookmarkData, normalizedURL(url));
    if (!location)
        return location.error();
    if (const auto read = readFile(location->first); !read)
        return read.error();
    return std::nullopt;
}

QString TabDocument::title() const
{
    if (m_fileURL.isEmpty())
        return QStringLiteral("Untitled");
    return FileName::display(QFileInfo(diskPath(m_fileURL)).fileName());
}

QString TabDocument::baseName() const
{
    if (m_fileURL.isEmpty())
        return QStringLiteral("Untitled");
    const QString name = FileName::display(QFileInfo(m_fileURL.toLocalFile()).fileName());
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot starts a hidden name, not an extension.
    return dot > 0 ? name.left(dot) : name;
}

QUrl TabDocument::baseURL() const
{
    if (m_fileURL.isEmpty())
        return {};
    return m_fileURL.adjusted(QUrl::RemoveFilename);
}

void TabDocument::notifyStateChange()
{
    if (onStateChange)
        onStateChange();
}

void TabDocument::setFileURL(const QUrl &url)
{
    const bool changed = url != m_fileURL;
    m_fileURL = url;
    if (changed)
        Q_EMIT fileURLChanged();
    notifyStateChange();
}

void TabDocument::setText(const QString &text)
{
    const bool changed = text != m_text;
    m_text = text;
    ++m_textVersion;
    if (changed)
        Q_EMIT textChanged();
    notifyStateChange();
}

void TabDocument::setIsModified(bool modified)
{
    const bool changed = modified != m_isModified;
    m_isModified = modified;
    if (changed)
        Q_EMIT isModifiedChanged();
    notifyStateChange();
}

void TabDocument::setSecurityScopedBookmark(const QByteArray &bookmark)
{
    m_securityScopedBookmark = bookmark;
    notifyStateChange();
}

void TabDocument::setLastSavedText(const QString &text)
{
    m_lastSavedText = text;
    notifyStateChange();
}

void TabDocument::setLastKnownModificationDate(const QDateTime &date)
{
    m_lastKnownModificationDate = date;
    notifyStateChange();
}

void TabDocument::setFileFormat(const FileFormat &format)
{
    m_fileFormat = format;
    m_fileFormatKnown = true;
}

void TabDocument::userEditedText(const QString &newText)
{
    if (newText == m_text)
        return;
    setText(newText);
    setIsModified(m_text != m_lastSavedText);
}

void TabDocument::userEditedRange(int position, int charsRemoved, const QString &inserted)
{
    const qsizetype size = m_text.size();
    if (position < 0 || position > size || charsRemoved < 0)
        return;
    const qsizetype removed = qMin<qsizetype>(charsRemoved, size - position);
    if (QStringView(m_text).mid(position, removed) == inserted)
        return;
    ++m_textVersion;
    if (m_text.isDetached()) {
        m_text.replace(position, removed, inserted);
    } else {
        // Someone holds a copy (a render, a count, the saved text): editing in place
        // would copy the whole text into fresh memory on this keystroke, megabytes of
        // page faults. The previous buffer, once its readers let go, takes the edit.
        const qsizetype newSize = size - removed + inserted.size();
        if (!m_spare.isDetached())
            m_spare = std::exchange(m_prepared, QString());
        m_spare.resize(0);
        if (m_spare.capacity() < newSize)
            m_spare.reserve(newSize + newSize / 8 + 64);
        m_spare.append(m_text.constData(), position);
        m_spare.append(inserted);
        m_spare.append(m_text.constData() + position + removed, size - position - removed);
        m_text.swap(m_spare);
        // The old buffer may stay held for a while: the next such edit gets a fresh one.
        prepareSpare();
    }
    Q_EMIT textChanged();
    notifyStateChange();
    // Lengths differ for almost every keystroke; only equal lengths need the full comparison.
    setIsModified(m_text.size() != m_lastSavedText.size() || m_text != m_lastSavedText);
}

Result<std::pair<QUrl, QByteArray>, DocumentAccessError> TabDocument::resolveURL(const QByteArray &bookmark,
                                                                                 const QUrl &url)
{
    if (bookmark.isEmpty())
        return std::pair<QUrl, QByteArray>(normalizedURL(url), {});
    const auto resolution = Bookmark::resolve(bookmark);
    if (!resolution)
        return DocumentAccessError::invalidBookmark(url);
    QString path = resolution->path;
    struct stat status {};
    if (resolution->stale && ::lstat(FileName::encode(path).constData(), &status) != 0) {
        // Renamed within its folder by another program: the record follows the file.
        if (const std::optional<QString> moved = Bookmark::findRenamed(path, resolution->device, resolution->inode))
            path = *moved;
    }
    const QUrl resolved = normalizedURL(QUrl::fromLocalFile(path));
    QByteArray kept = bookmark;
    if (resolution->stale) {
        if (const auto fresh = Bookmark::create(diskPath(resolved)))
            kept = *fresh;
    }
    return std::pair<QUrl, QByteArray>(resolved, kept);
}

Result<TabDocument::Loaded, DocumentAccessError> TabDocument::readFile(const QUrl &url)
{
    // Non-blocking, so that a FIFO nobody writes to cannot hang the window; only a
    // regular file is read at all: a device like /dev/zero never ends.
    using Why = DocumentAccessError::ReadFailure;
    const int fd = ::open(nativePath(url).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const Why why = errno == ENOENT ? Why::missing : errno == EACCES ? Why::unreadable : Why::unknown;
        return DocumentAccessError::openFailed(url, why);
    }
    struct stat status {};
    const bool known = ::fstat(fd, &status) == 0;
    if (!known || !S_ISREG(status.st_mode)) {
        const Why why = !known ? Why::unknown : S_ISDIR(status.st_mode) ? Why::folder : Why::notRegularFile;
        ::close(fd);
        return DocumentAccessError::openFailed(url, why);
    }
    if (status.st_size > maxFileBytes) {
        ::close(fd);
        return DocumentAccessError::tooLarge(url, maxFileBytes);
    }
    // The file may grow between fstat and the read: never take more than the cap.
    std::optional<QByteArray> bytes = RegularFile::readAtMost(fd, status.st_size, maxFileBytes + 1);
    // Taken after the read, so that a write racing with it shows as a change later.
    struct stat after {};
    const bool stamped = ::fstat(fd, &after) == 0;
    ::close(fd);
    if (!bytes)
        return DocumentAccessError::openFailed(url);
    if (bytes->size() > maxFileBytes)
        return DocumentAccessError::tooLarge(url, maxFileBytes);

    Loaded loaded;
    const qsizetype readSize = bytes->size();
    loaded.format.byteOrderMark = bytes->startsWith(utf8ByteOrderMark);
    const qsizetype bodyStart = loaded.format.byteOrderMark ? 3 : 0;
    // The line breaks become "\n" before decoding: the text widgets need that.
    loaded.format.lineEnding = unifyLineBreaks(*bytes, bodyStart);
    // Strict: any invalid or truncated sequence refuses the file rather than
    // replacing bytes that a later save would then lose.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    loaded.text = decoder.decode(QByteArrayView(*bytes).sliced(bodyStart));
    if (decoder.hasError())
        return DocumentAccessError::openFailed(url, Why::notText);
    if (stamped) {
        // The stamp matches what was read only if nothing wrote meanwhile; when the
        // size moved, leave it unknown-sized so the next save looks at the bytes.
        loaded.stamp = {true,
                        static_cast<quint64>(after.st_dev),
                        static_cast<quint64>(after.st_ino),
                        after.st_size == readSize ? qint64(after.st_size) : -1,
                        nanoseconds(after.st_mtim),
                        nanoseconds(after.st_ctim)};
        loaded.modificationDate = dateOf(after.st_mtim);
    }
    return loaded;
}

TabDocument::Access TabDocument::save()
{
    if (m_fileURL.isEmpty())
        return {};
    // The tab never showed what the file holds: writing it is the user's choice alone.
    if (saveWouldReplaceUnreadFile())
        return *m_unreadReason;
    const auto location = locateOwnFile();
    if (!location)
        return location.error();
    return saveToOwnFile(location->first, location->second);
}

TabDocument::Access TabDocument::saveReplacingUnreadFile()
{
    if (m_fileURL.isEmpty())
        return {};
    const auto location = locateOwnFile();
    if (!location)
        return location.error();
    return saveToOwnFile(location->first, location->second, m_unreadReason.has_value());
}

QString TabDocument::ownFilePath() const
{
    // Where a save looks first: the file the bookmark names, else the tab's own path.
    if (!m_securityScopedBookmark.isEmpty()) {
        if (const auto resolution = Bookmark::resolve(m_securityScopedBookmark))
            return resolution->path;
    }
    return diskPath(m_fileURL);
}

void TabDocument::noteFileUnread(const DocumentAccessError &reason)
{
    // A bookmark that no longer resolves says nothing of the file; a save reports it.
    if (m_fileURL.isEmpty() || reason.kind() == DocumentAccessError::Kind::invalidBookmark)
        return;
    struct stat status {};
    if (::lstat(FileName::encode(ownFilePath()).constData(), &status) != 0)
        return;
    setUnreadReason(reason);
}

void TabDocument::markEditedFrom(const QByteArray &digest)
{
    m_editedFrom = digest;
    if (m_unreadReason || m_fileURL.isEmpty() || isSymbolicLink(QUrl::fromLocalFile(ownFilePath())))
        return;
    noteFileUnread(DocumentAccessError::changedSinceSnapshot(m_fileURL));
}

bool TabDocument::saveWouldReplaceUnreadFile() const
{
    if (!m_unreadReason || m_fileURL.isEmpty())
        return false;
    // A link or a folder at the place is refused by the save itself, and a missing file
    // is said as missing: only a file that is there would be written over.
    struct stat status {};
    return ::lstat(FileName::encode(ownFilePath()).constData(), &status) == 0 && !S_ISLNK(status.st_mode)
           && !S_ISDIR(status.st_mode);
}

void TabDocument::setUnreadReason(const std::optional<DocumentAccessError> &reason)
{
    const bool changed = reason.has_value() != m_unreadReason.has_value()
                         || (reason && reason->description() != m_unreadReason->description());
    m_unreadReason = reason;
    if (changed)
        Q_EMIT unreadReasonChanged();
}

Result<std::pair<QUrl, QByteArray>, DocumentAccessError> TabDocument::locateOwnFile() const
{
    QString path = diskPath(m_fileURL);
    bool identityKnown = m_stamp.known;
    quint64 device = m_stamp.device;
    quint64 inode = m_stamp.inode;
    if (!m_securityScopedBookmark.isEmpty()) {
        const auto resolution = Bookmark::resolve(m_securityScopedBookmark);
        if (!resolution)
            return DocumentAccessError::invalidBookmark(m_fileURL);
        path = resolution->path;
        if (!identityKnown) {
            identityKnown = true;
            device = resolution->device;
            inode = resolution->inode;
        }
    }
    // The path is taken as it is, never through a symbolic link that appeared there:
    // a save must not write into another file than the one the tab has.
    struct stat status {};
    if (::lstat(FileName::encode(path).constData(), &status) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return std::pair<QUrl, QByteArray>(QUrl::fromLocalFile(path), m_securityScopedBookmark);
    // Gone from its path. Renamed within its folder by another program: follow it, so
    // the save does not leave the old name behind as a second file.
    if (identityKnown) {
        if (const std::optional<QString> moved = Bookmark::findRenamed(path, device, inode))
            return std::pair<QUrl, QByteArray>(QUrl::fromLocalFile(*moved),
                                               Bookmark::create(*moved).value_or(QByteArray()));
    }
    // Deleted or moved away: writing would make a new file the user did not ask for.
    return DocumentAccessError::fileMissing(m_fileURL);
}

bool TabDocument::isOwnFile(const QUrl &normalizedTarget) const
{
    if (m_fileURL.isEmpty())
        return false;
    if (m_fileURL == normalizedTarget)
        return true;
    // Another spelling of the same path; a link that took the file's place is not it.
    struct stat status {};
    if (::lstat(nativePath(m_fileURL).constData(), &status) == 0 && S_ISLNK(status.st_mode))
        return false;
    return normalizedURL(m_fileURL) == normalizedTarget;
}

TabDocument::Access TabDocument::saveTo(const QUrl &target)
{
    const QUrl url = normalizedURL(target);
    if (isOwnFile(url)) {
        const auto location = locateOwnFile();
        if (location)
            return saveToOwnFile(location->first, location->second);
        // Its file is gone and the user chose that very path: a new file is wanted there.
        if (location.error().kind() != DocumentAccessError::Kind::fileMissing)
            return location.error();
    }
    const FileFormat format = m_fileFormatKnown ? m_fileFormat : FileFormat{};
    if (const Access written = writeContents(url, format); !written)
        return written;
    finishSuccessfulSave(url, {}, format);
    return {};
}

TabDocument::Access TabDocument::saveToOwnFile(const QUrl &url, const QByteArray &bookmark, bool replacingUnread)
{
    DiskChange change = compareWithDisk(url);
    // A file that could not be read cannot be compared with what the tab last saw.
    if (replacingUnread && change == DiskChange::changed)
        change = DiskChange::none;
    switch (change) {
    case DiskChange::none:
        break;
    case DiskChange::becameLink:
        return DocumentAccessError::replacedByLink(url);
    case DiskChange::becameFolder:
        // Whatever the tab holds, nothing can be written or read there.
        return DocumentAccessError::replacedByFolder(url);
    case DiskChange::changed: {
        if (m_isModified)
            return DocumentAccessError::fileChangedOnDisk(url);
        // A clean tab has nothing to lose: if another program wrote the file since we
        // read it, take its content rather than putting our older copy back.
        const auto read = readFile(url);
        if (!read)
            return read.error();
        const auto fresh = Bookmark::create(diskPath(url));
        takeLoaded(url, fresh ? *fresh : bookmark, *read);
        return {};
    }
    }
    FileFormat format = m_fileFormat;
    if (!m_fileFormatKnown) {
        // A tab rebuilt without reading its file: keep the layout the file has. Only
        // a regular file is looked into: opening a FIFO would wait for a writer.
        QFile existing(diskPath(url));
        if (QFileInfo(existing).isFile() && existing.open(QIODevice::ReadOnly)) {
            const QByteArray head = existing.read(formatSniffBytes);
            format.byteOrderMark = head.startsWith(utf8ByteOrderMark);
            format.lineEnding = detectLineEnding(head);
        }
    }
    if (const Access written = writeContents(url, format); !written)
        return written;
    finishSuccessfulSave(url, bookmark, format);
    return {};
}

TabDocument::DiskChange TabDocument::compareWithDisk(const QUrl &url) const
{
    struct stat now {};
    // Not readable: the write that follows reports what is wrong.
    if (::lstat(nativePath(url).constData(), &now) != 0)
        return DiskChange::none;
    if (S_ISLNK(now.st_mode))
        return DiskChange::becameLink;
    if (S_ISDIR(now.st_mode))
        return DiskChange::becameFolder;
    quint64 device = m_stamp.device;
    quint64 inode = m_stamp.inode;
    bool identityKnown = m_stamp.known;
    if (!identityKnown && !m_securityScopedBookmark.isEmpty()) {
        if (const auto resolution = Bookmark::resolve(m_securityScopedBookmark)) {
            identityKnown = true;
            device = resolution->device;
            inode = resolution->inode;
        }
    }
    // Another file at the path: replaced by a copy, a rename or an atomic save.
    if (identityKnown && (static_cast<quint64>(now.st_dev) != device || static_cast<quint64>(now.st_ino) != inode))
        return DiskChange::changed;
    if (!m_stamp.known) {
        // A tab rebuilt from the session knows the date, not the size or change time: a
        // new date tells at once; the same one may have been put back over new bytes
        // ("cp -p", "rsync -t", "touch -r"), so the bytes decide.
        if (!m_lastKnownModificationDate.isValid())
            return DiskChange::none;
        if (qAbs(m_lastKnownModificationDate.msecsTo(dateOf(now.st_mtim))) > changeToleranceMs)
            return DiskChange::changed;
        return diskMatchesSavedText(url) ? DiskChange::none : DiskChange::changed;
    }
    if (m_stamp.size >= 0 && now.st_size != m_stamp.size)
        return DiskChange::changed;
    const qint64 modifiedNs = nanoseconds(now.st_mtim);
    if (modifiedNs == m_stamp.modifiedNs && nanoseconds(now.st_ctim) == m_stamp.changedNs && m_stamp.size >= 0)
        return DiskChange::none;
    if (qAbs(modifiedNs - m_stamp.modifiedNs) > changeToleranceMs * 1000000)
        return DiskChange::changed;
    // The inode changed (a touch, a chmod, or new bytes with the old date put back, as
    // "cp -p" and "rsync -t" do): only the content can tell which.
    return diskMatchesSavedText(url) ? DiskChange::none : DiskChange::changed;
}

bool TabDocument::diskMatchesSavedText(const QUrl &url) const
{
    const auto read = readFile(url);
    if (!read)
        return false;
    // A tab that never learnt the file's layout compares the text alone.
    return read->text == m_lastSavedText
           && (!m_fileFormatKnown
               || (read->format.byteOrderMark == m_fileFormat.byteOrderMark
                   && read->format.lineEnding == m_fileFormat.lineEnding));
}

QByteArray TabDocument::encodeForDisk(const QString &text, const FileFormat &format)
{
    if (!format.byteOrderMark && format.lineEnding != LineEnding::CRLF) {
        QByteArray utf8 = text.toUtf8();
        if (format.lineEnding == LineEnding::CR)
            utf8.replace('\n', '\r'); // same length: in place
        return utf8;
    }
    // Encoded a block at a time into a small buffer and copied out with the line breaks
    // widened: no whole-text intermediate copy, no QString::replace (quadratic). Every
    // character takes at most three bytes ("\n" two), so the bound below always holds;
    // only the bytes written are ever touched.
    constexpr qsizetype blockChars = 16 * 1024;
    const qsizetype bom = format.byteOrderMark ? qsizetype(sizeof utf8ByteOrderMark - 1) : 0;
    const bool widen = format.lineEnding == LineEnding::CRLF;
    QByteArray out(bom + 3 * text.size() + 8, Qt::Uninitialized);
    char *const to = out.data();
    std::memcpy(to, utf8ByteOrderMark, static_cast<size_t>(bom));
    qsizetype write = bom;
    QStringEncoder encoder(QStringEncoder::Utf8, QStringEncoder::Flag::Stateless);
    QByteArray block(3 * blockChars + 8, Qt::Uninitialized);
    for (qsizetype at = 0, chars = 0; at < text.size(); at += chars) {
        chars = qMin(blockChars, text.size() - at);
        // A surrogate pair stays within one block.
        if (at + chars < text.size() && text.at(at + chars - 1).isHighSurrogate())
            --chars;
        char *const from = block.data();
        const qsizetype size = encoder.appendToBuffer(from, QStringView(text).sliced(at, chars)) - from;
        if (!widen) {
            std::memcpy(to + write, from, static_cast<size_t>(size));
            if (format.lineEnding == LineEnding::CR)
                std::replace(to + write, to + write + size, '\n', '\r');
            write += size;
            continue;
        }
        qsizetype read = 0;
        while (read < size) {
            if (size - read >= 8) {
                quint64 word;
                std::memcpy(&word, from + read, 8);
                std::memcpy(to + write, &word, 8);
                const quint64 newlines = bytesEqual(word, '\n');
                if (!newlines) {
                    read += 8;
                    write += 8;
                    continue;
                }
                if constexpr (std::endian::native == std::endian::little) {
                    const int before = std::countr_zero(newlines) / 8;
                    read += before;
                    write += before;
                }
            }
            const char c = from[read++];
            if (c == '\n')
                to[write++] = '\r';
            to[write++] = c;
        }
    }
    out.truncate(write);
    return out;
}

TabDocument::Access TabDocument::writeContents(const QUrl &url, const FileFormat &format)
{
    const QByteArray bytes = encodeForDisk(m_text, format);
    // Temp file in the same folder, renamed over the target only when complete: the old
    // file stays whole until then. Where a rename would change what the file is (its
    // owner, attributes, other names), the bytes go into it, a whole copy kept first.
    QString reason;
    if (!AtomicFile::save(diskPath(url), bytes, &reason))
        return DocumentAccessError::writeFailed(url, reason);
    return {};
}

void TabDocument::finishSuccessfulSave(const QUrl &url, const QByteArray &bookmark, const FileFormat &format)
{
    struct stat status {};
    const bool stamped = ::lstat(nativePath(url).constData(), &status) == 0;
    m_stamp = stamped ? DiskStamp{true,
                                  static_cast<quint64>(status.st_dev),
                                  static_cast<quint64>(status.st_ino),
                                  qint64(status.st_size),
                                  nanoseconds(status.st_mtim),
                                  nanoseconds(status.st_ctim)}
                      : DiskStamp{};
    m_fileFormat = format;
    m_fileFormatKnown = true;
    m_editedFrom.reset();
    setUnreadReason(std::nullopt);
    setFileURL(url);
    const auto fresh = Bookmark::create(diskPath(url));
    setSecurityScopedBookmark(fresh ? *fresh : bookmark);
    setLastSavedText(m_text);
    setIsModified(false);
    setLastKnownModificationDate(stamped ? dateOf(status.st_mtim) : QDateTime());
}

void TabDocument::takeFileRead(const Loaded &loaded)
{
    m_stamp = loaded.stamp;
    m_fileFormat = loaded.format;
    m_fileFormatKnown = true;
    m_editedFrom.reset();
    setUnreadReason(std::nullopt);
}

void TabDocument::takeLoaded(const QUrl &url, const QByteArray &bookmark, const Loaded &loaded)
{
    takeFileRead(loaded);
    setFileURL(url);
    setSecurityScopedBookmark(bookmark);
    setText(loaded.text);
    setLastSavedText(loaded.text);
    setIsModified(false);
    setLastKnownModificationDate(loaded.modificationDate);
}

Result<bool, DocumentAccessError> TabDocument::takeFileAsSaved(const std::function<bool(const QString &)> &accept)
{
    if (m_fileURL.isEmpty())
        return false;
    // What a save would refuse to write through is not what the text was edited from.
    if (isSymbolicLink(QUrl::fromLocalFile(ownFilePath()))) {
        if (const std::optional<DocumentAccessError> problem = readProblem(m_fileURL, m_securityScopedBookmark))
            return *problem;
        return false;
    }
    const auto location = resolveURL(m_securityScopedBookmark, normalizedURL(m_fileURL));
    if (!location)
        return location.error();
    const auto read = readFile(location->first);
    if (!read)
        return read.error();
    if (!accept(read->text))
        return false;
    takeFileRead(*read);
    setLastSavedText(read->text);
    setIsModified(m_text != m_lastSavedText);
    setLastKnownModificationDate(read->modificationDate);
    return true;
}

TabDocument::Access TabDocument::revert()
{
    if (m_fileURL.isEmpty())
        return {};
    const auto location = resolveURL(m_securityScopedBookmark, m_fileURL);
    if (!location)
        return location.error();
    const auto read = readFile(location->first);
    if (!read)
        return read.error();
    takeLoaded(location->first, location->second, *read);
    return {};
}

void TabDocument::discardUnsavedChanges()
{
    setText(m_lastSavedText);
    setIsModified(false);
}
