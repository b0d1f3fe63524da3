/*
 * Tests client registration requests and end-session requests. Registration requests are checked
 * for the JSON body, headers, redacted description and archive round trip they build. They are
 * then sent to a local HTTP peer whose scripted status and body decide between a response and an
 * error with a given domain and code. End-session requests are checked for the URL and state they
 * build, the redaction of the ID token hint, and failure when randomness or the endpoint is
 * missing. cleanup undoes the failing random source that one test installs.
 */
#include "OidcAuthorizationService.h"
#include "OidcEndSessionResponse.h"
#include "OidcRegistrationRequest.h"
#include "OidcTokenUtilities.h"
#include "OidcURLQueryComponent.h"
#include "OidcURLSessionProvider.h"

#include "HttpPeer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTest>

namespace {
// Both endpoints are given by default, and passing nullopt drops either one. The end-session URL
// carries its own query item x=1, so the test can see what becomes of existing query items.
OidcServiceConfiguration configuration(const std::optional<QUrl> &registration = QUrl(QStringLiteral("https://auth.example/reg")),
                                       const std::optional<QUrl> &endSession = QUrl(QStringLiteral("https://auth.example/logout?x=1")))
{
    return OidcServiceConfiguration(QUrl(QStringLiteral("https://auth.example/authorize")),
                                    QUrl(QStringLiteral("https://auth.example/token")),
                                    QUrl(QStringLiteral("https://auth.example")), registration, endSession);
}

// When no JSON string is available, the empty byte array parses to an empty object, so lookups
// return undefined values instead of failing.
QJsonObject bodyOf(const OidcRegistrationRequest &request)
{
    return QJsonDocument::fromJson(request.JSONString().value_or(QByteArray())).object();
}
} // namespace

class tst_OidcRegistrationRequest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Passing nullptr removes the always-failing source set in endSessionRequests, so later tests
    // draw random state normally.
    void cleanup() { OidcTokenUtilities::setRandomSource(nullptr); }

    void registrationBodies()
    {
        const QList<QUrl> redirects{QUrl(QStringLiteral("sorvane://auth/callback")),
                                    QUrl(QStringLiteral("http://127.0.0.1/callback"))};
        // The extras carry their own grant_types and a client_name. The request's own grant types
        // must win, while client_name passes through.
        const QJsonObject extras{{"grant_types", QJsonArray{"implicit"}}, {"client_name", "sorv.ane"}};
        const OidcRegistrationRequest own(configuration(), redirects, QStringList{"code"},
                                          QStringList{"authorization_code", "refresh_token"}, std::nullopt,
                                          QStringLiteral("none"), QStringLiteral("iat-token"), extras);
        QJsonObject body = bodyOf(own);
        QCOMPARE(body.value("redirect_uris"), QJsonValue(QJsonArray{"sorvane://auth/callback", "http://127.0.0.1/callback"}));
        // application_type is "native" although no argument supplied it.
        QCOMPARE(body.value("application_type"), QJsonValue("native"));
        QCOMPARE(body.value("grant_types"), QJsonValue(QJsonArray{"authorization_code", "refresh_token"}));
        QCOMPARE(body.value("client_name"), QJsonValue("sorv.ane"));
        QCOMPARE(body.value("token_endpoint_auth_method"), QJsonValue("none"));
        // Absent, not null, when no subject type was given.
        QVERIFY(!body.contains("subject_type"));
        // The initial access token travels only in a Bearer header and is kept out of the
        // description.
        QCOMPARE(own.URLRequest()->rawHeader("Authorization"), QByteArray("Bearer iat-token"));
        QCOMPARE(own.URLRequest()->rawHeader("Content-Type"), QByteArray("application/json"));
        QVERIFY(!own.description().contains(QStringLiteral("iat-token")));
        QCOMPARE(OidcRegistrationRequest::fromArchive(own.archive()), own);

        // Without the request's own grant types the extra one stays.
        const OidcRegistrationRequest extrasOnly(configuration(), redirects, std::nullopt, std::nullopt, std::nullopt,
                                                 std::nullopt, extras);
        // With no grant types of its own, the request leaves the extra grant_types untouched.
        QCOMPARE(bodyOf(extrasOnly).value("grant_types"), QJsonValue(QJsonArray{"implicit"}));
        // Without an initial access token, no Authorization header is set at all.
        QVERIFY(!extrasOnly.URLRequest()->hasRawHeader("Authorization"));
    }

    void registrationReplies_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("domain"); // empty: a response
        QTest::addColumn<int>("code");
        QTest::newRow("201") << 201 << QByteArray("{\"client_id\":\"c1\",\"client_id_issued_at\":1700000000,\"client_secret\":\"s3cret-value\"}") << "" << 0;
        QTest::newRow("200") << 200 << QByteArray("{\"client_id\":\"c1\"}") << "" << 0;
        QTest::newRow("400 with error") << 400 << QByteArray("{\"error\":\"invalid_redirect_uri\"}")
                                        << OidcErrorDomain::oauthRegistration << -61440;
        // Unlike the 400 row, a 401 with an error body yields a general-domain error, not a
        // registration one.
        QTest::newRow("401") << 401 << QByteArray("{\"error\":\"invalid_token\"}") << OidcErrorDomain::general << -6;
        QTest::newRow("not JSON") << 201 << QByteArray("<html>") << OidcErrorDomain::general << -7;
        QTest::newRow("array") << 201 << QByteArray("[]") << OidcErrorDomain::general << -12;
        // A number no date can hold is a malformed reply, never a wrapped date.
        QTest::newRow("issued 1e300 s after 1970")
            << 201 << QByteArray("{\"client_id\":\"c1\",\"client_id_issued_at\":1e300}") << OidcErrorDomain::general
            << -12;
        // The value is the largest qint64, which no expiry date can hold.
        QTest::newRow("secret expiring at the largest integer")
            << 201 << QByteArray("{\"client_id\":\"c1\",\"client_secret_expires_at\":9223372036854775807}")
            << OidcErrorDomain::general << -12;
        // Zero is accepted, unlike the out-of-range rows, and yields a response.
        QTest::newRow("secret that never expires") << 201
                                                   << QByteArray("{\"client_id\":\"c1\",\"client_secret_expires_at\":0}")
                                                   << "" << 0;
    }
    void registrationReplies()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, domain);
        QFETCH(int, code);

        HttpPeer peer;
        peer.route("/reg", {status, body}, "POST");
        QNetworkAccessManager session;
        // Requests go through the access manager set here, which lives until this test function
        // returns.
        OidcURLSessionProvider::setSession(&session);
        const OidcRegistrationRequest request(configuration(peer.url(QStringLiteral("/reg"))),
                                              {QUrl(QStringLiteral("sorvane://auth/callback"))}, std::nullopt,
                                              std::nullopt, std::nullopt, std::nullopt, std::nullopt);
        std::optional<OidcRegistrationResponse> response;
        std::optional<OidcError> error;
        int calls = 0;
        OidcAuthorizationService::performRegistrationRequest(request, [&](auto answer, auto failure) {
            response = answer;
            error = failure;
            ++calls;
        });
        // QTRY_COMPARE keeps processing events until the callback has run once.
        QTRY_COMPARE(calls, 1);
        QCOMPARE(response.has_value(), domain.isEmpty());
        if (domain.isEmpty()) {
            QCOMPARE(response->clientID(), QStringLiteral("c1"));
            // Only the 201 row with a secret reaches this check, which keeps the secret out of the
            // description.
            if (response->clientSecret())
                QVERIFY(!response->description().contains(QStringLiteral("s3cret-value")));
            return;
        }
        QCOMPARE(error->domain, domain);
        QCOMPARE(error->code, code);
    }

    void endSessionRequests()
    {
        const auto request = OidcEndSessionRequest::create(configuration(), QStringLiteral("id.token.hint-value"),
                                                           QUrl(QStringLiteral("sorvane://auth/logout")),
                                                           OidcEndSessionRequest::Parameters{{"ui_locales", "en"}});
        QVERIFY(request);
        // The state is 43 unpadded base64url characters, which carry 32 bytes.
        QVERIFY(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{43}$")).match(*request->state()).hasMatch());
        const QUrl url = request->endSessionRequestURL();
        QCOMPARE(url.path(), QStringLiteral("/logout"));
        const OidcURLQueryComponent query(url);
        // The caller's parameters come first, then id_token_hint, post_logout_redirect_uri and
        // state. The endpoint's own query item x is not kept, as the next check confirms.
        QCOMPARE(query.parameters(), (QStringList{"ui_locales", "id_token_hint", "post_logout_redirect_uri", "state"}));
        QVERIFY(!query.valuesForParameter(QStringLiteral("x")));
        QVERIFY(!request->description().contains(QStringLiteral("id.token.hint-value")));
        // The scheme comes from the post-logout redirect URI.
        QCOMPARE(request->redirectScheme(), QStringLiteral("sorvane"));
        QCOMPARE(OidcEndSessionRequest::fromArchive(request->archive()), request);

        // The response takes its state from the parameters and keeps the rest as additional
        // parameters.
        const OidcEndSessionResponse response(*request, {{"state", *request->state()}, {"extra", "e"}});
        QCOMPARE(response.state(), request->state());
        QCOMPARE(response.additionalParameters(), (QVariantMap{{"extra", "e"}}));

        // A random source that always fails makes create return nothing, rather than a request
        // without a usable state.
        OidcTokenUtilities::setRandomSource([](unsigned char *, int) { return false; });
        QVERIFY(!OidcEndSessionRequest::create(configuration(), std::nullopt, QUrl(QStringLiteral("sorvane://x")),
                                               std::nullopt));
        // ignoreMessage both expects this critical message and keeps it from failing the test. The
        // test fails if the message is never logged.
        QTest::ignoreMessage(QtCriticalMsg, "The service configuration is missing an end_session_endpoint.");
        QVERIFY(!OidcEndSessionRequest::create(configuration(std::nullopt, std::nullopt), std::nullopt, std::nullopt,
                                               QStringLiteral("s"), std::nullopt));
    }
};

QTEST_GUILESS_MAIN(tst_OidcRegistrationRequest)
#include "tst_OidcRegistrationRequest.moc"
