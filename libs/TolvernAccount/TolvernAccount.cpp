/*
 * Converts an account to and from JSON and gives it equality and a hash. providers is optional: a
 * missing JSON key stays nullopt and an empty array stays an empty list. toJSON writes the key
 * only when providers holds a value, so a round trip keeps the difference between the two.
 */
#include "TolvernAccount.h"

#include "records/TolvernJSONValue.h"
#include "records/TolvernJSONWriter.h"

TolvernAccount TolvernAccount::fromJSON(const TolvernJSONValue &json)
{
    TolvernAccount account;
    account.tolvernAccountId = TolvernAccountID::fromJSON(json.member(QStringLiteral("tolvern_account_id")));
    account.emailPrimary = json.string(QStringLiteral("email_primary"));
    if (auto list = json.optionalMember(QStringLiteral("providers"))) {
        QList<TolvernProvider> providers;
        for (const TolvernJSONValue &element : list->elements())
            providers.append(TolvernProviders::fromJSON(element));
        account.providers = providers;
    }
    return account;
}

void TolvernAccount::toJSON(TolvernJSONWriter &writer) const
{
    writer.add(QStringLiteral("tolvern_account_id"), tolvernAccountId.raw);
    writer.add(QStringLiteral("email_primary"), emailPrimary);
    if (providers) {
        QStringList raw;
        for (TolvernProvider provider : *providers)
            raw.append(TolvernProviders::rawValue(provider));
        writer.add(QStringLiteral("providers"), raw);
    }
}

bool TolvernAccount::operator==(const TolvernAccount &other) const
{
    return tolvernAccountId == other.tolvernAccountId && emailPrimary == other.emailPrimary
        && providers == other.providers;
}

size_t qHash(const TolvernAccount &account, size_t seed)
{
    // has_value is mixed into the hash so that nullopt and an empty list hash differently,
    // matching operator==, which also tells them apart. The providers are then folded in order, so
    // two lists that differ only in order hash differently, just as they compare unequal.
    size_t hash = qHashMulti(seed, account.tolvernAccountId, account.emailPrimary, account.providers.has_value());
    if (account.providers) {
        for (TolvernProvider provider : *account.providers)
            hash = qHashMulti(hash, int(provider));
    }
    return hash;
}
