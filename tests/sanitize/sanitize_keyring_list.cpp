// Stores a passphrase in a throwaway keyring and asks for it back: the read first
// searches the keyring, which hands over a GList of the items found.
#include "EncryptionDoubles.h"
#include "TestEnvironment.h"

#include "documents/encryption/PassphraseStore.h"

#include <QApplication>
#include <QTest>

class tst_SanitizeKeyringList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsAfterTheSearch()
    {
        FakeUserPresence presence;
        presence.answer = UserPresence::Answer::cancelled;
        const PassphraseStore store(presence);
        QVERIFY(store.store(QStringLiteral("tidal quartz 42"), QStringLiteral("/tmp/list.md.enc")));
        auto failure = PassphraseStore::ReadFailure::keyring;
        QCOMPARE(store.read(QStringLiteral("/tmp/list.md.enc"), &failure), std::nullopt);
        QCOMPARE(failure, PassphraseStore::ReadFailure::none);
        QCOMPARE(presence.reasons.size(), 1);
    }
};

SORVANE_TEST_MAIN(tst_SanitizeKeyringList)
#include "sanitize_keyring_list.moc"
