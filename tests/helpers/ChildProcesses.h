#pragma once

// The processes whose parent is this one, read from /proc: a child that has ended but
// was never waited for shows as a zombie ('Z').
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>

#include <sys/types.h>
#include <unistd.h>

struct ChildProcess {
    pid_t pid = 0;
    char state = '?';
};

// The fields of /proc/PID/stat after the name (state first, then the parent), or none
// when no such process exists. The name in parentheses may hold anything; the fields
// follow the last ')'.
inline QList<QByteArray> statFields(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// pid's state letter, or '\0' when no such process exists.
inline char processState(pid_t pid)
{
    const QList<QByteArray> fields = statFields(pid);
    return fields.isEmpty() || fields.constFirst().isEmpty() ? '\0' : fields.constFirst().at(0);
}

inline QList<ChildProcess> childProcesses(pid_t parent = ::getpid())
{
    QList<ChildProcess> children;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        const QList<QByteArray> fields = statFields(pid);
        if (fields.size() > 1 && fields.at(1).toInt() == parent)
            children.append({pid, fields.constFirst().isEmpty() ? '?' : fields.constFirst().at(0)});
    }
    return children;
}
