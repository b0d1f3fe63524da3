/*
 * Runs a loopback HTTPServer that waits for the browser's redirect and passes it to the current
 * authorization flow. startHTTPListener replaces any earlier server, applies the request limits
 * and the stall timeout, and records the base URL against which request targets are resolved.
 * didReceiveRequest answers each request with an HTML page: 400 when there is no live flow, and
 * 404 when the flow rejects the URL. On acceptance the flow is dropped, the listener stops, and
 * the browser gets the completion page or a 302 to the success URL, with the connection closed.
 */
#include "OidcRedirectHTTPHandler.h"

#include "OidcErrorUtilities.h"

const QString OidcRedirectHTTPHandler::serverErrorDomain = QStringLiteral("TCPServerErrorDomain");

namespace {
const QByteArray completePage = "<html><body>Authorization complete.<br> Return to the app.</body></html>";
const QByteArray notValidPage = "<html><body>Sign-in Error: Not a valid redirect.</body></html>";
const QByteArray noFlowPage = "<html><body>Sign-in Error: No <code>currentAuthorizationFlow</code> is set on the "
                              "<code>OidcRedirectHTTPHandler</code>. Cannot process redirect.</body></html>";
} // namespace

OidcRedirectHTTPHandler::OidcRedirectHTTPHandler(const std::optional<QUrl> &successURL, QObject *parent)
    : QObject(parent)
    , m_successURL(successURL)
{
}

OidcRedirectHTTPHandler::~OidcRedirectHTTPHandler()
{
    cancelHTTPListener();
}

std::optional<QUrl> OidcRedirectHTTPHandler::startHTTPListener(quint16 port, OidcError *error)
{
    // Starting again cancels first, so a flow that was still waiting on the previous listener
    // fails as cancelled.
    cancelHTTPListener();
    auto *server = new HTTPServer(this);
    server->setPort(port);
    server->setLimits({maxHeadBytes, maxBodyBytes, m_stallTimeoutMs});
    server->setDelegate(this);
    // A server that failed to start is never stored, so it is deleted at once; TCPServer::start
    // has already filled in the error.
    if (!server->start(error)) {
        delete server;
        return std::nullopt;
    }
    m_server = server;
    m_baseURL = QUrl(server->hasIPv4Socket() ? QStringLiteral("http://127.0.0.1:%1/").arg(server->port())
                                             : QStringLiteral("http://[::1]:%1/").arg(server->port()));
    return m_baseURL;
}

bool OidcRedirectHTTPHandler::isListening() const
{
    return m_server != nullptr;
}

void OidcRedirectHTTPHandler::stopHTTPListener()
{
    if (!m_server)
        return;
    // The delegate is cleared first, so connections that are still open stop calling back into
    // this handler.
    m_server->setDelegate(nullptr);
    m_server->stop();
    // Later: this may run inside one of its connections' calls.
    m_server->deleteLater();
    m_server = nullptr;
}

void OidcRedirectHTTPHandler::cancelHTTPListener()
{
    stopHTTPListener();
    // The flow is moved out before it is failed, so a failure callback that sets a new flow or
    // cancels again finds nothing here.
    const std::shared_ptr<OidcExternalUserAgentSession> flow = std::move(m_flow);
    m_flow.reset();
    if (flow && !flow->isFinished())
        flow->failExternalUserAgentFlowWithError(OidcErrorUtilities::errorWithCode(
            OidcErrorCode::programCanceledAuthorizationFlow, nullptr,
            QStringLiteral("The HTTP listener was cancelled programmatically.")));
}

void OidcRedirectHTTPHandler::didReceiveRequest(HTTPConnection *connection, HTTPServerRequest *request)
{
    Q_UNUSED(connection);
    const auto answer = [request](int status, const QByteArray &body, HTTPHeaders headers = {}) {
        headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/html; charset=utf-8")));
        HTTPResponseMessage response;
        response.status = status;
        response.headers = headers;
        response.body = body;
        request->setResponse(response);
    };
    // A finished flow is no flow: resuming it would be a caller error.
    if (!m_flow || m_flow->isFinished()) {
        answer(400, noFlowPage);
        return;
    }
    const QUrl url = m_baseURL.resolved(QUrl::fromEncoded(request->request().target));
    bool accepted = false;
    // A flow that throws OidcException is treated the same as one that rejects the URL.
    try {
        accepted = m_flow->resumeExternalUserAgentFlowWithURL(url);
    } catch (const OidcException &) {
        accepted = false;
    }
    if (!accepted) {
        answer(404, notValidPage);
        return;
    }
    // The flow is cleared before answering, so a later redirect on another open connection gets
    // the no-flow page.
    m_flow.reset();
    // Stop taking connections first; this one lives until its page is written.
    stopHTTPListener();
    if (m_successURL)
        answer(302, completePage, {{"Location", m_successURL->toEncoded()}, {"Connection", "close"}});
    else
        answer(200, completePage, {{"Connection", "close"}});
}
