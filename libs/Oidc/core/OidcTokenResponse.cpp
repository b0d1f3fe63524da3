/*
 * Builds token responses from endpoint parameters and renders, archives and restores them. The
 * field map splits the parameters into named fields and leftovers. create() screens the parameters
 * with refusesNumber before the constructor runs. fromArchive() rebuilds the request first, then
 * the fields. description() shows the three tokens only after OidcTokenUtilities::redact has
 * processed them.
 */
#include "OidcTokenResponse.h"

#include "OidcTokenUtilities.h"

#include <QJsonDocument>

namespace {
// An absent value prints as "(null)", so it stays distinct from an empty string, which prints as
// nothing between the quotes.
QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("(null)");
}
} // namespace

const OidcFieldMapping::Map &OidcTokenResponse::fieldMap()
{
    using T = OidcFieldMapping::Type;
    // Wire names are on the left and m_fields keys are on the right, and each accessor must ask
    // for the right-hand name. "expires_in" is the only entry typed Date and carrying a
    // conversion; every other entry is a String.
    static const OidcFieldMapping::Map map = {
        {QStringLiteral("access_token"), OidcFieldMapping(QStringLiteral("accessToken"), T::String)},
        {QStringLiteral("expires_in"), OidcFieldMapping(QStringLiteral("accessTokenExpirationDate"), T::Date,
                                                        OidcFieldMapping::dateSinceNowConversion)},
        {QStringLiteral("token_type"), OidcFieldMapping(QStringLiteral("tokenType"), T::String)},
        {QStringLiteral("id_token"), OidcFieldMapping(QStringLiteral("idToken"), T::String)},
        {QStringLiteral("refresh_token"), OidcFieldMapping(QStringLiteral("refreshToken"), T::String)},
        {QStringLiteral("scope"), OidcFieldMapping(QStringLiteral("scope"), T::String)},
    };
    return map;
}

OidcTokenResponse::OidcTokenResponse(const OidcTokenRequest &request, const QVariantMap &parameters)
    : m_request(request)
{
    // Nothing else in the constructor sets m_fields; it is handed to remainingParameters, and the
    // returned map becomes the additional parameters.
    m_additionalParameters = OidcFieldMapping::remainingParameters(fieldMap(), parameters, m_fields);
}

std::optional<OidcTokenResponse> OidcTokenResponse::create(const OidcTokenRequest &request,
                                                           const QVariantMap &parameters)
{
    if (OidcFieldMapping::refusesNumber(fieldMap(), parameters))
        return std::nullopt;
    return OidcTokenResponse(request, parameters);
}

std::optional<QString> OidcTokenResponse::string(const QString &field) const
{
    return OidcFieldMapping::stringField(m_fields, field);
}

std::optional<QDateTime> OidcTokenResponse::accessTokenExpirationDate() const
{
    return OidcFieldMapping::dateField(m_fields, QStringLiteral("accessTokenExpirationDate"));
}

QString OidcTokenResponse::description() const
{
    const std::optional<QDateTime> expiry = accessTokenExpirationDate();
    // All nine values go through a single multi-argument arg() call, which substitutes in one
    // pass, so a "%1" inside a token or the scope is left as it is rather than replaced again.
    return QStringLiteral("<OidcTokenResponse: 0x%1, accessToken: \"%2\", accessTokenExpirationDate: %3, tokenType: "
                          "%4, idToken: \"%5\", refreshToken: \"%6\", scope: \"%7\", additionalParameters: %8, "
                          "request: %9>")
        .arg(QString::number(quintptr(this), 16), text(OidcTokenUtilities::redact(accessToken())),
             expiry ? expiry->toString(Qt::ISODate) : QStringLiteral("(null)"), text(tokenType()),
             text(OidcTokenUtilities::redact(idToken())), text(OidcTokenUtilities::redact(refreshToken())),
             text(scope()),
             OidcFieldMapping::describe(m_additionalParameters),
             m_request.description());
}

QJsonObject OidcTokenResponse::archive() const
{
    return OidcFieldMapping::archiveResponse(m_request.archive(), fieldMap(), m_fields, m_additionalParameters);
}

std::optional<OidcTokenResponse> OidcTokenResponse::fromArchive(const QJsonObject &archive)
{
    const std::optional<OidcTokenRequest> request =
        OidcTokenRequest::fromArchive(archive.value(QStringLiteral("request")).toObject());
    if (!request)
        return std::nullopt;
    // Built directly with empty parameters, which bypasses create(); restoreResponse then writes
    // the private maps of this instance.
    OidcTokenResponse response(*request, {});
    OidcFieldMapping::restoreResponse(archive, fieldMap(), response.m_fields, response.m_additionalParameters);
    return response;
}
