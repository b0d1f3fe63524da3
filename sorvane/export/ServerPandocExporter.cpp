/*
 * Sends a document's Markdown to a remote conversion service and keeps the converted file in the
 * private temp folder. exportDocument gets a bearer token. When a fresh-session provider is set,
 * it awaits one through exportWithFreshSession; otherwise it reads the plain session provider. It
 * then hands the token to send, which posts JSON. On the reply, interpretReply classifies the
 * status and picks a file name, and storeReply writes the body on a worker thread. The providers
 * and the timeout are function-local statics shared by every call, so their setters affect only
 * later requests. The completion never runs from inside exportDocument, and runs only while the
 * context object still exists.
 */
#include "ServerPandocExporter.h"

#include "ExportLog.h"
#include "platform/AppPaths.h"
#include "platform/AtomicFile.h"
#include "platform/FileName.h"
#include "platform/update/UpdateFetch.h"

#include <QDir>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QtConcurrent>

#include <QCoro/QCoroTimer>

namespace {

const QString defaultBaseURL = QStringLiteral("https://export.tolvern.dev");
// Appended to the base URL's path after its trailing slashes are removed.
const QString endpointPath = QStringLiteral("/api/sorvane/pandoc");

// Answers synchronously with the current token; an empty optional or an empty string both mean not
// signed in.
ServerPandocExporter::SessionProvider &sessionProvider()
{
    static ServerPandocExporter::SessionProvider provider;
    return provider;
}

// Yields an awaitable token; once set, it takes precedence over the plain session provider.
ServerPandocExporter::FreshSessionProvider &freshSessionProvider()
{
    static ServerPandocExporter::FreshSessionProvider provider;
    return provider;
}

// Read when each request is built, so setTimeoutMs changes only requests sent afterwards.
int &timeoutMs()
{
    static int ms = 60000;
    return ms;
}

} // namespace

QUrl ServerPandocExporter::endpointFor(const QString &override)
{
    QUrl base(defaultBaseURL);
    if (!override.isEmpty()) {
        const QUrl candidate(override);
        // The bearer token must not travel in the clear beyond this computer.
        if (UpdateFetch::refusalReason(candidate).isEmpty())
            base = candidate;
        else
            qCWarning(lcExport) << "Ignoring SORVANE_EXPORT_URL: only https, or http to this computer";
    }
    // Strips every trailing slash, so joining never yields a doubled "//". A base without a path
    // simply gets endpointPath.
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path + endpointPath);
    return base;
}

namespace {

using Error = ServerPandocExporter::Error;
using Result = ServerPandocExporter::Result;

// A failure carries no file, only the error.
Result failure(Error::Kind kind, const QString &message = QString())
{
    return {QString(), Error{kind, message}};
}

// Off the GUI thread: the converted bytes into the private temp folder.
Result storeReply(const QByteArray &body, const QString &name)
{
    // The name comes from suggestedFilename, whose base name has slashes replaced and whose
    // extension is taken only from the last path component.
    const QString folder = AppPaths::privateTempFolder();
    const QString target = QDir(folder).filePath(name);
    QString error;
    if (!AtomicFile::write(target, body, &error))
        return failure(Error::Kind::WriteFailed, error);
    return {target, std::nullopt};
}

} // namespace

// Server and WriteFailed pass their message through. NotSignedIn has fixed wording, and Generic
// falls through to the general retry text.
QString ServerPandocExporter::Error::description() const
{
    switch (kind) {
    case Kind::Server:
    case Kind::WriteFailed: return message;
    case Kind::NotSignedIn: return QStringLiteral("Sign in to sorv.ane to export this format.");
    case Kind::Generic: break;
    }
    return QStringLiteral("Export failed. Please try again.");
}

void ServerPandocExporter::setSessionProvider(SessionProvider provider)
{
    sessionProvider() = std::move(provider);
}

void ServerPandocExporter::setFreshSessionProvider(FreshSessionProvider provider)
{
    freshSessionProvider() = std::move(provider);
}

void ServerPandocExporter::setTimeoutMs(int ms)
{
    timeoutMs() = ms;
}

QUrl ServerPandocExporter::endpoint()
{
    // Computed once, on the first call; changing the variable afterwards has no effect in the same
    // process.
    static const QUrl url = endpointFor(qEnvironmentVariable("SORVANE_EXPORT_URL"));
    return url;
}

namespace {

using Finish = std::function<void(const Result &result)>;

void send(const QString &token, const QString &markdown, ServerPandocFormat format, const QString &displayName,
          QNetworkAccessManager &network, QObject *context, const Finish &finish);

// The request goes once the session is known to be fresh: an expired token would
// only earn a 401 and a needless sign-in.
QCoro::Task<void> exportWithFreshSession(QString markdown, ServerPandocFormat format, QString displayName,
                                         QPointer<QNetworkAccessManager> network, QPointer<QObject> context,
                                         Finish finish)
{
    // Never finished from inside exportDocument: the caller may still be setting up.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    // If the context went away during the zero-length sleep, the completion is never run.
    if (!context)
        co_return;
    auto fresh = freshSessionProvider()();
    // The token can arrive after the context or the network manager has been destroyed, hence the
    // second check below.
    const std::optional<QString> token = co_await std::move(fresh);
    if (!context || !network)
        co_return;
    // A missing token and an empty one are both treated as not being signed in.
    if (!token || token->isEmpty()) {
        finish(failure(Error::Kind::NotSignedIn));
        co_return;
    }
    send(*token, markdown, format, displayName, *network, context, finish);
}

} // namespace

void ServerPandocExporter::exportDocument(const QString &markdown, ServerPandocFormat format,
                                          const QString &displayName, QNetworkAccessManager &network,
                                          QObject *context, Completion completion)
{
    // Wraps the completion so that it is dropped once the context has been destroyed.
    const QPointer<QObject> guard(context);
    const auto finish = [guard, completion](const Result &result) {
        if (guard)
            completion(result);
    };
    if (freshSessionProvider()) {
        // Started without being awaited: the coroutine runs up to its first co_await and then
        // returns control here.
        exportWithFreshSession(markdown, format, displayName, &network, context, finish);
        return;
    }
    // With neither provider set, the token is empty, which leads to NotSignedIn.
    const std::optional<QString> token = sessionProvider() ? sessionProvider()() : std::nullopt;
    if (!token || token->isEmpty()) {
        // Never from inside the call: the caller may still be setting up.
        QTimer::singleShot(0, context, [finish] { finish(failure(Error::Kind::NotSignedIn)); });
        return;
    }
    send(*token, markdown, format, displayName, network, context, finish);
}

namespace {

void send(const QString &token, const QString &markdown, ServerPandocFormat format, const QString &displayName,
          QNetworkAccessManager &network, QObject *context, const Finish &finish)
{
    QNetworkRequest request(ServerPandocExporter::endpoint());
    // Always goes to the network, so a cached reply is never used; the transfer timeout aborts a
    // stalled transfer.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs());
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "application/json");
    // The service converts from Markdown to the format's raw value.
    const QJsonObject body{{QStringLiteral("markdown"), markdown},
                           {QStringLiteral("from"), QStringLiteral("markdown")},
                           {QStringLiteral("to"), format.rawValue()}};
    QNetworkReply *reply = network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));

    // The handler is connected with the context as receiver, so it is dropped if the context is
    // destroyed first.
    QObject::connect(reply, &QNetworkReply::finished, context, [reply, format, displayName, finish] {
        reply->deleteLater();
        // With no HTTP status, for example after a connection failure, the result is Generic. An
        // error with a status of 300 or more still goes to interpretReply, so a 401 or the
        // server's error body is reported. An error under 300 means the body was cut short.
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A reply cut short still carries its status; only a whole body counts.
        if (!status.isValid() || (reply->error() != QNetworkReply::NoError && status.toInt() < 300)) {
            qCWarning(lcExport) << "Export request failed:" << reply->errorString();
            finish(failure(Error::Kind::Generic));
            return;
        }
        // Stays empty unless the header is present, which lets suggestedFilename fall back to the
        // format's own extension.
        std::optional<QString> disposition;
        if (reply->hasRawHeader("Content-Disposition"))
            disposition = QString::fromUtf8(reply->rawHeader("Content-Disposition"));
        const QByteArray data = reply->readAll();
        const Result outcome =
            ServerPandocExporter::interpretReply(status.toInt(), disposition, data, displayName, format);
        if (outcome.error) {
            finish(outcome);
            return;
        }
        const QString name = outcome.file;
        // Parented to the reply's parent rather than the reply, because the reply is deleted once
        // control returns to the event loop.
        auto *watcher = new QFutureWatcher<Result>(reply->parent());
        QObject::connect(watcher, &QFutureWatcher<Result>::finished, watcher, [watcher, finish] {
            watcher->deleteLater();
            finish(watcher->result());
        });
        // The data and the name are copied into the worker call. The watcher's finished signal
        // brings the result back to its thread, and finish still checks the context guard.
        watcher->setFuture(QtConcurrent::run(storeReply, data, name));
    });
}

} // namespace

// For example, `attachment; filename="Report.docx"; size=3` gives Report.docx. Only the first
// "filename=" is used, only spaces and tabs are trimmed, and an empty value or `""` gives nothing.
std::optional<QString> ServerPandocExporter::parseFilename(const QString &header)
{
    const QString key = QStringLiteral("filename=");
    const qsizetype at = header.indexOf(key);
    if (at < 0)
        return std::nullopt;
    QString value = header.mid(at + key.size());
    if (const qsizetype semicolon = value.indexOf(QLatin1Char(';')); semicolon >= 0)
        value.truncate(semicolon);
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    qsizetype start = 0;
    qsizetype end = value.size();
    while (start < end && blank(value.at(start)))
        ++start;
    while (end > start && blank(value.at(end - 1)))
        --end;
    value = value.mid(start, end - start);
    // Quotes are stripped only when they enclose the value, so a lone quote stays in the name.
    if (value.size() >= 2 && value.startsWith(QLatin1Char('"')) && value.endsWith(QLatin1Char('"')))
        value = value.mid(1, value.size() - 2);
    if (value.isEmpty())
        return std::nullopt;
    return value;
}

// Only the first matching suffix is removed, case-insensitively and in list order, with ".md.enc"
// tested before ".md". For example, "a/b:c.TXT" becomes "a-b-c". A name that ends up blank becomes
// "Untitled".
QString ServerPandocExporter::sanitizedBaseName(const QString &name)
{
    QString result = name;
    const QString lower = name.toLower();
    for (const char *suffix : {".md.enc", ".markdown", ".md", ".txt"}) {
        const QString s = QString::fromLatin1(suffix);
        if (lower.endsWith(s)) {
            result.chop(s.size());
            break;
        }
    }
    result = result.trimmed();
    result.replace(QLatin1Char('/'), QLatin1Char('-'));
    result.replace(QLatin1Char(':'), QLatin1Char('-'));
    return result.isEmpty() ? QStringLiteral("Untitled") : result;
}

// The base name always comes from displayName; the server can contribute only the extension. For
// example, filename="../x/out.DOCX" with displayName "Notes.md" gives "Notes.DOCX". A server name
// without a dot keeps the format's extension.
QString ServerPandocExporter::suggestedFilename(const std::optional<QString> &contentDisposition,
                                                const QString &displayName, ServerPandocFormat format)
{
    QString extension = format.fileExtension();
    if (contentDisposition) {
        if (const std::optional<QString> name = parseFilename(*contentDisposition)) {
            // Only the extension of its last component: the name itself may try to
            // climb out of the temp folder.
            const QString last = name->section(QLatin1Char('/'), -1);
            const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
            const QString serverExtension = dot < 0 ? QString() : last.mid(dot + 1);
            // Only one that names the file as it reads: a NUL would end the name early,
            // and a character standing for a raw byte would store the reply where the
            // name no longer reaches it.
            if (!serverExtension.isEmpty() && !serverExtension.contains(QChar(0))
                && FileName::qtCanSpell(serverExtension))
                extension = serverExtension;
        }
    }
    return sanitizedBaseName(displayName) + QLatin1Char('.') + extension;
}

// A 401 is checked before the range test. A 2xx status returns only the chosen name without
// reading the body, which send stores afterwards.
ServerPandocExporter::Result ServerPandocExporter::interpretReply(int status,
                                                                 const std::optional<QString> &contentDisposition,
                                                                 const QByteArray &body, const QString &displayName,
                                                                 ServerPandocFormat format)
{
    if (status == 401)
        return failure(Error::Kind::NotSignedIn);
    if (status < 200 || status > 299) {
        const std::optional<QString> message = errorMessage(body);
        return message ? failure(Error::Kind::Server, *message) : failure(Error::Kind::Generic);
    }
    return {suggestedFilename(contentDisposition, displayName, format), std::nullopt};
}

// "error" is tried before "message", and non-string values are skipped. A body that is not a JSON
// object gives nothing, which callers turn into Generic.
std::optional<QString> ServerPandocExporter::errorMessage(const QByteArray &data)
{
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    for (const char *member : {"error", "message"}) {
        const QJsonValue value = object.value(QLatin1String(member));
        if (value.isString())
            return value.toString();
    }
    return std::nullopt;
}
