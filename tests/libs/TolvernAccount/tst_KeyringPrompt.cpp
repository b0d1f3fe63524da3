#include "crypto/DPoPSigner.h"
#include "records/StoredSession.h"
#include "records/TolvernError.h"
#include "records/TolvernJSON.h"
#include "storage/KeychainStorage.h"
#include "storage/SecretServiceItems.h"
#include "storage/TolvernInstallMetrics.h"
#include "TolvernAccountLibrary.h"
#include "TolvernAccountManager.h"

#include "AwaitTask.h"
#include "BrowserStandIn.h"
#include "SecretServicePeer.h"
#include "UnreachableConfig.h"

#include <QNetworkAccessManager>
#include <QTest>

// The one request to the user, over a Secret Service whose prompts stay up until the
// test answers them (a stand-in on a bus that starts nothing). Nothing the library
// does by itself asks, whatever the keyring's state; the host's request asks once and
// does not hold the thread while the prompt is up; the answer is what counts after.
// One row per process (CTest runs each alone): a process asks only once.
namespace {
const QString slug = QStringLiteral("prompting");
const QString sessionKey = QString::fromLatin1(KeychainStorage::Keys::session);
const QString accountID = QStringLiteral("ta_0190a1b2-c3d4-7e5f-8a6b-7c8d9e0f1a2b");

StoredSession storedSession()
{
    StoredSession made;
    made.tvs = QStringLiteral("tvs_kept_in_the_keyring");
    made.expiresAt = QDateTime::currentDateTimeUtc().addDays(30);
    made.account = TolvernAccount{TolvernAccountID{accountID}, QStringLiteral("kept@example.com"), std::nullopt};
    made.appSlug = slug;
    made.issuedAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    return made;
}

// The item the library wrote for the session while the keyring was open.
SecretServicePeer::Item sessionItem()
{
    SecretServicePeer::Item item;
    item.attributes = KeychainStorage(slug).attributes(sessionKey);
    item.attributes.insert(QStringLiteral("xdg:schema"), QStringLiteral("com.tolvern.account.Item"));
    item.secret = TolvernJSON::encode(storedSession());
    return item;
}

bool holdsDeviceKey(const SecretServicePeer &peer)
{
    const QList<SecretServicePeer::Item> items = peer.items();
    return std::any_of(items.begin(), items.end(), [](const SecretServicePeer::Item &item) {
        return item.attributes.value(QStringLiteral("application_tag")) == QLatin1String(DPoPSigner::kApplicationTag);
    });
}

// What the host asks of the manager that may need the user.
enum class Request { unlock, signIn, signOut };

QCoro::Task<void> unlockInto(TolvernAccountManager *manager, std::optional<bool> *answer)
{
    auto unlocking = manager->unlockStorage();
    *answer = co_await std::move(unlocking);
}

// Ends with the sign-in's error, if any; true when it ended.
QCoro::Task<void> signInInto(TolvernAccountManager *manager, std::optional<TolvernError> *failure, bool *ended)
{
    try {
        auto signingIn = manager->signInViaSystemBrowser(std::nullopt);
        co_await std::move(signingIn);
    } catch (const TolvernError &error) {
        *failure = error;
    }
    *ended = true;
}

QCoro::Task<void> signOutInto(TolvernAccountManager *manager, bool *ended)
{
    auto signingOut = manager->signOut();
    co_await std::move(signingOut);
    *ended = true;
}
} // namespace

Q_DECLARE_METATYPE(SecretServicePeer::Keyring)
Q_DECLARE_METATYPE(Request)

class tst_KeyringPrompt : public QObject
{
    Q_OBJECT

    QNetworkAccessManager m_network;

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("TOLVERN_PROMPT_PEER"))
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entries, one row each");
    }

    void theHostsRequestAsksOnce_data()
    {
        QTest::addColumn<SecretServicePeer::Keyring>("keyring");
        QTest::addColumn<Request>("request");
        QTest::addColumn<bool>("dismissed");
        // A session kept in a keyring that is locked now; the user unlocks it.
        QTest::newRow("unlocked") << SecretServicePeer::Keyring::locked << Request::unlock << false;
        // The same; the user dismisses the prompt.
        QTest::newRow("dismissed") << SecretServicePeer::Keyring::locked << Request::unlock << true;
        // No keyring at all yet; the user gives the new one a password.
        QTest::newRow("made") << SecretServicePeer::Keyring::missing << Request::unlock << false;
        // The same, asked by a sign-in, which goes on past the keyring once it is made.
        QTest::newRow("signIn") << SecretServicePeer::Keyring::missing << Request::signIn << false;
        // A sign-out over the locked keyring, which removes the session once unlocked.
        QTest::newRow("signOut") << SecretServicePeer::Keyring::locked << Request::signOut << false;
    }
    void theHostsRequestAsksOnce()
    {
        QFETCH(SecretServicePeer::Keyring, keyring);
        QFETCH(Request, request);
        QFETCH(bool, dismissed);
        const bool locked = keyring == SecretServicePeer::Keyring::locked;
        SecretServicePeer peer(keyring, locked ? QList<SecretServicePeer::Item>{sessionItem()}
                                               : QList<SecretServicePeer::Item>());
        QVERIFY(peer.start());
        BrowserStandIn browser;

        // What runs by itself: reads, writes, the device key, the install metrics and
        // the launch restore answer without a prompt.
        auto storage = std::make_shared<KeychainStorage>(slug);
        QCOMPARE(storage->lookup(sessionKey).status,
                 locked ? SecretServiceItems::interactionNotAllowed : SecretServiceItems::itemNotFound);
        QCOMPARE(storage->isLocked(sessionKey), locked);
        try {
            storage->setData("written", QStringLiteral("written"));
            QFAIL("stored into a keyring that needs the user");
        } catch (const TolvernError &error) {
            QCOMPARE(error.keychainStatus(), SecretServiceItems::interactionNotAllowed);
        }
        QCOMPARE(DPoPSigner().backend(), DPoPSigner::Backend::inMemory);
        QVERIFY(!TolvernInstallMetrics(storage).markFirstOpenFired());
        TolvernAccountManager::Dependencies dependencies;
        dependencies.storage = storage;
        TolvernAccountManager manager(unreachableConfig(slug, m_network), dependencies);
        QCOMPARE(awaitTask(manager.restore(false)), std::nullopt);
        QCOMPARE(manager.state(), TolvernAccountManager::State::signedOut());
        QCOMPARE(manager.storedSessionIsLocked(), locked);
        QCOMPARE(peer.promptsShown(), 0);
        // The one request is still to come: the keyring may yet be usable.
        QVERIFY(!awaitTask(SecretServiceItems::knownUnusable()));

        // The host's request: one prompt, and this thread goes on while it is up.
        std::optional<bool> unlocked;
        std::optional<TolvernError> signInFailure;
        bool ended = false;
        if (request == Request::unlock)
            unlockInto(&manager, &unlocked);
        else if (request == Request::signIn)
            signInInto(&manager, &signInFailure, &ended);
        else
            signOutInto(&manager, &ended);
        QTRY_COMPARE_WITH_TIMEOUT(peer.promptsShown(), 1, 30000);
        QVERIFY(!unlocked && !ended);
        // A request made meanwhile waits for the same answer.
        std::optional<bool> alsoUnlocked;
        unlockInto(&manager, &alsoUnlocked);
        QCOMPARE(peer.promptsShown(), 1);
        QVERIFY(!alsoUnlocked);

        peer.answerPrompts(dismissed);
        QTRY_VERIFY_WITH_TIMEOUT(alsoUnlocked && (request == Request::unlock ? unlocked.has_value() : ended), 30000);
        QCOMPARE(*alsoUnlocked, !dismissed);
        if (request == Request::unlock)
            QCOMPARE(*unlocked, !dismissed);
        if (request == Request::signIn) {
            // Past the keyring: the sign-in ends at the authority nothing answers.
            QVERIFY(signInFailure);
            QVERIFY2(signInFailure->kind() != TolvernError::Case::keychainFailure,
                     qPrintable(signInFailure->errorDescription()));
        }
        if (request == Request::signOut) {
            QCOMPARE(manager.state(), TolvernAccountManager::State::signedOut());
            QCOMPARE(storage->lookup(sessionKey).status, SecretServiceItems::itemNotFound);
        }

        if (dismissed) {
            // Signed out for the run; the next request is answered at once.
            QCOMPARE(awaitTask(manager.restore(false)), std::nullopt);
            QCOMPARE(manager.state(), TolvernAccountManager::State::signedOut());
            try {
                awaitTask(manager.signInViaSystemBrowser(std::nullopt));
                QFAIL("signed in over a keyring that stayed locked");
            } catch (const TolvernError &error) {
                QCOMPARE(error.kind(), TolvernError::Case::keychainFailure);
                QCOMPARE(error.keychainStatus(), SecretServiceItems::interactionNotAllowed);
            }
            QVERIFY(browser.opened.isEmpty());
        } else {
            QCOMPARE(peer.keyring(), SecretServicePeer::Keyring::unlocked);
            if (locked && request == Request::unlock) {
                // The launch restore now finds the session, signed by the device key
                // the keyring keeps from now on.
                const std::optional<TolvernAccount> restored = awaitTask(manager.restore(false));
                QVERIFY(restored);
                QCOMPARE(restored->tolvernAccountId.raw, accountID);
                QCOMPARE(manager.state().kind(), TolvernAccountManager::State::Kind::signedIn);
                QVERIFY(holdsDeviceKey(peer));
            }
            storage->setData("written", QStringLiteral("written"));
            QCOMPARE(storage->getData(QStringLiteral("written")), std::optional<QByteArray>("written"));
        }
        QCOMPARE(awaitTask(SecretServiceItems::ensureUsable()),
                 dismissed ? SecretServiceItems::interactionNotAllowed : SecretServiceItems::success);
        // Known, without asking, once the request was refused; no longer once the
        // keyring is unlocked by other means.
        QCOMPARE(awaitTask(SecretServiceItems::knownUnusable()), dismissed);
        QCOMPARE(peer.promptsShown(), 1);
        if (dismissed) {
            peer.reset(SecretServicePeer::Keyring::unlocked, peer.items());
            QVERIFY(!awaitTask(SecretServiceItems::knownUnusable()));
            QCOMPARE(peer.promptsShown(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(tst_KeyringPrompt)
#include "tst_KeyringPrompt.moc"
