// The account manager against the real OpenID provider, the identity stand-in and a
// throwaway keyring. The test is the browser: it takes the URL the sign-in opens,
// follows the provider's redirects and hands the redirect back as the app would.
#include "TolvernAccountManager.h"

#include "client/AuthClient.h"
#include "storage/KeychainStorage.h"
#include "TolvernAccountLibrary.h"
#include "records/TolvernJSON.h"

#include "AwaitTask.h"
#include "BrowserStandIn.h"
#include "IdentityPeer.h"
#include "KeyringCollection.h"
#include "OidcPeer.h"

#include <QCoro/QCoroSignal>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QThread>
#include <QWindow>

namespace {

using State = TolvernAccountManager::State;
using Kind = State::Kind;
using AppleAuthorization = SignInWithAppleDriver::AppleAuthorization;

// One call of the log callback that config() installs, kept so a test can check the level, the
// event name and the fields of what the manager logged.
struct LogEntry {
    TolvernLogLevel level;
    QString event;
    TolvernLogFields fields;
};

// The settled result of a task. Exactly one of the two members is set when the task either returns
// or throws a TolvernError.
template<class T>
struct Outcome {
    std::optional<T> value;
    std::optional<TolvernError> error;
};

// Runs the task to its end through awaitTask and turns a thrown TolvernError into the error half,
// so tests can compare errors with QCOMPARE instead of writing try blocks. Exceptions of any other
// type still propagate to the test function.
template<class T>
Outcome<T> outcomeOf(QCoro::Task<T> task)
{
    try {
        return {awaitTask(std::move(task)), std::nullopt};
    } catch (const TolvernError &error) {
        return {std::nullopt, error};
    }
}

// The keyring key the manager keeps its session under. Tests read, write and wipe it directly to
// set up or inspect what the manager stored.
const QString sessionKey = QString::fromLatin1(KeychainStorage::Keys::session);
// Given to the configuration as its install id. A sign-in called without an install id must send
// this one to the exchange.
const QString configInstallID = QStringLiteral("install-from-config");
// The e-mail the provider puts into its ID token. The account the browser sign-in creates must
// carry it as its primary address.
const QString providerEmail = QStringLiteral("reader@example.org");

// The keyring store, with writes that can be refused as a locked keyring refuses them.
class RefusingStorage : public TolvernAccountDataStorage
{
public:
    // While refuseWrites is set, every write throws this keychain error before the keyring is
    // touched, so an earlier item stays exactly as it was. Tests expect the same error code back
    // from the manager.
    void setData(const QByteArray &data, const QString &key) override
    {
        if (refuseWrites)
            throw TolvernError::keychainFailure(-25308);
        inner.setData(data, key);
    }
    // Reads and deletes pass through even while writes are refused, so the manager can still load
    // and remove an item it cannot replace.
    std::optional<QByteArray> getData(const QString &key) override { return inner.getData(key); }
    void deleteData(const QString &key) override { inner.deleteData(key); }

    // The real keyring store under the "sorvane" service. storeSession and storedItem go through
    // it directly, so test setup and inspection are never refused.
    KeychainStorage inner{QStringLiteral("sorvane")};
    // Starts false in every test, because init builds a new RefusingStorage.
    bool refuseWrites = false;
};

// Holds a test's Apple authorization until opened.
class Gate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    // Emitting this lets every appleAnswer waiting on the gate go on to its authorization.
    void opened();
};

// Produces the Apple authorization that the manager's appleAuthorize dependency hands back. With a
// gate, the answer waits until opened fires, which lets a test keep an Apple flow in flight.
// Without one, it answers at once. appleReplies checks the code and identity token it returns in
// the request body.
QCoro::Task<AppleAuthorization> appleAnswer(QPointer<Gate> gate)
{
    // The QPointer check means a gate that was never set, or was already destroyed, counts as no
    // gate, so the answer comes at once.
    if (gate) {
        auto opened = qCoro(gate.data(), &Gate::opened);
        co_await std::move(opened);
    }
    co_return AppleAuthorization{QStringLiteral("apple-code"), QStringLiteral("apple-id-token"),
                                 QStringLiteral("apple-user"), std::nullopt, std::nullopt, std::nullopt};
}

// Parses a logged request body as a JSON object. A body that is missing or not an object gives an
// empty object, so a lookup yields an empty string and a test can detect it.
QJsonObject bodyOf(const IdentityPeer::LoggedRequest &entry)
{
    return QJsonDocument::fromJson(entry.request.body).object();
}

// Reads the authorization header as UTF-8 and strips "Bearer ", so "Bearer tvs_1" becomes "tvs_1".
// A request without the header gives an empty string.
QString bearer(const IdentityPeer::LoggedRequest &entry)
{
    return QString::fromUtf8(entry.request.headers.value("authorization")).remove(QStringLiteral("Bearer "));
}

// Which sign-in a data row drives. browser goes through signInViaSystemBrowser and the test
// browser; apple goes through signInWithApple and appleAnswer.
enum class Flow { browser, apple };

} // namespace

// These declarations let QTest data columns, and the QFETCH calls that read them, carry these
// types.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<TolvernError>)
Q_DECLARE_METATYPE(Kind)
Q_DECLARE_METATYPE(AuthScheme)
Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(TolvernError)
Q_DECLARE_METATYPE(Flow)

class tst_TolvernAccountManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once for the whole test run, so every test shares one provider. The peer, the storage
    // and the manager are rebuilt for each test. If this verification fails, QTest runs none of
    // the test functions.
    void initTestCase()
    {
        // The ID token carries the e-mail the identity stand-in opens the account with.
        const QJsonObject provider{{"email", providerEmail},
                                   {"configuration", QJsonObject{{"conformIdTokenClaims", false}}}};
        QVERIFY2(m_provider.start(provider), qPrintable(m_provider.errorText()));
    }
    // Runs before every test function and every data row. It gives each one a clean peer, a clean
    // keyring item, a new clock value and a new manager.
    void init()
    {
        // m_opened and m_raised are references into m_pages, so clearing it also empties the page
        // and window lists the tests count.
        m_pages.clear();
        m_log.clear();
        m_states.clear();
        m_offThread = 0;
        // The injected clock returns this fixed instant, so issuedAt and expiry checks can compare
        // for exact equality.
        m_now = QDateTime::currentDateTimeUtc();
        // A fresh cookie jar, so no cookie from an earlier row reaches the provider during this
        // row's browser walk.
        m_browser.setCookieJar(new QNetworkCookieJar);
        m_peer = std::make_unique<IdentityPeer>();
        m_peer->redeemCodesAt(m_provider.url("/token"), OidcPeer::clientId());
        m_storage = std::make_shared<RefusingStorage>();
        // The keyring is real and outlives the process, so an item left by an earlier run or test
        // is removed before the manager can read it.
        m_storage->deleteData(sessionKey);
        // Built last, because config() reads the peer's base URL and the manager takes the new
        // storage.
        makeManager();
    }
    // Tears down in order: the subscription, then the manager, then the keyring item. This way no
    // state callback into this test object outlives the manager, and the next test starts with an
    // empty keyring.
    void cleanup()
    {
        m_subscription.reset();
        m_manager.reset();
        m_storage->deleteData(sessionKey);
        // Callbacks of flows the manager's end cancelled land now, not in the next test.
        QCoreApplication::processEvents();
    }

    // Three rows. With no install id the configuration's is sent. An id from the caller replaces
    // it. The aswas scheme runs the same flow through the window-anchored path.
    void signInThroughTheBrowser_data()
    {
        QTest::addColumn<std::optional<QString>>("installID");
        QTest::addColumn<QString>("sentInstallID");
        QTest::addColumn<AuthScheme>("scheme");
        QTest::newRow("the configuration's install id") << std::optional<QString>() << configInstallID
                                                        << AuthScheme::systemBrowser;
        QTest::newRow("the caller's install id wins") << std::optional<QString>("install-from-caller")
                                                      << "install-from-caller" << AuthScheme::systemBrowser;
        QTest::newRow("window-anchored scheme") << std::optional<QString>() << configInstallID << AuthScheme::aswas;
    }
    // A full sign-in through the real provider. It checks what the exchange sent, the account and
    // states that result, the window raised, and the session written to the keyring.
    void signInThroughTheBrowser()
    {
        QFETCH(std::optional<QString>, installID);
        QFETCH(QString, sentInstallID);
        QFETCH(AuthScheme, scheme);
        // init already built a systemBrowser manager, so only the other scheme needs a rebuild.
        if (scheme != AuthScheme::systemBrowser)
            makeManager(scheme);
        // A plain QObject serves as the anchor. m_raised records the objects the browser helper
        // was asked to bring back.
        QObject window;
        auto task = m_manager->signIn(&window, OAuthDriver::ProviderHint::email, installID);
        // Checked before any event is processed, so the signing-in state must already be set when
        // signIn returns its task.
        QCOMPARE(m_manager->state(), State::signingIn(true));
        const Outcome<TolvernAccount> outcome = finishInBrowser(std::move(task));
        QVERIFY2(outcome.value, outcome.error ? outcome.error->what() : "");

        // The service got the code with the verifier of the request that was opened.
        QCOMPARE(m_peer->count(IdentityPeer::kExchange), 1);
        // The single exchange request. Its body must name the app slug, carry a code and a
        // verifier, and repeat the callback URL, client version and install id from the
        // configuration or the caller.
        const QJsonObject sent = bodyOf(m_peer->requestsTo(IdentityPeer::kExchange).first());
        QCOMPARE(sent.value("app_slug").toString(), QStringLiteral("sorvane"));
        QVERIFY(!sent.value("code").toString().isEmpty());
        QVERIFY(!sent.value("code_verifier").toString().isEmpty());
        QCOMPARE(sent.value("redirect_uri").toString(), QStringLiteral("sorvane://auth/callback"));
        QCOMPARE(sent.value("client_version").toString(), QStringLiteral("1.2.3"));
        QCOMPARE(sent.value("install_id").toString(), sentInstallID);

        const TolvernAccount account = *outcome.value;
        // On failure, the raw id is printed so a malformed one can be seen.
        QVERIFY2(account.tolvernAccountId.isWellFormed(), qPrintable(account.tolvernAccountId.raw));
        QCOMPARE(account.emailPrimary, providerEmail);
        QCOMPARE(m_manager->state(), State::signedIn(account));
        // The leading signedOut is the call every new subscription gets when makeManager registers
        // it. Then come exactly one signingIn and one signedIn.
        QCOMPARE(kinds(), (QList<Kind>{Kind::signedOut, Kind::signingIn, Kind::signedIn}));
        // Each state callback must have run on the application's thread.
        QCOMPARE(m_offThread, 0);
        // Only the window-anchored flow brings its window back.
        QCOMPARE(m_raised, scheme == AuthScheme::aswas ? QList<QObject *>{&window} : QList<QObject *>{});

        // The stored session must hold a token the peer still takes and a refresh token. Its
        // issuedAt must equal the injected clock.
        const std::optional<StoredSession> stored = storedItem();
        QVERIFY(stored);
        QVERIFY(m_peer->isLive(stored->tvs));
        QVERIFY(stored->refreshToken);
        QCOMPARE(stored->account, account);
        QCOMPARE(stored->appSlug, QStringLiteral("sorvane"));
        QCOMPARE(stored->issuedAt, m_now);
        QVERIFY(!m_manager->isOffline());
        QVERIFY(!m_manager->lastAppleSignInIsNewUser());
    }

    // The stand-in redeems the code at the provider: a code is good once, and only with
    // the verifier of the request that was opened.
    void theCodeRedeemsOnceWithItsVerifier()
    {
        // The first sign-in succeeds, and its exchange body is kept for replaying.
        QVERIFY(finishInBrowser(m_manager->signInViaSystemBrowser(std::nullopt)).value);
        QJsonObject replay = bodyOf(m_peer->requestsTo(IdentityPeer::kExchange).first());
        // postExchange returns the status only when the error is invalid_grant. So 400 here means
        // the peer refused the spent code for that reason.
        QCOMPARE(postExchange(replay), 400);

        // A fresh code, taken from the browser before the app sees it, with a wrong verifier.
        auto second = m_manager->signInViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 30000);
        // The browser walk ends at the redirect URL. Its query carries the new, unredeemed code.
        const QUrl redirect = m_provider.followToRedirect(m_browser, m_opened.last());
        replay.insert("code", QUrlQuery(redirect).queryItemValue("code"));
        // A verifier that does not match the opened request. The peer must refuse the fresh code
        // with invalid_grant as well.
        replay.insert("code_verifier", QStringLiteral("a-verifier-of-another-request-0123456789abcdefgh"));
        QCOMPARE(postExchange(replay), 400);
        // Ends the second flow, which is still open, so its task settles with the cancellation
        // error rather than waiting out a timeout.
        QVERIFY(m_manager->cancelSignIn());
        QCOMPARE(outcomeOf(std::move(second)).error, TolvernError::authorizationCancelled());
    }

    void cancelAndResumeWithNothingInFlight()
    {
        // With no flow in flight, both calls report false and cause no state change. The only
        // state seen is the subscription's initial signedOut.
        QVERIFY(!m_manager->resume(QUrl("sorvane://auth/callback?code=c&state=s")));
        QVERIFY(!m_manager->cancelSignIn());
        QCOMPARE(kinds(), QList<Kind>{Kind::signedOut});

        auto task = m_manager->signInViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // Cancels while the page is open but before any redirect arrives.
        QVERIFY(m_manager->cancelSignIn());
        const Outcome<TolvernAccount> outcome = outcomeOf(std::move(task));
        QCOMPARE(outcome.error, TolvernError::authorizationCancelled());
        QCOMPARE(m_manager->state(), State::failed(TolvernError::authorizationCancelled()));
        // Once cancelled, the flow is gone. A second cancel finds nothing, and even the real
        // redirect of that flow is turned away without reaching the exchange.
        QVERIFY(!m_manager->cancelSignIn());
        QVERIFY(!m_manager->resume(m_provider.followToRedirect(m_browser, m_opened.first())));
        QCOMPARE(m_peer->count(IdentityPeer::kExchange), 0);
        QVERIFY(!storedItem());
    }

    // Each row scripts one exchange reply and names the error and log event it must produce. For
    // example, 401 maps to sessionExpired and "request_auth_failed". A 200 whose tvs is a number
    // fails decoding and names TvsResponse.
    void exchangeFailures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<TolvernError>("error");
        QTest::addColumn<QString>("event");
        QTest::newRow("426") << 426 << QByteArray("{}") << TolvernError::clientKilled() << "client_killed";
        QTest::newRow("401") << 401 << QByteArray("{\"error\":\"invalid_token\"}") << TolvernError::sessionExpired()
                             << "request_auth_failed";
        QTest::newRow("500 with a code") << 500 << QByteArray("{\"error\":\"exchange_down\"}")
                                         << TolvernError::serverError(500, QStringLiteral("exchange_down"))
                                         << "request_server_failed";
        QTest::newRow("200 that does not decode")
            << 200 << QByteArray("{\"ok\":true,\"tvs\":42}") << TolvernError::malformedResponse(QStringLiteral("TvsResponse"))
            << "request_decode_failed";
    }
    // The scripted reply replaces the peer's own answer for the next exchange only. The google
    // hint still opens a page at the real provider.
    void exchangeFailures()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(TolvernError, error);
        QFETCH(QString, event);
        m_peer->enqueue(IdentityPeer::kExchange, IdentityPeer::jsonReply(status, body));
        const Outcome<TolvernAccount> outcome =
            finishInBrowser(m_manager->signInViaSystemBrowser(OAuthDriver::ProviderHint::google));
        QCOMPARE(outcome.error, error);
        QCOMPARE(m_manager->state(), State::failed(error));
        QVERIFY(!storedItem());
        // Each failure is logged exactly once.
        QCOMPARE(m_log.size(), 1);
        QCOMPARE(m_log.first().event, event);
        // Only the decode row checks the level and the fields. They name the endpoint, the class
        // of failure and the type that did not decode.
        if (event == QLatin1String("request_decode_failed")) {
            QCOMPARE(m_log.first().level, TolvernLogLevel::error);
            const TolvernLogFields expected{
                {"endpoint", "/api/app-sessions/exchange"}, {"class", "decode"}, {"field", "TvsResponse"}};
            QCOMPARE(m_log.first().fields, expected);
        }
    }

    // The keyring refusal is tried on both sign-in paths.
    void aRefusedKeyringWriteNeverSignsIn_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::newRow("browser") << Flow::browser;
        QTest::newRow("apple") << Flow::apple;
    }
    // With writes refused, a sign-in that the service accepted must end in the keychain error. It
    // must never pass through signedIn, even briefly, and must leave no item.
    void aRefusedKeyringWriteNeverSignsIn()
    {
        QFETCH(Flow, flow);
        m_storage->refuseWrites = true;
        // The Apple path gets no window. m_gate is null here, so appleAnswer answers at once.
        const Outcome<TolvernAccount> outcome = flow == Flow::browser
                                                    ? finishInBrowser(m_manager->signInViaSystemBrowser(std::nullopt))
                                                    : outcomeOf(m_manager->signInWithApple(nullptr));
        QCOMPARE(outcome.error, TolvernError::keychainFailure(-25308));
        QCOMPARE(m_manager->state(), State::failed(TolvernError::keychainFailure(-25308)));
        QVERIFY(!kinds().contains(Kind::signedIn));
        QVERIFY(!storedItem());
    }

    // Covers the subscription rules: the first call happens on registration, a registration made
    // during a transition, repeated equal states, and release before and after the manager is
    // gone.
    void subscriptions()
    {
        // An hour of validity, so restore(false) signs in from the keyring with no refresh.
        storeSession(3600);
        // A new subscriber hears the current state before the call returns.
        QList<State> seen;
        // Registration calls the handler with the current state before it returns.
        auto subscription = m_manager->onStateChange([&seen](const State &state) { seen.append(state); });
        QCOMPARE(seen, QList<State>{State::signedOut()});

        // One registered while a transition runs hears only later ones.
        QList<State> late;
        std::unique_ptr<TolvernAccountManager::StateSubscription> lateSubscription;
        // Registers a further handler the first time it sees signedIn. The null check keeps that
        // to one registration.
        auto registering = m_manager->onStateChange([&](const State &) {
            if (!lateSubscription && m_manager->state().kind() == Kind::signedIn)
                lateSubscription = m_manager->onStateChange([&late](const State &state) { late.append(state); });
        });
        QSignalSpy changed(m_manager.get(), &TolvernAccountManager::stateChanged);
        // The restore moves the state to signedIn, which triggers the nested registration above.
        const std::optional<TolvernAccount> account = awaitTask(m_manager->restore(false));
        QVERIFY(account);
        // The nested handler got only its registration call, not the transition that was running
        // while it was added.
        QCOMPARE(late.size(), 1); // its own first call

        // Two transitions to the same state: every handler twice, observers once.
        awaitTask(m_manager->restore(false));
        QCOMPARE(seen, (QList<State>{State::signedOut(), State::signedIn(*account), State::signedIn(*account)}));
        QCOMPARE(late.size(), 2);
        QCOMPARE(changed.size(), 1);

        // Released: never called again, also after the manager is gone.
        subscription.reset();
        awaitTask(m_manager->signOut());
        QCOMPARE(seen.size(), 3);
        QCOMPARE(late.last(), State::signedOut());
        // The manager is destroyed before the remaining subscriptions are released. Releasing them
        // afterwards must still be harmless.
        m_manager.reset();
        lateSubscription.reset();
        registering.reset();
    }

    // One deprecation header carries two endpoint notices and a client policy. The latest notice
    // and the policy must be kept, and must signal only on change.
    void deprecationNotices()
    {
        QSignalSpy noticeChanged(m_manager.get(), &TolvernAccountManager::lastDeprecationNoticeChanged);
        QSignalSpy policyChanged(m_manager.get(), &TolvernAccountManager::libVersionPolicyChanged);
        m_peer->setDeprecationHeader(
            "endpoint;reason=first, client;min-version=1.0;current=2.0;reason=old, endpoint;reason=third");
        // Already expired, so restore must refresh, and the refresh response carries the header.
        storeSession(-60);
        QVERIFY(awaitTask(m_manager->restore(false)));
        const TolvernDeprecationNotice third = TolvernDeprecationNotice::endpoint(std::nullopt, std::nullopt, "third");
        // QTRY, because the notice may reach the manager after restore returns.
        QTRY_COMPARE(m_manager->lastDeprecationNotice(), std::optional(third));
        LibVersionPolicy policy;
        policy.minVersion = "1.0";
        policy.currentVersion = "2.0";
        policy.reason = "old";
        QCOMPARE(m_manager->libVersionPolicy(), std::optional(policy));
        // Three notices per response, each unlike the one before, give three notice signals. The
        // policy is signalled once.
        QCOMPARE(noticeChanged.size(), 3);
        QCOMPARE(policyChanged.size(), 1);

        // The same notices again change nothing observable.
        awaitTask(m_manager->getAppDataToken());
        QCoreApplication::processEvents();
        QCOMPARE(noticeChanged.size(), 6);
        QCOMPARE(policyChanged.size(), 1);
    }

    // Each row sets the keyring item, whether a refresh token exists, whether the refresh is
    // forced and how the service answers. It then gives the expected result, state, offline flag,
    // item and refresh count. Refresh status 0 means the service is unreachable, so the refresh
    // count stays 0.
    void restore_data()
    {
        QTest::addColumn<QString>("item"); // none, undecodable, or seconds of the session left
        QTest::addColumn<bool>("withRefreshToken");
        QTest::addColumn<bool>("forceRefresh");
        QTest::addColumn<std::optional<int>>("refreshStatus"); // scripted reply; 0: the service unreachable
        QTest::addColumn<QByteArray>("refreshBody");
        QTest::addColumn<QString>("outcome"); // none, stored, renewed, or refused: the refusal thrown
        QTest::addColumn<Kind>("state");
        QTest::addColumn<bool>("offline");
        QTest::addColumn<QString>("itemAfter"); // gone, kept, renewed
        QTest::addColumn<int>("refreshes");

        // An empty status leaves the peer to answer with its own reply.
        const std::optional<int> service;
        QTest::newRow("no item") << "none" << true << true << service << QByteArray() << "none" << Kind::signedOut
                                 << false << "gone" << 0;
        QTest::newRow("an undecodable item stays") << "undecodable" << true << true << service << QByteArray() << "none"
                                                   << Kind::signedOut << false << "kept" << 0;
        QTest::newRow("valid") << "3600" << true << false << service << QByteArray() << "stored" << Kind::signedIn
                               << false << "kept" << 0;
        QTest::newRow("valid, forced, renewed") << "3600" << true << true << service << QByteArray() << "renewed"
                                                << Kind::signedIn << false << "renewed" << 1;
        QTest::newRow("valid, forced, revoked at the service")
            << "3600" << true << true << std::optional(401) << QByteArray("{\"error\":\"invalid_token\"}") << "refused"
            << Kind::signedOut << false << "gone" << 1;
        QTest::newRow("valid, forced, offline") << "3600" << true << true << std::optional(0) << QByteArray()
                                                << "stored" << Kind::signedIn << true << "kept" << 0;
        QTest::newRow("valid, forced, no refresh token") << "3600" << false << true << service << QByteArray()
                                                         << "stored" << Kind::signedIn << false << "kept" << 0;
        // Zero seconds left counts as expired. The session is refreshed once and rewritten with a
        // new token.
        QTest::newRow("expiring now is expired") << "0" << true << false << service << QByteArray() << "renewed"
                                                 << Kind::signedIn << false << "renewed" << 1;
        QTest::newRow("expired, no refresh token") << "-60" << false << false << service << QByteArray() << "none"
                                                   << Kind::signedOut << false << "gone" << 0;
        QTest::newRow("expired, 401") << "-60" << true << false << std::optional(401) << QByteArray("{}") << "refused"
                                      << Kind::signedOut << false << "gone" << 1;
        QTest::newRow("expired, spent refresh token") << "-60" << true << false << std::optional(400)
                                                      << QByteArray("{\"error\":\"invalid_grant\"}") << "refused"
                                                      << Kind::signedOut << false << "gone" << 1;
        // invalid_grant is final whatever the status. A 500 carrying it signs out like a 401 does.
        QTest::newRow("expired, invalid_grant on any status")
            << "-60" << true << false << std::optional(500) << QByteArray("{\"error\":\"invalid_grant\"}") << "refused"
            << Kind::signedOut << false << "gone" << 1;
        // A server error with any other code, or none, is no verdict on the session. The item is
        // kept and the state is signedIn, but offline.
        QTest::newRow("expired, server error with another code")
            << "-60" << true << false << std::optional(503) << QByteArray("{\"error\":\"maintenance\"}") << "stored"
            << Kind::signedIn << true << "kept" << 1;
        QTest::newRow("expired, server error without a code") << "-60" << true << false << std::optional(500)
                                                              << QByteArray("oops") << "stored" << Kind::signedIn
                                                              << true << "kept" << 1;
        QTest::newRow("expired, network down") << "-60" << true << true << std::optional(0) << QByteArray()
                                               << "stored" << Kind::signedIn << true << "kept" << 0;
    }
    // Sets up the keyring and the service as a row says, runs restore, then checks the result, any
    // thrown refusal, the state, the offline flag, the refresh count and the item left behind.
    void restore()
    {
        QFETCH(QString, item);
        QFETCH(bool, withRefreshToken);
        QFETCH(bool, forceRefresh);
        QFETCH(std::optional<int>, refreshStatus);
        QFETCH(QByteArray, refreshBody);
        QFETCH(QString, outcome);
        QFETCH(Kind, state);
        QFETCH(bool, offline);
        QFETCH(QString, itemAfter);
        QFETCH(int, refreshes);

        std::optional<StoredSession> before;
        // Truncated JSON that cannot decode, written through the refusing storage while writes are
        // still allowed.
        if (item == QLatin1String("undecodable"))
            m_storage->setData("{\"tvs\":", sessionKey);
        else if (item != QLatin1String("none"))
            before = storeSession(item.toInt(), withRefreshToken);
        // Raw bytes before restore, so "kept" can prove the item was not rewritten at all.
        const std::optional<QByteArray> rawBefore = m_storage->getData(sessionKey);
        if (refreshStatus)
            script(IdentityPeer::kRefresh, *refreshStatus, refreshBody);

        std::optional<TolvernAccount> account;
        std::optional<TolvernError> refusal;
        try {
            account = awaitTask(m_manager->restore(forceRefresh));
        } catch (const TolvernError &error) {
            refusal = error;
        }
        // Ends any unreachable phase a status-0 row started.
        m_peer->http().resume();
        // The service's final word on the session is thrown, after the session is gone,
        // so that the host can say why the user is signed out.
        QCOMPARE(refusal.has_value(), outcome == QLatin1String("refused"));
        if (refusal)
            QVERIFY2(TolvernAccountManager::isDefinitiveAuthFailure(*refusal), qPrintable(refusal->errorDescription()));
        QCOMPARE(m_peer->count(IdentityPeer::kRefresh), refreshes);
        QCOMPARE(m_manager->state().kind(), state);
        QCOMPARE(m_manager->isOffline(), offline);
        if (outcome == QLatin1String("none") || refusal) {
            QVERIFY(!account);
        } else {
            QVERIFY(account);
            // Only rows with a stored item expect an account, so before is set here.
            QCOMPARE(*account, before->account);
            QCOMPARE(m_manager->state(), State::signedIn(*account));
        }
        // No failure without a verdict turns into a state of its own.
        if (state == Kind::signedOut && !forceRefresh)
            QCOMPARE(kinds(), QList<Kind>{Kind::signedOut});

        const std::optional<StoredSession> after = storedItem();
        if (itemAfter == QLatin1String("gone")) {
            QVERIFY(!m_storage->getData(sessionKey));
        } else if (itemAfter == QLatin1String("kept")) {
            QCOMPARE(m_storage->getData(sessionKey), rawBefore);
        } else {
            // A renewed item holds a new live token, is stamped with the test clock, and is the
            // session the manager holds.
            QVERIFY(after);
            QVERIFY(after->tvs != before->tvs);
            QVERIFY(m_peer->isLive(after->tvs));
            QCOMPARE(after->issuedAt, m_now);
            QCOMPARE(m_manager->currentStoredSession(), after);
        }
    }

    // The offline flag is set by a refresh that cannot reach the service. Sign-out keeps it. The
    // next successful refresh clears it, so the spy counts exactly two changes.
    void aLaterSuccessClearsOffline()
    {
        const StoredSession stored = storeSession(-60);
        QSignalSpy offlineChanged(m_manager.get(), &TolvernAccountManager::isOfflineChanged);
        m_peer->http().refuse();
        // Forced, but unreachable. The stored account still comes back from the keyring item.
        QCOMPARE(awaitTask(m_manager->restore(true)), std::optional(stored.account));
        QVERIFY(m_manager->isOffline());
        m_peer->http().resume();

        // Sign-out leaves the flag alone.
        awaitTask(m_manager->signOut());
        QVERIFY(m_manager->isOffline());

        storeSession(-60);
        QVERIFY(awaitTask(m_manager->restore(true)));
        QVERIFY(!m_manager->isOffline());
        QCOMPARE(offlineChanged.size(), 2);
    }

    // Sign-out rows: no session, so no request; revoked; revoke refused by a 500; service
    // unreachable. The expected answer is the error sign-out reports, if any.
    void signOut_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<std::optional<int>>("revokeStatus"); // scripted; 0: the service unreachable
        QTest::addColumn<std::optional<TolvernError>>("answer");
        QTest::newRow("no session: no request") << false << std::optional<int>() << std::optional<TolvernError>();
        QTest::newRow("revoked") << true << std::optional<int>() << std::optional<TolvernError>();
        QTest::newRow("revoke refused") << true << std::optional(500)
                                        << std::optional(TolvernError::serverError(500, QStringLiteral("down")));
        QTest::newRow("network down") << true << std::optional(0)
                                      << std::optional(TolvernError::networkUnavailable());
    }
    // Sign-out always clears the state and the keyring item. It reports the revoke's failure as
    // its answer, and sends the revoke only when a session existed.
    void signOut()
    {
        QFETCH(bool, stored);
        QFETCH(std::optional<int>, revokeStatus);
        QFETCH(std::optional<TolvernError>, answer);
        std::optional<StoredSession> session;
        if (stored) {
            session = storeSession(3600);
            // Loads the session into the manager, so the revoke has a token to carry.
            QVERIFY(awaitTask(m_manager->restore(false)));
        }
        if (revokeStatus)
            script(IdentityPeer::kRevoke, *revokeStatus, "{\"error\":\"down\"}");
        QCOMPARE(awaitTask(m_manager->signOut()), answer);
        // The revoke counts as having reached the peer only when the service was not made
        // unreachable.
        const bool reached = m_peer->http().resume() && revokeStatus != std::optional(0);
        QCOMPARE(m_manager->state(), State::signedOut());
        QVERIFY(!m_storage->getData(sessionKey));
        QCOMPARE(m_peer->count(IdentityPeer::kRevoke), stored && reached ? 1 : 0);
        if (stored && reached) {
            const IdentityPeer::LoggedRequest revoke = m_peer->requestsTo(IdentityPeer::kRevoke).first();
            // The revoke carries the stored token as bearer and a DPoP proof. The peer accepted
            // the proof, and its key matches the manager's thumbprint.
            QCOMPARE(bearer(revoke), session->tvs);
            QVERIFY(revoke.proofError.isEmpty());
            QCOMPARE(revoke.proofThumbprint, m_manager->dpopThumbprint().value_or(QString()));
            // A scripted 500 replaces the peer's own revoke, so the token stays live only in the
            // rows that scripted a reply.
            QCOMPARE(m_peer->isLive(session->tvs), revokeStatus.has_value());
        }
        // Nothing left to fetch a token for.
        QCOMPARE(outcomeOf(m_manager->getAppDataToken()).error, TolvernError::notSignedIn());
        QCOMPARE(m_peer->count(IdentityPeer::kAppDataToken), 0);
    }

    // The token answer is "adt_for_" plus the session token the request carried. That shows which
    // session each request used.
    void appDataToken()
    {
        const StoredSession stored = storeSession(30 * 24 * 3600);
        QCOMPARE(awaitTask(m_manager->getAppDataToken()), QStringLiteral("adt_for_") + stored.tvs);
        // The token is fetched from the keyring item without running restore, so the state stays
        // signedOut.
        QCOMPARE(m_manager->state(), State::signedOut()); // the state is not touched

        // A token the service no longer takes: one refresh, one retry with the new one.
        m_peer->revokeToken(stored.tvs);
        const QString token = awaitTask(m_manager->getAppDataToken());
        const std::optional<StoredSession> renewed = storedItem();
        QVERIFY(renewed && renewed->tvs != stored.tvs);
        QCOMPARE(token, QStringLiteral("adt_for_") + renewed->tvs);

        // A scripted 500 with a code comes back as a server error carrying that code.
        m_peer->enqueue(IdentityPeer::kAppDataToken, IdentityPeer::jsonReply(500, "{\"error\":\"busy\"}"));
        QCOMPARE(outcomeOf(m_manager->getAppDataToken()).error, TolvernError::serverError(500, QStringLiteral("busy")));
    }

    // Each row scripts the refresh that recovery runs, then says whether the item is kept, the
    // state that follows and the offline flag.
    void recoverRejectedSession_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<std::optional<int>>("refreshStatus"); // scripted; 0: the service unreachable
        QTest::addColumn<bool>("kept");
        QTest::addColumn<Kind>("state");
        QTest::addColumn<bool>("offline");
        QTest::newRow("renewed") << true << std::optional<int>() << true << Kind::signedIn << false;
        QTest::newRow("no session") << false << std::optional<int>() << false << Kind::signedOut << false;
        QTest::newRow("definitive") << true << std::optional(401) << false << Kind::signedOut << false;
        QTest::newRow("no verdict") << true << std::optional(0) << true << Kind::signingIn << true;
    }
    // A pending browser sign-in sets a distinct state first. Rows that keep or lack a session must
    // leave it untouched, while renewal and a final refusal replace it.
    void recoverRejectedSession()
    {
        QFETCH(bool, stored);
        QFETCH(std::optional<int>, refreshStatus);
        QFETCH(bool, kept);
        QFETCH(Kind, state);
        QFETCH(bool, offline);
        if (stored)
            storeSession(3600);
        // A state of its own, to see whether the recovery changes it.
        auto pending = m_manager->signInViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        if (refreshStatus)
            script(IdentityPeer::kRefresh, *refreshStatus, "{}");
        QCOMPARE(awaitTask(m_manager->recoverRejectedSession()), kept);
        m_peer->http().resume();
        QCOMPARE(m_manager->state().kind(), state);
        QCOMPARE(m_manager->isOffline(), offline);
        QCOMPARE(m_storage->getData(sessionKey).has_value(), kept);
        // Ends the pending flow and settles its task, so nothing from it lands in the next test.
        m_manager->cancelSignIn();
        outcomeOf(std::move(pending));
    }

    // The refresh hook writes a new session only when the refresh token it was refreshed from is
    // the one stored. A session refreshed from someone else's token is ignored.
    void aRotatedSessionIsKeptOnlyForItsOwnToken()
    {
        const StoredSession stored = storeSession(3600);
        // A second live session at the peer. Its reply, decoded, is what a refresh would have
        // returned.
        const IdentityPeer::Session next = m_peer->openSession();
        const TvsResponse reply = TolvernJSON::decode<TvsResponse>(m_peer->tvsResponse(next));
        const std::optional<QByteArray> before = m_storage->getData(sessionKey);

        m_manager->authClient().onSessionRefreshed(QStringLiteral("rt_someone_else"), reply);
        QCOMPARE(m_storage->getData(sessionKey), before);

        m_manager->authClient().onSessionRefreshed(*stored.refreshToken, reply);
        QCOMPARE(storedItem()->tvs, next.tvs);
        QCOMPARE(m_manager->state(), State::signedOut()); // the hook never changes the state
    }

    // A sign-out made while a refresh is held at the peer must win. The refresh's late answer
    // neither signs in nor stores anything, and the session it opened is revoked too.
    void signOutWinsOverARefreshInFlight()
    {
        const StoredSession stored = storeSession(-60);
        m_peer->holdRefreshes();
        auto restoring = m_manager->restore(false);
        // Waits until the peer holds the refresh, so the sign-out is sure to land mid-refresh.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->heldRefreshes(), 1, 30000);
        QCOMPARE(awaitTask(m_manager->signOut()), std::optional<TolvernError>());
        m_peer->release();

        QCOMPARE(awaitTask(std::move(restoring)), std::optional<TolvernAccount>());
        QCOMPARE(m_manager->state(), State::signedOut());
        // Only the initial signedOut and the sign-out's. The late refresh added no state.
        QCOMPARE(kinds(), (QList<Kind>{Kind::signedOut, Kind::signedOut}));
        QVERIFY(!m_storage->getData(sessionKey));
        QVERIFY(!m_peer->isLive(stored.tvs));
        // The session the refresh opened is revoked too.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(IdentityPeer::kRevoke), 2, 30000);
        const QString orphan = bearer(m_peer->requestsTo(IdentityPeer::kRevoke).last());
        QVERIFY(orphan != stored.tvs);
        QTRY_VERIFY(!m_peer->isLive(orphan));
        QVERIFY(m_peer->liveTokens().isEmpty());
    }

    // The refresh succeeds but the keyring refuses the write. The manager holds the new session in
    // memory and uses it, and writes it when the keyring next accepts.
    void aRefreshedSessionTheKeyringRefusesIsHeld()
    {
        const StoredSession stored = storeSession(-60);
        m_storage->refuseWrites = true;
        const std::optional<TolvernAccount> account = awaitTask(m_manager->restore(false));
        QCOMPARE(account, std::optional(stored.account));
        QCOMPARE(m_manager->state(), State::signedIn(stored.account));
        QVERIFY(!m_manager->isOffline());
        const std::optional<StoredSession> held = m_manager->currentStoredSession();
        QVERIFY(held && held->tvs != stored.tvs && m_peer->isLive(held->tvs));
        // The keyring still holds the spent session.
        QCOMPARE(storedItem(), std::optional(stored));

        // The spent token is never presented again: requests carry the held session.
        QCOMPARE(awaitTask(m_manager->getAppDataToken()), QStringLiteral("adt_for_") + held->tvs);
        // The old token is spent, so a second refresh would mean it had been sent again.
        QCOMPARE(m_peer->count(IdentityPeer::kRefresh), 1);

        // Written at the next chance.
        m_storage->refuseWrites = false;
        awaitTask(m_manager->getAppDataToken());
        QCOMPARE(storedItem(), held);
        QCOMPARE(m_manager->currentStoredSession(), held);
    }

    // An exchange held at the peer is overtaken, either by a sign-out or by a newer sign-in.
    void anOvertakenExchangeKeepsNothing_data()
    {
        QTest::addColumn<bool>("bySignOut"); // else by a newer sign-in
        QTest::newRow("a sign-out") << true;
        QTest::newRow("a newer sign-in") << false;
    }
    // After the redirect is handed over and its exchange is held, the overtaking call runs. When
    // the exchange is released, the earlier flow is cancelled, keeps nothing, leaves the state the
    // overtaking call set, and has its new session revoked.
    void anOvertakenExchangeKeepsNothing()
    {
        QFETCH(bool, bySignOut);
        m_peer->holdExchanges();
        auto earlier = m_manager->signInViaSystemBrowser(std::nullopt);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_manager->resume(m_provider.followToRedirect(m_browser, m_opened.first())));
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->heldExchanges(), 1, 30000);

        std::optional<QCoro::Task<TolvernAccount>> later;
        if (bySignOut)
            QCOMPARE(awaitTask(m_manager->signOut()), std::optional<TolvernError>());
        else
            later = m_manager->signInViaSystemBrowser(std::nullopt);
        // The state the overtaking call produced. The released exchange must not move it.
        const State overtaken = m_manager->state();
        m_peer->release();
        QCOMPARE(outcomeOf(std::move(earlier)).error, TolvernError::authorizationCancelled());
        QCOMPARE(m_manager->state(), overtaken);
        QVERIFY(!m_storage->getData(sessionKey));
        // The session the exchange opened is revoked at the service.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(IdentityPeer::kRevoke), 1, 30000);
        QTRY_VERIFY(m_peer->liveTokens().isEmpty());

        if (later) {
            // The newer flow's page is the second one opened, so it is index 1.
            const Outcome<TolvernAccount> outcome = finishInBrowser(std::move(*later), 1);
            QVERIFY2(outcome.value, outcome.error ? outcome.error->what() : "");
            QCOMPARE(m_manager->state(), State::signedIn(*outcome.value));
            QVERIFY(m_peer->isLive(storedItem()->tvs));
        }
        // Neither the cancelled nor the overtaking flow ever shows a failed state.
        QVERIFY(!kinds().contains(Kind::failed));
    }

    // A browser sign-in completes while a refresh of an older, expired session is held. The late
    // refresh must neither replace the new session nor leave its own session live.
    void aSignInDuringARefreshKeepsItsSession()
    {
        const StoredSession stored = storeSession(-60);
        m_peer->holdRefreshes();
        auto restoring = m_manager->restore(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->heldRefreshes(), 1, 30000);
        const Outcome<TolvernAccount> signedIn = finishInBrowser(m_manager->signInViaSystemBrowser(std::nullopt));
        QVERIFY2(signedIn.value, signedIn.error ? signedIn.error->what() : "");
        const std::optional<StoredSession> fresh = storedItem();
        QVERIFY(fresh && fresh->account != stored.account);

        m_peer->release();
        // The held restore settles with the newer sign-in's account, not the account it started
        // restoring.
        QCOMPARE(awaitTask(std::move(restoring)), signedIn.value);
        QCOMPARE(m_manager->state(), State::signedIn(*signedIn.value));
        QCOMPARE(storedItem(), fresh);
        // What the late refresh opened is nobody's session any more.
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->count(IdentityPeer::kRevoke), 1, 30000);
        // Only the newer sign-in's token stays live.
        QTRY_COMPARE(m_peer->liveTokens(), QSet<QString>{fresh->tvs});
    }

    // Locks the real keyring between restore's read and the refresh answer. The refreshed session
    // must be held in memory, used while locked, and written after unlocking.
    void aLockedKeyringHoldsTheRefreshedSession()
    {
        const StoredSession stored = storeSession(-60);
        KeyringCollection keyring;
        QVERIFY(keyring.isValid());
        // Unlocks on every exit, including a failed verification, so later tests find the keyring
        // usable.
        const auto unlockAtEnd = qScopeGuard([&keyring] { keyring.unlock(); });
        // Locked after restore read the session, while the service answers the refresh.
        m_peer->holdRefreshes();
        auto restoring = m_manager->restore(false);
        QTRY_COMPARE_WITH_TIMEOUT(m_peer->heldRefreshes(), 1, 30000);
        QVERIFY(keyring.lock());
        m_peer->release();
        const std::optional<TolvernAccount> account = awaitTask(std::move(restoring));
        QCOMPARE(account, std::optional(stored.account));
        QCOMPARE(m_manager->state(), State::signedIn(stored.account));
        QVERIFY(!m_manager->isOffline());
        const std::optional<StoredSession> held = m_manager->currentStoredSession();
        QVERIFY(held && held->tvs != stored.tvs && m_peer->isLive(held->tvs));

        // The next request carries the new session while the keyring stays locked.
        QCOMPARE(awaitTask(m_manager->getAppDataToken()), QStringLiteral("adt_for_") + held->tvs);
        QCOMPARE(m_peer->count(IdentityPeer::kRefresh), 1);

        // Unlocking alone writes nothing. The item is stored only on the next request.
        QVERIFY(keyring.unlock());
        QCOMPARE(storedItem(), std::optional(stored));
        awaitTask(m_manager->getAppDataToken());
        QCOMPARE(storedItem(), held);
    }

    // firstPageOpen says whether the first flow had opened its page before the second began. Apple
    // flows open no page, so their rows are false.
    void aNewSignInCancelsTheOneInFlight_data()
    {
        QTest::addColumn<Flow>("first");
        QTest::addColumn<Flow>("second");
        QTest::addColumn<bool>("firstPageOpen");
        QTest::newRow("browser, then browser") << Flow::browser << Flow::browser << true;
        QTest::newRow("browser still discovering, then browser") << Flow::browser << Flow::browser << false;
        QTest::newRow("browser, then apple") << Flow::browser << Flow::apple << true;
        QTest::newRow("browser still discovering, then apple") << Flow::browser << Flow::apple << false;
        QTest::newRow("apple, then browser") << Flow::apple << Flow::browser << false;
        QTest::newRow("apple, then apple") << Flow::apple << Flow::apple << false;
    }
    // A second sign-in cancels the first, whichever paths the two take. Only the second reaches
    // the service, and a late Apple answer for the first changes nothing.
    void aNewSignInCancelsTheOneInFlight()
    {
        QFETCH(Flow, first);
        QFETCH(Flow, second);
        QFETCH(bool, firstPageOpen);
        Gate firstGate;
        // An Apple first flow waits on this gate, so it stays in flight. A browser first flow
        // ignores the gate.
        m_gate = &firstGate;
        auto earlier = first == Flow::browser ? m_manager->signInViaSystemBrowser(std::nullopt)
                                              : m_manager->signInWithApple(nullptr);
        if (firstPageOpen)
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // Cleared before the second flow, so a second Apple sign-in answers at once.
        m_gate = nullptr;

        auto later = second == Flow::browser ? m_manager->signInViaSystemBrowser(std::nullopt)
                                             : m_manager->signInWithApple(nullptr);
        QCOMPARE(outcomeOf(std::move(earlier)).error, TolvernError::authorizationCancelled());
        if (second == Flow::browser)
            QCOMPARE(m_manager->state(), State::signingIn(true));
        const Outcome<TolvernAccount> outcome =
            second == Flow::browser ? finishInBrowser(std::move(later), firstPageOpen ? 1 : 0)
                                    : outcomeOf(std::move(later));
        QVERIFY2(outcome.value, outcome.error ? outcome.error->what() : "");
        QCOMPARE(m_manager->state(), State::signedIn(*outcome.value));
        QVERIFY(!kinds().contains(Kind::failed));
        // The earlier Apple sheet answering late changes nothing.
        Q_EMIT firstGate.opened();
        QCoreApplication::processEvents();
        QCOMPARE(m_manager->state(), State::signedIn(*outcome.value));
        // Exactly one call to the service: the second flow's exchange or its Apple code
        // redemption.
        QCOMPARE(m_peer->count(IdentityPeer::kExchange) + m_peer->count(IdentityPeer::kAppleAuthcode), 1);
        // A flow overtaken while discovering never opens its page.
        QCOMPARE(m_opened.size(), (firstPageOpen ? 1 : 0) + (second == Flow::browser ? 1 : 0));
    }

    // Each row is either a raw Apple code reply or the peer's own answer with an is_new_user
    // setting. It gives the expected flag, error and whether a refresh token is kept. complete is
    // an unclosed JSON object that rows finish with their own fields.
    void appleReplies_data()
    {
        QTest::addColumn<QByteArray>("reply"); // empty: the service's own answer
        QTest::addColumn<std::optional<bool>>("isNewUser");
        QTest::addColumn<std::optional<TolvernError>>("error");
        QTest::addColumn<bool>("refreshToken");
        const QByteArray complete = "{\"ok\":true,\"tolvern_account_id\":\"ta_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b\","
                                    "\"email\":\"a@example.com\",\"expires_at\":\"2099-01-01T00:00:00Z\"";
        QTest::newRow("a new user") << QByteArray() << std::optional(true) << std::optional<TolvernError>() << true;
        QTest::newRow("a known user") << QByteArray() << std::optional(false) << std::optional<TolvernError>() << true;
        QTest::newRow("no is_new_user") << QByteArray(complete + ",\"tvs\":\"tvs_a\",\"refresh_token\":\"rt_a\"}")
                                        << std::optional<bool>() << std::optional<TolvernError>() << true;
        QTest::newRow("no refresh token") << QByteArray(complete + ",\"tvs\":\"tvs_a\",\"is_new_user\":true}")
                                          << std::optional(true) << std::optional<TolvernError>() << false;
        QTest::newRow("no session token")
            << QByteArray(complete + ",\"is_new_user\":true}") << std::optional<bool>()
            << std::optional(TolvernError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"))) << false;
        QTest::newRow("no e-mail")
            << QByteArray("{\"ok\":true,\"tolvern_account_id\":\"ta_x\",\"tvs\":\"tvs_a\","
                          "\"expires_at\":\"2099-01-01T00:00:00Z\"}")
            << std::optional<bool>()
            << std::optional(TolvernError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"))) << false;
    }
    // A first Apple sign-in leaves the new-user flag at true. The second, per row, must clear it
    // at start and set it from the reply, or leave it cleared on error.
    void appleReplies()
    {
        QFETCH(QByteArray, reply);
        QFETCH(std::optional<bool>, isNewUser);
        QFETCH(std::optional<TolvernError>, error);
        QFETCH(bool, refreshToken);
        QSignalSpy newUserChanged(m_manager.get(), &TolvernAccountManager::lastAppleSignInIsNewUserChanged);
        // What an earlier Apple sign-in left is cleared when this one starts.
        m_peer->setAppleIsNewUser(true);
        QVERIFY(outcomeOf(m_manager->signInWithApple(nullptr)).value);
        QCOMPARE(m_manager->lastAppleSignInIsNewUser(), std::optional(true));
        // Removed so an error row can show the second sign-in wrote nothing.
        m_storage->deleteData(sessionKey);
        m_peer->setAppleIsNewUser(isNewUser);
        if (!reply.isEmpty())
            m_peer->enqueue(IdentityPeer::kAppleAuthcode, IdentityPeer::jsonReply(200, reply));

        const Outcome<TolvernAccount> outcome = outcomeOf(m_manager->signInWithApple(nullptr, "install-apple"));
        const QJsonObject sent = bodyOf(m_peer->requestsTo(IdentityPeer::kAppleAuthcode).last());
        QCOMPARE(sent.value("authorization_code").toString(), QStringLiteral("apple-code"));
        QCOMPARE(sent.value("identity_token").toString(), QStringLiteral("apple-id-token"));
        QCOMPARE(sent.value("install_id").toString(), QStringLiteral("install-apple"));
        QCOMPARE(outcome.error, error);
        // Signalled on changes only: set, cleared at the start, set again when answered.
        QCOMPARE(newUserChanged.size(), isNewUser && !error ? 3 : 2);
        if (error) {
            QCOMPARE(m_manager->state(), State::failed(*error));
            QVERIFY(!m_storage->getData(sessionKey));
            QCOMPARE(m_manager->lastAppleSignInIsNewUser(), std::optional<bool>());
            return;
        }
        QCOMPARE(m_manager->state(), State::signedIn(*outcome.value));
        QCOMPARE(m_manager->lastAppleSignInIsNewUser(), isNewUser);
        const std::optional<StoredSession> stored = storedItem();
        QVERIFY(stored);
        QCOMPARE(stored->refreshToken.has_value(), refreshToken);
        QCOMPARE(stored->appSlug, QStringLiteral("sorvane"));
        QCOMPARE(stored->account, *outcome.value);
    }

    // With no appleAuthorize dependency, Apple sign-in fails at once with siwa_unavailable and
    // sends nothing to the service.
    void appleIsUnavailableWithoutATestDriver()
    {
        TolvernAccountManager::Dependencies dependencies;
        dependencies.storage = m_storage;
        dependencies.dpopKeySource = DPoPSigner::KeySource::memoryOnly;
        TolvernAccountManager manager(config(), dependencies);
        const TolvernError unavailable = TolvernError::authorizationFailed(QStringLiteral("siwa_unavailable"));
        QCOMPARE(outcomeOf(manager.signInWithApple(nullptr)).error, unavailable);
        QCOMPARE(manager.state(), State::failed(unavailable));
        QCOMPARE(m_peer->count(IdentityPeer::kAppleAuthcode), 0);
    }

    // The thumbprint is non-empty. A proof for a URL, method and token has two dots, which means
    // three dot-separated parts.
    void hostProofs()
    {
        const std::optional<QString> thumbprint = m_manager->dpopThumbprint();
        QVERIFY(thumbprint && !thumbprint->isEmpty());
        const std::optional<QString> proof =
            m_manager->generateDPoPProof(QUrl("https://export.example/api/x"), "POST", QStringLiteral("tvs_1"));
        QVERIFY(proof);
        QCOMPARE(proof->count(QLatin1Char('.')), 2);
    }

    // With no window given, a shown window is brought forward rather than a hidden one. A given
    // window is activated even while another has focus.
    void activateForAuthReturn()
    {
        // No window at all: nothing to bring forward.
        TolvernAccountManager::activateForAuthReturn(nullptr);
        QCOMPARE(QGuiApplication::focusWindow(), nullptr);

        QWindow hidden;
        QWindow shown;
        shown.show();
        QVERIFY(QTest::qWaitForWindowExposed(&shown));
        TolvernAccountManager::activateForAuthReturn(nullptr);
        QTRY_COMPARE(QGuiApplication::focusWindow(), &shown);

        QWindow given;
        given.show();
        QVERIFY(QTest::qWaitForWindowExposed(&given));
        shown.requestActivate();
        QTRY_COMPARE(QGuiApplication::focusWindow(), &shown);
        TolvernAccountManager::activateForAuthReturn(&given);
        QTRY_COMPARE(QGuiApplication::focusWindow(), &given);
    }

private:
    // Builds the configuration every manager in the tests uses. The provider is the issuer and the
    // peer is the service. The log callback fills m_log, and m_network carries the manager's
    // requests.
    TolvernConfig config(AuthScheme scheme = AuthScheme::systemBrowser)
    {
        return TolvernConfig(m_provider.issuer(), m_peer->baseUrl(), "sorvane", OidcPeer::clientId(), "1.2.3",
                             QString::fromLatin1(TolvernAccountLibrary::libVersion), QUrl("sorvane://auth/callback"),
                             scheme, std::nullopt, {"tolvern.account"}, &m_network,
                             [this](TolvernLogLevel level, const QString &event, const TolvernLogFields &fields) {
                                 m_log.append({level, event, fields});
                             },
                             configInstallID);
    }

    // Replaces the manager. The old subscription is released first and the recorded states are
    // cleared, so kinds() shows only this manager's states, starting with its registration call.
    void makeManager(AuthScheme scheme = AuthScheme::systemBrowser)
    {
        m_subscription.reset();
        m_states.clear();
        TolvernAccountManager::Dependencies dependencies;
        dependencies.storage = m_storage;
        // Every time the manager reads is m_now, so expiry and issuedAt follow the test's fixed
        // clock.
        dependencies.clock = [this] { return m_now; };
        dependencies.dpopKeySource = DPoPSigner::KeySource::memoryOnly;
        // Reads m_gate each time the manager asks for an authorization, so a gate set or cleared
        // between flows applies to the next one.
        dependencies.appleAuthorize = [this](QObject *) { return appleAnswer(m_gate); };
        m_manager = std::make_unique<TolvernAccountManager>(config(scheme), dependencies);
        // Records each state and counts callbacks run off the application's thread. The browser
        // test expects that count to be zero.
        m_subscription = m_manager->onStateChange([this](const State &state) {
            m_states.append(state);
            if (QThread::currentThread() != qApp->thread())
                ++m_offThread;
        });
    }

    // The status the identity stand-in answers an exchange body with.
    int postExchange(const QJsonObject &body)
    {
        QNetworkRequest request(m_peer->http().url(QString::fromLatin1(IdentityPeer::kExchange)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        QNetworkReply *reply = m_network.post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
        // Gives up after 30 seconds and reports -1.
        if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 30000))
            return -1;
        // Deletion is deferred to the event loop, so reading the reply after this call is still
        // valid.
        reply->deleteLater();
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // A positive status only when the error is invalid_grant. A 400 with invalid_grant gives
        // 400, and a 400 with any other error gives -400.
        return answer.value("error").toString() == QLatin1String("invalid_grant") ? status : -status;
    }

    // The next reply on `path`; status 0 makes the service unreachable until resumed.
    void script(const char *path, int status, const QByteArray &body)
    {
        // Status 0 refuses every request until resume is called, whatever the path. Other statuses
        // queue one reply on the path.
        if (status == 0)
            m_peer->http().refuse();
        else
            m_peer->enqueue(path, IdentityPeer::jsonReply(status, body));
    }

    // Plays the browser for the sign-in whose page is the `page`th one opened.
    Outcome<TolvernAccount> finishInBrowser(QCoro::Task<TolvernAccount> task, int page = 0)
    {
        if (!QTest::qWaitFor([&] { return m_opened.size() > page || task.isReady(); }, 30000))
            return {std::nullopt, TolvernError::authorizationFailed("no page opened")};
        // A task that settled before opening a page, for example a cancelled one, is collected
        // without a browser walk.
        if (m_opened.size() > page) {
            const QUrl redirect = m_provider.followToRedirect(m_browser, m_opened.at(page));
            if (!redirect.isValid() || !m_manager->resume(redirect))
                return {std::nullopt, TolvernError::authorizationFailed("browser: " + m_provider.errorText())};
        }
        return outcomeOf(std::move(task));
    }

    // A live session of the peer in the keyring, `secondsLeft` past the test clock.
    StoredSession storeSession(qint64 secondsLeft, bool withRefreshToken = true)
    {
        const IdentityPeer::Session session = m_peer->openSession();
        StoredSession record{session.tvs,
                             withRefreshToken ? std::optional(session.refreshToken) : std::nullopt,
                             m_now.addSecs(secondsLeft),
                             TolvernAccount{TolvernAccountID{session.accountId}, session.email, std::nullopt},
                             QStringLiteral("sorvane"),
                             m_now.addSecs(-3600)};
        m_storage->inner.setJSON(record, sessionKey);
        return record;
    }

    // Reads the item through the inner store, so tests see what is really in the keyring.
    std::optional<StoredSession> storedItem() { return m_storage->inner.getJSON<StoredSession>(sessionKey); }

    // The kind of each state the subscription recorded, in order.
    QList<Kind> kinds() const
    {
        QList<Kind> result;
        for (const State &state : m_states)
            result.append(state.kind());
        return result;
    }

    // Started once in initTestCase and shared by every test.
    OidcPeer m_provider;
    // The test's own browser. It is kept apart from the manager's network and gets a new cookie
    // jar in init.
    QNetworkAccessManager m_browser;
    // Given to the manager through the configuration, and used by postExchange too.
    QNetworkAccessManager m_network;
    std::unique_ptr<IdentityPeer> m_peer;
    std::shared_ptr<RefusingStorage> m_storage;
    std::unique_ptr<TolvernAccountManager> m_manager;
    std::unique_ptr<TolvernAccountManager::StateSubscription> m_subscription;
    // A QPointer, so a Gate on a finished test's stack reads as null rather than dangling.
    QPointer<Gate> m_gate;
    QDateTime m_now;
    BrowserStandIn m_pages;
    // These references bind to m_pages, which is declared above them and so is constructed first.
    QList<QUrl> &m_opened = m_pages.opened;
    QList<QObject *> &m_raised = m_pages.raised;
    QList<LogEntry> m_log;
    QList<State> m_states;
    int m_offThread = 0;
};

// The application this creates provides the event loop that awaitTask, QTRY and qWaitFor run, and
// the windows activateForAuthReturn needs.
QTEST_MAIN(tst_TolvernAccountManager)
#include "tst_TolvernAccountManager.moc"
