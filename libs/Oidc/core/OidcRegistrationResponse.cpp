/*
 * Holds a client registration reply: typed fields filled through the field map, plus every
 * parameter no field took. create rejects a reply whose mapped number cannot become a date, while
 * the constructor accepts anything and leaves such values among the extras. archive and
 * fromArchive store and restore the record together with its request, and description prints it
 * with the client secret and registration access token redacted.
 */
#include "OidcRegistrationResponse.h"

#include "OidcTokenUtilities.h"

#include <QJsonDocument>

namespace {
// Absent values print as "(null)" in the description.
QString text(const std::optional<QString> &value)
{
    return value ? *value : QStringLiteral("(null)");
}

QString text(const std::optional<QDateTime> &value)
{
    return value ? value->toString(Qt::ISODate) : QStringLiteral("(null)");
}
} // namespace

const OidcFieldMapping::Map &OidcRegistrationResponse::fieldMap()
{
    using T = OidcFieldMapping::Type;
    // Built once; keys are wire names and each entry names the field it fills. Both dates count
    // seconds since 1970, and the registration client URI turns from a string into a QUrl.
    static const OidcFieldMapping::Map map = {
        {QStringLiteral("client_id"), OidcFieldMapping(QStringLiteral("clientID"), T::String)},
        {QStringLiteral("client_id_issued_at"), OidcFieldMapping(QStringLiteral("clientIDIssuedAt"), T::Date,
                                                                 OidcFieldMapping::dateEpochConversion)},
        {QStringLiteral("client_secret"), OidcFieldMapping(QStringLiteral("clientSecret"), T::String)},
        {QStringLiteral("client_secret_expires_at"), OidcFieldMapping(QStringLiteral("clientSecretExpiresAt"), T::Date,
                                                                      OidcFieldMapping::dateEpochConversion)},
        {QStringLiteral("registration_access_token"),
         OidcFieldMapping(QStringLiteral("registrationAccessToken"), T::String)},
        {QStringLiteral("registration_client_uri"), OidcFieldMapping(QStringLiteral("registrationClientURI"), T::URL,
                                                                     OidcFieldMapping::URLConversion)},
        {QStringLiteral("token_endpoint_auth_method"),
         OidcFieldMapping(QStringLiteral("tokenEndpointAuthenticationMethod"), T::String)},
    };
    return map;
}

OidcRegistrationResponse::OidcRegistrationResponse(const OidcRegistrationRequest &request,
                                                   const QVariantMap &parameters)
    : m_request(request)
{
    // No number is refused here; a date that cannot be converted stays a number among the extras.
    m_additionalParameters = OidcFieldMapping::remainingParameters(fieldMap(), parameters, m_fields);
}

std::optional<OidcRegistrationResponse> OidcRegistrationResponse::create(const OidcRegistrationRequest &request,
                                                                         const QVariantMap &parameters)
{
    // Example: a client_secret_expires_at of 1e15 seconds lies past the year 9999, so no response
    // is created.
    if (OidcFieldMapping::refusesNumber(fieldMap(), parameters))
        return std::nullopt;
    return OidcRegistrationResponse(request, parameters);
}

std::optional<QString> OidcRegistrationResponse::string(const QString &field) const
{
    // Looks up by field name, such as "clientID", not by wire name.
    return OidcFieldMapping::stringField(m_fields, field);
}

std::optional<QDateTime> OidcRegistrationResponse::date(const QString &field) const
{
    return OidcFieldMapping::dateField(m_fields, field);
}

std::optional<QUrl> OidcRegistrationResponse::registrationClientURI() const
{
    const QVariant value = m_fields.value(QStringLiteral("registrationClientURI"));
    // Present only when the reply or the archive held a string for registration_client_uri.
    return value.isValid() ? std::optional<QUrl>(value.toUrl()) : std::nullopt;
}

QString OidcRegistrationResponse::description() const
{
    const std::optional<QUrl> uri = registrationClientURI();
    // The pointer in hex tells instances apart; the secret and access token are redacted, while
    // the client ID and dates print in full.
    return QStringLiteral("<OidcRegistrationResponse: 0x%1, clientID: \"%2\", clientIDIssuedAt: %3, clientSecret: %4, "
                          "clientSecretExpiresAt: \"%5\", registrationAccessToken: \"%6\", registrationClientURI: "
                          "\"%7\", additionalParameters: %8, request: %9>")
        .arg(QString::number(quintptr(this), 16), text(clientID()), text(clientIDIssuedAt()),
             text(OidcTokenUtilities::redact(clientSecret())), text(clientSecretExpiresAt()),
             text(OidcTokenUtilities::redact(registrationAccessToken())),
             uri ? uri->toString(QUrl::FullyEncoded) : QStringLiteral("(null)"),
             OidcFieldMapping::describe(m_additionalParameters),
             m_request.description());
}

QJsonObject OidcRegistrationResponse::archive() const
{
    return OidcFieldMapping::archiveResponse(m_request.archive(), fieldMap(), m_fields, m_additionalParameters);
}

std::optional<OidcRegistrationResponse> OidcRegistrationResponse::fromArchive(const QJsonObject &archive)
{
    // A response whose request cannot be restored is not restored at all.
    const auto request = OidcRegistrationRequest::fromArchive(archive.value(QStringLiteral("request")).toObject());
    if (!request)
        return std::nullopt;
    // Empty parameters leave every field unset until the archive fills them.
    OidcRegistrationResponse response(*request, {});
    // No number check runs, unlike in create: decode already drops stored dates outside the
    // allowed years.
    OidcFieldMapping::restoreResponse(archive, fieldMap(), response.m_fields, response.m_additionalParameters);
    return response;
}
