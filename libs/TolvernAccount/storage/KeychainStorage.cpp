/*
 * Maps each storage operation onto the Secret Service item found by the attribute set that
 * attributes builds for a key. Statuses other than success become TolvernError::keychainFailure in
 * setData and ensureUsable, and nullopt in getData.
 */
#include "KeychainStorage.h"

#include "records/TolvernError.h"

KeychainStorage::KeychainStorage(const QString &appSlug, std::optional<QString> accessGroup,
                                 SecretServiceItems::Attributes extraAttributes)
    : m_service(QStringLiteral("com.tolvern.account.") + appSlug)
    , m_accessGroup(std::move(accessGroup))
    , m_extraAttributes(std::move(extraAttributes))
{
}

SecretServiceItems::Attributes KeychainStorage::attributes(const QString &key) const
{
    SecretServiceItems::Attributes result = m_extraAttributes;
    result.insert(QStringLiteral("service"), m_service);
    result.insert(QStringLiteral("account"), key);
    if (m_accessGroup)
        result.insert(QStringLiteral("access_group"), *m_accessGroup);
    return result;
}

void KeychainStorage::setData(const QByteArray &data, const QString &key)
{
    // The item label is the service, a slash and the key, for example
    // "com.tolvern.account.notes/tolvern_session".
    const std::int32_t status = SecretServiceItems::store(attributes(key), m_service + QLatin1Char('/') + key, data);
    if (status != SecretServiceItems::success)
        throw TolvernError::keychainFailure(status);
}

SecretServiceItems::Lookup KeychainStorage::lookup(const QString &key) const
{
    return SecretServiceItems::lookup(attributes(key));
}

std::optional<QByteArray> KeychainStorage::getData(const QString &key)
{
    const SecretServiceItems::Lookup found = lookup(key);
    // A missing item and an unreadable keyring both give nullopt here. lookup keeps the status for
    // callers that need to tell them apart.
    if (found.status != SecretServiceItems::success)
        return std::nullopt;
    return found.secret;
}

void KeychainStorage::deleteData(const QString &key)
{
    // The status of clear is not checked, so deleting never throws.
    SecretServiceItems::clear(attributes(key));
}

bool KeychainStorage::isLocked(const QString &key)
{
    // Locked means the lookup was refused because it needed interaction, not that the item is
    // missing.
    return lookup(key).status == SecretServiceItems::interactionNotAllowed;
}

QCoro::Task<void> KeychainStorage::ensureUsable()
{
    auto asking = SecretServiceItems::ensureUsable();
    const std::int32_t status = co_await std::move(asking);
    // Throws with the status the keyring returned once it could not be made usable.
    if (status != SecretServiceItems::success)
        throw TolvernError::keychainFailure(status);
}
