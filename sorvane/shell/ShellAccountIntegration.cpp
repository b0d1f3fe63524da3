/*
 * Wires the account side into the rest of the application. The constructor gives Analytics its
 * providers: the stored session, read straight from storage, and the install metrics, kept in the
 * keyring through one shared InstallMetricsAccess that stops asking after the first keyring
 * failure until keyringUnlocked reopens it. It also gives diagnostics uploads and server export
 * their token providers, and gives export a sign-in hook that runs whatever presenter the shell
 * sets later. createBridge makes the bridge and publishes it as shared. attachSession,
 * makeSignInState, mainWindowShown, resumeSignIn and signInWaiting do nothing, or answer false,
 * until it has run. The destructor unhooks all of this before freeing what it owns.
 */
#include "ShellAccountIntegration.h"

#include "account/AccountSessionManager.h"
#include "account/AccountSessionStorage.h"
#include "account/SignInStateService.h"
#include "account/TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "diagnostics/DiagnosticUploader.h"
#include "export/ServerExportCommands.h"
#include "export/ServerPandocExporter.h"

#include "ShellLog.h"

#include "storage/KeychainStorage.h"
#include "records/TolvernError.h"
#include "storage/TolvernInstallMetrics.h"

#include <mutex>

namespace {
// Names the keyring store that each WatchedKeyring opens.
const QString appSlug = QStringLiteral("sorvane");

// The install metrics' keyring store, noting whether the keyring failed it.
class WatchedKeyring : public TolvernAccountDataStorage
{
public:
    WatchedKeyring()
        : m_keyring(appSlug)
    {
    }

    // A missing item is not a failure: only statuses other than success and itemNotFound are
    // noted, so an empty keyring on a first run still counts as usable.
    std::optional<QByteArray> getData(const QString &key) override
    {
        SecretServiceItems::Lookup found = m_keyring.lookup(key);
        if (found.status == SecretServiceItems::success)
            return found.secret;
        if (found.status != SecretServiceItems::itemNotFound)
            m_failure = found.status;
        return std::nullopt;
    }
    // The status is taken from the thrown error and then rethrown, so the caller still sees the
    // failure and the access still learns of it.
    void setData(const QByteArray &data, const QString &key) override
    {
        try {
            m_keyring.setData(data, key);
        } catch (const TolvernError &error) {
            m_failure = error.keychainStatus();
            throw;
        }
    }
    // Deletions note no failure.
    void deleteData(const QString &key) override { m_keyring.deleteData(key); }

    std::optional<std::int32_t> failure() const { return m_failure; }

private:
    KeychainStorage m_keyring;
    // Empty while every call so far has succeeded or found nothing; otherwise the last failing
    // status.
    std::optional<std::int32_t> m_failure;
};

// When the keyring cannot hold the install metrics (none, locked, gone), this run's
// events go without them: nothing is kept anywhere else, and the keyring is not
// asked again at every event.
class InstallMetricsAccess
{
public:
    // The work's answer over a watched keyring store, or `without` when the keyring
    // failed it now or before in this run.
    template<class Work, class Answer>
    Answer use(Work &&work, Answer without)
    {
        {
            // The lock covers only the flag, not the work, so keyring calls from several threads
            // run side by side. Two uses that start before a refusal may both still reach the
            // keyring.
            const std::lock_guard locker(m_mutex);
            if (m_refused)
                return without;
        }
        // A new store for each use, so one use's failure is judged by its own calls alone.
        const auto keyring = std::make_shared<WatchedKeyring>();
        Answer answer = work(keyring);
        if (!keyring->failure())
            return answer;
        const std::lock_guard locker(m_mutex);
        // Only the first refusal in a run is logged; later failures just set the flag again.
        if (!m_refused)
            qCWarning(lcShell).nospace() << "The keyring could not be used (status " << *keyring->failure()
                                         << "); events go without the install id for this run";
        m_refused = true;
        return without;
    }

    // The keyring that refused was unlocked: the next use tries it again.
    void reopen()
    {
        const std::lock_guard locker(m_mutex);
        // Clearing the flag means the next use builds a new store and tries the keyring again.
        m_refused = false;
    }

private:
    std::mutex m_mutex;
    bool m_refused = false;
};

// The token of the adopted session: the same answer the bridge gives, without
// renewing it, for questions like "can a report be sent".
std::optional<QString> currentToken()
{
    TolvernAccountBridge *bridge = TolvernAccountBridge::sharedBridge();
    // No bridge yet (before createBridge, or after the destructor) means no token.
    if (!bridge)
        return std::nullopt;
    const std::optional<TolvernAccountBridge::Session> session = bridge->currentSession();
    return session ? std::optional<QString>(session->tvs) : std::nullopt;
}

// The token a request goes out with: renewed first when it is about to expire.
QCoro::Task<std::optional<QString>> freshToken()
{
    TolvernAccountBridge *bridge = TolvernAccountBridge::sharedBridge();
    if (!bridge)
        co_return std::nullopt;
    auto fresh = bridge->freshSession();
    const std::optional<TolvernAccountBridge::Session> session = co_await std::move(fresh);
    co_return session ? std::optional<QString>(session->tvs) : std::nullopt;
}
} // namespace

ShellAccountIntegration::ShellAccountIntegration(BridgeFactory makeBridge)
    : m_makeBridge(std::move(makeBridge))
{
    // Analytics reads the account and the install metrics through these, from any thread.
    Analytics::Providers providers;
    // Reads AccountSessionStorage on each call rather than the bridge, so it can answer before
    // createBridge.
    providers.storedSession = []() -> std::optional<Analytics::StoredSession> {
        const std::optional<TolvernAccountSession> session = AccountSessionStorage::current();
        if (!session)
            return std::nullopt;
        return Analytics::StoredSession{session->sessionToken, session->tolvernAccountID};
    };
    auto access = std::make_shared<InstallMetricsAccess>();
    // Writes the given id only when the keyring has none and the lookup noted no failure, so an
    // existing id is never replaced. The true or false answer is discarded; only the refusal it
    // may record matters.
    providers.seedInstallID = [access](const QString &installID) {
        access->use(
            [&installID](const std::shared_ptr<WatchedKeyring> &keyring) {
                const QString key = QString::fromLatin1(TolvernInstallMetrics::Keys::installID);
                try {
                    if (!keyring->getData(key) && !keyring->failure())
                        keyring->setData(installID.toUtf8(), key);
                } catch (const TolvernError &) {
                    // Noted by the store; the run goes on without an install id.
                }
                // The answer is the same either way. A failure noted by the store still makes
                // use() refuse the keyring for the rest of the run.
                return true;
            },
            false);
    };
    // An empty optional both when the keyring is refused and as the fallback answer.
    providers.installID = [access] {
        return access->use(
            [](const std::shared_ptr<WatchedKeyring> &keyring) {
                return std::optional<QString>(TolvernInstallMetrics(keyring).installID());
            },
            std::optional<QString>());
    };
    providers.shouldFireFirstOpen = [access] {
        return access->use(
            [](const std::shared_ptr<WatchedKeyring> &keyring) {
                return TolvernInstallMetrics(keyring).shouldFireFirstOpen();
            },
            false);
    };
    providers.markFirstOpenFired = [access] {
        return access->use(
            [](const std::shared_ptr<WatchedKeyring> &keyring) {
                return TolvernInstallMetrics(keyring).markFirstOpenFired();
            },
            false);
    };
    Analytics::setProviders(std::move(providers));
    // A keyring locked at launch and unlocked on the launch's request takes the install
    // id now, as start-up would have had it.
    AccountSessionManager &holder = AccountSessionManager::shared();
    // The lambda holds the access through a shared pointer, so it stays valid while the connection
    // lives; the connection is kept so the destructor can cut it.
    m_keyringConnection = QObject::connect(&holder, &AccountSessionManager::keyringUnlocked, &holder, [access] {
        access->reopen();
        Analytics::reseedInstallMetrics();
        Analytics::installID();
    });

    DiagnosticUploader::shared().setSessionProvider(currentToken);
    DiagnosticUploader::shared().setFreshSessionProvider(freshToken);
    ServerPandocExporter::setFreshSessionProvider(freshToken);
    // Captures this; the destructor clears this hook first. An export asking for sign-in before
    // setSignInPresenter has run gets nothing.
    ServerExportCommands::setSignInHook([this] {
        if (m_signInPresenter)
            m_signInPresenter();
    });
}

ShellAccountIntegration::~ShellAccountIntegration()
{
    // Hooks and providers go first, then each shared pointer is cleared before the object it
    // points at is reset, so no published pointer outlives its object.
    ServerExportCommands::setSignInHook(nullptr);
    ServerPandocExporter::setFreshSessionProvider(nullptr);
    DiagnosticUploader::shared().setFreshSessionProvider(nullptr);
    DiagnosticUploader::shared().setSessionProvider(nullptr);
    QObject::disconnect(m_accountIDConnection);
    QObject::disconnect(m_keyringConnection);
    SignInStateService::setShared(nullptr);
    m_signInState.reset();
    TolvernAccountBridge::setSharedBridge(nullptr);
    m_bridge.reset();
}

void ShellAccountIntegration::createBridge()
{
    // Runs once: later calls keep the first bridge. An empty factory gives the application's own
    // bridge.
    if (m_bridge)
        return;
    m_bridge = m_makeBridge ? m_makeBridge() : std::make_unique<TolvernAccountBridge>();
    TolvernAccountBridge::setSharedBridge(m_bridge.get());
}

void ShellAccountIntegration::attachSession()
{
    if (m_bridge)
        AccountSessionManager::shared().attach(*m_bridge);
}

void ShellAccountIntegration::makeSignInState()
{
    // Needs a bridge and runs once; the made service is published as shared.
    if (!m_bridge || m_signInState)
        return;
    m_signInState = SignInStateService::make(*m_bridge);
    SignInStateService::setShared(m_signInState.get());
}

void ShellAccountIntegration::mainWindowShown()
{
    if (m_bridge)
        AccountSessionManager::shared().mainWindowShown();
}

bool ShellAccountIntegration::hasBridge() const
{
    return m_bridge != nullptr;
}

bool ShellAccountIntegration::resumeSignIn(const QUrl &url)
{
    // False without a bridge, or when the manager does not take the URL.
    return m_bridge && m_bridge->manager().resume(url);
}

bool ShellAccountIntegration::signInWaiting() const
{
    return m_bridge && m_bridge->manager().state().kind() == TolvernAccountManager::State::Kind::signingIn;
}

bool ShellAccountIntegration::handleOpenURL(const QUrl &url)
{
    return AccountSessionManager::handleOpenURL(url);
}

QString ShellAccountIntegration::accountID() const
{
    return AccountSessionManager::shared().tolvernAccountID();
}

void ShellAccountIntegration::setAccountIDChangedCallback(std::function<void(const QString &accountID)> callback)
{
    // Any earlier callback's connection is cut first, so an empty callback only removes the old
    // one.
    QObject::disconnect(m_accountIDConnection);
    if (!callback)
        return;
    AccountSessionManager &holder = AccountSessionManager::shared();
    // The id is read from the holder when the signal arrives, not taken from the signal's
    // arguments.
    m_accountIDConnection = QObject::connect(&holder, &AccountSessionManager::tolvernAccountIDChanged, &holder,
                                             [callback, &holder] { callback(holder.tolvernAccountID()); });
}

void ShellAccountIntegration::setSignInPresenter(std::function<void()> presenter)
{
    m_signInPresenter = std::move(presenter);
}
