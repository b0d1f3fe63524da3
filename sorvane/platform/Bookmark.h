#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// A remembered file: its absolute path plus the device and inode it named when the
// bookmark was made. Resolving gives the path back and says whether it is stale
// (the path is gone or now names another file).
class Bookmark
{
public:
    struct Resolution {
        QString path;
        bool stale = false;
        // The file the bookmark was made for.
        quint64 device = 0;
        quint64 inode = 0;
    };

    // Fails when the file cannot be examined (for example it does not exist).
    static std::optional<QByteArray> create(const QString &path);
    // Fails when the data is not a bookmark.
    static std::optional<Resolution> resolve(const QByteArray &data);
    // Where the file (device, inode) went when another program renamed it within the
    // folder of `path`; nothing when no entry of that folder is that file.
    static std::optional<QString> findRenamed(const QString &path, quint64 device, quint64 inode);
};
