/*
 * Receives the redirect that ends a logout flow. shouldHandleURL reuses the sign-in session's URL
 * matching against the request's post-logout redirect URL. resumeExternalUserAgentFlowWithURL then
 * finishes the flow, with the response when the state matches and with a state-mismatch error
 * otherwise.
 */
#include "OidcEndSessionImplementation.h"

#include "OidcAuthorizationSession.h"
#include "OidcErrorUtilities.h"
#include "OidcTokenUtilities.h"
#include "OidcURLQueryComponent.h"

#include <QCoreApplication>
#include <QJsonObject>

OidcEndSessionImplementation::OidcEndSessionImplementation(const OidcEndSessionRequest &request, QObject *parent)
    : OidcFlowSession(request, parent)
{
}

OidcEndSessionImplementation::~OidcEndSessionImplementation() = default;

OidcError OidcEndSessionImplementation::cancelError() const
{
    // Unlike the sign-in's cancel error, this one carries no description.
    return OidcErrorUtilities::errorWithCode(OidcErrorCode::userCanceledAuthorizationFlow);
}

bool OidcEndSessionImplementation::shouldHandleURL(const QUrl &url) const
{
    const std::optional<QUrl> redirect = m_request.postLogoutRedirectURL();
    return redirect && OidcAuthorizationSession::URLMatchesRedirectionURL(url, *redirect);
}

bool OidcEndSessionImplementation::resumeExternalUserAgentFlowWithURL(const QUrl &url)
{
    if (!shouldHandleURL(url))
        return false;
    if (isFinished()) {
        OidcErrorUtilities::raiseException(
            QStringLiteral("An OAuth redirect was sent to a OidcExternalUserAgentSession after it already completed."));
    }
    const QVariantMap parameters = OidcURLQueryComponent(url).dictionaryValue();
    const OidcEndSessionResponse candidate(m_request, parameters);
    // Unlike a sign-in, a sign-out reads no error from its redirect: another state
    // fails it with the client's own text, never with words the redirect brought.
    if (m_request.state() != candidate.state()) {
        // Unlike a sign-in, a wrong state ends the flow instead of leaving it waiting; the error's
        // copy of the parameters has code and state redacted.
        dismissAndFinish(std::nullopt, OidcErrorUtilities::stateMismatch(m_request.state(), candidate.state(),
                                                                         parameters, candidate.description()));
        return true;
    }
    dismissAndFinish(candidate, std::nullopt);
    return true;
}

