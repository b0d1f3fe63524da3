// The client against the real OpenID provider. The test plays the browser: a network
// manager with a cookie jar follows the provider's redirects by hand up to the redirect
// URI, which goes to the loopback listener over HTTP or to the session as the app's
// "sorvane:" hand-over would.
#include "OidcAuthState.h"
#include "OidcAuthorizationService.h"
#include "OidcExternalUserAgentMac.h"
#include "OidcIDToken.h"
#include "OidcRedirectHTTPHandler.h"
#include "OidcURLSessionProvider.h"

#include "OidcPeer.h"

#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

namespace {
// Client identifier sent in every request here; the ID token's audience is expected to be exactly
// this one value.
const QString clientID = QStringLiteral("sorvane-test");
// A custom-scheme redirect can't be fetched over HTTP, so tests using it hand the final URL to the
// session with resumeExternalUserAgentFlowWithURL, as the app's routing would.
const QUrl appRedirect(QStringLiteral("sorvane://auth/callback"));
// Post-logout redirect for end-session; the returned Location is compared with it after its query
// is stripped.
const QUrl signedOutRedirect(QStringLiteral("sorvane://auth/signed-out"));

// Holds one callback's result. calls counts invocations, so waits can tell "not called yet" from
// "called with neither value nor error", and a second invocation would fail the comparisons with
// 1.
template<typename Value>
struct Outcome {
    std::optional<Value> value;
    std::optional<OidcError> error;
    int calls = 0;
};

// Text for failure messages; empty when there is no error.
QString why(const std::optional<OidcError> &error)
{
    return error ? error->description() : QString();
}

// Checking isFinished first matters because a spy made after the finished signal would never see
// it. The wait spins the event loop for up to 30 s; the reply is returned even on timeout, and the
// caller deletes it.
QNetworkReply *awaitReply(QNetworkReply *reply)
{
    if (!reply->isFinished())
        QSignalSpy(reply, &QNetworkReply::finished).wait(30000);
    return reply;
}

// Replaces every value of key with a single one. For example, "?state=a&x=1" with state set to
// "changed" becomes "?x=1&state=changed", because the old item is removed and the new one is
// appended last.
QUrl withQueryItem(QUrl url, const QString &key, const QString &value)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(key);
    query.addQueryItem(key, value);
    url.setQuery(query);
    return url;
}
} // namespace

class tst_OidcEndToEnd : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // QtTest runs this once before the test slots. Every test relies on m_configuration being set
    // here. m_session is installed as the library's network manager, so the finished handler below
    // counts its token endpoint calls.
    void initTestCase()
    {
        QVERIFY2(m_peer.start(), qPrintable(m_peer.errorText()));
        OidcURLSessionProvider::setSession(&m_session);
        // Counts each reply to a "/token" path; the refresh test compares the count before and
        // after to prove a single request.
        connect(&m_session, &QNetworkAccessManager::finished, this, [this](QNetworkReply *reply) {
            if (reply->url().path() == QLatin1String("/token"))
                ++m_tokenRequests;
        });
        // Instead of launching a browser, the opener records the URL and reports success. Tests
        // then read m_opened and drive the browser themselves.
        OidcExternalUserAgentMac::setOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });

        // Discovery of the provider's own issuer.
        auto outcome = std::make_shared<Outcome<OidcServiceConfiguration>>();
        // The shared_ptr captured by the callback keeps outcome alive even if the callback arrives
        // after this scope ends.
        OidcAuthorizationService::discoverServiceConfigurationForIssuer(m_peer.issuer(), [outcome](auto value, auto error) {
            outcome->value = value;
            outcome->error = error;
            ++outcome->calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 30000);
        QVERIFY2(outcome->value, qPrintable(why(outcome->error)));
        // Replaces the empty configuration the member was built with.
        m_configuration = *outcome->value;
        QCOMPARE(m_configuration.issuer(), m_peer.issuer());
        QCOMPARE(m_configuration.tokenEndpoint(), m_peer.url(QStringLiteral("/token")));
        QCOMPARE(m_configuration.registrationEndpoint(), m_peer.url(QStringLiteral("/reg")));
        QCOMPARE(m_configuration.endSessionEndpoint(), m_peer.url(QStringLiteral("/session/end")));
    }
    // Runs before each test. Clearing m_opened lets each test count only its own opened URLs. A
    // fresh cookie jar drops the peer's session cookies, so each sign-in starts without an
    // existing login.
    void init()
    {
        m_opened.clear();
        m_browser.setCookieJar(new QNetworkCookieJar);
    }
    void cleanup()
    {
        // Flows cancelled by destructors call back late; let them land now.
        QCoreApplication::processEvents();
    }
    // The opener captures this, so it is cleared before the test object goes away.
    void cleanupTestCase()
    {
        OidcExternalUserAgentMac::setOpener(nullptr);
    }

    // Runs the whole code flow through the handler's loopback HTTP listener instead of the app
    // redirect. Resolving the relative "callback" against the listener's base URL keeps its host
    // and port, which is why the redirect's port is later compared with base's.
    void codeWithPKCEThroughTheLoopbackListener()
    {
        OidcRedirectHTTPHandler handler;
        const auto base = handler.startHTTPListener();
        QVERIFY(base);
        const auto request = OidcAuthorizationRequest::create(
            m_configuration, clientID, {QStringLiteral("openid"), QStringLiteral("tolvern.account")},
            base->resolved(QUrl(QStringLiteral("callback"))), QStringLiteral("code"), std::nullopt);
        QVERIFY(request);
        auto outcome = std::make_shared<Outcome<OidcAuthorizationResponse>>();
        // Giving the listener the flow is what lets the browser's request to it resume the flow
        // and fire the callback below.
        handler.setCurrentAuthorizationFlow(OidcAuthorizationService::presentAuthorizationRequest(
            *request, [outcome](auto value, auto error) {
                outcome->value = value;
                outcome->error = error;
                ++outcome->calls;
            }));
        // Presenting the request opens exactly one URL; its query carries the PKCE challenge
        // method and the nonce.
        QCOMPARE(m_opened.size(), 1);
        const QUrlQuery sent(m_opened.first());
        QCOMPARE(sent.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
        QVERIFY(sent.hasQueryItem(QStringLiteral("nonce")));

        // Returns an invalid URL when the provider never redirects to the redirect URI; errorText
        // then says why.
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
        QVERIFY2(redirect.isValid(), qPrintable(m_peer.errorText()));
        QCOMPARE(redirect.port(), base->port());
        const QUrlQuery back(redirect);
        QCOMPARE(back.queryItemValue(QStringLiteral("state")), *request->state());
        // The issuer arrives percent-encoded as a query value, so it is fully decoded before being
        // compared as a URL.
        QCOMPARE(QUrl(back.queryItemValue(QStringLiteral("iss"), QUrl::FullyDecoded)), m_peer.issuer());

        // The browser's request reaches the listener and gets its page.
        QNetworkReply *page = awaitReply(m_browser.get(QNetworkRequest(redirect)));
        QCOMPARE(page->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        QVERIFY(page->readAll().contains("Authorization complete."));
        page->deleteLater();
        QTRY_COMPARE(outcome->calls, 1);
        QVERIFY2(outcome->value, qPrintable(why(outcome->error)));
        QVERIFY(outcome->value->authorizationCode());
        // After handing over one redirect the listener stops.
        QVERIFY(!handler.isListening());

        // The code exchange with its verifier, and the ID token checked against the nonce sent.
        const auto tokens = exchange(*outcome->value, outcome->value->tokenExchangeRequest());
        QVERIFY2(tokens.value, qPrintable(why(tokens.error)));
        QVERIFY(tokens.value->accessToken());
        const auto idToken = OidcIDToken::parse(*tokens.value->idToken());
        QVERIFY(idToken);
        QCOMPARE(idToken->issuer(), m_peer.issuer());
        QCOMPARE(idToken->audience(), QStringList{clientID});
        QCOMPARE(idToken->nonce(), request->nonce());
        QCOMPARE(idToken->subject(), QStringLiteral("tester"));
    }

    // Same code, grant type, redirect and scope as the real exchange, but with a newly generated
    // verifier. The provider must reject it as invalid_grant in the token domain.
    void aWrongVerifierIsRefused()
    {
        const auto response = signIn({QStringLiteral("openid")});
        QVERIFY(response.value);
        const OidcTokenRequest original = response.value->tokenExchangeRequest();
        const OidcTokenRequest wrong(m_configuration, original.grantType(), original.authorizationCode(),
                                     original.redirectURL(), clientID, std::nullopt, original.scope(), std::nullopt,
                                     OidcAuthorizationRequest::generateCodeVerifier());
        const auto tokens = exchange(*response.value, wrong);
        QVERIFY(!tokens.value);
        QCOMPARE(tokens.error->domain, OidcErrorDomain::oauthToken);
        QCOMPARE(tokens.error->code, int(OidcErrorCodeOAuth::invalidGrant));
    }

    // Three actions are queued while a refresh is forced. All three must be served by one token
    // request and receive the same new access token.
    void anAuthStateRefreshesOnceForAllWaitingActions()
    {
        // A refresh token needs "offline_access", which the provider grants on a consent prompt.
        auto presented = std::make_shared<std::pair<std::shared_ptr<OidcAuthState>, int>>();
        const auto request = OidcAuthorizationRequest::create(
            m_configuration, clientID, {QStringLiteral("openid"), QStringLiteral("offline_access")}, appRedirect,
            QStringLiteral("code"), OidcAuthorizationRequest::Parameters{{"prompt", "consent"}});
        QVERIFY(request);
        const auto session = OidcAuthState::authStateByPresentingAuthorizationRequest(
            *request, [presented](auto state, auto error) {
                presented->first = state;
                presented->second += error ? 0 : 1;
            });
        // last() is the URL opened by the presentation just above.
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.last());
        QVERIFY2(redirect.isValid(), qPrintable(m_peer.errorText()));
        QVERIFY(session->resumeExternalUserAgentFlowWithURL(redirect));
        QTRY_VERIFY_WITH_TIMEOUT(presented->first, 30000);
        OidcAuthState &state = *presented->first;
        QVERIFY(state.isAuthorized());
        const auto firstTokens = state.lastTokenResponse();
        QVERIFY(firstTokens && firstTokens->refreshToken());

        // Forces a refresh even though the tokens just received are still fresh.
        state.setNeedsTokenRefresh();
        const int before = m_tokenRequests;
        auto tokensSeen = std::make_shared<QList<std::optional<QString>>>();
        // All three actions are queued before any refresh reply can arrive, because none is
        // delivered until the event loop runs.
        for (int i = 0; i < 3; ++i)
            state.performActionWithFreshTokens([tokensSeen](auto access, auto, auto) { tokensSeen->append(access); });
        QTRY_COMPARE_WITH_TIMEOUT(tokensSeen->size(), 3, 30000);
        QCOMPARE(m_tokenRequests - before, 1);
        QVERIFY(tokensSeen->first());
        QVERIFY(tokensSeen->first() != firstTokens->accessToken());
        // A count of 3 for the first value means all three actions got the identical token.
        QCOMPARE(tokensSeen->count(tokensSeen->first()), 3);

        // The first refresh token was rotated away: offering it again is refused, and
        // that state is no longer authorized.
        OidcAuthState stale(state.lastAuthorizationResponse(), firstTokens);
        QSignalSpy refused(&stale, &OidcAuthState::authorizationErrorEncountered);
        stale.setNeedsTokenRefresh();
        auto failure = std::make_shared<std::optional<OidcError>>();
        stale.performActionWithFreshTokens([failure](auto, auto, auto error) { *failure = error; });
        QTRY_VERIFY_WITH_TIMEOUT(failure->has_value(), 30000);
        QCOMPARE((*failure)->domain, OidcErrorDomain::oauthToken);
        QCOMPARE((*failure)->code, int(OidcErrorCodeOAuth::invalidGrant));
        QVERIFY(!stale.isAuthorized());
        QCOMPARE(refused.size(), 1);
    }

    // An empty domain means registration must succeed; a code of 0 means the code is not checked.
    // The relative "callback" redirect makes the request metadata invalid.
    void registration_data()
    {
        QTest::addColumn<QString>("initialAccessToken");
        QTest::addColumn<QString>("redirect");
        QTest::addColumn<QString>("domain"); // empty: registered
        QTest::addColumn<int>("code");
        QTest::newRow("registered") << "sorvane-initial-access-token" << "sorvane://auth/callback" << "" << 0;
        QTest::newRow("wrong token") << "not-the-token" << "sorvane://auth/callback" << OidcErrorDomain::general
                                     << int(OidcErrorCode::serverError);
        QTest::newRow("bad metadata") << "sorvane-initial-access-token" << "callback" << OidcErrorDomain::oauthRegistration
                                      << 0;
    }
    void registration()
    {
        QFETCH(QString, initialAccessToken);
        QFETCH(QString, redirect);
        QFETCH(QString, domain);
        QFETCH(int, code);
        // Requests a public client: "none" as the token endpoint auth method, a code response type
        // and an authorization_code grant.
        const OidcRegistrationRequest request(m_configuration, {QUrl(redirect)}, QStringList{QStringLiteral("code")},
                                              QStringList{QStringLiteral("authorization_code")}, std::nullopt,
                                              QStringLiteral("none"), initialAccessToken, std::nullopt);
        auto outcome = std::make_shared<Outcome<OidcRegistrationResponse>>();
        OidcAuthorizationService::performRegistrationRequest(request, [outcome](auto value, auto error) {
            outcome->value = value;
            outcome->error = error;
            ++outcome->calls;
        });
        QTRY_COMPARE_WITH_TIMEOUT(outcome->calls, 1, 30000);
        if (domain.isEmpty()) {
            QVERIFY2(outcome->value, qPrintable(why(outcome->error)));
            QVERIFY(outcome->value->clientID());
            QVERIFY(outcome->value->registrationAccessToken());
            QCOMPARE(outcome->value->tokenEndpointAuthenticationMethod(), QStringLiteral("none"));
            return;
        }
        QVERIFY(!outcome->value);
        QCOMPARE(outcome->error->domain, domain);
        if (code)
            QCOMPARE(outcome->error->code, code);
        // Whatever the failure, the initial access token must not appear in the error text.
        QVERIFY(!outcome->error->description().contains(initialAccessToken));
    }

    void endSessionThroughTheLogoutForm_data()
    {
        QTest::addColumn<bool>("changeState");
        QTest::newRow("its state") << false;
        QTest::newRow("a changed state") << true;
    }
    // Signs in, then ends the session with the ID token. The browser submits the provider's
    // confirmation form, and the redirect back is handed to the session, either as returned or
    // with its state altered.
    void endSessionThroughTheLogoutForm()
    {
        QFETCH(bool, changeState);
        const auto signedIn = signIn({QStringLiteral("openid")});
        QVERIFY(signedIn.value);
        const auto tokens = exchange(*signedIn.value, signedIn.value->tokenExchangeRequest());
        QVERIFY(tokens.value && tokens.value->idToken());

        const auto request = OidcEndSessionRequest::create(m_configuration, tokens.value->idToken(), signedOutRedirect,
                                                           std::nullopt);
        // create must have generated a state; it is compared with the one that comes back.
        QVERIFY(request && request->state());
        auto outcome = std::make_shared<Outcome<OidcEndSessionResponse>>();
        const auto session = OidcAuthorizationService::presentEndSessionRequest(
            *request, std::make_shared<OidcExternalUserAgentMac>(), [outcome](auto value, auto error) {
                outcome->value = value;
                outcome->error = error;
                ++outcome->calls;
            });
        QCOMPARE(m_opened.size(), 2);

        // The provider asks the user to confirm with a form; the browser submits it.
        QNetworkReply *form = awaitReply(m_browser.get(QNetworkRequest(m_opened.last())));
        const QString page = QString::fromUtf8(form->readAll());
        form->deleteLater();
        QVERIFY2(page.contains(QStringLiteral("op.logoutForm")), qPrintable(page.left(500)));
        // The xsrf value and the first form action are scraped from the page; they are needed to
        // post the confirmation.
        const auto xsrf = QRegularExpression(QStringLiteral("name=\"xsrf\" value=\"([^\"]+)\"")).match(page);
        const auto action = QRegularExpression(QStringLiteral("action=\"([^\"]+)\"")).match(page);
        QVERIFY(xsrf.hasMatch() && action.hasMatch());
        // Resolving against the end-session URL lets a relative form action work.
        QNetworkRequest confirm(m_opened.last().resolved(QUrl(action.captured(1))));
        confirm.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        // The reply redirects to the custom-scheme URL, which can't be fetched; manual policy
        // leaves the Location header to be read.
        confirm.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *confirmed =
            awaitReply(m_browser.post(confirm, "xsrf=" + QUrl::toPercentEncoding(xsrf.captured(1)) + "&logout=yes"));
        QUrl redirect = QUrl::fromEncoded(confirmed->rawHeader("Location"));
        confirmed->deleteLater();
        QCOMPARE(redirect.adjusted(QUrl::RemoveQuery), signedOutRedirect);
        QCOMPARE(QUrlQuery(redirect).queryItemValue(QStringLiteral("state")), *request->state());

        if (changeState)
            redirect = withQueryItem(redirect, QStringLiteral("state"), QStringLiteral("changed"));
        // Resuming succeeds even with a changed state; the mismatch is reported only through the
        // callback.
        QVERIFY(session->resumeExternalUserAgentFlowWithURL(redirect));
        QTRY_COMPARE(outcome->calls, 1);
        if (!changeState) {
            QVERIFY(outcome->value);
            QCOMPARE(outcome->value->state(), request->state());
            return;
        }
        // A sign-out that comes back with another state has failed.
        QVERIFY(!outcome->value);
        QCOMPARE(outcome->error->domain, OidcErrorDomain::oauthAuthorization);
        QCOMPARE(outcome->error->code, int(OidcErrorCodeOAuth::clientError));
    }

    // denyNext makes the peer refuse the next sign-in. The error text joins the OAuth error and
    // its description with ": ".
    void aDeniedSignIn()
    {
        QVERIFY2(m_peer.denyNext(), qPrintable(m_peer.errorText()));
        const auto response = signIn({QStringLiteral("openid")});
        QVERIFY(!response.value);
        QCOMPARE(response.error->domain, OidcErrorDomain::oauthAuthorization);
        QCOMPARE(response.error->code, int(OidcErrorCodeOAuth::accessDenied));
        QCOMPARE(response.error->description(), QStringLiteral("access_denied: End-User denied the request"));
    }

private:
    // A sign-in with the app's redirect, handed back as the app's routing would.
    Outcome<OidcAuthorizationResponse> signIn(const QStringList &scopes)
    {
        const auto request = OidcAuthorizationRequest::create(m_configuration, clientID, scopes, appRedirect,
                                                              QStringLiteral("code"), std::nullopt);
        auto outcome = std::make_shared<Outcome<OidcAuthorizationResponse>>();
        const auto session = OidcAuthorizationService::presentAuthorizationRequest(
            *request, [outcome](auto value, auto error) {
                outcome->value = value;
                outcome->error = error;
                ++outcome->calls;
            });
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.last());
        // resume is attempted only with a valid redirect, thanks to the short-circuit.
        if (!redirect.isValid() || !session->resumeExternalUserAgentFlowWithURL(redirect))
            qWarning() << "no redirect back:" << m_peer.errorText();
        // qWaitFor keeps processing events until the callback has run or 30 s pass.
        if (!QTest::qWaitFor([&outcome] { return outcome->calls > 0; }, 30000))
            qWarning() << "no callback";
        return *outcome;
    }

    Outcome<OidcTokenResponse> exchange(const OidcAuthorizationResponse &authorization, const OidcTokenRequest &request)
    {
        auto outcome = std::make_shared<Outcome<OidcTokenResponse>>();
        // The token request is sent together with the authorization response it came from.
        OidcAuthorizationService::performTokenRequest(request, authorization, [outcome](auto value, auto error) {
            outcome->value = value;
            outcome->error = error;
            ++outcome->calls;
        });
        if (!QTest::qWaitFor([&outcome] { return outcome->calls > 0; }, 30000))
            qWarning() << "no callback";
        return *outcome;
    }

    // The OpenID provider the tests run against; every endpoint URL is compared against its URLs.
    OidcPeer m_peer;
    // The library's own network manager, counted for token requests.
    QNetworkAccessManager m_session;
    // The test's browser; its cookie jar is replaced before each test.
    QNetworkAccessManager m_browser;
    // Overwritten by discovery in initTestCase before any test slot uses it.
    OidcServiceConfiguration m_configuration{QUrl(), QUrl()};
    // Every URL passed to the opener, in order.
    QList<QUrl> m_opened;
    int m_tokenRequests = 0;
};

// Runs with a QCoreApplication; no GUI is needed.
QTEST_GUILESS_MAIN(tst_OidcEndToEnd)
#include "tst_OidcEndToEnd.moc"
