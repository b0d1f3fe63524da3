/*
 * Mirrors the account manager's state into four change-signalling properties and drives an
 * interactive sign-in. make subscribes to the manager and also applies its current state at once.
 * Each later change is queued onto the application object's thread and mapped by
 * applyManagerState, which keeps id, email and authenticated in step and clears the in-progress
 * flag on every kind but signingIn. beginSignIn sets that flag itself, awaits the manager's
 * sign-in, then waits one queued turn so the mapping has run before it identifies the account for
 * analytics. A failure is reported three ways: a detailed log line, an analytics reason and a
 * message for the person.
 */
#include "SignInStateService.h"

#include "AccountFailureText.h"
#include "QueuedHop.h"
#include "TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticLogBuffer.h"

#include <QApplication>
#include <QCoreApplication>
#include <QWidget>

#include <typeinfo>

namespace {
// Each diagnostic line written by beginSignIn uses this category and ends with stepSuffix.
const QString category = QStringLiteral("auth");
const QString stepSuffix = QStringLiteral(" step=onboarding_s6");
const QString transportKey = QStringLiteral("auth_transport");
// The value the events have always carried, whatever scheme the sign-in uses.
const QString transport = QStringLiteral("aswas");

QPointer<SignInStateService> &sharedInstance()
{
    // A QPointer, so the stored service reads as null once that object is destroyed, on top of the
    // destructor's own reset.
    static QPointer<SignInStateService> service;
    return service;
}

QString quoted(const std::optional<QString> &value)
{
    // Wraps a present value in double quotes and writes nil for an absent one, so an absent code
    // shows as code: nil while an empty one shows as code: "".
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("nil");
}

void trackFailed(const QString &reason)
{
    // Every failure event carries the transport pair beside its reason, as auth_started and
    // auth_completed do.
    Analytics::track(QStringLiteral("auth_failed"), {{QStringLiteral("reason"), reason}, {transportKey, transport}});
}

} // namespace

QString SignInStateService::rendering(const TolvernError &error)
{
    using Case = TolvernError::Case;
    // Each case renders as its own name; for example a server error with status 500 and no code
    // gives serverError(status: 500, code: nil).
    switch (error.kind()) {
    case Case::serverError:
        return QStringLiteral("serverError(status: %1, code: %2)").arg(error.status()).arg(quoted(error.code()));
    case Case::malformedResponse:
        return QStringLiteral("malformedResponse(field: %1)").arg(quoted(error.field()));
    case Case::authorizationFailed:
        return QStringLiteral("authorizationFailed(reason: %1)").arg(quoted(error.reason()));
    case Case::keychainFailure:
        return QStringLiteral("keychainFailure(status: %1)").arg(error.keychainStatus());
    case Case::clientKilled:
        // The replacement is converted with toString only when present, so an absent one renders
        // as nil rather than as an empty quoted string.
        return QStringLiteral("clientKilled(replacement: %1)")
            .arg(quoted(error.replacement() ? std::optional<QString>(error.replacement()->toString()) : std::nullopt));
    case Case::requiresUpgrade:
        return QStringLiteral("requiresUpgrade(minVersion: %1)").arg(quoted(error.minVersion()));
    case Case::dpopUnavailable:
        return QStringLiteral("dpopUnavailable(reason: %1)").arg(quoted(error.reason()));
    case Case::notSignedIn: return QStringLiteral("notSignedIn");
    case Case::sessionExpired: return QStringLiteral("sessionExpired");
    case Case::networkUnavailable: return QStringLiteral("networkUnavailable");
    case Case::authorizationCancelled: return QStringLiteral("authorizationCancelled");
    }
    // Reached only for a kind outside the listed cases, giving an empty rendering.
    return QString();
}

std::unique_ptr<SignInStateService> SignInStateService::make(TolvernAccountBridge &bridge)
{
    // Built with new because the constructor is private to this class.
    std::unique_ptr<SignInStateService> service(new SignInStateService(bridge));
    // The subscription holds only this weak pointer, so a change that arrives after the service is
    // gone does nothing.
    const QPointer<SignInStateService> weak(service.get());
    service->m_managerStateSubscription =
        bridge.manager().onStateChange([weak](const TolvernAccountManager::State &state) {
            // Queued through the application object: the mapping runs on that object's thread in a
            // later event-loop turn, whatever thread reports the change, and the state is captured
            // by value for that later run.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [weak, state] {
                    if (weak)
                        weak->applyManagerState(state);
                },
                Qt::QueuedConnection);
        });
    // Up to date before any view reads it, without waiting for the queued mapping.
    service->applyManagerState(bridge.manager().state());
    return service;
}

SignInStateService::SignInStateService(TolvernAccountBridge &bridge)
    : m_bridge(&bridge)
{
}

SignInStateService::~SignInStateService()
{
    // Clears the shared slot only when it points at this service, so destroying a separately made
    // instance leaves the shell's one in place.
    if (sharedInstance() == this)
        sharedInstance() = nullptr;
}

SignInStateService *SignInStateService::shared()
{
    return sharedInstance();
}

void SignInStateService::setShared(SignInStateService *service)
{
    sharedInstance() = service;
}

void SignInStateService::setAuthenticating(bool value)
{
    // A repeated value returns early, so isAuthenticatingChanged fires only on a real change.
    if (m_isAuthenticating == value)
        return;
    m_isAuthenticating = value;
    Q_EMIT isAuthenticatingChanged();
}

void SignInStateService::applyManagerState(const TolvernAccountManager::State &state)
{
    using Kind = TolvernAccountManager::State::Kind;
    // Only signingIn sets the in-progress flag; the other three kinds clear it.
    switch (state.kind()) {
    case Kind::signingIn:
        setAuthenticating(true);
        return;
    case Kind::failed:
        // A signed-in account stays shown as signed in.
        setAuthenticating(false);
        return;
    case Kind::signedIn: {
        setAuthenticating(false);
        // A signedIn state without an account still marks the service authenticated, with an empty
        // id and email.
        const QString accountID = state.account() ? state.account()->tolvernAccountId.raw : QString();
        const QString email = state.account() ? state.account()->emailPrimary : QString();
        // Id, then email, then authenticated: a slot on isAuthenticatedChanged already sees the
        // new id and email.
        if (m_tolvernAccountID != accountID) {
            m_tolvernAccountID = accountID;
            Q_EMIT tolvernAccountIDChanged();
        }
        if (m_accountEmail != email) {
            m_accountEmail = email;
            Q_EMIT accountEmailChanged();
        }
        if (!m_isAuthenticated) {
            m_isAuthenticated = true;
            Q_EMIT isAuthenticatedChanged();
        }
        return;
    }
    case Kind::signedOut:
        // Each field is cleared and signalled only if it held something, so a repeated signedOut
        // emits nothing.
        if (!m_tolvernAccountID.isEmpty()) {
            m_tolvernAccountID.clear();
            Q_EMIT tolvernAccountIDChanged();
        }
        if (!m_accountEmail.isEmpty()) {
            m_accountEmail.clear();
            Q_EMIT accountEmailChanged();
        }
        if (m_isAuthenticated) {
            m_isAuthenticated = false;
            Q_EMIT isAuthenticatedChanged();
        }
        // The in-progress flag clears last, after the account fields.
        setAuthenticating(false);
        return;
    }
}

QString SignInStateService::accountDisplayName() const
{
    // Email is preferred; without it the account id stands in, shortened when long.
    if (!m_accountEmail.isEmpty())
        return m_accountEmail;
    if (m_tolvernAccountID.isEmpty())
        return QStringLiteral("Not signed in");
    // An id of 14 or more characters keeps its first 9 and last 4: a 20-character id shows as 16
    // characters, 9 plus ... plus 4, while a 13-character one is shown whole.
    if (m_tolvernAccountID.size() >= 14)
        return m_tolvernAccountID.left(9) + QStringLiteral("...") + m_tolvernAccountID.right(4);
    return m_tolvernAccountID;
}

QWidget *SignInStateService::primaryWindow()
{
    // The focused window wins even when it is not first in the top-level list.
    if (QWidget *active = QApplication::activeWindow())
        return active;
    const QWidgetList windows = QApplication::topLevelWidgets();
    // Tooltips and popups are skipped even when visible, since they are top-level widgets too.
    for (QWidget *window : windows) {
        if (window->isVisible() && window->isWindow() && window->windowType() != Qt::ToolTip
            && window->windowType() != Qt::Popup)
            return window;
    }
    return nullptr;
}

QCoro::Task<SignInResult> SignInStateService::beginSignIn(OAuthDriver::ProviderHint provider)
{
    // Both are guarded pointers because the coroutine can outlive the service and the bridge
    // across its awaits; self is checked before each use after an await.
    const QPointer<SignInStateService> self(this);
    const QPointer<TolvernAccountBridge> bridge = m_bridge;
    // These early failures return before the flag is set and before any analytics event, so
    // nothing needs undoing.
    if (!bridge)
        co_return SignInResult::failed(QString::fromLatin1(openFailedMessage));
    QWidget *window = primaryWindow();
    if (!window)
        co_return SignInResult::failed(QString::fromLatin1(openFailedMessage));

    setAuthenticating(true);
    Analytics::track(QStringLiteral("auth_started"), {{QStringLiteral("purpose"), QStringLiteral("sign_in")},
                                                      {transportKey, transport}});
    DiagnosticLogBuffer &log = DiagnosticLogBuffer::shared();
    try {
        auto signIn = bridge->manager().signIn(window, provider);
        // Failure comes back as an exception, caught below; the task's own value is not used.
        co_await std::move(signIn);
        // Behind the mapping queued for the signed-in state, so the id is the new one.
        // The application ended first: the session is kept for the next launch, and
        // whoever waits is told as little as for a cancel, since no window is left.
        if (!co_await QueuedHop())
            co_return SignInResult::cancelled();
        // Identification uses the id the queued mapping has just stored; if the service is gone it
        // is skipped, while the completion event is still sent.
        if (self)
            Analytics::identify(self->m_tolvernAccountID);
        Analytics::track(QStringLiteral("auth_completed"), {{transportKey, transport}});
        if (self)
            self->setAuthenticating(false);
        co_return SignInResult::success();
    } catch (const TolvernError &error) {
        if (self)
            self->setAuthenticating(false);
        // A cancel by the person is logged at Info level without error details and counted with
        // the fixed reason cancelled.
        if (error.kind() == TolvernError::Case::authorizationCancelled) {
            log.add(DiagnosticLogBuffer::Level::Info, category, QStringLiteral("Sign-in cancelled by user") + stepSuffix);
            trackFailed(QStringLiteral("cancelled"));
            co_return SignInResult::cancelled();
        }
        // The details for the log; for the person and the event, words and a reason
        // that carry no URL, code or state.
        log.add(DiagnosticLogBuffer::Level::Error, category,
                QStringLiteral("Sign-in failed: ") + rendering(error) + stepSuffix,
                LoggedError{QStringLiteral("TolvernError"), error.errorDescription()});
        trackFailed(AccountFailureText::analyticsReason(error));
        co_return SignInResult::failed(AccountFailureText::message(error));
    } catch (const std::exception &error) {
        if (self)
            self->setAuthenticating(false);
        // what() is read as UTF-8.
        const QString description = QString::fromUtf8(error.what());
        log.add(DiagnosticLogBuffer::Level::Error, category,
                QStringLiteral("Sign-in failed (unexpected)") + stepSuffix,
                LoggedError{QString::fromLatin1(typeid(error).name()), description});
        trackFailed(AccountFailureText::analyticsReason(error));
        co_return SignInResult::failed(AccountFailureText::message(error));
    }
}
