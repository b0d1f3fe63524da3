/*
 * Implements the identity-service client. Public calls build a JSON body and go through
 * postForRecord or performWithAuthRecovery, then perform, which hands a send lambda to the shared
 * throttle, then sendOnce, which issues one QNetworkReply. Replies come back as raw bytes plus an
 * HTTPResponse. handleDeprecationHeaders and mapStatusError turn headers and statuses into
 * TolvernError, and decodeReply turns the body into a record. After each await a weak copy of
 * m_alive is checked, so a coroutine resumed after the client is destroyed throws
 * networkUnavailable instead of touching members.
 */
#include "AuthClient.h"

#include "client/AppDataTokenResponse.h"
#include "client/AppleAuthcodeBody.h"
#include "crypto/DPoPSigner.h"
#include "client/EmptyResponse.h"
#include "client/ExchangeBody.h"
#include "client/Semver.h"
#include "client/SignalOrGone.h"
#include "records/TolvernDecodingError.h"
#include "client/TolvernDeprecationParser.h"
#include "records/TolvernJSON.h"
#include "client/TolvernRedaction.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>


namespace {

// Pre-emptive refresh when less than this much of the session is left (48 hours).
constexpr qint64 kRefreshMarginSeconds = 172800;
// Qt aborts a transfer that moves no data for this long (60 s). Each attempt sets it afresh on its
// own request.
constexpr int kTimeoutMs = 60000;

// Any 2xx counts as success. 1xx and 3xx statuses fall to the error path in mapStatusError.
bool isSuccess(int status)
{
    return status >= 200 && status <= 299;
}

// Body of POST /api/app-sessions/refresh.
struct RefreshBody
{
    QString appSlug;
    QString refreshToken;
    std::optional<QString> clientVersion;

    void toJSON(TolvernJSONWriter &writer) const
    {
        writer.add(QStringLiteral("app_slug"), appSlug);
        writer.add(QStringLiteral("refresh_token"), refreshToken);
        writer.add(QStringLiteral("client_version"), clientVersion);
    }
};

// The session itself travels in the Authorization header, not in this body.
struct AppDataTokenBody
{
    QString appSlug;

    void toJSON(TolvernJSONWriter &writer) const { writer.add(QStringLiteral("app_slug"), appSlug); }
};

// The code of a failing reply's {"error": ...}; absent when the body does not say.
std::optional<QString> errorCode(const QByteArray &data)
{
    // A body that is not JSON throws a decoding error and yields no code, so the status alone
    // decides the error.
    try {
        return TolvernJSON::parse(data).optionalString(QStringLiteral("error"));
    } catch (const TolvernDecodingError &) {
        return std::nullopt;
    }
}

// A request whose client went away while it waited ends here, touching nothing of it.
void ensureAlive(const std::weak_ptr<int> &alive)
{
    // m_alive is the sole owner of its int, so the weak copy expires exactly when the AuthClient
    // is destroyed.
    if (alive.expired())
        throw TolvernError::networkUnavailable();
}

} // namespace

// m_config is declared before m_throttle, so it is already moved in when the fallback throttle
// reads its logger.
AuthClient::AuthClient(TolvernConfig config, std::shared_ptr<const DPoPSigner> dpopSigner,
                       std::shared_ptr<IdentityThrottle> throttle)
    : m_config(std::move(config))
    , m_dpopSigner(std::move(dpopSigner))
    , m_throttle(throttle ? std::move(throttle)
                          : std::make_shared<IdentityThrottle>(IdentityThrottleOptions{}, m_config.logger()))
{
}

AuthClient::~AuthClient() = default;

void AuthClient::log(TolvernLogLevel level, const QString &event, const TolvernLogFields &fields) const
{
    // A config without a logger drops every event.
    if (m_config.logger())
        m_config.logger()(level, event, fields);
}

QUrl AuthClient::resolve(const QString &path) const
{
    // An absolute path replaces the base's path. A result that is invalid or still relative
    // becomes an empty QUrl, which callers turn into malformedResponse("url").
    const QUrl url = m_config.identityURL().resolved(QUrl(path));
    return url.isValid() && !url.isRelative() ? url : QUrl();
}

QString AuthClient::proof(const QUrl &url, const QString &method, const QString &tvs) const
{
    // A session token never travels without its proof.
    if (!m_dpopSigner)
        throw TolvernError::dpopUnavailable(QStringLiteral("no_signer"));
    return m_dpopSigner->generateProof(url, method, tvs);
}

QCoro::Task<AuthClient::Reply> AuthClient::perform(QUrl url, QString method, std::optional<QByteArray> bodyData,
                                                   std::optional<QString> tvs, QString endpoint, CancelToken cancel)
{
    // The first proof is made before the throttle sees the request, so a signer that
    // cannot sign fails the call without counting as a failure of the service.
    std::optional<QString> firstProof;
    if (tvs)
        firstProof = proof(url, method, *tvs);
    // A weak copy is captured so that queued retries do not keep m_alive from expiring.
    const std::weak_ptr<int> alive = m_alive;
    // Captured by value, so each send the throttle starts has its own copy of the request. Mutable
    // lets the first proof be consumed once.
    auto send = [this, alive, url, method, bodyData, tvs, endpoint, cancel,
                 firstProof]() mutable -> QCoro::Task<IdentityThrottle::SendResult> {
        // A retry comes after a wait, which the client may not have outlived.
        ensureAlive(alive);
        // Each retry carries a proof of its own.
        std::optional<QString> sendProof = std::exchange(firstProof, std::nullopt);
        if (tvs && !sendProof)
            sendProof = proof(url, method, *tvs);
        auto sending = sendOnce(url, method, bodyData, tvs, sendProof, endpoint, cancel);
        Reply reply = co_await std::move(sending);
        // Only the raw reply goes back to the throttle; statuses are mapped by the callers of
        // perform.
        co_return IdentityThrottle::SendResult{reply.data, reply.response};
    };
    // The throttle's run reads it after each wait: it lives until the run ends.
    const std::shared_ptr<IdentityThrottle> throttle = m_throttle;
    try {
        auto running = throttle->run(url, method, send, cancel);
        IdentityThrottle::SendResult result = co_await std::move(running);
        co_return Reply{result.data, result.response};
    } catch (const CancellationError &) {
        throw TolvernError::networkUnavailable();
    }
}

QCoro::Task<AuthClient::Reply> AuthClient::sendOnce(QUrl url, QString method, std::optional<QByteArray> bodyData,
                                                    std::optional<QString> tvs, std::optional<QString> proof,
                                                    QString endpoint, CancelToken cancel)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(kTimeoutMs);
    request.setRawHeader("Content-Type", "application/json");
    request.setRawHeader("Accept", "application/json");
    // Pairs a fixed library string with the app's version. For example, client version 1.4.0 gives
    // "TolvernAccount/0.9.2 (1.4.0)".
    request.setRawHeader("User-Agent", "TolvernAccount/0.9.2 (" + m_config.clientVersion().toUtf8() + ')');
    request.setRawHeader("Tolvern-Lib-Version", m_config.libVersion().toUtf8());
    request.setRawHeader("Tolvern-Client-Version", m_config.clientVersion().toUtf8());
    // perform makes a proof for every send that has tvs, so these two headers go out together.
    if (tvs) {
        request.setRawHeader("Authorization", "Bearer " + tvs->toUtf8());
        request.setRawHeader("DPoP", proof.value_or(QString()).toUtf8());
    }

    // deleteLater instead of delete: the coroutine may resume inside the reply's own finished
    // emission, where deleting the reply at once is not allowed.
    struct Later {
        void operator()(QNetworkReply *reply) const { reply->deleteLater(); }
    };
    // Ties the reply to this frame, so every exit, a throw included, schedules its deletion.
    std::unique_ptr<QNetworkReply, Later> reply(
        m_config.urlSession()->sendCustomRequest(request, method.toLatin1(), bodyData.value_or(QByteArray())));
    // Cancelling aborts the reply. A token that was already cancelled before the connect would
    // never emit, so it is checked right after.
    if (CancelTokenState *state = cancel.state()) {
        QObject::connect(state, &CancelTokenState::wasCancelled, reply.get(), &QNetworkReply::abort);
        if (cancel.isCancelled())
            reply->abort();
    }
    // The abort above can leave the reply already finished, in which case no wait happens.
    if (!reply->isFinished()) {
        const std::weak_ptr<int> alive = m_alive;
        SignalOrGone finished(reply.get(), &QNetworkReply::finished);
        if (!co_await finished) {
            // Deleted with the network session that sent it: the request did not get through.
            (void)reply.release();
            throw TolvernError::networkUnavailable();
        }
        // The client may have been destroyed while the reply was pending.
        ensureAlive(alive);
    }

    // With no HTTP response, a network error is logged as a warning and becomes
    // networkUnavailable. With no error, the reply is unreadable and becomes malformedResponse.
    const std::optional<HTTPResponse> response = HTTPResponse::fromReply(reply.get());
    if (!response) {
        if (reply->error() != QNetworkReply::NoError) {
            log(TolvernLogLevel::warning, QStringLiteral("request_transport_failed"),
                TolvernRedaction::transportFailure(endpoint, reply->error()));
            throw TolvernError::networkUnavailable();
        }
        log(TolvernLogLevel::error, QStringLiteral("request_decode_failed"),
            TolvernRedaction::decodeFailure(endpoint, QStringLiteral("response")));
        throw TolvernError::malformedResponse(QStringLiteral("response"));
    }
    // Every status, 2xx or not, is returned here for the caller to map.
    co_return Reply{reply->readAll(), *response};
}

// Hands every notice to the hook first, then throws on a 426 or on an outdated client, and
// otherwise returns.
void AuthClient::handleDeprecationHeaders(const HTTPResponse &response, const QString &endpoint) const
{
    const QList<TolvernDeprecationNotice> notices = TolvernDeprecationParser::notices(response);
    if (!notices.isEmpty() && onDeprecationNotice)
        onDeprecationNotice(notices);
    const QString redacted = TolvernRedaction::endpoint(endpoint);
    // The 426 check comes before the version loop, so a killed client gets clientKilled with the
    // first endpoint notice's replacement URL, if there is one.
    if (response.statusCode == 426) {
        std::optional<QUrl> replacement;
        for (const TolvernDeprecationNotice &notice : notices) {
            if (notice.kind == TolvernDeprecationNotice::Case::endpoint && notice.replacement) {
                replacement = notice.replacement;
                break;
            }
        }
        log(TolvernLogLevel::error, QStringLiteral("client_killed"),
            {{QStringLiteral("endpoint"), redacted},
             {QStringLiteral("status"), QStringLiteral("426")},
             {QStringLiteral("class"), QStringLiteral("clientKilled")}});
        throw TolvernError::clientKilled(replacement);
    }
    for (const TolvernDeprecationNotice &notice : notices) {
        // For example, client 1.2.0 against a minimum of 1.3.0 compares below zero and throws
        // requiresUpgrade, even on a 2xx reply.
        if (notice.kind == TolvernDeprecationNotice::Case::client
            && Semver::compare(m_config.clientVersion(), notice.minVersion) < 0) {
            log(TolvernLogLevel::warning, QStringLiteral("requires_upgrade"),
                {{QStringLiteral("endpoint"), redacted},
                 {QStringLiteral("status"), QString::number(response.statusCode)},
                 {QStringLiteral("class"), QStringLiteral("requiresUpgrade")}});
            throw TolvernError::requiresUpgrade(notice.minVersion);
        }
    }
}

void AuthClient::mapStatusError(const HTTPResponse &http, const QByteArray &data, const QString &endpoint) const
{
    const int status = http.statusCode;
    if (isSuccess(status))
        return;
    // A non-empty code goes into the log fields. The code, empty or not, also reaches serverError.
    const std::optional<QString> code = errorCode(data);
    TolvernLogFields fields{{QStringLiteral("endpoint"), TolvernRedaction::endpoint(endpoint)},
                            {QStringLiteral("status"), QString::number(status)}};
    if (code && !code->isEmpty())
        fields.insert(QStringLiteral("code"), *code);
    // Unlike handleDeprecationHeaders, this path throws clientKilled with no replacement URL.
    if (status == 426) {
        fields.insert(QStringLiteral("class"), QStringLiteral("clientKilled"));
        log(TolvernLogLevel::error, QStringLiteral("client_killed"), fields);
        throw TolvernError::clientKilled();
    }
    if (status == 401) {
        fields.insert(QStringLiteral("class"), QStringLiteral("auth"));
        log(TolvernLogLevel::warning, QStringLiteral("request_auth_failed"), fields);
        throw TolvernError::sessionExpired();
    }
    // Every other non-2xx status, 3xx and 5xx alike, becomes serverError carrying the status and
    // code.
    fields.insert(QStringLiteral("class"), QStringLiteral("server"));
    log(TolvernLogLevel::error, QStringLiteral("request_server_failed"), fields);
    throw TolvernError::serverError(status, code);
}

template<class Record>
Record AuthClient::decodeReply(const QByteArray &data, const QString &endpoint, const QString &recordName) const
{
    try {
        return TolvernJSON::decode<Record>(data);
    } catch (const TolvernDecodingError &) {
        log(TolvernLogLevel::error, QStringLiteral("request_decode_failed"),
            TolvernRedaction::decodeFailure(endpoint, recordName));
        // The error names the record, for example "TvsResponse", so the failing reply type is
        // visible to the caller.
        throw TolvernError::malformedResponse(recordName);
    }
}

QCoro::Task<TokenRefresher::Rotation> AuthClient::refresh(QString refreshToken)
{
    const QString endpoint = QString::fromLatin1(kRefreshPath);
    const QByteArray body =
        TolvernJSON::encode(RefreshBody{m_config.appSlug(), refreshToken, m_config.clientVersion()});
    const QUrl url = resolve(endpoint);
    if (url.isEmpty())
        throw TolvernError::malformedResponse(QStringLiteral("url"));
    const std::weak_ptr<int> alive = m_alive;
    // Goes straight to perform, with no token and a default CancelToken. A refresh therefore never
    // starts another refresh, and no caller's cancel aborts it.
    auto sending = perform(url, QStringLiteral("POST"), body, std::nullopt, endpoint, CancelToken());
    const Reply reply = co_await std::move(sending);
    ensureAlive(alive);

    // The service has spent the presented token once it answers 2xx: a blocking client
    // notice on that reply must not drop the session it rotated to.
    std::optional<TolvernError> rejection;
    try {
        handleDeprecationHeaders(reply.response, endpoint);
    } catch (const TolvernError &error) {
        // Only requiresUpgrade on a 2xx is held back. clientKilled, or any notice on a failing
        // status, is rethrown at once.
        if (error.kind() != TolvernError::Case::requiresUpgrade || !isSuccess(reply.response.statusCode))
            throw;
        rejection = error;
    }
    // With a held rejection the status is 2xx, so this returns without throwing.
    mapStatusError(reply.response, reply.data, endpoint);
    if (rejection) {
        try {
            // Carries the new session together with the held error, so the caller can keep the
            // rotated tokens and still raise requiresUpgrade. A body that cannot be decoded throws
            // the held error instead.
            co_return TokenRefresher::Rotation{TolvernJSON::decode<TvsResponse>(reply.data), rejection};
        } catch (const TolvernDecodingError &) {
            throw *rejection;
        }
    }
    co_return TokenRefresher::Rotation{decodeReply<TvsResponse>(reply.data, endpoint, QStringLiteral("TvsResponse")),
                                       std::nullopt};
}

QCoro::Task<TvsResponse> AuthClient::refreshSerialized(QString refreshToken)
{
    const std::weak_ptr<int> alive = m_alive;
    // The refresher, not this frame, decides when the lambda runs, so it checks m_alive itself.
    auto perform = [this, alive, refreshToken]() -> QCoro::Task<TokenRefresher::Rotation> {
        if (alive.expired())
            throw TolvernError::networkUnavailable();
        auto refreshing = refresh(refreshToken);
        co_return co_await std::move(refreshing);
    };
    auto refreshing = m_tokenRefresher.refresh(refreshToken, perform, onSessionRefreshed);
    co_return co_await std::move(refreshing);
}

QCoro::Task<AuthClient::Reply> AuthClient::performWithAuthRecovery(QString path, QString method,
                                                                   std::optional<QByteArray> bodyData,
                                                                   std::optional<QString> tvs, bool allowAuthRecovery,
                                                                   CancelToken cancel)
{
    const QUrl url = resolve(path);
    if (url.isEmpty())
        throw TolvernError::malformedResponse(QStringLiteral("url"));
    // Nothing goes out, not even a refresh, for a call that could never carry a proof.
    if (tvs && !m_dpopSigner)
        throw TolvernError::dpopUnavailable(QStringLiteral("no_signer"));

    const std::weak_ptr<int> alive = m_alive;
    std::optional<QString> token = tvs;
    // Recovery needs permission, a session token and a provider. Missing any of them, the call is
    // one plain send.
    const bool recovers = allowAuthRecovery && tvs && currentSessionProvider;
    if (recovers) {
        const std::optional<StoredSession> session = currentSessionProvider();
        if (session && session->refreshToken
            && QDateTime::currentDateTimeUtc().secsTo(session->expiresAt) < kRefreshMarginSeconds) {
            try {
                auto refreshing = refreshSerialized(*session->refreshToken);
                const TvsResponse refreshed = co_await std::move(refreshing);
                token = refreshed.tvs;
            } catch (const TolvernError &) {
                // The given token is sent as it is.
            }
            ensureAlive(alive);
        }
    }

    // The path doubles as the endpoint name in logs.
    auto sendingFirst = perform(url, method, bodyData, token, path, cancel);
    Reply first = co_await std::move(sendingFirst);
    ensureAlive(alive);
    handleDeprecationHeaders(first.response, path);
    // Only a 401 on a recovering call gets another attempt. Every other reply, failing or not, is
    // returned for the caller to map.
    if (first.response.statusCode != 401 || !recovers)
        co_return first;
    // The session is read again rather than reused, since it may have changed while the first
    // request was out.
    const std::optional<StoredSession> session = currentSessionProvider();
    if (!session || !session->refreshToken)
        co_return first;
    QString renewed;
    try {
        auto refreshing = refreshSerialized(*session->refreshToken);
        renewed = (co_await std::move(refreshing)).tvs;
    } catch (const TolvernError &) {
        // The original 401 reply is returned, which mapStatusError later turns into
        // sessionExpired.
        co_return first;
    }
    ensureAlive(alive);
    // At most one retry: this reply is returned whatever its status.
    auto sendingSecond = perform(url, method, bodyData, renewed, path, cancel);
    Reply second = co_await std::move(sendingSecond);
    ensureAlive(alive);
    handleDeprecationHeaders(second.response, path);
    co_return second;
}

template<class Record>
QCoro::Task<Record> AuthClient::postForRecord(QString path, QByteArray body, std::optional<QString> tvs,
                                              QString recordName, CancelToken cancel)
{
    const std::weak_ptr<int> alive = m_alive;
    // Recovery is always allowed here. Statuses are mapped before decoding, so decodeReply only
    // sees 2xx bodies.
    auto sending = performWithAuthRecovery(path, QStringLiteral("POST"), body, tvs, true, cancel);
    const Reply reply = co_await std::move(sending);
    ensureAlive(alive);
    mapStatusError(reply.response, reply.data, path);
    co_return decodeReply<Record>(reply.data, path, recordName);
}

QCoro::Task<TvsResponse> AuthClient::exchangeCode(QString code, std::optional<QString> codeVerifier,
                                                  std::optional<QString> installID, CancelToken cancel)
{
    // An explicit install ID wins over the config's. The redirect URI is sent fully encoded.
    const ExchangeBody body{m_config.appSlug(),
                            code,
                            codeVerifier,
                            m_config.redirectURI().toString(QUrl::FullyEncoded),
                            m_config.clientVersion(),
                            installID ? installID : m_config.installID()};
    // Named task: GCC 12 destroys temporaries inside a co_await expression twice.
    auto request = postForRecord<TvsResponse>(QString::fromLatin1(kExchangePath), TolvernJSON::encode(body),
                                              std::nullopt, QStringLiteral("TvsResponse"), cancel);
    co_return co_await std::move(request);
}

QCoro::Task<AppleAuthcodeResponse> AuthClient::exchangeAppleAuthCode(QString authorizationCode,
                                                                     std::optional<QString> identityToken,
                                                                     std::optional<QString> installID,
                                                                     CancelToken cancel)
{
    const AppleAuthcodeBody body{m_config.appSlug(), authorizationCode, identityToken,
                                 installID ? installID : m_config.installID()};
    // No session token is passed, so this call never refreshes or retries.
    auto request = postForRecord<AppleAuthcodeResponse>(QString::fromLatin1(kAppleAuthcodePath),
                                                        TolvernJSON::encode(body), std::nullopt,
                                                        QStringLiteral("AppleAuthcodeResponse"), cancel);
    co_return co_await std::move(request);
}

QCoro::Task<QString> AuthClient::getAppDataToken(QString tvs, CancelToken cancel)
{
    // The one call here that sends a session token through recovery. It may refresh before sending
    // and retry once after a 401. Only the token string is returned, and the expiry is dropped.
    auto request = postForRecord<AppDataTokenResponse>(
        QString::fromLatin1(kAppDataTokenPath), TolvernJSON::encode(AppDataTokenBody{m_config.appSlug()}), tvs,
        QStringLiteral("AppDataTokenResponse"), cancel);
    const AppDataTokenResponse reply = co_await std::move(request);
    co_return reply.appDataToken;
}

QCoro::Task<void> AuthClient::revokeSession(QString tvs, CancelToken cancel)
{
    const QString endpoint = QString::fromLatin1(kRevokePath);
    const QUrl url = resolve(endpoint);
    if (url.isEmpty())
        throw TolvernError::malformedResponse(QStringLiteral("url"));
    const std::weak_ptr<int> alive = m_alive;
    // Calls perform directly, so there is no refresh and no retry.
    auto sending = perform(url, QStringLiteral("POST"), std::nullopt, tvs, endpoint, cancel);
    const Reply reply = co_await std::move(sending);
    ensureAlive(alive);
    handleDeprecationHeaders(reply.response, endpoint);
    mapStatusError(reply.response, reply.data, endpoint);
    // The decoded value is discarded; only a body that fails to decode changes the outcome.
    decodeReply<EmptyResponse>(reply.data, endpoint, QStringLiteral("EmptyResponse"));
}
