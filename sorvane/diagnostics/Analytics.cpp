/*
 * Records usage events: track() merges a fixed set of app, platform and identity properties into
 * the caller's, turns them into JSON and posts a one-event batch to the analytics service,
 * mirroring a fixed list of lifecycle and sign-in events to the identity service with the stored
 * session token as bearer. All process-wide state sits in one singleton under a recursive lock.
 * Each event first snapshots the providers and the stored session into a Context, so it sees one
 * account from start to end. The distinct id is the identified account, else the stored session's
 * "ta_" account, else a persisted "dev_" anonymous id. Requests are built on the calling thread
 * and queued to the application's thread.
 */
#include "Analytics.h"

#include "platform/BundleInfo.h"
#include "platform/PlatformConstants.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include "telemetry/AnalyticsEmitThrottle.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSet>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

namespace {

const QString projectKey = QStringLiteral("phc_Qm7Ld2Rw9Xk4Tb6Nh1Vz8Pc3Jf5Gs0Ya2Ue7Wr4Io9Kb");
const QString appSlug = QStringLiteral("sorvane");
const QString anonymousPrefix = QStringLiteral("dev_");
const QString accountPrefix = QStringLiteral("ta_");
constexpr const char *builtInAnalyticsOrigin = "https://us.i.posthog.com";
constexpr const char *builtInIdentityOrigin = "https://id.tolvern.dev";
// Per-request transfer timeout in milliseconds: a post that moves no data for a minute is aborted.
constexpr int requestTimeoutMs = 60000;

using Observer = std::function<void(const QString &, const QVariantMap &)>;

// Everything process-wide, under one lock: track, identify, reset and setup run on
// any thread. Recursive, because a settings change made under it may reach a
// listener on this thread that records an event. A standard mutex, which thread
// checkers see through.
struct State {
    std::recursive_mutex mutex;
    QString sessionDistinctId;
    bool hasSetupThisLaunch = false;
    std::shared_ptr<AnalyticsEmitThrottle> throttle;
    bool installMetricsSeeded = false;
    // Starts as an empty Providers, so every member answers none until setProviders runs. It is
    // held as a shared pointer to const and replaced whole, so a Context that already holds the
    // old set keeps it alive.
    std::shared_ptr<const Analytics::Providers> providers = std::make_shared<Analytics::Providers>();
    Observer observer;
    // An empty optional means the environment has not been read yet. A contained empty QUrl means
    // it was read and is unusable, which drops that service's requests.
    std::optional<QUrl> analyticsOrigin;
    std::optional<QUrl> identityOrigin;
};

State &state()
{
    // A function-local static, built on first use; its initialisation is thread-safe by the
    // language.
    static State instance;
    return instance;
}

// One event's view of the account: the session is read once and used throughout.
struct Context {
    std::shared_ptr<const Analytics::Providers> providers;
    std::optional<Analytics::StoredSession> session;

    std::optional<QString> signedInAccountID() const
    {
        // Only an account id with the "ta_" prefix counts as signed in. Any other stored session
        // leaves the event "pre_auth" and without an account property.
        if (session && session->accountID.startsWith(accountPrefix))
            return session->accountID;
        return std::nullopt;
    }
};

Context currentContext()
{
    Context context;
    {
        // The lock covers only the pointer copy. storedSession() runs outside it, so the provider
        // never runs under this lock.
        const std::lock_guard locker(state().mutex);
        context.providers = state().providers;
    }
    if (context.providers->storedSession)
        context.session = context.providers->storedSession();
    return context;
}

QString isoTimestamp(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QString newUpperCaseUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

QString bundleString(const char *key)
{
    const std::optional<QString> value = BundleInfo::string(QString::fromLatin1(key));
    // A missing or empty bundle value becomes "0", so version and build are never empty strings.
    return value && !value->isEmpty() ? *value : QStringLiteral("0");
}

QString appVersion()
{
    return bundleString("CFBundleShortVersionString");
}

QString buildNumber()
{
    return bundleString("CFBundleVersion");
}

QString osVersion()
{
    // Read once per process and reused for every event.
    static const QString version = QSysInfo::prettyProductName();
    return version;
}

bool isEnabled()
{
    // An empty project key turns analytics off entirely; otherwise the user's opt-out setting
    // decides, read afresh at each call.
    return !projectKey.isEmpty()
           && !Settings::shared().boolValue(SettingsKeys::analyticsOptOut, SettingsDefaults::analyticsOptOut);
}

// A malformed override gives an invalid URL, which drops the events instead of
// sending them to the built-in service.
QUrl originFromEnvironment(const char *variable, const char *builtIn)
{
    const QString override = qEnvironmentVariable(variable).trimmed();
    const QUrl origin(override.isEmpty() ? QString::fromLatin1(builtIn) : override, QUrl::StrictMode);
    // Only an absolute URL with a host is kept. Anything else becomes an empty QUrl, which
    // endpoint() turns into no endpoint.
    if (!origin.isValid() || origin.isRelative() || origin.host().isEmpty())
        return {};
    return origin;
}

// `origin` picks which cached origin in State to use, so both services share the caching and path
// joining.
QUrl endpoint(std::optional<QUrl> State::*origin, const char *variable, const char *builtIn, const QString &path)
{
    QUrl url;
    {
        const std::lock_guard locker(state().mutex);
        std::optional<QUrl> &cached = state().*origin;
        // The environment is read once per origin and cached until resetForTesting clears it.
        if (!cached)
            cached = originFromEnvironment(variable, builtIn);
        url = *cached;
    }
    if (url.isEmpty())
        return {};
    // Joins the origin's own path with `path`: an origin whose path is /proxy gives /proxy/batch,
    // and one with an empty path gives /batch.
    QString base = url.path();
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    url.setPath(base + path);
    return url;
}

std::shared_ptr<AnalyticsEmitThrottle> emitThrottle()
{
    const std::lock_guard locker(state().mutex);
    // Created on first use with the production options; after resetForTesting the next call makes
    // a fresh one.
    if (!state().throttle)
        state().throttle = std::make_shared<AnalyticsEmitThrottle>(AnalyticsEmitThrottleOptions::production());
    return state().throttle;
}

QString anonymousDistinctId()
{
    // Held across the read and write, so two threads asking at once cannot store two different
    // ids.
    const std::lock_guard locker(state().mutex);
    Settings &settings = Settings::shared();
    const QString stored = settings.stringValue(SettingsKeys::analyticsAnonymousId);
    if (stored.startsWith(anonymousPrefix))
        return stored;
    // A bare stored value (as reset() leaves it) gains the prefix and is written back: "ABC"
    // becomes "dev_ABC". With nothing stored, a new upper-case UUID is made.
    const QString id = anonymousPrefix + (stored.isEmpty() ? newUpperCaseUuid() : stored);
    settings.setValue(SettingsKeys::analyticsAnonymousId, id);
    return id;
}

QString distinctId(const Context &context)
{
    {
        const std::lock_guard locker(state().mutex);
        // An id set by identify() wins over the stored session and the anonymous id for every
        // later event.
        if (!state().sessionDistinctId.isEmpty())
            return state().sessionDistinctId;
    }
    if (const auto account = context.signedInAccountID())
        return *account;
    return anonymousDistinctId();
}

// The install metrics are first used only after the anonymous id has been offered
// as the install id, so that both name the install alike.
const Analytics::Providers &installMetrics(const Context &context)
{
    const std::lock_guard locker(state().mutex);
    // The flag is set even when nothing is seeded (no prefixed anonymous id yet, or no seed
    // provider), so seeding is tried once until reseedInstallMetrics clears it.
    if (!state().installMetricsSeeded) {
        state().installMetricsSeeded = true;
        const QString anonymous = Settings::shared().stringValue(SettingsKeys::analyticsAnonymousId);
        if (anonymous.startsWith(anonymousPrefix) && context.providers->seedInstallID)
            context.providers->seedInstallID(anonymous);
    }
    return *context.providers;
}

std::optional<QString> installID(const Context &context)
{
    const Analytics::Providers &metrics = installMetrics(context);
    return metrics.installID ? metrics.installID() : std::nullopt;
}

QVariantMap mergeBaseProperties(const Context &context, const QVariantMap &properties)
{
    const QString version = appVersion();
    const std::optional<QString> account = context.signedInAccountID();
    // Both "version" and "app_version" (and "app" and "app_slug") carry the same value, and
    // "$lib_version" is a fixed string.
    QVariantMap merged{
        {QStringLiteral("app"), appSlug},
        {QStringLiteral("app_slug"), appSlug},
        {QStringLiteral("platform"), QString::fromLatin1(PlatformConstants::platform)},
        {QStringLiteral("version"), version},
        {QStringLiteral("app_version"), version},
        {QStringLiteral("install_channel"), QString::fromLatin1(PlatformConstants::installChannel)},
        {QStringLiteral("auth_state"), account ? QStringLiteral("signed_in") : QStringLiteral("pre_auth")},
        {QStringLiteral("$lib"), QString::fromLatin1(PlatformConstants::clientName)},
        {QStringLiteral("$lib_version"), QStringLiteral("1.0")},
        {QStringLiteral("$app_version"), version},
        {QStringLiteral("$app_build"), buildNumber()},
        {QStringLiteral("$os"), QString::fromLatin1(PlatformConstants::osName)},
        {QStringLiteral("$os_version"), osVersion()},
    };
    // Added only when the install metrics provider answers an id.
    if (const auto id = installID(context))
        merged.insert(QStringLiteral("install_id"), *id);
    if (account)
        merged.insert(QStringLiteral("tolvern_account_id"), *account);
    // The caller's keys are inserted last and so replace base keys of the same name. setup(), for
    // example, passes its own "$app_version".
    for (auto it = properties.cbegin(); it != properties.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

// JSON-safe values; nullopt for what JSON cannot hold (a number that is not finite),
// which drops the event.
std::optional<QJsonValue> sanitizeValue(const QVariant &value);

// One value that cannot become JSON drops the whole map, and through nesting the whole event.
std::optional<QJsonObject> sanitizeDictionary(const QVariantMap &map)
{
    QJsonObject object;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const std::optional<QJsonValue> sanitized = sanitizeValue(it.value());
        if (!sanitized)
            return std::nullopt;
        object.insert(it.key(), *sanitized);
    }
    return object;
}

std::optional<QJsonArray> sanitizeArray(const QVariantList &list)
{
    QJsonArray array;
    for (const QVariant &element : list) {
        const std::optional<QJsonValue> sanitized = sanitizeValue(element);
        if (!sanitized)
            return std::nullopt;
        array.append(*sanitized);
    }
    return array;
}

std::optional<QJsonValue> sanitizeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return QJsonValue(QJsonValue::Null);
    case QMetaType::Bool:
        return QJsonValue(value.toBool());
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        // Every signed type and every unsigned type narrower than 64 bits fits in qint64, so these
        // stay exact integers.
        return QJsonValue(value.toLongLong());
    case QMetaType::ULongLong: {
        const qulonglong number = value.toULongLong();
        // Up to qint64's maximum the value stays an integer; larger values become a double and
        // round, so 2^64−1 is sent as about 1.8447e19.
        if (number <= qulonglong(std::numeric_limits<qint64>::max()))
            return QJsonValue(qint64(number));
        return QJsonValue(double(number));
    }
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // NaN and infinities have no JSON form, so the event is dropped instead of being sent with
        // a substitute.
        if (!std::isfinite(number))
            return std::nullopt;
        return QJsonValue(number);
    }
    case QMetaType::QString:
        return QJsonValue(value.toString());
    case QMetaType::QDateTime:
        return QJsonValue(isoTimestamp(value.toDateTime()));
    case QMetaType::QUrl:
        return QJsonValue(value.toUrl().toString(QUrl::FullyEncoded));
    case QMetaType::QVariantMap:
        if (const auto object = sanitizeDictionary(value.toMap()))
            return QJsonValue(*object);
        return std::nullopt;
    // The hash is copied into a map so the same per-value rules and failure handling apply.
    case QMetaType::QVariantHash: {
        const QVariantHash hash = value.toHash();
        QVariantMap map;
        for (auto it = hash.cbegin(); it != hash.cend(); ++it)
            map.insert(it.key(), it.value());
        if (const auto object = sanitizeDictionary(map))
            return QJsonValue(*object);
        return std::nullopt;
    }
    case QMetaType::QVariantList:
    // toList() turns a QStringList into a list of string variants, so both share the array path.
    case QMetaType::QStringList:
        if (const auto array = sanitizeArray(value.toList()))
            return QJsonValue(*array);
        return std::nullopt;
    case QMetaType::QJsonValue:
        // JSON values are converted back to variants and go through the same rules again.
        return sanitizeValue(value.toJsonValue().toVariant());
    case QMetaType::QJsonObject:
        return sanitizeValue(value.toJsonObject().toVariantMap());
    case QMetaType::QJsonArray:
        return sanitizeValue(value.toJsonArray().toVariantList());
    default:
        // Its textual description, as the throttle's keys write it.
        return QJsonValue(AnalyticsEmitThrottle::keyText(value));
    }
}

QNetworkAccessManager *networkManager()
{
    // Only ever touched on the GUI thread.
    static QPointer<QNetworkAccessManager> manager;
    // A null QPointer also covers the manager deleted at quit: a later call makes a new one.
    if (!manager) {
        QCoreApplication *app = QCoreApplication::instance();
        // Parented to the application, so it lives on the application's thread.
        manager = new QNetworkAccessManager(app);
        // Events still on their way at quit are dropped here, while the network's
        // thread still runs to end them: left to the application's destructor, that
        // thread has stopped and what it held for them is never freed.
        QObject::connect(app, &QCoreApplication::aboutToQuit, app, [] { delete manager; });
    }
    return manager;
}

// Fire and forget from the GUI thread; the reply is never read.
void post(const QUrl &url, const QJsonObject &body, const std::optional<QString> &bearer)
{
    QCoreApplication *app = QCoreApplication::instance();
    // Without an application object or a usable endpoint the event is silently dropped.
    if (!app || url.isEmpty())
        return;
    // Serialised on the caller's thread, so only the finished bytes and request cross to the GUI
    // thread.
    const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
    if (bytes.isEmpty())
        return;
    QNetworkRequest request(url);
    request.setTransferTimeout(requestTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    if (bearer)
        request.setRawHeader(QByteArrayLiteral("Authorization"), "Bearer " + bearer->toUtf8());
    // Queued to the application object, so networkManager() and the post always run on its thread,
    // whatever thread tracked the event. The lambda captures the request and bytes by value.
    QMetaObject::invokeMethod(
        app,
        [request, bytes] {
            QNetworkReply *reply = networkManager()->post(request, bytes);
            // The reply frees itself once finished, whatever the outcome; no status or body is
            // read.
            QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
        },
        Qt::QueuedConnection);
}

const QSet<QString> &mirroredAppEvents()
{
    static const QSet<QString> names{
        QStringLiteral("app_first_opened"),    QStringLiteral("app_updated"),
        QStringLiteral("app_relaunched"),      QStringLiteral("onboarding_started"),
        QStringLiteral("onboarding_completed"), QStringLiteral("login_screen_shown"),
        QStringLiteral("auth_started"),        QStringLiteral("auth_completed"),
        QStringLiteral("auth_failed"),         QStringLiteral("sign_in_completed"),
        QStringLiteral("account_linked"),      QStringLiteral("update_installed"),
        QStringLiteral("settings_viewed"),     QStringLiteral("sync_enabled"),
        QStringLiteral("sync_disabled"),
    };
    return names;
}

void sendAppEventMirror(const Context &context, const QString &event, const QString &distinctId,
                        const QJsonObject &properties)
{
    // Names beginning with '$', such as "$identify", are never mirrored, nor is any name outside
    // the list.
    if (event.startsWith(QLatin1Char('$')) || !mirroredAppEvents().contains(event))
        return;
    const QString version = appVersion();
    QJsonObject body{
        {QStringLiteral("event"), event},
        {QStringLiteral("app_slug"), appSlug},
        {QStringLiteral("platform"), QString::fromLatin1(PlatformConstants::platform)},
        {QStringLiteral("version"), version},
        {QStringLiteral("app_version"), version},
        {QStringLiteral("install_channel"), QString::fromLatin1(PlatformConstants::installChannel)},
        {QStringLiteral("distinct_id"), distinctId},
        {QStringLiteral("properties"), properties},
    };
    if (const auto id = installID(context))
        body.insert(QStringLiteral("install_id"), *id);
    if (const auto account = context.signedInAccountID())
        body.insert(QStringLiteral("tolvern_account_id"), *account);
    // The bearer comes from any stored session, whatever its account id; without one the mirror
    // goes out unauthenticated.
    std::optional<QString> bearer;
    if (context.session)
        bearer = context.session->sessionToken;
    post(endpoint(&State::identityOrigin, "SORVANE_IDENTITY_URL", builtInIdentityOrigin,
                  QStringLiteral("api/app-events")),
         body, bearer);
}

void send(const Context &context, const QString &event, const QString &distinctId, const QJsonObject &properties)
{
    // The mirror is queued before the main request, so the identity service's post is queued
    // first.
    sendAppEventMirror(context, event, distinctId, properties);
    // Plain names get the app prefix, so "app_relaunched" is sent as "sorvane_app_relaunched";
    // service names such as "$identify" pass unchanged.
    const QString capture = event.startsWith(QLatin1Char('$')) ? event : QStringLiteral("sorvane_") + event;
    // Each event gets its own UUID and a timestamp taken at send time, not at track time.
    const QJsonObject item{
        {QStringLiteral("event"), capture},
        {QStringLiteral("distinct_id"), distinctId},
        {QStringLiteral("properties"), properties},
        {QStringLiteral("timestamp"), isoTimestamp(QDateTime::currentDateTimeUtc())},
        {QStringLiteral("uuid"), newUpperCaseUuid()},
    };
    const QJsonObject body{
        {QStringLiteral("api_key"), projectKey},
        {QStringLiteral("batch"), QJsonArray{item}},
        {QStringLiteral("sent_at"), isoTimestamp(QDateTime::currentDateTimeUtc())},
    };
    post(endpoint(&State::analyticsOrigin, "SORVANE_ANALYTICS_URL", builtInAnalyticsOrigin, QStringLiteral("batch")),
         body, std::nullopt);
}

void notifyObserver(const QString &name, const QVariantMap &properties)
{
    Observer observer;
    {
        const std::lock_guard locker(state().mutex);
        // The observer is copied under the lock and called outside it, so a slow observer does not
        // hold up other threads.
        observer = state().observer;
    }
    if (observer)
        observer(name, properties);
}

// Keeps the library's first-open marker in step with ours and reports the install's
// first opening once.
void emitAppFirstOpenedIfNeeded()
{
    const Context context = currentContext();
    const Analytics::Providers &metrics = installMetrics(context);
    Settings &settings = Settings::shared();
    // Our own marker is already stored: only the library's marker is brought in step, and no event
    // is sent.
    if (!settings.stringValue(SettingsKeys::analyticsInstallFirstOpenedAt).isEmpty()) {
        if (metrics.markFirstOpenFired)
            metrics.markFirstOpenFired();
        return;
    }
    // Both provider calls must succeed. If marking fails, neither marker is stored, and the next
    // setup in a later process tries again.
    if (!metrics.shouldFireFirstOpen || !metrics.shouldFireFirstOpen())
        return;
    if (!metrics.markFirstOpenFired || !metrics.markFirstOpenFired())
        return;
    const QString openedAt = isoTimestamp(QDateTime::currentDateTimeUtc());
    settings.setValue(SettingsKeys::analyticsInstallFirstOpenedAt, openedAt);
    // Goes through track(), so opt-out, the throttle and the observer apply as for any event.
    Analytics::track(QStringLiteral("app_first_opened"), {{QStringLiteral("first_opened_at"), openedAt}});
}

} // namespace

void Analytics::setProviders(Providers providers)
{
    const std::lock_guard locker(state().mutex);
    // Events already past currentContext() finish with the providers they took.
    state().providers = std::make_shared<const Providers>(std::move(providers));
}

std::optional<QString> Analytics::installID()
{
    // Start-up asks before any event has made the anonymous id; made now, the seeding
    // finds it and the install metrics name the install as the events will.
    anonymousDistinctId();
    // Its Context is taken after the anonymous id exists, so the seeding inside can offer it.
    return ::installID(currentContext());
}

void Analytics::reseedInstallMetrics()
{
    const std::lock_guard locker(state().mutex);
    // Only the flag is cleared; the next installMetrics() call repeats the seeding with the
    // current anonymous id.
    state().installMetricsSeeded = false;
}

void Analytics::setup()
{
    // Checked before the once-per-launch flag, so a call while opted out leaves the flag unset and
    // a later call after opting in still runs.
    if (!isEnabled())
        return;
    anonymousDistinctId();
    {
        const std::lock_guard locker(state().mutex);
        // Checked and set under one lock, so concurrent callers cannot both send the launch
        // events.
        if (state().hasSetupThisLaunch)
            return;
        state().hasSetupThisLaunch = true;
    }
    const QString version = appVersion();
    Settings &settings = Settings::shared();
    const QString previous = settings.stringValue(SettingsKeys::analyticsLastLaunchedVersion);
    // The one report of an update; the updater reports only "app_updated".
    if (!previous.isEmpty() && previous != version) {
        track(QStringLiteral("update_installed"), {{QStringLiteral("$app_version"), version},
                                                   {QStringLiteral("$previous_app_version"), previous},
                                                   {QStringLiteral("from_version"), previous},
                                                   {QStringLiteral("to_version"), version}});
    }
    // Stored after the comparison. On a first launch, with nothing stored, no update event is
    // sent.
    settings.setValue(SettingsKeys::analyticsLastLaunchedVersion, version);
    // Sent on every launch that reaches here, including the very first.
    track(QStringLiteral("app_relaunched"),
          {{QStringLiteral("$app_version"), version}, {QStringLiteral("auth_transport"), QStringLiteral("aswas")}});
    emitAppFirstOpenedIfNeeded();
}

bool Analytics::hasSetupThisLaunch()
{
    const std::lock_guard locker(state().mutex);
    return state().hasSetupThisLaunch;
}

void Analytics::track(const QString &name, const QVariantMap &properties)
{
    // The observer sees every call before the opt-out and throttle checks, as the caller passed
    // it.
    notifyObserver(name, properties);
    if (!isEnabled() || !emitThrottle()->allowEmit(name, properties))
        return;
    const Context context = currentContext();
    const QString distinct = distinctId(context);
    // Base properties are merged before sanitising, so a bad caller value drops the whole event.
    const std::optional<QJsonObject> sanitized = sanitizeDictionary(mergeBaseProperties(context, properties));
    if (!sanitized)
        return;
    send(context, name, distinct, *sanitized);
}

void Analytics::identify(const QString &accountID)
{
    const QString id = accountID.trimmed();
    // Ids are trimmed first; anything not starting with "ta_" is ignored and the distinct id stays
    // as it was.
    if (!isEnabled() || !id.startsWith(accountPrefix))
        return;
    const Context context = currentContext();
    QVariantMap properties{{QStringLiteral("distinct_id"), id}, {QStringLiteral("tolvern_account_id"), id}};
    {
        // Taking over from the anonymous id links the two in the service.
        const std::lock_guard locker(state().mutex);
        // Computed before the new id is stored. It equals the anonymous id only when no identify()
        // ran and no signed-in account exists, and only then is "$anon_distinct_id" added.
        // distinctId() takes the same recursive lock again on this thread.
        const QString previous = distinctId(context);
        const QString anonymous = anonymousDistinctId();
        state().sessionDistinctId = id;
        if (previous == anonymous)
            properties.insert(QStringLiteral("$anon_distinct_id"), anonymous);
    }
    const std::optional<QJsonObject> sanitized = sanitizeDictionary(mergeBaseProperties(context, properties));
    if (sanitized)
        send(context, QStringLiteral("$identify"), id, *sanitized);
}

void Analytics::reset()
{
    const std::lock_guard locker(state().mutex);
    // Later events fall back to the stored session's account or the anonymous id.
    state().sessionDistinctId.clear();
    // Stored bare; its next use adds the prefix.
    Settings::shared().setValue(SettingsKeys::analyticsAnonymousId, newUpperCaseUuid());
}

void Analytics::setObserver(std::function<void(const QString &, const QVariantMap &)> observer)
{
    const std::lock_guard locker(state().mutex);
    state().observer = std::move(observer);
}

void Analytics::resetForTesting()
{
    const std::lock_guard locker(state().mutex);
    state().sessionDistinctId.clear();
    state().hasSetupThisLaunch = false;
    // Dropped here; emitThrottle() builds a fresh one on next use.
    state().throttle.reset();
    state().installMetricsSeeded = false;
    state().analyticsOrigin.reset();
    state().identityOrigin.reset();
}
