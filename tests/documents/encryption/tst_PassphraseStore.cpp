#include "EncryptionDoubles.h"
#include "TestEnvironment.h"

#include "documents/encryption/PassphraseStore.h"

#include "SecretServicePeer.h"

#include "storage/SecretServiceItems.h"

#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

enum class Operation { read, store, remove };
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(SecretServicePeer::Keyring)
Q_DECLARE_METATYPE(UserPresence::Answer)
Q_DECLARE_METATYPE(PassphraseStore::ReadFailure)
Q_DECLARE_METATYPE(std::optional<QString>)

// The person at the desktop, on the GUI thread: answers every keyring prompt that is
// up at each turn of a timer, which runs only while that thread takes its events.
struct DesktopUser
{
    QTimer timer;
    int turns = 0;

    DesktopUser(SecretServicePeer &peer, bool dismissing)
    {
        QObject::connect(&timer, &QTimer::timeout, &timer, [this, &peer, dismissing] {
            ++turns;
            if (peer.promptsPending() > 0)
                peer.answerPrompts(dismissing);
        });
        timer.start(10);
    }
};

// Runs inside a throwaway gnome-keyring (registered with KEYRING); the cases over a
// Secret Service stand-in run by CTest entries of their own, one row each where the
// user is asked: a process asks only once.
class tst_PassphraseStore : public QObject
{
    Q_OBJECT

    std::unique_ptr<SecretServicePeer> m_peer;

    // What another keyring client sees under the service and account attributes.
    static QString lookedUpByOthers(const QString &account)
    {
        QProcess tool;
        // The path holds non-ASCII characters: the tool must read its arguments as UTF-8.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral("secret-tool"),
                   {QStringLiteral("lookup"), QStringLiteral("service"), QString::fromLatin1(PassphraseStore::service),
                    QStringLiteral("account"), account});
        tool.waitForFinished(30000);
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    static QString standInAccount() { return QStringLiteral("/home/ana/Notes/plan.md.enc"); }

    static bool onStandInBus() { return !qEnvironmentVariableIsEmpty("PASSPHRASE_KEYRING_PEER"); }

    // The stand-in on the test's own bus, holding this keyring and, but for a store,
    // the passphrase "kept" for standInAccount().
    SecretServicePeer *standIn(SecretServicePeer::Keyring keyring, Operation operation)
    {
        const bool holdingItem = operation != Operation::store;
        QList<SecretServicePeer::Item> items;
        if (holdingItem) {
            items.append({{{QStringLiteral("service"), QString::fromLatin1(PassphraseStore::service)},
                           {QStringLiteral("account"), standInAccount()}},
                          QByteArray("kept")});
        }
        if (!m_peer) {
            m_peer = std::make_unique<SecretServicePeer>(keyring);
            if (!m_peer->start())
                return nullptr;
        }
        m_peer->reset(keyring, items);
        return m_peer.get();
    }
    // Items on the stand-in after the call, from what standIn() put there.
    static qsizetype itemsAfter(Operation operation, bool succeeded)
    {
        if (operation == Operation::store)
            return succeeded ? 1 : 0;
        if (operation == Operation::remove)
            return succeeded ? 0 : 1;
        return 1;
    }

    // One call on the stand-in's account: the passphrase read, or whether a store or
    // removal succeeded ("stored" / "removed"), or "failed" / "keyring failed".
    static QString perform(const PassphraseStore &store, Operation operation)
    {
        switch (operation) {
        case Operation::read: {
            auto failure = PassphraseStore::ReadFailure::none;
            const std::optional<QString> passphrase = store.read(standInAccount(), &failure);
            if (passphrase)
                return *passphrase;
            return failure == PassphraseStore::ReadFailure::keyring ? QStringLiteral("keyring failed")
                                                                    : QStringLiteral("failed");
        }
        case Operation::store:
            return store.store(QStringLiteral("new"), standInAccount()) ? QStringLiteral("stored")
                                                                         : QStringLiteral("failed");
        case Operation::remove:
            return store.remove(standInAccount()) ? QStringLiteral("removed") : QStringLiteral("failed");
        }
        return QString();
    }
    static QString expected(Operation operation, bool keyringRefused)
    {
        switch (operation) {
        case Operation::read:
            return keyringRefused ? QStringLiteral("keyring failed") : QStringLiteral("kept");
        case Operation::store:
            return keyringRefused ? QStringLiteral("failed") : QStringLiteral("stored");
        case Operation::remove:
            return keyringRefused ? QStringLiteral("failed") : QStringLiteral("removed");
        }
        return QString();
    }

    // What a sign-in does first: the launch's one request to unlock the keyring.
    static void askAsASignInDoes(std::shared_ptr<std::optional<std::int32_t>> answer)
    {
        [](std::shared_ptr<std::optional<std::int32_t>> into) -> QCoro::Task<void> {
            auto asking = SecretServiceItems::ensureUsable();
            *into = co_await std::move(asking);
        }(std::move(answer));
    }

private Q_SLOTS:
    void storeReadReplaceRemove()
    {
        FakeUserPresence presence;
        const PassphraseStore store(presence);
        const QString account = QStringLiteral("/home/ana/Notes/plan ✓.md.enc");

        QVERIFY(store.store(QStringLiteral("first pässphrase"), account));
        QCOMPARE(lookedUpByOthers(account), QStringLiteral("first pässphrase"));
        QCOMPARE(store.read(account), std::optional<QString>(QStringLiteral("first pässphrase")));
        QCOMPARE(presence.reasons, QStringList{QStringLiteral("Unlock this sorv.ane document")});

        // Storing again for the same path replaces the item rather than adding a second.
        QVERIFY(store.store(QStringLiteral("second"), account));
        QCOMPARE(store.read(account), std::optional<QString>(QStringLiteral("second")));

        // One item per file: another path has its own.
        const QString other = QStringLiteral("/home/ana/Notes/other.md.enc");
        QVERIFY(store.store(QStringLiteral("other"), other));
        QCOMPARE(store.read(account), std::optional<QString>(QStringLiteral("second")));

        QVERIFY(store.remove(account));
        QCOMPARE(store.read(account), std::nullopt);
        QCOMPARE(lookedUpByOthers(account), QString());
        QCOMPARE(store.read(other), std::optional<QString>(QStringLiteral("other")));
        QVERIFY(!store.remove(account));
    }

    void thePresenceCheckGuardsTheRead_data()
    {
        QTest::addColumn<UserPresence::Answer>("answer");
        QTest::addColumn<std::optional<QString>>("read");
        QTest::addColumn<PassphraseStore::ReadFailure>("failure");
        using F = PassphraseStore::ReadFailure;
        QTest::newRow("confirmed") << UserPresence::Answer::confirmed << std::optional<QString>(QStringLiteral("kept"))
                                   << F::none;
        QTest::newRow("cancelled") << UserPresence::Answer::cancelled << std::optional<QString>() << F::none;
        // A wrong login password is told apart from a cancel, so the user can hear of it.
        QTest::newRow("refused") << UserPresence::Answer::refused << std::optional<QString>() << F::presenceRefused;
    }

    void thePresenceCheckGuardsTheRead()
    {
        QFETCH(UserPresence::Answer, answer);
        QFETCH(std::optional<QString>, read);
        QFETCH(PassphraseStore::ReadFailure, failure);
        FakeUserPresence presence;
        const PassphraseStore store(presence);
        const QString account = QStringLiteral("/tmp/locked.md.enc");
        QVERIFY(store.store(QStringLiteral("kept"), account));

        presence.answer = answer;
        auto why = PassphraseStore::ReadFailure::keyring;
        QCOMPARE(store.read(account, &why), read);
        QCOMPARE(why, failure);
        QCOMPARE(presence.reasons.size(), 1);
        QVERIFY(store.remove(account));
    }

    // A keyring that must be unlocked (or made) first: the desktop is asked, and the
    // GUI thread goes on with its events while the prompt is up. Its timer answers the
    // prompt here; a call that held the thread would wait for that answer for ever.
    void aPromptDoesNotHoldTheWindow_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<SecretServicePeer::Keyring>("keyring");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("readUnlocked") << Operation::read << SecretServicePeer::Keyring::locked << false;
        QTest::newRow("readDismissed") << Operation::read << SecretServicePeer::Keyring::locked << true;
        QTest::newRow("storeUnlocked") << Operation::store << SecretServicePeer::Keyring::locked << false;
        QTest::newRow("storeKeyringMade") << Operation::store << SecretServicePeer::Keyring::missing << false;
        QTest::newRow("storeDismissed") << Operation::store << SecretServicePeer::Keyring::missing << true;
        // A locked keyring keeps its items from a removal until it is unlocked.
        QTest::newRow("removeUnlocked") << Operation::remove << SecretServicePeer::Keyring::locked << false;
    }
    void aPromptDoesNotHoldTheWindow()
    {
        QFETCH(Operation, operation);
        QFETCH(SecretServicePeer::Keyring, keyring);
        QFETCH(bool, dismissed);
        if (!onStandInBus())
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entries, one row each");
        SecretServicePeer *const standing = standIn(keyring, operation);
        QVERIFY(standing);
        SecretServicePeer &peer = *standing;
        FakeUserPresence presence;
        const PassphraseStore store(presence);

        const DesktopUser user(peer, dismissed);
        QCOMPARE(perform(store, operation), expected(operation, dismissed));
        QCOMPARE(peer.items().size(), itemsAfter(operation, !dismissed));
        QVERIFY(user.turns > 0);
        QCOMPARE(peer.promptsShown(), 1);
        QCOMPARE(peer.promptsPending(), 0);
    }

    // The launch asks the desktop once, whoever asks first (here, as a sign-in does).
    // A passphrase call made while that prompt is up waits for its answer; one made
    // after it was dismissed fails as a locked keyring does, without a second prompt.
    void theLaunchAsksOnce_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<bool>("whileAsking");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("readAfterDismissal") << Operation::read << false << true;
        QTest::newRow("storeAfterDismissal") << Operation::store << false << true;
        QTest::newRow("removeAfterDismissal") << Operation::remove << false << true;
        QTest::newRow("readWhileAskingDismissed") << Operation::read << true << true;
        QTest::newRow("storeWhileAskingDismissed") << Operation::store << true << true;
        QTest::newRow("removeWhileAskingUnlocked") << Operation::remove << true << false;
    }
    void theLaunchAsksOnce()
    {
        QFETCH(Operation, operation);
        QFETCH(bool, whileAsking);
        QFETCH(bool, dismissed);
        if (!onStandInBus())
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entries, one row each");
        SecretServicePeer *const standing = standIn(SecretServicePeer::Keyring::locked, operation);
        QVERIFY(standing);
        SecretServicePeer &peer = *standing;
        FakeUserPresence presence;
        const PassphraseStore store(presence);

        auto asked = std::make_shared<std::optional<std::int32_t>>();
        askAsASignInDoes(asked);
        QTRY_COMPARE_WITH_TIMEOUT(peer.promptsShown(), 1, 30000);
        if (!whileAsking) {
            peer.answerPrompts(dismissed);
            QTRY_VERIFY_WITH_TIMEOUT(asked->has_value(), 30000);
        }
        // The user answers what is up now, and whatever comes up later.
        const DesktopUser user(peer, dismissed);
        QCOMPARE(perform(store, operation), expected(operation, dismissed));
        QCOMPARE(peer.items().size(), itemsAfter(operation, !dismissed));
        if (whileAsking)
            QVERIFY(user.turns > 0);
        QCOMPARE(peer.promptsShown(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(asked->has_value(), 30000);
        QCOMPARE(**asked == SecretServiceItems::success, !dismissed);
    }

    // A keyring slow to answer for its items (busy, or held by something else) never
    // holds the window: each call waits while the GUI thread goes on, and none is
    // given up on.
    void aBusyKeyringDoesNotHoldTheWindow_data()
    {
        QTest::addColumn<Operation>("operation");
        QTest::newRow("read") << Operation::read;
        QTest::newRow("store") << Operation::store;
        QTest::newRow("remove") << Operation::remove;
    }
    void aBusyKeyringDoesNotHoldTheWindow()
    {
        QFETCH(Operation, operation);
        if (!onStandInBus())
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entry");
        SecretServicePeer *const standing = standIn(SecretServicePeer::Keyring::unlocked, operation);
        QVERIFY(standing);
        SecretServicePeer &peer = *standing;
        FakeUserPresence presence;
        const PassphraseStore store(presence);
        QTest::failOnWarning(QRegularExpression(QStringLiteral("keyring could not")));

        int released = 0;
        QTimer keyring;
        connect(&keyring, &QTimer::timeout, &keyring, [&] {
            if (peer.itemCallsHeld() > 0) {
                ++released;
                peer.releaseItemCalls();
            }
        });
        keyring.start(10);
        peer.holdItemCalls(true);
        QCOMPARE(perform(store, operation), expected(operation, false));
        peer.holdItemCalls(false);
        QVERIFY(released > 0);
        QCOMPARE(peer.items().size(), itemsAfter(operation, true));
        QCOMPARE(peer.promptsShown(), 0);
    }

    // The launch's keyring check itself never holds the window: while the service is
    // slow to say whether the keyring is locked, the GUI thread goes on (its timer
    // answers the read here). A check that held the thread would give up on the read,
    // take the keyring for locked and spend the launch's one request on it, so the user
    // would not be asked when it really is locked later.
    void aSlowKeyringCheckDoesNotHoldTheWindow_data()
    {
        QTest::addColumn<SecretServicePeer::Keyring>("keyring");
        QTest::addColumn<bool>("askedFirst");
        QTest::newRow("unlocked") << SecretServicePeer::Keyring::unlocked << false;
        // Looked at again once the user unlocked it.
        QTest::newRow("lockedThenUnlocked") << SecretServicePeer::Keyring::locked << true;
    }
    void aSlowKeyringCheckDoesNotHoldTheWindow()
    {
        QFETCH(SecretServicePeer::Keyring, keyring);
        QFETCH(bool, askedFirst);
        if (!onStandInBus())
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entries, one row each");
        SecretServicePeer *const standing = standIn(keyring, Operation::read);
        QVERIFY(standing);
        SecretServicePeer &peer = *standing;
        const DesktopUser user(peer, false);

        auto asked = std::make_shared<std::optional<std::int32_t>>();
        bool releasedWhileAsking = false;
        QTimer window;
        connect(&window, &QTimer::timeout, &window, [&] {
            if (peer.keyringReadsHeld() > 0) {
                releasedWhileAsking = !asked->has_value();
                peer.holdKeyringReads(false);
            }
        });
        peer.holdKeyringReads(true);
        window.start(10);
        askAsASignInDoes(asked);
        QVERIFY(!asked->has_value());
        // Asked again while the first look is out: the same answer, no second prompt.
        auto alsoAsked = std::make_shared<std::optional<std::int32_t>>();
        askAsASignInDoes(alsoAsked);
        QTRY_VERIFY_WITH_TIMEOUT(asked->has_value() && alsoAsked->has_value(), 30000);
        QVERIFY(releasedWhileAsking);
        QCOMPARE(**asked, SecretServiceItems::success);
        QCOMPARE(**alsoAsked, SecretServiceItems::success);
        QCOMPARE(peer.promptsShown(), askedFirst ? 1 : 0);

        // Locked again later in the launch: the user is asked only if nobody was before.
        peer.reset(SecretServicePeer::Keyring::locked, peer.items());
        auto later = std::make_shared<std::optional<std::int32_t>>();
        askAsASignInDoes(later);
        QTRY_VERIFY_WITH_TIMEOUT(later->has_value(), 30000);
        QCOMPARE(**later, askedFirst ? SecretServiceItems::interactionNotAllowed : SecretServiceItems::success);
        QCOMPARE(peer.promptsShown(), askedFirst ? 0 : 1);
    }

    void noItemAsksNothing()
    {
        FakeUserPresence presence;
        const PassphraseStore store(presence);
        QCOMPARE(store.read(QStringLiteral("/nowhere/never-stored.md.enc")), std::nullopt);
        QVERIFY(presence.reasons.isEmpty());
    }
};

SORVANE_TEST_MAIN(tst_PassphraseStore)
#include "tst_PassphraseStore.moc"
