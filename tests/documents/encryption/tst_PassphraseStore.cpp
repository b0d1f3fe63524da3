#include "EncryptionDoubles.h"
#include "TestEnvironment.h"

#include "documents/encryption/PassphraseStore.h"

#include "SecretServicePeer.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QTimer>

Q_DECLARE_METATYPE(SecretServicePeer::Keyring)

// Runs inside a throwaway gnome-keyring (registered with KEYRING); the locked-keyring
// case runs by a CTest entry of its own, over a Secret Service stand-in.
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

    void refusedPresenceBlocksTheRead()
    {
        FakeUserPresence presence;
        const PassphraseStore store(presence);
        const QString account = QStringLiteral("/tmp/locked.md.enc");
        QVERIFY(store.store(QStringLiteral("kept"), account));

        presence.allow = false;
        QCOMPARE(store.read(account), std::nullopt);
        QCOMPARE(presence.reasons.size(), 1);
        presence.allow = true;
        QCOMPARE(store.read(account), std::optional<QString>(QStringLiteral("kept")));
    }

    // A keyring that must be unlocked (or made) first: the desktop is asked, and the
    // GUI thread goes on with its events while the prompt is up. Its timer answers the
    // prompt here; a store that held the thread would wait for that answer for ever.
    void aPromptDoesNotHoldTheWindow_data()
    {
        QTest::addColumn<bool>("reading");
        QTest::addColumn<SecretServicePeer::Keyring>("keyring");
        QTest::addColumn<bool>("dismissed");
        QTest::newRow("read, unlocked") << true << SecretServicePeer::Keyring::locked << false;
        QTest::newRow("read, dismissed") << true << SecretServicePeer::Keyring::locked << true;
        QTest::newRow("store, unlocked") << false << SecretServicePeer::Keyring::locked << false;
        QTest::newRow("store, a keyring made") << false << SecretServicePeer::Keyring::missing << false;
        QTest::newRow("store, dismissed") << false << SecretServicePeer::Keyring::missing << true;
    }
    void aPromptDoesNotHoldTheWindow()
    {
        if (qEnvironmentVariableIsEmpty("PASSPHRASE_KEYRING_PEER"))
            QSKIP("needs a bus of its own for the stand-in: run by its CTest entry");
        QFETCH(bool, reading);
        QFETCH(SecretServicePeer::Keyring, keyring);
        QFETCH(bool, dismissed);
        const QString account = QStringLiteral("/home/ana/Notes/plan.md.enc");
        QList<SecretServicePeer::Item> items;
        if (reading) {
            items.append({{{QStringLiteral("service"), QString::fromLatin1(PassphraseStore::service)},
                           {QStringLiteral("account"), account}},
                          QByteArray("kept")});
        }
        if (!m_peer) {
            m_peer = std::make_unique<SecretServicePeer>(keyring);
            QVERIFY(m_peer->start());
        }
        SecretServicePeer &peer = *m_peer;
        peer.reset(keyring, items);
        FakeUserPresence presence;
        const PassphraseStore store(presence);

        int turns = 0;
        QTimer user;
        connect(&user, &QTimer::timeout, &user, [&] {
            ++turns;
            if (peer.promptsPending() > 0)
                peer.answerPrompts(dismissed);
        });
        user.start(10);
        if (reading) {
            bool keyringFailed = false;
            QCOMPARE(store.read(account, &keyringFailed),
                     dismissed ? std::nullopt : std::optional<QString>(QStringLiteral("kept")));
            QCOMPARE(keyringFailed, dismissed);
        } else {
            QCOMPARE(store.store(QStringLiteral("new"), account), !dismissed);
            QCOMPARE(peer.items().size(), dismissed ? 0 : 1);
        }
        QVERIFY(turns > 0);
        QCOMPARE(peer.promptsShown(), 1);
        QCOMPARE(peer.promptsPending(), 0);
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
