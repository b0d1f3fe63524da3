// The settings' Account tab over the real account objects: the account library's
// manager against the OpenID provider and the identity stand-in, the session in a
// throwaway keyring. The test is the browser: it takes the URL the sign-in opens,
// follows the provider's redirects and hands the callback to the manager, as the
// application's URL routing does.
#include "AccountTestBridge.h"
#include "RecordingLauncher.h"
#include "TestEnvironment.h"

#include "account/AccountFailureText.h"
#include "account/AccountHubView.h"
#include "account/AccountSessionManager.h"
#include "account/AccountTab.h"
#include "account/SignInStateService.h"
#include "account/SorvaneAccountPortfolioCard.h"
#include "account/TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"
#include "documents/DocumentManager.h"
#include "settings/SettingsServices.h"
#include "settings/SettingsView.h"
#include "shell/SorvaneApp.h"
#include "window/WindowStyle.h"

#include "storage/KeychainStorage.h"
#include "OidcExternalUserAgentMac.h"
#include "TolvernProviderButton.h"
#include "TolvernProviderButtons.h"
#include "TolvernPlainButton.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDesktopServices>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkCookieJar>
#include <QPushButton>
#include <QTabWidget>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {

const QString accountEmail = QStringLiteral("tester@example.com");
// An auth server's refusal longer than the app shows, with and without word breaks.
const QString longSentences = QString(QStringLiteral("Your account is held for review by our team. ")).repeated(8).trimmed();
// 400 characters with no space, so any wrapping in the alert has to come from break points inside
// the run, which shownText strips again before comparing.
const QString longWord = QString(QStringLiteral("x")).repeated(400);

// The settings window's services as the shell gives them: the tab over the account
// objects, and the account id of the session holder.
class AccountServices : public SettingsServices
{
    Q_OBJECT
public:
    // Holds references only: the test fixture owns the sign-in state, bridge and session, and
    // cleanup destroys the view and these services before the objects they refer to.
    AccountServices(SignInStateService &signInState, TolvernAccountBridge &bridge, AccountSessionManager &session,
                    std::function<void()> presentSignIn)
        : m_signInState(signInState), m_bridge(bridge), m_session(session), m_presentSignIn(std::move(presentSignIn))
    {
        // Re-emits the id read from the session after each change, so a sign-in or sign-out
        // reaches listeners of the settings services without their asking the session.
        connect(&m_session, &AccountSessionManager::tolvernAccountIDChanged, this,
                [this] { Q_EMIT accountIDChanged(m_session.tolvernAccountID()); });
    }
    QString accountID() const override { return m_session.tolvernAccountID(); }
    // Called by the settings window to build its Account tab; a plain SettingsServices, as in
    // settingsWindowShowsTheTabOnlyWhenBuilt, leaves that tab hidden instead.
    QWidget *createAccountTab(QWidget *parent) override
    {
        // A new tab on each call, owned by the given Qt parent; every tab gets a copy of the same
        // present-sign-in callback.
        return new AccountTab(m_signInState, &m_bridge, m_session, m_presentSignIn, parent);
    }

private:
    SignInStateService &m_signInState;
    TolvernAccountBridge &m_bridge;
    AccountSessionManager &m_session;
    // In the fixture this counts sign-in window requests in m_signInWindows, which the reset and
    // sign-out tests check.
    std::function<void()> m_presentSignIn;
};

// A message box's text as it reads on screen.
QString shownText(const QString &html)
{
    // The zero-width break opportunities in long runs show as nothing.
    return QTextDocumentFragment::fromHtml(html).toPlainText().remove(QChar(0x200B));
}

// A button's text without its shortcut marks, as it reads on screen.
QString shownButtonText(const QAbstractButton *button)
{
    // Qt marks a shortcut with '&' before a letter and writes a literal '&' as "&&", so an '&' is
    // dropped and the next character is kept as it is: "Reset && clear local data" reads "Reset &
    // clear local data", and "&OK" reads "OK".
    const QString text = button->text();
    QString shown;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone '&' at the very end has no character after it, so the i + 1 check keeps it as
        // written instead of reading past the end.
        if (text[i] == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        shown.append(text[i]);
    }
    return shown;
}

// What the tab shows of the account, read off its widgets as the user sees them.
struct Shown {
    // True only when every signed-in widget is visible and the provider buttons are hidden; a
    // half-switched tab reads as not signed in, so "not signedIn" does not by itself mean the
    // signed-out layout.
    bool signedIn = false;
    QString accountRow;
    QString signedInAs; // "-": no such line
    QString hubEmail;   // "-": none
    bool buttonsReady = false;

    // Uses isVisibleTo(tab) rather than isVisible(), so the reading still holds after the settings
    // window itself is hidden, as it is after sign-out or reset.
    static Shown of(AccountTab *tab)
    {
        Shown shown;
        const auto visible = [tab](QWidget *widget) { return widget->isVisibleTo(tab); };
        shown.signedIn = visible(tab->signOutButton()) && visible(tab->card()) && visible(tab->hubView())
                         && !visible(tab->providerButtons());
        for (QPushButton *button : tab->accountPageButtons())
            shown.signedIn = shown.signedIn && visible(button);
        // The account row reads "-" when its label is hidden, as it is while signed out.
        shown.accountRow = visible(tab->accountValueLabel()) ? tab->accountValueLabel()->text() : QStringLiteral("-");
        QLabel *signedInLabel = tab->card()->signedInLabel();
        shown.signedInAs = visible(tab->card()) && signedInLabel->isVisibleTo(tab) ? signedInLabel->text()
                                                                                     : QStringLiteral("-");
        QLabel *hubEmail = tab->hubView()->emailLabel();
        shown.hubEmail = hubEmail->isVisibleTo(tab) ? hubEmail->text() : QStringLiteral("-");
        TolvernProviderButtons *buttons = tab->providerButtons();
        // Ready means the buttons would take a new sign-in: shown, not busy, the e-mail button
        // enabled and the cancel button hidden; a sign-in still in flight fails any of the last
        // three.
        shown.buttonsReady = visible(buttons) && !buttons->isBusy()
                             && buttons->button(TolvernProviderHint::email)->isEnabled()
                             && !buttons->cancelButton()->isVisibleTo(tab);
        return shown;
    }
};

} // namespace

// Plays the user's browser and desktop: sign-in URLs land in m_opened, pages opened through
// QDesktopServices land in m_pages, and analytics event names land in m_events.
class tst_AccountTab : public QObject
{
    Q_OBJECT

public Q_SLOTS:
    // A page that went to the desktop past the launcher lands here.
    void openUrl(const QUrl &url) { m_pages.append(url); }

private Q_SLOTS:
    // Runs once per process, so the OIDC peer and the hooks below serve every test and every data
    // row.
    void initTestCase()
    {
        // The OIDC peer must be running before init builds a bridge on its issuer.
        QVERIFY2(m_oidc.start(), qPrintable(m_oidc.errorText()));
        // Sign-in URLs are recorded instead of opened, and true reports the page as opened; the
        // test later follows the recorded URL itself.
        OidcExternalUserAgentMac::setOpener([this](const QUrl &url) {
            m_opened.append(url);
            return true;
        });
        // QDesktopServices calls the slot by this name through the meta-object, so openUrl must
        // stay a slot with this exact name.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        // Only event names are kept; the properties are dropped.
        Analytics::setObserver([this](const QString &name, const QVariantMap &) { m_events.append(name); });
    }
    // Removes each hook installed in initTestCase, so nothing calls back into the test object once
    // it is gone.
    void cleanupTestCase()
    {
        OidcExternalUserAgentMac::setOpener(nullptr);
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        Analytics::setObserver(nullptr);
    }
    // Every test and data row starts from new account objects, an empty browser cookie jar and
    // cleared records.
    void init()
    {
        m_opened.clear();
        m_pages.clear();
        m_events.clear();
        m_signInWindows = 0;
        // A fresh jar means the provider's cookies from an earlier test cannot skip or change this
        // test's sign-in; the network manager takes ownership of the jar.
        m_browser.setCookieJar(new QNetworkCookieJar);
        m_identity = std::make_unique<IdentityPeer>();
        m_identity->redeemCodesAt(m_oidc.url(QStringLiteral("/token")), OidcPeer::clientId());
        // The row without an auth server signs in against a port nothing listens on.
        const QUrl issuer = QTest::currentDataTag() == QByteArrayView("no auth server reachable")
                                ? QUrl(QStringLiteral("http://127.0.0.1:9"))
                                : m_oidc.issuer();
        m_bridge = std::make_unique<TolvernAccountBridge>(AccountTest::config(&m_network, m_identity->baseUrl(), issuer),
                                                          TolvernAccountManager::Dependencies{});
        // Order matters: the session attaches to the bridge, the sign-in state is made over the
        // bridge, and the services take all three.
        m_session = std::make_unique<AccountSessionManager>();
        m_session->attach(*m_bridge);
        m_signIn = SignInStateService::make(*m_bridge);
        // The present-sign-in callback only counts calls, standing in for the application's
        // sign-in window.
        m_services = std::make_unique<AccountServices>(*m_signIn, *m_bridge, *m_session, [this] { ++m_signInWindows; });
    }
    // Tears down in the reverse order of init, so no object outlives what it refers to.
    void cleanup()
    {
        m_view.reset();
        m_services.reset();
        m_signIn.reset();
        m_session.reset();
        m_bridge.reset();
        m_identity.reset();
        // The stored session is removed from the keyring too, so storedSession() starts false in
        // the next test.
        KeychainStorage storage(QStringLiteral("sorvane"));
        storage.deleteData(QString::fromLatin1(KeychainStorage::Keys::session));
        // Work the objects left queued lands now, not in the next test.
        QCoreApplication::processEvents();
    }

    void settingsWindowShowsTheTabOnlyWhenBuilt()
    {
        // A plain SettingsServices supplies no account tab, so the window must hide that tab.
        SettingsServices none;
        DocumentManager documents;
        SettingsView without(none, documents);
        QVERIFY(!without.tabs()->isTabVisible(SettingsView::Account));

        AccountTab *tab = openTab();
        QVERIFY(m_view->tabs()->isTabVisible(SettingsView::Account));
        QCOMPARE(m_view->tabs()->tabText(SettingsView::Account), QStringLiteral("Account"));
        QVERIFY(tab->isVisible());
    }

    // The application's settings window builds the tab over the shared account
    // objects, once the sign-in state exists.
    void theApplicationsSettingsWindowHasTheTab()
    {
        // The guard clears both shared pointers on any exit, including a failed check, because
        // they point at fixture objects that cleanup destroys.
        const auto unshare = qScopeGuard([] {
            SignInStateService::setShared(nullptr);
            TolvernAccountBridge::setSharedBridge(nullptr);
        });
        {
            // Built before anything is shared: this app's settings window must not offer the tab;
            // the inner scope destroys it before the second app is made.
            SorvaneApp app;
            app.showSettingsWindow();
            QVERIFY(!app.settingsWindow()->tabs()->isTabVisible(SettingsView::Account));
        }
        TolvernAccountBridge::setSharedBridge(m_bridge.get());
        SignInStateService::setShared(m_signIn.get());
        SorvaneApp app;
        app.showSettingsWindow();
        SettingsView *window = app.settingsWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(window->tabs()->isTabVisible(SettingsView::Account));
        window->tabs()->setCurrentIndex(SettingsView::Account);
        auto *tab = window->findChild<AccountTab *>();
        QVERIFY(tab);
        // Its buttons start the shared sign-in state's sign-in, and its cancel
        // reaches the shared bridge's manager.
        clickProvider(tab, TolvernProviderHint::google);
        // One recorded URL shows the shared state's sign-in reached the browser step.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_signIn->isAuthenticating());
        // The tab's cancel must end the shared state's sign-in and leave its buttons ready again.
        tab->providerButtons()->cancelButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(!m_signIn->isAuthenticating(), 30000);
        QVERIFY(Shown::of(tab).buttonsReady);
    }

    void signedOutShowsOnlyTheProviderButtons()
    {
        AccountTab *tab = openTab();
        const Shown shown = Shown::of(tab);
        QVERIFY(!shown.signedIn);
        QVERIFY(!tab->signOutButton()->isVisibleTo(tab));
        QVERIFY(!tab->card()->isVisibleTo(tab));
        for (QPushButton *button : tab->accountPageButtons())
            QVERIFY(!button->isVisibleTo(tab));
        QCOMPARE(shown.accountRow, QStringLiteral("-"));
        QVERIFY(shown.buttonsReady);
        QVERIFY(tab->resetButton()->isEnabled());
    }

    void signInFromTheTab_data()
    {
        // An empty e-mail makes the exchange answer carry an empty e-mail field.
        QTest::addColumn<QString>("email"); // what the identity service answers
        QTest::addColumn<QString>("accountRow");
        QTest::addColumn<QString>("signedInAs");
        QTest::addColumn<QString>("hubEmail");
        QTest::newRow("with an e-mail") << accountEmail << accountEmail << "Signed in as " + accountEmail
                                        << accountEmail;
        // The identifier shortened to its first 9 and last 4 characters.
        QTest::newRow("without an e-mail") << "" << "ta_0190a1...1a2b" << "-" << "-";
    }
    void signInFromTheTab()
    {
        QFETCH(QString, email);
        QFETCH(QString, accountRow);
        QFETCH(QString, signedInAs);
        QFETCH(QString, hubEmail);
        if (email != accountEmail)
            m_identity->enqueue(IdentityPeer::kExchange, IdentityPeer::jsonReply(200, exchangeReply(email)));

        AccountTab *tab = openTab();
        clickProvider(tab, TolvernProviderHint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // While the browser page is outstanding the buttons stay busy and offer cancel.
        QVERIFY(tab->providerButtons()->isBusy());
        QVERIFY(tab->providerButtons()->cancelButton()->isVisibleTo(tab));
        QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("provider")), QStringLiteral("email"));

        // The URL the sign-in opened is followed through the provider's redirects with the
        // browser's cookies; the callback it ends on is handed to the manager, and true means a
        // sign-in was waiting for it.
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_VERIFY_WITH_TIMEOUT(Shown::of(tab).signedIn, 30000);
        const Shown shown = Shown::of(tab);
        QCOMPARE(shown.accountRow, accountRow);
        QCOMPARE(shown.signedInAs, signedInAs);
        QCOMPARE(shown.hubEmail, hubEmail);
        QCOMPARE(tab->hubView()->titleLabel()->text(), QStringLiteral("YOUR TOLVERN ACCOUNT"));
        QVERIFY(!tab->alert());
        // Exactly one exchange: the callback must not be redeemed twice.
        QCOMPARE(m_identity->count(IdentityPeer::kExchange), 1);
        // The session holder follows the account the service opened.
        QTRY_VERIFY(m_session->isAuthenticated());
        QCOMPARE(m_session->tolvernAccountID(), m_signIn->tolvernAccountID());
        QVERIFY(m_session->tolvernAccountID().startsWith(QLatin1String("ta_")));
        // A finished sign-in leaves the settings window open, unlike sign-out and reset.
        QVERIFY(m_view->isVisible());
    }

    void aFailedSignInIsOneAlert_data()
    {
        QTest::addColumn<QString>("failure");
        // The informative text as shownText reads it; an empty value means the row must end with
        // no alert.
        QTest::addColumn<QString>("alert"); // empty: none
        QTest::newRow("the exchange answers 500") << "exchange 500" << "Server error (500 \u2014 exchange_unavailable).";
        // A code from the service is shown as text, not as markup.
        QTest::newRow("the exchange answers 500 with markup")
            << "exchange 500 markup" << "Server error (500 \u2014 <i>down</i>).";
        QTest::newRow("the user denies at the provider")
            << "deny" << "Sign-in failed: access_denied: End-User denied the request";
        // The longest words the app shows, as sentences and as one word without a break.
        const auto longest = [](const QString &words) {
            return QStringLiteral("Sign-in failed: ")
                + (QStringLiteral("access_denied: ") + words).left(AccountFailureText::serverWordsLimit - 1).trimmed()
                + QChar(0x2026);
        };
        QTest::newRow("the provider's longest words")
            << "deny:" + longSentences << longest(longSentences);
        QTest::newRow("the provider's longest word") << "deny:" + longWord << longest(longWord);
        QTest::newRow("the user cancels") << "cancel" << "";
        QTest::newRow("no auth server reachable") << "no server" << "Can't reach the network. Try again.";
    }
    void aFailedSignInIsOneAlert()
    {
        QFETCH(QString, failure);
        QFETCH(QString, alert);
        // Each failure string picks its setup; "deny" does not start with "deny:", so at most one
        // of the deny branches runs.
        if (failure == QLatin1String("exchange 500"))
            m_identity->enqueue(IdentityPeer::kExchange,
                                IdentityPeer::jsonReply(500, "{\"error\":\"exchange_unavailable\"}"));
        if (failure == QLatin1String("exchange 500 markup"))
            m_identity->enqueue(IdentityPeer::kExchange, IdentityPeer::jsonReply(500, "{\"error\":\"<i>down</i>\"}"));
        if (failure == QLatin1String("deny"))
            denyNext();
        // mid(5) skips "deny:" and hands the rest to the provider as the words of its refusal.
        if (failure.startsWith(QLatin1String("deny:")))
            QVERIFY2(m_oidc.denyNext(failure.mid(5)), qPrintable(m_oidc.errorText()));

        AccountTab *tab = openTab();
        clickProvider(tab, TolvernProviderHint::google);
        // Without an auth server the sign-in fails before any browser opens.
        if (failure != QLatin1String("no server"))
            QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        // Cancel comes from the tab; every other row except "no server" follows the page to the
        // callback as a browser would.
        if (failure == QLatin1String("cancel"))
            tab->providerButtons()->cancelButton()->click();
        else if (failure != QLatin1String("no server"))
            QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));

        // Every row waits for the buttons to leave busy before judging the outcome.
        QTRY_VERIFY_WITH_TIMEOUT(!tab->providerButtons()->isBusy(), 30000);
        if (alert.isEmpty()) {
            // Anything late would land now.
            QCoreApplication::processEvents();
            QVERIFY(!tab->alert());
        } else {
            QTRY_VERIFY(tab->alert());
            // One message box only: a failure reported twice would show two.
            QCOMPARE(tab->findChildren<QMessageBox *>().size(), 1);
            QCOMPARE(tab->alert()->windowTitle(), QStringLiteral("Sign-in failed"));
            QVERIFY(tab->alert()->text().contains(QStringLiteral("Sign-in failed")));
            QCOMPARE(shownText(tab->alert()->informativeText()), alert);
            // The details (for a missing server, the address it was asked at) are for
            // the diagnostic log, not the alert.
            for (const QString &shown : {tab->alert()->text(), tab->alert()->informativeText(),
                                         tab->alert()->detailedText()})
                QVERIFY2(!shown.contains(QLatin1String("://")), qPrintable(shown));
            // A few lines in a box of a sensible width: neither a box as wide as the
            // screen nor one that wraps a sentence every two words.
            QTRY_VERIFY(tab->alert()->isVisible());
            // QMessageBox gives its informative-text label this object name, which is how the
            // label is reached here.
            const auto *informative = tab->alert()->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
            QVERIFY(informative);
            // Only alerts of at most 80 characters are held to three lines; longer ones are
            // bounded by the box size checks below.
            if (alert.size() <= 80)
                QVERIFY2(informative->height() <= 3 * informative->fontMetrics().lineSpacing(),
                         qPrintable(QString::number(informative->height())));
            // Even the longest message leaves a box no bigger than the settings window.
            QVERIFY2(tab->alert()->width() <= 560, qPrintable(QString::number(tab->alert()->width())));
            QVERIFY2(tab->alert()->height() <= 420, qPrintable(QString::number(tab->alert()->height())));
            // All of it shown: no line wider than the label, none cut off below.
            QTextDocument shown;
            shown.setDocumentMargin(0);
            shown.setDefaultFont(informative->font());
            shown.setHtml(informative->text());
            shown.setTextWidth(informative->contentsRect().width());
            // An ideal width beyond the label means some run did not wrap; the height check allows
            // one pixel for rounding.
            QVERIFY2(shown.idealWidth() <= informative->contentsRect().width(), qPrintable(QString::number(shown.idealWidth())));
            QVERIFY2(shown.size().height() <= informative->contentsRect().height() + 1,
                     qPrintable(QString::number(shown.size().height())));
            // The alert offers a single OK, and clicking it must close the alert so the tab no
            // longer holds one.
            const QList<QAbstractButton *> buttons = tab->alert()->buttons();
            QCOMPARE(buttons.size(), 1);
            QCOMPARE(buttons.first()->text(), QStringLiteral("OK"));
            buttons.first()->click();
            QTRY_VERIFY(!tab->alert());
        }
        QVERIFY(Shown::of(tab).buttonsReady);
        QVERIFY(!Shown::of(tab).signedIn);
        QVERIFY(!m_signIn->isAuthenticated());
        // The unreachable server opened no page, and the address kept out of the alert must appear
        // in the diagnostic log.
        if (failure == QLatin1String("no server")) {
            QVERIFY(m_opened.isEmpty());
            // The log buffer is shared by the whole process, so entries from earlier tests may be
            // present; any_of asks only for one matching auth entry.
            const QList<DiagnosticLogEntry> entries = DiagnosticLogBuffer::shared().entries();
            QVERIFY(std::any_of(entries.cbegin(), entries.cend(), [](const DiagnosticLogEntry &entry) {
                return entry.category == QLatin1String("auth")
                       && entry.exceptionMessage.value_or(QString()).contains(
                           QLatin1String("/.well-known/openid-configuration"));
            }));
        }
    }

    // Run by its own CTest entries: it locks the keyring, or ends its daemon, for the
    // rest of the process. Refused when the session is to be kept, then at once on the
    // next try: both times one alert in the app's words.
    void aRefusedKeyringIsOneAlert()
    {
        // Any value runs the test; "end" ends the keyring daemon, and every other value locks the
        // login collection instead.
        if (qEnvironmentVariableIsEmpty("ACCOUNT_TAB_LOCK_KEYRING"))
            QSKIP("locks the keyring: run by the tst_AccountTab_lockedKeyring entry");
        // A locked keyring refuses; an ended one is not there at all.
        const bool ended = qEnvironmentVariable("ACCOUNT_TAB_LOCK_KEYRING") == QLatin1String("end");
        // The expected alert, with the code the app reports for each mode.
        const QString keyringText =
            QStringLiteral("Couldn't read your stored sign-in (%1). sorv.ane keeps your sign-in in the system keyring "
                           "and couldn't use it. Start or unlock your keyring, then try again.")
                .arg(ended ? -25291 : -25308);
        // The sign-in is started before the keyring is disabled, so the failure comes only when
        // the session is to be kept after the callback.
        AccountTab *tab = openTab();
        clickProvider(tab, TolvernProviderHint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);

        if (ended) {
            // The keyring daemon ends, on a bus that cannot start another.
            const QDBusReply<uint> daemon =
                QDBusConnection::sessionBus().interface()->servicePid(QStringLiteral("org.freedesktop.secrets"));
            // The bus must know a live process for the secrets service before it can be signalled.
            QVERIFY(daemon.isValid() && daemon.value() > 0);
            QCOMPARE(::kill(pid_t(daemon.value()), SIGTERM), 0);
            // Waits until the name leaves the bus, so the sign-in meets a missing service rather
            // than one still shutting down.
            QTRY_VERIFY_WITH_TIMEOUT(!QDBusConnection::sessionBus()
                                          .interface()
                                          ->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))
                                          .value(),
                                     30000);
        } else {
            // The Secret Service Lock call on the login collection; an error reply fails the test
            // at once.
            QDBusMessage lock = QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("Lock"));
            lock << QVariant::fromValue(
                QList<QDBusObjectPath>{QDBusObjectPath(QStringLiteral("/org/freedesktop/secrets/collection/login"))});
            const QDBusMessage locked = QDBusConnection::sessionBus().call(lock);
            QVERIFY2(locked.type() == QDBusMessage::ReplyMessage, qPrintable(locked.errorMessage()));
        }
        // Events still go out, without the keyring.
        Analytics::track(QStringLiteral("settings_viewed"));

        // The callback is accepted, and storing the session then fails with the keyring alert,
        // leaving the tab signed out and idle.
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_VERIFY_WITH_TIMEOUT(tab->alert(), 30000);
        QCOMPARE(tab->findChildren<QMessageBox *>().size(), 1);
        QCOMPARE(tab->alert()->windowTitle(), QStringLiteral("Sign-in failed"));
        QCOMPARE(shownText(tab->alert()->informativeText()), keyringText);
        QVERIFY(!Shown::of(tab).signedIn);
        QVERIFY(!tab->providerButtons()->isBusy());
        tab->alert()->buttons().first()->click();
        QTRY_VERIFY(!tab->alert());

        // Still locked: said before any browser page opens.
        clickProvider(tab, TolvernProviderHint::email);
        QTRY_VERIFY_WITH_TIMEOUT(tab->alert(), 30000);
        QCOMPARE(m_opened.size(), 1);
        QCOMPARE(tab->findChildren<QMessageBox *>().size(), 1);
        QCOMPARE(shownText(tab->alert()->informativeText()), keyringText);
        QVERIFY(!Shown::of(tab).signedIn);
        QVERIFY(!tab->providerButtons()->isBusy());
        tab->alert()->buttons().first()->click();
        QTRY_VERIFY(!tab->alert());

        // A reset cannot clear what the keyring holds: said, and no sign-in window
        // offers what would meet the same keyring.
        openResetConfirmation(tab)->findChild<QPushButton *>(QStringLiteral("confirmReset"))->click();
        QTRY_VERIFY_WITH_TIMEOUT(tab->alert(), 30000);
        QCOMPARE(tab->alert()->windowTitle(), QStringLiteral("Couldn't clear the sign-in data"));
        QCOMPARE(shownText(tab->alert()->informativeText()),
                 QStringLiteral("sorv.ane couldn't use the system keyring, where it keeps your sign-in, so it may "
                                "still be stored there. Start or unlock your keyring, then reset again."));
        QVERIFY(!tab->isResetting());
        QVERIFY(tab->resetButton()->isEnabled());
        QCOMPARE(m_signInWindows, 0);
    }

    void openingTheTabCancelsAPendingSignIn()
    {
        // A sign-in started elsewhere (the sign-in window) and left in the browser.
        std::optional<SignInResult> result;
        // Another shown window while the sign-in runs, before the settings window exists.
        QWidget other;
        other.show();
        // Starts the sign-in through the sign-in state directly, as the sign-in window would; the
        // result arrives later through the coroutine.
        runSignIn(result);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        QVERIFY(m_signIn->isAuthenticating());

        AccountTab *tab = openTab();
        // Opening the tab ends the waiting sign-in, and its caller sees a cancel, not a failure.
        QTRY_VERIFY_WITH_TIMEOUT(result.has_value(), 30000);
        QCOMPARE(result->kind, SignInResult::Kind::cancelled);
        QTRY_VERIFY(Shown::of(tab).buttonsReady);
        QVERIFY(!tab->alert());
        // The provider's late answer finds nothing waiting for it.
        QVERIFY(!m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));

        // And the buttons start the next one.
        clickProvider(tab, TolvernProviderHint::email);
        // A second recorded URL, so m_opened.last() is the new sign-in's page.
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 2, 30000);
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.last())));
        QTRY_VERIFY_WITH_TIMEOUT(Shown::of(tab).signedIn, 30000);
    }

    void signOutClosesTheSettingsWindow()
    {
        AccountTab *tab = openTab();
        signInThroughTab(tab);
        // A sign-in through the tab stores the session in the keyring.
        QVERIFY(storedSession());

        tab->signOutButton()->click();
        // Sign-out hides the settings window; the tab itself still switches to the signed-out
        // layout.
        QTRY_VERIFY_WITH_TIMEOUT(!m_view->isVisible(), 30000);
        QTRY_VERIFY(!Shown::of(tab).signedIn);
        QVERIFY(tab->providerButtons()->isVisibleTo(tab));
        QVERIFY(!storedSession());
        QVERIFY(!m_session->isAuthenticated());
        QCOMPARE(m_session->tolvernAccountID(), QString());
        // Sign-out asks for no sign-in window, unlike reset.
        QCOMPARE(m_signInWindows, 0);
    }

    void reset_data()
    {
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("networkUp");
        QTest::newRow("signed in") << true << true;
        QTest::newRow("signed in, no network") << true << false;
        QTest::newRow("signed out") << false << true;
    }
    void reset()
    {
        QFETCH(bool, signedIn);
        QFETCH(bool, networkUp);
        AccountTab *tab = openTab();
        if (signedIn)
            signInThroughTab(tab);
        if (!networkUp)
            m_identity->http().refuse();
        // Cleared after sign-in, so only events from the reset are counted.
        m_events.clear();

        QMessageBox *confirm = openResetConfirmation(tab);
        QCOMPARE(confirm->windowTitle(), QStringLiteral("Reset & clear local data?"));
        QCOMPARE(shownText(confirm->informativeText()),
                 QStringLiteral("This signs you out and clears local data. You'll need to sign in again. Continue?"));
        auto *confirmButton = confirm->findChild<QPushButton *>(QStringLiteral("confirmReset"));
        QCOMPARE(shownButtonText(confirmButton), QStringLiteral("Reset & clear local data"));
        // Confirmed twice in quick succession: one reset.
        confirmButton->click();
        confirmButton->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_signInWindows > 0 && !tab->isResetting(), 30000);
        // Lets anything queued after the reset finishes run, so a second reset would show in the
        // counts below.
        QCoreApplication::processEvents();
        QCOMPARE(m_signInWindows, 1);
        // The sign-in window takes over: the settings window closes, signed in before
        // or not, rather than staying open behind the main window.
        QVERIFY(!m_view->isVisible());
        QCOMPARE(m_events.count(QStringLiteral("local_data_reset")), 1);
        QVERIFY(!storedSession());
        QVERIFY(tab->resetButton()->isEnabled());
        QTRY_VERIFY(!Shown::of(tab).signedIn);
        QVERIFY(!m_session->isAuthenticated());
        if (signedIn)
            QCOMPARE(m_identity->count(IdentityPeer::kRevoke), networkUp ? 1 : 0);
    }

    void resetShowsProgressWhileItRuns()
    {
        AccountTab *tab = openTab();
        signInThroughTab(tab);
        // Counts the tab's resetting changes: one to true and one back to false.
        QSignalSpy resetting(tab, &AccountTab::isResettingChanged);
        openResetConfirmation(tab)->findChild<QPushButton *>(QStringLiteral("confirmReset"))->click();
        // The sign-out request is still on its way to the service.
        QVERIFY(tab->isResetting());
        QVERIFY(!tab->resetButton()->isEnabled());
        // A press now opens no second confirmation.
        tab->resetButton()->click();
        // Either no confirmation exists or it is hidden; the disabled reset button must not bring
        // one up.
        QVERIFY(!tab->resetConfirmation() || !tab->resetConfirmation()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isResetting(), 30000);
        QCOMPARE(resetting.size(), 2);
        QCOMPARE(m_signInWindows, 1);
    }

    void cancellingTheResetChangesNothing()
    {
        AccountTab *tab = openTab();
        signInThroughTab(tab);
        m_events.clear();
        QMessageBox *confirm = openResetConfirmation(tab);
        QAbstractButton *cancel = nullptr;
        // The Cancel button is found by its text, then checked to carry the reject role.
        for (QAbstractButton *button : confirm->buttons()) {
            if (button->text() == QLatin1String("Cancel"))
                cancel = button;
        }
        QVERIFY(cancel);
        QCOMPARE(confirm->buttonRole(cancel), QMessageBox::RejectRole);
        cancel->click();
        // Cancelling drops the confirmation, and everything after checks that the signed-in state,
        // stored session and open window are as before.
        QTRY_VERIFY(!tab->resetConfirmation());
        QCoreApplication::processEvents();
        QVERIFY(!tab->isResetting());
        QCOMPARE(m_signInWindows, 0);
        QVERIFY(!m_events.contains(QStringLiteral("local_data_reset")));
        QVERIFY(storedSession());
        QVERIFY(Shown::of(tab).signedIn);
        QVERIFY(m_view->isVisible());
        QCOMPARE(m_identity->count(IdentityPeer::kRevoke), 0);
    }

    void accountPageRowsOpenTheSamePage_data()
    {
        // Empty base: the variable is set to an empty value, and the page falls back to the
        // built-in site.
        QTest::addColumn<QString>("base"); // SORVANE_WEB_URL; empty: the built-in site
        QTest::addColumn<QString>("page"); // empty: nothing opens
        QTest::addColumn<QString>("linkText");
        QTest::newRow("the web site") << "" << "https://tolvern.dev/account" << "Manage at tolvern.dev/account";
        QTest::newRow("a local site") << "http://127.0.0.1:8080/" << "http://127.0.0.1:8080/account"
                                      << "Manage at 127.0.0.1/account";
        // An unparsable base and a non-web scheme both give an empty URL, nothing opens, and the
        // link text keeps only its prefix.
        QTest::newRow("no address") << "not a web address" << "" << "Manage at ";
        QTest::newRow("another scheme") << "javascript:alert(1)" << "" << "Manage at ";
    }
    void accountPageRowsOpenTheSamePage()
    {
        QFETCH(QString, base);
        QFETCH(QString, page);
        QFETCH(QString, linkText);
        // Set before accountPageURL and the tab read it; the guard unsets it on any exit,
        // including a failed check.
        qputenv("SORVANE_WEB_URL", base.toUtf8());
        const auto restore = qScopeGuard([] { qunsetenv("SORVANE_WEB_URL"); });
        QCOMPARE(AccountTab::accountPageURL(), QUrl(page));

        AccountTab *tab = openTab();
        signInThroughTab(tab);
        // Records the commands it is asked to start, which the last comparison reads.
        RecordingLauncher launcher;
        QList<QPushButton *> links = tab->accountPageButtons();
        QCOMPARE(links.size(), 3);
        QStringList titles;
        for (QPushButton *button : links)
            titles.append(button->accessibleName());
        QCOMPARE(titles, (QStringList{"Manage devices", "Export my data", "Delete account"}));
        // Four buttons in all: the three page rows plus the card's manage link, which must all
        // open the same page.
        links.append(tab->card()->manageButton());
        QCOMPARE(tab->card()->manageButton()->findChild<QLabel *>()->text(), linkText);
        for (QPushButton *button : links)
            button->click();
        // Through the launcher, which tells the user when the browser cannot start.
        const QList<QStringList> expected =
            page.isEmpty() ? QList<QStringList>() : QList<QStringList>(4, QStringList{"xdg-open", page});
        // Each of the four clicks starts xdg-open with the page, and none goes through
        // QDesktopServices, so m_pages stays empty.
        QCOMPARE(launcher.started, expected);
        QCOMPARE(m_pages, QList<QUrl>());
    }

    // Pictures of the tab to look at: SORVANE_SHOTS_DIR names the folder.
    void screenshots()
    {
        const QString folder = qEnvironmentVariable("SORVANE_SHOTS_DIR");
        if (folder.isEmpty())
            QSKIP("set SORVANE_SHOTS_DIR to write the pictures");
        // Creates the folder and any missing parents.
        QDir().mkpath(folder);
        AccountTab *tab = openTab();
        // For each scheme the palette is set and events processed so the window repaints, then the
        // grab is saved as accttab-<state>-<scheme>.png.
        const auto shoot = [&](const QString &state) {
            for (const char *scheme : {"light", "dark"}) {
                m_view->setPalette(WindowStyle::paletteForColorScheme(QString::fromLatin1(scheme)));
                QCoreApplication::processEvents();
                QVERIFY(m_view->grab().save(QStringLiteral("%1/accttab-%2-%3.png").arg(folder, state, QString::fromLatin1(scheme))));
            }
        };
        shoot(QStringLiteral("signed-out"));
        clickProvider(tab, TolvernProviderHint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), 1, 30000);
        shoot(QStringLiteral("busy"));
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.first())));
        QTRY_VERIFY_WITH_TIMEOUT(Shown::of(tab).signedIn, 30000);
        shoot(QStringLiteral("signed-in"));
        QVERIFY(tab->grab().save(QStringLiteral("%1/accttab-signed-in-whole.png").arg(folder)));
        // The confirmation is grabbed before its button is pressed; the "resetting" shots are
        // taken right after, while the reset runs.
        QMessageBox *confirm = openResetConfirmation(tab);
        QVERIFY(confirm->grab().save(QStringLiteral("%1/accttab-reset-confirmation.png").arg(folder)));
        confirm->findChild<QPushButton *>(QStringLiteral("confirmReset"))->click();
        shoot(QStringLiteral("resetting"));
        QTRY_VERIFY_WITH_TIMEOUT(!tab->isResetting(), 30000);
    }

private:
    // Each call replaces the previous settings window, deleting the old one and its tab; the
    // Account tab is chosen before showing, and nullptr comes back if the window is never exposed.
    AccountTab *openTab()
    {
        m_view = std::make_unique<SettingsView>(*m_services, m_documents);
        m_view->tabs()->setCurrentIndex(SettingsView::Account);
        m_view->show();
        if (!QTest::qWaitForWindowExposed(m_view.get()))
            return nullptr;
        return m_view->findChild<AccountTab *>();
    }

    void clickProvider(AccountTab *tab, TolvernProviderHint hint)
    {
        // A mouse click goes through the button's own event handling rather than calling click()
        // on it.
        QTest::mouseClick(tab->providerButtons()->button(hint), Qt::LeftButton);
    }

    void signInThroughTab(AccountTab *tab)
    {
        // Counting from the current size lets a test sign in after earlier pages were opened; the
        // new page is always the last one.
        const qsizetype before = m_opened.size();
        clickProvider(tab, TolvernProviderHint::email);
        QTRY_COMPARE_WITH_TIMEOUT(m_opened.size(), before + 1, 30000);
        QVERIFY(m_bridge->manager().resume(m_oidc.followToRedirect(m_browser, m_opened.last())));
        QTRY_VERIFY_WITH_TIMEOUT(Shown::of(tab).signedIn, 30000);
        // The tab can show signed in before the session holder catches up, so both are waited for.
        QTRY_VERIFY(m_session->isAuthenticated());
    }

    QMessageBox *openResetConfirmation(AccountTab *tab)
    {
        tab->resetButton()->click();
        // Waits until the confirmation exists and is shown; nullptr on timeout.
        if (!QTest::qWaitFor([tab] { return tab->resetConfirmation() && tab->resetConfirmation()->isVisible(); }))
            return nullptr;
        return tab->resetConfirmation();
    }

    // Writes the result through the pointer once the sign-in ends, so the caller must keep the
    // optional alive until then, as the test does by waiting for has_value.
    QCoro::Task<void> beginSignIn(std::optional<SignInResult> *result)
    {
        auto task = m_signIn->beginSignIn(OAuthDriver::ProviderHint::email);
        *result = co_await std::move(task);
    }
    // Starts the coroutine and drops its task object; completion is seen only through result.
    void runSignIn(std::optional<SignInResult> &result) { beginSignIn(&result); }

    void denyNext() { QVERIFY2(m_oidc.denyNext(), qPrintable(m_oidc.errorText())); }

    QByteArray exchangeReply(const QString &email)
    {
        QJsonObject body = QJsonDocument::fromJson(m_identity->tvsResponse(m_identity->openSession())).object();
        body.insert(QStringLiteral("email"), email);
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }

    static bool storedSession()
    {
        KeychainStorage storage(QStringLiteral("sorvane"));
        // Reads the same keyring key that cleanup deletes; any entry counts as a stored session.
        return storage.getData(QString::fromLatin1(KeychainStorage::Keys::session)).has_value();
    }

    OidcPeer m_oidc;
    std::unique_ptr<IdentityPeer> m_identity;
    // Carries the app's own requests; m_browser plays the browser and keeps the provider's
    // cookies.
    QNetworkAccessManager m_network;
    QNetworkAccessManager m_browser;
    DocumentManager m_documents;
    std::unique_ptr<TolvernAccountBridge> m_bridge;
    std::unique_ptr<AccountSessionManager> m_session;
    std::unique_ptr<SignInStateService> m_signIn;
    std::unique_ptr<AccountServices> m_services;
    std::unique_ptr<SettingsView> m_view;
    // URLs the sign-in asked to open in a browser, in order; tests follow first() or last().
    QList<QUrl> m_opened;
    // Pages that reached QDesktopServices; the account page buttons must never add to it.
    QList<QUrl> m_pages;
    QStringList m_events;
    // How many times the tab asked for the sign-in window; reset in init.
    int m_signInWindows = 0;
};

SORVANE_TEST_MAIN(tst_AccountTab)
#include "tst_AccountTab.moc"
