// The web sign-in driver against the real OpenID provider with the app's "sorvane:"
// redirect. The test is the browser: it takes the URL the driver opens, follows the
// provider's redirects with a cookie jar and hands the redirect back as the app would.
#include "signin/OAuthDriver.h"

#include "OidcAuthorizationService.h"
#include "OidcExternalUserAgentMac.h"
#include "OidcTokenUtilities.h"

#include "../AwaitTask.h"
#include "../BrowserStandIn.h"
#include "OidcPeer.h"

#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QTest>
#include <QUrlQuery>

namespace {
using Hint = OAuthDriver::ProviderHint;
using Result = OAuthDriver::AuthorizationResult;

// One call of the config's log callback, kept so tests can check the level, event name and fields
// of everything the driver logged.
struct LogEntry {
    TolvernLogLevel level;
    QString event;
    TolvernLogFields fields;
};

// Error domain the driver reports in the log fields when an attempt ends as cancelled, as
// endsAsCancelled compares.
const QString generalDomain = QStringLiteral("dev.tolvern.oidc.general");

// Returns a copy of url in which key has exactly one value: old items of that key are removed
// first, so the result never carries two. Used to forge a state or iss on an otherwise real
// redirect.
QUrl withQueryItem(QUrl url, const QString &key, const QString &value)
{
    QUrlQuery query(url);
    query.removeAllQueryItems(key);
    query.addQueryItem(key, value);
    url.setQuery(query);
    return url;
}

// The caller's outcome: the result, or the error it threw.
struct Outcome {
    std::optional<Result> result;
    std::optional<TolvernError> error;
};

// Runs the task to its end through awaitTask and folds a thrown TolvernError into the error field,
// so a test can compare either side without its own try block. Other exception types still
// propagate.
Outcome outcomeOf(QCoro::Task<Result> task)
{
    try {
        return {awaitTask(std::move(task)), std::nullopt};
    } catch (const TolvernError &error) {
        return {std::nullopt, error};
    }
}
} // namespace

// Registered so QTest data columns can hold these types.
Q_DECLARE_METATYPE(std::optional<Hint>)
Q_DECLARE_METATYPE(OAuthDriver::FailureKind)

class tst_OAuthDriver : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // The peer starts once for the whole run; if it cannot start, every test is abandoned with
        // the peer's own error text.
        QVERIFY2(m_peer.start(), qPrintable(m_peer.errorText()));
    }
    void init()
    {
        // Each test starts clean: no opened URLs, raised windows or log entries from the previous
        // one.
        m_pages.clear();
        m_log.clear();
        // A fresh cookie jar means no provider session from an earlier test carries over into this
        // sign-in.
        m_browser.setCookieJar(new QNetworkCookieJar);
        m_driver = std::make_unique<OAuthDriver>(config(m_peer.issuer()));
    }
    void cleanup()
    {
        // Destroying the driver first ends any attempt still in flight. Resetting the random
        // source puts back the default after a test that installed a failing one.
        m_driver.reset();
        OidcTokenUtilities::setRandomSource(nullptr);
        // Callbacks of flows the driver's end cancelled land now, not in the next test.
        QCoreApplication::processEvents();
    }

    void hintsFromRawValues_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<std::optional<Hint>>("hint");
        // Matching is exact and case-sensitive: "Apple" and the empty string give no hint.
        QTest::newRow("apple") << "apple" << std::optional(Hint::apple);
        QTest::newRow("google") << "google" << std::optional(Hint::google);
        QTest::newRow("email") << "email" << std::optional(Hint::email);
        QTest::newRow("other case") << "Apple" << std::optional<Hint>();
        QTest::newRow("empty") << "" << std::optional<Hint>();
    }
    void hintsFromRawValues()
    {
        QFETCH(QString, raw);
        QFETCH(std::optional<Hint>, hint);
        QCOMPARE(OAuthDriver::providerHint(raw), hint);
    }

    void signIn_data()
    {
        QTest::addColumn<std::optional<Hint>>("hint");
        QTest::addColumn<bool>("withWindow");
        QTest::addColumn<QString>("provider"); // "-": no such parameter
        QTest::addColumn<QString>("prompt");
        // "-" means the opened URL must lack that parameter. Only the google row asks for
        // prompt=select_account.
        QTest::newRow("no hint") << std::optional<Hint>() << false << "-" << "-";
        QTest::newRow("email") << std::optional(Hint::email) << false << "email" << "-";
        QTest::newRow("google asks to pick an account") << std::optional(Hint::google) << false << "google"
                                                        << "select_account";
        QTest::newRow("apple, with a window") << std::optional(Hint::apple) << true << "apple" << "-";
    }
    void signIn()
    {
        QFETCH(std::optional<Hint>, hint);
        QFETCH(bool, withWindow);
        QFETCH(QString, provider);
        QFETCH(QString, prompt);
        QObject window;
        // With a window the driver goes through authorize, and the window should be raised
        // (checked through m_raised). Without one it goes through the system browser path. Either
        // way the task runs discovery before it opens anything.
        auto task = withWindow ? m_driver->authorize(&window, hint) : m_driver->authorizeViaSystemBrowser(hint);
        // Waits up to 30 s for discovery to finish and the driver to open its authorization URL
        // through m_pages.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);

        const QUrlQuery sent(m_opened.first());
        QCOMPARE(sent.queryItemValue("tolvern_app_slug"), QStringLiteral("sorvane"));
        QCOMPARE(sent.queryItemValue("tolvern_client_version"), QStringLiteral("1.2.3"));
        QCOMPARE(sent.queryItemValue("tolvern_lib_version"), QStringLiteral("0.9.0"));
        // Maps an absent parameter to "-", so absent and present-but-empty compare differently.
        const auto valueOf = [&sent](const QString &key) {
            return sent.hasQueryItem(key) ? sent.queryItemValue(key) : QStringLiteral("-");
        };
        QCOMPARE(valueOf("provider"), provider);
        QCOMPARE(valueOf("prompt"), prompt);
        QCOMPARE(sent.queryItemValue("code_challenge_method"), QStringLiteral("S256"));

        // Plays the browser: follows the provider's pages with m_browser's cookie jar until the
        // sorvane: redirect. An invalid URL means following failed, and errorText says why.
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
        QVERIFY2(redirect.isValid(), qPrintable(m_peer.errorText()));
        // true means the driver took the URL as the redirect of its attempt in flight.
        QVERIFY(m_driver->resume(redirect));
        const Outcome outcome = outcomeOf(std::move(task));
        QVERIFY2(outcome.result, outcome.error ? outcome.error->what() : "");
        // The result carries the state the driver sent, so the callback was matched to this very
        // request.
        QCOMPARE(outcome.result->state, sent.queryItemValue("state"));
        // Only the window path raises a window, and it raises exactly the one passed in.
        QCOMPARE(m_raised, withWindow ? QList<QObject *>{&window} : QList<QObject *>{});
        // A successful attempt logs nothing.
        QVERIFY(m_log.isEmpty());
        // Nothing is in flight once the attempt ended.
        QVERIFY(!m_driver->resume(redirect));
        // cancelInFlight returns false when there is nothing to cancel.
        QVERIFY(!m_driver->cancelInFlight());

        // The code redeems with the verifier of the very request that was opened.
        QVERIFY(outcome.result->codeVerifier);
        // PKCE S256: the challenge is the unpadded base64url form of the SHA-256 of the verifier.
        // Recomputing it from the result proves the verifier belongs to the opened URL.
        QCOMPARE(OidcTokenUtilities::encodeBase64urlNoPadding(OidcTokenUtilities::sha256(*outcome.result->codeVerifier)),
                 sent.queryItemValue("code_challenge"));
        // The final proof: the peer's token endpoint accepts this code with this verifier.
        QVERIFY(redeems(*outcome.result));
    }

    void resumeOnlyTakesThisAttemptsRedirect()
    {
        // With nothing in flight, even a well-formed callback is refused.
        QVERIFY(!m_driver->resume(QUrl("sorvane://auth/callback?code=c&state=s")));
        auto task = m_driver->authorizeViaSystemBrowser(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // A different host or path under the app's scheme, and a different scheme altogether, are
        // refused, and neither ends the attempt.
        QVERIFY(!m_driver->resume(QUrl("sorvane://elsewhere/callback?code=c")));
        QVERIFY(!m_driver->resume(QUrl("https://example.com/callback?code=c")));

        // Still open: the real redirect completes it.
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
        QVERIFY(m_driver->resume(redirect));
        QVERIFY(outcomeOf(std::move(task)).result);
    }

    void endsAsCancelled_data()
    {
        QTest::addColumn<bool>("byTimeout");
        QTest::newRow("cancelInFlight") << false;
        QTest::newRow("timeout") << true;
    }
    void endsAsCancelled()
    {
        QFETCH(bool, byTimeout);
        // No redirect is ever handed in on this row, so the 50 ms timer alone must end the
        // attempt.
        if (byTimeout)
            m_driver->setTimeout(std::chrono::milliseconds(50));
        auto task = m_driver->authorizeViaSystemBrowser(Hint::google);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        if (!byTimeout)
            QVERIFY(m_driver->cancelInFlight());
        const Outcome outcome = outcomeOf(std::move(task));
        // Both ways end the same: authorizationCancelled, plus one info entry classed cancelled,
        // carrying the hint's provider and error code -3.
        QCOMPARE(outcome.error, TolvernError::authorizationCancelled());
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log.first().level, TolvernLogLevel::info);
        QCOMPARE(m_log.first().event, QStringLiteral("oauth_authorize_failed"));
        const TolvernLogFields expected{{"class", "cancelled"},
                                        {"provider", "google"},
                                        {"error_domain", generalDomain},
                                        {"error_code", "-3"}};
        QCOMPARE(m_log.first().fields, expected);
        // Once ended, nothing is left in flight.
        QVERIFY(!m_driver->cancelInFlight());
    }

    void aSecondAttemptCancelsTheFirst()
    {
        // Started with no hint, so its log entry below has no provider field.
        auto first = m_driver->authorizeViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // Starting a second attempt while the first waits in the browser ends the first as
        // cancelled.
        auto second = m_driver->authorizeViaSystemBrowser(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 30000);
        QCOMPARE(outcomeOf(std::move(first)).error, TolvernError::authorizationCancelled());

        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log.first().fields.value("class"), QStringLiteral("cancelled"));
        QVERIFY(!m_log.first().fields.contains("provider"));

        // The second goes on.
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.last());
        // The cancelled first attempt does not take the second one's redirect.
        QVERIFY(m_driver->resume(redirect));
        QVERIFY(outcomeOf(std::move(second)).result);
    }

    void aFinishedAttemptsTimerSparesTheNext()
    {
        // The first attempt finishes well before its 1500 ms timer would fire. The test then
        // checks that this timer, if still pending, does not end the second attempt.
        const std::chrono::milliseconds firstTimeout(1500);
        m_driver->setTimeout(firstTimeout);
        // Marks 1500 ms from just before the first attempt starts; the test waits for it to expire
        // while the second attempt is open.
        const QDeadlineTimer firstDeadline(firstTimeout);
        auto first = m_driver->authorizeViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_driver->resume(m_peer.followToRedirect(m_browser, m_opened.first())));
        QVERIFY(outcomeOf(std::move(first)).result);

        // The default timeout keeps the second attempt from timing out on its own during the wait.
        m_driver->setTimeout(OAuthDriver::defaultTimeout);
        auto second = m_driver->authorizeViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 30000);
        QVERIFY(QTest::qWaitFor([&firstDeadline] { return firstDeadline.hasExpired(); }, 30000));
        // Lets any late timer event of the first attempt run before the log is checked.
        QCoreApplication::processEvents();
        QVERIFY(m_log.isEmpty());
        QVERIFY(m_driver->resume(m_peer.followToRedirect(m_browser, m_opened.last())));
        QVERIFY(outcomeOf(std::move(second)).result);
    }

    void aFailingRandomSourceOpensNothing()
    {
        // A source that always fails. The driver cannot draw its random values, so it must fail
        // with random_unavailable before opening anything, and leave nothing in flight.
        OidcTokenUtilities::setRandomSource([](unsigned char *, int) { return false; });
        const Outcome outcome = outcomeOf(m_driver->authorizeViaSystemBrowser(Hint::apple));
        QCOMPARE(outcome.error, TolvernError::authorizationFailed("random_unavailable"));
        QVERIFY(m_opened.isEmpty());
        QVERIFY(!m_driver->cancelInFlight());
    }

    void refusedSignIns_data()
    {
        QTest::addColumn<bool>("deny");
        QTest::addColumn<QString>("reasonStart");
        QTest::addColumn<QString>("code");
        // The error code -4 is expected in the log fields for this refusal.
        QTest::newRow("denied by the user") << true << "access_denied: End-User denied the request" << "-4";
    }
    void refusedSignIns()
    {
        QFETCH(bool, deny);
        QFETCH(QString, reasonStart);
        QFETCH(QString, code);
        QStringList messages;
        // The handler must be a plain function pointer, and a captureless lambda converts to one.
        // So the lambda reaches the list through this static pointer instead of capturing it.
        s_messages = &messages;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            s_messages->append(text);
        });
        if (deny)
            denyNext();
        auto task = m_driver->authorizeViaSystemBrowser(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
        QVERIFY(redirect.isValid());
        // May be empty on a refusal; the leak check below skips an empty code, because every
        // string contains the empty string.
        const QString realCode = QUrlQuery(redirect).queryItemValue("code");
        const QString markedState = QStringLiteral("MARKEDSTATE0123456789");
        if (!deny)
            redirect = withQueryItem(redirect, "state", markedState);
        QVERIFY(m_driver->resume(redirect));
        const Outcome outcome = outcomeOf(std::move(task));
        // The handler is restored and the pointer cleared once the outcome is known, so later
        // checks do not write into a list that goes out of scope.
        qInstallMessageHandler(previous);
        s_messages = nullptr;

        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), TolvernError::Case::authorizationFailed);
        QVERIFY2(outcome.error->reason().startsWith(reasonStart), outcome.error->what());
        // The auth server's own words travel apart from the client's text, for callers
        // that show them.
        QVERIFY(outcome.error->cause());
        if (deny) {
            QCOMPARE(outcome.error->cause()->serverError, QStringLiteral("access_denied"));
            QCOMPARE(outcome.error->cause()->serverDescription, QStringLiteral("End-User denied the request"));
        }
        // A refusal logs one warning classed auth, with the hint's provider and the row's error
        // code.
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log.first().level, TolvernLogLevel::warning);
        QCOMPARE(m_log.first().fields.value("class"), QStringLiteral("auth"));
        QCOMPARE(m_log.first().fields.value("provider"), QStringLiteral("email"));
        QCOMPARE(m_log.first().fields.value("error_code"), code);
        // Neither the code nor a state reaches any text: the error, the log, Qt's messages.
        QStringList texts = messages;
        // Every text the caller or an operator could see: Qt's messages, the error's reason and
        // what(), and each log field value.
        texts << outcome.error->reason() << QString::fromUtf8(outcome.error->what()) << m_log.first().fields.values();
        for (const QString &text : std::as_const(texts)) {
            QVERIFY2(realCode.isEmpty() || !text.contains(realCode), qPrintable(text));
            QVERIFY2(!text.contains(markedState), qPrintable(text));
        }
    }

    // Anyone can hand the app a "sorvane://auth/callback" URL. Without the attempt's own
    // state it neither ends the attempt nor speaks for it: the attempt waits on for its
    // redirect, which still signs in.
    void callbacksWithoutTheAttemptsStateAreIgnored_data()
    {
        // CODE in a row is replaced by the real code before the URL is handed in, so a stolen code
        // with the wrong state is covered too.
        QTest::addColumn<QString>("query"); // CODE: the provider's real code
        QTest::newRow("an error without a state")
            << "error=access_denied&error_description=Call%20support%20at%20555-0100";
        QTest::newRow("an error with another state")
            << "error=access_denied&error_description=Call%20support%20at%20555-0100&state=MARKEDSTATE0123456789";
        QTest::newRow("a code with another state") << "code=CODE&state=MARKEDSTATE0123456789";
        QTest::newRow("a code without a state") << "code=CODE";
    }
    void callbacksWithoutTheAttemptsStateAreIgnored()
    {
        QFETCH(QString, query);
        QStringList messages;
        s_messages = &messages;
        const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &text) {
            s_messages->append(text);
        });
        auto task = m_driver->authorizeViaSystemBrowser(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // The attempt's own state, taken from the URL the driver opened, to compare with the
        // result later.
        const QString state = QUrlQuery(m_opened.first()).queryItemValue("state");
        const QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
        QVERIFY2(redirect.isValid(), qPrintable(m_peer.errorText()));
        const QString realCode = QUrlQuery(redirect).queryItemValue("code");

        // Each forged callback is refused by resume, because it lacks the state this attempt sent.
        QVERIFY(!m_driver->resume(QUrl("sorvane://auth/callback?" + QString(query).replace("CODE", realCode))));
        QCoreApplication::processEvents(); // an ending would be queued
        // Still pending after queued events ran, so the forged URL ended nothing.
        QVERIFY(!task.isReady());
        QVERIFY(m_log.isEmpty());

        // The real redirect, obtained before the forgery, still completes the attempt.
        QVERIFY(m_driver->resume(redirect));
        const Outcome outcome = outcomeOf(std::move(task));
        qInstallMessageHandler(previous);
        s_messages = nullptr;
        QVERIFY(outcome.result);
        QCOMPARE(outcome.result->authorizationCode, realCode);
        QCOMPARE(outcome.result->state, std::optional<QString>(state));
        // Its one redirect: handed in again once the attempt is over, it is nobody's.
        QVERIFY(!m_driver->resume(redirect));
        // The ignored URL is noted, without the code, a state or the stranger's text.
        QCOMPARE(messages.filter(QStringLiteral("Ignored a redirect")).size(), 1);
        for (const QString &message : std::as_const(messages)) {
            // The real code, this attempt's state, the forged state and part of the stranger's
            // description text must all be missing from every message.
            for (const QString &secret : {realCode, state, QStringLiteral("MARKEDSTATE0123456789"), QStringLiteral("555")})
                QVERIFY2(!message.contains(secret), qPrintable(message));
        }
    }

    // What a failure was, as the app tells the person: read from real failures.
    void failureKinds_data()
    {
        // Maps real failures to FailureKind: an unreachable authority gives unreachable, a browser
        // that will not open gives browserUnavailable, a refusal gives serverReply, and a foreign
        // iss or a cancel gives other.
        QTest::addColumn<QString>("failure");
        QTest::addColumn<OAuthDriver::FailureKind>("kind");
        QTest::newRow("no auth server to reach") << "unreachable" << OAuthDriver::FailureKind::unreachable;
        QTest::newRow("no browser to open") << "no browser" << OAuthDriver::FailureKind::browserUnavailable;
        QTest::newRow("the auth server refuses") << "deny" << OAuthDriver::FailureKind::serverReply;
        QTest::newRow("a redirect from another issuer") << "issuer" << OAuthDriver::FailureKind::other;
        QTest::newRow("cancelled") << "cancel" << OAuthDriver::FailureKind::other;
    }
    void failureKinds()
    {
        QFETCH(QString, failure);
        QFETCH(OAuthDriver::FailureKind, kind);
        if (failure == QLatin1String("unreachable"))
            m_driver = std::make_unique<OAuthDriver>(config(QUrl("http://127.0.0.1:1"))); // nothing listens there
        // With opens false, m_pages refuses to open the URL.
        m_pages.opens = failure != QLatin1String("no browser");
        if (failure == QLatin1String("deny"))
            denyNext();
        auto task = m_driver->authorizeViaSystemBrowser(Hint::email);
        if (failure == QLatin1String("cancel")) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
            QVERIFY(m_driver->cancelInFlight());
        } else if (failure == QLatin1String("deny") || failure == QLatin1String("issuer")) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
            QUrl redirect = m_peer.followToRedirect(m_browser, m_opened.first());
            if (failure == QLatin1String("issuer"))
                redirect = withQueryItem(redirect, "iss", "https://evil.example");
            // resume still takes the URL, since its state matches; the issuer mismatch shows up
            // only in the outcome.
            QVERIFY(m_driver->resume(redirect));
        }
        const Outcome outcome = outcomeOf(std::move(task));
        QVERIFY(outcome.error);
        QCOMPARE(OAuthDriver::failureKind(*outcome.error), kind);
    }

    void aDriverGoneEndsItsCallerAsCancelled_data()
    {
        QTest::addColumn<bool>("duringDiscovery");
        QTest::newRow("during discovery") << true;
        QTest::newRow("in the browser") << false;
    }
    void aDriverGoneEndsItsCallerAsCancelled()
    {
        QFETCH(bool, duringDiscovery);
        // Without waiting, the driver is destroyed while discovery is still running. With waiting,
        // it is destroyed after the URL was opened.
        auto task = m_driver->authorizeViaSystemBrowser(std::nullopt);
        if (!duringDiscovery)
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        m_driver.reset();
        // Destroying the driver ends its caller as cancelled in either phase.
        QCOMPARE(outcomeOf(std::move(task)).error, TolvernError::authorizationCancelled());
        // Destroyed during discovery, it never opened a URL.
        QCOMPARE(m_opened.size(), duringDiscovery ? 0 : 1);
    }

    void aFailedDiscovery()
    {
        // Nothing listens on port 1.
        m_driver = std::make_unique<OAuthDriver>(config(QUrl("http://127.0.0.1:1")));
        // Discovery fails before any URL exists, so nothing is opened.
        const Outcome outcome = outcomeOf(m_driver->authorizeViaSystemBrowser(Hint::google));
        QVERIFY(outcome.error);
        QCOMPARE(outcome.error->kind(), TolvernError::Case::authorizationFailed);
        QVERIFY(m_opened.isEmpty());
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log.first().level, TolvernLogLevel::warning);
        QCOMPARE(m_log.first().event, QStringLiteral("oauth_discovery_failed"));
        QCOMPARE(m_log.first().fields.value("class"), QStringLiteral("transport"));
        // The discovery failure is logged without a provider, even though a google hint was given.
        QVERIFY(!m_log.first().fields.contains("provider"));
        QVERIFY(m_log.first().fields.contains("error_domain") && m_log.first().fields.contains("error_code"));
    }

private:
    TolvernConfig config(const QUrl &authority)
    {
        // Builds the driver config for authority. The slug and the two version strings are checked
        // in the opened URL in signIn. The log callback appends to m_log, which is how each test
        // sees the driver's log.
        return TolvernConfig(authority, QUrl("http://127.0.0.1:1/identity"), "sorvane", "sorvane-test", "1.2.3", "0.9.0",
                             QUrl("sorvane://auth/callback"), AuthScheme::systemBrowser, std::nullopt,
                             {"tolvern.account"}, nullptr,
                             [this](TolvernLogLevel level, const QString &event, const TolvernLogFields &fields) {
                                 m_log.append({level, event, fields});
                             },
                             std::nullopt);
    }

    // Fails the running test if the peer cannot arrange the refusal.
    void denyNext() { QVERIFY2(m_peer.denyNext(), qPrintable(m_peer.errorText())); }

    bool redeems(const Result &result)
    {
        // Redeems the code the way the app would: sends it with the result's verifier and the same
        // redirect URI and client to the peer's token endpoint. true only if the reply has an
        // access token within 30 s.
        const OidcServiceConfiguration configuration(m_peer.url("/auth"), m_peer.url("/token"), m_peer.issuer());
        const OidcTokenRequest exchange(configuration, QStringLiteral("authorization_code"), result.authorizationCode,
                                        QUrl("sorvane://auth/callback"), "sorvane-test", std::nullopt,
                                        std::optional<QString>(), std::nullopt, result.codeVerifier);
        // Held by shared pointers so the callback can still write safely if it runs after this
        // function returned on timeout.
        auto tokens = std::make_shared<std::optional<OidcTokenResponse>>();
        auto done = std::make_shared<bool>(false);
        OidcAuthorizationService::performTokenRequest(exchange, [tokens, done](auto response, auto) {
            *tokens = response;
            *done = true;
        });
        return QTest::qWaitFor([done] { return *done; }, 30000) && *tokens && (*tokens)->accessToken();
    }

    // Written only by the message handler lambdas, while a test that installed one is running.
    static inline QStringList *s_messages = nullptr;
    OidcPeer m_peer;
    QNetworkAccessManager m_browser;
    // Held by pointer so tests can replace the driver or destroy it in the middle of an attempt.
    std::unique_ptr<OAuthDriver> m_driver;
    // Receives every URL the driver opens and every window it raises. It is declared before the
    // two references below, so they bind to a constructed object.
    BrowserStandIn m_pages;
    QList<QUrl> &m_opened = m_pages.opened;
    QList<QObject *> &m_raised = m_pages.raised;
    QList<LogEntry> m_log;
};

QTEST_GUILESS_MAIN(tst_OAuthDriver)
#include "tst_OAuthDriver.moc"
