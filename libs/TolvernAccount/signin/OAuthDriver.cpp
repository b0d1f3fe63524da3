/*
 * Runs the browser half of web sign-in as a coroutine fed by callbacks. present awaits the
 * discovery answer from discoverConfiguration; startAttempt then builds the request, opens it and
 * arms a timeout. The session callback hands the outcome to finishAuthorize, which completes the
 * attempt's OneShot that present is awaiting. The shared state is the current session, the current
 * attempt id and two counters: m_presentations decides whether a finished discovery may still open
 * its page, and m_currentAttempt decides whether a callback may clear the current session.
 */
#include "OAuthDriver.h"

#include "../../Oidc/core/OidcAuthorizationService.h"
#include "../../Oidc/desktop/OidcExternalUserAgentMac.h"

#include <QJsonObject>
#include <QTimer>

#include <coroutine>
#include <exception>

namespace {
const QString codeResponseType = QStringLiteral("code");

// One answer delivered by a callback to the coroutine waiting for it.
template<typename T>
struct OneShot {
    std::optional<T> value;
    std::exception_ptr error;
    // Stays empty when the answer arrives before anyone awaits it; await_ready then lets the
    // awaiter continue without suspending.
    std::coroutine_handle<> waiter;
    // This is set by the first succeed or fail, and later calls are ignored. So a timeout cancel
    // racing a redirect answers the awaiting coroutine only once.
    bool done = false;

    void succeed(T result)
    {
        if (done)
            return;
        value = std::move(result);
        complete();
    }
    void fail(const TolvernError &failure)
    {
        if (done)
            return;
        error = std::make_exception_ptr(failure);
        complete();
    }
    void complete()
    {
        done = true;
        // The waiter is cleared before resuming, so the handle is resumed at most once. The
        // awaiting coroutine runs synchronously inside whichever callback completed the shot.
        if (auto handle = std::exchange(waiter, {}))
            handle.resume();
    }
};

// Holds the OneShot by shared_ptr, so the answer outlives the callback that filled it until the
// coroutine reads it.
template<typename T>
struct OneShotAwaiter {
    std::shared_ptr<OneShot<T>> shot;
    bool await_ready() const { return shot->done; }
    void await_suspend(std::coroutine_handle<> handle) { shot->waiter = handle; }
    T await_resume()
    {
        // A failure is rethrown into the coroutine, so the caller of authorize sees the
        // TolvernError as an exception. A success is moved out, so it can be read only once.
        if (shot->error)
            std::rethrow_exception(shot->error);
        return std::move(*shot->value);
    }
};
} // namespace

// This state for one browser attempt is shared by present and the session callback, and weakly by
// the timeout.
struct OAuthDriver::Attempt {
    // Compared with m_currentAttempt, so a late callback from a replaced attempt does not clear
    // its successor's session.
    quint64 id = 0;
    std::optional<OidcAuthorizationRequest> request;
    std::optional<ProviderHint> provider;
    // Kept weak so the timeout does not keep the session alive; m_currentSession is the owning
    // reference.
    std::weak_ptr<OidcExternalUserAgentSession> session;
    // The callback deletes the timer and the driver owns it as parent, so the QPointer lets the
    // callback see whether it still exists.
    QPointer<QTimer> timeout;
    std::shared_ptr<OneShot<AuthorizationResult>> shot = std::make_shared<OneShot<AuthorizationResult>>();
};

// Because it derives from OneShot, the shared_ptr that discoverConfiguration returns converts
// directly into the awaiter's shared_ptr<OneShot<OidcServiceConfiguration>>.
struct OAuthDriver::Discovery : OneShot<OidcServiceConfiguration> {
};

std::optional<OAuthDriver::ProviderHint> OAuthDriver::providerHint(const QString &rawValue)
{
    // The match is exact. For example, "google" gives google, but "Google" or "google.com" gives
    // no hint.
    for (const ProviderHint hint : {ProviderHint::apple, ProviderHint::google, ProviderHint::email}) {
        if (OAuthDriver::rawValue(hint) == rawValue)
            return hint;
    }
    return std::nullopt;
}

QString OAuthDriver::rawValue(ProviderHint hint)
{
    switch (hint) {
    case ProviderHint::apple:
        return QStringLiteral("apple");
    case ProviderHint::google:
        return QStringLiteral("google");
    case ProviderHint::email:
        return QStringLiteral("email");
    }
    return {};
}

OAuthDriver::OAuthDriver(TolvernConfig config, QObject *parent)
    : QObject(parent)
    , m_config(std::move(config))
    , m_logger(m_config.logger())
{
}

OAuthDriver::~OAuthDriver()
{
    // The attempt's callback finds the driver gone and ends its caller as cancelled.
    if (const auto session = std::exchange(m_currentSession, {}))
        session->cancel();
}

QCoro::Task<OAuthDriver::AuthorizationResult> OAuthDriver::authorize(QObject *window,
                                                                     std::optional<ProviderHint> provider)
{
    return present(window, provider);
}

QCoro::Task<OAuthDriver::AuthorizationResult> OAuthDriver::authorizeViaSystemBrowser(std::optional<ProviderHint> provider)
{
    return present(nullptr, provider);
}

bool OAuthDriver::resume(const QUrl &url)
{
    // A finished session whose callback is still queued is no longer in flight.
    if (!m_currentSession || m_currentSession->isFinished())
        return false;
    return m_currentSession->resumeExternalUserAgentFlowWithURL(url);
}

bool OAuthDriver::cancelInFlight()
{
    // An attempt still discovering ends as cancelled instead of opening its page.
    ++m_presentations;
    // This returns false without a session, but the increment above has already made any
    // presentation still discovering give up when discovery finishes.
    if (!m_currentSession || m_currentSession->isFinished())
        return false;
    // Held: the cancel's callback may clear the record while the session is in its call.
    const std::shared_ptr<OidcExternalUserAgentSession> session = m_currentSession;
    session->cancel();
    return true;
}

OidcAuthorizationRequest::Parameters OAuthDriver::authorizationAdditionalParameters(const TolvernConfig &config,
                                                                                   std::optional<ProviderHint> provider)
{
    // Every request carries the three library parameters. A provider adds its raw value, and
    // Google also adds prompt=select_account, so a Google hint yields five parameters and no hint
    // yields three.
    OidcAuthorizationRequest::Parameters parameters{
        {QStringLiteral("tolvern_app_slug"), config.appSlug()},
        {QStringLiteral("tolvern_client_version"), config.clientVersion()},
        {QStringLiteral("tolvern_lib_version"), config.libVersion()},
    };
    if (provider) {
        parameters.insert(QStringLiteral("provider"), rawValue(*provider));
        if (*provider == ProviderHint::google)
            parameters.insert(QStringLiteral("prompt"), QStringLiteral("select_account"));
    }
    return parameters;
}

std::shared_ptr<OAuthDriver::Discovery> OAuthDriver::discoverConfiguration()
{
    // The shot is shared between the caller's awaiter and the callback, which may run after this
    // function returns.
    auto shot = std::make_shared<Discovery>();
    // The driver may be destroyed before discovery answers. The QPointer skips logging then, but
    // the shot is still completed, so the awaiting caller gets an answer.
    const QPointer<OAuthDriver> self(this);
    OidcAuthorizationService::discoverServiceConfigurationForIssuer(
        m_config.authorityURL(), [self, shot](std::optional<OidcServiceConfiguration> configuration,
                                              std::optional<OidcError> error) {
            // An error takes precedence even if a configuration came with it. Only a reply with
            // neither becomes discovery_empty.
            if (error) {
                if (self)
                    self->log(TolvernLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
                              oauthFailureFields(error, TolvernRedaction::Classification::transport, std::nullopt));
                shot->fail(map(*error));
            } else if (configuration) {
                shot->succeed(*configuration);
            } else {
                if (self)
                    self->log(TolvernLogLevel::warning, QStringLiteral("oauth_discovery_failed"),
                              {{QStringLiteral("class"), QStringLiteral("transport")}});
                shot->fail(TolvernError::authorizationFailed(QStringLiteral("discovery_empty")));
            }
        });
    return shot;
}

QCoro::Task<OAuthDriver::AuthorizationResult> OAuthDriver::present(QObject *window, std::optional<ProviderHint> provider)
{
    // Named awaiters: GCC 12 destroys temporaries inside a co_await expression twice.
    const QPointer<QObject> presentingWindow(window);
    // The number is taken before discovery starts, and any later present or cancelInFlight
    // increments the counter. For example, this presentation takes 3 and a cancel makes the
    // counter 4; after discovery, 4 != 3 marks this presentation as superseded.
    const quint64 presentation = ++m_presentations;
    OneShotAwaiter<OidcServiceConfiguration> discovery{discoverConfiguration()};
    // Created before suspending. Once the coroutine resumes, every access to the driver goes
    // through self.
    const QPointer<OAuthDriver> self(this);
    const OidcServiceConfiguration configuration = co_await discovery;
    // The driver may have gone while discovery ran, or a newer attempt begun: opening
    // this one now would cancel that one.
    if (!self || self->m_presentations != presentation)
        throw TolvernError::authorizationCancelled();
    // presentingWindow.data() is null if the window was destroyed during discovery, which sends
    // the request to the external user agent instead.
    const std::shared_ptr<Attempt> attempt = self->startAttempt(configuration, presentingWindow.data(), provider);
    OneShotAwaiter<AuthorizationResult> answer{attempt->shot};
    // Suspends until the session callback completes the attempt's OneShot. An exception from
    // startAttempt ends the task before this point.
    co_return co_await answer;
}

std::shared_ptr<OAuthDriver::Attempt> OAuthDriver::startAttempt(const OidcServiceConfiguration &configuration,
                                                                QObject *window, std::optional<ProviderHint> provider)
{
    // The attempt is kept alive by present and by the callback's capture, not by the driver.
    auto attempt = std::make_shared<Attempt>();
    attempt->provider = provider;
    attempt->request = OidcAuthorizationRequest::create(configuration, m_config.clientID(), m_config.scopes(),
                                                        m_config.redirectURI(), codeResponseType,
                                                        authorizationAdditionalParameters(m_config, provider));
    if (!attempt->request) {
        // Without state and PKCE the flow would be unprotected: nothing is opened.
        log(TolvernLogLevel::warning, QStringLiteral("oauth_authorize_failed"),
            oauthFailureFields(std::nullopt, TolvernRedaction::Classification::auth, provider));
        throw TolvernError::authorizationFailed(QStringLiteral("random_unavailable"));
    }

    // One browser attempt at a time: the earlier caller gets authorizationCancelled.
    if (const auto earlier = std::exchange(m_currentSession, {}))
        earlier->cancel();

    // Ids start at 1, so m_currentAttempt == 0 means no attempt is current. The id is set before
    // the request is presented, so a callback run during presentation already matches it.
    attempt->id = ++m_attempts;
    m_currentAttempt = attempt->id;
    // Parented to the driver, so the timer is destroyed with the driver if no callback deletes it
    // first.
    attempt->timeout = new QTimer(this);
    attempt->timeout->setSingleShot(true);
    // Cancels its own attempt only; a finished attempt's timer is gone with it.
    connect(attempt->timeout, &QTimer::timeout, this, [running = std::weak_ptr<Attempt>(attempt)] {
        if (const auto current = running.lock()) {
            if (const auto flow = current->session.lock())
                flow->cancel();
        }
    });

    const QPointer<OAuthDriver> self(this);
    // Captures the attempt by shared_ptr, so its shot and the request holding the verifier outlive
    // startAttempt.
    auto callback = [self, attempt](std::optional<OidcAuthorizationResponse> response, std::optional<OidcError> error) {
        if (attempt->timeout)
            attempt->timeout->deleteLater();
        // With the driver gone, the caller still gets an answer, reported as a cancel whatever the
        // session returned.
        if (!self) {
            attempt->shot->fail(TolvernError::authorizationCancelled());
            return;
        }
        // Only the attempt that is still current clears the driver's record. A replaced attempt's
        // late callback leaves its successor's session in place.
        if (self->m_currentAttempt == attempt->id) {
            self->m_currentSession.reset();
            self->m_currentAttempt = 0;
        }
        self->finishAuthorize(*attempt, response, error);
    };
    // A window gets the request presented through it. Without one, the request goes to a newly
    // made OidcExternalUserAgentMac.
    const std::shared_ptr<OidcAuthorizationSession> session =
        window ? OidcAuthorizationService::presentAuthorizationRequest(*attempt->request, window, std::move(callback))
               : OidcAuthorizationService::presentAuthorizationRequest(
                     *attempt->request, std::make_shared<OidcExternalUserAgentMac>(), std::move(callback));
    attempt->session = session;
    m_currentSession = session;
    // The timer starts only after the session is stored in attempt->session, where the timeout
    // lambda looks for it.
    attempt->timeout->start(m_timeout);
    return attempt;
}

void OAuthDriver::finishAuthorize(Attempt &attempt, const std::optional<OidcAuthorizationResponse> &response,
                                  const std::optional<OidcError> &error)
{
    if (error) {
        const TolvernError mapped = map(*error);
        // A cancel is logged at info level with the cancelled class; every other error is a
        // warning classed auth.
        const bool isCancel = mapped == TolvernError::authorizationCancelled();
        log(isCancel ? TolvernLogLevel::info : TolvernLogLevel::warning, QStringLiteral("oauth_authorize_failed"),
            oauthFailureFields(error,
                               isCancel ? TolvernRedaction::Classification::cancelled
                                        : TolvernRedaction::Classification::auth,
                               attempt.provider));
        attempt.shot->fail(mapped);
        return;
    }
    // A response without an authorization code is treated as a failure below, not as a success
    // with an empty code.
    if (response && response->authorizationCode()) {
        attempt.shot->succeed(
            AuthorizationResult{*response->authorizationCode(), attempt.request->codeVerifier(), response->state()});
        return;
    }
    log(TolvernLogLevel::warning, QStringLiteral("oauth_authorize_failed"),
        oauthFailureFields(std::nullopt, TolvernRedaction::Classification::auth, attempt.provider));
    attempt.shot->fail(TolvernError::authorizationFailed(QStringLiteral("empty_response")));
}

void OAuthDriver::log(TolvernLogLevel level, const QString &event, const TolvernLogFields &fields) const
{
    if (m_logger)
        m_logger(level, event, fields);
}

TolvernError OAuthDriver::map(const OidcError &error)
{
    // Only the general domain's user-cancel code counts as a cancel. The same code in another
    // domain becomes authorizationFailed.
    if (error.domain == OidcErrorDomain::general && error.code == OidcErrorCode::userCanceledAuthorizationFlow)
        return TolvernError::authorizationCancelled();
    TolvernError::Cause cause{error.domain, error.code, {}, {}};
    // Present only for an auth server's error reply. Keys missing from it read as empty strings
    // through QJsonValue::toString.
    if (error.oauthErrorResponse) {
        const QJsonObject &reply = *error.oauthErrorResponse;
        cause.serverError = reply.value(QStringLiteral("error")).toString();
        cause.serverDescription = reply.value(QStringLiteral("error_description")).toString();
    }
    return TolvernError::authorizationFailed(error.description(), std::move(cause));
}

OAuthDriver::FailureKind OAuthDriver::failureKind(const TolvernError &error)
{
    const std::optional<TolvernError::Cause> &cause = error.cause();
    // An error of another kind, or one carrying no cause, is other.
    if (error.kind() != TolvernError::Case::authorizationFailed || !cause)
        return FailureKind::other;
    if (cause->domain == OidcErrorDomain::oauthAuthorization)
        return FailureKind::serverReply;
    // For example, a network failure passed through map carries the general domain and
    // networkError, so it is unreachable. Other general codes fall through to other.
    if (cause->domain == OidcErrorDomain::general) {
        switch (cause->code) {
        case OidcErrorCode::networkError:
            return FailureKind::unreachable;
        case OidcErrorCode::safariOpenError:
        case OidcErrorCode::browserOpenError:
            return FailureKind::browserUnavailable;
        default:
            break;
        }
    }
    return FailureKind::other;
}

TolvernLogFields OAuthDriver::oauthFailureFields(const std::optional<OidcError> &error,
                                                 TolvernRedaction::Classification classification,
                                                 std::optional<ProviderHint> provider)
{
    // The class is always present. error_code is the decimal form of the client's numeric code.
    TolvernLogFields fields{{QStringLiteral("class"), TolvernRedaction::rawValue(classification)}};
    if (provider)
        fields.insert(QStringLiteral("provider"), rawValue(*provider));
    if (error) {
        fields.insert(QStringLiteral("error_domain"), error->domain);
        fields.insert(QStringLiteral("error_code"), QString::number(error->code));
    }
    return fields;
}
