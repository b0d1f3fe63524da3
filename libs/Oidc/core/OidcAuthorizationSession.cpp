/*
 * Receives the redirect that ends a sign-in flow and turns it into a response or an error.
 * shouldHandleURL decides whether a URL is aimed at the request's redirect URL through
 * URLMatchesRedirectionURL, which the end-session flow shares. resumeExternalUserAgentFlowWithURL
 * then checks the state and any issuer parameter before finishing through dismissAndFinish. A
 * matching redirect with another state returns false and leaves the flow waiting, so later
 * redirects can still end it, or a cancel.
 */
#include "OidcAuthorizationSession.h"

#include "OidcErrorUtilities.h"
#include "OidcLog.h"
#include "OidcTokenUtilities.h"
#include "OidcURLQueryComponent.h"

#include <QCoreApplication>
#include <QJsonObject>

namespace {
QString withoutTrailingSlash(const QString &text)
{
    return text.endsWith(QLatin1Char('/')) ? text.chopped(1) : text;
}

// Absent and present never match; two absent match.
template<typename T>
bool sameOptional(bool hasA, const T &a, bool hasB, const T &b)
{
    return hasA == hasB && (!hasA || a == b);
}
} // namespace

OidcAuthorizationSession::OidcAuthorizationSession(const OidcAuthorizationRequest &request, QObject *parent)
    : OidcFlowSession(request, parent)
{
}

OidcAuthorizationSession::~OidcAuthorizationSession() = default;

// A cancelled sign-in finishes with this general-domain error, which has no underlying error and a
// fixed description.
OidcError OidcAuthorizationSession::cancelError() const
{
    return OidcErrorUtilities::errorWithCode(OidcErrorCode::userCanceledAuthorizationFlow, nullptr,
                                             QStringLiteral("Authorization flow was cancelled."));
}

// A request without a redirect URL handles no URL, so every redirect makes resume return false.
bool OidcAuthorizationSession::shouldHandleURL(const QUrl &url) const
{
    const std::optional<QUrl> redirect = m_request.redirectURL();
    return redirect && URLMatchesRedirectionURL(url, *redirect);
}

bool OidcAuthorizationSession::URLMatchesRedirectionURL(const QUrl &url, const QUrl &redirectionURL)
{
    // Normalizing first resolves "." and ".." segments, so "/cb/../cb" and "/cb" compare equal.
    const QUrl a = url.adjusted(QUrl::NormalizePathSegments);
    const QUrl b = redirectionURL.adjusted(QUrl::NormalizePathSegments);
    // Only the scheme ignores case; every other part is compared exactly.
    if (a.scheme().compare(b.scheme(), Qt::CaseInsensitive) != 0)
        return false;
    // Null (or, for the path, empty) counts as absent, so a user name on one URL and none on the
    // other fails. Query and fragment are not compared, so a redirect carrying code and state
    // still matches the bare redirect URL. A port of -1 means none, so an explicit default port
    // does not match an omitted one.
    return sameOptional(!a.userName().isNull(), a.userName(), !b.userName().isNull(), b.userName())
        && sameOptional(!a.password().isNull(), a.password(), !b.password().isNull(), b.password())
        && sameOptional(!a.host(QUrl::FullyEncoded).isNull(), a.host(QUrl::FullyEncoded),
                        !b.host(QUrl::FullyEncoded).isNull(), b.host(QUrl::FullyEncoded))
        && a.port() == b.port()
        && sameOptional(!a.path().isEmpty(), a.path(), !b.path().isEmpty(), b.path());
}

bool OidcAuthorizationSession::resumeExternalUserAgentFlowWithURL(const QUrl &url)
{
    // A URL aimed elsewhere returns false without touching the session, even after it has
    // finished.
    if (!shouldHandleURL(url))
        return false;
    // raiseException throws, so a finished session handed a matching URL never returns from here.
    if (isFinished()) {
        OidcErrorUtilities::raiseException(
            QStringLiteral("An OAuth redirect was sent to a OidcExternalUserAgentSession after it already completed."));
    }
    const OidcURLQueryComponent query(url);
    const QVariantMap parameters = query.dictionaryValue();
    // Any "error" key, whatever its value, makes this an error reply.
    const bool isErrorReply = parameters.contains(QStringLiteral("error"));
    // Built for an error reply too, so its state can be checked below.
    const OidcAuthorizationResponse candidate(m_request, parameters);
    // Any page can hand the app a redirect. Only one that carries this request's state
    // may end the flow, an error reply as much as a code: one from an older attempt or
    // from a stranger is not this flow's, which goes on waiting for its own or a cancel.
    if (m_request.state() != candidate.state()) {
        // Only the kind of reply is logged, never the states.
        qCInfo(lcOidc).noquote() << "Ignored a redirect without the pending request's state:"
                                 << (isErrorReply ? "an error reply" : "a code reply");
        return false;
    }
    std::optional<OidcAuthorizationResponse> response;
    std::optional<OidcError> error;
    // The issuer check is skipped when the redirect has no "iss" or the configuration names no
    // issuer.
    const QVariant issuer = parameters.value(QStringLiteral("iss"));
    const std::optional<QUrl> expectedIssuer = m_request.configuration().issuer();
    // A redirect from another issuer carries an answer meant for someone else: drop it.
    if (issuer.isValid() && expectedIssuer
        && withoutTrailingSlash(issuer.toString())
            != withoutTrailingSlash(expectedIssuer->toString(QUrl::FullyEncoded))) {
        // Checked before the error reply, so a foreign issuer's error arrives as a validation
        // failure rather than with its own OAuth text.
        error = OidcErrorUtilities::errorWithCode(OidcErrorCode::idTokenFailedValidationError, nullptr,
                                                  QStringLiteral("Issuer mismatch"));
    } else if (isErrorReply) {
        // The whole parameter map becomes the OAuth error response that OAuthError reads.
        error = OidcErrorUtilities::OAuthError(OidcErrorDomain::oauthAuthorization,
                                               QJsonObject::fromVariantMap(parameters));
    } else {
        response = candidate;
    }
    // Exactly one of response and error is set on every path here.
    dismissAndFinish(response, error);
    return true;
}
