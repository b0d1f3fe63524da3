/*
 * Converts the identity service's library-version policy between JSON and the struct. fromJSON and
 * toJSON use the same five keys, so encoding a policy and decoding it again gives an equal value.
 */
#include "LibVersionPolicy.h"

#include "records/TolvernJSONValue.h"
#include "records/TolvernJSONWriter.h"

// Every key is read as optional, so an absent or null key leaves its member as nullopt. A present
// value of the wrong type still throws TolvernDecodingError.
LibVersionPolicy LibVersionPolicy::fromJSON(const TolvernJSONValue &json)
{
    LibVersionPolicy policy;
    policy.minVersion = json.optionalString(QStringLiteral("minVersion"));
    policy.currentVersion = json.optionalString(QStringLiteral("currentVersion"));
    policy.replacement = json.optionalString(QStringLiteral("replacement"));
    policy.reason = json.optionalString(QStringLiteral("reason"));
    policy.expires = json.optionalDate(QStringLiteral("expires"));
    return policy;
}

void LibVersionPolicy::toJSON(TolvernJSONWriter &writer) const
{
    writer.add(QStringLiteral("minVersion"), minVersion);
    writer.add(QStringLiteral("currentVersion"), currentVersion);
    writer.add(QStringLiteral("replacement"), replacement);
    writer.add(QStringLiteral("reason"), reason);
    writer.add(QStringLiteral("expires"), expires);
}

// Compares all five members, so two policies that leave the same keys absent are equal.
bool LibVersionPolicy::operator==(const LibVersionPolicy &other) const
{
    return minVersion == other.minVersion && currentVersion == other.currentVersion
        && replacement == other.replacement && reason == other.reason && expires == other.expires;
}
