#pragma once

#include "FuzzCheck.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

// A target's own scratch folder, removed at exit. Kept in memory where the machine has
// /dev/shm: the product fsyncs every write, which on a disk would slow each run down.
inline QTemporaryDir &scratchFolder(const char *target)
{
    static QTemporaryDir *folder = [target] {
        const QString base = QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        auto *made = new QTemporaryDir(base + QStringLiteral("/sorvane-fuzz-%1-XXXXXX").arg(QLatin1String(target)));
        FUZZ_CHECK(made->isValid());
        std::atexit([] { delete folder; });
        return made;
    }();
    return *folder;
}
