#include "RegularFile.h"

#include "FileName.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace RegularFile {

namespace {

QString systemReason(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QString kindOf(mode_t mode)
{
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}

ReadFailure notRegular(mode_t mode)
{
    return {ReadFailure::Kind::NotRegular, QStringLiteral("it is %1, not a regular file").arg(kindOf(mode))};
}

ReadFailure tooLarge(qint64 maxBytes)
{
    return {ReadFailure::Kind::TooLarge, QStringLiteral("it is larger than %1").arg(sizeText(maxBytes))};
}

int openWithoutWaiting(const QByteArray &name, LeaseWait wait)
{
    int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 || errno != EWOULDBLOCK || wait == LeaseWait::no)
        return fd;
    // A lease: its holder is asked to let go, which takes a moment. The wait is for a
    // regular file only (a FIFO put in its place meanwhile would wait for a writer),
    // and reads stay non-blocking.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || !S_ISREG(status.st_mode)) {
        errno = EWOULDBLOCK;
        return -1;
    }
    do
        fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

} // namespace

QString sizeText(qint64 bytes)
{
    constexpr qint64 kilobyte = 1024;
    constexpr qint64 megabyte = 1024 * kilobyte;
    if (bytes % megabyte == 0)
        return QStringLiteral("%1 MB").arg(bytes / megabyte);
    if (bytes % kilobyte == 0)
        return QStringLiteral("%1 KB").arg(bytes / kilobyte);
    return QStringLiteral("%1 bytes").arg(bytes);
}

std::optional<QByteArray> readAtMost(int fd, qint64 expected, qint64 limit)
{
    constexpr qint64 chunk = 1024 * 1024;
    QByteArray bytes;
    bytes.reserve(qMin(expected + 1, limit));
    qint64 used = 0;
    while (used < limit) {
        const qint64 want = qMin(chunk, limit - used);
        bytes.resize(used + want);
        const ssize_t got = ::read(fd, bytes.data() + used, static_cast<size_t>(want));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::nullopt;
        }
        if (got == 0)
            break;
        used += got;
    }
    bytes.resize(used);
    return bytes;
}

namespace {

// An open descriptor of a regular file, closed with this.
struct Opened {
    int fd = -1;
    qint64 size = 0;
    Opened(int descriptor, qint64 bytes) : fd(descriptor), size(bytes) {}
    Opened(Opened &&other) noexcept : fd(std::exchange(other.fd, -1)), size(other.size) {}
    Opened(const Opened &) = delete;
    Opened &operator=(const Opened &) = delete;
    Opened &operator=(Opened &&) = delete;
    ~Opened()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

ReadFailure failureOf(int code)
{
    if (code == ENOENT || code == ENOTDIR)
        return {ReadFailure::Kind::Missing, systemReason(code)};
    return {ReadFailure::Kind::Unreadable, systemReason(code)};
}

Result<Opened, ReadFailure> openRegular(const QString &path, LeaseWait wait)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return ReadFailure{ReadFailure::Kind::Missing, QStringLiteral("no such file")};
    const QByteArray name = FileName::encode(path);
    // Looked at before it is opened: opening a device can do something (a tape
    // rewinds, a serial line drops), and nothing but a regular file is wanted.
    struct stat status {};
    if (::stat(name.constData(), &status) != 0)
        return failureOf(errno);
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    const int fd = openWithoutWaiting(name, wait);
    if (fd < 0)
        return failureOf(errno);
    Opened opened(fd, 0);
    // What was opened may have been put there after the look above.
    if (::fstat(fd, &status) != 0)
        return failureOf(errno);
    if (!S_ISREG(status.st_mode))
        return notRegular(status.st_mode);
    opened.size = status.st_size;
    return opened;
}

Result<QByteArray, ReadFailure> readOpened(const Opened &opened, qint64 limit)
{
    std::optional<QByteArray> bytes = readAtMost(opened.fd, opened.size, limit);
    if (!bytes)
        return ReadFailure{ReadFailure::Kind::Unreadable, systemReason(errno)};
    return std::move(*bytes);
}

} // namespace

Result<QByteArray, ReadFailure> read(const QString &path, qint64 maxBytes, LeaseWait wait)
{
    auto opened = openRegular(path, wait);
    if (!opened)
        return opened.error();
    if (opened->size > maxBytes)
        return tooLarge(maxBytes);
    // The file may grow meanwhile: never more than the cap is taken.
    auto bytes = readOpened(*opened, maxBytes + 1);
    if (bytes && bytes->size() > maxBytes)
        return tooLarge(maxBytes);
    return bytes;
}

Result<QByteArray, ReadFailure> readHead(const QString &path, qint64 bytes, LeaseWait wait)
{
    auto opened = openRegular(path, wait);
    if (!opened)
        return opened.error();
    return readOpened(*opened, bytes);
}

} // namespace RegularFile
