// What the identity provider and the browser hand the OpenID client: the first byte
// picks the input, the rest is its text. A discovery document that reads has every
// required endpoint and archives to itself; a token response, an ID token and the
// redirect back archive and restore to the same fields, their dates real dates; a
// redirect the flow takes comes to the address it registered.
#include "FuzzCheck.h"

#include "OidcAuthorizationRequest.h"
#include "OidcAuthorizationResponse.h"
#include "OidcAuthorizationSession.h"
#include "OidcError.h"
#include "OidcIDToken.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1));
    switch (data[0] % 4) {
    case 0: discovery(input); break;
    case 1: tokenResponse(input); break;
    case 2: idToken(QString::fromUtf8(input)); break;
    case 3: redirectURL(QString::fromUtf8(input)); break;
    }
    return 0;
}
