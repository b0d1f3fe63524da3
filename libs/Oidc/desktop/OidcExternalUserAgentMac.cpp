/*
 * Opens the authorization URL in a browser through process-wide hooks and tracks one flow at a
 * time. The hooks (a replacing opener, an application opener and a window raiser) live in file
 * statics guarded by one mutex. Each use copies a hook under the lock and calls it outside the
 * lock. presentExternalUserAgentRequest marks the flow in progress and remembers the session; a
 * failed open clears that state and fails the session. dismissExternalUserAgent clears the state
 * and raises the presenting window.
 */
#include "OidcExternalUserAgentMac.h"

#include "OidcErrorUtilities.h"

#include <QDesktopServices>
#include <QMutex>

namespace {
QMutex hooksMutex;
OidcExternalUserAgentMac::Opener replacedOpener;
OidcExternalUserAgentMac::Opener applicationOpener;
OidcExternalUserAgentMac::WindowRaiser windowRaiser;

bool openURL(const QUrl &url)
{
    OidcExternalUserAgentMac::Opener opener;
    {
        QMutexLocker lock(&hooksMutex);
        // Precedence is replacedOpener, then applicationOpener, then QDesktopServices::openUrl.
        opener = replacedOpener ? replacedOpener : applicationOpener;
    }
    // The opener is called outside the lock, so an opener that sets a hook does not block on the
    // same non-recursive mutex.
    return opener ? opener(url) : QDesktopServices::openUrl(url);
}
} // namespace

OidcExternalUserAgentMac::OidcExternalUserAgentMac() = default;

OidcExternalUserAgentMac::OidcExternalUserAgentMac(QObject *presentingWindow, bool prefersEphemeralSession)
    : m_prefersEphemeralSession(prefersEphemeralSession)
    , m_presentingWindow(presentingWindow)
{
}

void OidcExternalUserAgentMac::setOpener(Opener opener)
{
    QMutexLocker lock(&hooksMutex);
    replacedOpener = std::move(opener);
}

void OidcExternalUserAgentMac::setApplicationOpener(Opener opener)
{
    QMutexLocker lock(&hooksMutex);
    applicationOpener = std::move(opener);
}

void OidcExternalUserAgentMac::setWindowRaiser(WindowRaiser raiser)
{
    QMutexLocker lock(&hooksMutex);
    windowRaiser = std::move(raiser);
}

bool OidcExternalUserAgentMac::presentExternalUserAgentRequest(const OidcExternalUserAgentRequest &request,
                                                               OidcExternalUserAgentSession *session)
{
    // A second request while one flow is open is refused without touching the session it was
    // given.
    if (m_inProgress)
        return false;
    m_inProgress = true;
    m_session = session;
    if (!openURL(request.externalUserAgentRequestURL())) {
        // The session is copied to a local QPointer because cleanUp clears m_session. The failure
        // is reported after cleanUp, so a session that calls back into this agent finds
        // m_inProgress already false.
        QPointer<OidcExternalUserAgentSession> failing = m_session;
        cleanUp();
        if (failing)
            failing->failExternalUserAgentFlowWithError(OidcErrorUtilities::errorWithCode(
                OidcErrorCode::browserOpenError, nullptr, QStringLiteral("Unable to open the browser.")));
        return false;
    }
    return true;
}

// The animated flag is not used. The completion runs whether or not a flow was in progress, and
// the window is raised only when one was.
void OidcExternalUserAgentMac::dismissExternalUserAgent(bool, std::function<void()> completion)
{
    if (m_inProgress) {
        cleanUp();
        // The browser tab stays; what the user comes back to is the window.
        WindowRaiser raiser;
        {
            QMutexLocker lock(&hooksMutex);
            raiser = windowRaiser;
        }
        if (raiser && m_presentingWindow)
            raiser(m_presentingWindow);
    }
    if (completion)
        completion();
}

void OidcExternalUserAgentMac::cleanUp()
{
    m_session.clear();
    m_inProgress = false;
}
