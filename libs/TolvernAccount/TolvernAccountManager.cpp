/*
 * Runs the account lifecycle: sign-in through the browser or Apple, restoring and refreshing the
 * stored session, sign-out, and state observers. Every flow is a coroutine that checks two things
 * after each await. First, it checks a weak pointer to m_self, which is gone once the manager is
 * destroyed. Second, it compares the sign-in generation and sign-out epoch it began with, so an
 * overtaken flow ends as cancelled and revokes any session it received. When storage refuses a
 * refreshed session, it is held in m_unsavedSession and written again on the next read. AuthClient
 * calls back through callbacks that hold the same weak pointer.
 */
#include "TolvernAccountManager.h"

#include "client/AuthClient.h"
#include "storage/KeychainStorage.h"
#include "records/TolvernJSON.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QWindow>

#include <coroutine>
#include <exception>

#include <syslog.h>

namespace {

const QString sessionKey = QString::fromLatin1(KeychainStorage::Keys::session);

// Only a config without an install ID goes through withAutoInstallID.
TolvernConfig withInstallID(TolvernConfig config)
{
    if (config.installID())
        return config;
    return config.withAutoInstallID();
}

// A flow that outlived its manager (a window's, a test's) ends as cancelled without
// reading any of it: the manager's end marks this pointer gone first.
void ensureAlive(const std::weak_ptr<TolvernAccountManager *> &alive)
{
    if (alive.expired())
        throw TolvernError::authorizationCancelled();
}

void logPersistFailure(const TolvernError &error)
{
    syslog(LOG_ERR, "session persist after refresh failed: %s", error.errorDescription().toUtf8().constData());
}

// Revokes a session nobody keeps; the client stays alive until the request ends.
QCoro::Task<> revokeQuietly(std::shared_ptr<AuthClient> client, QString tvs)
{
    try {
        auto revoke = client->revokeSession(tvs);
        co_await std::move(revoke);
    } catch (...) {
        // Best effort: the session expires at the service on its own.
    }
}

} // namespace

// The Apple authorization in flight, answered by the driver or ended by a newer
// sign-in, whichever comes first.
struct TolvernAccountManager::AppleWait {
    // done makes finish one-shot: the first of the driver's answer and a cancellation wins, and
    // later calls are ignored.
    bool done = false;
    std::optional<SignInWithAppleDriver::AppleAuthorization> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void finish(std::optional<SignInWithAppleDriver::AppleAuthorization> answer, std::exception_ptr failure)
    {
        if (done)
            return;
        done = true;
        value = std::move(answer);
        error = failure;
        // The handle is taken out before resuming, so it is resumed at most once.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }

    struct Awaiter {
        std::shared_ptr<AppleWait> wait;
        // When finish ran before the co_await, the awaiter does not suspend and reads the result
        // at once.
        bool await_ready() const { return wait->done; }
        void await_suspend(std::coroutine_handle<> handle) { wait->waiter = handle; }
        SignInWithAppleDriver::AppleAuthorization await_resume()
        {
            if (wait->error)
                std::rethrow_exception(wait->error);
            // Every call to finish without an error passes a value, so the optional is filled
            // here.
            return *wait->value;
        }
    };

    // feed shares ownership of the wait, so the driver's task can end after the awaiting flow has
    // gone; its finish is then ignored if a cancellation came first.
    static QCoro::Task<> feed(std::shared_ptr<AppleWait> wait, QCoro::Task<SignInWithAppleDriver::AppleAuthorization> task)
    {
        try {
            SignInWithAppleDriver::AppleAuthorization authorization = co_await std::move(task);
            wait->finish(std::move(authorization), {});
        } catch (...) {
            wait->finish(std::nullopt, std::current_exception());
        }
    }
};

TolvernAccountManager::TolvernAccountManager(TolvernConfig config, QObject *parent)
    : TolvernAccountManager(std::move(config), Dependencies(), parent)
{
}

// m_self holds a pointer to this manager. Callbacks and coroutines keep weak_ptrs to it and lock
// or check it before touching the manager, and the destructor resets it first.
TolvernAccountManager::TolvernAccountManager(TolvernConfig config, Dependencies dependencies, QObject *parent)
    : QObject(parent)
    , m_config(withInstallID(std::move(config)))
    , m_dependencies(std::move(dependencies))
    , m_logger(m_config.logger())
    , m_self(std::make_shared<TolvernAccountManager *>(this))
{
    // A storage given in the dependencies wins; otherwise a keychain storage is made under the app
    // slug and access group.
    m_storage = m_dependencies.storage
                    ? m_dependencies.storage
                    : std::make_shared<KeychainStorage>(m_config.appSlug(), m_config.keychainAccessGroup());
    try {
        m_dpopSigner = std::make_shared<DPoPSigner>(
            m_dependencies.dpopKeySource.value_or(DPoPSigner::KeySource::keyringOrMemory));
    } catch (...) {
        // Requests then go without proofs; the host's proofs answer nothing.
        m_dpopSigner.reset();
    }
    // AuthClient receives the signer as it stands, which is null after the catch above.
    m_authClient = std::make_shared<AuthClient>(m_config, m_dpopSigner);
    m_oauthDriver = std::make_unique<OAuthDriver>(m_config);

    const std::weak_ptr<TolvernAccountManager *> self = m_self;
    // Each callback locks self first, so a call that arrives after destruction does nothing, and
    // currentSessionProvider then answers no session.
    m_authClient->onDeprecationNotice = [self](const QList<TolvernDeprecationNotice> &notices) {
        if (const auto manager = self.lock())
            (*manager)->handleDeprecationNotices(notices);
    };
    m_authClient->currentSessionProvider = [self]() -> std::optional<StoredSession> {
        if (const auto manager = self.lock())
            return (*manager)->readSession();
        return std::nullopt;
    };
    m_authClient->onSessionRefreshed = [self](const QString &used, const TvsResponse &response) {
        if (const auto manager = self.lock())
            (*manager)->keepRotatedSession(used, response);
    };
}

TolvernAccountManager::~TolvernAccountManager()
{
    // Flows still waiting end as cancelled and touch nothing of this object.
    m_self.reset();
    // Raising the generation makes every running sign-in non-current. Finishing the Apple wait
    // with cancellation resumes its awaiting coroutine, which then fails at its alive check.
    ++m_signInGeneration;
    if (const auto wait = std::exchange(m_appleWait, {}))
        wait->finish(std::nullopt, std::make_exception_ptr(TolvernError::authorizationCancelled()));
    m_oauthDriver.reset();
}

QDateTime TolvernAccountManager::now() const
{
    // A clock given in the dependencies replaces the system UTC time for expiry checks and for the
    // timestamps of new sessions.
    return m_dependencies.clock ? m_dependencies.clock() : QDateTime::currentDateTimeUtc();
}

// Observables and the handler registry

void TolvernAccountManager::transition(const State &state)
{
    // The stateChanged signal fires only on a real change, but the registered handlers run on
    // every call, including a repeat of the same state.
    const bool changed = !(m_state == state);
    m_state = state;
    if (changed)
        Q_EMIT stateChanged();
    QList<StateHandler> handlers;
    {
        const std::lock_guard<std::mutex> guard(m_handlersMutex);
        handlers = m_stateChangeHandlers.values();
    }
    // Outside the lock: a handler may subscribe or unsubscribe.
    for (const StateHandler &handler : std::as_const(handlers))
        handler(state);
}

void TolvernAccountManager::setOffline(bool offline)
{
    if (m_isOffline == offline)
        return;
    m_isOffline = offline;
    Q_EMIT isOfflineChanged();
}

void TolvernAccountManager::setLastAppleSignInIsNewUser(std::optional<bool> value)
{
    if (m_lastAppleSignInIsNewUser == value)
        return;
    m_lastAppleSignInIsNewUser = value;
    Q_EMIT lastAppleSignInIsNewUserChanged();
}

void TolvernAccountManager::handleDeprecationNotices(const QList<TolvernDeprecationNotice> &notices)
{
    for (const TolvernDeprecationNotice &notice : notices) {
        // Queued per notice, so the last of a list is the one that stays.
        QMetaObject::invokeMethod(
            this,
            [this, notice] {
                // Each queued call runs later on this object's thread. Every notice updates the
                // last notice, but only client notices also update the version policy.
                if (m_lastDeprecationNotice != notice) {
                    m_lastDeprecationNotice = notice;
                    Q_EMIT lastDeprecationNoticeChanged();
                }
                if (notice.kind != TolvernDeprecationNotice::Case::client)
                    return;
                LibVersionPolicy policy;
                policy.minVersion = notice.minVersion;
                policy.currentVersion = notice.currentVersion;
                policy.reason = notice.reason;
                if (m_libVersionPolicy != policy) {
                    m_libVersionPolicy = policy;
                    Q_EMIT libVersionPolicyChanged();
                }
            },
            Qt::QueuedConnection);
    }
}

std::unique_ptr<TolvernAccountManager::StateSubscription> TolvernAccountManager::onStateChange(StateHandler handler)
{
    const QUuid id = QUuid::createUuid();
    {
        const std::lock_guard<std::mutex> guard(m_handlersMutex);
        m_stateChangeHandlers.insert(id, handler);
    }
    // The new handler is called at once with the current state, outside the lock, and is in the
    // table for every later transition.
    handler(m_state);
    const std::weak_ptr<TolvernAccountManager *> self = m_self;
    // The returned subscription carries a remover that checks self first, so it does nothing once
    // the manager is gone.
    return std::make_unique<StateSubscription>([self, id] {
        if (const auto manager = self.lock()) {
            const std::lock_guard<std::mutex> guard((*manager)->m_handlersMutex);
            (*manager)->m_stateChangeHandlers.remove(id);
        }
    });
}

// Sign-in

quint64 TolvernAccountManager::beginSignIn()
{
    // The generation rises before anything else, so any flow that began earlier fails isCurrent at
    // its next check.
    const quint64 generation = ++m_signInGeneration;
    // The flow before ends as cancelled: its browser attempt and its Apple wait.
    m_oauthDriver->cancelInFlight();
    if (const auto wait = std::exchange(m_appleWait, {}))
        wait->finish(std::nullopt, std::make_exception_ptr(TolvernError::authorizationCancelled()));
    // The state changes at once; an earlier flow that is still unwinding sees itself as
    // non-current, and failSignIn leaves the state alone for it.
    transition(State::signingIn(true));
    return generation;
}

bool TolvernAccountManager::isCurrent(quint64 generation, quint64 signOutEpoch) const
{
    // Both must match. For example, a flow begun at generation 3 and epoch 1 is stale after
    // another sign-in (generation 4) or a sign-out (epoch 2).
    return generation == m_signInGeneration && signOutEpoch == m_signOutEpoch;
}

void TolvernAccountManager::ensureCurrent(quint64 generation, quint64 signOutEpoch) const
{
    if (!isCurrent(generation, signOutEpoch))
        throw TolvernError::authorizationCancelled();
}

TolvernError TolvernAccountManager::failSignIn(std::exception_ptr error, quint64 generation, quint64 signOutEpoch)
{
    // A flow overtaken by a newer sign-in or by a sign-out leaves the state to them.
    if (!isCurrent(generation, signOutEpoch))
        return TolvernError::authorizationCancelled();
    // A TolvernError passes through as it is. Other std::exceptions become authorizationFailed
    // with their what() text, and anything else becomes "unknown". The mapped error is both the
    // new failed state and the value the caller throws.
    TolvernError mapped = TolvernError::authorizationFailed(QString());
    try {
        std::rethrow_exception(error);
    } catch (const TolvernError &failure) {
        mapped = failure;
    } catch (const std::exception &failure) {
        mapped = TolvernError::authorizationFailed(QString::fromLocal8Bit(failure.what()));
    } catch (...) {
        mapped = TolvernError::authorizationFailed(QStringLiteral("unknown"));
    }
    transition(State::failed(mapped));
    return mapped;
}

QCoro::Task<TolvernAccount> TolvernAccountManager::signIn(QObject *window,
                                                         std::optional<OAuthDriver::ProviderHint> provider,
                                                         std::optional<QString> installID)
{
    // When the system browser is preferred, the window argument is not used.
    if (m_config.preferredScheme() == AuthScheme::systemBrowser)
        return signInViaSystemBrowser(provider, std::move(installID));
    return webSignIn(window, provider, std::move(installID), false);
}

QCoro::Task<TolvernAccount> TolvernAccountManager::signInViaSystemBrowser(std::optional<OAuthDriver::ProviderHint> provider,
                                                                         std::optional<QString> installID)
{
    return webSignIn(nullptr, provider, std::move(installID), true);
}

QCoro::Task<TolvernAccount> TolvernAccountManager::webSignIn(QObject *window,
                                                            std::optional<OAuthDriver::ProviderHint> provider,
                                                            std::optional<QString> installID, bool viaSystemBrowser)
{
    // The generation, epoch and alive pointer are taken before the first await, as the reference
    // for every later check.
    const quint64 generation = beginSignIn();
    const quint64 epoch = m_signOutEpoch;
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    std::exception_ptr error;
    try {
        // A keyring that cannot keep the session is said before the browser opens. Its
        // unlock prompt may be up a while; the flow waits without holding the thread.
        auto usable = m_storage->ensureUsable();
        co_await std::move(usable);
        ensureAlive(alive);
        ensureCurrent(generation, epoch);
        // It may have come back since launch: the session is then bound to the device
        // key the next launch finds, not to one that ends with this process.
        if (m_dpopSigner)
            m_dpopSigner->retryKeyring();
        auto authorize = viaSystemBrowser ? m_oauthDriver->authorizeViaSystemBrowser(provider)
                                          : m_oauthDriver->authorize(window, provider);
        const OAuthDriver::AuthorizationResult authorization = co_await std::move(authorize);
        ensureAlive(alive);
        ensureCurrent(generation, epoch);

        auto exchange = m_authClient->exchangeCode(authorization.authorizationCode, authorization.codeVerifier,
                                                   installID);
        const TvsResponse response = co_await std::move(exchange);
        ensureAlive(alive);
        // After the code exchange a stale flow does not simply throw: it first revokes the session
        // the service has just issued, since nothing will keep it.
        if (!isCurrent(generation, epoch)) {
            discardOrphan(response.tvs);
            throw TolvernError::authorizationCancelled();
        }
        // complete stores the session before the state changes; a storage refusal throws into the
        // catch below, and the session is revoked there.
        const TolvernAccount account = complete(response);
        co_return account;
    } catch (...) {
        error = std::current_exception();
    }
    // A flow whose manager is gone throws cancellation here. Otherwise failSignIn maps the error
    // and, for a current flow, sets the failed state.
    ensureAlive(alive);
    throw failSignIn(error, generation, epoch);
}

QCoro::Task<SignInWithAppleDriver::AppleAuthorization> TolvernAccountManager::awaitAppleAuthorization(QObject *window)
{
    auto wait = std::make_shared<AppleWait>();
    // The wait is registered before the driver starts, so beginSignIn or the destructor can end it
    // with cancellation while the driver has not answered yet.
    m_appleWait = wait;
    QCoro::Task<SignInWithAppleDriver::AppleAuthorization> task =
        m_dependencies.appleAuthorize ? m_dependencies.appleAuthorize(window)
                                      : SignInWithAppleDriver(m_config).authorize(window);
    // Runs on its own; a newer sign-in may end the wait before it answers.
    AppleWait::feed(wait, std::move(task));
    AppleWait::Awaiter awaiter{wait};
    // Resumes from finish, whether it came from feed or from a cancellation.
    SignInWithAppleDriver::AppleAuthorization authorization = co_await awaiter;
    co_return authorization;
}

QCoro::Task<TolvernAccount> TolvernAccountManager::signInWithApple(QObject *window, std::optional<QString> installID)
{
    const quint64 generation = beginSignIn();
    const quint64 epoch = m_signOutEpoch;
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    // Cleared at the start, so observers never see the previous Apple sign-in's new-user flag
    // during this one.
    setLastAppleSignInIsNewUser(std::nullopt);
    std::exception_ptr error;
    try {
        auto usable = m_storage->ensureUsable();
        co_await std::move(usable);
        ensureAlive(alive);
        ensureCurrent(generation, epoch);
        if (m_dpopSigner)
            m_dpopSigner->retryKeyring();
        auto authorize = awaitAppleAuthorization(window);
        const SignInWithAppleDriver::AppleAuthorization authorization = co_await std::move(authorize);
        ensureAlive(alive);
        ensureCurrent(generation, epoch);

        auto exchange = m_authClient->exchangeAppleAuthCode(authorization.authorizationCode,
                                                            authorization.identityToken, installID);
        const AppleAuthcodeResponse reply = co_await std::move(exchange);
        ensureAlive(alive);
        if (!isCurrent(generation, epoch)) {
            if (reply.tvs)
                discardOrphan(*reply.tvs);
            throw TolvernError::authorizationCancelled();
        }
        // The refresh token may be absent, but the session, account ID, e-mail and expiry are
        // required.
        if (!reply.tvs || !reply.tolvernAccountId || !reply.email || !reply.expiresAt)
            throw TolvernError::authorizationFailed(QStringLiteral("apple_authcode_unavailable"));

        // The reply carries no providers, so the account holds nullopt rather than an empty list.
        const TolvernAccount account{TolvernAccountID{*reply.tolvernAccountId}, *reply.email, std::nullopt};
        const StoredSession session{*reply.tvs, reply.refreshToken, *reply.expiresAt, account, m_config.appSlug(),
                                    now()};
        // When storage refuses the session, keepNewSession revokes it and rethrows, so the sign-in
        // fails before the offline flag or the state changes.
        keepNewSession(session);
        setOffline(false);
        setLastAppleSignInIsNewUser(reply.isNewUser);
        transition(State::signedIn(account));
        co_return account;
    } catch (...) {
        error = std::current_exception();
    }
    ensureAlive(alive);
    throw failSignIn(error, generation, epoch);
}

bool TolvernAccountManager::resume(const QUrl &url)
{
    return m_oauthDriver->resume(url);
}

bool TolvernAccountManager::cancelSignIn()
{
    return m_oauthDriver->cancelInFlight();
}

void TolvernAccountManager::activateForAuthReturn(QWindow *bringing)
{
    // The fallback order is the given window, then the focused window, then the first visible
    // top-level window. With none of these, nothing is raised.
    QWindow *window = bringing ? bringing : QGuiApplication::focusWindow();
    if (!window) {
        const QWindowList windows = QGuiApplication::topLevelWindows();
        for (QWindow *candidate : windows) {
            if (candidate->isVisible()) {
                window = candidate;
                break;
            }
        }
    }
    if (!window)
        return;
    window->raise();
    window->requestActivate();
}

// Sessions

StoredSession TolvernAccountManager::sessionFrom(const TvsResponse &response) const
{
    // The response's app slug and the current time are stored with the session, and the providers
    // are left unknown.
    const TolvernAccount account{response.tolvernAccountId, response.email, std::nullopt};
    return StoredSession{response.tvs, response.refreshToken, response.expiresAt, account, response.appSlug, now()};
}

TolvernAccount TolvernAccountManager::complete(const TvsResponse &response)
{
    const StoredSession session = sessionFrom(response);
    keepNewSession(session);
    transition(State::signedIn(session.account));
    return session.account;
}

void TolvernAccountManager::keepNewSession(const StoredSession &session)
{
    try {
        m_storage->setJSON(session, sessionKey);
    } catch (const TolvernError &) {
        // Nothing can keep it, so nobody holds it: it ends at the service too.
        discardOrphan(session.tvs);
        throw;
    }
    // Reached only after a successful write, which supersedes any session held in memory.
    m_unsavedSession.reset();
}

TolvernAccount TolvernAccountManager::adoptRefreshed(const TvsResponse &response)
{
    const StoredSession session = sessionFrom(response);
    try {
        m_storage->setJSON(session, sessionKey);
        m_unsavedSession.reset();
    } catch (const TolvernError &error) {
        // The old refresh token is spent: keeping the old item as "offline" would lose
        // the account at the next refresh. The new session stays in memory instead.
        if (!m_unsavedSession || m_unsavedSession->tvs != session.tvs)
            logPersistFailure(error);
        m_unsavedSession = session;
    }
    transition(State::signedIn(session.account));
    setOffline(false);
    return session.account;
}

std::optional<StoredSession> TolvernAccountManager::currentStoredSession() const
{
    // The in-memory session shadows storage; unlike readSession, this does not try to write it.
    if (m_unsavedSession)
        return m_unsavedSession;
    return m_storage->getJSON<StoredSession>(sessionKey);
}

std::optional<StoredSession> TolvernAccountManager::replacedSession(const StoredSession &refreshedFrom,
                                                                   const TvsResponse &response) const
{
    const std::optional<StoredSession> current = currentStoredSession();
    // The stored session counts as replaced only when it is neither the refreshed result nor the
    // session refreshed from. For example, a sign-in that stored new tokens during the refresh
    // makes this return that session.
    if (!current || current->tvs == response.tvs || current->refreshToken == refreshedFrom.refreshToken)
        return std::nullopt;
    return current;
}

std::optional<StoredSession> TolvernAccountManager::readSession()
{
    if (m_unsavedSession) {
        // Each read retries writing the unsaved session. On success it moves to storage and is
        // returned; on failure it is returned from memory and kept there.
        try {
            m_storage->setJSON(*m_unsavedSession, sessionKey);
            return std::exchange(m_unsavedSession, std::nullopt);
        } catch (const TolvernError &) {
            return m_unsavedSession;
        }
    }
    return m_storage->getJSON<StoredSession>(sessionKey);
}

void TolvernAccountManager::deleteSession()
{
    m_unsavedSession.reset();
    m_storage->deleteData(sessionKey);
}

void TolvernAccountManager::keepRotatedSession(const QString &usedRefreshToken, const TvsResponse &response)
{
    // A sign-out is under way: nobody keeps what this refresh opened.
    if (m_signOutsInFlight > 0) {
        discardOrphan(response.tvs);
        return;
    }
    // current may be the unsaved in-memory session, so a rotation is checked against the newest
    // session, not only against what storage holds.
    const std::optional<StoredSession> current = currentStoredSession();
    // Another session took the place of the one refreshed: it is left alone.
    if (!current || !current->refreshToken || *current->refreshToken != usedRefreshToken)
        return;
    const StoredSession session = sessionFrom(response);
    try {
        m_storage->setJSON(session, sessionKey);
        m_unsavedSession.reset();
    } catch (const TolvernError &error) {
        logPersistFailure(error);
        m_unsavedSession = session;
    }
}

void TolvernAccountManager::discardOrphan(const QString &tvs)
{
    // An empty tvs is skipped. The set records each token handed to revokeQuietly, so a session
    // discarded by both a stale flow and a sign-out refresh is revoked once.
    if (tvs.isEmpty() || m_discardedTokens.contains(tvs))
        return;
    m_discardedTokens.insert(tvs);
    revokeQuietly(m_authClient, tvs);
}

bool TolvernAccountManager::isDefinitiveAuthFailure(const TolvernError &error)
{
    // Only an expired session, or the service's invalid_grant, is definitive. Every other error,
    // network ones included, leaves the session in place.
    if (error.kind() == TolvernError::Case::sessionExpired)
        return true;
    return error.kind() == TolvernError::Case::serverError && error.code() == QStringLiteral("invalid_grant");
}

QCoro::Task<TolvernAccountManager::Renewal> TolvernAccountManager::renew(StoredSession stored)
{
    const quint64 epoch = m_signOutEpoch;
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    std::optional<TvsResponse> refreshed;
    std::optional<TolvernError> failure;
    try {
        // A session without a refresh token is sent with an empty one.
        auto refresh = m_authClient->refreshSerialized(stored.refreshToken.value_or(QString()));
        refreshed = co_await std::move(refresh);
    } catch (const TolvernError &error) {
        failure = error;
    } catch (...) {
        // Any exception other than a TolvernError is treated as a network failure, so it ends as
        // noVerdict.
        failure = TolvernError::networkUnavailable();
    }
    if (alive.expired())
        co_return Renewal{Renewal::Outcome::overtaken, std::nullopt};
    // No generation check: a newer sign-in does not overtake a refresh; only a sign-out does.
    if (epoch != m_signOutEpoch) {
        // Signed out meanwhile: what the refresh opened is not kept.
        if (refreshed)
            discardOrphan(refreshed->tvs);
        co_return Renewal{Renewal::Outcome::overtaken, std::nullopt};
    }
    if (!refreshed) {
        if (isDefinitiveAuthFailure(*failure))
            co_return Renewal{Renewal::Outcome::definitive, std::nullopt, failure};
        co_return Renewal{Renewal::Outcome::noVerdict, std::nullopt};
    }
    // When another session took the place of the stored one meanwhile, the fresh tokens are
    // revoked and that other session's account is reported as renewed.
    if (const std::optional<StoredSession> other = replacedSession(stored, *refreshed)) {
        discardOrphan(refreshed->tvs);
        co_return Renewal{Renewal::Outcome::renewed, other->account};
    }
    const TolvernAccount account = adoptRefreshed(*refreshed);
    co_return Renewal{Renewal::Outcome::renewed, account};
}

QCoro::Task<std::optional<TolvernAccount>> TolvernAccountManager::restore(bool forceRefresh)
{
    const std::optional<StoredSession> stored = readSession();
    if (!stored)
        co_return std::nullopt;
    // The session is bound to the device key: a keyring that was locked when the
    // signer was made, and has been unlocked since, holds it now.
    if (m_dpopSigner)
        m_dpopSigner->retryKeyring();

    // A live session signs in at once, without the network. With forceRefresh and a refresh token,
    // it is also confirmed through recover.
    if (!stored->isExpired(now())) {
        transition(State::signedIn(stored->account));
        if (!forceRefresh || !stored->refreshToken)
            co_return stored->account;
        // Confirms the session with the service; one revoked there drops here.
        const std::weak_ptr<TolvernAccountManager *> alive = m_self;
        auto recovering = recover();
        const Renewal recovery = co_await std::move(recovering);
        if (alive.expired())
            co_return std::nullopt;
        // A definitive refusal from renew is rethrown here, after recover has deleted the session
        // and signed out. A missing session yields definitive with no failure, which returns
        // nullopt below.
        if (recovery.failure)
            throw *recovery.failure;
        if (recovery.outcome != Renewal::Outcome::renewed && recovery.outcome != Renewal::Outcome::noVerdict)
            co_return std::nullopt;
        // The state's account is preferred because the refresh may have replaced the session.
        co_return m_state.account() ? *m_state.account() : stored->account;
    }

    // An expired session without a refresh token cannot be renewed, so it is dropped.
    if (!stored->refreshToken) {
        deleteSession();
        co_return std::nullopt;
    }
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    auto renewing = renew(*stored);
    const Renewal renewal = co_await std::move(renewing);
    if (alive.expired())
        co_return std::nullopt;
    switch (renewal.outcome) {
    case Renewal::Outcome::renewed:
        co_return renewal.account;
    case Renewal::Outcome::definitive:
        // The session is deleted but the state is left as it was; the thrown error tells the
        // caller.
        deleteSession();
        throw *renewal.failure;
    case Renewal::Outcome::noVerdict:
        // The user stays signed in on the stored session until the next try.
        transition(State::signedIn(stored->account));
        setOffline(true);
        co_return stored->account;
    case Renewal::Outcome::overtaken:
        break;
    }
    co_return std::nullopt;
}

bool TolvernAccountManager::storedSessionIsLocked() const
{
    // With a session waiting in memory, nothing depends on the keyring being unlocked.
    return !m_unsavedSession && m_storage->isLocked(sessionKey);
}

QCoro::Task<bool> TolvernAccountManager::unlockStorage()
{
    try {
        auto usable = m_storage->ensureUsable();
        co_await std::move(usable);
        co_return true;
    } catch (const TolvernError &error) {
        // A refusal is answered false, and logged with its keychain status when a logger is set.
        if (m_logger)
            m_logger(TolvernLogLevel::info, QStringLiteral("storage_unlock_refused"),
                     {{QStringLiteral("status"), QString::number(error.keychainStatus())}});
        co_return false;
    }
}

QCoro::Task<bool> TolvernAccountManager::recoverRejectedSession()
{
    auto recovering = recover();
    const Renewal recovery = co_await std::move(recovering);
    // noVerdict counts as recovered: the session stays and the manager is marked offline.
    co_return recovery.outcome == Renewal::Outcome::renewed || recovery.outcome == Renewal::Outcome::noVerdict;
}

QCoro::Task<TolvernAccountManager::Renewal> TolvernAccountManager::recover()
{
    const std::optional<StoredSession> stored = readSession();
    // With nothing to refresh, the manager signs out. The renewal carries no failure, so restore
    // returns nullopt instead of throwing.
    if (!stored || !stored->refreshToken) {
        deleteSession();
        transition(State::signedOut());
        co_return Renewal{Renewal::Outcome::definitive, std::nullopt};
    }
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    auto renewing = renew(*stored);
    const Renewal renewal = co_await std::move(renewing);
    if (alive.expired())
        co_return Renewal{Renewal::Outcome::overtaken, std::nullopt};
    switch (renewal.outcome) {
    case Renewal::Outcome::renewed:
        break;
    case Renewal::Outcome::definitive:
        deleteSession();
        transition(State::signedOut());
        break;
    case Renewal::Outcome::noVerdict:
        setOffline(true);
        break;
    case Renewal::Outcome::overtaken:
        break;
    }
    co_return renewal;
}

QCoro::Task<std::optional<TolvernError>> TolvernAccountManager::signOut()
{
    // From here on, no flow that began earlier writes a session or changes the state.
    ++m_signOutEpoch;
    // While this count is above zero, keepRotatedSession revokes what a refresh returns instead of
    // keeping it.
    ++m_signOutsInFlight;
    const std::weak_ptr<TolvernAccountManager *> alive = m_self;
    // A session in a locked keyring would outlive the sign-out there, unrevoked: the
    // user is asked to unlock it (once per launch), and the sign-out waits for that
    // without holding the thread.
    if (!m_unsavedSession && m_storage->isLocked(sessionKey)) {
        try {
            auto usable = m_storage->ensureUsable();
            co_await std::move(usable);
        } catch (const TolvernError &) {
            // Signed out here all the same; the item stays in the keyring.
        }
        if (alive.expired())
            co_return std::nullopt;
    }
    // Read after the unlock, so a session that sat behind the lock is the one revoked.
    const std::optional<StoredSession> stored = currentStoredSession();
    std::optional<TolvernError> revokeError;
    if (stored) {
        try {
            auto revoke = m_authClient->revokeSession(stored->tvs);
            co_await std::move(revoke);
        } catch (const TolvernError &error) {
            revokeError = error;
        } catch (...) {
            revokeError = TolvernError::networkUnavailable();
        }
    }
    if (alive.expired())
        co_return revokeError;
    // The local session is removed even when revocation failed; the revoke error is returned, not
    // thrown.
    deleteSession();
    --m_signOutsInFlight;
    transition(State::signedOut());
    co_return revokeError;
}

QCoro::Task<QString> TolvernAccountManager::getAppDataToken()
{
    // readSession may also write an unsaved session to storage first.
    const std::optional<StoredSession> stored = readSession();
    if (!stored)
        throw TolvernError::notSignedIn();
    auto token = m_authClient->getAppDataToken(stored->tvs);
    co_return co_await std::move(token);
}

std::optional<QString> TolvernAccountManager::dpopThumbprint() const
{
    // Without a signer, both this and generateDPoPProof answer nullopt.
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->jktThumbprint();
}

std::optional<QString> TolvernAccountManager::generateDPoPProof(const QUrl &htu, const QString &htm,
                                                                std::optional<QString> accessToken) const
{
    if (!m_dpopSigner)
        return std::nullopt;
    return m_dpopSigner->generateProof(htu, htm, accessToken);
}
