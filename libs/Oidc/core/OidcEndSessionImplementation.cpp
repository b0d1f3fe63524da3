#include "OidcEndSessionImplementation.h"

#include "OidcAuthorizationSession.h"
#include "OidcErrorUtilities.h"
#include "OidcLog.h"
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
    // As for sign-in: a redirect without this request's state is not this flow's.
    if (m_request.state() != candidate.state()) {
        qCInfo(lcOidc).noquote() << "Ignored a sign-out redirect without the pending request's state";
        return false;
    }
    dismissAndFinish(candidate, std::nullopt);
    return true;
}

