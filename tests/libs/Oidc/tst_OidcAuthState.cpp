/*
 * Exercises OidcAuthState against a local HttpPeer that serves the token endpoint, reached through
 * a QNetworkAccessManager that init hands to OidcURLSessionProvider. The helpers build one fixed
 * authorization response whose token endpoint is the peer's URL, and token responses from plain
 * parameter maps. With them each test can start a state with chosen tokens and expiry and watch
 * what reaches the peer. The tests cover when performActionWithFreshTokens refreshes, that actions
 * queued during a refresh share it, how refresh failures are sorted into signals, how updates and
 * archives carry tokens, and the whole present-and-redirect path with the browser opener replaced.
 */
#include "OidcAuthState.h"
#include "OidcExternalUserAgentMac.h"
#include "OidcURLSessionProvider.h"

#include "HttpPeer.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

#include <limits>
#include <memory>

namespace {
// Builds a request with a fixed client, scope "openid", redirect, state "st" and code verifier,
// then a response carrying a code and that same state. Only the token endpoint varies, so each
// test points refreshes at its own peer.
OidcAuthorizationResponse authorization(const QUrl &tokenEndpoint)
{
    const OidcServiceConfiguration configuration(QUrl(QStringLiteral("https://auth.example/authorize")), tokenEndpoint);
    const auto request = OidcAuthorizationRequest::create(
        configuration, QStringLiteral("sorvane"), std::nullopt, QStringLiteral("openid"),
        QUrl(QStringLiteral("sorvane://auth/callback")), QStringLiteral("code"), QStringLiteral("st"), std::nullopt,
        QStringLiteral("verifier"), std::nullopt, std::nullopt, std::nullopt);
    return OidcAuthorizationResponse(*request, {{"code", "c0de"}, {"state", "st"}});
}

// Ties the token response to the exchange request derived from the authorization; the map plays
// the server's JSON fields, so "expires_in" and "refresh_token" here decide the state's expiry and
// refresh token.
OidcTokenResponse tokens(const OidcAuthorizationResponse &authorization, const QVariantMap &parameters)
{
    return OidcTokenResponse(authorization.tokenExchangeRequest(), parameters);
}

// What one performActionWithFreshTokens callback received; the ID token argument is not kept.
struct Call {
    std::optional<QString> accessToken;
    std::optional<OidcError> error;
};
} // namespace

class tst_OidcAuthState : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Every test gets a fresh peer and session. The provider is given a raw pointer, so m_session
    // has to stay alive while any request made through it runs; it is replaced only at the next
    // init.
    void init()
    {
        m_peer = std::make_unique<HttpPeer>();
        m_session = std::make_unique<QNetworkAccessManager>();
        OidcURLSessionProvider::setSession(m_session.get());
    }

    void freshness_data()
    {
        QTest::addColumn<QVariant>("expiresIn"); // invalid: no expiry
        QTest::addColumn<bool>("markedStale");
        QTest::addColumn<bool>("fresh");
        // 3600 s ahead is used as is, but 60 s ahead already counts as due, so the refresh margin
        // lies between the two. With no expires_in there is no expiry and no refresh, and
        // setNeedsTokenRefresh forces one even an hour ahead.
        QTest::newRow("an hour ahead") << QVariant(3600) << false << true;
        QTest::newRow("60 s ahead") << QVariant(60) << false << false;
        QTest::newRow("no expiry") << QVariant() << false << true;
        QTest::newRow("marked stale") << QVariant(3600) << true << false;
    }
    void freshness()
    {
        QFETCH(QVariant, expiresIn);
        QFETCH(bool, markedStale);
        QFETCH(bool, fresh);
        // The peer answers any refresh with access token "new", so "old" in the callback means no
        // refresh, and the request count must then be zero.
        m_peer->route("/token", {200, "{\"access_token\":\"new\",\"expires_in\":3600}"}, "POST");
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        QVariantMap parameters{{"access_token", "old"}, {"refresh_token", "rt"}};
        if (expiresIn.isValid())
            parameters.insert("expires_in", expiresIn);
        OidcAuthState state(auth, tokens(auth, parameters));
        if (markedStale)
            state.setNeedsTokenRefresh();
        std::optional<Call> call;
        state.performActionWithFreshTokens([&call](auto access, auto, auto error) { call = Call{access, error}; });
        QTRY_VERIFY(call);
        QCOMPARE(call->accessToken, fresh ? QStringLiteral("old") : QStringLiteral("new"));
        QCOMPARE(m_peer->requests().size(), fresh ? 0 : 1);
        // Whether or not a refresh ran, none is pending afterwards, so a forced refresh is cleared
        // once it succeeds.
        QVERIFY(!state.needsTokenRefresh());
    }

    void actionsDuringARefreshShareIt()
    {
        m_peer->route("/token", {200, "{\"access_token\":\"new\",\"refresh_token\":\"rt2\",\"expires_in\":3600}"}, "POST");
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        // expires_in 0 makes the token due at once, so the first action starts a refresh.
        OidcAuthState state(auth, tokens(auth, {{"access_token", "old"}, {"expires_in", 0}, {"refresh_token", "rt"}}));
        QList<Call> calls;
        // All three actions are queued before the peer can reply; the checks below expect a single
        // request, with every callback getting the new token and no error.
        for (int i = 0; i < 3; ++i)
            state.performActionWithFreshTokens([&calls](auto access, auto, auto error) { calls.append({access, error}); });
        QTRY_COMPARE(calls.size(), 3);
        QCOMPARE(m_peer->requests().size(), 1);
        // The refresh body is form-encoded and has to carry the refresh token held before the
        // refresh, not the one the reply brings.
        QCOMPARE(QUrlQuery(QString::fromUtf8(m_peer->requests().first().body)).queryItemValue("refresh_token"),
                 QStringLiteral("rt"));
        for (const Call &call : calls) {
            QCOMPARE(call.accessToken, QStringLiteral("new"));
            QVERIFY(!call.error);
        }
        // The reply's refresh token replaces "rt" once the refresh succeeds.
        QCOMPARE(state.refreshToken(), QStringLiteral("rt2"));
    }

    void refreshFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::addColumn<bool>("authorizedAfter");
        // A spent refresh token ends the authorization: the state stops being authorized and emits
        // authorizationErrorEncountered once. A server failure instead leaves it authorized and
        // emits transientErrorEncountered. The codes are the ones the state reports.
        QTest::newRow("spent refresh token") << 400 << QByteArray("{\"error\":\"invalid_grant\"}") << -10 << false;
        QTest::newRow("server down") << 500 << QByteArray("down") << -6 << true;
    }
    void refreshFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        QFETCH(bool, authorizedAfter);
        m_peer->route("/token", {status, body}, "POST");
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        OidcAuthState state(auth, tokens(auth, {{"access_token", "old"}, {"expires_in", 0}, {"refresh_token", "rt"}}));
        QSignalSpy authorizationErrors(&state, &OidcAuthState::authorizationErrorEncountered);
        QSignalSpy transientErrors(&state, &OidcAuthState::transientErrorEncountered);
        std::optional<Call> call;
        state.performActionWithFreshTokens([&call](auto access, auto, auto error) { call = Call{access, error}; });
        QTRY_VERIFY(call);
        QVERIFY(call->error);
        QCOMPARE(call->error->code, code);
        QCOMPARE(state.isAuthorized(), authorizedAfter);
        QCOMPARE(authorizationErrors.size(), authorizedAfter ? 0 : 1);
        QCOMPARE(transientErrors.size(), authorizedAfter ? 1 : 0);
    }

    void withoutARefreshTokenNothingIsSent()
    {
        // No route is set on the peer, so any request sent would show up in requests().
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        // Expired and without a refresh token.
        OidcAuthState state(auth, tokens(auth, {{"access_token", "old"}, {"expires_in", 0}}));
        std::optional<Call> call;
        state.performActionWithFreshTokens([&call](auto access, auto, auto error) { call = Call{access, error}; });
        QTRY_VERIFY(call);
        // The action fails with -11 and that exact text, and nothing is sent.
        QCOMPARE(call->error->code, -11);
        QCOMPARE(call->error->description(), QStringLiteral("Unable to refresh expired token without a refresh token."));
        QVERIFY(m_peer->requests().isEmpty());
        // Building the refresh request directly throws instead of returning one.
        QVERIFY_THROWS_EXCEPTION(OidcException, state.tokenRefreshRequest());
    }

    void updates()
    {
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        // Built from the authorization alone, with no token response yet.
        OidcAuthState state(auth);
        QSignalSpy changes(&state, &OidcAuthState::stateChanged);
        QCOMPARE(state.scope(), QStringLiteral("openid")); // the request's, the response having none
        // Each token update here emits stateChanged once; the error update below emits none, which
        // is why two changes are expected.
        state.updateWithTokenResponse(tokens(auth, {{"access_token", "a1"}, {"refresh_token", "r1"}}), std::nullopt);
        // A response without a refresh token keeps the old one.
        state.updateWithTokenResponse(tokens(auth, {{"access_token", "a2"}, {"scope", "openid email"}}), std::nullopt);
        QCOMPARE(state.refreshToken(), QStringLiteral("r1"));
        QCOMPARE(state.scope(), QStringLiteral("openid email"));
        QCOMPARE(state.accessToken(), QStringLiteral("a2"));
        // Errors of another domain change nothing.
        OidcError network;
        // A general-domain error is not read as an authorization failure, so the state stays
        // authorized.
        network.domain = OidcErrorDomain::general;
        network.code = -5;
        state.updateWithTokenResponse(std::nullopt, network);
        QVERIFY(state.isAuthorized());
        QCOMPARE(changes.size(), 2);

        // The archive round trip keeps both the access and the refresh token.
        const QJsonObject archive = state.archive();
        std::unique_ptr<OidcAuthState> restored(OidcAuthState::fromArchive(archive));
        QCOMPARE(restored->accessToken(), QStringLiteral("a2"));
        QCOMPARE(restored->refreshToken(), QStringLiteral("r1"));
        // The readable description must not quote the refresh token's value.
        QVERIFY(!state.description().contains(QStringLiteral("\"r1\"")));

        OidcError denied;
        denied.domain = OidcErrorDomain::oauthAuthorization;
        denied.code = -4;
        // An error in the oauthAuthorization domain drops the authorization and the access token
        // along with it.
        state.updateWithAuthorizationResponse(std::nullopt, denied);
        QVERIFY(!state.isAuthorized());
        QVERIFY(!state.accessToken());
        // A fresh authorization response clears the error and the old tokens.
        state.updateWithAuthorizationResponse(auth, std::nullopt);
        QVERIFY(!state.authorizationError());
        QVERIFY(!state.refreshToken());
        QVERIFY(!state.lastTokenResponse());
    }

    // The saved state is a file: an expiry in it that no date holds reads as none,
    // whatever the number would wrap to as an integer; the tokens themselves stay.
    void aStoredExpiryNoDateHoldsReadsAsNone_data()
    {
        // Each value lies outside what a date can hold when read as milliseconds, whether huge,
        // hugely negative or the largest qint64.
        QTest::addColumn<QJsonValue>("stored");
        QTest::newRow("1e300 ms") << QJsonValue(1e300);
        QTest::newRow("-1e300 ms") << QJsonValue(-1e300);
        QTest::newRow("the largest integer") << QJsonValue(std::numeric_limits<qint64>::max());
    }
    void aStoredExpiryNoDateHoldsReadsAsNone()
    {
        QFETCH(QJsonValue, stored);
        const OidcAuthorizationResponse auth = authorization(m_peer->url(QStringLiteral("/token")));
        const OidcAuthState state(auth, tokens(auth, {{"access_token", "a1"}, {"expires_in", 3600}}));
        QJsonObject archive = state.archive();
        QJsonObject token = archive.value("lastTokenResponse").toObject();
        // The archive stores the expiry as a JSON number, so swapping in another number keeps the
        // shape the reader expects.
        QVERIFY(token.value("expires_in").isDouble());
        token.insert("expires_in", stored);
        archive.insert("lastTokenResponse", token);
        // Round-trips through JSON text, the way a saved file is read back.
        const QByteArray file = QJsonDocument(archive).toJson();
        std::unique_ptr<OidcAuthState> restored(OidcAuthState::fromArchive(QJsonDocument::fromJson(file).object()));
        QCOMPARE(restored->accessToken(), QStringLiteral("a1"));
        // The token survives but the expiry reads as absent rather than as some wrapped date.
        QVERIFY(!restored->accessTokenExpirationDate());
    }

    void presentingRoad_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("code"); // 0: an authorized state
        // A code leads to a token exchange and an authorized state; a redirect with no code fails
        // with -8 and a denial with -4, in both cases before any token request.
        QTest::newRow("code") << "code=c0de&state=st" << 0;
        QTest::newRow("no code") << "state=st" << -8;
        QTest::newRow("denied") << "error=access_denied&state=st" << -4;
    }
    void presentingRoad()
    {
        QFETCH(QString, query);
        QFETCH(int, code);
        m_peer->route("/token", {200, "{\"access_token\":\"at\",\"refresh_token\":\"rt\"}"}, "POST");
        // The opener reports success without opening anything; it is reset to nullptr once the
        // callback has run.
        OidcExternalUserAgentMac::setOpener([](const QUrl &) { return true; });
        const OidcAuthorizationRequest request = authorization(m_peer->url(QStringLiteral("/token"))).request();
        std::shared_ptr<OidcAuthState> state;
        std::optional<OidcError> error;
        int calls = 0;
        const auto session = OidcAuthState::authStateByPresentingAuthorizationRequest(
            request, [&](std::shared_ptr<OidcAuthState> made, std::optional<OidcError> failure) {
                state = made;
                error = failure;
                ++calls;
            });
        // The redirect is handed to the session directly, as the browser's return would be.
        QVERIFY(session->resumeExternalUserAgentFlowWithURL(QUrl("sorvane://auth/callback?" + query)));
        QTRY_COMPARE(calls, 1);
        OidcExternalUserAgentMac::setOpener(nullptr);
        // A state is made only on success; failures carry an error instead.
        QCOMPARE(bool(state), code == 0);
        if (code == 0) {
            QCOMPARE(state->accessToken(), QStringLiteral("at"));
            QCOMPARE(state->refreshToken(), QStringLiteral("rt"));
            return;
        }
        QCOMPARE(error->code, code);
        if (code == -8)
            QCOMPARE(error->description(), QStringLiteral("Authorization response has no code."));
        // A failed flow never reached the token endpoint.
        QVERIFY(m_peer->requests().isEmpty());
    }

private:
    // Recreated in init for every test.
    std::unique_ptr<HttpPeer> m_peer;
    // Owned here because OidcURLSessionProvider is only given its pointer.
    std::unique_ptr<QNetworkAccessManager> m_session;
};

QTEST_GUILESS_MAIN(tst_OidcAuthState)
#include "tst_OidcAuthState.moc"
