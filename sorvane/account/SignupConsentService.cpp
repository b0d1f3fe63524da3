/*
 * Records the signed-in person's acceptance of the terms and privacy texts with the identity
 * service, then optionally adds their email to a marketing list. submit first gets a possibly
 * renewed session from the bridge and rejects a missing, unprefixed or expired token. It then
 * posts one consent record per kind, with the token as bearer and a DPoP proof when one can be
 * made, and returns true only if both were accepted. Only after that does a checked marketing box
 * lead to a capture post, whose outcome is logged but never changes the result. Every request is
 * JSON, has a transfer timeout and refuses redirects.
 */
#include "SignupConsentService.h"

#include "TolvernAccountBridge.h"
#include "client/SignalOrGone.h"
#include "diagnostics/DiagnosticLogBuffer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace {

// Used as the transfer timeout, so a request with no data moving for 8 seconds is aborted with an
// error.
constexpr int kRequestTimeoutMs = 8000;
const QString kCategory = QStringLiteral("consent");

SignupConsentService::RegionSource &regionSource()
{
    // Empty until setRegionSource installs one; while empty, currentRegion falls back to the
    // system locale.
    static SignupConsentService::RegionSource source;
    return source;
}

void log(DiagnosticLogBuffer::Level level, const QString &message)
{
    DiagnosticLogBuffer::shared().add(level, kCategory, message);
}

QUrl appendingPath(QUrl base, const QString &path)
{
    // Trailing slashes on the base are dropped before the path is appended: base path /id// with
    // /c gives /id/c rather than /id///c.
    QString basePath = base.path();
    while (basePath.endsWith(QLatin1Char('/')))
        basePath.chop(1);
    base.setPath(basePath + path);
    return base;
}

QNetworkRequest jsonPost(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kRequestTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    // A redirect would carry the bearer token to wherever it points; it counts as a
    // refusal instead.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

struct DeleteLater {
    // A handle that ends frees its reply through deleteLater; callers release the handle instead
    // when the reply may already be gone.
    void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
};
using ReplyHandle = std::unique_ptr<QNetworkReply, DeleteLater>;

// The HTTP status, or nothing when the request never got an answer.
std::optional<int> httpStatus(QNetworkReply *reply)
{
    // Invalid when no HTTP response was received, as after a connection error or timeout; a
    // refused redirect still has its 3xx status.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return std::nullopt;
    return status.toInt();
}

QNetworkAccessManager *networkOf(const TolvernAccountBridge &bridge)
{
    // The configured manager comes first; the fallback is made on first use and shared by every
    // later call that finds none.
    if (QNetworkAccessManager *network = bridge.manager().config().urlSession())
        return network;
    static QNetworkAccessManager fallback;
    return &fallback;
}

} // namespace

QCoro::Task<bool> SignupConsentService::submit(TolvernAccountBridge &bridge, bool marketingChecked, bool touched)
{
    // The bridge may end while a request is out (the sign-in window closes): nothing
    // more is sent once it is gone.
    const QPointer<TolvernAccountBridge> alive(&bridge);
    // freshSession may renew the session first, so the token used below is the renewed one when
    // renewal succeeded.
    auto sessionTask = bridge.freshSession();
    const std::optional<TolvernAccountBridge::Session> session = co_await std::move(sessionTask);
    if (!alive)
        co_return false;
    // A token the service would refuse as expired is not sent at all.
    const std::optional<StoredSession> stored = bridge.manager().currentStoredSession();
    // Expiry is judged from the stored session only when it holds the same token; a differing
    // stored token leaves expired false.
    const bool expired = session && stored && stored->tvs == session->tvs && stored->isExpired();
    if (!session || !session->tvs.startsWith(QLatin1String("tvs_")) || expired) {
        log(DiagnosticLogBuffer::Level::Info, QStringLiteral("Missing TVS; consent capture not available."));
        co_return false;
    }

    bool allAccepted = true;
    // Terms, then privacy, one after the other: a refused first record does not stop the second
    // from being posted, and either refusal makes submit return false.
    for (const char *kind : {"terms", "privacy"}) {
        auto post = postConsent(QString::fromLatin1(kind), session->tvs, bridge);
        const bool accepted = co_await std::move(post);
        if (!alive)
            co_return false;
        allAccepted = allAccepted && accepted;
    }
    if (!allAccepted)
        co_return false;

    if (marketingChecked) {
        // A blank or whitespace-only email skips the capture while submit still returns true.
        const QString email = session->email.trimmed();
        if (!email.isEmpty()) {
            std::optional<QString> accountID;
            // Only an id with the ta_ prefix is sent; any other leaves the field out of the
            // payload.
            if (session->accountID.startsWith(QLatin1String("ta_")))
                accountID = session->accountID;
            auto capture = postMarketingCapture(networkOf(bridge), email, accountID,
                                                consentMethod(marketingChecked, touched));
            co_await std::move(capture);
        }
    }
    co_return true;
}

QCoro::Task<bool> SignupConsentService::postConsent(QString kind, QString tvs, TolvernAccountBridge &bridge)
{
    const QUrl url = consentURL(bridge);
    // An invalid URL fails the record without a request or a log line.
    if (!url.isValid())
        co_return false;
    QNetworkRequest request = jsonPost(url);
    request.setRawHeader("Authorization", "Bearer " + tvs.toUtf8());
    try {
        // The proof is made for this URL, method and token; an empty result leaves only the bearer
        // header.
        if (const std::optional<QString> proof = bridge.manager().generateDPoPProof(url, QStringLiteral("POST"), tvs))
            request.setRawHeader("DPoP", proof->toUtf8());
    } catch (...) {
        // Without a proof the record goes with the bearer token alone.
    }

    const QJsonObject payload{
        {QStringLiteral("kind"), kind},
        {QStringLiteral("version"), QString::fromLatin1(consentVersion)},
        {QStringLiteral("surface"), QString::fromLatin1(surface)},
        {QStringLiteral("verbatim_text"), QString::fromLatin1(verbatimText)},
    };
    // The handle owns the reply from here, so deleteLater runs on every return path except when
    // the reply is already gone.
    ReplyHandle reply(networkOf(bridge)->post(request, QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    // An already finished reply is read without waiting.
    if (!reply->isFinished()) {
        SignalOrGone finished(reply.get(), &QNetworkReply::finished);
        if (!co_await finished) {
            // Deleted with the bridge's network: the record was not confirmed.
            (void)reply.release();
            co_return false;
        }
    }

    const std::optional<int> status = httpStatus(reply.get());
    if (!status) {
        log(DiagnosticLogBuffer::Level::Warn,
            QStringLiteral("Consent %1 error: %2").arg(kind, reply->errorString()));
        co_return false;
    }
    // 409 counts as accepted alongside any 2xx; every other status, including a 3xx from a refused
    // redirect, is logged and fails.
    if ((*status >= 200 && *status <= 299) || *status == 409)
        co_return true;
    log(DiagnosticLogBuffer::Level::Warn, QStringLiteral("Consent %1 failed: %2").arg(kind).arg(*status));
    co_return false;
}

QCoro::Task<void> SignupConsentService::postMarketingCapture(QNetworkAccessManager *network, QString email,
                                                             std::optional<QString> tolvernAccountID,
                                                             QString consentMethod)
{
    const QUrl url = captureURL();
    if (!url.isValid())
        co_return;
    // consent_version is the same constant the consent records send; the list and app slugs are
    // fixed.
    QJsonObject payload{
        {QStringLiteral("email"), email},
        {QStringLiteral("list_slug"), QStringLiteral("sorvane_marketing")},
        {QStringLiteral("app_slug"), QStringLiteral("sorvane")},
        {QStringLiteral("source_type"), QStringLiteral("signup")},
        {QStringLiteral("consent_method"), consentMethod},
        {QStringLiteral("consent_text"), QString::fromUtf8(marketingConsentText)},
        {QStringLiteral("consent_version"), QString::fromLatin1(consentVersion)},
    };
    // Added only when submit found a prefixed account id.
    if (tolvernAccountID)
        payload.insert(QStringLiteral("tolvern_account_id"), *tolvernAccountID);

    ReplyHandle reply(network->post(jsonPost(url), QJsonDocument(payload).toJson(QJsonDocument::Compact)));
    if (!reply->isFinished()) {
        SignalOrGone finished(reply.get(), &QNetworkReply::finished);
        // Gone before finishing: released without logging, since there is no reply left to read.
        if (!co_await finished) {
            (void)reply.release();
            co_return;
        }
    }

    // Failures are only logged; the capture has no result for submit to act on.
    const std::optional<int> status = httpStatus(reply.get());
    if (!status)
        log(DiagnosticLogBuffer::Level::Warn, QStringLiteral("Marketing capture error: ") + reply->errorString());
    else if (*status < 200 || *status > 299)
        log(DiagnosticLogBuffer::Level::Warn, QStringLiteral("Marketing capture failed: %1").arg(*status));
}

QString SignupConsentService::consentMethod(bool marketingChecked, bool touched)
{
    // A US region with the box still in its default checked state gives default_checked; once the
    // person has touched it, or outside the US, it is explicit_checkbox.
    if (marketingChecked && !touched && regionDefaultsToOptIn())
        return QStringLiteral("default_checked");
    return QStringLiteral("explicit_checkbox");
}

QString SignupConsentService::currentRegion()
{
    // An installed source wins even when it returns an empty string.
    if (const RegionSource &source = regionSource())
        return source();
    const QLocale::Territory territory = QLocale::system().territory();
    // No known territory gives an empty region, which never equals US.
    if (territory == QLocale::AnyTerritory)
        return {};
    // The two-letter territory code, such as US.
    return QLocale::territoryToCode(territory);
}

void SignupConsentService::setRegionSource(RegionSource source)
{
    regionSource() = std::move(source);
}

bool SignupConsentService::regionDefaultsToOptIn()
{
    return currentRegion() == QLatin1String("US");
}

QUrl SignupConsentService::consentURL(const TolvernAccountBridge &bridge)
{
    // Rebuilt from the manager's configured identity URL at each call.
    return appendingPath(bridge.manager().config().identityURL(), QString::fromLatin1(consentPath));
}

QUrl SignupConsentService::captureURL()
{
    // The environment override is trimmed and then checked by endpoint, which returns the built-in
    // origin for an empty or refused value.
    const QUrl origin = TolvernAccountBridge::endpoint(qEnvironmentVariable(marketingURLVariable).trimmed(),
                                                       QUrl(QString::fromLatin1(builtInMarketingOrigin)),
                                                       marketingURLVariable);
    return appendingPath(origin, QString::fromLatin1(capturePath));
}
