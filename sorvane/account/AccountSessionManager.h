#pragma once

#include "TolvernAccountBridge.h"
#include "TolvernAccountManager.h"
#include "TolvernAccountSession.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class TolvernAccountBridge;

// The application's own small record of the signed-in account, derived from the
// library's state; also start-up, sign-out, the local-data reset and the
// account-callback URL check. Announces every assignment (also of an equal value).
// GUI thread only.
class AccountSessionManager : public QObject
{
    Q_OBJECT
public:
    static constexpr const char *sessionDidChangeNotification = "SorvaneAccountSessionDidChange";

    static AccountSessionManager &shared();
    explicit AccountSessionManager(QObject *parent = nullptr);
    ~AccountSessionManager() override;

    const std::optional<TolvernAccountSession> &session() const { return m_session; }
    bool isAuthenticated() const { return m_isAuthenticated; }
    QString tolvernAccountID() const { return m_tolvernAccountID; }
    QString accountEmail() const { return m_accountEmail; }
    TolvernAccountBridge *bridge() const { return m_bridge; }

    void adoptSession(std::optional<TolvernAccountSession> session);
    // Follows the bridge's manager and restores the stored sign-in once. Start-up reads
    // the keyring without asking the user; a sign-in kept in a locked keyring waits for
    // mainWindowShown().
    void attach(TolvernAccountBridge &bridge);
    // The main window is on screen: a sign-in that start-up found in a locked keyring
    // now asks the desktop, once, to unlock it, and is restored when it is; the editor
    // goes on meanwhile. Dismissed, the account stays signed out for the run.
    void mainWindowShown();
    // Returns at once; the work runs queued on the GUI thread.
    void signOut();
    // False when the keyring could not be used, so its sign-in data may still be there.
    QCoro::Task<bool> resetAndClearLocalData();
    // True for the account callback hosts of the "sorvane" scheme.
    static bool handleOpenURL(const QUrl &url);

Q_SIGNALS:
    // Emitted on every assignment, also of an equal value.
    void sessionAssigned();
    void isAuthenticatedAssigned();
    void tolvernAccountIDChanged();
    void accountEmailAssigned();
    // "SorvaneAccountSessionDidChange": isAuthenticated changed.
    void sessionDidChange();
    // The keyring that was locked at launch was unlocked on the launch's request: what
    // start-up could not read there can be read now. Emitted before the restore.
    void keyringUnlocked();

private:
    void applyManagerState(const TolvernAccountManager::State &state);
    QCoro::Task<void> restoreAtLaunch(QPointer<TolvernAccountBridge> bridge);
    // Starts the unlock once both the locked sign-in and the shown window are known.
    void unlockWhenShown();
    QCoro::Task<void> unlockAtLaunch(QPointer<TolvernAccountBridge> bridge);
    static QCoro::Task<void> signOutQueued(QPointer<AccountSessionManager> self);

    std::optional<TolvernAccountSession> m_session;
    bool m_isAuthenticated = false;
    QPointer<TolvernAccountBridge> m_bridge;
    QString m_tolvernAccountID;
    QString m_accountEmail;
    std::unique_ptr<TolvernAccountManager::StateSubscription> m_managerStateSubscription;
    bool m_mainWindowShown = false;
    bool m_sessionLockedAtLaunch = false;
    bool m_unlockAsked = false;
};
