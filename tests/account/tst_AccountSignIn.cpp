// A sign-in from the application's side, whole: the sign-in state hands the library
// to the browser (this test, following the real OpenID provider's redirects with a
// cookie jar), the browser's return reaches the app as a "sorvane:" argument, the
// identity stand-in opens the session, and the app records, adopts and announces it.
#include "AccountTestBridge.h"
#include "AwaitTask.h"
#include "MessageCapture.h"
#include "ServicePeer.h"
#include "TestDeadline.h"
#include "TestEnvironment.h"

#include "account/AccountSessionManager.h"
#include "account/SignInStateService.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "documents/Constants.h"
#include "documents/DocumentManager.h"
#include "platform/SingleInstance.h"
#include "shell/AppDelegate.h"
#include "shell/ShellAccountIntegration.h"

#include <QApplication>
#include <QDesktopServices>
#include <QNetworkCookieJar>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>
#include <QWidget>

#include <unistd.h>

using namespace AccountTest;

// Stands in for the desktop's browser: takes the URLs the app opens.
class Browser : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> opened;
public Q_SLOTS:
    void open(const QUrl &url) { opened.append(url); }
};

class tst_AccountSignIn : public QObject
{
    Q_OBJECT

    ServicePeer &m_analytics;
    OidcPeer m_provider;
    IdentityPeer m_identity;
    QNetworkAccessManager m_network;
    QNetworkAccessManager m_browserNetwork;
    Browser m_browser;
    std::unique_ptr<ShellAccountIntegration> m_integration;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<QWidget> m_window;
    TrackedEvents m_tracked;

    // The "$identify" captures the analytics service received.
    QStringList identified() const
    {
        QStringList ids;
        for (const QJsonObject &request : m_analytics.requests(QStringLiteral("/batch"))) {
            const QJsonObject item = request.value(QStringLiteral("json"))
                                         .toObject()
                                         .value(QStringLiteral("batch"))
                                         .toArray()
                                         .first()
                                         .toObject();
            if (item.value(QStringLiteral("event")).toString() == QLatin1String("$identify"))
                ids << item.value(QStringLiteral("distinct_id")).toString();
        }
        return ids;
    }

    void signOutIfSignedIn()
    {
        TolvernAccountManager &manager = m_integration->bridge()->manager();
        if (manager.state().kind() == TolvernAccountManager::State::Kind::signedIn)
            awaitTask(manager.signOut());
        QTRY_VERIFY(!AccountSessionManager::shared().isAuthenticated());
    }

public:
    explicit tst_AccountSignIn(ServicePeer &analytics)
        : m_analytics(analytics)
    {
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_provider.start(), qPrintable(m_provider.errorText()));
        // The service redeems each code at the provider with its verifier, as the real one does.
        m_identity.redeemCodesAt(m_provider.url(QStringLiteral("/token")), OidcPeer::clientId());
        qputenv("SORVANE_ANALYTICS_URL", m_analytics.url().toEncoded());
        Analytics::resetForTesting();
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_browser, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_browser, "open");
        m_browserNetwork.setCookieJar(new QNetworkCookieJar);

        // The application's start-up: bridge (the production store and device key, over
        // the test's services), session holder, sign-in state.
        m_integration = std::make_unique<ShellAccountIntegration>([this] {
            return std::make_unique<TolvernAccountBridge>(
                config(&m_network, m_identity.baseUrl(), m_provider.issuer()), TolvernAccountManager::Dependencies());
        });
        LaunchSeams seams;
        seams.accountIntegration = m_integration.get();
        m_delegate = std::make_unique<AppDelegate>(seams);
        m_integration->createBridge();
        m_integration->attachSession();
        m_integration->makeSignInState();
        m_window = std::make_unique<QWidget>();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        m_window.reset();
        m_delegate.reset();
        m_integration.reset();
    }

    void init()
    {
        m_browser.opened.clear();
        m_tracked.events.clear();
    }

    void cancelledSignIn()
    {
        SignInStateService &state = *m_integration->signInState();
        auto task = state.beginSignIn(OAuthDriver::ProviderHint::google);
        QVERIFY(TestDeadline::waitFor([&] { return !m_browser.opened.isEmpty(); }));
        QCOMPARE(m_browser.opened.size(), 1);
        QVERIFY(state.isAuthenticating());
        QVERIFY(m_integration->bridge()->manager().cancelSignIn());
        const SignInResult result = awaitTask(std::move(task));
        QCOMPARE(result, SignInResult::cancelled());
        QVERIFY(!state.isAuthenticating());
        QCOMPARE(m_tracked.names(), (QStringList{"auth_started", "auth_failed"}));
        QCOMPARE(m_tracked.events.last().second, (QVariantMap{{"reason", "cancelled"}, {"auth_transport", "aswas"}}));
        const DiagnosticLogEntry last = DiagnosticLogBuffer::shared().entries().last();
        QCOMPARE(last.level, QStringLiteral("info"));
        QCOMPARE(last.category, QStringLiteral("auth"));
        QCOMPARE(last.msg, QStringLiteral("Sign-in cancelled by user step=onboarding_s6"));
        QCOMPARE(last.exceptionMessage, std::nullopt);
        QVERIFY(!AccountSessionManager::shared().isAuthenticated());
    }

    // Anyone can hand the app a "sorvane://auth/callback" URL. Only the pending sign-in's
    // own redirect, with its state, moves the sign-in: any other is dropped and the
    // sign-in waits on for its own or a cancel. Nothing of a stranger's text is shown or
    // logged, nothing is exchanged, the keyring is untouched, and the log line about it
    // says whether a sign-in was waiting.
    void callbacksNotOfThePendingSignInAreIgnored_data()
    {
        QTest::addColumn<QString>("callback"); // CODE and STATE: the provider's redirect's own
        QTest::addColumn<QString>("when");     // "pending", "after completion" or "after cancel"
        QTest::addColumn<QString>("ending");   // of a pending sign-in: "its redirect" or "cancel"
        const QString stranger = QStringLiteral("error=access_denied&error_description=Call%20support%20at%20555-0100");
        QTest::newRow("an error without a state") << stranger << "pending" << "its redirect";
        QTest::newRow("an error with another state")
            << stranger + QStringLiteral("&state=OTHERSTATE0123456789") << "pending" << "cancel";
        QTest::newRow("a code with another state")
            << "code=CODE&state=OTHERSTATE0123456789" << "pending" << "its redirect";
        QTest::newRow("a replay after completion") << "code=CODE&state=STATE" << "after completion" << "";
        QTest::newRow("the callback of a cancelled sign-in") << "code=CODE&state=STATE" << "after cancel" << "";
    }
    void callbacksNotOfThePendingSignInAreIgnored()
    {
        QFETCH(QString, callback);
        QFETCH(QString, when);
        QFETCH(QString, ending);
        signOutIfSignedIn();
        m_tracked.events.clear();
        SignInStateService &state = *m_integration->signInState();
        TolvernAccountManager &manager = m_integration->bridge()->manager();
        KeychainStorage keyring(QStringLiteral("sorvane"));
        const QString sessionKey = QLatin1String(KeychainStorage::Keys::session);

        auto task = state.beginSignIn(OAuthDriver::ProviderHint::email);
        QVERIFY(TestDeadline::waitFor([&] { return !m_browser.opened.isEmpty(); }));
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl redirect = m_provider.followToRedirect(m_browserNetwork, m_browser.opened.first());
        QVERIFY2(redirect.scheme() == QLatin1String("sorvane"), qPrintable(m_provider.errorText()));
        const QUrlQuery returned(redirect);
        const QUrl hostile(QStringLiteral("sorvane://auth/callback?")
                           + QString(callback)
                                 .replace(QStringLiteral("CODE"), returned.queryItemValue(QStringLiteral("code")))
                                 .replace(QStringLiteral("STATE"), returned.queryItemValue(QStringLiteral("state"))));

        std::optional<SignInResult> ended;
        if (when == QLatin1String("after completion")) {
            m_delegate->openArguments({redirect.toString(QUrl::FullyEncoded)});
            ended = awaitTask(std::move(task));
            QCOMPARE(*ended, SignInResult::success());
        } else if (when == QLatin1String("after cancel")) {
            QVERIFY(manager.cancelSignIn());
            ended = awaitTask(std::move(task));
            QCOMPARE(*ended, SignInResult::cancelled());
        }
        const std::optional<QByteArray> stored = keyring.getData(sessionKey);
        QCOMPARE(stored.has_value(), when == QLatin1String("after completion"));
        const TolvernAccountManager::State::Kind kindBefore = manager.state().kind();
        const int exchanges = m_identity.count(IdentityPeer::kExchange);
        const qsizetype events = m_tracked.events.size();

        std::optional<MessageCapture> capture(std::in_place);
        m_delegate->openArguments({hostile.toString(QUrl::FullyEncoded)});
        QCoreApplication::processEvents(); // what the URL set off would be queued by now
        const QStringList shellLines = capture->inCategory("sorvane.shell");
        capture.reset();

        // The log says whether a sign-in was waiting, and nothing it does not know.
        QCOMPARE(shellLines, QStringList{ended ? QStringLiteral("Dropped an account callback no sign-in was waiting for: "
                                                                "sorvane://auth")
                                               : QStringLiteral("The waiting sign-in did not take an account callback: "
                                                                "sorvane://auth")});

        QCOMPARE(manager.state().kind(), kindBefore);
        QCOMPARE(keyring.getData(sessionKey), stored);
        QCOMPARE(m_identity.count(IdentityPeer::kExchange), exchanges);
        QCOMPARE(m_tracked.events.size(), events);
        QVERIFY(m_delegate->documentManager().documents().isEmpty());
        for (const DiagnosticLogEntry &entry : DiagnosticLogBuffer::shared().entries())
            QVERIFY2(!entry.msg.contains(QStringLiteral("555-0100")), qPrintable(entry.msg));
        if (ended)
            return;

        // Still the user's sign-in, waiting.
        QVERIFY(!task.isReady());
        QVERIFY(state.isAuthenticating());
        QCOMPARE(kindBefore, TolvernAccountManager::State::Kind::signingIn);
        if (ending == QLatin1String("cancel")) {
            QVERIFY(manager.cancelSignIn());
            QCOMPARE(awaitTask(std::move(task)), SignInResult::cancelled());
            QCOMPARE(keyring.getData(sessionKey), std::nullopt);
            QCOMPARE(m_tracked.events.last().second.value(QStringLiteral("reason")), QVariant(QStringLiteral("cancelled")));
            return;
        }
        m_delegate->openArguments({redirect.toString(QUrl::FullyEncoded)});
        QCOMPARE(awaitTask(std::move(task)), SignInResult::success());
        QVERIFY(keyring.getData(sessionKey));
        QCOMPARE(m_tracked.names(), (QStringList{"auth_started", "auth_completed"}));
    }

    // The provider's own refusal carries the pending state: it ends the sign-in, and its
    // words are shown as the auth server gave them; the keyring stays empty.
    void theProvidersRefusalEndsTheSignIn()
    {
        signOutIfSignedIn();
        m_tracked.events.clear();
        KeychainStorage keyring(QStringLiteral("sorvane"));
        QVERIFY2(m_provider.denyNext(), qPrintable(m_provider.errorText()));

        auto task = m_integration->signInState()->beginSignIn(OAuthDriver::ProviderHint::google);
        QVERIFY(TestDeadline::waitFor([&] { return !m_browser.opened.isEmpty(); }));
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrl redirect = m_provider.followToRedirect(m_browserNetwork, m_browser.opened.first());
        QCOMPARE(QUrlQuery(redirect).queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
        m_delegate->openArguments({redirect.toString(QUrl::FullyEncoded)});
        QCOMPARE(awaitTask(std::move(task)),
                 SignInResult::failed(QStringLiteral("Sign-in failed: access_denied: End-User denied the request")));
        QCOMPARE(keyring.getData(QLatin1String(KeychainStorage::Keys::session)), std::nullopt);
        QCOMPARE(m_tracked.events.last().second,
                 (QVariantMap{{"reason", "dev.tolvern.oidc.oauth_authorization:-4"}, {"auth_transport", "aswas"}}));
    }

    // At launch the restored account is identified once the restore's state is mapped.
    void launchRestoreIdentifiesTheAccount()
    {
        KeychainStorage keyring(QStringLiteral("sorvane"));
        StoredSession session = stored(m_identity.openSession(), QDateTime::currentDateTimeUtc().addDays(30));
        session.refreshToken.reset();
        store(keyring, session);
        QVERIFY(!identified().contains(accountID));
        TolvernAccountBridge bridge(config(&m_network, m_identity.baseUrl(), m_provider.issuer()),
                                    TolvernAccountManager::Dependencies());
        AccountSessionManager holder;
        holder.attach(bridge);
        QVERIFY(TestDeadline::waitFor([&] { return identified().contains(accountID); }));
        QCOMPARE(holder.tolvernAccountID(), accountID);
        // Leaves the keyring signed out for the sign-in below.
        awaitTask(bridge.manager().signOut());
        QTRY_VERIFY(!holder.isAuthenticated());
    }

    void signInThroughTheBrowser_data()
    {
        QTest::addColumn<bool>("bySecondProcess");
        QTest::newRow("argument of the running app") << false;
        // The desktop starts "sorvane <url>", which hands the URL to the running app.
        QTest::newRow("second sorvane process") << true;
    }

    void signInThroughTheBrowser()
    {
        QFETCH(bool, bySecondProcess);
        signOutIfSignedIn();
        m_tracked.events.clear();
        AccountSessionManager &holder = AccountSessionManager::shared();
        SignInStateService &state = *m_integration->signInState();
        QSignalSpy announced(&holder, &AccountSessionManager::sessionDidChange);
        KeychainStorage keyring(QStringLiteral("sorvane"));
        QCOMPARE(keyring.getData(QLatin1String(KeychainStorage::Keys::session)), std::nullopt);

        auto task = state.beginSignIn(OAuthDriver::ProviderHint::email);
        QVERIFY(TestDeadline::waitFor([&] { return !m_browser.opened.isEmpty(); }));
        QCOMPARE(m_browser.opened.size(), 1);
        const QUrlQuery sent(m_browser.opened.first());
        QCOMPARE(sent.queryItemValue(QStringLiteral("redirect_uri")), QStringLiteral("sorvane://auth/callback"));
        QCOMPARE(sent.queryItemValue(QStringLiteral("provider")), QStringLiteral("email"));
        // The app's own request, as the maker's server gets it: its client and version,
        // its one scope, a nonce, PKCE.
        QCOMPARE(sent.queryItemValue(QStringLiteral("client_id")), QStringLiteral("sorvane"));
        QCOMPARE(sent.queryItemValue(QStringLiteral("tolvern_client_version")), Constants::version());
        QCOMPARE(sent.queryItemValue(QStringLiteral("scope")), QStringLiteral("tolvern.account"));
        QVERIFY(!sent.queryItemValue(QStringLiteral("nonce")).isEmpty());
        QCOMPARE(sent.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));

        const QUrl redirect = m_provider.followToRedirect(m_browserNetwork, m_browser.opened.first());
        QVERIFY2(redirect.scheme() == QLatin1String("sorvane"), qPrintable(m_provider.errorText()));
        if (bySecondProcess) {
            QTemporaryDir runtime;
            QVERIFY(runtime.isValid());
            SingleInstance running(runtime.filePath(QStringLiteral("sorvane-%1.socket").arg(::getuid())));
            QCOMPARE(running.listen(), SingleInstance::Listen::listening);
            connect(&running, &SingleInstance::argumentsReceived, m_delegate.get(), &AppDelegate::openArguments);
            QProcess second;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
            environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
            second.setProcessEnvironment(environment);
            second.start(QStringLiteral(SORVANE_BINARY), {redirect.toString(QUrl::FullyEncoded)});
            QVERIFY2(second.waitForStarted(TestDeadline::remainingMs()), qPrintable(second.errorString()));
            // The event loop must run meanwhile: this process is the one that answers.
            QVERIFY(TestDeadline::waitFor([&] { return second.state() == QProcess::NotRunning; }));
            QCOMPARE(second.state(), QProcess::NotRunning);
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QVERIFY(TestDeadline::waitFor([&] { return task.isReady(); }));
        } else {
            // The desktop hands the return to the running app as an argument.
            m_delegate->openArguments({redirect.toString(QUrl::FullyEncoded)});
        }

        const SignInResult result = awaitTask(std::move(task));
        QCOMPARE(result, SignInResult::success());
        QVERIFY(!state.isAuthenticating());
        QVERIFY(state.isAuthenticated());

        // Stored by the library, adopted and announced once by the app.
        const std::optional<StoredSession> session = storedSession(keyring);
        QVERIFY(session);
        QVERIFY(m_identity.isLive(session->tvs));
        QTRY_VERIFY(holder.isAuthenticated());
        QCOMPARE(announced.count(), 1);
        QCOMPARE(holder.session()->sessionToken, session->tvs);
        const QString id = session->account.tolvernAccountId.raw;
        QCOMPARE(holder.tolvernAccountID(), id);
        QCOMPARE(state.tolvernAccountID(), id);
        // No document was opened for the callback.
        QVERIFY(m_delegate->documentManager().documents().isEmpty());

        QCOMPARE(m_tracked.names(), (QStringList{"auth_started", "auth_completed"}));
        QCOMPARE(m_tracked.events.first().second, (QVariantMap{{"purpose", "sign_in"}, {"auth_transport", "aswas"}}));
        QCOMPARE(m_tracked.events.last().second, (QVariantMap{{"auth_transport", "aswas"}}));
        // Identified as the new account, not as whoever was there before.
        QVERIFY(TestDeadline::waitFor([&] { return identified().contains(id); }));
    }
};

int main(int argc, char **argv)
{
    TestEnvironment environment;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ServicePeer analytics;
    if (!analytics.start())
        qFatal("service peer: %s", qPrintable(analytics.errorString()));
    tst_AccountSignIn test(analytics);
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_AccountSignIn.moc"
