/*
 * Runs each identity request through two gates and then sends it. An open circuit gets a made-up
 * 503 and an exhausted one-minute budget gets a made-up 429; otherwise `send` is awaited and, for
 * GET, retried with backoff. The budget is a list of request times pruned to the last 60 seconds
 * on each check. The circuit opens after a run of consecutive failures and turns half-open once
 * its time passes. The clock and sleep can be injected, so time can be driven from outside.
 */
#include "IdentityThrottle.h"

#include <QLocale>
#include <QRandomGenerator>
#include <QTimeZone>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <locale.h>

// A null clock or sleep falls back to the real UTC clock and the timer-based sleep.
IdentityThrottle::IdentityThrottle(IdentityThrottleOptions options, TolvernLogger logger, Clock clock, Sleep sleep)
    : m_options(options)
    , m_logger(std::move(logger))
    , m_clock(clock ? std::move(clock) : Clock(&IdentityThrottle::defaultClock))
    , m_sleep(sleep ? std::move(sleep) : Sleep(&IdentityThrottle::defaultSleep))
{
}

QDateTime IdentityThrottle::defaultClock()
{
    return QDateTime::currentDateTimeUtc();
}

QCoro::Task<void> IdentityThrottle::defaultSleep(double seconds, CancelToken cancel)
{
    // The negated comparison also returns at once for NaN.
    if (!(seconds > 0))
        co_return;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    // Cancelling cuts the wait short; the flag then decides.
    if (CancelTokenState *state = cancel.state())
        QObject::connect(state, &CancelTokenState::wasCancelled, &timer, [&timer] { timer.start(0); });
    // Checked after connecting, so a cancel in between is not missed.
    cancel.throwIfCancelled();
    // Rounds up, so a wait of 0.0001 s still arms a 1 ms timer. Example: 1.5 s arms 1500 ms.
    timer.start(std::chrono::milliseconds(qint64(std::ceil(seconds * 1000.0))));
    // Named awaiters: GCC 12 destroys temporaries inside a co_await expression twice.
    auto timedOut = qCoro(&timer).waitForTimeout();
    co_await std::move(timedOut);
    // After a cancel the timer fires at 0 ms, and this throw is what ends the wait.
    cancel.throwIfCancelled();
}

IdentityThrottle::SendResult IdentityThrottle::shortCircuitResponse(const QUrl &url, int status,
                                                                    const QString &reason, double retryAfter)
{
    // Example: 2.3 becomes 3, and 0 or a negative value becomes 1.
    const qint64 retry = std::max<qint64>(1, qint64(std::ceil(retryAfter)));
    SendResult result;
    result.response.url = url;
    result.response.statusCode = status;
    result.response.httpVersion = QByteArrayLiteral("HTTP/1.1");
    result.response.headerFields = {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
                                    {QByteArrayLiteral("Retry-After"), QByteArray::number(retry)}};
    result.data = QByteArrayLiteral("{\"error\":\"client_throttled\",\"reason\":\"") + reason.toUtf8()
        + QByteArrayLiteral("\"}");
    return result;
}

void IdentityThrottle::log(TolvernLogLevel level, const QString &event, const TolvernLogFields &fields) const
{
    if (m_logger)
        m_logger(level, event, fields);
}

QCoro::Task<IdentityThrottle::SendResult> IdentityThrottle::run(QUrl url, QString method, Send send,
                                                                CancelToken cancel)
{
    // Only GET is retried, with case ignored, so "get" also qualifies.
    const bool isIdempotent = method.toUpper() == QLatin1String("GET");

    // circuitOpenRemaining may close an expired circuit and return 0, which lets this request
    // through half-open.
    if (const auto remaining = circuitOpenRemaining(); remaining && *remaining > 0) {
        log(TolvernLogLevel::warning, QStringLiteral("identity_throttle_circuit_open"),
            {{QStringLiteral("retry_after_s"), QString::number(qint64(*remaining))}});
        // The log truncates while the header rounds up: 12.7 s remaining logs 12 and sends
        // Retry-After 13.
        co_return shortCircuitResponse(url, 503, QStringLiteral("circuit_open"), *remaining);
    }
    // The circuit is checked first, so a request refused by an open circuit takes no budget slot.
    if (!tryConsumeBudget()) {
        log(TolvernLogLevel::warning, QStringLiteral("identity_throttle_budget_exhausted"),
            {{QStringLiteral("limit_per_min"), QString::number(m_options.maxRequestsPerMinute)}});
        co_return shortCircuitResponse(url, 429, QStringLiteral("budget_exhausted"), 5.0);
    }

    // attempt starts at 0, so with maxRetries 3 there are at most four sends.
    for (int attempt = 0;; ++attempt) {
        cancel.throwIfCancelled();

        // The outcome is captured in locals and acted on after the try block, because co_await
        // cannot appear inside a catch handler.
        std::optional<SendResult> result;
        std::exception_ptr failure;
        bool cancelled = false;
        try {
            auto sending = send();
            result = co_await std::move(sending);
        } catch (const CancellationError &) {
            // A cancelled send is not counted as a service failure.
            cancelled = true;
        } catch (...) {
            failure = std::current_exception();
        }
        if (cancelled)
            throw CancellationError();

        if (failure) {
            recordFailure();
            // A non-GET request, or the last permitted attempt, rethrows the send's own exception.
            if (!isIdempotent || attempt >= m_options.maxRetries)
                std::rethrow_exception(failure);
            // A retry after a thrown error spends no budget.
            auto sleeping = m_sleep(backoff(attempt), cancel);
            co_await std::move(sleeping);
            cancel.throwIfCancelled();
            continue;
        }

        const int status = result->response.statusCode;
        // Any 2xx clears the failure count and closes the circuit.
        if (status >= 200 && status <= 299) {
            m_consecutiveFailures = 0;
            m_circuitOpenUntil.reset();
            co_return std::move(*result);
        }
        // Statuses below 500 other than 429, such as 401 or 404, pass through and do not count as
        // failures.
        if (status != 429 && status < 500)
            co_return std::move(*result);

        recordFailure();
        // A 429 or 5xx that is not retried still counts as a failure and is handed back as the
        // real reply.
        if (!isIdempotent || attempt >= m_options.maxRetries)
            co_return std::move(*result);
        const std::optional<double> serverDelay = retryAfter(result->response);
        // Example with base 1: a Retry-After of 10 waits 10 s. Without the header, attempt 1 waits
        // 2 s plus up to 1 s of jitter.
        const double delay = serverDelay ? *serverDelay : backoff(attempt);
        log(status == 429 ? TolvernLogLevel::warning : TolvernLogLevel::info,
            QStringLiteral("identity_throttle_server_backoff"),
            {{QStringLiteral("status"), QString::number(status)}, {QStringLiteral("attempt"), QString::number(attempt)}});
        auto sleeping = m_sleep(delay, cancel);
        co_await std::move(sleeping);
        // Each retry after a server reply takes a budget slot; when none is left, the last real
        // reply is returned instead of a made-up 429.
        if (!tryConsumeBudget())
            co_return std::move(*result);
        cancel.throwIfCancelled();
    }
}

bool IdentityThrottle::tryConsumeBudget()
{
    const QDateTime now = m_clock();
    const QDateTime cutoff = now.addSecs(-60);
    qsizetype keepFrom = 0;
    // Times are appended in order, so stale entries form a prefix. At 12:01:30 the cutoff is
    // 12:00:30, and entries before it are dropped.
    while (keepFrom < m_recentRequestTimes.size() && m_recentRequestTimes.at(keepFrom) < cutoff)
        ++keepFrom;
    m_recentRequestTimes.remove(0, keepFrom);
    // With the default limit of 30, the 31st request inside a minute is refused.
    if (m_recentRequestTimes.size() >= m_options.maxRequestsPerMinute)
        return false;
    m_recentRequestTimes.append(now);
    return true;
}

void IdentityThrottle::recordFailure()
{
    ++m_consecutiveFailures;
    // Only the first trip sets the deadline; failures recorded while the circuit is open leave it
    // unchanged.
    if (m_consecutiveFailures >= m_options.circuitBreakerThreshold && !m_circuitOpenUntil) {
        m_circuitOpenUntil =
            m_clock().addMSecs(qint64(std::llround(m_options.circuitBreakerOpenDuration * 1000.0)));
        log(TolvernLogLevel::warning, QStringLiteral("identity_throttle_circuit_tripped"),
            {{QStringLiteral("failures"), QString::number(m_consecutiveFailures)}});
    }
}

std::optional<double> IdentityThrottle::circuitOpenRemaining()
{
    if (!m_circuitOpenUntil)
        return std::nullopt;
    // msecsTo turns negative once the deadline has passed.
    const double remaining = double(m_clock().msecsTo(*m_circuitOpenUntil)) / 1000.0;
    if (remaining > 0)
        return remaining;
    // Half-open: one more failure trips it again at once, a success resets the count.
    m_circuitOpenUntil.reset();
    // With the default threshold of 5 the count becomes 4, and the next failure makes it 5.
    m_consecutiveFailures = m_options.circuitBreakerThreshold - 1;
    return 0.0;
}

double IdentityThrottle::backoff(int attempt) const
{
    // Example with base 1: attempt 0 waits 1 to 1.5 s and attempt 2 waits 4 to 6 s, both capped at
    // maxBackoff.
    const double base = m_options.backoffBase * std::pow(2.0, attempt);
    const double jitter = QRandomGenerator::global()->generateDouble() * base * 0.5;
    return std::min(m_options.maxBackoff, base + jitter);
}

namespace {
// The whole text as a number, C locale whatever the process's locale is.
std::optional<double> parseNumber(const QByteArray &text)
{
    // Made once and reused, so a comma-decimal process locale cannot make "1.5" only partly parse.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(nullptr));
    if (text.isEmpty())
        return std::nullopt;
    char *end = nullptr;
    const double value = strtod_l(text.constData(), &end, cLocale);
    // Trailing text rejects the whole value, so "10s" is not read as 10.
    if (end != text.constData() + text.size())
        return std::nullopt;
    return value;
}

std::optional<QDateTime> httpDate(const QString &text)
{
    // The fixed format with the C locale accepts only the IMF-fixdate form, with English day and
    // month names.
    const QDateTime parsed =
        QLocale::c().toDateTime(text, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!parsed.isValid())
        return std::nullopt;
    // toDateTime yields a local time, so the wall-clock fields are rebuilt as UTC to match the GMT
    // text.
    return QDateTime(parsed.date(), parsed.time(), QTimeZone::utc());
}
} // namespace

std::optional<double> IdentityThrottle::retryAfter(const HTTPResponse &response) const
{
    const auto header = response.value(QByteArrayLiteral("Retry-After"));
    if (!header)
        return std::nullopt;
    const QByteArray text = header->trimmed();
    if (text.isEmpty())
        return std::nullopt;
    double seconds = 0;
    if (const auto number = parseNumber(text)) {
        // NaN says nothing about when to come back.
        if (std::isnan(*number))
            return std::nullopt;
        seconds = *number;
    } else if (const auto date = httpDate(QString::fromLatin1(text))) {
        // A date in the past gives a negative value, which the clamp raises to 0.
        seconds = double(m_clock().msecsTo(*date)) / 1000.0;
    } else {
        return std::nullopt;
    }
    // Example with the default maxBackoff: 900 waits 300, -5 waits 0, and "inf" waits 300.
    return std::clamp(seconds, 0.0, m_options.maxBackoff);
}
