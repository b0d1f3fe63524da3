/*
 * Holds a registration endpoint's answer together with the request that produced it. Recognised
 * parameters are kept in m_fields under the names the accessors pass to string() and date(), such
 * as "clientID", and the rest go to m_additionalParameters. fieldMap() relates the parameter names
 * to those field names. Use create() to get the malformed-input check, because the constructor
 * takes the parameters as they come. archive() and fromArchive() turn a response, request
 * included, into JSON and back.
 */
#pragma once

#include "OidcFieldMapping.h"
#include "OidcRegistrationRequest.h"

#include <QDateTime>
#include <QVariantMap>

#include <optional>

// The registration endpoint's answer: the client identifier and, maybe, a secret.
class OidcRegistrationResponse
{
public:
    // Does none of the checking create() does.
    OidcRegistrationResponse(const OidcRegistrationRequest &request, const QVariantMap &parameters);
    // The response, or none when it is malformed: a number in it is no date at all.
    static std::optional<OidcRegistrationResponse> create(const OidcRegistrationRequest &request,
                                                          const QVariantMap &parameters);

    OidcRegistrationRequest request() const { return m_request; }
    std::optional<QString> clientID() const { return string(QStringLiteral("clientID")); }
    std::optional<QDateTime> clientIDIssuedAt() const { return date(QStringLiteral("clientIDIssuedAt")); }
    std::optional<QString> clientSecret() const { return string(QStringLiteral("clientSecret")); }
    std::optional<QDateTime> clientSecretExpiresAt() const { return date(QStringLiteral("clientSecretExpiresAt")); }
    std::optional<QString> registrationAccessToken() const { return string(QStringLiteral("registrationAccessToken")); }
    std::optional<QUrl> registrationClientURI() const;
    std::optional<QString> tokenEndpointAuthenticationMethod() const
    {
        return string(QStringLiteral("tokenEndpointAuthenticationMethod"));
    }
    QVariantMap additionalParameters() const { return m_additionalParameters; }

    // Secret and access token redacted.
    QString description() const;
    QJsonObject archive() const;
    static std::optional<OidcRegistrationResponse> fromArchive(const QJsonObject &archive);

    static const OidcFieldMapping::Map &fieldMap();

private:
    std::optional<QString> string(const QString &field) const;
    std::optional<QDateTime> date(const QString &field) const;

    OidcRegistrationRequest m_request;
    // Keyed by the names the accessors look up, for example "clientSecretExpiresAt", so an
    // accessor finds nothing if its key differs from the stored one.
    QVariantMap m_fields;
    QVariantMap m_additionalParameters;
};
