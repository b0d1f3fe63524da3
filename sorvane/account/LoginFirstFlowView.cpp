/*
 * Runs the sign-in flow as an overlay that covers a host widget, traps focus and shortcuts, and
 * disables the host's menu bar while it is shown. A LoginFirstFlowModel holds the step, busy flag,
 * error and status. The visible phase is derived from that model, the sign-in state service and
 * the online flag, and the model's signals keep it current. A provider pick goes through signIn to
 * runSignIn, which chooses a native Apple sheet or the web flow. A native failure falls back to
 * the web. A success goes through afterSignIn either to a consent step, which builds a consent
 * view on demand in the stacked layout, or to routePostAuth, which calls the host's completion.
 * present() and dismiss() bracket each presentation; analytics events fire once per presentation.
 */
#include "LoginFirstFlowView.h"

#include "AccountFailureText.h"
#include "AccountSessionManager.h"
#include "LoginFirstFlowModel.h"
#include "SIWAConsentConfirmView.h"
#include "SignInStateService.h"
#include "TolvernAccountBridge.h"

#include "diagnostics/Analytics.h"
#include "platform/DesktopShare.h"
#include "window/SorvaneBrandMark.h"
#include "window/WindowStyle.h"

#include "signin/SignInWithAppleDriver.h"
#include "TolvernProviderHint.h"
#include "TolvernSignInScreen.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMainWindow>
#include <QPainter>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

const QString kOpeningBrowser = QStringLiteral("Opening your browser\u2026");

// The provider's raw string value becomes the "provider" property of sign_in_completed.
QString hintText(OAuthDriver::ProviderHint provider)
{
    return OAuthDriver::rawValue(provider);
}

} // namespace

const QString LoginFirstFlowView::appName = QStringLiteral("sorv.ane");
const QString LoginFirstFlowView::valueProp = QStringLiteral("Write markdown. Ship documents.");

LoginFirstFlowView::LoginFirstFlowView(SignInStateService &signInState, TolvernAccountBridge &bridge,
                                       LoginFirstFlowModel &model, Completion onComplete, QWidget *parent)
    : QWidget(parent)
    , m_signInState(&signInState)
    , m_bridge(&bridge)
    , m_model(&model)
    , m_onComplete(std::move(onComplete))
{
    setAccessibleName(QStringLiteral("Sign In"));
    // Dark whatever the desktop's scheme: the backdrop is a dark green.
    setPalette(WindowStyle::paletteForColorScheme(QStringLiteral("dark")));
    setAutoFillBackground(false);
    setFocusPolicy(Qt::StrongFocus);
    // Stays hidden until present() is called.
    hide();

    // A window smaller than the screen's content scrolls it rather than squeezing it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *content = new QWidget(scroll);
    scroll->setWidget(content);
    // setWidget() makes the content fill its background; the backdrop shows through.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);
    m_stack = new QStackedLayout(content);
    m_stack->setContentsMargins(0, 0, 0, 0);
    // The screen's callbacks map to signIn, cancelling a pending sign-in, clearing the error and
    // signing out to the sign-in step.
    m_screen = new TolvernSignInScreen(
        QPixmap::fromImage(SorvaneBrandMark::sharedImage()), appName, valueProp,
        TolvernProviderButtonStyle::dark(SIWAConsentConfirmView::accent()), signInPhase(),
        SIWAConsentConfirmView::privacyURL(), SIWAConsentConfirmView::termsURL(), std::nullopt,
        [this](TolvernProviderHint hint) {
            // A screen hint that maps to no driver provider is dropped without feedback.
            if (const auto provider = OAuthDriver::providerHint(TolvernProviderHints::rawValue(hint)))
                signIn(*provider);
        },
        [this] { cancelPendingSignIn(); },
        [this] {
            // Clearing the error lets errorMessageChanged refresh the phase back to ready.
            if (m_model)
                m_model->setErrorMessage(std::nullopt);
        },
        [this] { signOutToSignIn(); }, this);
    m_screen->setLinkOpener([](const QUrl &url) { DesktopShare::openUrl(url); });
    m_stack->addWidget(m_screen);

    connect(m_model, &LoginFirstFlowModel::stepChanged, this, &LoginFirstFlowView::onStepChanged);
    connect(m_model, &LoginFirstFlowModel::isWorkingChanged, this, &LoginFirstFlowView::refreshPhase);
    connect(m_model, &LoginFirstFlowModel::errorMessageChanged, this, &LoginFirstFlowView::refreshPhase);
    connect(m_signInState, &SignInStateService::isAuthenticatingChanged, this, &LoginFirstFlowView::refreshPhase);
    // Any manager state change re-reads the session email, whatever changed.
    connect(&bridge.manager(), &TolvernAccountManager::stateChanged, this,
            &LoginFirstFlowView::refreshSignedInEmail);
    refreshSignedInEmail();
    // Picks the widget in the stack that matches the model's step at construction.
    showStep();
}

LoginFirstFlowView::~LoginFirstFlowView() = default;

SIWAConsentConfirmView *LoginFirstFlowView::consentView() const
{
    return m_consentView;
}

void LoginFirstFlowView::setOnline(bool online)
{
    if (m_isOnline == online)
        return;
    m_isOnline = online;
    refreshPhase();
}

TolvernSignInPhase LoginFirstFlowView::signInPhase() const
{
    // Phases are checked in priority order: busy beats offline, which beats an error. For example,
    // an offline flow with a stored error shows offline, and the error appears only once online
    // and idle.
    if (m_model && m_model->isWorking())
        return TolvernSignInPhase::busy();
    if (m_signInState && m_signInState->isAuthenticating())
        return TolvernSignInPhase::busy();
    if (!m_isOnline)
        return TolvernSignInPhase::offline();
    if (m_model && m_model->errorMessage())
        return TolvernSignInPhase::error(*m_model->errorMessage());
    return TolvernSignInPhase::ready();
}

void LoginFirstFlowView::refreshPhase()
{
    m_screen->setPhase(signInPhase());
}

void LoginFirstFlowView::refreshSignedInEmail()
{
    std::optional<QString> email;
    if (m_bridge) {
        // An empty current session yields nullopt, which clears the shown email.
        if (const auto session = m_bridge->currentSession())
            email = session->email;
    }
    m_screen->setSignedInEmail(email);
}

void LoginFirstFlowView::present()
{
    QWidget *host = parentWidget();
    if (host) {
        // Removing before installing keeps a single installation, however often present() runs.
        host->removeEventFilter(this);
        host->installEventFilter(this);
    }
    coverHost();
    const bool wasVisible = isVisible();
    // The host's focus is recorded only on the first presentation and only if it lies outside the
    // flow. A repeated present() while shown therefore cannot record one of the flow's own
    // controls.
    if (!wasVisible && host) {
        QWidget *focused = host->focusWidget();
        m_hostFocus = focused && !isAncestorOf(focused) ? focused : nullptr;
    }
    holdHostMenus(true);
    show();
    raise();
    setFocus(Qt::OtherFocusReason);
}

void LoginFirstFlowView::dismiss()
{
    if (QWidget *host = parentWidget())
        host->removeEventFilter(this);
    // Measured before hide(), which moves focus out of the flow. Focus is handed back to the host
    // only if the flow held it.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget()) || hasFocus();
    hide();
    holdHostMenus(false);
    if (hadFocus && m_hostFocus)
        m_hostFocus->setFocus(Qt::OtherFocusReason);
    m_hostFocus = nullptr;
}

void LoginFirstFlowView::cancel()
{
    cancelPendingSignIn();
    dismiss();
}

void LoginFirstFlowView::coverHost()
{
    if (QWidget *host = parentWidget())
        setGeometry(host->rect());
}

void LoginFirstFlowView::holdHostMenus(bool hold)
{
    if (!hold) {
        // Re-enables only a bar this view disabled; a bar that was already disabled before
        // present() stays disabled.
        if (m_heldMenuBar)
            m_heldMenuBar->setEnabled(true);
        m_heldMenuBar = nullptr;
        return;
    }
    // The overlay covers the menu bar; a disabled bar also keeps its menus' shortcuts
    // and the Alt key from reaching commands behind the flow.
    auto *window = qobject_cast<QMainWindow *>(parentWidget());
    QWidget *bar = window ? window->menuWidget() : nullptr;
    // A second hold while one is active does not replace the remembered bar.
    if (bar && bar->isEnabled() && !m_heldMenuBar) {
        bar->setEnabled(false);
        m_heldMenuBar = bar;
    }
}

bool LoginFirstFlowView::event(QEvent *event)
{
    // A key the focused control does not take stays with the flow: the window's
    // shortcuts (Save, Close, Quick Open…) must not act behind it.
    if (event->type() == QEvent::ShortcutOverride) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

bool LoginFirstFlowView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::Resize)
            coverHost();
        else if (event->type() == QEvent::ChildAdded && isVisible())
            raise();
    }
    return QWidget::eventFilter(watched, event);
}

void LoginFirstFlowView::keyPressEvent(QKeyEvent *event)
{
    // Escape with any modifier is passed on unchanged.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        cancel();
        return;
    }
    QWidget::keyPressEvent(event);
}

bool LoginFirstFlowView::focusNextPrevChild(bool next)
{
    // Tab and Shift+Tab go round the flow's own controls, never into the window behind.
    QList<QWidget *> chain;
    // Walks the focus chain from the widget after this one until it comes back round. It keeps
    // only descendants that are visible within the flow, enabled and reachable by Tab.
    for (QWidget *widget = nextInFocusChain(); widget && widget != this; widget = widget->nextInFocusChain()) {
        if (isAncestorOf(widget) && widget->isVisibleTo(this) && widget->isEnabled()
            && (widget->focusPolicy() & Qt::TabFocus))
            chain.append(widget);
    }
    if (chain.isEmpty())
        return false;
    // Worked example with three controls: next from index 2 gives (2 + 1) % 3 = 0, and previous
    // from 0 gives (0 + 2) % 3 = 2. Focus outside the chain goes to the first or the last control.
    const qsizetype at = chain.indexOf(QApplication::focusWidget());
    qsizetype target = 0;
    if (at < 0)
        target = next ? 0 : chain.size() - 1;
    else
        target = (at + (next ? 1 : chain.size() - 1)) % chain.size();
    chain.at(target)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void LoginFirstFlowView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show, such as the window being restored from minimised, skips screenAppeared
    // and its cancel, so a browser sign-in still in progress survives the user switching back.
    if (event->spontaneous())
        return;
    refreshSignedInEmail();
    refreshPhase();
    if (m_model && m_model->step() == LoginFirstStep::signIn)
        screenAppeared();
}

void LoginFirstFlowView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The next presentation is a new one: its first sight of the screen counts again.
    if (!event->spontaneous()) {
        // Only a non-spontaneous hide resets these flags; minimising does not.
        m_didShowLogin = false;
        m_didTrackOnboardingStarted = false;
    }
}

void LoginFirstFlowView::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QPainter painter(this);
    QLinearGradient backdrop(QPointF(0, 0), QPointF(width(), height()));
    backdrop.setColorAt(0, SIWAConsentConfirmView::backdropTop());
    backdrop.setColorAt(1, SIWAConsentConfirmView::backdropBottom());
    painter.fillRect(rect(), backdrop);
}

void LoginFirstFlowView::screenAppeared()
{
    if (!m_didTrackOnboardingStarted) {
        m_didTrackOnboardingStarted = true;
        Analytics::track(QStringLiteral("onboarding_started"));
    }
    if (!m_didShowLogin) {
        m_didShowLogin = true;
        Analytics::track(QStringLiteral("login_screen_shown"));
    }
    // An authorization an earlier presentation left open must not complete behind
    // the user's new choice.
    cancelPendingSignIn();
}

void LoginFirstFlowView::cancelPendingSignIn()
{
    if (m_bridge)
        m_bridge->manager().cancelSignIn();
}

void LoginFirstFlowView::onStepChanged(LoginFirstStep step)
{
    // Leaving the sign-in step lets login_screen_shown fire again on return, while
    // onboarding_started stays once per presentation.
    if (step != LoginFirstStep::signIn)
        m_didShowLogin = false;
    showStep();
    if (m_resizeHostWindow)
        m_resizeHostWindow(step);
    // A hidden flow gets screenAppeared from showEvent instead.
    if (step == LoginFirstStep::signIn && isVisible())
        screenAppeared();
}

void LoginFirstFlowView::showStep()
{
    const bool consent = m_model && m_model->step() == LoginFirstStep::consentConfirm;
    if (!consent) {
        m_stack->setCurrentWidget(m_screen);
        // Deleting through the QPointer is a no-op when there is no consent view, and it nulls the
        // pointer otherwise.
        delete m_consentView.data();
        return;
    }
    // An existing consent view is kept while the step stays the same. Without a bridge none is
    // built and the stack keeps its current widget.
    if (m_consentView || !m_bridge)
        return;
    // A new visit starts the consent screen afresh.
    m_consentView = new SIWAConsentConfirmView(*m_bridge, [self = QPointer(this)] {
        if (self)
            self->routePostAuth();
    }, this);
    m_stack->addWidget(m_consentView);
    m_stack->setCurrentWidget(m_consentView);
}

QObject *LoginFirstFlowView::appleSheetWindow() const
{
    if (m_hostWindow) {
        // The host's own window takes precedence; a null answer falls through to the checks below.
        if (QObject *window = m_hostWindow())
            return window;
    }
    // Without the platform's sheet there is nothing to anchor: the web serves Apple.
    if (!SignInWithAppleDriver::isAvailable())
        return nullptr;
    return QApplication::activeWindow();
}

void LoginFirstFlowView::signIn(OAuthDriver::ProviderHint provider)
{
    // Re-entry guard: a second pick while working, or one made without a model, is ignored.
    if (!m_model || m_model->isWorking())
        return;
    m_model->setErrorMessage(std::nullopt);
    m_model->setStatusMessage(kOpeningBrowser);
    m_model->setWorking(true);
    runSignIn(provider);
}

QCoro::Task<void> LoginFirstFlowView::runSignIn(OAuthDriver::ProviderHint provider)
{
    // Only Apple can take the native path, and only when a window to anchor the sheet exists;
    // everything else goes to the web.
    QObject *window = provider == OAuthDriver::ProviderHint::apple ? appleSheetWindow() : nullptr;
    if (window) {
        auto task = runNativeAppleSignIn(window);
        co_await std::move(task);
    } else {
        auto task = runWebSignIn(provider);
        co_await std::move(task);
    }
}

QCoro::Task<void> LoginFirstFlowView::runNativeAppleSignIn(QObject *window)
{
    const QPointer<LoginFirstFlowView> self(this);
    const QVariantMap transport{{QStringLiteral("auth_transport"), QStringLiteral("siwa_native")},
                                {QStringLiteral("provider_hint"), QStringLiteral("apple")}};
    QVariantMap started = transport;
    started.insert(QStringLiteral("purpose"), QStringLiteral("sign_in"));
    Analytics::track(QStringLiteral("auth_started"), started);

    std::optional<TolvernAccount> account;
    std::optional<QString> failure;
    // Both failure branches leave account empty. Cancellation leaves failure empty too, which the
    // code below treats as the user closing the sheet.
    try {
        auto task = m_bridge->manager().signInWithApple(window);
        account = co_await std::move(task);
    } catch (const TolvernError &error) {
        if (error != TolvernError::authorizationCancelled())
            failure = AccountFailureText::analyticsReason(error);
    } catch (const std::exception &error) {
        failure = AccountFailureText::analyticsReason(error);
    }
    // The view, model or bridge may be gone after the await; nothing further is done in that case.
    if (!self || !m_model || !m_bridge)
        co_return;

    if (account) {
        QVariantMap completed = transport;
        if (const std::optional<bool> isNew = m_bridge->manager().lastAppleSignInIsNewUser())
            completed.insert(QStringLiteral("is_new_user"), *isNew);
        Analytics::track(QStringLiteral("auth_completed"), completed);
        // The returned account is the one the sign-in state is about to show; its
        // queued update may not have run yet.
        Analytics::identify(account->tolvernAccountId.raw);
        m_model->setStatusMessage(std::nullopt);
        afterSignIn(OAuthDriver::ProviderHint::apple, true);
        // afterSignIn may run the host's completion, which can delete this view, so self is
        // checked again.
        if (self && m_model)
            m_model->setWorking(false);
        co_return;
    }
    m_model->setStatusMessage(std::nullopt);
    if (!failure) {
        // The user closed the sheet: back to ready, nothing to say.
        m_model->setWorking(false);
        co_return;
    }
    QVariantMap failed = transport;
    failed.insert(QStringLiteral("reason"), *failure);
    Analytics::track(QStringLiteral("auth_failed"), failed);
    // Falls back to the web flow for Apple. working stays true across the switch, and runWebSignIn
    // clears it at its end.
    auto web = runWebSignIn(OAuthDriver::ProviderHint::apple);
    co_await std::move(web);
}

QCoro::Task<void> LoginFirstFlowView::runWebSignIn(OAuthDriver::ProviderHint provider)
{
    const QPointer<LoginFirstFlowView> self(this);
    m_model->setStatusMessage(std::nullopt);
    // If the sign-in state service is gone, the flow reports the open-failed message instead of
    // awaiting.
    SignInResult result = SignInResult::failed(QString::fromLatin1(SignInStateService::openFailedMessage));
    if (m_signInState) {
        auto task = m_signInState->beginSignIn(provider);
        result = co_await std::move(task);
    }
    if (!self || !m_model)
        co_return;
    handleShellSignInResult(result, provider);
    // handleShellSignInResult may complete and delete the view, hence the second check.
    if (self && m_model)
        m_model->setWorking(false);
}

void LoginFirstFlowView::handleShellSignInResult(const SignInResult &result, OAuthDriver::ProviderHint provider)
{
    m_model->setStatusMessage(std::nullopt);
    switch (result.kind) {
    case SignInResult::Kind::success:
        afterSignIn(provider, false);
        break;
    case SignInResult::Kind::cancelled:
        // A cancelled sign-in sets no error; the phase returns to ready once working is cleared.
        break;
    case SignInResult::Kind::failed:
        m_model->setErrorMessage(result.message);
        break;
    }
}

void LoginFirstFlowView::afterSignIn(OAuthDriver::ProviderHint provider, bool afterNativeApple)
{
    Analytics::track(QStringLiteral("sign_in_completed"), {{QStringLiteral("provider"), hintText(provider)}});
    // The manager keeps the answer of its last Apple exchange; a web sign-in since
    // then never clears it, so only this flow's own Apple sign-in may read it.
    const bool newAppleAccount = afterNativeApple && m_bridge
        && m_bridge->manager().lastAppleSignInIsNewUser().value_or(false);
    if (newAppleAccount) {
        // The step change reaches onStepChanged through stepChanged, and showStep then builds the
        // consent view.
        m_model->setStep(LoginFirstStep::consentConfirm);
        m_model->setErrorMessage(std::nullopt);
        m_model->setStatusMessage(std::nullopt);
        return;
    }
    routePostAuth();
}

void LoginFirstFlowView::routePostAuth()
{
    Analytics::track(QStringLiteral("onboarding_completed"), {{QStringLiteral("method"), QStringLiteral("login_first")}});
    // The host may close or delete the window here.
    const Completion complete = m_onComplete;
    if (complete)
        complete();
}

void LoginFirstFlowView::signOutToSignIn()
{
    // signOut returns at once with its work queued, so the step resets here before the sign-out
    // has finished.
    AccountSessionManager::shared().signOut();
    if (!m_model)
        return;
    m_model->setStep(LoginFirstStep::signIn);
    m_model->setErrorMessage(std::nullopt);
    m_model->setStatusMessage(std::nullopt);
}
