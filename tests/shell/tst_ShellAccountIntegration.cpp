#include "TestEnvironment.h"

#include "account/AccountSessionManager.h"
#include "account/TolvernAccountBridge.h"
#include "diagnostics/Analytics.h"
#include "shell/ShellAccountIntegration.h"

#include "records/StoredSession.h"
#include "records/TolvernJSON.h"
#include "storage/KeychainStorage.h"
#include "storage/SecretServiceItems.h"
#include "storage/TolvernInstallMetrics.h"

#include "AwaitTask.h"
#include "SecretServicePeer.h"

#include <QApplication>
#include <QNetworkAccessManager>
#include <QtTest>

// The account side as the shell starts it, over a Secret Service stand-in whose
// keyring holds the stored sign-in but is locked, and whose prompt waits for the test
// (on a bus that starts nothing; one row per process, as a process asks only once).
// Start-up reads without asking; the desktop is asked once the window has shown; the
// answer decides whether the launch restore and the install id's seeding happen.
namespace {
const QString accountID = QStringLiteral("ta_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");
const QString installKey = QString::fromLatin1(TolvernInstallMetrics::Keys::installID);

SecretServicePeer::Item storedSignIn()
{
    StoredSession session;
    session.tvs = QStringLiteral("tvs_kept_in_the_keyring");
    // No refresh token: the restore goes to no server.
    session.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    session.account = TolvernAccount{TolvernAccountID{accountID}, QStringLiteral("kept@example.com"), std::nullopt};
    session.appSlug = QStringLiteral("sorvane");
    session.issuedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    SecretServicePeer::Item item;
    item.attributes =
        KeychainStorage(QStringLiteral("sorvane")).attributes(QLatin1String(KeychainStorage::Keys::session));
    item.attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("com.tolvern.account.Item"));
    item.secret = TolvernJSON::encode(session);
    return item;
}

std::optional<QByteArray> storedInstallID(const SecretServicePeer &peer)
{
    const SecretServiceItems::Attributes wanted = KeychainStorage(QStringLiteral("sorvane")).attributes(installKey);
    for (const SecretServicePeer::Item &item : peer.items()) {
        if (item.attributes.value(QStringLiteral("account")) == wanted.value(QStringLiteral("account"))
            && item.attributes.value(QStringLiteral("service")) == wanted.value(QStringLiteral("service")))
            return item.secret;
    }
    return std::nullopt;
}

// True once the GUI thread has run what was queued before this call.
bool settle()
{
    bool reached = false;
    QMetaObject::invokeMethod(qApp, [&reached] { reached = true; }, Qt::QueuedConnection);
    return QTest::qWaitFor([&reached] { return reached; }, 30000);
}
} // namespace

class tst_ShellAccountIntegration : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("SHELL_KEYRING_PEER"))
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entries, one row each");
    }

    void aLockedSignInIsAskedForOnceTheWindowShows_data()
    {
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("unlocked") << false;
        QTest::newRow("dismissed") << true;
    }
    void aLockedSignInIsAskedForOnceTheWindowShows()
    {
        QFETCH(bool, dismissed);
        SecretServicePeer peer(SecretServicePeer::Keyring::locked, {storedSignIn()});
        QVERIFY(peer.start());
        QNetworkAccessManager network;
        ShellAccountIntegration integration([&network] {
            TolvernAccountManager::Dependencies dependencies;
            dependencies.dpopKeySource = DPoPSigner::KeySource::memoryOnly;
            return std::make_unique<TolvernAccountBridge>(TolvernAccountBridge::makeConfig(&network, QString()),
                                                          dependencies);
        });
        AccountSessionManager &holder = AccountSessionManager::shared();

        // Start-up: nothing read, nobody asked, analytics without the install id.
        integration.createBridge();
        integration.attachSession();
        QVERIFY(settle());
        QCOMPARE(Analytics::installID(), std::nullopt);
        QVERIFY(!holder.isAuthenticated());
        QCOMPARE(peer.promptsShown(), 0);

        // The window is up: one prompt, and the GUI thread goes on while it is.
        integration.mainWindowShown();
        QTRY_COMPARE_WITH_TIMEOUT(peer.promptsShown(), 1, 30000);
        QVERIFY(settle());
        QVERIFY(!holder.isAuthenticated());
        QSignalSpy unlocked(&holder, &AccountSessionManager::keyringUnlocked);
        peer.answerPrompts(dismissed);

        if (dismissed) {
            // Signed out for the run, the install id still left out, and every later
            // request answered without another prompt.
            QCOMPARE(awaitTask(SecretServiceItems::ensureUsable()), SecretServiceItems::interactionNotAllowed);
            integration.mainWindowShown();
            QVERIFY(settle());
            QVERIFY(!holder.isAuthenticated());
            QCOMPARE(unlocked.count(), 0);
            QCOMPARE(Analytics::installID(), std::nullopt);
            QCOMPARE(storedInstallID(peer), std::nullopt);
        } else {
            // The launch restore and the seeding happen now.
            QTRY_VERIFY_WITH_TIMEOUT(holder.isAuthenticated(), 30000);
            QCOMPARE(holder.tolvernAccountID(), accountID);
            QCOMPARE(unlocked.count(), 1);
            const std::optional<QByteArray> kept = storedInstallID(peer);
            QVERIFY(kept);
            QCOMPARE(Analytics::installID(), std::optional<QString>(QString::fromUtf8(*kept)));
        }
        QCOMPARE(peer.promptsShown(), 1);
    }
};

SORVANE_TEST_MAIN(tst_ShellAccountIntegration)
#include "tst_ShellAccountIntegration.moc"
