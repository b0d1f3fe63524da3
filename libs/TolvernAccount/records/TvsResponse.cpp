/*
 * Builds a TvsResponse from the identity service's JSON reply, key by key. Required members go
 * through string, boolean, date and member. Absent optional members stay nullopt, and the version
 * policy is parsed only when its member is present.
 */
#include "TvsResponse.h"

#include "records/TolvernJSONValue.h"

TvsResponse TvsResponse::fromJSON(const TolvernJSONValue &json)
{
    TvsResponse reply;
    reply.ok = json.boolean(QStringLiteral("ok"));
    reply.tvs = json.string(QStringLiteral("tvs"));
    reply.sessionToken = json.optionalString(QStringLiteral("session_token"));
    reply.refreshToken = json.optionalString(QStringLiteral("refresh_token"));
    reply.expiresIn = json.optionalInteger(QStringLiteral("expires_in"));
    reply.expiresAt = json.date(QStringLiteral("expires_at"));
    // The account id is parsed by its own fromJSON from the nested member, so its rules for bad
    // input apply here.
    reply.tolvernAccountId = TolvernAccountID::fromJSON(json.member(QStringLiteral("tolvern_account_id")));
    reply.email = json.string(QStringLiteral("email"));
    reply.appSlug = json.string(QStringLiteral("app_slug"));
    reply.platform = json.optionalString(QStringLiteral("platform"));
    reply.appDataToken = json.optionalString(QStringLiteral("app_data_token"));
    reply.appDataTokenExpiresAt = json.optionalDate(QStringLiteral("app_data_token_expires_at"));
    // Without a "tolvern_lib_version" member, libVersionPolicy stays nullopt rather than holding a
    // default policy.
    if (auto policy = json.optionalMember(QStringLiteral("tolvern_lib_version")))
        reply.libVersionPolicy = LibVersionPolicy::fromJSON(*policy);
    return reply;
}
