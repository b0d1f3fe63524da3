/*
 * Fetches an issuer's OpenID discovery document, posts token and registration requests, and hands
 * each result to a callback. Requests go through the shared session from OidcURLSessionProvider.
 * Each reply's finished handler reads the status and body, and token and registration replies are
 * passed to tokenReplyOutcome or registrationReplyOutcome, which turn them into a response or an
 * OidcError without touching the network. Results are queued onto the application object by
 * deliver or later. Token replies that carry an ID token are checked against the request and, for
 * code grants, against the original authorization request's nonce.
 */
#include "OidcAuthorizationService.h"

#include "OidcErrorUtilities.h"
#include "OidcIDToken.h"
#include "OidcURLSessionProvider.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {
// Completions always run later and on the application's thread, never inside the call.
void deliver(OidcAuthorizationService::ConfigurationCallback completion,
             std::optional<OidcServiceConfiguration> configuration, std::optional<OidcError> error)
{
    // With no QCoreApplication instance there is no object to queue on, so the completion runs
    // directly before deliver returns.
    QObject *context = QCoreApplication::instance();
    // The completion and both optionals are moved into the lambda, which owns them until the
    // queued call runs.
    auto call = [completion = std::move(completion), configuration = std::move(configuration),
                 error = std::move(error)] { completion(configuration, error); };
    if (context)
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    else
        call();
}

// Queues the same way as deliver, but for any callback and argument list.
template<typename Callback, typename... Values>
void later(Callback completion, Values... values)
{
    QObject *context = QCoreApplication::instance();
    // The values are captured by copy, so every argument type must be copyable.
    auto call = [completion = std::move(completion), values...] { completion(values...); };
    if (context)
        QMetaObject::invokeMethod(context, std::move(call), Qt::QueuedConnection);
    else
        call();
}

// Every failed validation shares this one code and differs only in its description; no underlying
// error is attached.
OidcError idTokenInvalid(const QString &description)
{
    return OidcErrorUtilities::errorWithCode(OidcErrorCode::idTokenFailedValidationError, nullptr, description);
}

// The checks of OpenID Connect Core 3.1.3.7 that need no key; the signature is not checked.
std::optional<OidcError> checkIDToken(const QString &text, const OidcTokenRequest &request,
                                      const std::optional<OidcAuthorizationResponse> &original)
{
    // A token that cannot be parsed gets its own parsing code, not the validation code.
    const std::optional<OidcIDToken> token = OidcIDToken::parse(text);
    if (!token)
        return OidcErrorUtilities::errorWithCode(OidcErrorCode::idTokenParsingError, nullptr,
                                                 QStringLiteral("ID Token parsing failed"));
    const std::optional<QUrl> issuer = request.configuration().issuer();
    // Skipped when the configuration names no issuer. This is exact QUrl equality, so a trailing
    // slash on only one side fails here, unlike the discovery check.
    if (issuer && token->issuer() != *issuer)
        return idTokenInvalid(QStringLiteral("Issuer mismatch"));
    // Passes if the client ID is among the audiences or, failing that, equals the azp claim. For
    // example, audience ["other"] with azp equal to the client ID passes.
    if (!token->audience().contains(request.clientID())
        && token->claims().value(QStringLiteral("azp")).toString() != request.clientID())
        return idTokenInvalid(QStringLiteral("Audience mismatch"));
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only an expiry strictly before now fails; a token expiring at this very second passes.
    if (token->expiresAt() < now)
        return idTokenInvalid(QStringLiteral("ID Token expired"));
    // The absolute difference in seconds is compared, so an issue time too far in the future fails
    // just as one too far in the past does.
    if (qAbs(token->issuedAt().secsTo(now)) > OidcAuthorizationService::idTokenIssuedAtTolerance)
        return idTokenInvalid(QStringLiteral("Issued at time is more than %1 seconds before or after the current time")
                                  .arg(OidcAuthorizationService::idTokenIssuedAtTolerance));
    // Runs only for authorization_code grants given the original response; the two-argument
    // performTokenRequest passes none, so its tokens skip the nonce check. It is also skipped when
    // the original request had no nonce.
    if (request.grantType() == QLatin1String("authorization_code") && original) {
        const std::optional<QString> nonce = original->request().nonce();
        if (nonce && token->nonce() != nonce)
            return idTokenInvalid(QStringLiteral("Nonce mismatch"));
    }
    // No error means every check above passed.
    return std::nullopt;
}

QString withoutTrailingSlash(const QString &text)
{
    // Strips at most one slash, so "/a//" becomes "/a/".
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}
} // namespace

QUrl OidcAuthorizationService::discoveryURLForIssuer(const QUrl &issuer)
{
    QUrl url = issuer;
    // Only the path is replaced, keeping scheme, host and port. For example, issuer path
    // "/tenant/" becomes "/tenant/.well-known/openid-configuration", and an empty path becomes
    // "/.well-known/openid-configuration".
    url.setPath(withoutTrailingSlash(issuer.path()) + QStringLiteral("/.well-known/openid-configuration"));
    return url;
}

void OidcAuthorizationService::discoverServiceConfigurationForIssuer(const QUrl &issuer,
                                                                     ConfigurationCallback completion)
{
    discoverServiceConfigurationForDiscoveryURL(
        discoveryURLForIssuer(issuer),
        [issuer, completion = std::move(completion)](std::optional<OidcServiceConfiguration> configuration,
                                                     std::optional<OidcError> error) {
            if (configuration) {
                // A document naming another issuer would send the sign-in elsewhere.
                const QString asked = withoutTrailingSlash(issuer.toString(QUrl::FullyEncoded));
                const std::optional<QUrl> named = configuration->issuer();
                const QString answered = named ? withoutTrailingSlash(named->toString(QUrl::FullyEncoded)) : QString();
                if (asked != answered) {
                    // This lambda is itself called through deliver, so calling the completion
                    // directly here is already queued.
                    completion(std::nullopt,
                               OidcErrorUtilities::errorWithCode(
                                   OidcErrorCode::invalidDiscoveryDocument, nullptr,
                                   QStringLiteral("Issuer mismatch: %1")
                                       .arg(named ? named->toString(QUrl::FullyEncoded) : QStringLiteral("(null)"))));
                    return;
                }
            }
            // Errors, and configurations whose issuer matches, pass through unchanged.
            completion(std::move(configuration), std::move(error));
        });
}

void OidcAuthorizationService::discoverServiceConfigurationForDiscoveryURL(const QUrl &discoveryURL,
                                                                          ConfigurationCallback completion)
{
    QNetworkAccessManager *session = OidcURLSessionProvider::session();
    // Using the reply as the connection context drops the handler if the reply is destroyed before
    // it finishes.
    QNetworkReply *reply = session->get(QNetworkRequest(discoveryURL));
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, discoveryURL, completion = std::move(completion)] {
        // deleteLater keeps the reply valid for the rest of this handler.
        reply->deleteLater();
        const QString where = discoveryURL.toString(QUrl::FullyEncoded);
        const QByteArray body = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Counts as a transport failure when there is no HTTP status at all, or an error with
        // status 0. A reply with an error status such as 404 has a status, so it falls to the next
        // branch instead.
        if (!status.isValid() || (reply->error() != QNetworkReply::NoError && status.toInt() == 0)) {
            const auto transport = OidcErrorUtilities::networkReplyError(reply->error(), reply->errorString());
            deliver(completion, std::nullopt,
                    OidcErrorUtilities::errorWithCode(
                        OidcErrorCode::networkError, transport,
                        QStringLiteral("Connection error fetching discovery document '%1': %2.")
                            .arg(where, transport->description())));
            return;
        }
        // Only exactly 200 is accepted; the HTTP error carries the status and body as the
        // underlying cause.
        if (status.toInt() != 200) {
            const auto http = std::make_shared<OidcError>(OidcErrorUtilities::HTTPError(status.toInt(), body));
            deliver(completion, std::nullopt,
                    OidcErrorUtilities::errorWithCode(
                        OidcErrorCode::networkError, http,
                        QStringLiteral("Non-200 HTTP response (%1) fetching discovery document '%2'.")
                            .arg(status.toInt())
                            .arg(where)));
            return;
        }
        OidcError parseError;
        // On failure fromJSONData fills parseError, which is wrapped as the underlying error.
        const std::optional<OidcServiceDiscovery> document = OidcServiceDiscovery::fromJSONData(body, &parseError);
        if (!document) {
            deliver(completion, std::nullopt,
                    OidcErrorUtilities::errorWithCode(
                        OidcErrorCode::networkError, std::make_shared<OidcError>(parseError),
                        QStringLiteral("JSON error parsing document at '%1': %2").arg(where, parseError.description())));
            return;
        }
        // No issuer comparison happens on this path; only discoverServiceConfigurationForIssuer
        // adds one, so callers using a discovery URL directly get none.
        deliver(completion, OidcServiceConfiguration(*document), std::nullopt);
    });
}

void OidcAuthorizationService::performTokenRequest(const OidcTokenRequest &request, TokenCallback callback)
{
    performTokenRequest(request, std::nullopt, std::move(callback));
}

void OidcAuthorizationService::performTokenRequest(const OidcTokenRequest &request,
                                                   const std::optional<OidcAuthorizationResponse> &original,
                                                   TokenCallback callback)
{
    // The target, headers and form body all come from the token request.
    QNetworkReply *reply = OidcURLSessionProvider::session()->post(request.URLRequest(), request.URLRequestBody());
    // The request and original response are copied into the handler so they outlive the caller's
    // objects.
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, request, original, callback = std::move(callback)] {
        reply->deleteLater();
        // Every failure goes out through later with an empty response.
        const auto fail = [&callback](const OidcError &error) {
            later(callback, std::optional<OidcTokenResponse>(), std::optional<OidcError>(error));
        };
        const QString where = request.tokenRequestURL().toString(QUrl::FullyEncoded);
        const QByteArray body = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Unlike discovery, a missing or zero status is a transport failure whatever
        // reply->error() says. An HTTP error status goes on to tokenReplyOutcome, which maps it.
        if (!status.isValid() || status.toInt() == 0) {
            const auto transport = OidcErrorUtilities::networkReplyError(reply->error(), reply->errorString());
            fail(OidcErrorUtilities::errorWithCode(OidcErrorCode::networkError, transport,
                                                   QStringLiteral("Connection error making token request to '%1': %2.")
                                                       .arg(where, transport->description())));
            return;
        }
        // tokenReplyOutcome captures no instance, so status and body handling can be driven
        // without a network reply.
        const auto [response, error] = tokenReplyOutcome(request, original, status.toInt(), body);
        if (error) {
            fail(*error);
            return;
        }
        later(callback, response, std::optional<OidcError>());
    });
}

void OidcAuthorizationService::performRegistrationRequest(const OidcRegistrationRequest &request,
                                                          RegistrationCallback completion)
{
    // The helper captures nothing and takes the callback as an argument, so it can be copied into
    // the reply handler as well as used here.
    const auto fail = [](const RegistrationCallback &callback, const OidcError &error) {
        later(callback, std::optional<OidcRegistrationResponse>(), std::optional<OidcError>(error));
    };
    const std::optional<QNetworkRequest> httpRequest = request.URLRequest();
    const std::optional<QByteArray> body = request.JSONString();
    // If either the request or its JSON body is missing, nothing is sent and a serialization error
    // is queued.
    if (!httpRequest || !body) {
        fail(completion, OidcErrorUtilities::errorWithCode(
                             OidcErrorCode::JSONSerializationError, nullptr,
                             QStringLiteral("The registration request could not be serialized as JSON.")));
        return;
    }
    QNetworkReply *reply = OidcURLSessionProvider::session()->post(*httpRequest, *body);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, request, fail, completion = std::move(completion)] {
        reply->deleteLater();
        // The URL is read from the reply rather than rebuilt from the request.
        const QString where = reply->url().toString(QUrl::FullyEncoded);
        const QByteArray answer = reply->readAll();
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (!status.isValid() || status.toInt() == 0) {
            const auto transport = OidcErrorUtilities::networkReplyError(reply->error(), reply->errorString());
            fail(completion, OidcErrorUtilities::errorWithCode(
                                 OidcErrorCode::networkError, transport,
                                 QStringLiteral("Connection error making registration request to '%1': %2.")
                                     .arg(where, transport->description())));
            return;
        }
        // All status, JSON and construction handling lives in registrationReplyOutcome, mirroring
        // the token path.
        const auto [response, error] = registrationReplyOutcome(request, where, status.toInt(), answer);
        if (error) {
            fail(completion, *error);
            return;
        }
        later(completion, response, std::optional<OidcError>());
    });
}

OidcAuthorizationService::TokenOutcome
OidcAuthorizationService::tokenReplyOutcome(const OidcTokenRequest &request,
                                            const std::optional<OidcAuthorizationResponse> &original, int status,
                                            const QByteArray &body)
{
    const auto fail = [](const OidcError &error) { return TokenOutcome(std::nullopt, error); };
    // Any 4xx whose body is a JSON object holding "error" becomes an OAuth token error, with the
    // HTTP error attached as its cause. For example, 400 with {"error":"invalid_grant"} gives an
    // OAuth error, while 503, or 400 with a non-JSON body, gives serverError.
    if (status != 200) {
        const QString where = request.tokenRequestURL().toString(QUrl::FullyEncoded);
        const auto http = std::make_shared<OidcError>(OidcErrorUtilities::HTTPError(status, body));
        const QJsonDocument json = QJsonDocument::fromJson(body);
        if (status >= 400 && status <= 499 && json.isObject() && json.object().contains(QStringLiteral("error")))
            return fail(OidcErrorUtilities::OAuthError(OidcErrorDomain::oauthToken, json.object(), http));
        return fail(OidcErrorUtilities::errorWithCode(
            OidcErrorCode::serverError, http,
            QStringLiteral("Non-200 HTTP response (%1) making token request to '%2'.").arg(status).arg(where)));
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    // An empty body is a JSON parse error, so it ends here rather than at construction.
    if (parseError.error != QJsonParseError::NoError)
        return fail(OidcErrorUtilities::errorWithCode(
            OidcErrorCode::JSONDeserializationError, nullptr,
            QStringLiteral("JSON error parsing token response: %1").arg(parseError.errorString())));
    // Valid JSON that is not an object, such as an array, yields no response and so a construction
    // error.
    const std::optional<OidcTokenResponse> response =
        json.isObject() ? OidcTokenResponse::create(request, json.object().toVariantMap()) : std::nullopt;
    if (!response)
        return fail(OidcErrorUtilities::errorWithCode(OidcErrorCode::tokenResponseConstructionError, nullptr,
                                                      QStringLiteral("Token response invalid.")));
    // The ID token is checked only when the response carries one; a failed check discards the
    // whole response.
    if (const std::optional<QString> idToken = response->idToken()) {
        if (const std::optional<OidcError> invalid = checkIDToken(*idToken, request, original))
            return fail(*invalid);
    }
    return {response, std::nullopt};
}

OidcAuthorizationService::RegistrationOutcome
OidcAuthorizationService::registrationReplyOutcome(const OidcRegistrationRequest &request, const QString &where,
                                                   int status, const QByteArray &body)
{
    const auto fail = [](const OidcError &error) { return RegistrationOutcome(std::nullopt, error); };
    // Both 200 and 201 count as success. Only exactly 400 maps to an OAuth registration error, so
    // 401 with an "error" body still becomes serverError.
    if (status != 201 && status != 200) {
        const auto http = std::make_shared<OidcError>(OidcErrorUtilities::HTTPError(status, body));
        const QJsonDocument json = QJsonDocument::fromJson(body);
        if (status == 400 && json.isObject() && json.object().contains(QStringLiteral("error")))
            return fail(OidcErrorUtilities::OAuthError(OidcErrorDomain::oauthRegistration, json.object(), http));
        return fail(OidcErrorUtilities::errorWithCode(
            OidcErrorCode::serverError, http,
            QStringLiteral("Non-200/201 HTTP response (%1) making registration request to '%2'.")
                .arg(status)
                .arg(where)));
    }
    QJsonParseError parseError;
    const QJsonDocument json = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return fail(OidcErrorUtilities::errorWithCode(
            OidcErrorCode::JSONDeserializationError, nullptr,
            QStringLiteral("JSON error parsing registration response: %1").arg(parseError.errorString())));
    // A non-object document yields no response, just as on the token path.
    const std::optional<OidcRegistrationResponse> response =
        json.isObject() ? OidcRegistrationResponse::create(request, json.object().toVariantMap()) : std::nullopt;
    if (!response)
        return fail(OidcErrorUtilities::errorWithCode(OidcErrorCode::registrationResponseConstructionError, nullptr,
                                                      QStringLiteral("Registration response invalid.")));
    // Success carries the response and no error; callers test the error first.
    return {response, std::nullopt};
}
