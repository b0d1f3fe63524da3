// Any bytes as the settings file: loading never crashes, every typed reader returns a
// usable value for every key, and the next change never loses the file's bytes: a file
// that does not parse is found, byte for byte, in exactly one kept-aside copy.
#include "FuzzFolder.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace {

// Set once at startup and reused by every input; the loop at the end empties it, so each run sees
// only its own settings file and copies.
QTemporaryDir *folder = nullptr;

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

// Aborting turns any broken expectation into a crash the fuzzer reports.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(silent);
    folder = &scratchFolder("settings");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString path = folder->filePath(QStringLiteral("settings.json"));
    {
        // The scope closes the file so the settings object reads the input whole.
        QFile file(path);
        check(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    // A valid array or scalar also counts as not parsing, since only an object holds settings.
    const bool parses = parseError.error == QJsonParseError::NoError && document.isObject();

    {
        Settings settings(path);
        // For input that is not an object this list is empty, so just the five fixed keys get
        // probed.
        QStringList keys = document.object().keys();
        keys << SettingsKeys::fontSize << SettingsKeys::recentSaveFailures << SettingsKeys::restoreSession
             << SettingsKeys::verboseDiagnosticsEnabledAt << SettingsKeys::appearanceMode;
        for (const QString &key : std::as_const(keys)) {
            settings.boolValue(key);
            // Only the double reader is held to a bound here; the other readers just must not
            // crash.
            check(std::isfinite(settings.doubleValue(key)));
            settings.intValue(key);
            settings.stringValue(key);
        }
        const double size = settings.fontSize();
        check(size >= SettingsLimits::minimumFontSize && size <= SettingsLimits::maximumFontSize);
        settings.appearanceMode();
        settings.showWorkspace();
        // This single change is what the checks after the scope rely on.
        settings.setValue(QStringLiteral("fuzz.change"), 1);
    }

    const QStringList aside = QDir(folder->path()).entryList({QStringLiteral("settings.json.corrupt-*")}, QDir::Files);
    if (parses) {
        check(aside.isEmpty());
    } else {
        // Exactly one copy, holding the input byte for byte.
        check(aside.size() == 1 && contents(folder->filePath(aside.constFirst())) == bytes);
    }
    // A fresh reader sees the change, so it reached the file on disk.
    check(Settings(path).intValue(QStringLiteral("fuzz.change")) == 1);

    for (const QString &name : QDir(folder->path()).entryList(QDir::Files | QDir::Hidden))
        QFile::remove(folder->filePath(name));
    return 0;
}
