#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <utility>

// Resumes the awaiting coroutine from the GUI thread's event queue, behind every
// piece of work queued before it. The state mappings the library's handlers queue
// must run before a sign-in or restore goes on, so that what follows reads the
// account they set.
//
// co_await answers whether the hop ran from the queue. When the application ends
// with it still queued (or is gone already), the coroutine resumes all the same,
// answered false, so that it can end at once: left waiting, its frame and all it
// holds would never be freed.
class QueuedHop
{
public:
    bool await_ready() const noexcept { return !QCoreApplication::instance(); }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), Resume(handle, &m_ran), Qt::QueuedConnection);
    }
    [[nodiscard]] bool await_resume() const noexcept { return m_ran; }

private:
    // Resumes once: from the queue, or when the queue drops it unrun.
    class Resume
    {
    public:
        Resume(std::coroutine_handle<> handle, bool *ran)
            : m_handle(handle)
            , m_ran(ran)
        {
        }
        Resume(Resume &&other) noexcept
            : m_handle(std::exchange(other.m_handle, {}))
            , m_ran(other.m_ran)
        {
        }
        Resume(const Resume &) = delete;
        Resume &operator=(const Resume &) = delete;
        Resume &operator=(Resume &&) = delete;
        ~Resume()
        {
            if (m_handle)
                std::exchange(m_handle, {}).resume();
        }
        void operator()()
        {
            *m_ran = true;
            std::exchange(m_handle, {}).resume();
        }

    private:
        std::coroutine_handle<> m_handle;
        bool *m_ran;
    };

    bool m_ran = false;
};
