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
    keepForeignAside(path);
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

std::optional<UnreadFile> MCPWriteFlag::reconcile(bool stored)
{
    const QString path = filePath();
    const auto bytes = RegularFile::read(path, maxFileBytes);
    if (!bytes && bytes.error().kind == RegularFile::ReadFailure::Kind::Missing)
        return std::nullopt;
    if (bytes) {
        const QJsonValue mode = QJsonDocument::fromJson(*bytes).object().value(QStringLiteral("writeMode"));
        if (mode.isBool() && mode.toBool() == stored)
            return std::nullopt;
    }
    const QString aside = keepForeignAside(path);
    write(stored);
    if (aside.isEmpty())
        return std::nullopt;
    return UnreadFile{aside, true};
}

QString MCPWriteFlag::keepForeignAside(const QString &path)
{
    // A write replaces whatever the name holds, and through a link it replaces the
    // link's target: a FIFO, a socket, a folder, a link to a device or a file past the
    // cap is moved out of the way whole (renamed, never read), under a name of its own
    // beside it.
    const QByteArray name = QFile::encodeName(path);
    struct stat status {};
    if (::stat(name.constData(), &status) != 0 || (S_ISREG(status.st_mode) && status.st_size <= maxFileBytes))
        return QString();
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd.HHmmss"));
    QString aside = path + QStringLiteral(".unreadable-") + stamp;
    for (int n = 2; QFileInfo::exists(aside) || QFileInfo(aside).isSymLink(); ++n)
        aside = path + QStringLiteral(".unreadable-%1-%2").arg(stamp).arg(n);
    if (::rename(name.constData(), QFile::encodeName(aside).constData()) != 0) {
        DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"),
                                          QStringLiteral("MCP write flag is not a file of ours and could not be "
                                                         "kept aside"),
                                          LoggedError{QStringLiteral("FileRenameError"),
                                                      QString::fromLocal8Bit(std::strerror(errno))});
        return QString();
    }
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("persist"),
                                      QStringLiteral("MCP write flag was not a file of ours; kept aside as %1")
                                          .arg(QFileInfo(aside).fileName()),
                                      std::nullopt);
    return aside;
}
