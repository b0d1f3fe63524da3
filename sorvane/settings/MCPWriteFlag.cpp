#include "MCPWriteFlag.h"

#include "diagnostics/DiagnosticLogBuffer.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
    QFile file(filePath());
    if (!file.exists())
        return;
    if (file.open(QIODevice::ReadOnly)) {
        const QJsonValue mode = QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("writeMode"));
        if (mode.isBool() && mode.toBool() == stored)
            return;
    }
    file.close();
    write(stored);
}
