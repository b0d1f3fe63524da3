#include "AtomicFile.h"

#include "AppPaths.h"
#include "FileName.h"

#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

constexpr const char *aclName = "system.posix_acl_access";

enum class Mode { replace, keepFile };

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool fail(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
    return false;
}

bool refused(int code)
{
    return code == EACCES || code == EPERM;
}

QString folderName(const QByteArray &target)
{
    const QString folder = QFileInfo(FileName::decode(target)).absolutePath();
    const QString name = QFileInfo(folder).fileName();
    return FileName::display(name.isEmpty() ? folder : name);
}

// Why the file itself may not be written, in the words a user checks first.
QString fileRefusal(int code)
{
    return code == EROFS ? QStringLiteral("the file system is read-only") : QStringLiteral("the file is read-only");
}

QString folderRefusal(const QByteArray &target, int code)
{
    return code == EROFS ? QStringLiteral("the file system is read-only")
                         : QStringLiteral("the folder \"%1\" is read-only").arg(folderName(target));
}

bool writeAll(int fd, const QByteArray &data, int *code, bool *touched = nullptr)
{
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::pwrite(fd, data.constData() + written, static_cast<size_t>(data.size() - written), written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write that takes nothing and says nothing is out of room.
            *code = n < 0 ? errno : ENOSPC;
            return false;
        }
        if (touched)
            *touched = true;
        written += n;
    }
    return true;
}

// A new file in `folder` holding data, named after `name`; its path, or empty.
QByteArray keepCopy(const QString &folder, const QString &name, const QByteArray &data)
{
    if (folder.isEmpty() || !AppPaths::ensureFolder(folder))
        return {};
    const QFileInfo info(name);
    const QByteArray suffix = info.suffix().isEmpty() ? QByteArray() : FileName::encode(QLatin1Char('.') + info.suffix());
    QByteArray path = FileName::encode(folder + QLatin1Char('/') + info.completeBaseName()) + "-XXXXXX" + suffix;
    const int fd = ::mkostemps(path.data(), int(suffix.size()), O_CLOEXEC);
    if (fd < 0)
        return {};
    int code = 0;
    const bool kept = writeAll(fd, data, &code) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !kept) {
        ::unlink(path.constData());
        return {};
    }
    return path;
}

// Every value of a list call that fills a buffer it first sizes (listxattr, getxattr);
// nothing with errno set when the call fails.
template<typename Call>
std::optional<QByteArray> readSized(Call call)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        QByteArray value(size, Qt::Uninitialized);
        const ssize_t got = call(value.data(), size_t(size));
        if (got >= 0) {
            value.truncate(got);
            return value;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    errno = ERANGE;
    return std::nullopt;
}

// The original's extended attributes (its ACL among them) on the new file, and no ACL
// the folder's default gave the new file that the original does not have.
bool copyAttributes(const QByteArray &original, int fd)
{
    const char *from = original.constData();
    const std::optional<QByteArray> names =
        readSized([from](char *buffer, size_t size) { return ::listxattr(from, buffer, size); });
    if (!names)
        return errno == ENOTSUP;   // a file system without them: there are none to keep
    bool whole = true;
    bool hasACL = false;
    for (const QByteArray &name : names->split('\0')) {
        if (name.isEmpty())
            continue;
        hasACL = hasACL || name == aclName;
        const std::optional<QByteArray> value = readSized(
            [from, &name](char *buffer, size_t size) { return ::getxattr(from, name.constData(), buffer, size); });
        if (!value || ::fsetxattr(fd, name.constData(), value->constData(), size_t(value->size()), 0) != 0)
            whole = false;
    }
    if (!hasACL && ::fremovexattr(fd, aclName) != 0 && errno != ENODATA && errno != ENOTSUP)
        whole = false;
    return whole;
}

// Gives the new file the original's owner, group, attributes and mode bits: true when
// all of them took. The mode goes last: a change of owner clears set-ID bits, and an
// ACL written after it would set the group bits anew.
bool takeIdentity(int fd, const QByteArray &original, const struct stat &old)
{
    struct stat now {};
    if (::fstat(fd, &now) != 0)
        return false;
    bool whole = true;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(fd, old.st_uid, old.st_gid) != 0)
        whole = false;
    whole = copyAttributes(original, fd) && whole;
    const mode_t mode = old.st_mode & 07777;
    if (::fchmod(fd, mode) != 0 || ::fstat(fd, &now) != 0)
        return false;
    // The system drops a set-group-ID bit it will not give (a group the user is not in).
    return whole && (now.st_mode & 07777) == mode && now.st_uid == old.st_uid && now.st_gid == old.st_gid;
}

// Writes data over the file's own bytes, the whole of it kept in `copy` first. An
// answer without error leaves the file holding data.
bool writeInPlace(int fd, const QByteArray &data, const QByteArray &copy, QString *error)
{
    // Room first, where the file system can promise it: a full disk then stops the
    // save before the first byte changes.
    if (!data.isEmpty() && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, off_t(data.size())) != 0
        && errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) {
        const int code = errno;
        ::close(fd);
        ::unlink(copy.constData());
        return fail(error, systemReason(code));
    }
    int code = 0;
    bool touched = false;
    bool done = writeAll(fd, data, &code, &touched);
    if (done && ::ftruncate(fd, off_t(data.size())) != 0) {
        code = errno;
        touched = true;
        done = false;
    }
    if (done && ::fsync(fd) != 0) {
        code = errno;
        touched = true;
        done = false;
    }
    if (::close(fd) != 0 && done) {
        code = errno;
        touched = true;
        done = false;
    }
    if (done || !touched) {
        ::unlink(copy.constData());
        return done || fail(error, systemReason(code));
    }
    return fail(error, QStringLiteral("%1; the file may now hold only part of the new text, and the whole of it "
                                      "is kept in %2")
                           .arg(systemReason(code), FileName::display(FileName::decode(copy))));
}

// The file opened for writing into it, checked to be the one looked at before; -1 with
// *error set when it cannot be.
int openInPlace(const QByteArray &target, const struct stat &old, QString *error)
{
    const int fd = ::open(target.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int code = errno;
        fail(error, refused(code) || code == EROFS ? fileRefusal(code) : systemReason(code));
        return -1;
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0 || opened.st_dev != old.st_dev || opened.st_ino != old.st_ino) {
        ::close(fd);
        fail(error, QStringLiteral("Another program replaced the file while it was being saved."));
        return -1;
    }
    return fd;
}

bool replace(const QString &path, const QByteArray &data, Mode mode, QString *error)
{
    // The system ends a name at its first NUL: the bytes would go over another file.
    if (path.contains(QChar(0)))
        return fail(error, QStringLiteral("A file name cannot hold a NUL character."));
    // The rename replaces what the name leads to, through a link too. A device is never
    // ours to replace: /dev/zero turned into a file breaks the system for everyone. Nor
    // is anything but a regular file at the far end of a link; a FIFO or socket that took
    // the name itself is only an entry in the user's folder, and the file takes it back.
    const QByteArray name = FileName::encode(path);
    struct stat own {};
    struct stat old {};
    const bool named = ::lstat(name.constData(), &own) == 0;
    const bool link = named && S_ISLNK(own.st_mode);
    if (named && (S_ISCHR(own.st_mode) || S_ISBLK(own.st_mode) || S_ISDIR(own.st_mode)))
        return fail(error, S_ISDIR(own.st_mode) ? QStringLiteral("It is a folder.")
                                                : QStringLiteral("It is not a regular file."));
    if (link && ::stat(name.constData(), &old) == 0 && !S_ISREG(old.st_mode))
        return fail(error, QStringLiteral("It is not a regular file."));

    // A symbolic link keeps pointing at the file it names: that file is replaced.
    QByteArray target = name;
    if (link) {
        if (char *resolved = ::realpath(name.constData(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    const bool exists = ::stat(target.constData(), &old) == 0 && S_ISREG(old.st_mode);
    // A file whose permissions keep this process out stays as it is, as a write into it
    // would. Asked with the effective rights the write would have.
    if (exists && ::faccessat(AT_FDCWD, target.constData(), W_OK, AT_EACCESS) != 0
        && (refused(errno) || errno == EROFS))
        return fail(error, fileRefusal(errno));

    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        if (exists && mode == Mode::keepFile && refused(code)) {
            // The folder takes no new file; the file itself may still be written.
            const QString fileName = QFileInfo(FileName::decode(target)).fileName();
            const int in = openInPlace(target, old, error);
            if (in < 0)
                return false;
            QByteArray copy = keepCopy(AtomicFile::pendingCopiesFolder(), fileName, data);
            if (copy.isEmpty())
                copy = keepCopy(AppPaths::privateTempFolder(), fileName, data);
            if (copy.isEmpty()) {
                ::close(in);
                return fail(error, folderRefusal(target, code)
                                       + QStringLiteral(", and no safe copy of the new text could be kept elsewhere"));
            }
            const bool written = writeInPlace(in, data, copy, error);
            // Made for the copy, and empty again unless a copy is kept there.
            ::rmdir(FileName::encode(AtomicFile::pendingCopiesFolder()).constData());
            return written;
        }
        return fail(error, refused(code) || code == EROFS ? folderRefusal(target, code) : systemReason(code));
    }
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(error, systemReason(code));
    };
    int code = 0;
    if (!writeAll(fd, data, &code))
        return abandon(code);
    bool whole = true;
    if (exists) {
        whole = takeIdentity(fd, target, old) && old.st_nlink == 1;
    } else {
        // mkostemp makes 0600; a new file gets what the umask allows, as any new file.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            return abandon(errno);
    }
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (!whole && mode == Mode::keepFile) {
        // A rename would make another file of it (split its names, change its owner or
        // drop its attributes): the bytes go into the file itself, the temp file kept
        // as the copy until they are all there.
        if (::close(fd) != 0)
            return fail(error, systemReason(errno));
        const int in = openInPlace(target, old, error);
        if (in < 0) {
            ::unlink(temp.constData());
            return false;
        }
        return writeInPlace(in, data, temp, error);
    }
    if (::close(fd) != 0) {
        code = errno;
        ::unlink(temp.constData());
        return fail(error, systemReason(code));
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        code = errno;
        ::unlink(temp.constData());
        return fail(error, systemReason(code));
    }
    return true;
}

} // namespace

namespace AtomicFile {

bool write(const QString &path, const QByteArray &data, QString *error)
{
    return replace(path, data, Mode::replace, error);
}

bool save(const QString &path, const QByteArray &data, QString *error)
{
    return replace(path, data, Mode::keepFile, error);
}

QString pendingCopiesFolder()
{
    return AppPaths::supportFolder() + QStringLiteral("/Pending saves");
}

} // namespace AtomicFile
