#include "RecoveryStore.h"

#include "DocumentSessionState.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <QStringEncoder>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The id a snapshot file is named after, when its name is UUID + the suffix.
std::optional<QUuid> snapshotId(const QString &fileName, QLatin1String suffix)
{
    if (!fileName.endsWith(suffix))
        return std::nullopt;
    return DocumentSessionState::parseUuid(fileName.chopped(suffix.size()));
}

// A snapshot file's id and suffix (".md" or ".json"), when its name is UUID + suffix
// in either case of the id.
std::optional<std::pair<QUuid, QLatin1String>> snapshotName(const QString &fileName)
{
    for (const QLatin1String suffix : {QLatin1String(".md"), QLatin1String(".json")}) {
        if (const std::optional<QUuid> id = snapshotId(fileName, suffix))
            return std::pair(*id, suffix);
    }
    return std::nullopt;
}

// Renames without reading, and never over an existing name. False with errno set.
bool moveUnread(const QString &from, const QString &to)
{
    const QByteArray source = FileName::encode(from);
    const QByteArray target = FileName::encode(to);
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system that cannot refuse to replace: look first.
    struct stat status {};
    if (::lstat(target.constData(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.constData(), target.constData()) == 0;
}

// The folder's entries of every kind (links, FIFOs and all) that are not folders.
QStringList entriesOf(const QDir &folder)
{
    return folder.entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The "originalPath" of a snapshot's metadata: an absolute path, else empty.
// Opens the path for reading when it is (or links to) a regular file, without waiting:
// a FIFO nobody writes to would hang the start-up.
bool openRegularFile(const QString &path, QFile &file)
{
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)
        || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

constexpr QLatin1String savedTextKey("lastSavedTextSHA256");

std::function<void()> &diskChangeHook()
{
    static std::function<void()> hook;
    return hook;
}

void noteDiskChange()
{
    if (const std::function<void()> &hook = diskChangeHook())
        hook();
}

void removeFile(QDir &folder, const QString &name)
{
    if (folder.remove(name))
        noteDiskChange();
}

// Makes the folder's entries (the names of files just renamed into it) durable.
bool syncFolder(const QString &path)
{
    const int fd = ::open(FileName::encode(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// A snapshot's metadata: the file's path (absolute, else empty) and the digest of the
// text it was edited from (64 hex digits, else empty).
void readMetadata(const QString &metadataPath, RecoveredSnapshot &snapshot)
{
    QFile file;
    if (!openRegularFile(metadataPath, file))
        return;
    const QJsonObject metadata = QJsonDocument::fromJson(file.read(64 * 1024)).object();
    const QJsonValue path = metadata.value(QStringLiteral("originalPath"));
    if (path.isString() && QDir::isAbsolutePath(path.toString()))
        snapshot.originalPath = QDir::cleanPath(path.toString());
    const QString digest = metadata.value(savedTextKey).toString();
    if (DocumentSessionState::isTextDigest(digest))
        snapshot.savedTextDigest = digest.toLatin1();
}

} // namespace

RecoveryStore::RecoveryStore(QString supportFolder, PersistenceLog log)
    : m_folder(supportFolder.isEmpty() ? QString() : supportFolder + QLatin1Char('/') + QLatin1String(folderName)),
      m_log(std::move(log))
{
}

RecoveryStore::RecoveryStore() : RecoveryStore(AppPaths::supportFolder()) {}

QString RecoveryStore::folderPath() const
{
    return m_folder;
}

void RecoveryStore::logWarning(const QString &message, const QString &reason) const
{
    if (m_log)
        m_log(DiagnosticLogBuffer::Level::Warn, QLatin1String(logCategory), message,
              LoggedError{QStringLiteral("FileError"), reason});
}

PersistenceOutcome RecoveryStore::writeSnapshots(const QList<RecoverySnapshot> &snapshots, QSet<QUuid> *unwritten)
{
    const auto noneWritten = [&] {
        if (unwritten) {
            for (const RecoverySnapshot &snapshot : snapshots)
                unwritten->insert(snapshot.id);
        }
    };
    if (m_folder.isEmpty()) {
        noneWritten();
        return {};
    }
    if (snapshots.isEmpty()) {
        clear();
        return {};
    }
    if (!AppPaths::ensureFolder(m_folder)) {
        noneWritten();
        const QString reason = QStringLiteral("could not create the folder %1").arg(m_folder);
        logWarning(QStringLiteral("could not create recovery directory"), reason);
        return {false, m_folder, reason};
    }
    PersistenceOutcome outcome;
    const auto failed = [&](const QString &path, const QString &reason) {
        if (outcome.ok)
            outcome = {false, path, reason};
    };
    QDir folder(m_folder);
    QSet<QUuid> current;
    for (const RecoverySnapshot &snapshot : snapshots)
        current.insert(snapshot.id);

    // Files under the id of a tab written now that this store did not write: an earlier
    // run's snapshot of the same tab, still to be offered, or the id in other letters.
    // Each moves to a fresh id (a snapshot with its metadata), so it is offered as text
    // of its own rather than overwritten. A tab whose way stays blocked is not written.
    QSet<QUuid> blocked;
    QHash<QString, QString> movedTo;   // old name without suffix → new one
    for (const QString &name : entriesOf(folder)) {
        const auto parsed = snapshotName(name);
        if (!parsed || !current.contains(parsed->first))
            continue;
        const auto &[id, suffix] = *parsed;
        if (m_written.contains(id) && name == DocumentSessionState::uuidText(id) + suffix)
            continue;
        const QString stem = name.chopped(suffix.size());
        // Answered already: it goes once this text is written, or is written over.
        if (m_released.contains(stem + QStringLiteral(".md")))
            continue;
        if (!movedTo.contains(stem))
            movedTo.insert(stem, DocumentSessionState::uuidText(QUuid::createUuid()));
        const bool moved = moveUnread(folder.filePath(name), folder.filePath(movedTo.value(stem) + suffix));
        noteDiskChange();
        if (!moved) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            logWarning(QStringLiteral("could not move an earlier crash-recovery snapshot out of the way: ") + name,
                       reason);
            failed(folder.filePath(name), reason);
            blocked.insert(id);
        }
    }

    for (const RecoverySnapshot &snapshot : snapshots) {
        if (blocked.contains(snapshot.id)) {
            if (unwritten)
                unwritten->insert(snapshot.id);
            continue;
        }
        const QString name = DocumentSessionState::uuidText(snapshot.id);
        m_written.insert(snapshot.id);
        QString reason;
        // What the text belongs to goes first: a text is only read with it beside it, and a
        // crash between the two writes would otherwise leave a text of a file that comes
        // back as untitled, beside the earlier snapshot that still names the file.
        QJsonObject metadata{{QStringLiteral("title"), snapshot.title},
                             {QStringLiteral("originalPath"), snapshot.originalPath}};
        // Recovery tells from it whether the file changed since: the text would then no
        // longer be an edit of what the file holds. A tab still marked as edited from
        // other text than its file's keeps that digest (none when it is not known), so
        // the mark outlives one more crash.
        if (!snapshot.originalPath.isEmpty()) {
            const QByteArray digest =
                snapshot.editedFrom ? *snapshot.editedFrom : savedTextDigest(snapshot.lastSavedText);
            if (!digest.isEmpty())
                metadata.insert(savedTextKey, QString::fromLatin1(digest));
        }
        const QString metadataPath = folder.filePath(name + QStringLiteral(".json"));
        const bool described = AtomicFile::write(metadataPath, QJsonDocument(metadata).toJson(QJsonDocument::Compact), &reason);
        noteDiskChange();
        if (!described) {
            logWarning(QStringLiteral("crash-recovery metadata write failed for doc ") + name, reason);
            failed(metadataPath, reason);
        }
        reason.clear();
        QByteArray bytes;
        try {
            bytes = snapshot.text.toUtf8();
        } catch (const std::bad_alloc &) {
            reason = QStringLiteral("out of memory");
        }
        const QString textPath = folder.filePath(name + QStringLiteral(".md"));
        const bool written = reason.isEmpty() && AtomicFile::write(textPath, bytes, &reason);
        noteDiskChange();
        if (!written) {
            logWarning(QStringLiteral("crash-recovery snapshot write failed for doc ") + name, reason);
            failed(textPath, reason);
            if (unwritten)
                unwritten->insert(snapshot.id);
        }
    }
    // Snapshots of tabs saved or closed since the last tick would bring back text the
    // user no longer wants; only the tabs still modified keep theirs.
    QList<QUuid> stale;
    for (const QUuid &id : std::as_const(m_written)) {
        if (!current.contains(id))
            stale.append(id);
    }
    for (const QUuid &id : std::as_const(stale)) {
        const QString name = DocumentSessionState::uuidText(id);
        removeFile(folder, name + QStringLiteral(".md"));
        removeFile(folder, name + QStringLiteral(".json"));
        m_written.remove(id);
    }
    // What was offered at launch goes only now that every text it gave a tab is here,
    // and the names that say so are on disk.
    if (outcome.ok && !m_released.isEmpty() && syncFolder(m_folder))
        removeReleased();
    return outcome;
}

void RecoveryStore::setDiskChangeHookForTesting(std::function<void()> hook)
{
    diskChangeHook() = std::move(hook);
}

QByteArray RecoveryStore::savedTextDigest(const QString &text)
{
    // A block at a time: a 64 MB text needs no second whole copy as UTF-8.
    constexpr qsizetype blockChars = 64 * 1024;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QStringEncoder encoder(QStringEncoder::Utf8);
    for (qsizetype at = 0; at < text.size(); at += blockChars)
        hash.addData(QByteArray(encoder.encode(QStringView(text).mid(at, blockChars))));
    return hash.result().toHex();
}

QString RecoveryStore::decodeReplacing(const QByteArray &bytes, qsizetype *damagedBytes)
{
    *damagedBytes = 0;
    // A U+FEFF is the tab's own text wherever it stands; Qt's decoders drop one at the
    // start unless told not to.
    constexpr auto flags = QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom;
    QStringDecoder strict(QStringDecoder::Utf8, flags);
    QString text = strict.decode(bytes);
    if (!strict.hasError())
        return text;

    // Slow path, only for damaged files: the well-formed sequences of the Unicode
    // standard, every other byte one U+FFFD, so the count is exact.
    text.clear();
    text.reserve(bytes.size());
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype size = bytes.size();
    const auto continuation = [&](qsizetype at, uchar low = 0x80, uchar high = 0xBF) {
        return at < size && data[at] >= low && data[at] <= high;
    };
    qsizetype runStart = 0;   // start of the well-formed bytes not yet appended
    QStringDecoder run(QStringDecoder::Utf8, flags);
    const auto flush = [&](qsizetype end) { text.append(run.decode(QByteArrayView(bytes).sliced(runStart, end - runStart))); };
    for (qsizetype i = 0; i < size;) {
        const uchar lead = data[i];
        int length = 0;
        if (lead < 0x80)
            length = 1;
        else if (lead >= 0xC2 && lead <= 0xDF)
            length = continuation(i + 1) ? 2 : 0;
        else if (lead >= 0xE0 && lead <= 0xEF) {
            const uchar low = lead == 0xE0 ? 0xA0 : 0x80;
            const uchar high = lead == 0xED ? 0x9F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) ? 3 : 0;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            const uchar low = lead == 0xF0 ? 0x90 : 0x80;
            const uchar high = lead == 0xF4 ? 0x8F : 0xBF;
            length = continuation(i + 1, low, high) && continuation(i + 2) && continuation(i + 3) ? 4 : 0;
        }
        if (length == 0) {
            flush(i);
            text.append(QChar::ReplacementCharacter);
            ++*damagedBytes;
            runStart = ++i;
            continue;
        }
        i += length;
    }
    flush(size);
    return text;
}

void RecoveryStore::setKeepAsideFolder(const QString &folder)
{
    m_keepAsideFolder = folder;
}

QString RecoveryStore::keepAside(const QString &path, const QByteArray *bytes) const
{
    // Beside "SessionState.json.corrupt-…", the other files that did not read; beside
    // this folder when that cannot take it.
    const QString own = QFileInfo(m_folder).absolutePath();
    QStringList folders;
    if (!m_keepAsideFolder.isEmpty() && AppPaths::ensureFolder(m_keepAsideFolder))
        folders.append(m_keepAsideFolder);
    if (!folders.contains(own))
        folders.append(own);
    const QString prefix = QLatin1String(folderName) + QLatin1Char('-') + QFileInfo(path).fileName()
        + QStringLiteral(".corrupt-");
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    // The first name in a folder not taken yet.
    const auto freshName = [&](const QString &folder) {
        const QString base = folder + QLatin1Char('/') + prefix + stamp;
        for (int n = 1; n < 1000; ++n) {
            const QString target = n == 1 ? base : base + QLatin1Char('-') + QString::number(n);
            if (!QFileInfo::exists(target) && !QFileInfo(target).isSymLink())
                return target;
        }
        return QString();
    };
    QString reason;
    // A copy, while the file stays where the offer can find it again until it is
    // answered. A launch whose offer went unanswered made one already: that one serves.
    if (bytes) {
        for (const QString &folder : std::as_const(folders)) {
            const QDir dir(folder);
            for (const QString &name : dir.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
                const QString earlier = dir.filePath(name);
                QFile file;
                if (!QFileInfo(earlier).isSymLink() && QFileInfo(earlier).size() == bytes->size()
                    && openRegularFile(earlier, file) && file.readAll() == *bytes)
                    return earlier;
            }
            const QString copy = freshName(folder);
            if (!copy.isEmpty() && AtomicFile::write(copy, *bytes, &reason)) {
                noteDiskChange();
                return copy;
            }
        }
    }
    // No copy fits (a full disk, a size limit) or nothing could be read: the file
    // itself moves, unread, which needs no room.
    for (const QString &folder : std::as_const(folders)) {
        const QString target = freshName(folder);
        if (!target.isEmpty() && moveUnread(path, target)) {
            noteDiskChange();
            return target;
        }
        reason = QString::fromLocal8Bit(std::strerror(errno));
    }
    logWarning(QStringLiteral("could not keep a damaged crash-recovery snapshot aside"),
               QStringLiteral("could not keep %1: %2").arg(QFileInfo(path).fileName(), reason));
    return QString();
}

QList<RecoveredSnapshot> RecoveryStore::readSnapshots()
{
    QList<RecoveredSnapshot> result;
    m_found.clear();
    m_keptInPlace.clear();
    if (m_folder.isEmpty())
        return result;
    const QDir folder(m_folder);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const std::optional<QUuid> id = snapshotId(name, QLatin1String(".md"));
        if (!id)
            continue;
        RecoveredSnapshot snapshot{*id, QString(), QDateTime(), 0, QString()};
        snapshot.path = folder.filePath(name);
        QFile file;
        snapshot.modified = QFileInfo(snapshot.path).lastModified().toUTC();
        QByteArray bytes;
        bool read = false;
        QString failure = QStringLiteral("not a regular file that can be opened");
        if (openRegularFile(snapshot.path, file)) {
            bytes = file.readAll();
            read = file.error() == QFileDevice::NoError;
            failure = file.errorString();
            file.close();
        }
        if (read)
            snapshot.text = decodeReplacing(bytes, &snapshot.damagedBytes);
        else
            snapshot.damagedBytes = -1;
        readMetadata(folder.filePath(name.chopped(3) + QStringLiteral(".json")), snapshot);
        if (snapshot.isDamaged()) {
            logWarning(QStringLiteral("crash-recovery snapshot did not read as UTF-8 text: ") + name,
                       read ? QStringLiteral("%1 bytes replaced").arg(snapshot.damagedBytes) : failure);
            snapshot.keptAsidePath = keepAside(snapshot.path, read ? &bytes : nullptr);
            if (snapshot.staysInPlace())
                m_keptInPlace.insert(name);
        }
        m_found.append(name);
        result.append(snapshot);
    }
    return result;
}

void RecoveryStore::releaseFound()
{
    for (const QString &name : std::as_const(m_found)) {
        if (!m_keptInPlace.contains(name) && !m_released.contains(name))
            m_released.append(name);
    }
    m_found.clear();
    m_keptInPlace.clear();
}

void RecoveryStore::discardFound()
{
    releaseFound();
    removeReleased();
}

void RecoveryStore::removeReleased()
{
    if (m_folder.isEmpty() || m_released.isEmpty())
        return;
    QDir folder(m_folder);
    for (const QString &name : std::as_const(m_released)) {
        const std::optional<QUuid> id = snapshotId(name, QLatin1String(".md"));
        if (id && m_written.contains(*id) && name == DocumentSessionState::uuidText(*id) + QStringLiteral(".md"))
            continue;
        removeFile(folder, name);
    }
    m_released.clear();
    // Metadata is only ever read beside its snapshot: without one it is the last
    // run's leftover too.
    for (const QString &name : entriesOf(folder)) {
        const std::optional<QUuid> id = snapshotId(name, QLatin1String(".json"));
        if (id && !m_written.contains(*id) && !QFileInfo::exists(folder.filePath(name.chopped(5) + QStringLiteral(".md"))))
            removeFile(folder, name);
    }
    removeIfEmpty();
}

void RecoveryStore::removeIfEmpty() const
{
    QDir().rmdir(m_folder);
}

void RecoveryStore::clear()
{
    if (m_folder.isEmpty())
        return;
    QDir folder(m_folder);
    for (const QUuid &id : std::as_const(m_written)) {
        const QString name = DocumentSessionState::uuidText(id);
        removeFile(folder, name + QStringLiteral(".md"));
        removeFile(folder, name + QStringLiteral(".json"));
    }
    m_written.clear();
    removeReleased();
    removeIfEmpty();
}
