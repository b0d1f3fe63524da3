#include "MCPWriteFlag.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/RegularFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

QString MCPWriteFlag::filePath()
{
    return AppPaths::supportFolder() + QStringLiteral("/mcp-flags.json");
}

bool MCPWriteFlag::write(bool enabled)
{
    const QString folder = AppPaths::supportFolder();
    if (folder.isEmpty())
        return false;
    AppPaths::ensureFolder(folder); // a failure shows up as the write's error
    const QJsonObject flag{
        {QStringLiteral("writeMode"), enabled},
        {QStringLiteral("updatedAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
    };
    const QString path = filePath();
    keepNonRegularAside(path);
    QString error;
    if (AtomicFile::write(path, QJsonDocument(flag).toJson(QJsonDocument::Indented), &error))
        return true;
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"),
                                      QStringLiteral("MCP write-flag save failed"),
                                      LoggedError{QStringLiteral("AtomicFile"), error});
    // An old "true" left behind would grant write access the user just took away.
    if (!enabled)
        QFile::remove(path);
    return false;
}

void MCPWriteFlag::reconcile(bool stored)
{
    const auto bytes = RegularFile::read(filePath(), maxFileBytes);
    if (!bytes && bytes.error().kind == RegularFile::ReadFailure::Kind::Missing)
        return;
    if (bytes) {
        const QJsonValue mode = QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("writeMode"));
        if (mode.isBool() && mode.toBool() == stored)
            return;
    }
    write(stored);
}

void MCPWriteFlag::keepNonRegularAside(const QString &path)
{
    // A write replaces whatever the name holds, and through a link it replaces the
    // link's target: a FIFO, a socket, a folder or a link to a device is moved out of
    // the way whole, under a name of its own beside it.
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || S_ISREG(status.st_mode))
        return;
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd.HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0) {
        DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"),
                                          QStringLiteral("MCP write flag is not a regular file and could not be "
                                                         "kept aside"),
                                          LoggedError{QStringLiteral("FileRenameError"),
                                                      QString::fromLocal8Bit(std::strerror(errno))});
        return;
    }
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"),
                                      QStringLiteral("MCP write flag was not a regular file; kept aside as %1")
                                          .arg(QFileInfo(aside).fileName()),
                                      std::nullopt);
}
