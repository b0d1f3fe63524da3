/*
 * Checks SignInStateService, which turns a TolvernAccountBridge's account state into the values
 * the GUI shows: shortened display names, signed-in state readable as soon as the service is made,
 * one change signal each on sign-out, a failed sign-in that keeps the account while logging and
 * tracking it, refusals to start, and the text rendering of errors. Each test gets a fresh
 * IdentityPeer in init, and cleanup drops the bridge before deleting that peer. signedInBridge
 * replaces both storage and bridge, so a test that calls it works only with the bridge it returns.
 */
#include "AccountTestBridge.h"
#include "AwaitTask.h"
#include "TestEnvironment.h"

#include "account/SignInStateService.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "diagnostics/DiagnosticRedaction.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <functional>

using namespace AccountTest;

using MakeError = std::function<TolvernError()>;
// Registering the function type lets a QTest data column hold it, so each row of rendering_data
// carries a factory and the error is built in rendering().
Q_DECLARE_METATYPE(MakeError)

class tst_SignInStateService : public QObject
{
    Q_OBJECT

    IdentityPeer *m_identity = nullptr;
    QNetworkAccessManager m_network;
    // Replaced on each call to signedInBridge and handed to the bridge through dependencies.
    std::shared_ptr<InMemoryStorage> m_storage;
    // Reset in cleanup, and reset mid-test in cannotStart so the service is left without its
    // bridge.
    std::unique_ptr<TolvernAccountBridge> m_bridge;
    // Cleared in init, so the event counts each test compares start from zero.
    TrackedEvents m_tracked;

    // A bridge restored to an account with this id and e-mail (no request is needed:
    // the stored session has no refresh token).
    TolvernAccountBridge &signedInBridge(const QString &id, const QString &mail)
    {
        m_storage = std::make_shared<InMemoryStorage>();
        // Starts from a session opened against the peer and stored with an expiry 30 days ahead.
        StoredSession session = stored(m_identity->openSession(), QDateTime::currentDateTimeUtc().addDays(30));
        session.refreshToken.reset();
        // The row's id and e-mail replace the session's account, which is what the display-name
        // rows depend on.
        session.account = TolvernAccount{TolvernAccountID{id}, mail, std::nullopt};
        store(*m_storage, session);
        m_bridge = std::make_unique<TolvernAccountBridge>(config(&m_network, m_identity->baseUrl()),
                                                          dependencies(m_storage));
        // Blocks until restore finishes, so the returned bridge is already signed in.
        awaitTask(m_bridge->restore());
        return *m_bridge;
    }

private Q_SLOTS:
    void init()
    {
        // Parented to the test object but deleted explicitly in cleanup, so no peer carries over
        // to the next test.
        m_identity = new IdentityPeer(this);
        m_tracked.events.clear();
    }

    void cleanup()
    {
        // The bridge goes first, before the peer whose base URL it was configured with.
        m_bridge.reset();
        delete m_identity;
        m_identity = nullptr;
    }

    void displayName_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("mail");
        QTest::addColumn<QString>("shown");
        // 13 characters is the longest id shown unchanged.
        QTest::newRow("13 characters whole") << "ta_0123456789" << "" << "ta_0123456789";
        // 14 characters become the first 9, "...", and the last 4: "ta_012345" + "..." + "7890",
        // 16 in all.
        QTest::newRow("14 characters shortened") << "ta_01234567890" << "" << "ta_012345...7890";
        QTest::newRow("usual identifier") << accountID << "" << "ta_0190a1...1a2b";
        QTest::newRow("e-mail wins") << accountID << email << email;
    }

    void displayName()
    {
        QFETCH(QString, id);
        QFETCH(QString, mail);
        QFETCH(QString, shown);
        const std::unique_ptr<SignInStateService> service = SignInStateService::make(signedInBridge(id, mail));
        QCOMPARE(service->accountDisplayName(), shown);
        // With no e-mail the bound is 16, the length of a shortened id; with an e-mail the bound
        // is the e-mail's own length.
        QVERIFY(service->accountDisplayName().size() <= std::max<qsizetype>(16, mail.size()));
    }

    void signedOutDisplayName()
    {
        // Empty storage and no restore, so the bridge stays signed out.
        m_bridge = std::make_unique<TolvernAccountBridge>(config(&m_network, m_identity->baseUrl()),
                                                          dependencies(std::make_shared<InMemoryStorage>()));
        const std::unique_ptr<SignInStateService> service = SignInStateService::make(*m_bridge);
        QCOMPARE(service->accountDisplayName(), QStringLiteral("Not signed in"));
        QVERIFY(!service->isAuthenticated());
        QVERIFY(!service->isAuthenticating());
    }

    void madeWhileSignedInReadsSignedInAtOnce()
    {
        TolvernAccountBridge &bridge = signedInBridge(accountID, email);
        const std::unique_ptr<SignInStateService> service = SignInStateService::make(bridge);
        // Before any queued mapping has had a chance to run.
        QVERIFY(service->isAuthenticated());
        QCOMPARE(service->tolvernAccountID(), accountID);
        QCOMPARE(service->accountEmail(), email);

        // Unchanged values announce nothing when the queued mapping repeats them.
        QSignalSpy authenticated(service.get(), &SignInStateService::isAuthenticatedChanged);
        QSignalSpy id(service.get(), &SignInStateService::tolvernAccountIDChanged);
        // Lets the queued mapping run; the spies must still be at zero because the values did not
        // change.
        QCoreApplication::processEvents();
        QCOMPARE(authenticated.count(), 0);
        QCOMPARE(id.count(), 0);

        // Signed out: everything cleared, each told once.
        awaitTask(bridge.manager().signOut());
        // QTRY keeps the event loop turning until the queued mapping clears the state.
        QTRY_VERIFY(!service->isAuthenticated());
        QCOMPARE(authenticated.count(), 1);
        QCOMPARE(id.count(), 1);
        QVERIFY(service->tolvernAccountID().isEmpty());
        QVERIFY(service->accountEmail().isEmpty());
        QCOMPARE(service->accountDisplayName(), QStringLiteral("Not signed in"));
    }

    void failedSignInKeepsTheAccount()
    {
        TolvernAccountBridge &bridge = signedInBridge(accountID, email);
        const std::unique_ptr<SignInStateService> service = SignInStateService::make(bridge);
        // An exposed window is needed to start sign-in; cannotStart's "no window" row shows the
        // failure without one.
        QWidget window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // The auth server's address answers nothing: the library fails the sign-in.
        const SignInResult result = awaitTask(service->beginSignIn(OAuthDriver::ProviderHint::google));
        QCOMPARE(result.kind, SignInResult::Kind::failed);
        // The manager may reach failed only after the result has returned, so this polls.
        QTRY_COMPARE(bridge.manager().state().kind(), TolvernAccountManager::State::Kind::failed);
        const TolvernError error = *bridge.manager().state().error();
        // One sentence a person can act on; what went wrong in detail is for the log.
        QCOMPARE(result.message, QStringLiteral("Can't reach the network. Try again."));
        // On failure QVERIFY2 prints the error's what() text.
        QVERIFY2(error.reason().contains(QStringLiteral("discovery")), error.what());
        QTRY_VERIFY(!service->isAuthenticating());
        // A failed sign-in leaves the earlier account's state untouched.
        QVERIFY(service->isAuthenticated());
        QCOMPARE(service->tolvernAccountID(), accountID);
        QCOMPARE(service->accountEmail(), email);

        // The expected log line is built from the same rendering the service uses.
        const QString reason = SignInStateService::rendering(error);
        // Exactly two events, in order: the start and then the failure.
        QCOMPARE(m_tracked.events.size(), 2);
        QCOMPARE(m_tracked.events.at(0).first, QStringLiteral("auth_started"));
        QCOMPARE(m_tracked.events.at(0).second, (QVariantMap{{"purpose", "sign_in"}, {"auth_transport", "aswas"}}));
        QCOMPARE(m_tracked.events.at(1).first, QStringLiteral("auth_failed"));
        QCOMPARE(m_tracked.events.at(1).second,
                 (QVariantMap{{"reason", "dev.tolvern.oidc.general:-5"}, {"auth_transport", "aswas"}}));
        const DiagnosticLogEntry last = DiagnosticLogBuffer::shared().entries().last();
        QCOMPARE(last.level, QStringLiteral("error"));
        QCOMPARE(last.category, QStringLiteral("auth"));
        // The log keeps it redacted, like every line.
        QCOMPARE(last.msg, DiagnosticRedaction::redact(QStringLiteral("Sign-in failed: ") + reason
                                                       + QStringLiteral(" step=onboarding_s6")));
        // The exception message is kept beside the redacted text.
        QVERIFY(last.exceptionMessage.has_value());
    }

    void cannotStart_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<bool>("bridge");
        // Each row removes one precondition while keeping the other.
        QTest::newRow("no window") << false << true;
        QTest::newRow("bridge gone") << true << false;
    }

    void cannotStart()
    {
        QFETCH(bool, window);
        QFETCH(bool, bridge);
        m_bridge = std::make_unique<TolvernAccountBridge>(config(&m_network, m_identity->baseUrl()),
                                                          dependencies(std::make_shared<InMemoryStorage>()));
        const std::unique_ptr<SignInStateService> service = SignInStateService::make(*m_bridge);
        QWidget shown;
        if (window) {
            shown.show();
            QVERIFY(QTest::qWaitForWindowExposed(&shown));
        }
        // The bridge is destroyed after the service was made, so the service outlives it.
        if (!bridge)
            m_bridge.reset();
        QSignalSpy authenticating(service.get(), &SignInStateService::isAuthenticatingChanged);
        const SignInResult result = awaitTask(service->beginSignIn(OAuthDriver::ProviderHint::email));
        QCOMPARE(result, SignInResult::failed(QStringLiteral("Could not open sign-in. Please try again.")));
        // Neither a change signal nor an analytics event: the service refuses before it starts
        // authenticating.
        QCOMPARE(authenticating.count(), 0);
        QVERIFY(m_tracked.events.isEmpty());
    }

    void rendering_data()
    {
        QTest::addColumn<MakeError>("error");
        QTest::addColumn<QString>("text");
        // A case with no values renders as its bare name; the other rows add labelled values in
        // parentheses, strings quoted and an absent code written as nil.
        QTest::newRow("no values") << MakeError([] { return TolvernError::networkUnavailable(); })
                                   << "networkUnavailable";
        QTest::newRow("status and code")
            << MakeError([] { return TolvernError::serverError(400, QStringLiteral("invalid_grant")); })
            << "serverError(status: 400, code: \"invalid_grant\")";
        QTest::newRow("absent code") << MakeError([] { return TolvernError::serverError(503); })
                                     << "serverError(status: 503, code: nil)";
        QTest::newRow("keychain status") << MakeError([] { return TolvernError::keychainFailure(-25308); })
                                         << "keychainFailure(status: -25308)";
        QTest::newRow("reason")
            << MakeError([] { return TolvernError::authorizationFailed(QStringLiteral("state_mismatch")); })
            << "authorizationFailed(reason: \"state_mismatch\")";
        QTest::newRow("cancelled") << MakeError([] { return TolvernError::authorizationCancelled(); })
                                   << "authorizationCancelled";
    }

    void rendering()
    {
        QFETCH(MakeError, error);
        QFETCH(QString, text);
        // The factory is called here, inside the test function, to build the error.
        QCOMPARE(SignInStateService::rendering(error()), text);
    }
};

SORVANE_TEST_MAIN(tst_SignInStateService)
#include "tst_SignInStateService.moc"
