#include "AccountSessionStorage.h"

#include "storage/SecretServiceItems.h"

#include <mutex>

namespace {
std::mutex &currentMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::optional<TolvernAccountSession> &currentSession()
{
    static std::optional<TolvernAccountSession> session;
    return session;
}
} // namespace

std::optional<TolvernAccountSession> AccountSessionStorage::current()
{
    const std::lock_guard locker(currentMutex());
    return currentSession();
}

void AccountSessionStorage::setCurrent(std::optional<TolvernAccountSession> session)
{
    const std::lock_guard locker(currentMutex());
    currentSession() = std::move(session);
}

void AccountSessionStorage::clearLegacyKeychain()
{
    // Through the library's items, so a keyring that refused this launch is not asked
    // again; the older release's items are found by their two attributes alone.
    SecretServiceItems::clear({{QStringLiteral("service"), QString::fromLatin1(legacyService)},
                               {QStringLiteral("account"), QString::fromLatin1(legacyAccount)}});
}
