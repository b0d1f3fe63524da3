#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

// Plain file access for tests: what is on disk, written as another program would.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders; true when every byte was written.
inline bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// What is at a path, to tell whether anything touched it: its type and mode, size, date
// and first bytes (a FIFO is not opened), or "missing".
inline QString fileState(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return QStringLiteral("missing");
    QString state = QStringLiteral("mode %1 size %2 date %3.%4")
                        .arg(status.st_mode, 0, 8)
                        .arg(status.st_size)
                        .arg(status.st_mtim.tv_sec)
                        .arg(status.st_mtim.tv_nsec);
    if (S_ISREG(status.st_mode)) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            state += QStringLiteral(" head ") + QString::fromLatin1(file.read(64).toHex());
    }
    return state;
}
