/*
 * Builds the settings store from one JSON file: the constructor reads it once into m_values, and
 * every later change updates m_values and rewrites the whole file before returning. Readers try
 * the stored value first, then the table of defaults, then the caller's fallback, converting
 * between JSON types where the conversion is unambiguous. Every access to m_values, the damage
 * flag, the kept-aside path and the write problem holds m_mutex, but logging and signals happen
 * only after the lock is released. A file that cannot be read or parsed is renamed aside before
 * anything is written in its place.
 */
#include "Settings.h"

#include "SettingsKeys.h"

#include "AppPaths.h"
#include "AtomicFile.h"
#include "PlatformLog.h"
#include "RegularFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMutexLocker>

#include <cmath>
#include <optional>

namespace {

// Built once, on first use, from the SettingsKeys and SettingsDefaults constants; a key missing
// here has no default and reads as Undefined.
const QHash<QString, QJsonValue> &defaults()
{
    namespace K = SettingsKeys;
    namespace D = SettingsDefaults;
    static const QHash<QString, QJsonValue> table = {
        {K::fontSize, D::fontSize},
        {K::appearanceMode, D::appearanceMode},
        {K::preferredViewMode, D::preferredViewMode},
        {K::restoreSession, D::restoreSession},
        {K::wordWrap, D::wordWrap},
        {K::spellCheck, D::spellCheck},
        {K::syntaxHighlight, D::syntaxHighlight},
        {K::previewTheme, D::previewTheme},
        {K::showOutline, D::showOutline},
        {K::vimModeEnabled, D::vimModeEnabled},
        {K::distractionFree, D::distractionFree},
        {K::showWorkspace, D::showWorkspace},
        {K::analyticsOptOut, D::analyticsOptOut},
        {K::betaUpdatesEnabled, D::betaUpdatesEnabled},
        {K::diagnosticsEnabled, D::diagnosticsEnabled},
        {K::verboseDiagnosticsEnabled, D::verboseDiagnosticsEnabled},
        {K::verboseDiagnosticsEnabledAt, D::verboseDiagnosticsEnabledAt},
        {K::recentSaveFailures, D::recentSaveFailures},
        {K::mcpWriteMode, D::mcpWriteMode},
        {K::proTheme, D::proTheme},
        {K::useCustomCSS, D::useCustomCSS},
    };
    return table;
}

// A JSON number that is a whole number a qint64 holds. JSON numbers are doubles: 1e19,
// 1e300 or 2.5 are no count, and converting them would be undefined behaviour.
std::optional<qint64> wholeNumber(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // -2^63 is exact as a double; 2^63 is the first value past the range.
    constexpr double limit = 9223372036854775808.0;
    // NaN fails both comparisons, so the negated test rejects it too. For example, 2.5 truncates
    // to 2, which differs, so it is refused, while 3.0 passes and becomes 3.
    if (!(d >= -limit && d < limit) || std::trunc(d) != d)
        return std::nullopt;
    return static_cast<qint64>(d);
}

} // namespace

// A missing file is not a problem: the store starts empty, nothing is reported, and the first
// write creates the file.
Settings::Settings(QString filePath, QObject *parent)
    : QObject(parent)
    , m_filePath(std::move(filePath))
{
    QString problem;
    {
        QMutexLocker locker(&m_mutex);
        problem = loadLocked();
    }
    report(problem);
}

Settings &Settings::shared()
{
    // Created on the first call and never deleted, so it is still there for code running late in
    // shutdown.
    static Settings *instance = new Settings(standardFilePath());
    return *instance;
}

QString Settings::standardFilePath()
{
    return AppPaths::configFolder() + QStringLiteral("/settings.json");
}

QJsonValue Settings::defaultValue(const QString &key)
{
    // An unknown key yields Undefined rather than a default-constructed (null) value, so callers
    // can tell "no default" from "default is null".
    return defaults().value(key, QJsonValue(QJsonValue::Undefined));
}

bool Settings::contains(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.contains(key);
}

QJsonValue Settings::storedValue(const QString &key) const
{
    QMutexLocker locker(&m_mutex);
    return m_values.value(key);
}

QJsonValue Settings::value(const QString &key) const
{
    const QJsonValue stored = storedValue(key);
    // Only a missing key is Undefined; a stored JSON null is returned as null and does not fall
    // back to the default.
    return stored.isUndefined() ? defaultValue(key) : stored;
}

bool Settings::boolValue(const QString &key, bool fallback) const
{
    // The stored value is tried first, then the default; a value of an unusable type is skipped
    // rather than ending the search. For example, a stored " Yes " trims and lowercases to "yes",
    // giving true, while a stored "maybe" falls through to the default.
    for (const QJsonValue &v : {storedValue(key), defaultValue(key)}) {
        if (v.isBool())
            return v.toBool();
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return v.toDouble() != 0.0;
        if (v.isString()) {
            const QString s = v.toString().trimmed().toLower();
            if (s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1"))
                return true;
            if (s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("0"))
                return false;
        }
    }
    return fallback;
}

double Settings::doubleValue(const QString &key, double fallback) const
{
    // "inf" and "nan" parse as text; no reader of a setting has a use for them.
    for (const QJsonValue &v : {storedValue(key), defaultValue(key)}) {
        // For example, a stored "1.5" gives 1.5, and a stored true gives 1.0.
        if (v.isDouble() && std::isfinite(v.toDouble()))
            return v.toDouble();
        if (v.isBool())
            return v.toBool() ? 1.0 : 0.0;
        if (v.isString()) {
            bool ok = false;
            const double d = v.toString().toDouble(&ok);
            if (ok && std::isfinite(d))
                return d;
        }
    }
    return fallback;
}

qint64 Settings::intValue(const QString &key, qint64 fallback) const
{
    for (const QJsonValue &v : {storedValue(key), defaultValue(key)}) {
        // A stored 3.5 is not whole and is neither bool nor string, so the default is used. A
        // stored "12" parses, but "12.0" does not, because toLongLong takes only integer text.
        if (const std::optional<qint64> n = wholeNumber(v))
            return *n;
        if (v.isBool())
            return v.toBool() ? 1 : 0;
        if (v.isString()) {
            bool ok = false;
            const qint64 n = v.toString().toLongLong(&ok);
            if (ok)
                return n;
        }
    }
    return fallback;
}

QString Settings::stringValue(const QString &key, const QString &fallback) const
{
    // Bools are not converted: a stored true is skipped, and the default or the fallback is
    // returned instead. A stored 15 reads as "15".
    for (const QJsonValue &v : {storedValue(key), defaultValue(key)}) {
        if (v.isString())
            return v.toString();
        if (v.isDouble())
            return QString::number(v.toDouble());
    }
    return fallback;
}

void Settings::setValue(const QString &key, const QJsonValue &value)
{
    // Storing Undefined is how a key is cleared.
    if (value.isUndefined()) {
        remove(key);
        return;
    }
    QString problem;
    QString kept;
    {
        QMutexLocker locker(&m_mutex);
        // An unchanged value writes nothing and emits nothing, so setting the same value
        // repeatedly costs no disk writes.
        if (m_values.value(key) == value)
            return;
        m_values.insert(key, value);
        // m_values keeps the new value even when the write fails, so the change holds for this run
        // only. The write runs under the lock, so two threads' writes cannot interleave.
        problem = writeLocked(kept);
    }
    report(kept);
    report(problem);
    noteWriteProblem(problem);
    // The signal carries the path as stored now, read again under the lock.
    if (!kept.isEmpty())
        Q_EMIT damagedFileKeptAside(keptAsidePath());
    emitChanged(key);
}

void Settings::remove(const QString &key)
{
    QString problem;
    QString kept;
    {
        QMutexLocker locker(&m_mutex);
        // Removing an absent key writes nothing and emits nothing.
        if (!m_values.contains(key))
            return;
        m_values.remove(key);
        problem = writeLocked(kept);
    }
    report(kept);
    report(problem);
    noteWriteProblem(problem);
    if (!kept.isEmpty())
        Q_EMIT damagedFileKeptAside(keptAsidePath());
    emitChanged(key);
}

QString Settings::keptAsidePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_keptAsidePath;
}

QString Settings::writeProblem() const
{
    QMutexLocker locker(&m_mutex);
    return m_writeProblem;
}

void Settings::noteWriteProblem(const QString &problem)
{
    {
        QMutexLocker locker(&m_mutex);
        // Only a change emits: a successful write after a successful write passes an empty
        // problem, which matches the stored one, so nothing is emitted.
        if (m_writeProblem == problem)
            return;
        m_writeProblem = problem;
    }
    Q_EMIT writeProblemChanged();
}

void Settings::emitChanged(const QString &key)
{
    Q_EMIT valueChanged(key);
    // showWorkspaceChanged carries the value as read now, after the change.
    if (key == SettingsKeys::showWorkspace)
        Q_EMIT showWorkspaceChanged(showWorkspace());
}

bool Settings::isUsableFontSize(double points)
{
    // NaN fails both comparisons and is therefore unusable.
    return points >= SettingsLimits::minimumFontSize && points <= SettingsLimits::maximumFontSize;
}

double Settings::fontSize() const
{
    // A hand-edited 1e300 is finite, so doubleValue returns it, but it lies outside the limits, so
    // the default of 15 is returned.
    const double size = doubleValue(SettingsKeys::fontSize, SettingsDefaults::fontSize);
    return isUsableFontSize(size) ? size : SettingsDefaults::fontSize;
}

void Settings::setFontSize(double size)
{
    setValue(SettingsKeys::fontSize, size);
}

QString Settings::appearanceMode() const
{
    return stringValue(SettingsKeys::appearanceMode, SettingsDefaults::appearanceMode);
}

void Settings::setAppearanceMode(const QString &rawValue)
{
    setValue(SettingsKeys::appearanceMode, rawValue);
}

QString Settings::preferredViewMode() const
{
    return stringValue(SettingsKeys::preferredViewMode, SettingsDefaults::preferredViewMode);
}

void Settings::setPreferredViewMode(const QString &rawValue)
{
    setValue(SettingsKeys::preferredViewMode, rawValue);
}

bool Settings::showOutline() const
{
    return boolValue(SettingsKeys::showOutline, SettingsDefaults::showOutline);
}

void Settings::setShowOutline(bool on)
{
    setValue(SettingsKeys::showOutline, on);
}

bool Settings::distractionFree() const
{
    return boolValue(SettingsKeys::distractionFree, SettingsDefaults::distractionFree);
}

void Settings::setDistractionFree(bool on)
{
    setValue(SettingsKeys::distractionFree, on);
}

bool Settings::showWorkspace() const
{
    return boolValue(SettingsKeys::showWorkspace, SettingsDefaults::showWorkspace);
}

bool Settings::useCustomCSS() const
{
    return boolValue(SettingsKeys::useCustomCSS, SettingsDefaults::useCustomCSS);
}

void Settings::setUseCustomCSS(bool on)
{
    setValue(SettingsKeys::useCustomCSS, on);
}

void Settings::report(const QString &problem)
{
    if (!problem.isEmpty())
        qCCritical(lcPlatform).noquote() << problem;
}

QString Settings::loadLocked()
{
    // Cleared first, so every failure path below leaves an empty store in which every setting
    // reads as its default.
    m_values = QJsonObject();
    m_damagedInPlace = false;
    const auto data = RegularFile::read(m_filePath, maxFileBytes);
    if (!data && data.error().kind == RegularFile::ReadFailure::Kind::Missing)
        return QString();
    if (!data) {
        // Unread is as good as damaged: a write would replace bytes nobody has seen.
        m_damagedInPlace = true;
        return QStringLiteral("Could not read the settings file: %1. ").arg(data.error().reason)
            + keepDamagedAsideLocked();
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    // Valid JSON that is not an object, such as an array, counts as damage just as a parse error
    // does.
    if (error.error == QJsonParseError::NoError && doc.isObject()) {
        m_values = doc.object();
        return QString();
    }
    m_damagedInPlace = true;
    return keepDamagedAsideLocked();
}

QString Settings::keepDamagedAsideLocked()
{
    // Renamed, never copied: the user's bytes stay exactly as they were. An earlier
    // damaged file kept in the same second already holds the plain name, hence the counter.
    const QString stem = m_filePath + QStringLiteral(".corrupt-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddTHHmmss"));
    QString reason;
    // Names run from the stem itself, then stem-2, up to stem-1000.
    for (int n = 1; n <= 1000; ++n) {
        const QString aside = n == 1 ? stem : stem + QLatin1Char('-') + QString::number(n);
        const QFileInfo target(aside);
        // A dangling symbolic link does not exist by QFileInfo's test, which follows the link, so
        // isSymLink is checked as well; otherwise the rename could replace the link.
        if (target.exists() || target.isSymLink())
            continue;
        QFile file(m_filePath);
        // The damage flag is cleared because there is nothing left at m_filePath to write over.
        if (!file.exists()) { // gone meanwhile: nothing left to protect
            m_damagedInPlace = false;
            return QString();
        }
        if (file.rename(aside)) {
            m_damagedInPlace = false;
            m_keptAsidePath = aside;
            return QStringLiteral("The settings file was unreadable and was kept as %1").arg(aside);
        }
        reason = file.errorString();
        // The rename failed while the name is still free, so the cause lies elsewhere (for
        // example, a permission error) and further names are not tried.
        if (!QFileInfo::exists(aside))
            break; // refused for a reason a new name will not cure
        // The name was taken in between: try the next one.
    }
    // reason is still empty only when every one of the thousand names existed before any rename
    // was tried.
    if (reason.isEmpty())
        reason = QStringLiteral("every name for it is taken");
    return QStringLiteral("The settings file %1 is unreadable and could not be kept aside (%2); "
                          "changes will not be saved over it")
        .arg(m_filePath, reason);
}

QString Settings::writeLocked(QString &kept)
{
    // Each write retries moving a damaged file aside. While the file stays in place, nothing is
    // written, and the problem is returned again on every change.
    if (m_damagedInPlace) {
        const QString said = keepDamagedAsideLocked();
        if (m_damagedInPlace)
            return said;
        // Where the file went is news, not a write problem: the write may well work.
        kept = said;
    }
    // The data is checked against the same cap that loadLocked reads with, so any file written
    // here is one the next start will accept.
    const QByteArray data = QJsonDocument(m_values).toJson(QJsonDocument::Indented);
    // Never more than the next start reads: the file keeps what it had.
    if (data.size() > maxFileBytes)
        return QStringLiteral("Could not write the settings file: it would be larger than %1")
            .arg(RegularFile::sizeText(maxFileBytes));
    // The folder is created first, since it may not exist before the first setting is ever saved.
    AppPaths::ensureFolder(QFileInfo(m_filePath).absolutePath());
    QString error;
    if (!AtomicFile::write(m_filePath, data, &error))
        return QStringLiteral("Could not write the settings file: %1").arg(error);
    return QString();
}
