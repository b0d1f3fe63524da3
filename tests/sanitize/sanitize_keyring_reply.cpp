// Asks a throwaway keyring for its state, stores an item and reads it back, as the
// account library does: the state comes from the D-Bus replies our code asks for itself
// (the default keyring's alias and whether it is locked), the item goes through libsecret,
// whose own kept replies are counted alongside.
#include "TestEnvironment.h"

#include "storage/SecretServiceItems.h"

#include <QApplication>
#include <QTest>

class tst_SanitizeKeyringReply : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsTheKeyringsState()
    {
        QCOMPARE(SecretServiceItems::keyringState(), SecretServiceItems::KeyringState::ready);
        const SecretServiceItems::Attributes attributes{{QStringLiteral("service"), QStringLiteral("com.tolvern.sanitize")},
                                                        {QStringLiteral("account"), QStringLiteral("reply")}};
        QCOMPARE(SecretServiceItems::store(attributes, QStringLiteral("sanitize"), "amber 7"),
                 SecretServiceItems::success);
        const SecretServiceItems::Lookup found = SecretServiceItems::lookup(attributes);
        QCOMPARE(found.status, SecretServiceItems::success);
        QCOMPARE(found.secret, QByteArray("amber 7"));
    }
};

SORVANE_TEST_MAIN(tst_SanitizeKeyringReply)
#include "sanitize_keyring_reply.moc"
