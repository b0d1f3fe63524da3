#pragma once

#include <QString>

#include <optional>

class UserPresence;

// Passphrases of encrypted documents in the Secret Service: one item per file,
// service "dev.tolvern.sorvane.encryption", account = the file's path as the save
// panel gave it. A stored passphrase is handed out only after the user-presence
// check; the keyring's own lock applies on top. A locked keyring (or none yet) is
// asked for through the launch's one request to the desktop, which the account's
// sign-in shares: once that was refused, calls fail at once without a prompt.
// Every call waits in a local event loop, as a modal dialog does, never in a blocking
// call: the windows keep painting while the keyring is slow or its prompt is up.
// GUI thread only.
class PassphraseStore
{
public:
    static constexpr const char *service = "dev.tolvern.sorvane.encryption";

    explicit PassphraseStore(UserPresence &presence);
    // The store of this process, checking through UserPresence::shared().
    static PassphraseStore shared();

    // Why read() gave no passphrase.
    enum class ReadFailure {
        // No item, the presence check was cancelled, or the bytes are not UTF-8.
        none,
        // An item is there but the keyring would not give it (locked and not unlocked,
        // or gone), or the keyring could not be asked at all (no Secret Service): then
        // any passphrase saved there is out of reach too.
        keyring,
        // The presence check was answered wrongly (the login password).
        presenceRefused,
    };

    // Replaces any item for this account; true when the new item was added.
    bool store(const QString &passphrase, const QString &account) const;
    // The stored passphrase after the presence check; nothing when there is no
    // item, the check is cancelled or refused, the keyring fails or the bytes are not
    // UTF-8; `failure` tells which. A keyring known to be of no use is not asked to
    // unlock, and then the presence check is not made either.
    std::optional<QString> read(const QString &account, ReadFailure *failure = nullptr) const;
    // Whether the keyring is of no use for the rest of this launch without a word
    // from the user: the launch's one unlock request was refused, or the keyring is
    // gone (SecretServiceItems::knownUnusable). Asks nobody.
    static bool isKnownUnusable();
    // True when an item was removed; a keyring that stays locked keeps it.
    bool remove(const QString &account) const;

private:
    UserPresence *m_presence;
};
