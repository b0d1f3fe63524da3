/*
 * Stores an absolute path as a compact JSON record holding the cleaned path and the device and
 * inode numbers that stat reports for it. resolve reads that record back and compares the stored
 * identity with what the path names now. When the path is gone or names another file, the record
 * is stale, and the stored device and inode let findRenamed search the old folder for the entry
 * that is still that file.
 */
#include "Bookmark.h"

#include "FileName.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// stat follows a symbolic link, so a path through a link is identified by the file it reaches.
bool identify(const QString &path, quint64 &device, quint64 &inode)
{
    struct stat info {};
    if (::stat(FileName::encode(path).constData(), &info) != 0)
        return false;
    device = static_cast<quint64>(info.st_dev);
    inode = static_cast<quint64>(info.st_ino);
    return true;
}

} // namespace

std::optional<QByteArray> Bookmark::create(const QString &path)
{
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    quint64 device = 0;
    quint64 inode = 0;
    if (!identify(path, device, inode))
        return std::nullopt;
    // The path is stored cleaned, so "/a/./b" and "/a//b" both come back as "/a/b".
    const QJsonObject object{
        {QStringLiteral("path"), QDir::cleanPath(path)},
        // As text: JSON numbers cannot carry every 64-bit value.
        {QStringLiteral("device"), QString::number(device)},
        {QStringLiteral("inode"), QString::number(inode)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<Bookmark::Resolution> Bookmark::resolve(const QByteArray &data)
{
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const QString path = object.value(QStringLiteral("path")).toString();
    bool deviceOk = false;
    bool inodeOk = false;
    const quint64 device = object.value(QStringLiteral("device")).toString().toULongLong(&deviceOk);
    const quint64 inode = object.value(QStringLiteral("inode")).toString().toULongLong(&inodeOk);
    // A missing or non-numeric device or inode field makes toULongLong report failure, so the data
    // is refused rather than read as a number.
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !deviceOk || !inodeOk)
        return std::nullopt;
    quint64 currentDevice = 0;
    quint64 currentInode = 0;
    const bool exists = identify(path, currentDevice, currentInode);
    // The result is stale when the path no longer exists or now names a different file; the stored
    // identity is returned either way, for findRenamed.
    return Resolution{path, !exists || currentDevice != device || currentInode != inode, device, inode};
}

std::optional<QString> Bookmark::findRenamed(const QString &path, quint64 device, quint64 inode)
{
    const QString folder = QFileInfo(path).path();
    DIR *entries = ::opendir(FileName::encode(folder).constData());
    if (!entries)
        return std::nullopt;
    const int folderFd = ::dirfd(entries);
    std::optional<QString> found;
    while (const dirent *entry = ::readdir(entries)) {
        // Every entry is looked at: d_ino differs from st_ino on overlay file systems.
        struct stat info {};
        // AT_SYMLINK_NOFOLLOW means a link in the folder that points at the file is checked by its
        // own inode, so it is not taken for the file itself.
        if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (static_cast<quint64>(info.st_dev) == device && static_cast<quint64>(info.st_ino) == inode) {
            found = QDir(folder).filePath(FileName::decode(entry->d_name));
            break;
        }
    }
    ::closedir(entries);
    return found;
}
