#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <QCoro/QCoroTask>

#include <cstdint>

typedef struct _GError GError;

// Items of the desktop's Secret Service, found by their string attributes. The
// library's items may carry the attributes "service", "account", "access_group",
// "application_tag" and "key_class"; an item's secret is raw bytes.
//
// Every call answers a status in the numbering the library reports:
// 0 success, -25300 no such item, -25291 no Secret Service reachable, -25308 the
// keyring is locked, there is none yet, or unlocking it was refused, -25293 any other
// failure.
//
// Only ensureUsable() ever involves the user. The other calls answer without a prompt,
// from any thread: a lookup never unlocks (an item in a locked keyring answers -25308),
// a store goes only into a default keyring that is there and unlocked, and nothing
// makes a keyring. So nothing that runs by itself (start-up, a refresh, an event)
// waits on the desktop's keyring prompt.
//
// ensureUsable() asks the desktop at most once per process to unlock the default
// keyring, or to make one. After a call has failed while no Secret Service could be
// reached or the one there answered with errors, later calls look whether it is back
// before they go to it, so nothing retries in a tight loop.
namespace SecretServiceItems {

using Attributes = QMap<QString, QString>;

inline constexpr std::int32_t success = 0;
inline constexpr std::int32_t itemNotFound = -25300;
inline constexpr std::int32_t notAvailable = -25291;
inline constexpr std::int32_t interactionNotAllowed = -25308;
inline constexpr std::int32_t otherFailure = -25293;

// The default keyring as it is now, asked without the user and without starting a
// service.
enum class KeyringState {
    // There and unlocked: items can be read and stored.
    ready,
    // There, locked: its items can be found but not read.
    locked,
    // The Secret Service has no default keyring yet; making one asks for a password.
    noKeyring,
    noService,
    // The service answers with errors of its own.
    failing,
};
KeyringState keyringState();

// Creates the item in the default keyring, or replaces the one whose attributes are
// the same: one call. A keyring that is locked or not there yet refuses (-25308).
std::int32_t store(const Attributes &attributes, const QString &label, const QByteArray &secret);

struct Lookup
{
    std::int32_t status = itemNotFound;
    QByteArray secret;
};
// The secret of an item carrying at least these attributes. One that is there but
// locked answers interactionNotAllowed: reading it needs the user.
Lookup lookup(const Attributes &attributes);

// Removes every item carrying these attributes; itemNotFound when there was none. A
// locked keyring refuses (-25308): what it holds cannot be removed without the user.
std::int32_t clear(const Attributes &attributes);

// For an action the user asked for: answers success when items can be read and stored
// now, else the failure's status. When the keyring needs the user (locked, or none
// yet) and this process has not asked, asks the desktop to unlock it or make one, and
// waits for the answer without blocking: the request runs on this thread's GLib main
// context, which Qt's event loop runs, and the looks at the keyring's state run on a
// pool thread, so the windows go on meanwhile. A call made while the first look or the
// request is out waits for the same answer. Call it from a thread that runs an event
// loop (the GUI thread).
QCoro::Task<std::int32_t> ensureUsable();

// Whether ensureUsable() would fail now without asking the user: the process's one
// request was spent and the keyring is still not ready, or a call failed before and
// the Secret Service is still gone or failing. False while that is not known yet (a
// keyring this process may still ask to unlock, a service not tried). Asks nobody; a
// request that is out is waited for. Same threading as ensureUsable().
QCoro::Task<bool> knownUnusable();

// The status of a libsecret or D-Bus failure.
std::int32_t statusFor(const GError *error);

} // namespace SecretServiceItems
