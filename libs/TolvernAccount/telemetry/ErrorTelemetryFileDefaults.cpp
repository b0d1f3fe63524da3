/*
 * Implements the store as one JSON object on disk that every call rereads under m_lock, so changes
 * made to the file between calls are seen. setValue() reads the object, changes one key and
 * rewrites the whole file.
 */
#include "ErrorTelemetryFileDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QStandardPaths>

ErrorTelemetryFileDefaults::ErrorTelemetryFileDefaults(QString filePath)
    : m_filePath(std::move(filePath))
{
}

QString ErrorTelemetryFileDefaults::standardFilePath()
{
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative or empty XDG_CONFIG_HOME is ignored in favour of ~/.config.
    if (base.isEmpty() || !QDir::isAbsolutePath(base))
        base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tolvern/error-telemetry.json");
}

QJsonObject ErrorTelemetryFileDefaults::loadLocked() const
{
    QFile file(m_filePath);
    // A missing or unreadable file, invalid JSON or a non-object top level all read as an empty
    // object.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool ErrorTelemetryFileDefaults::contains(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    return loadLocked().contains(key);
}

QVariant ErrorTelemetryFileDefaults::value(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    const QJsonObject object = loadLocked();
    return object.contains(key) ? object.value(key).toVariant() : QVariant();
}

void ErrorTelemetryFileDefaults::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    QJsonObject object = loadLocked();
    object.insert(key, QJsonValue::fromVariant(value));
    QDir().mkpath(QFileInfo(m_filePath).absolutePath());
    // A crash mid-write must not cost the user's earlier choice.
    QSaveFile file(m_filePath);
    // If the file cannot be opened, the call returns without storing the value.
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Compact));
    file.commit();
}
