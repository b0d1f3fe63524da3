#include "AtomicFile.h"

#include "FileName.h"

#include <QSaveFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool fail(QString *error, int code)
{
    if (error)
        *error = QString::fromLocal8Bit(std::strerror(code));
    return false;
}

// The same steps as QSaveFile, by bytes, for a name Qt cannot spell (not UTF-8):
// Qt would write to another name.
bool writeByBytes(const QString &path, const QByteArray &data, QString *error)
{
    QByteArray target = FileName::encode(path);
    // Like QSaveFile: a symbolic link keeps pointing at the file it names.
    if (char *resolved = ::realpath(target.constData(), nullptr)) {
        target = resolved;
        std::free(resolved);
    }
    struct stat existing {};
    const bool exists = ::stat(target.constData(), &existing) == 0;
    QByteArray temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(error, errno);
    const auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temp.constData());
        return fail(error, code);
    };
    // mkostemp makes 0600; a new file gets what the umask allows, as QSaveFile gives it.
    mode_t mode = existing.st_mode & 07777;
    if (!exists) {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0)
        return abandon(errno);
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, static_cast<size_t>(data.size() - written));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return abandon(n < 0 ? errno : ENOSPC);
        written += n;
    }
    if (::fsync(fd) != 0)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(error, code);
    }
    if (::rename(temp.constData(), target.constData()) != 0) {
        const int code = errno;
        ::unlink(temp.constData());
        return fail(error, code);
    }
    return true;
}

} // namespace

namespace AtomicFile {

bool write(const QString &path, const QByteArray &data, QString *error)
{
    // The system ends a name at its first NUL: the bytes would go over another file.
    if (path.contains(QChar(0))) {
        if (error)
            *error = QStringLiteral("A file name cannot hold a NUL character.");
        return false;
    }
    // The rename replaces what the name leads to, through a link too. A device is never
    // ours to replace: /dev/zero turned into a file breaks the system for everyone. Nor
    // is anything but a regular file at the far end of a link; a FIFO or socket that took
    // the name itself is only an entry in the user's folder, and the file takes it back.
    const QByteArray name = FileName::encode(path);
    struct stat own {};
    struct stat target {};
    if (::lstat(name.constData(), &own) == 0) {
        const bool link = S_ISLNK(own.st_mode);
        const bool device = S_ISCHR(own.st_mode) || S_ISBLK(own.st_mode);
        if (device || (link && ::stat(name.constData(), &target) == 0 && !S_ISREG(target.st_mode))) {
            if (error)
                *error = QStringLiteral("It is not a regular file.");
            return false;
        }
    }
    if (!FileName::qtCanSpell(path))
        return writeByBytes(path, data, error);
    QSaveFile file(path);
    // Unbuffered, so a short write shows in write()'s result rather than vanishing
    // in the flush at commit.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // QSaveFile copies the mode through Qt's permission flags, which add what this
    // process may do: a 0444 file saved by root would come back 0644. The original's
    // bits go on the temp file as they are (a link's target's, as QSaveFile writes there).
    if (::stat(name.constData(), &target) == 0 && ::fchmod(file.handle(), target.st_mode & 07777) != 0) {
        const int code = errno;
        file.cancelWriting();
        return fail(error, code);
    }
    qint64 written = 0;
    while (written < data.size()) {
        const qint64 n = file.write(data.constData() + written, data.size() - written);
        if (n <= 0) {
            if (error)
                *error = file.error() != QFileDevice::NoError ? file.errorString()
                                                              : QStringLiteral("The disk may be full.");
            file.cancelWriting();
            return false;
        }
        written += n;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

} // namespace AtomicFile
