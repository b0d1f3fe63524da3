#include "TokenRefresher.h"

#include <QPointer>

TokenRefresher::TokenRefresher(QObject *parent)
    : QObject(parent)
{
}

TokenRefresher::~TokenRefresher()
{
    // Callers still waiting end now, as requests whose client went away; the request
    // itself may end later and finds nobody here.
    m_closing = true;
    if (const std::shared_ptr<Flight> flight = std::exchange(m_inFlight, {}); flight && !flight->done) {
        flight->error = std::make_exception_ptr(TolvernError::networkUnavailable());
        finish(*flight);
    }
}

QCoro::Task<TvsResponse> TokenRefresher::refresh(QString token, Perform perform, OnRotated onRotated)
{
    // A caller resumed as the refresher goes away (or after) reads nothing of it.
    const QPointer<TokenRefresher> self(this);
    for (;;) {
        if (!self || m_closing)
            throw TolvernError::networkUnavailable();
        if (m_consumedTokens.contains(token) && m_lastResult)
            co_return *m_lastResult;
        if (m_inFlight) {
            const std::shared_ptr<Flight> flight = m_inFlight;
            // Named tasks: GCC 12 destroys temporaries inside a co_await expression twice.
            auto waiting = waitUntilDone(flight);
            co_await std::move(waiting);
            if (flight->token == token)
                co_return outcome(*flight);
            // Another token's refresh: look again now that it has ended.
            continue;
        }
        auto flight = std::make_shared<Flight>();
        flight->token = token;
        m_inFlight = flight;
        // Runs on its own: it ends, and is recorded, even when no caller waits any more.
        run(flight, std::move(perform), std::move(onRotated));
        auto waiting = waitUntilDone(flight);
        co_await std::move(waiting);
        co_return outcome(*flight);
    }
}

QCoro::Task<> TokenRefresher::run(std::shared_ptr<Flight> flight, Perform perform, OnRotated onRotated)
{
    QPointer<TokenRefresher> self(this);
    try {
        auto performing = perform();
        Rotation rotation = co_await std::move(performing);
        if (onRotated)
            onRotated(flight->token, rotation.response);
        flight->result = std::move(rotation.response);
        flight->rejection = std::move(rotation.rejection);
    } catch (...) {
        flight->error = std::current_exception();
    }
    if (self) {
        if (flight->result) {
            self->m_consumedTokens.insert(flight->token);
            self->m_lastResult = flight->result;
        }
        if (self->m_inFlight == flight)
            self->m_inFlight.reset();
    }
    finish(*flight);
    if (self)
        Q_EMIT self->refreshEnded();
}

QCoro::Task<> TokenRefresher::waitUntilDone(std::shared_ptr<Flight> flight)
{
    // Named, like the tasks above: GCC 12 would destroy a temporary awaiter twice.
    FlightEnd end{std::move(flight)};
    co_await end;
}

void TokenRefresher::finish(Flight &flight)
{
    flight.done = true;
    for (const std::coroutine_handle<> waiter : std::exchange(flight.waiters, {}))
        waiter.resume();
}

TvsResponse TokenRefresher::outcome(const Flight &flight)
{
    if (flight.error)
        std::rethrow_exception(flight.error);
    if (flight.rejection)
        throw *flight.rejection;
    return *flight.result;
}
