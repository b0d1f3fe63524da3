// What the identity provider and the browser hand the OpenID client: the first byte
// picks the input, the rest is its text. A discovery document that reads has every
// required endpoint and archives to itself; a token response, an ID token and the
// redirect back archive and restore to the same fields, their dates real dates; a
// redirect the flow takes comes to the address it registered. The token and
// registration endpoints' whole replies (two bytes of HTTP status, then the body)
// come to exactly one of a response and an error: an error reply to an error of its
// domain that keeps the body, an ID token taken only when it is this client's and
// current, a registration that archives to itself.
#include "FuzzCheck.h"

#include "OidcAuthorizationRequest.h"
#include "OidcAuthorizationService.h"
#include "OidcAuthorizationResponse.h"
#include "OidcAuthorizationSession.h"
#include "OidcError.h"
#include "OidcErrorUtilities.h"
#include "OidcIDToken.h"
#include "OidcRegistrationRequest.h"
#include "OidcRegistrationResponse.h"
#include "OidcServiceConfiguration.h"
#include "OidcServiceDiscovery.h"
#include "OidcTokenRequest.h"
#include "OidcTokenResponse.h"
#include "OidcURLQueryComponent.h"

#include <QJsonDocument>

#include <cstdint>

namespace {

const QUrl redirect(QStringLiteral("http://127.0.0.1:53682/callback"));

const OidcServiceConfiguration &configuration()
{
    static const OidcServiceConfiguration value(QUrl(QStringLiteral("https://id.example/authorize")),
                                                QUrl(QStringLiteral("https://id.example/token")),
                                                QUrl(QStringLiteral("https://id.example")));
    return value;
}

const OidcAuthorizationRequest &authorizationRequest()
{
    static const OidcAuthorizationRequest value = *OidcAuthorizationRequest::create(
        configuration(), QStringLiteral("client"), std::nullopt, QStringLiteral("openid email"), redirect,
        QStringLiteral("code"), QStringLiteral("st8"), QStringLiteral("n0nce"), QStringLiteral("verifier"),
        QStringLiteral("challenge"), QStringLiteral("S256"), std::nullopt);
    return value;
}

const OidcTokenRequest &tokenRequest()
{
    static const OidcTokenRequest value(configuration(), QStringLiteral("authorization_code"), QStringLiteral("c0de"),
                                        redirect, QStringLiteral("client"), std::nullopt,
                                        std::optional<QString>(), std::nullopt, QStringLiteral("verifier"));
    return value;
}

void discovery(const QByteArray &json)
{
    OidcError error;
    const std::optional<OidcServiceDiscovery> document = OidcServiceDiscovery::fromJSONData(json, &error);
    if (!document)
        return;
    FUZZ_CHECK(OidcServiceDiscovery::dictionaryHasRequiredFields(document->discoveryDictionary()));
    const std::optional<OidcServiceDiscovery> restored = OidcServiceDiscovery::fromArchive(document->archive());
    FUZZ_CHECK(restored && restored->discoveryDictionary() == document->discoveryDictionary());
    const OidcServiceConfiguration fromDocument(*document);
    const std::optional<OidcServiceConfiguration> archived = OidcServiceConfiguration::fromArchive(fromDocument.archive());
    FUZZ_CHECK(archived && archived->authorizationEndpoint() == fromDocument.authorizationEndpoint()
               && archived->tokenEndpoint() == fromDocument.tokenEndpoint());
}

void tokenResponse(const QByteArray &json)
{
    const QJsonDocument document = QJsonDocument::fromJson(json);
    if (!document.isObject())
        return;
    const OidcTokenResponse response(tokenRequest(), document.object().toVariantMap());
    if (const std::optional<QDateTime> expiry = response.accessTokenExpirationDate())
        FUZZ_CHECK(expiry->isValid());
    const QJsonObject archive = response.archive();
    const std::optional<OidcTokenResponse> restored = OidcTokenResponse::fromArchive(archive);
    FUZZ_CHECK(restored);
    FUZZ_CHECK(restored->accessToken() == response.accessToken());
    FUZZ_CHECK(restored->refreshToken() == response.refreshToken());
    FUZZ_CHECK(restored->idToken() == response.idToken());
    FUZZ_CHECK(restored->accessTokenExpirationDate() == response.accessTokenExpirationDate());
    FUZZ_CHECK(restored->archive() == archive);
}

void idToken(const QString &text)
{
    const std::optional<OidcIDToken> token = OidcIDToken::parse(text);
    if (!token)
        return;
    FUZZ_CHECK(token->expiresAt().isValid());
    FUZZ_CHECK(token->issuedAt().isValid());
}

void redirectURL(const QString &text)
{
    const QUrl url(text);
    const QVariantMap parameters = OidcURLQueryComponent(url).dictionaryValue();
    const OidcAuthorizationResponse response(authorizationRequest(), parameters);
    if (const std::optional<QDateTime> expiry = response.accessTokenExpirationDate())
        FUZZ_CHECK(expiry->isValid());
    const QJsonObject archive = response.archive();
    const std::optional<OidcAuthorizationResponse> restored = OidcAuthorizationResponse::fromArchive(archive);
    FUZZ_CHECK(restored);
    FUZZ_CHECK(restored->authorizationCode() == response.authorizationCode());
    FUZZ_CHECK(restored->state() == response.state());
    FUZZ_CHECK(restored->archive() == archive);

    // The query written back reads as the same parameters.
    OidcURLQueryComponent query(url);
    const QUrl rewritten = query.URLByReplacingQueryInURL(url);
    FUZZ_CHECK(OidcURLQueryComponent(rewritten).dictionaryValue() == parameters);

    // Only the registered loopback address ends a flow.
    if (OidcAuthorizationSession::URLMatchesRedirectionURL(url, redirect)) {
        FUZZ_CHECK(url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0);
        FUZZ_CHECK(url.host() == QLatin1String("127.0.0.1"));
        FUZZ_CHECK(url.port() == 53682);
    }
}

// An error reply's HTTP error: its status, and the body whenever that is UTF-8.
void checkHTTPError(const std::shared_ptr<const OidcError> &http, int status, const QByteArray &body)
{
    FUZZ_CHECK(http && http->domain == OidcErrorDomain::remoteHTTP && http->code == status);
    if (http->localizedDescription)
        FUZZ_CHECK(http->localizedDescription->toUtf8() == body);
}

// A reply that names an OAuth error in `domain`, or the general error around the HTTP one.
void checkErrorReply(const OidcError &error, const QString &domain, bool readsOAuthError, int status,
                     const QByteArray &body)
{
    const QJsonDocument json = QJsonDocument::fromJson(body);
    const bool named = readsOAuthError && json.isObject() && json.object().contains(QStringLiteral("error"));
    if (named && json.object().value(QStringLiteral("error")).isString()) {
        const QString code = json.object().value(QStringLiteral("error")).toString();
        FUZZ_CHECK(error.domain == domain);
        FUZZ_CHECK(error.code == OidcErrorUtilities::OAuthErrorCode(code));
        FUZZ_CHECK(error.oauthErrorResponse == json.object());
        FUZZ_CHECK(error.localizedDescription && error.localizedDescription->startsWith(code));
    } else {
        FUZZ_CHECK(error.domain == OidcErrorDomain::general);
        FUZZ_CHECK(error.code == (named ? OidcErrorCode::networkError : OidcErrorCode::serverError));
        FUZZ_CHECK(!error.oauthErrorResponse);
    }
    checkHTTPError(error.underlyingError, status, body);
    FUZZ_CHECK(!error.description().isEmpty());
}

void tokenReply(int status, const QByteArray &body)
{
    const auto [response, error] = OidcAuthorizationService::tokenReplyOutcome(tokenRequest(), std::nullopt, status, body);
    FUZZ_CHECK(response.has_value() != error.has_value());
    if (status != 200) {
        FUZZ_CHECK(error);
        checkErrorReply(*error, OidcErrorDomain::oauthToken, status >= 400 && status <= 499, status, body);
        return;
    }
    if (error) {
        FUZZ_CHECK(error->domain == OidcErrorDomain::general);
        FUZZ_CHECK(error->code == OidcErrorCode::JSONDeserializationError
                   || error->code == OidcErrorCode::tokenResponseConstructionError
                   || error->code == OidcErrorCode::idTokenParsingError
                   || error->code == OidcErrorCode::idTokenFailedValidationError);
        FUZZ_CHECK(error->localizedDescription && !error->localizedDescription->isEmpty());
        return;
    }
    // An ID token is only taken when it is meant for this client and still current.
    if (const std::optional<QString> text = response->idToken()) {
        const std::optional<OidcIDToken> token = OidcIDToken::parse(*text);
        FUZZ_CHECK(token);
        FUZZ_CHECK(token->audience().contains(tokenRequest().clientID())
                   || token->claims().value(QStringLiteral("azp")).toString() == tokenRequest().clientID());
        FUZZ_CHECK(token->issuer() == *configuration().issuer());
        FUZZ_CHECK(token->expiresAt() >= QDateTime::currentDateTimeUtc().addSecs(-60));
    }
    const std::optional<OidcTokenResponse> restored = OidcTokenResponse::fromArchive(response->archive());
    FUZZ_CHECK(restored && restored->archive() == response->archive());
}

const OidcRegistrationRequest &registrationRequest()
{
    static const OidcRegistrationRequest value(configuration(), {redirect}, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, std::nullopt);
    return value;
}

void registrationReply(int status, const QByteArray &body)
{
    const QString where = QStringLiteral("https://id.example/register");
    const auto [response, error] =
        OidcAuthorizationService::registrationReplyOutcome(registrationRequest(), where, status, body);
    FUZZ_CHECK(response.has_value() != error.has_value());
    if (status != 200 && status != 201) {
        FUZZ_CHECK(error);
        checkErrorReply(*error, OidcErrorDomain::oauthRegistration, status == 400, status, body);
        return;
    }
    if (error) {
        FUZZ_CHECK(error->domain == OidcErrorDomain::general);
        FUZZ_CHECK(error->code == OidcErrorCode::JSONDeserializationError
                   || error->code == OidcErrorCode::registrationResponseConstructionError);
        return;
    }
    for (const std::optional<QDateTime> &date : {response->clientIDIssuedAt(), response->clientSecretExpiresAt()})
        FUZZ_CHECK(!date || date->isValid());
    const QJsonObject archive = response->archive();
    const std::optional<OidcRegistrationResponse> restored = OidcRegistrationResponse::fromArchive(archive);
    FUZZ_CHECK(restored);
    FUZZ_CHECK(restored->clientID() == response->clientID());
    FUZZ_CHECK(restored->clientSecret() == response->clientSecret());
    // A text that is no URL stays an invalid one, which archives as nothing.
    const std::optional<QUrl> uri = response->registrationClientURI();
    if (uri && uri->isValid())
        FUZZ_CHECK(restored->registrationClientURI() == uri);
    FUZZ_CHECK(restored->archive() == archive);
    FUZZ_CHECK(!response->description().isEmpty());
}

// Two bytes of status, then the body.
template<class Reader>
void reply(const QByteArray &input, Reader read)
{
    if (input.size() < 2)
        return;
    const int status = (quint8(input[0]) << 8 | quint8(input[1])) % 600;
    read(status, input.sliced(2));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 6) {
    case 0: discovery(input); break;
    case 1: tokenResponse(input); break;
    case 2: idToken(QString::fromUtf8(input)); break;
    case 3: redirectURL(QString::fromUtf8(input)); break;
    case 4: reply(input, tokenReply); break;
    case 5: reply(input, registrationReply); break;
    }
    return 0;
}
