// The sign-in window over a main window, with the account library's manager against
// the OpenID provider and the identity stand-in. The test is the browser: it takes
// the URL the sign-in opens, follows the provider's redirects and hands the callback
// to the manager. The native Apple sheet is a test driver given to the manager.
#include "AccountTestBridge.h"
#include "BrowserStandIn.h"
#include "IdentityPeer.h"
#include "FailingDesktop.h"
#include "OidcPeer.h"
#include "TestEnvironment.h"

#include "account/AccountFailureText.h"
#include "account/AccountSessionManager.h"
#include "account/LoginFirstFlowModel.h"
#include "account/LoginFirstFlowView.h"
#include "account/SIWAConsentConfirmView.h"
#include "account/SignInStateService.h"
#include "account/TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "shell/AppDelegate.h"
#include "window/WindowStyle.h"

#include "storage/InMemoryStorage.h"
#include "TolvernProviderButton.h"
#include "TolvernProviderButtons.h"
#include "TolvernSignInScreen.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMainWindow>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

using Phase = TolvernSignInPhase;
using Hint = TolvernProviderHint;

using Event = std::pair<QString, QVariantMap>;

// What the test's Apple sheet answers.
enum class AppleSheet { returningUser, newUser, cancelled, networkFailure };

// Stands in for the native sheet. The cancelled and networkFailure outcomes throw before anything
// is returned, so the awaiting manager sees a failed task carrying that TolvernError. The
// returningUser and newUser outcomes both yield the same fixed authorization, so whether the
// account counts as new is decided by the identity peer (setAppleIsNewUser), not by this function.
QCoro::Task<SignInWithAppleDriver::AppleAuthorization> appleSheet(AppleSheet outcome)
{
    if (outcome == AppleSheet::cancelled)
        throw TolvernError::authorizationCancelled();
    if (outcome == AppleSheet::networkFailure)
        throw TolvernError::networkUnavailable();
    SignInWithAppleDriver::AppleAuthorization authorization;
    authorization.authorizationCode = QStringLiteral("apple-code");
    authorization.identityToken = QStringLiteral("apple-identity-token");
    authorization.userIdentifier = QStringLiteral("apple-user");
    co_return authorization;
}

// Storage that can refuse every write, as a locked keyring does.
class RefusingStorage : public InMemoryStorage
{
public:
    // Starts false, because init builds a fresh storage for every test. Only writes are refused;
    // reads still pass through to the in-memory store.
    bool refuse = false;
    // The thrown code is the one the "keyring" row expects in its auth_failed reason,
    // "TolvernError:keychainFailure:-25308". When not refusing, the write goes to the in-memory
    // store unchanged.
    void setData(const QByteArray &data, const QString &key) override
    {
        if (refuse)
            throw TolvernError::keychainFailure(-25308);
        InMemoryStorage::setData(data, key);
    }
};

// The delegate's account side as the shell gives it: the bridge and the sign-in state.
class AccountObjects : public AccountIntegrationSeam
{
public:
    // Holds non-owning pointers: the test owns the bridge and the sign-in state, and both must
    // outlive any delegate built over this object.
    AccountObjects(TolvernAccountBridge *bridge, SignInStateService *signInState)
        : m_bridge(bridge), m_signInState(signInState)
    {
    }
    TolvernAccountBridge *bridge() const override { return m_bridge; }
    SignInStateService *signInState() const override { return m_signInState; }

private:
    TolvernAccountBridge *m_bridge;
    SignInStateService *m_signInState;
};

// Returns the first button below root whose text matches exactly. It uses isVisibleTo(root) rather
// than isVisible, so a button counts when it would show with root, even if root's own window state
// differs. Gives nullptr when nothing matches, and every caller QVERIFYs the result.
QAbstractButton *visibleButton(QWidget *root, const QString &text)
{
    const QList<QAbstractButton *> buttons = root->findChildren<QAbstractButton *>();
    for (QAbstractButton *button : buttons) {
        if (button->text() == text && button->isVisibleTo(root))
            return button;
    }
    return nullptr;
}

// Phases written as "ready", "busy", "offline" or "error:<message>".
Phase phaseFrom(const QString &text)
{
    // The prefix "error:" is six characters, so mid(6) keeps only the message: "error:boom"
    // becomes Phase::error("boom"). Any text not recognised, including "ready", falls through to
    // Phase::ready().
    if (text.startsWith(QLatin1String("error:")))
        return Phase::error(text.mid(6));
    if (text == QLatin1String("busy"))
        return Phase::busy();
    if (text == QLatin1String("offline"))
        return Phase::offline();
    return Phase::ready();
}

// The mean lightness of an image, 0 black to 1 white.
double meanLightness(const QImage &image)
{
    // Scaling to a fixed 64 by 64 with smooth filtering averages the grab down to 4096 samples,
    // whatever the widget's size. IgnoreAspectRatio keeps that count fixed, so the sum is divided
    // by the same number every time.
    const QImage small = image.scaled(64, 64, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < small.height(); ++y) {
        for (int x = 0; x < small.width(); ++x)
            sum += small.pixelColor(x, y).lightnessF();
    }
    return sum / (small.width() * small.height());
}

} // namespace

// Needed for AppleSheet to serve as a QTest data column that QFETCH can read.
Q_DECLARE_METATYPE(AppleSheet)

class tst_LoginFirstFlowView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The OpenID peer is started once for the whole class and shared by every test. If it cannot
    // start, its error text is reported and the run stops.
    void initTestCase()
    {
        QVERIFY2(m_oidc.start(), qPrintable(m_oidc.errorText()));
    }
    // Every piece of per-test state is reset here so nothing leaks between rows: the opened URLs,
    // tracked events, sheet windows, counters and sheet settings. The new cookie jar drops any
    // provider session cookies kept from the last test; the network manager takes ownership of the
    // jar.
    void init()
    {
        m_browserStandIn.clear();
        m_tracked.events.clear();
        m_sheetWindows.clear();
        m_completions = 0;
        m_nativeSheet = false;
        m_appleSheet = AppleSheet::returningUser;
        m_browser.setCookieJar(new QNetworkCookieJar);
        m_identity = std::make_unique<IdentityPeer>();
        m_storage = std::make_shared<RefusingStorage>();
        // The row without an auth server keeps the helper's own: a port nothing listens on.
        const TolvernConfig config = QTest::currentDataTag() == QByteArrayView("no auth server reachable")
                                         ? AccountTest::config(&m_network, m_identity->baseUrl())
                                         : AccountTest::config(&m_network, m_identity->baseUrl(), m_oidc.issuer());
        // Built over the refusing storage, so a row can make session writes fail.
        TolvernAccountManager::Dependencies dependencies = AccountTest::dependencies(m_storage);
        // Records the window the manager asked to anchor the sheet to. It reads m_appleSheet when
        // the call happens, not when init runs, so a test can pick the outcome after init.
        dependencies.appleAuthorize = [this](QObject *window) {
            m_sheetWindows.append(window);
            return appleSheet(m_appleSheet);
        };
        // The shared session manager is attached to this test's fresh bridge each time, because
        // the singleton outlives the bridge from the previous test.
        m_bridge = std::make_unique<TolvernAccountBridge>(config, dependencies);
        AccountSessionManager::shared().attach(*m_bridge);
        m_signIn = SignInStateService::make(*m_bridge);
        // The flow begins on the sign-in step. The main window below stays hidden until present()
        // shows it.
        m_model = std::make_unique<LoginFirstFlowModel>(LoginFirstStep::signIn);
        m_mainWindow = std::make_unique<QMainWindow>();
        m_mainWindow->resize(900, 700);
        // The completion callback counts each finished sign-in and then dismisses the view, so
        // m_completions is the number of completed flows. The view is a child of the main window,
        // which owns and deletes it.
        m_view = new LoginFirstFlowView(*m_signIn, *m_bridge, *m_model, [this] {
            ++m_completions;
            m_view->dismiss();
        }, m_mainWindow.get());
        // Only a test has an Apple sheet here: the window anchors it when asked for.
        m_view->setHostWindow([this]() -> QObject * { return m_nativeSheet ? m_view.data() : nullptr; });
    }
    // The main window goes first, taking its child view with it, before the model, sign-in state
    // and bridge that the view refers to. The palette reset undoes what
    // looksDarkUnderEveryAppearance sets.
    void cleanup()
    {
        m_mainWindow.reset();
        m_model.reset();
        m_signIn.reset();
        m_bridge.reset();
        m_identity.reset();
        m_storage.reset();
        QApplication::setPalette(QPalette());
        // Work left queued by the objects lands now, not in the next test.
        QCoreApplication::processEvents();
    }

    // Each row names a failure, the phase the screen must end in, whether the sign-in reached the
    // browser at all, and the auth_failed reason expected.
    void failedWebSignInShowsItsPhase_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("phaseText");
        QTest::addColumn<bool>("browserOpened");
        QTest::addColumn<QString>("reason"); // of "auth_failed"; empty: none sent
        QTest::newRow("the exchange answers 500 with an error")
            << "exchange 500" << "error:Server error (500 \u2014 exchange_unavailable)."
            << true << "TolvernError:serverError:500";
        QTest::newRow("the user denies at the provider")
            << "deny" << "error:Sign-in failed: access_denied: End-User denied the request"
            << true << "dev.tolvern.oidc.oauth_authorization:-4";
        QTest::newRow("the keyring refuses the session")
            << "keyring"
            << "error:Couldn't read your stored sign-in (-25308). sorv.ane keeps your sign-in in the system "
               "keyring and couldn't use it. Start or unlock your keyring, then try again."
            << true << "TolvernError:keychainFailure:-25308";
        // Here present() is skipped, so the sign-in has no window to anchor to. No URL is opened
        // and no auth_failed event is sent.
        QTest::newRow("no window to anchor the sign-in")
            << "no window" << "error:Could not open sign-in. Please try again." << false
            << "";
        // Cancelling is the one failure that ends at ready rather than at an error phase, though
        // it still reports the reason "cancelled".
        QTest::newRow("the user cancels") << "cancel" << "ready" << true << "cancelled";
        // Its data tag makes init build the config without the peer's issuer, so provider
        // discovery fails before any browser opens.
        QTest::newRow("no auth server reachable") << "no server" << "error:Can't reach the network. Try again."
                                                  << false << "dev.tolvern.oidc.general:-5";
    }
    void failedWebSignInShowsItsPhase()
    {
        QFETCH(QString, failure);
        QFETCH(QString, phaseText);
        const Phase phase = phaseFrom(phaseText);
        QFETCH(bool, browserOpened);
        QFETCH(QString, reason);
        // Queues a 500 reply for the next exchange request, so the provider round trip succeeds
        // and only the final exchange fails.
        if (failure == QLatin1String("exchange 500"))
            m_identity->enqueue(IdentityPeer::kExchange,
                                IdentityPeer::jsonReply(500, "{\"error\":\"exchange_unavailable\"}"));
        if (failure == QLatin1String("deny"))
            denyNext();
        // An assignment, not a set-only, so every row other than "keyring" writes normally.
        m_storage->refuse = failure == QLatin1String("keyring");
        if (failure != QLatin1String("no window"))
            present();

        tap(Hint::google);
        // The 30-second timeouts leave room for discovery and the peers' network round trips.
        if (browserOpened) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
            QCOMPARE(m_view->signInPhase(), Phase::busy());
            // The cancel row ends through the screen's own button. Every other row plays the
            // browser: it follows the provider's redirects and hands the callback to resume, which
            // returns true once the manager accepts it.
            if (failure == QLatin1String("cancel")) {
                QAbstractButton *cancel = visibleButton(m_view->signInScreen(), QStringLiteral("Cancel sign-in"));
                QVERIFY(cancel);
                cancel->click();
            } else {
                QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
            }
        }
        // Waits for the model to go idle before checking the phase, so the failure has fully
        // settled.
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isWorking(), 30000);
        // The sign-in state follows the manager's reports queued; the screen follows it.
        QTRY_COMPARE(m_view->signInPhase(), phase);
        QCOMPARE(m_view->signInScreen()->phase(), phase);
        QCOMPARE(m_opened.size(), browserOpened ? 1 : 0);
        QCOMPARE(m_model->step(), LoginFirstStep::signIn);
        // A failure leaves no status text and keeps the step on signIn. There are no completions
        // and the user is not signed in.
        QCOMPARE(m_model->statusMessage(), std::nullopt);
        QCOMPARE(m_completions, 0);
        QVERIFY(!m_signIn->isAuthenticated());
        const QList<Event> failed = events(QStringLiteral("auth_failed"));
        QCOMPARE(failed.size(), reason.isEmpty() ? 0 : 1);
        if (!reason.isEmpty())
            QCOMPARE(failed.first().second.value(QStringLiteral("reason")).toString(), reason);
        QVERIFY(events(QStringLiteral("sign_in_completed")).isEmpty());
        if (failure == QLatin1String("no server")) {
            // The window shows the short sentence alone; the address it could not
            // reach is in the diagnostic log.
            const QWidget *row = m_view->signInScreen()->findChild<QWidget *>(QStringLiteral("error-row"));
            QVERIFY(row && row->isVisibleTo(m_view));
            QCOMPARE(row->property("text").toString(), phase.message());
            // Checks every widget in the view. A widget with no "text" property yields an empty
            // string and passes, so only shown texts can fail.
            for (const QWidget *widget : m_view->findChildren<QWidget *>()) {
                const QString shown = widget->property("text").toString();
                QVERIFY2(!shown.contains(QLatin1String("openid-configuration")), qPrintable(shown));
            }
            // The diagnostic log is a process-wide buffer, searched for an auth entry whose
            // exception names the discovery path.
            const QList<DiagnosticLogEntry> entries = DiagnosticLogBuffer::shared().entries();
            QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const DiagnosticLogEntry &entry) {
                return entry.category == QLatin1String("auth")
                       && entry.exceptionMessage.value_or(QString()).contains(
                           QLatin1String("/.well-known/openid-configuration"));
            }));
        }

        // Retrying from the error starts afresh: the text goes at the tap.
        if (phase.kind() == Phase::Kind::error && browserOpened) {
            // The retry runs for three rows: exchange 500, deny and keyring. Cancel ends at ready,
            // and "no window" and "no server" never opened the browser. The keyring refusal is
            // lifted first so the retried session can be stored. The second URL, m_opened.last(),
            // is the one followed.
            m_storage->refuse = false;
            tap(Hint::email);
            QCOMPARE(m_model->errorMessage(), std::nullopt);
            QCOMPARE(m_view->signInPhase(), Phase::busy());
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 30000);
            QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.last())));
            QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, 30000);
        }
    }

    // The auth server's longest words the window shows, as sentences or as one word
    // without a break: the whole message on its lines, and every button, the footer's
    // links too, inside the fixed-size window.
    void theLongestRefusalLeavesTheButtonsInTheWindow_data()
    {
        // The sentences row is a 45-character sentence repeated eight times, 360 characters in
        // all. The other row is 400 characters with no break at all. The test below needs both to
        // reach the same capped message length.
        QTest::addColumn<QString>("description");
        QTest::newRow("sentences") << QString(QStringLiteral("Your account is held for review by our team. ")).repeated(8);
        QTest::newRow("one word") << QString(QStringLiteral("x")).repeated(400);
    }
    void theLongestRefusalLeavesTheButtonsInTheWindow()
    {
        QFETCH(QString, description);
        // The peer's next authorization is denied with this description in place of the default
        // one.
        QVERIFY2(m_oidc.denyNext(description), qPrintable(m_oidc.errorText()));
        present();
        tap(Hint::google);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isWorking(), 30000);
        QTRY_COMPARE(m_view->signInScreen()->phase().kind(), Phase::Kind::error);
        const QString message = m_view->signInScreen()->phase().message();
        // The message is capped at 16 characters on top of AccountFailureText::serverWordsLimit.
        // Both rows must therefore come out the same length, however long the description.
        QCOMPARE(message.size(), 16 + AccountFailureText::serverWordsLimit);

        auto *error = m_view->signInScreen()->findChild<QLabel *>(QStringLiteral("error-row"));
        QVERIFY(error && error->isVisible());
        // The accessible name carries the whole capped message, the same as the phase.
        QCOMPARE(error->accessibleName(), message);
        const QRect window = m_view->rect();
        // Maps the widget's top-left corner into the view's coordinates, so its rectangle can be
        // compared with the view's own rect.
        const auto inWindow = [this](QWidget *widget) { return QRect(widget->mapTo(m_view, QPoint()), widget->size()); };
        QVERIFY2(window.contains(inWindow(error)), qPrintable(QString::number(error->width())));
        // Being at least as tall as heightForWidth means no wrapped line is cut off.
        QVERIFY(error->height() >= error->heightForWidth(error->width()));
        // The one-word row has no place to wrap. This width check is what catches an unbreakable
        // word running past the label's contents.
        const QRect text = error->fontMetrics().boundingRect(error->contentsRect(), Qt::TextWordWrap, error->text());
        QVERIFY2(text.width() <= error->contentsRect().width(), qPrintable(QString::number(text.width())));
        int buttons = 0;
        for (QAbstractButton *button : m_view->findChildren<QAbstractButton *>()) {
            if (!button->isVisibleTo(m_view))
                continue;
            ++buttons;
            QVERIFY2(window.contains(inWindow(button)), qPrintable(button->objectName() + button->text()));
        }
        QVERIFY(buttons >= 5); // Apple, Google, e-mail, privacy, terms
    }

    // The rows show that offline replaces ready and a pending error, but never busy. That holds
    // whether the busy sign-in started in this window or through the sign-in service elsewhere.
    void offlineYieldsOnlyToBusy_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("phaseText");
        QTest::newRow("ready, online") << "ready" << true << "ready";
        QTest::newRow("ready, offline") << "ready" << false << "offline";
        QTest::newRow("an error pending, offline") << "error" << false << "offline";
        QTest::newRow("an error pending, online") << "error" << true << "error:boom";
        QTest::newRow("this window signing in, offline") << "working" << false << "busy";
        QTest::newRow("a sign-in from elsewhere, offline") << "authenticating" << false << "busy";
    }
    void offlineYieldsOnlyToBusy()
    {
        QFETCH(QString, state);
        QFETCH(bool, online);
        QFETCH(QString, phaseText);
        const Phase phase = phaseFrom(phaseText);
        present();
        if (state == QLatin1String("error"))
            m_model->setErrorMessage(QStringLiteral("boom"));
        if (state == QLatin1String("working")) {
            tap(Hint::email);
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        }
        std::optional<SignInResult> elsewhere;
        // The sign-in is started through the service, not the view. The model stays idle, yet the
        // screen must still show busy.
        if (state == QLatin1String("authenticating")) {
            beginSignInElsewhere(&elsewhere);
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
            QVERIFY(!m_model->isWorking());
        }
        // The phase is compared at once with no QTRY, because setOnline updates both the view's
        // phase and the screen's phase before it returns.
        m_view->setOnline(online);
        QCOMPARE(m_view->signInPhase(), phase);
        QCOMPARE(m_view->signInScreen()->phase(), phase);

        // Retry clears the pending text. In the "an error pending, offline" row, going back online
        // therefore shows ready rather than "boom".
        if (phase == Phase::offline()) {
            // The card's Retry drops the pending text; back online the screen is ready.
            QAbstractButton *retry = visibleButton(m_view->signInScreen(), QStringLiteral("Retry"));
            QVERIFY(retry);
            retry->click();
            QCOMPARE(m_model->errorMessage(), std::nullopt);
            m_view->setOnline(true);
            QCOMPARE(m_view->signInScreen()->phase(), Phase::ready());
        }
        // A sign-in left open by the working or authenticating rows is cancelled here. The test
        // then waits until both the model and the service are idle, so nothing runs on into the
        // next test.
        if (m_opened.size() == 1) {
            m_bridge->manager().cancelSignIn();
            QTRY_VERIFY_WITH_TIMEOUT(!m_model->isWorking() && !m_signIn->isAuthenticating(), 30000);
        }
    }

    // When sheet is false, the host window callback returns null, so the manager has no window for
    // a sheet. webFollows says whether the browser opens after the sheet.
    void nativeAppleSignIn_data()
    {
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<AppleSheet>("outcome");
        QTest::addColumn<bool>("webFollows");
        QTest::addColumn<bool>("completes");
        QTest::newRow("a returning user") << true << AppleSheet::returningUser << false << true;
        QTest::newRow("the sheet cancelled") << true << AppleSheet::cancelled << false << false;
        QTest::newRow("the sheet fails: the browser takes over") << true << AppleSheet::networkFailure << true
                                                                  << true;
        QTest::newRow("no window for a sheet: the browser at once") << false << AppleSheet::returningUser << true
                                                                     << true;
    }
    void nativeAppleSignIn()
    {
        QFETCH(bool, sheet);
        QFETCH(AppleSheet, outcome);
        QFETCH(bool, webFollows);
        QFETCH(bool, completes);
        // Both are set before the tap. The appleAuthorize callback and the host window callback
        // read them when called.
        m_nativeSheet = sheet;
        m_appleSheet = outcome;
        present();

        tap(Hint::apple);
        if (webFollows) {
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
            // The browser route carries the provider in its query, here "apple".
            QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("provider")), QStringLiteral("apple"));
            QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isWorking(), 30000);
        QCOMPARE(m_completions, completes ? 1 : 0);
        QCOMPARE(m_model->step(), LoginFirstStep::signIn);
        QVERIFY(!m_view->consentView());
        QCOMPARE(m_model->errorMessage(), std::nullopt);
        // When a sheet was shown, the manager anchored it to the window from setHostWindow, which
        // is the view itself.
        QCOMPARE(m_sheetWindows.size(), sheet ? 1 : 0);
        if (sheet)
            QCOMPARE(m_sheetWindows.first(), static_cast<QObject *>(m_view.data()));
        if (!webFollows)
            QVERIFY(m_opened.isEmpty());

        // Events from the native route are picked out by their auth_transport, not by their names.
        const QList<Event> native = withTransport(QStringLiteral("siwa_native"));
        if (!sheet) {
            QVERIFY(native.isEmpty());
        } else {
            QCOMPARE(native.first().first, QStringLiteral("auth_started"));
            QCOMPARE(native.first().second.value(QStringLiteral("purpose")).toString(), QStringLiteral("sign_in"));
            for (const Event &event : native)
                QCOMPARE(event.second.value(QStringLiteral("provider_hint")).toString(), QStringLiteral("apple"));
            // Returning user: auth_started then auth_completed. Cancelled: auth_started only, and
            // the screen is back at ready. Network failure: auth_started then auth_failed, after
            // which the browser takes over.
            if (outcome == AppleSheet::returningUser) {
                QCOMPARE(native.size(), 2);
                QCOMPARE(native.last().first, QStringLiteral("auth_completed"));
                QCOMPARE(native.last().second.value(QStringLiteral("is_new_user")), QVariant(false));
            } else if (outcome == AppleSheet::cancelled) {
                QCOMPARE(native.size(), 1);
                QCOMPARE(m_view->signInPhase(), Phase::ready());
            } else {
                QCOMPARE(native.size(), 2);
                QCOMPARE(native.last().first, QStringLiteral("auth_failed"));
                QCOMPARE(native.last().second.value(QStringLiteral("reason")).toString(),
                         QStringLiteral("TolvernError:networkUnavailable"));
            }
        }
        // Across all transports, only the failed sheet sends auth_failed. A cancelled sheet is not
        // counted as a failure.
        QVERIFY(events(QStringLiteral("auth_failed")).size() == (outcome == AppleSheet::networkFailure ? 1 : 0));
        const QList<Event> completed = events(QStringLiteral("sign_in_completed"));
        QCOMPARE(completed.size(), completes ? 1 : 0);
        // Even after the browser takes over from a failed sheet, the completed sign-in reports the
        // provider as apple. Onboarding completes once, by the login_first method.
        if (completes) {
            QCOMPARE(completed.first().second.value(QStringLiteral("provider")).toString(), QStringLiteral("apple"));
            QCOMPARE(events(QStringLiteral("onboarding_completed")).size(), 1);
            QCOMPARE(events(QStringLiteral("onboarding_completed")).first().second.value(QStringLiteral("method")),
                     QVariant(QStringLiteral("login_first")));
            QTRY_VERIFY(m_signIn->isAuthenticated());
        }
    }

    // A new Apple account goes through the consent step; a later web sign-in must not,
    // although the manager still remembers that last Apple answer.
    void consentStepOnlyAfterThisFlowsNewAppleAccount()
    {
        // Both the sheet and the identity peer are told the account is new.
        m_nativeSheet = true;
        m_appleSheet = AppleSheet::newUser;
        m_identity->setAppleIsNewUser(true);
        QList<LoginFirstStep> resized;
        // Records every step the view asks its host to resize for, so the resize requests can be
        // checked in order.
        m_view->setResizeHostWindow([&resized](LoginFirstStep step) { resized.append(step); });
        present();

        tap(Hint::apple);
        QTRY_COMPARE_WITH_TIMEOUT(m_model->step(), LoginFirstStep::consentConfirm, 30000);
        QTRY_VERIFY(!m_model->isWorking());
        QVERIFY(m_view->consentView());
        QVERIFY(m_view->consentView()->isVisible());
        // Reaching consent asked for exactly one resize, and the completion callback has not yet
        // run.
        QCOMPARE(resized, QList<LoginFirstStep>{LoginFirstStep::consentConfirm});
        QCOMPARE(m_completions, 0);
        const QList<Event> native = withTransport(QStringLiteral("siwa_native"));
        QCOMPARE(native.last().first, QStringLiteral("auth_completed"));
        QCOMPARE(native.last().second.value(QStringLiteral("is_new_user")), QVariant(true));
        QCOMPARE(events(QStringLiteral("sign_in_completed")).first().second.value(QStringLiteral("provider")),
                 QVariant(QStringLiteral("apple")));
        // Onboarding does not complete while the consent step is still open.
        QVERIFY(events(QStringLiteral("onboarding_completed")).isEmpty());

        // Signed out and back on the sign-in step, the user picks Google.
        QTRY_VERIFY(m_signIn->isAuthenticated());
        // Signs out through the shared session manager and waits until the sign-in state has
        // followed.
        AccountSessionManager::shared().signOut();
        QTRY_VERIFY_WITH_TIMEOUT(!m_signIn->isAuthenticated(), 30000);
        m_model->setStep(LoginFirstStep::signIn);
        QVERIFY(!m_view->consentView());
        // The manager's memory of the new Apple account survives the sign-out. The Google sign-in
        // below shows the view does not go to consent on that answer.
        QCOMPARE(m_bridge->manager().lastAppleSignInIsNewUser(), std::optional<bool>(true));
        // Cleared so the counts below cover only the Google run.
        m_tracked.events.clear();

        tap(Hint::google);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, 30000);
        QCOMPARE(m_model->step(), LoginFirstStep::signIn);
        QVERIFY(!m_view->consentView());
        QCOMPARE(events(QStringLiteral("sign_in_completed")).first().second.value(QStringLiteral("provider")),
                 QVariant(QStringLiteral("google")));
        QCOMPARE(events(QStringLiteral("onboarding_completed")).size(), 1);
        // The only new resize is the move back to signIn made before the Google run. Completing
        // the web sign-in adds none and shows no consent.
        QCOMPARE(resized, (QList<LoginFirstStep>{LoginFirstStep::consentConfirm, LoginFirstStep::signIn}));
    }

    // While one sign-in is in flight, further taps on other providers start nothing. There is
    // still one opened URL and one auth_started, and the email sign-in completes as normal.
    void aSecondTapWhileSigningInIsIgnored()
    {
        present();
        tap(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        tap(Hint::google);
        tap(Hint::apple);
        QCoreApplication::processEvents();
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(events(QStringLiteral("auth_started")).size(), 1);
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("provider")), QStringLiteral("email"));

        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, 30000);
        QCOMPARE(events(QStringLiteral("sign_in_completed")).first().second.value(QStringLiteral("provider")),
                 QVariant(QStringLiteral("email")));
    }

    // onboarding_started counts presentations, and login_screen_shown counts each arrival on the
    // signIn step. Present gives 1 and 1. Going to consent and back gives 1 and 2. Cancel then
    // present again gives 2 and 3.
    void screenShownIsCountedPerVisit()
    {
        present();
        QCOMPARE(events(QStringLiteral("onboarding_started")).size(), 1);
        QCOMPARE(events(QStringLiteral("login_screen_shown")).size(), 1);

        m_model->setStep(LoginFirstStep::consentConfirm);
        m_model->setStep(LoginFirstStep::signIn);
        QCOMPARE(events(QStringLiteral("onboarding_started")).size(), 1);
        QCOMPARE(events(QStringLiteral("login_screen_shown")).size(), 2);

        // Closed and presented again: a new presentation.
        m_view->cancel();
        present();
        QCOMPARE(events(QStringLiteral("onboarding_started")).size(), 2);
        QCOMPARE(events(QStringLiteral("login_screen_shown")).size(), 3);
    }

    // The screen's privacy and terms links go through the launcher, so a desktop whose
    // browser cannot start says so, as the Help menu's links do.
    void linksTellWhenTheyCannotOpen()
    {
        // The failing desktop records every link open: through the launcher, opened directly with
        // no check, and any alerts shown. The clicks below must all go through the launcher, each
        // one failing with an alert.
        FailingDesktop desktop;
        present();
        for (const char *name : {"privacy-link", "terms-link"}) {
            auto *link = m_view->signInScreen()->findChild<QAbstractButton *>(QString::fromLatin1(name));
            QVERIFY(link && link->isVisible());
            QTest::mouseClick(link, Qt::LeftButton);
        }
        // No link was opened directly. Each click went through the launcher and brought exactly
        // one alert with the same text.
        QCOMPARE(desktop.unchecked, QList<QUrl>());
        QCOMPARE(desktop.launcher.started, (QList<QStringList>{{"xdg-open", "https://tolvern.dev/privacy/sorvane"},
                                                       {"xdg-open", "https://tolvern.dev/terms/sorvane"}}));
        QCOMPARE(desktop.alerts.alerts.size(), 2);
        for (const AlertRequest &alert : std::as_const(desktop.alerts.alerts))
            QCOMPARE(alert.messageText, QStringLiteral("Could not open the link"));
    }

    // A sign-in is begun through the service while another window is showing. Presenting the flow
    // cancels it: the pending result turns cancelled, the screen returns to ready, and a late
    // redirect is refused by resume.
    void appearingCancelsASignInLeftOpen()
    {
        std::optional<SignInResult> elsewhere;
        QWidget other;
        other.show();
        beginSignInElsewhere(&elsewhere);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        present();
        QTRY_VERIFY_WITH_TIMEOUT(elsewhere.has_value(), 30000);
        QCOMPARE(elsewhere->kind, SignInResult::Kind::cancelled);
        QTRY_COMPARE(m_view->signInPhase(), Phase::ready());
        QVERIFY(!m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
    }

    // Escape closes the flow and cancels the sign-in it started. It leaves no error text and no
    // completion.
    void closingCancelsTheSignInInFlight()
    {
        present();
        tap(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QTest::keyClick(m_view, Qt::Key_Escape);
        QVERIFY(!m_view->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!m_model->isWorking(), 30000);
        QCOMPARE(m_model->errorMessage(), std::nullopt);
        QCOMPARE(m_completions, 0);
        // The provider's late answer finds nothing waiting for it.
        QVERIFY(!m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QVERIFY(!m_signIn->isAuthenticated());
    }

    // The user is signed in first, then stale texts are planted to show they get cleared.
    // Presenting again shows the signed-in block with the account's e-mail.
    void signedInShowsTheAccountAndCanSwitch()
    {
        signInWithEmail();
        m_model->setErrorMessage(QStringLiteral("stale"));
        m_model->setStatusMessage(QStringLiteral("stale"));
        present();
        QCOMPARE(m_view->signInScreen()->signedInEmail(), std::optional<QString>(AccountTest::email));
        QAbstractButton *other = visibleButton(m_view->signInScreen(), QStringLiteral("Use a different account"));
        QVERIFY(other);

        // Switching accounts clears both texts and stays on signIn. It signs out with exactly one
        // revoke at the identity peer, and the view stays up with the provider buttons showing
        // again.
        other->click();
        QCOMPARE(m_model->errorMessage(), std::nullopt);
        QCOMPARE(m_model->statusMessage(), std::nullopt);
        QCOMPARE(m_model->step(), LoginFirstStep::signIn);
        QTRY_COMPARE_WITH_TIMEOUT(m_view->signInScreen()->signedInEmail(), std::nullopt, 30000);
        QTRY_VERIFY(!m_signIn->isAuthenticated());
        QCOMPARE(m_identity->count(IdentityPeer::kRevoke), 1);
        QVERIFY(m_view->isVisible());
        QVERIFY(m_view->signInScreen()->findChild<TolvernProviderButtons *>()->isVisibleTo(m_view));
    }

    // The flow lies over the whole window, follows its size and keeps the keyboard:
    // the window's shortcuts wait and Tab stays inside; Escape gives everything back.
    void theOverlayCoversTheWindowAndKeepsTheKeyboard()
    {
        // The editor and the Ctrl+S Save action give a baseline: the shortcut works once before
        // the overlay appears.
        auto *editor = new QLineEdit;
        m_mainWindow->setCentralWidget(editor);
        QAction *save = m_mainWindow->menuBar()->addMenu(QStringLiteral("File"))->addAction(QStringLiteral("Save"));
        save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
        QSignalSpy saved(save, &QAction::triggered);
        m_mainWindow->show();
        m_mainWindow->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(m_mainWindow.get()));
        editor->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), editor);
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.size(), 1);

        // The flow is a child widget over the main window, not a separate window. The widgets at
        // the centre and at the corner are both inside it.
        m_view->present();
        QVERIFY(m_view->isVisible());
        QVERIFY(!m_view->isWindow());
        QCOMPARE(m_view->geometry(), m_mainWindow->rect());
        QVERIFY(m_view->isAncestorOf(m_mainWindow->childAt(m_mainWindow->rect().center())));
        QVERIFY(m_view->isAncestorOf(m_mainWindow->childAt(QPoint(2, 2)))); // over the menu bar too
        m_mainWindow->resize(700, 560);
        QTRY_COMPARE(m_view->geometry(), m_mainWindow->rect());

        // Focus must already be inside the overlay, and Ctrl+S there must not trigger Save.
        QWidget *focused = QApplication::focusWidget();
        QVERIFY(focused == m_view || m_view->isAncestorOf(focused));
        QTest::keyClick(focused, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.size(), 1);
        // Of the twelve presses, i%3 is zero for 0, 3, 6 and 9, giving four Backtabs and eight
        // Tabs. After each one, focus must still be inside the view.
        for (int i = 0; i < 12; ++i) {
            QTest::keyClick(QApplication::focusWidget(), i % 3 ? Qt::Key_Tab : Qt::Key_Backtab);
            QVERIFY2(m_view->isAncestorOf(QApplication::focusWidget()),
                     qPrintable(QApplication::focusWidget()->metaObject()->className()));
        }

        // Escape hides the overlay and hands focus back to the editor. The menu bar is still
        // enabled, and the shortcut fires once more, making two. Closing is not counted as a
        // completion.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QVERIFY(!m_view->isVisible());
        QCOMPARE(QApplication::focusWidget(), editor);
        QVERIFY(m_mainWindow->menuBar()->isEnabled());
        QTest::keyClick(editor, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(saved.size(), 2);
        QCOMPARE(m_completions, 0);
    }

    void theDelegateLaysTheFlowOverTheMainWindow()
    {
        // The delegate gets the account objects through the launch seams. Presenting the flow also
        // shows the registered main window, which was hidden until then.
        AccountObjects objects(m_bridge.get(), m_signIn.get());
        LaunchSeams seams;
        seams.accountIntegration = &objects;
        AppDelegate delegate(seams);
        QMainWindow main;
        delegate.registerMainWindow(&main);

        delegate.presentLoginFirstFlow(LoginFirstStep::signIn);
        LoginFirstFlowView *view = delegate.loginFirstFlowView();
        QVERIFY(view);
        QVERIFY(main.isVisible());
        QVERIFY(view->isVisible());
        QCOMPARE(view->parentWidget(), &main);
        QVERIFY(!view->isWindow());
        QCOMPARE(view->geometry(), main.rect());

        // A failure left on the screen, the window closed, then presented again at the
        // consent step: the same window and state, the texts gone.
        LoginFirstFlowModel *model = view->model();
        QVERIFY(model);
        model->setErrorMessage(QStringLiteral("left over"));
        model->setStatusMessage(QStringLiteral("left over"));
        view->cancel();
        QVERIFY(!view->isVisible());
        // Presenting again reuses the same view and model. It moves to the requested step and
        // clears both texts left over from before.
        delegate.presentLoginFirstFlow(LoginFirstStep::consentConfirm);
        QCOMPARE(delegate.loginFirstFlowView(), view);
        QVERIFY(view->isVisible());
        QCOMPARE(model->step(), LoginFirstStep::consentConfirm);
        QCOMPARE(model->errorMessage(), std::nullopt);
        QCOMPARE(model->statusMessage(), std::nullopt);
        QVERIFY(view->consentView());
        // Going back to signIn removes the consent view.
        delegate.presentLoginFirstFlow(LoginFirstStep::signIn);
        QVERIFY(!view->consentView());
    }

    // Without account objects, the delegate builds no view and leaves the main window hidden. It
    // only writes an entry to the shared log under the onboarding category.
    void theDelegateWithoutAccountObjectsOnlyLogs()
    {
        AppDelegate delegate;
        QMainWindow main;
        delegate.registerMainWindow(&main);
        delegate.presentLoginFirstFlow(LoginFirstStep::signIn);
        QVERIFY(!delegate.loginFirstFlowView());
        QVERIFY(!main.isVisible());
        const QList<DiagnosticLogEntry> entries = DiagnosticLogBuffer::shared().entries();
        const bool logged = std::any_of(entries.cbegin(), entries.cend(), [](const DiagnosticLogEntry &entry) {
            return entry.category == QLatin1String("onboarding");
        });
        QVERIFY(logged);
    }

    // Every phase, the signed-in block and the consent step look dark whatever the
    // desktop's appearance. SORVANE_SCREENSHOT_DIR keeps the drawings for review.
    void looksDarkUnderEveryAppearance_data()
    {
        QTest::addColumn<QString>("appearance");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void looksDarkUnderEveryAppearance()
    {
        QFETCH(QString, appearance);
        // The palette for the row's scheme is set for the whole application. cleanup puts the
        // default back.
        QApplication::setPalette(WindowStyle::paletteForColorScheme(appearance));
        present();
        const QString folder = qEnvironmentVariable("SORVANE_SCREENSHOT_DIR");
        // Dark overall, with the green backdrop in the corners.
        const auto looksDark = [&](const QString &name) {
            // Lets pending repaints land before the grab, so the image shows the phase just set.
            QCoreApplication::processEvents();
            const QImage image = m_view->grab().toImage();
            if (!folder.isEmpty()) {
                QDir().mkpath(folder);
                image.save(folder + QStringLiteral("/signinwin-%1-%2.png").arg(name, appearance));
            }
            // Allows up to 8 per channel. Both the corner check and the lightness bound below must
            // pass.
            const auto near = [](const QColor &seen, const QColor &wanted) {
                return qAbs(seen.red() - wanted.red()) <= 8 && qAbs(seen.green() - wanted.green()) <= 8
                    && qAbs(seen.blue() - wanted.blue()) <= 8;
            };
            // The sampled pixels sit one pixel in from the top-left and two in from the
            // bottom-right, away from the outermost edge.
            const bool corners = near(image.pixelColor(1, 1), SIWAConsentConfirmView::backdropTop())
                && near(image.pixelColor(image.width() - 2, image.height() - 2),
                        SIWAConsentConfirmView::backdropBottom());
            if (!corners)
                qWarning() << name << "corners" << image.pixelColor(1, 1) << image.pixelColor(image.width() - 2, image.height() - 2);
            return corners && meanLightness(image) < 0.3;
        };
        // The drawings are taken in order: ready, error, offline, consent, busy and signed-in.
        // Each is reached only through the model, online state or a real sign-in.
        QVERIFY(looksDark(QStringLiteral("ready")));
        m_model->setErrorMessage(QStringLiteral("Server error (500 \u2014 exchange_unavailable)."));
        QVERIFY(looksDark(QStringLiteral("error")));
        m_view->setOnline(false);
        QVERIFY(looksDark(QStringLiteral("offline")));
        m_view->setOnline(true);
        m_model->setErrorMessage(std::nullopt);
        m_model->setStep(LoginFirstStep::consentConfirm);
        QVERIFY(looksDark(QStringLiteral("consent")));
        // Its button's text stays white on the accent whatever the appearance.
        auto *proceed = m_view->consentView()->findChild<QPushButton *>(QStringLiteral("consentContinue"));
        QVERIFY(proceed);
        const QImage button = proceed->grab().toImage();
        // The brightest pixel anywhere in the button stands for its text. Above 0.9 means white
        // text over the accent.
        double brightest = 0;
        for (int y = 0; y < button.height(); ++y) {
            for (int x = 0; x < button.width(); ++x)
                brightest = qMax(brightest, button.pixelColor(x, y).lightnessF());
        }
        QVERIFY2(brightest > 0.9, qPrintable(QString::number(brightest)));
        m_model->setStep(LoginFirstStep::signIn);
        tap(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(looksDark(QStringLiteral("busy")));
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, 30000);
        // The completed sign-in dismissed the view, so it is presented again to show the signed-in
        // block.
        present();
        QTRY_VERIFY(m_view->signInScreen()->signedInEmail());
        QVERIFY(looksDark(QStringLiteral("signed-in")));
    }

private:
    // The main window must be shown and exposed before the view presents over it. QVERIFY here
    // returns only from this helper.
    void present()
    {
        m_mainWindow->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_mainWindow.get()));
        m_view->present();
        QVERIFY(m_view->isVisible());
    }

    // Finds the provider buttons inside the sign-in screen and clicks the button for the hint. The
    // click runs synchronously.
    void tap(Hint hint)
    {
        auto *buttons = m_view->signInScreen()->findChild<TolvernProviderButtons *>();
        QVERIFY(buttons);
        buttons->button(hint)->click();
    }

    // A full successful e-mail sign-in. The completion callback dismisses the view, so it ends
    // hidden.
    void signInWithEmail()
    {
        present();
        tap(Hint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_COMPARE_WITH_TIMEOUT(m_completions, 1, 30000);
        QTRY_VERIFY(m_signIn->isAuthenticated());
        QVERIFY(!m_view->isVisible());
    }

    // Starts a sign-in through the service directly, bypassing the view and the model. Callers do
    // not await the returned task; the result reaches them only through the pointer once the
    // sign-in finishes.
    QCoro::Task<void> beginSignInElsewhere(std::optional<SignInResult> *result)
    {
        auto task = m_signIn->beginSignIn(OAuthDriver::ProviderHint::email);
        *result = co_await std::move(task);
    }

    // Denies the next authorization with the peer's default description.
    void denyNext() { QVERIFY2(m_oidc.denyNext(), qPrintable(m_oidc.errorText())); }

    // Returns the tracked events with this name, in the order they were recorded.
    QList<Event> events(const QString &name) const
    {
        QList<Event> found;
        for (const Event &event : m_tracked.events) {
            if (event.first == name)
                found.append(event);
        }
        return found;
    }

    // Matches on each event's auth_transport property, whatever the event's name.
    QList<Event> withTransport(const QString &transport) const
    {
        QList<Event> found;
        for (const Event &event : m_tracked.events) {
            if (event.second.value(QStringLiteral("auth_transport")).toString() == transport)
                found.append(event);
        }
        return found;
    }

    // Started once in initTestCase and shared by every test, unlike the identity peer, which is
    // rebuilt in each init.
    OidcPeer m_oidc;
    std::unique_ptr<IdentityPeer> m_identity;
    QNetworkAccessManager m_network;
    // The test's own browser. init gives it a fresh cookie jar, keeping provider cookies apart
    // from the app's network manager.
    QNetworkAccessManager m_browser;
    std::shared_ptr<RefusingStorage> m_storage;
    std::unique_ptr<TolvernAccountBridge> m_bridge;
    std::unique_ptr<SignInStateService> m_signIn;
    std::unique_ptr<LoginFirstFlowModel> m_model;
    std::unique_ptr<QMainWindow> m_mainWindow;
    // The view is owned by the main window, so this pointer turns null once cleanup resets the
    // main window.
    QPointer<LoginFirstFlowView> m_view;
    BrowserStandIn m_browserStandIn;
    QList<QUrl> &m_opened = m_browserStandIn.opened;
    AccountTest::TrackedEvents m_tracked;
    // The windows passed to appleAuthorize, one for each sheet shown.
    QList<QObject *> m_sheetWindows;
    AppleSheet m_appleSheet = AppleSheet::returningUser;
    bool m_nativeSheet = false;
    int m_completions = 0;
};

SORVANE_TEST_MAIN(tst_LoginFirstFlowView)
#include "tst_LoginFirstFlowView.moc"
