/*
 * Tests token requests: the form body and headers they build, the authorization-code exchange made
 * from an authorization response, and how performTokenRequest turns a scripted reply from a local
 * HTTP peer into tokens or an error. Replies carry unsigned ID tokens built here whose claims
 * start valid and are changed per row. Each row therefore isolates one check: issuer, audience,
 * authorized party, expiry, issue time, nonce, or a number out of date range. A failure row fixes
 * the error domain, the code, the start of the description and, for HTTP failures, the status in
 * the underlying error.
 */
#include "OidcAuthorizationRequest.h"
#include "OidcAuthorizationResponse.h"
#include "OidcAuthorizationService.h"
#include "OidcTokenUtilities.h"
#include "OidcURLSessionProvider.h"

#include "HttpPeer.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTest>
#include <QUrlQuery>

#include <limits>

namespace {
// The configuration's issuer and the default iss claim both come from this constant, so they match
// unless a row changes iss.
const QString issuer = QStringLiteral("https://auth.example");

OidcServiceConfiguration configuration(const QUrl &token = QUrl(QStringLiteral("https://auth.example/token")))
{
    return OidcServiceConfiguration(QUrl(QStringLiteral("https://auth.example/authorize")), token, QUrl(issuer));
}

// Compact JSON encoded as unpadded base64url, the form of each JWT section.
QString section(const QJsonObject &object)
{
    return OidcTokenUtilities::encodeBase64urlNoPadding(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// An unsigned token with the claims of a good one, changed by `changes` (null removes).
QString idToken(const QJsonObject &changes = {})
{
    // Times are taken at the moment of the call: exp is an hour ahead and iat is now, inside the
    // 600-second window that the 601-second row exceeds.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QJsonObject claims{{"iss", issuer}, {"sub", "user-1"}, {"aud", QJsonArray{"sorvane"}},
                       {"exp", now + 3600}, {"iat", now}, {"nonce", "n-once"}};
    // A JSON null marks a removal, so {"sub": null} yields claims without sub. Any other value
    // adds a claim or replaces it.
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        if (it.value().isNull())
            claims.remove(it.key());
        else
            claims.insert(it.key(), it.value());
    }
    // Three dot-separated sections: a header, the claims and a fixed placeholder in place of a
    // signature.
    return section(QJsonObject{{"alg", "none"}}) + "." + section(claims) + ".sig";
}

OidcAuthorizationResponse codeResponse(const QUrl &tokenEndpoint)
{
    // The nonce "n-once" matches the default claim. The verifier must appear in the exchange body
    // and stay out of descriptions.
    const auto request = OidcAuthorizationRequest::create(
        configuration(tokenEndpoint), QStringLiteral("sorvane"), std::nullopt, QStringLiteral("openid"),
        QUrl(QStringLiteral("sorvane://auth/callback")), QStringLiteral("code"), QStringLiteral("st"),
        QStringLiteral("n-once"), QStringLiteral("verifier-0123456789"), QStringLiteral("challenge"),
        QStringLiteral("S256"), std::nullopt);
    // Carries a code and the state "st" that matches the request.
    return OidcAuthorizationResponse(*request, {{"code", "c0de-0123456789"}, {"state", "st"}});
}
} // namespace

class tst_OidcTokenRequest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void bodiesAndHeaders()
    {
        // A public client: a client ID but no secret, plus one extra body parameter and two extra
        // headers.
        const OidcTokenRequest refresh(configuration(), QStringLiteral("refresh_token"), std::nullopt, std::nullopt,
                                       QStringLiteral("sorvane"), std::nullopt, QStringLiteral("openid"),
                                       QStringLiteral("r+fresh"), std::nullopt,
                                       OidcTokenRequest::Parameters{{"resource", "x"}},
                                       OidcTokenRequest::Parameters{{"Content-Type", "text/plain"}, {"DPoP", "p"}});
        // Parameters appear in the order grant_type, scope, refresh_token, extras, client_id. The
        // plus in r+fresh is sent as %2B so it is not read back as a space.
        QCOMPARE(refresh.URLRequestBody(),
                 QByteArray("grant_type=refresh_token&scope=openid&refresh_token=r%2Bfresh&resource=x&client_id=sorvane"));
        // With no secret, the client ID goes into the body and no Authorization header is sent.
        QVERIFY(!refresh.URLRequest().hasRawHeader("Authorization"));
        // Extra headers come last and replace what was set before.
        QCOMPARE(refresh.URLRequest().rawHeader("Content-Type"), QByteArray("text/plain"));
        QCOMPARE(refresh.URLRequest().rawHeader("DPoP"), QByteArray("p"));

        const OidcTokenRequest confidential(configuration(), QStringLiteral("refresh_token"), std::nullopt,
                                            std::nullopt, QStringLiteral("my client"), QStringLiteral("s3cr+t"),
                                            std::optional<QString>(), QStringLiteral("rt"), std::nullopt);
        // With a secret, the credentials move from the body into a Basic header. Each part is
        // form-encoded before Base64, so "my client" becomes my+client and s3cr+t becomes
        // s3cr%2Bt.
        QVERIFY(!confidential.URLRequestBody().contains("client_id"));
        QCOMPARE(confidential.URLRequest().rawHeader("Authorization"),
                 "Basic " + QByteArray("my+client:s3cr%2Bt").toBase64());
        // Without extra headers, the form content type with UTF-8 charset applies.
        QCOMPARE(confidential.URLRequest().rawHeader("Content-Type"),
                 QByteArray("application/x-www-form-urlencoded; charset=UTF-8"));
    }

    void exchangeRequestsCarryTheCodeAndVerifier()
    {
        const OidcAuthorizationResponse response = codeResponse(QUrl(QStringLiteral("https://auth.example/token")));
        const OidcTokenRequest exchange = response.tokenExchangeRequest();
        QCOMPARE(exchange.grantType(), QStringLiteral("authorization_code"));
        // The redirect URI goes into the body as written, with its colon and slashes not
        // percent-encoded.
        QCOMPARE(exchange.URLRequestBody(),
                 QByteArray("grant_type=authorization_code&redirect_uri=sorvane://auth/callback&code=c0de-0123456789"
                            "&code_verifier=verifier-0123456789&client_id=sorvane"));
        const QString description = exchange.description();
        // The description must hide both the code and the verifier.
        QVERIFY(!description.contains(QStringLiteral("c0de-0123456789")));
        QVERIFY(!description.contains(QStringLiteral("verifier-0123456789")));
        QCOMPARE(OidcTokenRequest::fromArchive(exchange.archive()), exchange);

        const OidcAuthorizationResponse noCode(response.request(), {{"state", "st"}});
        // A response that carries no code cannot make an exchange request and throws instead.
        QVERIFY_THROWS_EXCEPTION(OidcException, noCode.tokenExchangeRequest());
        // Building an authorization_code request directly with these arguments also throws.
        QVERIFY_THROWS_EXCEPTION(OidcException,
                                 OidcTokenRequest(configuration(), QStringLiteral("authorization_code"),
                                                  QStringLiteral("c"), std::nullopt, QStringLiteral("sorvane"),
                                                  std::nullopt, std::optional<QString>(), std::nullopt, std::nullopt));
    }

    void replies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("domain"); // empty: success
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<int>("underlyingCode");

        // Builds a full success body around a given ID token, with a 3600-second expiry and
        // refresh token rt2.
        const auto tokens = [](const QString &id) {
            return QJsonDocument(QJsonObject{{"access_token", "at"}, {"token_type", "DPoP"}, {"expires_in", 3600},
                                             {"refresh_token", "rt2"}, {"id_token", id}})
                .toJson();
        };
        // Splices raw text, so numbers such as 1e300 or the largest qint64 reach the parser
        // exactly as written rather than through a QJsonValue.
        const auto expiringIn = [](const QByteArray &seconds) {
            return "{\"access_token\":\"at\",\"token_type\":\"DPoP\",\"expires_in\":" + seconds + "}";
        };
        const QString general = OidcErrorDomain::general;
        QTest::newRow("tokens") << 200 << tokens(idToken()) << "" << 0 << "" << 0;
        // aud may be a single string instead of an array.
        QTest::newRow("audience a single string") << 200 << tokens(idToken({{"aud", "sorvane"}})) << "" << 0 << "" << 0;
        // A foreign audience is accepted when azp names this client.
        QTest::newRow("authorized party") << 200 << tokens(idToken({{"aud", "other"}, {"azp", "sorvane"}})) << "" << 0
                                          << "" << 0;
        // A 400 with an OAuth error body yields an oauthToken-domain error, with HTTP 400 kept as
        // the underlying remote error.
        QTest::newRow("invalid_grant") << 400 << QByteArray("{\"error\":\"invalid_grant\"}")
                                       << OidcErrorDomain::oauthToken << -10 << "invalid_grant" << 400;
        QTest::newRow("500") << 500 << QByteArray("oops") << general << -6
                             << "Non-200 HTTP response (500) making token request to" << 500;
        // A 400 without an error field is handled like any other non-200 status.
        QTest::newRow("400 without error") << 400 << QByteArray("{}") << general << -6 << "Non-200 HTTP response (400)"
                                           << 400;
        QTest::newRow("not JSON") << 200 << QByteArray("<html>") << general << -7 << "JSON error parsing token response"
                                  << 0;
        QTest::newRow("array") << 200 << QByteArray("[]") << general << -8 << "Token response invalid." << 0;
        // "x.y" has only two sections, so it fails parsing before any claim is checked.
        QTest::newRow("id token garbage") << 200 << tokens("x.y") << general << -14 << "ID Token parsing failed" << 0;
        QTest::newRow("no subject") << 200 << tokens(idToken({{"sub", QJsonValue::Null}})) << general << -14
                                    << "ID Token parsing failed" << 0;
        QTest::newRow("other issuer") << 200 << tokens(idToken({{"iss", "https://evil.example"}})) << general << -15
                                      << "Issuer mismatch" << 0;
        QTest::newRow("other audience") << 200 << tokens(idToken({{"aud", QJsonArray{"x"}}})) << general << -15
                                        << "Audience mismatch" << 0;
        QTest::newRow("expired") << 200 << tokens(idToken({{"exp", QDateTime::currentSecsSinceEpoch() - 5}}))
                                 << general << -15 << "ID Token expired" << 0;
        // 601 seconds is one second past the 600-second window.
        QTest::newRow("issued 601 s ago") << 200 << tokens(idToken({{"iat", QDateTime::currentSecsSinceEpoch() - 601}}))
                                          << general << -15
                                          << "Issued at time is more than 600 seconds before or after the current time"
                                          << 0;
        // Numbers no date can hold make a malformed reply, never a wrapped date.
        QTest::newRow("expires in 1e300 s") << 200 << expiringIn("1e300") << general << -8 << "Token response invalid."
                                            << 0;
        QTest::newRow("expires -1e300 s ago") << 200 << expiringIn("-1e300") << general << -8
                                              << "Token response invalid." << 0;
        QTest::newRow("expires in the largest integer")
            << 200 << expiringIn("9223372036854775807") << general << -8 << "Token response invalid." << 0;
        QTest::newRow("expiry 1e300") << 200 << tokens(idToken({{"exp", 1e300}})) << general << -14
                                      << "ID Token parsing failed" << 0;
        QTest::newRow("expiry the largest integer")
            << 200 << tokens(idToken({{"exp", std::numeric_limits<qint64>::max()}})) << general << -14
            << "ID Token parsing failed" << 0;
        QTest::newRow("issued -1e300") << 200 << tokens(idToken({{"iat", -1e300}})) << general << -14
                                       << "ID Token parsing failed" << 0;
        // The nonce must equal the one in the original authorization request.
        QTest::newRow("other nonce") << 200 << tokens(idToken({{"nonce", "n-other"}})) << general << -15
                                     << "Nonce mismatch" << 0;
    }
    void replies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(int, underlyingCode);

        HttpPeer peer;
        peer.route("/token", {status, body}, "POST");
        QNetworkAccessManager session;
        OidcURLSessionProvider::setSession(&session);
        const OidcAuthorizationResponse response = codeResponse(peer.url(QStringLiteral("/token")));

        std::optional<OidcTokenResponse> tokens;
        std::optional<OidcError> error;
        int calls = 0;
        // The authorization response goes along with its exchange request. The nonce row shows
        // that the ID token is checked against that request's nonce.
        OidcAuthorizationService::performTokenRequest(response.tokenExchangeRequest(), response,
                                                      [&](auto answer, auto failure) {
                                                          tokens = answer;
                                                          error = failure;
                                                          ++calls;
                                                      });
        QTRY_COMPARE(calls, 1);
        // Exactly one POST carrying the code reaches the peer in every row, including rows that
        // fail on the reply.
        QCOMPARE(peer.requests().size(), 1);
        QCOMPARE(QUrlQuery(QString::fromUtf8(peer.requests().first().body)).queryItemValue("code"),
                 QStringLiteral("c0de-0123456789"));
        QCOMPARE(tokens.has_value(), domain.isEmpty());
        QCOMPARE(error.has_value(), !domain.isEmpty());
        if (domain.isEmpty()) {
            QCOMPARE(tokens->accessToken(), QStringLiteral("at"));
            QCOMPARE(tokens->refreshToken(), QStringLiteral("rt2"));
            // The 3600-second expiry is checked with 100 seconds of slack for the time the
            // exchange takes.
            QVERIFY(tokens->accessTokenExpirationDate() > QDateTime::currentDateTimeUtc().addSecs(3500));
            // The refresh token value must not appear in the description as a quoted string.
            QVERIFY(!tokens->description().contains(QStringLiteral("rt2\"")));
            return;
        }
        QCOMPARE(error->domain, domain);
        QCOMPARE(error->code, code);
        // Only the start is compared, because a description may go on with details such as the
        // endpoint URL in the 500 row.
        QVERIFY2(error->description().startsWith(description), qPrintable(error->description()));
        // Zero marks a row that expects no underlying HTTP error.
        if (underlyingCode) {
            QVERIFY(error->underlyingError);
            QCOMPARE(error->underlyingError->domain, OidcErrorDomain::remoteHTTP);
            QCOMPARE(error->underlyingError->code, underlyingCode);
        }
    }
};

QTEST_GUILESS_MAIN(tst_OidcTokenRequest)
#include "tst_OidcTokenRequest.moc"
