/*
 * Tests authorization and end-session flows through OidcAuthorizationService, with the browser
 * opener and window raiser of OidcExternalUserAgentMac swapped for recorders in init and reset in
 * cleanup. The recorders let a test count the URLs opened and the windows raised, and make the
 * opener refuse. The cases cover how a redirect URL is matched against the registered one, and how
 * a redirect's state and issuer decide between ignoring it, a response and an error. They also
 * check that cancelling or a refusing browser ends a flow with exactly one callback, that an agent
 * runs one flow at a time, and how end-session redirects compare states.
 */
#include "OidcAuthorizationService.h"
#include "OidcExternalUserAgentMac.h"

#include <QCoreApplication>
#include <QTest>

namespace {
OidcAuthorizationRequest request(const std::optional<QString> &state = QStringLiteral("state-0123456789"))
{
    const OidcServiceConfiguration configuration(QUrl(QStringLiteral("https://auth.example/authorize")),
                                                 QUrl(QStringLiteral("https://auth.example/token")),
                                                 QUrl(QStringLiteral("https://auth.example")));
    return *OidcAuthorizationRequest::create(configuration, QStringLiteral("sorvane"), std::nullopt,
                                             QStringLiteral("openid"), QUrl(QStringLiteral("sorvane://auth/callback")),
                                             QStringLiteral("code"), state, QStringLiteral("nonce"),
                                             QStringLiteral("verifier"), QStringLiteral("challenge"),
                                             QStringLiteral("S256"), std::nullopt);
}

// One flow's callback result; calls shows whether a flow ended more than once.
struct Outcome {
    std::optional<OidcAuthorizationResponse> response;
    std::optional<OidcError> error;
    int calls = 0;
};
} // namespace

class tst_OidcAuthorizationSession : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The opener records each URL and returns m_openerAnswers, which it reads at call time, so a
    // test may set it to false after init and the next opening is refused. The raiser records each
    // window handed to it.
    void init()
    {
        m_opened.clear();
        m_raised.clear();
        OidcExternalUserAgentMac::setOpener([this](const QUrl &url) {
            m_opened.append(url);
            return m_openerAnswers;
        });
        OidcExternalUserAgentMac::setWindowRaiser([this](QObject *window) { m_raised.append(window); });
        m_openerAnswers = true;
    }
    // The recorders capture this, so they are reset to keep a later test from calling into this
    // fixture.
    void cleanup()
    {
        OidcExternalUserAgentMac::setOpener(nullptr);
        OidcExternalUserAgentMac::setWindowRaiser(nullptr);
    }

    void redirectMatching_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("matches");
        // The scheme compares without regard to case and dot segments are resolved, but the path
        // is case-sensitive, and any other host, port, user info or scheme fails to match.
        QTest::newRow("same") << "sorvane://auth/callback" << true;
        QTest::newRow("with a query") << "sorvane://auth/callback?code=x&state=y" << true;
        QTest::newRow("scheme in capitals") << "SORVANE://auth/callback" << true;
        QTest::newRow("dot segments") << "sorvane://auth/x/../callback" << true;
        QTest::newRow("other path") << "sorvane://auth/callbacks" << false;
        QTest::newRow("path in capitals") << "sorvane://auth/Callback" << false;
        QTest::newRow("other host") << "sorvane://evil/callback" << false;
        QTest::newRow("a port") << "sorvane://auth:1/callback" << false;
        QTest::newRow("a user") << "sorvane://me@auth/callback" << false;
        QTest::newRow("other scheme") << "https://auth/callback" << false;
    }
    void redirectMatching()
    {
        QFETCH(QString, url);
        QFETCH(bool, matches);
        QCOMPARE(OidcAuthorizationSession::URLMatchesRedirectionURL(QUrl(url), QUrl("sorvane://auth/callback")), matches);
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("domain"); // empty: a response, or ignored
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::addColumn<bool>("ignored");
        // A redirect carrying this request's state ends as a response with a code.
        QTest::newRow("code") << "code=c0de-0123456789&state=state-0123456789" << "" << 0 << "" << false;
        QTest::newRow("same issuer") << "code=c&state=state-0123456789&iss=https%3A%2F%2Fauth.example%2F" << ""
                                     << 0 << "" << false;
        // A denial is reported in the oauthAuthorization domain, its text being the error name and
        // description joined by ": ".
        QTest::newRow("denied") << "error=access_denied&error_description=End-User+denied+the+request"
                                   "&state=state-0123456789"
                                << OidcErrorDomain::oauthAuthorization << -4
                                << "access_denied: End-User denied the request" << false;
        // An error name the code does not recognise still ends the flow, with -61440 and just the
        // name as text.
        QTest::newRow("unknown error") << "error=odd&state=state-0123456789" << OidcErrorDomain::oauthAuthorization
                                       << -61440 << "odd" << false;
        // An issuer other than the configured one fails in the general domain, even with a valid
        // code and state.
        QTest::newRow("other issuer") << "code=c0de-0123456789&state=state-0123456789&iss=https%3A%2F%2Fevil.example"
                                      << OidcErrorDomain::general << -15 << "Issuer mismatch" << false;
        // Even an error redirect is reported as the issuer mismatch when it comes from another
        // issuer.
        QTest::newRow("an error from another issuer")
            << "error=access_denied&error_description=Call+555-0100&state=state-0123456789"
               "&iss=https%3A%2F%2Fevil.example"
            << OidcErrorDomain::general << -15 << "Issuer mismatch" << false;
        // Without this request's state a redirect is not this flow's, whatever it says.
        QTest::newRow("code, another state") << "code=c0de-0123456789&state=other-state-value" << "" << 0 << ""
                                             << true;
        QTest::newRow("code, no state") << "code=c0de-0123456789" << "" << 0 << "" << true;
        QTest::newRow("error, no state") << "error=access_denied&error_description=Call+support+at+555-0100" << ""
                                         << 0 << "" << true;
        QTest::newRow("error, another state") << "error=access_denied&state=other-state-value" << "" << 0 << ""
                                              << true;
        // Two state parameters are treated like a wrong state, and the redirect is ignored.
        QTest::newRow("state twice") << "code=c0de-0123456789&state=state-0123456789&state=other-state-value" << ""
                                     << 0 << "" << true;
    }
    void redirects()
    {
        QFETCH(QString, query);
        QFETCH(QString, domain);
        QFETCH(int, code);
        QFETCH(QString, description);
        QFETCH(bool, ignored);

        QObject window;
        Outcome outcome;
        // A window is passed so that ending the flow raises it; the ignored rows check that
        // nothing raises it early.
        const auto session = OidcAuthorizationService::presentAuthorizationRequest(
            request(), &window, [&outcome](auto response, auto error) {
                outcome.response = response;
                outcome.error = error;
                ++outcome.calls;
            });
        QCOMPARE(m_opened.size(), 1);
        // Exactly one URL is opened, the authorize endpoint with the request's query.
        QCOMPARE(m_opened.first().adjusted(QUrl::RemoveQuery), QUrl("https://auth.example/authorize"));
        // Not this flow's: ignored, the flow stays open.
        QVERIFY(!session->resumeExternalUserAgentFlowWithURL(QUrl("sorvane://auth/other?" + query)));
        QVERIFY(!session->isFinished());
        if (ignored) {
            // resume returns false for a redirect that is not this flow's, queues no callback and
            // raises no window.
            QVERIFY(!session->resumeExternalUserAgentFlowWithURL(QUrl("sorvane://auth/callback?" + query)));
            QCoreApplication::processEvents(); // a callback would be queued
            QCOMPARE(outcome.calls, 0);
            QVERIFY(!session->isFinished());
            QVERIFY(m_raised.isEmpty());
            // Its own redirect still ends it.
            QVERIFY(session->resumeExternalUserAgentFlowWithURL(
                QUrl("sorvane://auth/callback?code=c0de&state=state-0123456789")));
            QTRY_COMPARE(outcome.calls, 1);
            QVERIFY(outcome.response);
            QCOMPARE(outcome.response->authorizationCode(), QStringLiteral("c0de"));
            return;
        }
        QVERIFY(session->resumeExternalUserAgentFlowWithURL(QUrl("sorvane://auth/callback?" + query)));
        QTRY_COMPARE(outcome.calls, 1);
        // The window is raised once, when the flow ends.
        QCOMPARE(m_raised, QList<QObject *>{&window});
        // A response comes exactly when no error domain is expected.
        QCOMPARE(outcome.response.has_value(), domain.isEmpty());
        if (domain.isEmpty()) {
            QVERIFY(outcome.response->authorizationCode());
            return;
        }
        QCOMPARE(outcome.error->domain, domain);
        QCOMPARE(outcome.error->code, code);
        QVERIFY2(outcome.error->description().startsWith(description), qPrintable(outcome.error->description()));
        // The code never reaches any text of the error.
        QVERIFY(!outcome.error->description().contains(QStringLiteral("c0de-0123456789")));
    }

    void cancelEndsTheFlowOnce()
    {
        Outcome outcome;
        bool completed = false;
        const auto session =
            OidcAuthorizationService::presentAuthorizationRequest(request(), [&outcome](auto response, auto error) {
                outcome.response = response;
                outcome.error = error;
                ++outcome.calls;
            });
        // completed becomes true only if the flow's callback has already run when the cancel
        // completion fires, so this checks their order.
        session->cancel([&completed, &outcome] { completed = outcome.calls == 1; });
        // A second cancel on the finished flow adds no callback.
        session->cancel();
        QTRY_VERIFY(completed);
        QCOMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error->code, -3);
        QCOMPARE(outcome.error->description(), QStringLiteral("Authorization flow was cancelled."));
        // A redirect for a finished flow is the caller's mistake.
        QVERIFY_THROWS_EXCEPTION(OidcException,
                                 session->resumeExternalUserAgentFlowWithURL(QUrl("sorvane://auth/callback?code=c")));
    }

    void aRefusingBrowserFailsOnce()
    {
        // The opener now refuses, so presenting fails at once.
        m_openerAnswers = false;
        Outcome outcome;
        OidcAuthorizationService::presentAuthorizationRequest(request(), [&outcome](auto response, auto error) {
            outcome.response = response;
            outcome.error = error;
            ++outcome.calls;
        });
        QTRY_COMPARE(outcome.calls, 1);
        // A refused opening ends the flow with -10 and that text.
        QCOMPARE(outcome.error->code, -10);
        QCOMPARE(outcome.error->description(), QStringLiteral("Unable to open the browser."));
        QCoreApplication::processEvents(); // a second callback would be queued right behind the first
        QCOMPARE(outcome.calls, 1);
    }

    void anAgentServesOneFlowAtATime()
    {
        // One agent is shared by both sessions.
        auto agent = std::make_shared<OidcExternalUserAgentMac>();
        OidcAuthorizationSession first(request());
        OidcAuthorizationSession second(request());
        first.presentAuthorization(agent, [](auto, auto) {});
        QVERIFY(agent->isFlowInProgress());
        Outcome outcome;
        // While the first flow is open, the second fails with -9, and the opener is called only
        // for the first.
        second.presentAuthorization(agent, [&outcome](auto, auto error) {
            outcome.error = error;
            ++outcome.calls;
        });
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.error->code, -9);
        QCOMPARE(m_opened.size(), 1);
    }

    void endSessionFlows_data()
    {
        QTest::addColumn<bool>("generatedState");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("mismatch"); // the failure's text; empty: a response
        // A request without a state accepts a redirect without one.
        QTest::newRow("stateless pair") << false << "" << "";
        // SAME below is replaced with the request's generated state, so this redirect returns that
        // state exactly.
        QTest::newRow("same state") << true << "state=SAME" << "";
        // The expected text shows the first six characters of each state before "...[redacted]";
        // SHOWN is replaced with six of the generated state.
        QTest::newRow("other state")
            << true << "state=other-state-value"
            << "State mismatch, expecting SHOWN...[redacted] but got other-...[redacted] in authorization response";
        // A state was sent but none came back; the missing one is printed as "(null)".
        QTest::newRow("no state back") << true << ""
                                       << "State mismatch, expecting SHOWN...[redacted] but got (null) in authorization "
                                          "response";
        // The request had no state, so any state in the redirect is a mismatch, its value fully
        // redacted.
        QTest::newRow("a state the request never had")
            << false << "state=late" << "State mismatch, expecting (null) but got [redacted] in authorization response";
        // An error parameter alone does not fail an end-session flow.
        QTest::newRow("an error parameter is no error here") << false << "error=odd" << "";
    }
    void endSessionFlows()
    {
        QFETCH(bool, generatedState);
        QFETCH(QString, query);
        QFETCH(QString, mismatch);
        const OidcServiceConfiguration configuration(
            QUrl(QStringLiteral("https://auth.example/authorize")), QUrl(QStringLiteral("https://auth.example/token")),
            std::nullopt, std::nullopt, QUrl(QStringLiteral("https://auth.example/logout")));
        const QUrl back(QStringLiteral("sorvane://auth/logout"));
        // The shorter call generates a state; the extra std::nullopt leaves the request with none,
        // as the stateless rows need.
        const auto logout = generatedState
            ? OidcEndSessionRequest::create(configuration, QStringLiteral("hint"), back, std::nullopt)
            : OidcEndSessionRequest::create(configuration, QStringLiteral("hint"), back, std::nullopt, std::nullopt);
        QVERIFY(logout);
        query.replace(QStringLiteral("SAME"), logout->state().value_or(QString()));
        mismatch.replace(QStringLiteral("SHOWN"), logout->state().value_or(QString()).left(6));
        std::optional<OidcEndSessionResponse> response;
        std::optional<OidcError> error;
        int calls = 0;
        const auto session = OidcAuthorizationService::presentEndSessionRequest(
            *logout, std::make_shared<OidcExternalUserAgentMac>(), [&](auto answer, auto failure) {
                response = answer;
                error = failure;
                ++calls;
            });
        QCOMPARE(m_opened.size(), 1);
        // The authorization callback URL is not this flow's logout redirect, so it is refused and
        // the flow stays open.
        QVERIFY(!session->resumeExternalUserAgentFlowWithURL(QUrl(QStringLiteral("sorvane://auth/callback"))));
        QVERIFY(session->resumeExternalUserAgentFlowWithURL(QUrl(QStringLiteral("sorvane://auth/logout?") + query)));
        QTRY_COMPARE(calls, 1);
        if (mismatch.isEmpty()) {
            QVERIFY(response);
            QCOMPARE(error, std::nullopt);
        } else {
            // Another state ends the sign-out as a failure, with no response.
            QVERIFY(!response);
            QVERIFY(error);
            QCOMPARE(error->domain, OidcErrorDomain::oauthAuthorization);
            // A state mismatch fails in the oauthAuthorization domain with -61439 and no response.
            QCOMPARE(error->code, -61439);
            QVERIFY2(error->description().startsWith(mismatch), qPrintable(error->description()));
        }
        // Once the flow has ended, any further redirect throws.
        QVERIFY_THROWS_EXCEPTION(OidcException,
                                 session->resumeExternalUserAgentFlowWithURL(QUrl(QStringLiteral("sorvane://auth/logout"))));
    }

private:
    // URLs the replaced opener was asked to open, cleared in init.
    QList<QUrl> m_opened;
    // Windows the replaced raiser was given, cleared in init.
    QList<QObject *> m_raised;
    // What the opener returns; init sets it back to true.
    bool m_openerAnswers = true;
};

QTEST_GUILESS_MAIN(tst_OidcAuthorizationSession)
#include "tst_OidcAuthorizationSession.moc"
