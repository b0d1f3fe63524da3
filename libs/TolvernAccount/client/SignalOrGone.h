#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <coroutine>
#include <memory>

// Awaits one signal of an object, or the object's deletion, whichever comes first. Qt
// deletes a reply with its network manager, and a timer with its owner, without the
// signal a coroutine waits for: awaiting the signal alone would leave the coroutine
// suspended for good and its frame lost. The result is false when the object went.
template <typename T, typename Signal>
class SignalOrGone
{
public:
    SignalOrGone(T *object, Signal signal) : m_state(std::make_shared<State>()), m_signal(signal)
    {
        m_state->object = object;
    }

    bool await_ready() const noexcept { return m_state->object.isNull(); }
    void await_suspend(std::coroutine_handle<> waiter)
    {
        // The connections hold the state, so the awaiter may be copied or gone by then.
        const auto resume = [state = m_state, waiter] {
            QObject::disconnect(state->fired);
            QObject::disconnect(state->gone);
            waiter.resume();
        };
        T *object = m_state->object.data();
        m_state->fired = QObject::connect(object, m_signal, object, resume);
        m_state->gone = QObject::connect(object, &QObject::destroyed, resume);
    }
    // A QPointer is cleared before the object's destroyed signal.
    bool await_resume() const noexcept { return !m_state->object.isNull(); }

private:
    struct State {
        QPointer<T> object;
        QMetaObject::Connection fired;
        QMetaObject::Connection gone;
    };
    std::shared_ptr<State> m_state;
    Signal m_signal;
};
