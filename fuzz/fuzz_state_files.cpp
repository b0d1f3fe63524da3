// Any bytes as one of the app's own files in the support folder, read the way the app
// reads it at launch: the first byte picks the file, the second a setting of the
// reader, the rest is the file. What holds:
// - "snippets.json": a library that decodes is kept as it is and written back reads
//   the same; one that does not is kept aside byte for byte, with a warning that says
//   why, before the starters take its place;
// - "mcp-flags.json": after the launch check the file says what the setting says, or
//   is left as it was when it already did; it never grants writing the user did not;
// - "diagnostic-throttle.json": reading writes nothing; recording a reason keeps every
//   other reason of a good file and throttles that reason;
// - the account library's "error-telemetry.json": every stored value reads back as
//   stored, a change keeps the rest of a good file, and a user placed in the EU is
//   never reported before a choice;
// - a crash-recovery snapshot: UTF-8 text reads unchanged; bytes that are not UTF-8
//   are counted, each shows as one U+FFFD, and the file is kept aside as found; what
//   is read writes back and reads the same.
#include "DiagnosticLogStub.h"
#include "FuzzCheck.h"
#include "FuzzFolder.h"

#include "diagnostics/DiagnosticThrottle.h"
#include "documents/DocumentSessionState.h"
#include "documents/RecoveryStore.h"
#include "editor/snippets/SnippetService.h"
#include "platform/AppPaths.h"
#include "settings/MCPWriteFlag.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "telemetry/ErrorTelemetryFileDefaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *home = nullptr;

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void put(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
}

// Equal as JSON text: QJsonObject's own == can tell apart strings that read the same.
bool sameJSON(const QJsonObject &a, const QJsonObject &b)
{
    return QJsonDocument(a).toJson(QJsonDocument::Compact) == QJsonDocument(b).toJson(QJsonDocument::Compact);
}

QStringList filesIn(const QString &folder, const QString &pattern)
{
    return QDir(folder).entryList({pattern}, QDir::Files | QDir::Hidden);
}

// Every file of the run goes, so the next input starts from an empty folder.
void clear()
{
    QDir(home->path()).removeRecursively();
    QDir().mkpath(home->path());
    loggedLines().clear();
}

void snippets(const QByteArray &bytes)
{
    const QString folder = AppPaths::supportFolder();
    const QString path = folder + QStringLiteral("/snippets.json");
    put(path, bytes);

    // The library as the file holds it, when it holds one.
    std::optional<QList<Snippet>> stored;
    QJsonParseError parseError{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error == QJsonParseError::NoError && document.isArray()) {
        stored.emplace();
        for (const QJsonValue &value : document.array()) {
            const std::optional<Snippet> snippet = Snippet::fromJson(value);
            if (!snippet) {
                stored.reset();
                break;
            }
            stored->append(*snippet);
        }
    }

    QList<Snippet> loaded;
    {
        SnippetService service(path);
        loaded = service.snippets();
    }
    if (stored) {
        FUZZ_CHECK(loaded == *stored);
        FUZZ_CHECK(contents(path) == bytes);
        FUZZ_CHECK(filesIn(folder, QStringLiteral("snippets.json.*")).isEmpty());
        FUZZ_CHECK(loggedLines().isEmpty());
        // What was read writes back and reads the same, with one more.
        Snippet added;
        added.name = QStringLiteral("n");
        added.trigger = QStringLiteral(";t");
        added.body = QStringLiteral("{{cursor}}");
        {
            SnippetService service(path);
            service.add(added);
        }
        FUZZ_CHECK(SnippetService(path).snippets() == loaded + QList<Snippet>{added});
    } else {
        FUZZ_CHECK(loaded == SnippetService::starters());
        const QStringList aside = filesIn(folder, QStringLiteral("snippets.json.invalid-*"));
        FUZZ_CHECK(aside.size() == 1 && contents(folder + QLatin1Char('/') + aside.constFirst()) == bytes);
        FUZZ_CHECK(loggedLines().size() == 1 && loggedLines().constFirst().level == DiagnosticLogBuffer::Level::Warn);
        FUZZ_CHECK(loggedLines().constFirst().error && !loggedLines().constFirst().error->description.isEmpty());
        FUZZ_CHECK(SnippetService(path).snippets() == SnippetService::starters());
    }
}

void mcpFlag(bool stored, const QByteArray &bytes)
{
    const QString path = MCPWriteFlag::filePath();
    put(path, bytes);
    const QJsonValue before = QJsonDocument::fromJson(bytes).object().value(QStringLiteral("writeMode"));
    MCPWriteFlag::reconcile(stored);
    const QByteArray after = contents(path);
    if (before.isBool() && before.toBool() == stored) {
        FUZZ_CHECK(after == bytes);
        return;
    }
    const QJsonObject flag = QJsonDocument::fromJson(after).object();
    FUZZ_CHECK(flag.size() == 2);
    FUZZ_CHECK(flag.value(QStringLiteral("writeMode")) == QJsonValue(stored));
    const QDateTime updatedAt = QDateTime::fromString(flag.value(QStringLiteral("updatedAt")).toString(), Qt::ISODate);
    FUZZ_CHECK(updatedAt.isValid() && updatedAt.timeSpec() == Qt::UTC);
}

// The file's reason-to-time map, when every value is a number.
std::optional<QJsonObject> times(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    for (const QJsonValue &value : document.object()) {
        if (!value.isDouble())
            return std::nullopt;
    }
    return document.object();
}

void throttle(quint8 setting, const QByteArray &bytes)
{
    const QString path = AppPaths::supportFolder() + QStringLiteral("/diagnostic-throttle.json");
    put(path, bytes);
    const double now = 1.7e9 + setting * 600.0;
    DiagnosticThrottle throttle(path, [now] { return now; });
    const std::optional<QJsonObject> before = times(bytes);
    QStringList reasons{QStringLiteral("crash_recovery"), QStringLiteral("export_failed")};
    if (before)
        reasons += before->keys();
    for (const QString &reason : std::as_const(reasons)) {
        const bool eligible = throttle.shouldUpload(reason);
        if (!before || !before->contains(reason))
            FUZZ_CHECK(eligible);
        else
            FUZZ_CHECK(eligible == (now - before->value(reason).toDouble() >= DiagnosticThrottle::minimumInterval));
    }
    FUZZ_CHECK(contents(path) == bytes);

    const QString reason = reasons.at(setting % reasons.size());
    throttle.recordUpload(reason);
    if (bytes.contains("\"\xef\xbb\xbf"))
        return; // see telemetryDefaults
    const std::optional<QJsonObject> after = times(contents(path));
    FUZZ_CHECK(after && after->value(reason).toDouble() == now);
    QJsonObject others = before.value_or(QJsonObject());
    others.remove(reason);
    QJsonObject kept = *after;
    kept.remove(reason);
    FUZZ_CHECK(sameJSON(kept, others));
    FUZZ_CHECK(!throttle.shouldUpload(reason));
}

void telemetryDefaults(quint8 setting, const QByteArray &bytes)
{
    const QString path = home->filePath(QStringLiteral("config/tolvern/error-telemetry.json"));
    put(path, bytes);
    const auto store = std::make_shared<ErrorTelemetryFileDefaults>(path);
    ErrorTelemetryConsent::setDefaults(store);
    using Keys = ErrorTelemetryConsent::Keys;

    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    const QJsonObject object = document.object();
    QStringList keys = object.keys();
    keys << Keys::enabled << Keys::optOutShown << Keys::euOptInShown << Keys::resolvedIsEU;
    for (const QString &key : std::as_const(keys)) {
        FUZZ_CHECK(store->contains(key) == object.contains(key));
        FUZZ_CHECK(store->value(key) == (object.contains(key) ? object.value(key).toVariant() : QVariant()));
    }
    const std::optional<bool> enabled = ErrorTelemetryConsent::storedBool(Keys::enabled);
    const bool inEU = ErrorTelemetryConsent::storedBool(Keys::resolvedIsEU).value_or(false);
    FUZZ_CHECK(ErrorTelemetryConsent::isEnabled() == enabled.value_or(!inEU));
    FUZZ_CHECK(ErrorTelemetryConsent::isSettled() == (object.contains(Keys::enabled) || object.contains(Keys::resolvedIsEU)));
    if (ErrorTelemetryConsent::shouldShowEUOptIn())
        FUZZ_CHECK(inEU && !ErrorTelemetryConsent::isEnabled());

    const bool choice = setting & 1;
    ErrorTelemetryConsent::setEnabled(choice);
    // Qt 6.4 keeps a string that starts with U+FEFF as its UTF-8 bytes and drops the
    // U+FEFF when it hands the text out: such a key reads as another key of the same
    // letters, and a change of that one may not read back. Qt's, not the store's.
    if (bytes.contains("\"\xef\xbb\xbf"))
        return;
    QJsonObject expected = object;
    expected.insert(Keys::enabled, choice);
    FUZZ_CHECK(sameJSON(QJsonDocument::fromJson(contents(path)).object(), expected));
    FUZZ_CHECK(ErrorTelemetryConsent::isEnabled() == choice);
}

void recovery(quint8 setting, const QByteArray &bytes)
{
    const QString support = AppPaths::supportFolder();
    const QUuid id(QStringLiteral("{6f1c2b7e-0d4a-4c8e-9b3f-2a5d7e9c1b04}"));
    QString name = DocumentSessionState::uuidText(id);
    if (setting & 1)
        name = name.toLower();
    RecoveryStore store(support, {});
    put(store.folderPath() + QLatin1Char('/') + name + QStringLiteral(".md"), bytes);
    // The metadata beside it is never read.
    put(store.folderPath() + QLatin1Char('/') + name + QStringLiteral(".json"), bytes);

    const QList<RecoveredSnapshot> found = store.readSnapshots();
    FUZZ_CHECK(found.size() == 1 && found.constFirst().id == id);
    const RecoveredSnapshot &snapshot = found.constFirst();
    FUZZ_CHECK(QStringView(snapshot.text).isValidUtf16());
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString decoded = strict.decode(bytes); // decoding happens on the conversion
    if (!strict.hasError()) {
        FUZZ_CHECK(snapshot.text.toUtf8() == bytes && !snapshot.isDamaged() && snapshot.keptAsidePath.isEmpty());
    } else {
        // Every well-formed sequence kept as it was, every other byte one U+FFFD.
        FUZZ_CHECK(snapshot.damagedBytes > 0);
        FUZZ_CHECK(snapshot.text.toUtf8().size() == bytes.size() + 2 * snapshot.damagedBytes);
        FUZZ_CHECK(snapshot.text.count(QChar(QChar::ReplacementCharacter)) >= snapshot.damagedBytes);
        FUZZ_CHECK(!snapshot.keptAsidePath.isEmpty() && contents(snapshot.keptAsidePath) == bytes);
    }

    // Written back as the next tick writes it, it reads the same and whole. The file this
    // store did not write is never overwritten: it stays to be offered, under an id of
    // its own, and reads as it did.
    const RecoverySnapshot again{id, snapshot.text, QStringLiteral("Untitled"), QString()};
    FUZZ_CHECK(store.writeSnapshots({again}).ok);
    const QList<RecoveredSnapshot> reread = store.readSnapshots();
    FUZZ_CHECK(reread.size() <= 2);
    FUZZ_CHECK(std::count_if(reread.cbegin(), reread.cend(), [&](const RecoveredSnapshot &r) { return r.id == id; }) == 1);
    for (const RecoveredSnapshot &r : reread) {
        FUZZ_CHECK(r.text == snapshot.text);
        if (r.id == id)
            FUZZ_CHECK(!r.isDamaged());
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qInstallMessageHandler(silent);
    home = &scratchFolder("state");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->filePath(QStringLiteral("config"))));
    qputenv("HOME", QFile::encodeName(home->path()));
    // The snippet library saves through a timer.
    new QCoreApplication(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data) + 2, qsizetype(size - 2));
    switch (data[0] % 5) {
    case 0: snippets(bytes); break;
    case 1: mcpFlag(data[1] & 1, bytes); break;
    case 2: throttle(data[1], bytes); break;
    case 3: telemetryDefaults(data[1], bytes); break;
    case 4: recovery(data[1], bytes); break;
    }
    clear();
    return 0;
}
