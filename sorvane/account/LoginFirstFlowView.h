#pragma once

#include "LoginFirstStep.h"
#include "SignInResult.h"

#include "signin/OAuthDriver.h"
#include "TolvernSignInPhase.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

class LoginFirstFlowModel;
class QStackedLayout;
class SIWAConsentConfirmView;
class SignInStateService;
class TolvernAccountBridge;
class TolvernSignInScreen;

// The sign-in flow: an overlay laid over the whole content of the window it belongs
// to, always dark, that hosts the library's sign-in screen and, after a native Apple
// sign-in created a new account, the consent step. While it shows it keeps the
// keyboard: Tab stays inside it and the window's own shortcuts and menus wait. Web
// sign-ins go through SignInStateService; the native Apple sheet through the account
// manager, falling back to the web with the Apple hint. The flow ends by calling
// onComplete; Escape cancels a sign-in in flight and removes the overlay. The model
// belongs to the host and outlives presentations. GUI thread only.
class LoginFirstFlowView : public QWidget
{
    Q_OBJECT
public:
    using Completion = std::function<void()>;
    // The window that anchors the native Apple sheet, or null for none.
    using HostWindow = std::function<QObject *()>;
    using StepHandler = std::function<void(LoginFirstStep)>;

    static const QString appName;
    static const QString valueProp;

    LoginFirstFlowView(SignInStateService &signInState, TolvernAccountBridge &bridge, LoginFirstFlowModel &model,
                       Completion onComplete, QWidget *parent = nullptr);
    ~LoginFirstFlowView() override;

    void setOnComplete(Completion onComplete) { m_onComplete = std::move(onComplete); }
    void setResizeHostWindow(StepHandler handler) { m_resizeHostWindow = std::move(handler); }
    void setHostWindow(HostWindow hostWindow) { m_hostWindow = std::move(hostWindow); }

    // Whether the network is reachable; the shell feeds the reachability service in.
    bool isOnline() const { return m_isOnline; }
    void setOnline(bool online);

    LoginFirstFlowModel *model() const { return m_model; }
    TolvernSignInPhase signInPhase() const;
    TolvernSignInScreen *signInScreen() const { return m_screen; }
    // The consent step while it shows, else null.
    SIWAConsentConfirmView *consentView() const;

    // Covers the host window, raises the overlay and takes the keyboard.
    void present();
    // Removes the overlay and gives the keyboard back; the host's completion calls it.
    void dismiss();
    // Escape: a sign-in in flight is cancelled first, then the overlay goes.
    void cancel();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void signIn(OAuthDriver::ProviderHint provider);
    QCoro::Task<void> runSignIn(OAuthDriver::ProviderHint provider);
    QCoro::Task<void> runNativeAppleSignIn(QObject *window);
    QCoro::Task<void> runWebSignIn(OAuthDriver::ProviderHint provider);
    void handleShellSignInResult(const SignInResult &result, OAuthDriver::ProviderHint provider);
    void afterSignIn(OAuthDriver::ProviderHint provider, bool afterNativeApple);
    void routePostAuth();
    void signOutToSignIn();
    void cancelPendingSignIn();
    void screenAppeared();
    void onStepChanged(LoginFirstStep step);
    void showStep();
    void refreshPhase();
    void refreshSignedInEmail();
    QObject *appleSheetWindow() const;
    void coverHost();
    void holdHostMenus(bool hold);

    QPointer<SignInStateService> m_signInState;
    QPointer<TolvernAccountBridge> m_bridge;
    QPointer<LoginFirstFlowModel> m_model;
    Completion m_onComplete;
    StepHandler m_resizeHostWindow;
    HostWindow m_hostWindow;
    bool m_didShowLogin = false;
    bool m_didTrackOnboardingStarted = false;
    bool m_isOnline = true;

    QStackedLayout *m_stack = nullptr;
    TolvernSignInScreen *m_screen = nullptr;
    QPointer<SIWAConsentConfirmView> m_consentView;
    // What had the keyboard in the host window before the overlay took it.
    QPointer<QWidget> m_hostFocus;
    QPointer<QWidget> m_heldMenuBar;
};
