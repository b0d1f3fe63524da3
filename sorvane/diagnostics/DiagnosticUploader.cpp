/*
 * Sends diagnostic reports to the identity service, either when the user asks or automatically for
 * a termination reason. Both paths mark the uploader in flight, await a fresh session token, build
 * a metadata record and hand it to post(), which builds the log blob on a worker thread, wraps it
 * with the metadata in a multipart body and POSTs it with the token as a bearer credential. The
 * automatic path first checks the enabled setting, the per-reason throttle, the cached session and
 * a /health probe, and records the upload in the throttle once the server was reached. The
 * environment can substitute origin, client details, throttle and log; otherwise the shared
 * instances are used. noteSaveFailure raises a capped save-failure counter in the settings, and a
 * successful manual report resets it.
 */
#include "DiagnosticUploader.h"

#include "DiagnosticEndpoints.h"
#include "DiagnosticReport.h"
#include "DiagnosticThrottle.h"

#include "platform/BundleInfo.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStandardPaths>
#include <QSysInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>
#include <qcoronetworkreply.h>

#include <algorithm>
#include <memory>

namespace {

// Lets setAutoReportObserver and uploadAuto reach autoReportObserver from different threads;
// uploadAuto copies it under the lock and calls the copy outside it.
QMutex observerMutex;
std::function<void(const QString &, int)> autoReportObserver;

const QString diagnosticsCategory = QStringLiteral("diagnostics");

// Hands the reply to deleteLater instead of deleting it, so Qt destroys it from the event loop
// once the coroutine has let go of it.
struct ReplyDeleter {
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyPointer = std::unique_ptr<QNetworkReply, ReplyDeleter>;

// Whether the service itself answered: these failures count against the throttle.
bool serverWasReached(const DiagnosticError &error)
{
    using Kind = DiagnosticError::Kind;
    // Transport failures and Unavailable are not counted, so a machine that could not reach the
    // service may try the same reason again on the next trigger instead of waiting out the
    // interval.
    return error.kind == Kind::Server || error.kind == Kind::MalformedResponse || error.kind == Kind::ServerUnknown;
}

// The finished upload's outcome: the short code, the server's complaint, or the
// client's own failure.
Result<QString, DiagnosticError> interpretReply(QNetworkReply &reply)
{
    // No status attribute means no HTTP answer arrived: a network error becomes a transport error
    // carrying Qt's text, and no error at all becomes Unavailable. With a status, fromUploadReply
    // decides from the code and the body.
    const QVariant status = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply.error() != QNetworkReply::NoError)
            return DiagnosticError::transport(reply.errorString());
        return DiagnosticError::of(DiagnosticError::Kind::Unavailable);
    }
    return DiagnosticError::fromUploadReply(status.toInt(), reply.readAll());
}

} // namespace

DiagnosticUploader::Client DiagnosticUploader::Client::current()
{
    Client client;
    // An empty version when the bundle info lacks the key.
    client.version = BundleInfo::string(QStringLiteral("CFBundleShortVersionString")).value_or(QString());
    client.osVersion = QSysInfo::prettyProductName();
    // Pandoc counts as available when an executable of that name is found on the search path.
    client.pandocAvailable = !QStandardPaths::findExecutable(QStringLiteral("pandoc")).isEmpty();
    return client;
}

DiagnosticUploader::DiagnosticUploader()
    : DiagnosticUploader(Environment())
{
}

DiagnosticUploader::DiagnosticUploader(Environment environment, QObject *parent)
    : QObject(parent)
    , m_environment(std::move(environment))
{
}

DiagnosticUploader::~DiagnosticUploader() = default;

DiagnosticUploader &DiagnosticUploader::shared()
{
    // Never destroyed: a report still on its way at exit must not find it gone.
    static DiagnosticUploader *const instance = new DiagnosticUploader;
    return *instance;
}

void DiagnosticUploader::setSessionProvider(SessionProvider provider)
{
    m_sessionProvider = std::move(provider);
}

bool DiagnosticUploader::hasSession() const
{
    return sessionToken().has_value();
}

void DiagnosticUploader::setFreshSessionProvider(FreshSessionProvider provider)
{
    m_freshSessionProvider = std::move(provider);
}

QCoro::Task<std::optional<QString>> DiagnosticUploader::freshSessionToken() const
{
    // Without a fresh provider this falls back to the cached token, which may be nullopt.
    if (!m_freshSessionProvider)
        co_return sessionToken();
    auto fresh = m_freshSessionProvider();
    co_return co_await std::move(fresh);
}

std::optional<QString> DiagnosticUploader::sessionToken() const
{
    return m_sessionProvider ? m_sessionProvider() : std::nullopt;
}

void DiagnosticUploader::setInFlight(bool inFlight)
{
    // Emits inFlightChanged only on a real change, so the repeated false calls on early returns
    // send no signal.
    if (m_inFlight == inFlight)
        return;
    m_inFlight = inFlight;
    Q_EMIT inFlightChanged(inFlight);
}

QCoro::Task<Result<QString, DiagnosticError>> DiagnosticUploader::uploadManual(int openDocumentCount)
{
    // A manual report while any report runs gets Busy before the token, the log or the in-flight
    // flag are touched.
    if (m_inFlight)
        co_return DiagnosticError::of(DiagnosticError::Kind::Busy);
    // An uploader of its own (not the shared one) may go while a report waits: after
    // each wait nothing of it is read unless it still lives.
    const QPointer<DiagnosticUploader> self(this);
    setInFlight(true);
    auto fresh = freshSessionToken();
    const std::optional<QString> token = co_await std::move(fresh);
    // The uploader was destroyed during the token wait; nothing of it may be read, so in-flight is
    // left as it was.
    if (!self)
        co_return DiagnosticError::of(DiagnosticError::Kind::Unavailable);
    if (!token) {
        log().add(DiagnosticLogBuffer::Level::Warn, diagnosticsCategory,
                  QStringLiteral("Manual report attempted while signed out."));
        setInFlight(false);
        co_return DiagnosticError::of(DiagnosticError::Kind::NotSignedIn);
    }
    log().add(DiagnosticLogBuffer::Level::Info, diagnosticsCategory, QStringLiteral("Sending manual diagnostic report."));
    const QJsonObject record = metadata(QStringLiteral("manual"), std::nullopt, openDocumentCount);
    Result<QString, DiagnosticError> sent = co_await post(*token, record);
    // Only a successful manual report resets the counter, so the next report counts the failures
    // since this one.
    if (sent)
        Settings::shared().setValue(SettingsKeys::recentSaveFailures, 0);
    if (self)
        setInFlight(false);
    co_return sent;
}

QCoro::Task<void> DiagnosticUploader::uploadAuto(QString reason, int openDocumentCount)
{
    // Copied under the lock and called outside it, so an observer that calls setAutoReportObserver
    // cannot deadlock on the mutex. It runs before any check, so it sees every trigger, even when
    // diagnostics are off or throttled.
    std::function<void(const QString &, int)> observer;
    {
        QMutexLocker locker(&observerMutex);
        observer = autoReportObserver;
    }
    if (observer)
        observer(reason, openDocumentCount);

    // The cheap checks come first; hasSession only looks at the cached token, and a fresh one is
    // fetched only after the probe.
    if (!isDiagnosticsEnabled() || !throttle().shouldUpload(reason) || !hasSession() || m_inFlight)
        co_return;
    const QPointer<DiagnosticUploader> self(this);
    const bool reachable = co_await isHealthEndpointReachable();
    if (!self)
        co_return;
    if (!reachable) {
        log().add(DiagnosticLogBuffer::Level::Info, diagnosticsCategory,
                  QStringLiteral("Auto report skipped — /health unreachable (reason=%1).").arg(reason));
        co_return;
    }
    // The probe suspended: meanwhile another report may have started or used up this
    // reason's hour, or the session may have ended.
    if (m_inFlight || !throttle().shouldUpload(reason))
        co_return;
    // Set before the token wait, so a manual or automatic report started meanwhile sees the
    // uploader busy.
    setInFlight(true);
    auto fresh = freshSessionToken();
    const std::optional<QString> token = co_await std::move(fresh);
    if (!self)
        co_return;
    // Fetching the token suspended too, so the throttle is checked once more; on giving up the
    // flag is cleared.
    if (!token || !throttle().shouldUpload(reason)) {
        setInFlight(false);
        co_return;
    }
    log().add(DiagnosticLogBuffer::Level::Info, diagnosticsCategory,
              QStringLiteral("Auto diagnostic report (reason=%1).").arg(reason));
    const QJsonObject record = metadata(QStringLiteral("auto"), reason, openDocumentCount);
    const Result<QString, DiagnosticError> sent = co_await post(*token, record);
    if (!self)
        co_return;
    // A server error or a malformed answer uses up the reason's interval like a success; a timeout
    // does not.
    if (sent || serverWasReached(sent.error()))
        throttle().recordUpload(reason);
    setInFlight(false);
}

QJsonObject DiagnosticUploader::metadata(const QString &kind, const std::optional<QString> &reason,
                                         int openDocumentCount) const
{
    // Read once, so every client field in the record comes from one snapshot.
    const Client client = this->client();
    DiagnosticReport::Metadata metadata;
    metadata.kind = kind;
    metadata.terminateReason = reason;
    metadata.openDocumentCount = openDocumentCount;
    // The counter kept by noteSaveFailure; 0 when it was never stored.
    metadata.recentSaveFailures = Settings::shared().intValue(SettingsKeys::recentSaveFailures, 0);
    metadata.pandocAvailable = client.pandocAvailable;
    metadata.clientVersion = client.version;
    metadata.osVersion = client.osVersion;
    return DiagnosticReport::metadataRecord(metadata);
}

QCoro::Task<Result<QString, DiagnosticError>> DiagnosticUploader::post(QString token, QJsonObject metadata)
{
    // No temporaries in conditions in these coroutines: GCC 12 destroys some twice.
    const QString version = client().version;
    // The worker captures only the version and this pointer, never the uploader.
    DiagnosticLogBuffer *const ring = &log();
    // A full ring is megabytes of JSON: built off the GUI thread.
    QFuture<Result<DiagnosticReport::Blob, DiagnosticError>> building =
        QtConcurrent::run([ring, version] { return DiagnosticReport::buildBlob(*ring, version); });
    const QPointer<DiagnosticUploader> self(this);
    // Suspends until the worker finishes, leaving the calling thread free meanwhile.
    Result<DiagnosticReport::Blob, DiagnosticError> blob = co_await building;
    if (!self)
        co_return DiagnosticError::of(DiagnosticError::Kind::Unavailable);
    if (!blob)
        co_return blob.error();

    // A new boundary per report; the body and the Content-Type header must use the same one.
    const QString boundary = DiagnosticReport::newBoundary();
    const Result<QByteArray, DiagnosticError> body = DiagnosticReport::multipartBody(
        boundary, metadata, blob->zip, DiagnosticReport::blobFileName(QDateTime::currentDateTimeUtc()));
    if (!body)
        co_return body.error();

    QNetworkRequest request(endpoint(QStringLiteral("/diagnostics")));
    // The transfer is aborted when no bytes move for uploadTimeoutMs.
    request.setTransferTimeout(uploadTimeoutMs);
    // Neither served from nor stored in the HTTP cache.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    request.setRawHeader("Content-Type", "multipart/form-data; boundary=" + boundary.toUtf8());
    // The reply is handed to deleteLater on every exit from the coroutine.
    ReplyPointer reply(network().post(request, *body));
    // Resumes when the reply has finished, successfully or not.
    co_await reply.get();
    Result<QString, DiagnosticError> answer = interpretReply(*reply);
    co_return answer;
}

QCoro::Task<bool> DiagnosticUploader::isHealthEndpointReachable()
{
    QNetworkRequest request(endpoint(QStringLiteral("/health")));
    // An invalid URL, such as one built from a malformed origin, counts as unreachable without
    // sending a request.
    if (!request.url().isValid())
        co_return false;
    request.setTransferTimeout(healthTimeoutMs);
    ReplyPointer reply(network().head(request));
    co_await reply.get();
    // Any HTTP answer counts, a 503 too: the service is there.
    const bool answered = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
    co_return answered;
}

QUrl DiagnosticUploader::endpoint(const QString &path) const
{
    if (m_environment.origin.isEmpty())
        return DiagnosticEndpoints::identityURL(path);
    QUrl url = m_environment.origin;
    // The path is appended to the origin's own path: an origin with path "/base" gives
    // "/base/health".
    url.setPath(url.path() + path);
    return url;
}

DiagnosticUploader::Client DiagnosticUploader::client() const
{
    return m_environment.client ? m_environment.client() : Client::current();
}

QNetworkAccessManager &DiagnosticUploader::network()
{
    // Created on first use and parented to the uploader, so it is destroyed along with it.
    if (!m_network)
        m_network = new QNetworkAccessManager(this);
    return *m_network;
}

DiagnosticThrottle &DiagnosticUploader::throttle() const
{
    return m_environment.throttle ? *m_environment.throttle : DiagnosticThrottle::shared();
}

DiagnosticLogBuffer &DiagnosticUploader::log() const
{
    return m_environment.log ? *m_environment.log : DiagnosticLogBuffer::shared();
}

void DiagnosticUploader::noteSaveFailure()
{
    const QString &key = SettingsKeys::recentSaveFailures;
    Settings &settings = Settings::shared();
    const qint64 stored = settings.intValue(key, 0);
    // A stored value at or above maxRecentSaveFailures stays at the cap, a negative one restarts
    // at 1, and otherwise it rises by one, e.g. 2 becomes 3.
    const qint64 count = stored >= maxRecentSaveFailures ? maxRecentSaveFailures : std::max<qint64>(stored, 0) + 1;
    settings.setValue(key, count);
    DiagnosticLogBuffer::shared().add(DiagnosticLogBuffer::Level::Warn, QStringLiteral("save"),
                                      QStringLiteral("Document save failed (count=%1)").arg(count));
}

bool DiagnosticUploader::isDiagnosticsEnabled()
{
    // Falls back to the default from SettingsDefaults when the user never set it.
    return Settings::shared().boolValue(SettingsKeys::diagnosticsEnabled, SettingsDefaults::diagnosticsEnabled);
}

void DiagnosticUploader::setAutoReportObserver(std::function<void(const QString &, int)> observer)
{
    QMutexLocker locker(&observerMutex);
    autoReportObserver = std::move(observer);
}
