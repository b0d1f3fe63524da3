/*
 * Builds the OidcError values the client reports: general codes, resource-server errors, OAuth
 * error responses, HTTP status errors, network reply errors and state mismatches. OAuthError turns
 * a server's error object into a description and maps its "error" string to a numeric code through
 * OAuthErrorCode. Anything that is not an OAuth error response falls back to a general network
 * error. raiseException throws OidcException instead of returning an error, as the sessions do
 * when a redirect arrives after they finished.
 */
#include "OidcErrorUtilities.h"

#include "OidcTokenUtilities.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringDecoder>

namespace {
// Named in OAuthError's fallback description.
const QString errorResponseRFC = QStringLiteral("https://tools.ietf.org/html/rfc6749#section-5.2");

// How a non-string value of an error response reads in the description.
QString textOf(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String: return value.toString();
    // Booleans read as "1" or "0", not "true" or "false".
    case QJsonValue::Bool: return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    // Through QVariant, so 3.0 reads as "3" and 2.5 as "2.5".
    case QJsonValue::Double: return value.toVariant().toString();
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Null: return QStringLiteral("<null>");
    // OAuthError checks isUndefined before calling, so it never gets this empty text.
    case QJsonValue::Undefined: break;
    }
    return QString();
}
} // namespace

// The description stays unset when none is given.
OidcError OidcErrorUtilities::errorWithCode(int code, Underlying underlying, std::optional<QString> description)
{
    OidcError error;
    error.domain = OidcErrorDomain::general;
    error.code = code;
    error.underlyingError = std::move(underlying);
    error.localizedDescription = std::move(description);
    return error;
}

// Only these three domains carry a server error object that OAuthError reads.
bool OidcErrorUtilities::isOAuthErrorDomain(const QString &domain)
{
    return domain == OidcErrorDomain::oauthRegistration || domain == OidcErrorDomain::oauthAuthorization
        || domain == OidcErrorDomain::oauthToken;
}

// No description is set; the server's error object, when there is one, travels as it came.
OidcError OidcErrorUtilities::resourceServerAuthorizationError(int code, std::optional<QJsonObject> errorResponse,
                                                               Underlying underlying)
{
    OidcError error;
    error.domain = OidcErrorDomain::resourceServer;
    error.code = code;
    error.oauthErrorResponse = std::move(errorResponse);
    error.underlyingError = std::move(underlying);
    return error;
}

OidcError OidcErrorUtilities::OAuthError(const QString &domain, const QJsonObject &response, Underlying underlying)
{
    const QJsonValue errorValue = response.value(QStringLiteral("error"));
    // A non-OAuth domain, or an "error" that is missing or not a string, gives a general network
    // error carrying the underlying error's description when there is one; the response object is
    // dropped.
    if (!isOAuthErrorDomain(domain) || !errorValue.isString()) {
        const std::optional<QString> description =
            underlying ? std::optional<QString>(underlying->description()) : std::nullopt;
        return errorWithCode(OidcErrorCode::networkError, underlying, description);
    }
    // Example: error "invalid_grant", error_description "expired", error_uri "u" give
    // "invalid_grant: expired - u".
    QString description = errorValue.toString();
    const QJsonValue errorDescription = response.value(QStringLiteral("error_description"));
    if (!errorDescription.isUndefined())
        description += QStringLiteral(": ") + textOf(errorDescription);
    const QJsonValue errorURI = response.value(QStringLiteral("error_uri"));
    if (!errorURI.isUndefined()) {
        // The separator is skipped only when nothing came before, which takes an empty "error" and
        // no error_description.
        if (!description.isEmpty())
            description += QStringLiteral(" - ");
        description += textOf(errorURI);
    }
    // Reached only for an empty "error" with neither error_description nor error_uri, since either
    // one adds at least a separator.
    if (description.isEmpty())
        description = QStringLiteral("OAuth error: %1 - %2").arg(errorValue.toString(), errorResponseRFC);

    OidcError error;
    error.domain = domain;
    // The code comes from the "error" string alone.
    error.code = OAuthErrorCode(errorValue.toString());
    error.localizedDescription = description;
    // The whole server object is kept, including keys not read here.
    error.oauthErrorResponse = response;
    error.underlyingError = std::move(underlying);
    return error;
}

OidcError OidcErrorUtilities::HTTPError(int status, const std::optional<QByteArray> &body)
{
    OidcError error;
    error.domain = OidcErrorDomain::remoteHTTP;
    error.code = status;
    // An absent body, or one that is not valid UTF-8, leaves the description unset and the status
    // as the only detail.
    if (body) {
        // Stateless: a body that ends inside a character is no UTF-8 either.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder.decode(*body);
        if (!decoder.hasError())
            error.localizedDescription = text;
    }
    return error;
}

int OidcErrorUtilities::OAuthErrorCode(const QString &error)
{
    // Built once on first use; C++ makes this local static's initialization thread-safe.
    static const QHash<QString, int> codes = {
        {QStringLiteral("invalid_request"), OidcErrorCodeOAuth::invalidRequest},
        {QStringLiteral("unauthorized_client"), OidcErrorCodeOAuth::unauthorizedClient},
        {QStringLiteral("access_denied"), OidcErrorCodeOAuth::accessDenied},
        {QStringLiteral("unsupported_response_type"), OidcErrorCodeOAuth::unsupportedResponseType},
        {QStringLiteral("invalid_scope"), OidcErrorCodeOAuth::invalidScope},
        {QStringLiteral("server_error"), OidcErrorCodeOAuth::serverError},
        {QStringLiteral("temporarily_unavailable"), OidcErrorCodeOAuth::temporarilyUnavailable},
        {QStringLiteral("invalid_client"), OidcErrorCodeOAuth::invalidClient},
        {QStringLiteral("invalid_grant"), OidcErrorCodeOAuth::invalidGrant},
        {QStringLiteral("unsupported_grant_type"), OidcErrorCodeOAuth::unsupportedGrantType},
    };
    // Matching is exact and case-sensitive, so "Invalid_Grant" maps to the other code.
    return codes.value(error, OidcErrorCodeOAuth::other);
}

// Returned shared, to sit beneath another error; the code is the network layer's error number as
// given.
OidcErrorUtilities::Underlying OidcErrorUtilities::networkReplyError(int networkError, const QString &text)
{
    auto error = std::make_shared<OidcError>();
    error->domain = OidcErrorDomain::networkReply;
    error->code = networkError;
    error->localizedDescription = text;
    return error;
}

OidcError OidcErrorUtilities::stateMismatch(const std::optional<QString> &expected,
                                            const std::optional<QString> &received, const QVariantMap &parameters,
                                            const QString &responseDescription)
{
    // A copy, so the caller's map keeps its values; code and state are redacted only when present.
    QVariantMap shown = parameters;
    for (const QString &secret : {QStringLiteral("code"), QStringLiteral("state")}) {
        if (shown.contains(secret))
            shown.insert(secret, OidcTokenUtilities::redact(shown.value(secret).toString()));
    }
    OidcError mismatch;
    mismatch.domain = OidcErrorDomain::oauthAuthorization;
    mismatch.code = OidcErrorCodeOAuth::clientError;
    mismatch.oauthErrorResponse = QJsonObject::fromVariantMap(shown);
    // An absent expected or received state prints as "(null)".
    mismatch.localizedDescription = QStringLiteral("State mismatch, expecting %1 but got %2 in authorization response %3")
                                        .arg(OidcTokenUtilities::redact(expected).value_or(QStringLiteral("(null)")),
                                             OidcTokenUtilities::redact(received).value_or(QStringLiteral("(null)")),
                                             responseDescription);
    return mismatch;
}

void OidcErrorUtilities::raiseException(const QString &name)
{
    // The name doubles as the message.
    throw OidcException(name, name);
}

void OidcErrorUtilities::raiseException(const QString &name, const QString &message)
{
    throw OidcException(name, message);
}
