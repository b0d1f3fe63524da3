/*
 * Maps each sign-in provider to and from its raw string and reads one from JSON. rawValue holds
 * the table, and fromRawValue finds a case by comparing every case's raw value with the text in
 * turn.
 */
#include "TolvernProvider.h"

#include "records/TolvernJSONValue.h"

namespace TolvernProviders {

QString rawValue(TolvernProvider provider)
{
    switch (provider) {
    case TolvernProvider::password: return QStringLiteral("password");
    case TolvernProvider::emailLink: return QStringLiteral("email-link");
    case TolvernProvider::google: return QStringLiteral("google.com");
    case TolvernProvider::apple: return QStringLiteral("apple.com");
    case TolvernProvider::passkey: return QStringLiteral("passkey");
    }
    return QString();
}

std::optional<TolvernProvider> fromRawValue(const QString &raw)
{
    // The match is exact and case-sensitive. For example, "google.com" gives google, while
    // "google" or "Google.com" gives nullopt.
    for (TolvernProvider provider : allCases()) {
        if (rawValue(provider) == raw)
            return provider;
    }
    return std::nullopt;
}

QList<TolvernProvider> allCases()
{
    return {TolvernProvider::password, TolvernProvider::emailLink, TolvernProvider::google, TolvernProvider::apple,
            TolvernProvider::passkey};
}

TolvernProvider fromJSON(const TolvernJSONValue &json)
{
    // An unknown string is not mapped to any case; it is reported through corrupted with the
    // offending text appended.
    const QString raw = json.toString();
    if (auto provider = fromRawValue(raw))
        return *provider;
    json.corrupted(QStringLiteral("Cannot initialize TolvernProvider from invalid String value ") + raw);
}

} // namespace TolvernProviders
