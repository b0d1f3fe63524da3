/*
 * Collects error signals from any thread, folds those with equal fingerprints into one counted
 * entry per coalescing window, and turns drained windows into pending batches that a coroutine
 * sender posts one at a time. observe normalizes the message, builds the fingerprint and checks a
 * per-fingerprint breaker, then updates m_buffer and m_bufferOrder under m_lock. The buffer is
 * drained into m_pendingBatches when the window expires, when it reaches 50 entries, when a
 * breaker trips on a buffered fingerprint, or on a flush tick. flushNow, run by start's timer,
 * launches sendPending, which takes the first batch and hands it to deliver for jittered retries.
 * m_lock is never held across an await.
 */
#include "ErrorFirehoseClient.h"

#include "telemetry/ErrorFirehoseBatch.h"
#include "telemetry/ErrorFirehoseNormalizer.h"
#include "telemetry/ErrorFirehoseURL.h"
#include "telemetry/ErrorTelemetryConsent.h"
#include "client/SignalOrGone.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVersionNumber>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>

namespace {
QString systemVersion()
{
    // Only three components are kept: "6.8.0-45-generic" parses to 6.8.0, and a bare "6" gives
    // "6.0.0" because missing parts read as zero.
    const QVersionNumber version = QVersionNumber::fromString(QSysInfo::kernelVersion());
    return QStringLiteral("%1.%2.%3").arg(version.majorVersion()).arg(version.minorVersion()).arg(version.microVersion());
}

std::optional<int> truncatedUptime(std::optional<int> seconds)
{
    if (!seconds)
        return std::nullopt;
    // Integer division rounds down to a multiple of 30: 95 becomes 90, 29 becomes 0.
    return *seconds / 30 * 30;
}

// The wait between retries, on a timer of the client's own, so that it ends with the
// client: false when the client went first.
QCoro::Task<bool> retryWait(QPointer<QObject> client, qint64 ms)
{
    if (!client)
        co_return false;
    auto *timer = new QTimer(client.data());
    timer->setSingleShot(true);
    // Negative waits are clamped to zero, so the timer fires on a later event-loop turn.
    timer->start(std::chrono::milliseconds(std::max<qint64>(0, ms)));
    SignalOrGone fired(timer, &QTimer::timeout);
    if (!co_await fired)
        co_return false;
    timer->deleteLater();
    co_return true;
}
} // namespace

ErrorFirehoseClient &ErrorFirehoseClient::shared()
{
    // Lives as long as the process: the flush loop and log calls may outlast main().
    static ErrorFirehoseClient *client = [] {
        // The production clock reads UTC and the scale is 1, so every window and wait is in real
        // seconds.
        auto *made = new ErrorFirehoseClient([] { return QDateTime::currentDateTimeUtc(); }, 1.0);
        // The first log line may come from any thread; the loop and the network
        // belong to the application's.
        if (QCoreApplication *app = QCoreApplication::instance(); app && made->thread() != app->thread())
            made->moveToThread(app->thread());
        return made;
    }();
    return *client;
}

ErrorFirehoseClient::ErrorFirehoseClient(Clock clock, double timeScale, QObject *parent)
    : QObject(parent)
    , m_clock(std::move(clock))
    , m_timeScale(timeScale)
    , m_osVersion(systemVersion())
    , m_identityURL(QStringLiteral("https://id.tolvern.dev"))
{
    // The first coalescing window starts at construction, before any configure call.
    m_windowStart = now();
}

ErrorFirehoseClient::~ErrorFirehoseClient() = default;

QDateTime ErrorFirehoseClient::now() const
{
    return m_clock();
}

qint64 ErrorFirehoseClient::scaledMs(double seconds) const
{
    // Rounds to the nearest millisecond; e.g. 60 s at timeScale 0.01 gives 600 ms.
    return qint64(std::llround(seconds * m_timeScale * 1000.0));
}

void ErrorFirehoseClient::configure(const QString &appSlug, const std::optional<QString> &platform,
                                    const QString &appVersion, const std::optional<QString> &osVersion,
                                    const QString &installId, const QUrl &identityURL, QNetworkAccessManager *network)
{
    // The token is computed outside the lock from the install id and today's UTC date; sendPending
    // recomputes it before each delivery.
    const QString token = ErrorFirehoseNormalizer::computeDailyToken(installId, now().toUTC().date());
    QMutexLocker locker(&m_lock);
    m_appSlug = appSlug;
    // An absent platform or OS version keeps the current value ("linux" or the kernel version by
    // default), while the other fields are always replaced.
    if (platform)
        m_platform = *platform;
    m_appVersion = appVersion;
    if (osVersion)
        m_osVersion = *osVersion;
    m_installId = installId;
    m_dailyToken = token;
    m_identityURL = identityURL;
    m_network = network;
}

void ErrorFirehoseClient::updateContext(bool signedIn, bool online, std::optional<int> sessionUptimeSeconds)
{
    QMutexLocker locker(&m_lock);
    m_signedIn = signedIn;
    m_online = online;
    m_sessionUptimeSeconds = truncatedUptime(sessionUptimeSeconds);
}

void ErrorFirehoseClient::start()
{
    {
        QMutexLocker locker(&m_lock);
        // The flag is tested and set under the lock, so concurrent callers create at most one
        // timer.
        if (m_isStarted)
            return;
        m_isStarted = true;
    }
    // A timer of the client's own rather than a coroutine asleep between ticks: the
    // loop ends with the client, and no sleeping frame is left behind when the event
    // loop stops for good.
    auto *tick = new QTimer(this);
    connect(tick, &QTimer::timeout, this, &ErrorFirehoseClient::flushNow);
    tick->start(scaledMs(flushIntervalSeconds));
}

void ErrorFirehoseClient::observe(const QString &severity, const QString &category, const QString &message,
                                  const std::type_info *errorType, const std::optional<QString> &specId,
                                  const std::optional<QStringList> &topFrames,
                                  const std::optional<QList<BreadcrumbEntry>> &breadcrumbs)
{
    // Consent is checked on every call, so switching it on only affects signals from then on.
    if (!ErrorTelemetryConsent::isEnabled())
        return;
    const QDateTime at = now();
    std::optional<QString> exceptionType;
    if (errorType)
        exceptionType = ErrorFirehoseNormalizer::typeName(*errorType);
    // Normalizing, type naming and the digest run outside the lock; only the slug and platform are
    // read under it, and they enter the fingerprint.
    const QString messageTemplate = ErrorFirehoseNormalizer::normalizeMessage(message, exceptionType);
    std::optional<QString> digest;
    if (topFrames)
        digest = ErrorFirehoseNormalizer::computeFrameDigest(*topFrames);
    QString appSlug;
    QString platform;
    {
        QMutexLocker locker(&m_lock);
        appSlug = m_appSlug;
        platform = m_platform;
    }
    const QString fp = ErrorFirehoseNormalizer::fingerprint(appSlug, platform, severity, category, messageTemplate, digest);
    // Breadcrumbs are the caller's texts: they get the same scrubbing as messages.
    std::optional<QList<BreadcrumbEntry>> crumbs;
    if (breadcrumbs) {
        crumbs.emplace();
        // Only the first ten breadcrumbs are kept; ts and level pass through unscrubbed.
        for (const BreadcrumbEntry &crumb : breadcrumbs->mid(0, 10))
            crumbs->append({crumb.ts, crumb.level, ErrorFirehoseNormalizer::scrub(crumb.category),
                            ErrorFirehoseNormalizer::scrub(crumb.msg)});
    }

    QMutexLocker locker(&m_lock);
    auto breaker = m_breakers.find(fp);
    // A still-silenced fingerprint is dropped before any counting; once silencedUntil has passed,
    // the stored state is used again.
    if (breaker != m_breakers.end() && breaker->silencedUntil && *breaker->silencedUntil > at)
        return;
    BreakerState state = breaker != m_breakers.end() ? *breaker : BreakerState{0, at, std::nullopt};
    // The breaker's count restarts after more than 10 scaled seconds; within one window, signals
    // 1–100 pass and the 101st trips a 300 s silence.
    if (state.windowStart.msecsTo(at) > scaledMs(circuitBreakerWindowSeconds)) {
        state.countInWindow = 0;
        state.windowStart = at;
    }
    ++state.countInWindow;
    if (state.countInWindow > circuitBreakerThreshold) {
        state.silencedUntil = at.addMSecs(scaledMs(circuitBreakerSilenceSeconds));
        m_breakers.insert(fp, state);
        // When the tripped fingerprint has a buffered entry, the whole buffer goes to the pending
        // queue at once, with that entry's count so far; the tripping signal itself is not
        // counted.
        if (m_buffer.contains(fp))
            enqueueLocked(drainLocked());
        return;
    }
    m_breakers.insert(fp, state);

    // The first signal more than 60 scaled seconds after m_windowStart drains everything earlier,
    // so that signal opens the next window.
    if (m_windowStart.msecsTo(at) > scaledMs(coalescingWindowSeconds)) {
        enqueueLocked(drainLocked());
        m_windowStart = at;
    }

    auto existing = m_buffer.find(fp);
    if (existing != m_buffer.end()) {
        // A repeat updates only the count, lastSeen, the context and any new breadcrumbs;
        // severity, category, specId, template and frames stay as first seen.
        ++existing->count;
        existing->lastSeen = at;
        existing->signedIn = m_signedIn;
        existing->online = m_online;
        existing->sessionUptimeSeconds = truncatedUptime(m_sessionUptimeSeconds);
        if (crumbs)
            existing->breadcrumbs = crumbs;
    } else {
        ErrorFirehoseEntry entry;
        entry.fingerprint = fp;
        entry.severity = severity;
        entry.category = category;
        entry.specId = specId;
        // Truncation to 256 characters and to three frames applies only to what is stored; the
        // fingerprint was built from the full template.
        entry.messageTemplate = messageTemplate.left(256);
        entry.exceptionType = exceptionType;
        if (topFrames)
            entry.topFrames = topFrames->mid(0, 3);
        entry.frameDigest = digest;
        entry.count = 1;
        entry.firstSeen = at;
        entry.lastSeen = at;
        entry.signedIn = m_signedIn;
        entry.online = m_online;
        entry.sessionUptimeSeconds = truncatedUptime(m_sessionUptimeSeconds);
        entry.breadcrumbs = crumbs;
        m_buffer.insert(fp, entry);
        m_bufferOrder.append(fp);
    }

    // Draining at 50 distinct fingerprints keeps each drained list within one batch.
    if (m_buffer.size() >= maxBatchSize) {
        enqueueLocked(drainLocked());
        m_windowStart = at;
    }
}

void ErrorFirehoseClient::observeFromFacade(TolvernLogLevel level, const QString &event,
                                            const TolvernLogFields &fields, const std::optional<QString> &specId)
{
    QString severity;
    // Only warnings and errors become signals; every other level returns here.
    if (level == TolvernLogLevel::warning)
        severity = QStringLiteral("warn");
    else if (level == TolvernLogLevel::error)
        severity = QStringLiteral("error");
    else
        return;
    // QMap iterates in ascending key order already.
    QStringList pairs;
    // E.g. event "refresh_failed" with fields {code: 401, class: token} gives "refresh_failed:
    // class=token code=401" and category "token". "class" wins over "category", and "auth" is the
    // fallback.
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        pairs.append(it.key() + u'=' + it.value());
    const QString text = pairs.join(u' ');
    const QString message = text.isEmpty() ? event : event + QStringLiteral(": ") + text;
    const QString category = fields.contains(QStringLiteral("class")) ? fields.value(QStringLiteral("class"))
        : fields.contains(QStringLiteral("category"))                  ? fields.value(QStringLiteral("category"))
                                                                       : QStringLiteral("auth");
    observe(severity, category, message, nullptr, specId);
}

QList<ErrorFirehoseEntry> ErrorFirehoseClient::drainLocked()
{
    QList<ErrorFirehoseEntry> drained;
    // Entries come out in first-arrival order; clearing the map and the order list together keeps
    // them in step.
    drained.reserve(m_bufferOrder.size());
    for (const QString &fp : std::as_const(m_bufferOrder))
        drained.append(m_buffer.value(fp));
    m_buffer.clear();
    m_bufferOrder.clear();
    return drained;
}

void ErrorFirehoseClient::enqueueLocked(const QList<ErrorFirehoseEntry> &entries)
{
    if (entries.isEmpty())
        return;
    // A full queue loses its oldest batch first, then chunks of 50 are appended while room
    // remains. With 10 queued and 120 entries, one old batch goes, the first 50 entries are queued
    // and the other 70 are dropped.
    if (m_pendingBatches.size() >= maxPendingBatches)
        m_pendingBatches.removeFirst();
    for (qsizetype at = 0; at < entries.size(); at += maxBatchSize) {
        if (m_pendingBatches.size() < maxPendingBatches)
            m_pendingBatches.append(entries.mid(at, maxBatchSize));
    }
}

void ErrorFirehoseClient::dropHeld()
{
    QMutexLocker locker(&m_lock);
    // Breakers and the window start are left as they are.
    m_buffer.clear();
    m_bufferOrder.clear();
    m_pendingBatches.clear();
}

void ErrorFirehoseClient::flushNow()
{
    {
        QMutexLocker locker(&m_lock);
        // Draining and resetting the window happen under the lock; the sender is launched after it
        // is released. Its task is not awaited, so a tick launches a sender even while an earlier
        // one is still running.
        const QList<ErrorFirehoseEntry> drained = drainLocked();
        m_windowStart = now();
        enqueueLocked(drained);
    }
    sendPending(QPointer<ErrorFirehoseClient>(this));
    Q_EMIT flushed();
}

QCoro::Task<void> ErrorFirehoseClient::sendPending(QPointer<ErrorFirehoseClient> client)
{
    // The loop ends when the queue is empty, the client is gone, or a delivery fails.
    while (client) {
        // Nothing leaves before the user chose or the region is known, and what was
        // held goes once consent turns out off.
        if (!ErrorTelemetryConsent::isSettled())
            co_return;
        if (!ErrorTelemetryConsent::isEnabled()) {
            client->dropHeld();
            co_return;
        }
        Delivery delivery;
        {
            QMutexLocker locker(&client->m_lock);
            if (client->m_pendingBatches.isEmpty())
                co_return;
            delivery.entries = client->m_pendingBatches.takeFirst();
            // Recomputing per batch means a delivery after midnight UTC carries the new date's
            // token.
            client->m_dailyToken =
                ErrorFirehoseNormalizer::computeDailyToken(client->m_installId, client->now().toUTC().date());
            // A client-owned manager is created lazily when none was configured or the configured
            // one was destroyed, since the QPointer then reads null.
            if (!client->m_network) {
                if (!client->m_ownNetwork)
                    client->m_ownNetwork = new QNetworkAccessManager(client);
                client->m_network = client->m_ownNetwork;
            }
            delivery.context = {client->m_appSlug,   client->m_platform,    client->m_appVersion, client->m_osVersion,
                                client->m_dailyToken, client->m_identityURL, client->m_network};
            // Delivery holds copies, so deliver needs no lock; the QPointer lets retry waits
            // notice the client's deletion.
            delivery.client = client.data();
            delivery.timeScale = client->m_timeScale;
            delivery.waitObserver = client->m_waitObserver;
        }
        QStringList eventIds;
        for (qsizetype i = 0; i < delivery.entries.size(); ++i)
            eventIds.append(ErrorFirehoseBatch::newIdentifier());
        // The entries are copied because delivery is moved into deliver, and a failed batch must
        // be put back.
        const QList<ErrorFirehoseEntry> entries = delivery.entries;
        const bool finished = co_await deliver(std::move(delivery), ErrorFirehoseBatch::newIdentifier(), eventIds);
        if (!client)
            co_return;
        // A failed batch goes back to the front if there is room, and the loop stops until the
        // next tick. It then gets new batch and event ids, because ids are made per pass.
        if (!finished) {
            QMutexLocker locker(&client->m_lock);
            if (client->m_pendingBatches.size() < maxPendingBatches)
                client->m_pendingBatches.prepend(entries);
        }
        Q_EMIT client->deliveryEnded(finished);
        if (!finished)
            co_return;
    }
}

QCoro::Task<bool> ErrorFirehoseClient::deliver(Delivery delivery, QString batchId, QStringList eventIds)
{
    const QByteArray body = ErrorFirehoseBatch::encode(delivery.entries, delivery.context, batchId, eventIds);
    // An oversized body is reported finished without any request, so it is dropped, not returned.
    if (body.size() > ErrorFirehoseBatch::maxBodyBytes)
        co_return true;
    QNetworkRequest request(ErrorFirehoseURL::appendingPath(delivery.context.identityURL, QStringLiteral("api/error-events")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The 60 s transfer timeout is not scaled by timeScale.
    request.setTransferTimeout(60000);
    for (int retry = 0;; ++retry) {
        // A switch-off while retrying ends the delivery: the batch is not sent.
        if (!ErrorTelemetryConsent::isEnabled())
            co_return true;
        if (!delivery.context.network)
            co_return false;
        std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(
            delivery.context.network->post(request, body), [](QNetworkReply *r) { r->deleteLater(); });
        SignalOrGone finished(reply.get(), &QNetworkReply::finished);
        if (!co_await finished) {
            // Deleted with its network manager: the batch goes back.
            (void)reply.release();
            co_return false;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        reply.reset();
        if (status.isValid()) {
            const int code = status.toInt();
            // Any 2xx was accepted: sending it again would count it again.
            if ((code >= 200 && code < 300) || code == 400 || code == 413)
                co_return true;
        }
        // Retries 0–2 each wait and post again, so there are at most four posts before false.
        if (retry >= 3)
            co_return false;
        // The jitter is uniform over about [-10, 10] s, and the wait is never below 1 s; retry 0
        // waits 20–40 s and retry 2 waits 110–130 s.
        const double jitter = QRandomGenerator::global()->bounded(2 * backoffJitter + 1e-9) - backoffJitter;
        const double wait = std::max(1.0, backoffSeconds[retry] + std::clamp(jitter, -backoffJitter, backoffJitter));
        if (delivery.waitObserver)
            delivery.waitObserver(wait);
        // The wait is scaled by the snapshot's timeScale; false here means the client was deleted.
        auto waiting = retryWait(delivery.client, qint64(std::llround(wait * delivery.timeScale * 1000.0)));
        if (!co_await std::move(waiting))
            co_return false;
    }
}

ErrorFirehoseClient::State ErrorFirehoseClient::state() const
{
    QMutexLocker locker(&m_lock);
    State state;
    // circuitBreakers counts every stored fingerprint, including silenced and expired ones.
    for (const QString &fp : m_bufferOrder)
        state.buffer.append(m_buffer.value(fp));
    state.pendingBatches = m_pendingBatches;
    state.circuitBreakers = int(m_breakers.size());
    state.windowStart = m_windowStart;
    state.dailyToken = m_dailyToken;
    state.isStarted = m_isStarted;
    return state;
}

void ErrorFirehoseClient::setRetryWaitObserver(RetryWaitObserver observer)
{
    QMutexLocker locker(&m_lock);
    // The observer is copied into each Delivery when a batch is taken, so a change only affects
    // later deliveries.
    m_waitObserver = std::move(observer);
}
