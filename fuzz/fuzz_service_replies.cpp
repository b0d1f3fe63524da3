// What the maker's services answer the app: the export service's reply (status, its
// "Content-Disposition" and the body) and the diagnostics upload's reply. The first
// byte picks the reader (and the export format), the next two the HTTP status, the
// fourth the document's name; then the header line (empty: no header) up to the first
// "\n" and the body after it (the upload reads all of it as the body).
// An error reply always comes to a typed error with the server's text only where the
// body holds one; a successful export is stored under one plain name inside the temp
// folder, holding the body byte for byte, or fails with a clear error and leaves
// nothing there; an upload's success is the short code the body holds.
#include "FuzzCheck.h"
#include "FuzzFolder.h"

#include "diagnostics/DiagnosticError.h"
#include "export/ServerPandocExporter.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

QTemporaryDir *folder = nullptr;

void silent(QtMsgType, const QMessageLogContext &, const QString &) {}

// The string member the error reply's text must come from: "error", else "message".
std::optional<QString> messageMember(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return std::nullopt;
    for (const char *member : {"error", "message"}) {
        const QJsonValue value = document.object().value(QLatin1String(member));
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}

QStringList folderEntries()
{
    return QDir(folder->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

void exportReply(ServerPandocFormat format, int status, const QString &displayName,
                 const std::optional<QString> &disposition, const QByteArray &body)
{
    using Kind = ServerPandocExporter::Error::Kind;
    const ServerPandocExporter::Result outcome =
        ServerPandocExporter::interpretReply(status, disposition, body, displayName, format);
    if (status == 401) {
        FUZZ_CHECK(outcome.error && outcome.error->kind == Kind::NotSignedIn);
        return;
    }
    if (status < 200 || status > 299) {
        FUZZ_CHECK(outcome.error && outcome.file.isEmpty());
        const std::optional<QString> message = messageMember(body);
        FUZZ_CHECK(outcome.error->kind == (message ? Kind::Server : Kind::Generic));
        FUZZ_CHECK(outcome.error->message == message.value_or(QString()));
        FUZZ_CHECK(!outcome.error->description().isEmpty() || (message && message->isEmpty()));
        return;
    }
    FUZZ_CHECK(!outcome.error);
    const QString &name = outcome.file;
    // One component of the temp folder, named after the document, never a way out of it.
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && name != QLatin1String(".") && name != QLatin1String(".."));
    FUZZ_CHECK(name.startsWith(ServerPandocExporter::sanitizedBaseName(displayName) + QLatin1Char('.')));
    FUZZ_CHECK(name.size() > ServerPandocExporter::sanitizedBaseName(displayName).size() + 1);
    if (!disposition || !ServerPandocExporter::parseFilename(*disposition))
        FUZZ_CHECK(name.endsWith(QLatin1Char('.') + format.fileExtension()));

    // Stored as the exporter stores it: the body under exactly that name, or an error
    // that says why and nothing left behind.
    QString error;
    if (AtomicFile::write(QDir(folder->path()).filePath(name), body, &error)) {
        FUZZ_CHECK(folderEntries() == QStringList{name});
        QFile stored(QDir(folder->path()).filePath(name));
        FUZZ_CHECK(stored.open(QIODevice::ReadOnly) && stored.readAll() == body);
    } else {
        FUZZ_CHECK(!error.isEmpty());
        FUZZ_CHECK(folderEntries().isEmpty());
    }
    for (const QString &entry : folderEntries())
        QFile::remove(QDir(folder->path()).filePath(entry));
}

void uploadReply(int status, const QByteArray &body)
{
    using Kind = DiagnosticError::Kind;
    const Result<QString, DiagnosticError> outcome = DiagnosticError::fromUploadReply(status, body);
    if (status < 200 || status > 299) {
        FUZZ_CHECK(!outcome);
        const std::optional<QString> message = messageMember(body);
        FUZZ_CHECK(outcome.error().kind == (message ? Kind::Server : Kind::ServerUnknown));
        FUZZ_CHECK(outcome.error().description() == message);
        return;
    }
    const QJsonValue code = QJsonDocument::fromJson(body).object().value(QStringLiteral("short_code"));
    if (outcome) {
        FUZZ_CHECK(!outcome->isEmpty() && code.toString() == *outcome);
    } else {
        FUZZ_CHECK(outcome.error().kind == Kind::MalformedResponse);
        FUZZ_CHECK(!code.isString() || code.toString().isEmpty());
        FUZZ_CHECK(outcome.error().description() && !outcome.error().description()->isEmpty());
    }
}

const QStringList displayNames = {
    QStringLiteral("notes"), QStringLiteral("Untitled"), QStringLiteral("a/b: c"), QStringLiteral(" "),
    QStringLiteral(".."), QStringLiteral("Notes.MD"), QStringLiteral("r\u00e9sum\u00e9.md.enc"), QStringLiteral(".hidden"),
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(silent);
    folder = &scratchFolder("replies");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4)
        return 0;
    const int status = (data[1] << 8 | data[2]) % 600;
    const QByteArray rest(reinterpret_cast<const char *>(data) + 4, qsizetype(size - 4));
    if (data[0] % 2 == 1) {
        uploadReply(status, rest);
        return 0;
    }
    const ServerPandocFormat format = ServerPandocFormat::allCases().at((data[0] / 2) % 4);
    const QString &displayName = displayNames.at(data[3] % displayNames.size());
    const qsizetype newline = rest.indexOf('\n');
    const QByteArray header = newline < 0 ? QByteArray() : rest.first(newline);
    const QByteArray body = newline < 0 ? rest : rest.sliced(newline + 1);
    const std::optional<QString> disposition =
        header.isEmpty() ? std::nullopt : std::optional<QString>(QString::fromUtf8(header));
    exportReply(format, status, displayName, disposition, body);
    return 0;
}
