/*
 * Converts the persisted session to JSON and back, and compares two sessions member by member. The
 * account is written through a nested writer and read back through TolvernAccount::fromJSON, so
 * its keys keep that record's own coding.
 */
#include "StoredSession.h"

#include "records/TolvernJSONValue.h"
#include "records/TolvernJSONWriter.h"

// Only refreshToken may be absent or null. Any other missing key throws keyNotFound, and members
// are read in this order, so the first failing key is the one reported.
StoredSession StoredSession::fromJSON(const TolvernJSONValue &json)
{
    StoredSession session;
    session.tvs = json.string(QStringLiteral("tvs"));
    session.refreshToken = json.optionalString(QStringLiteral("refreshToken"));
    session.expiresAt = json.date(QStringLiteral("expiresAt"));
    session.account = TolvernAccount::fromJSON(json.member(QStringLiteral("account")));
    session.appSlug = json.string(QStringLiteral("appSlug"));
    session.issuedAt = json.date(QStringLiteral("issuedAt"));
    return session;
}

void StoredSession::toJSON(TolvernJSONWriter &writer) const
{
    writer.add(QStringLiteral("tvs"), tvs);
    writer.add(QStringLiteral("refreshToken"), refreshToken);
    writer.add(QStringLiteral("expiresAt"), expiresAt);
    // The account's members are built in a separate writer and then added as a single value under
    // "account".
    TolvernJSONWriter nested;
    account.toJSON(nested);
    writer.add(QStringLiteral("account"), nested);
    writer.add(QStringLiteral("appSlug"), appSlug);
    writer.add(QStringLiteral("issuedAt"), issuedAt);
}

bool StoredSession::operator==(const StoredSession &other) const
{
    return tvs == other.tvs && refreshToken == other.refreshToken && expiresAt == other.expiresAt
        && account == other.account && appSlug == other.appSlug && issuedAt == other.issuedAt;
}
