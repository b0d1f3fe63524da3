#pragma once

#include <initializer_list>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// While it lives, the calling thread meets file permissions as any user does, root
// too: without it root reads and writes a file whatever its mode. The capabilities
// leave the thread's effective set only; they stay permitted and come back at the end.
// By default those that pass over read and write permissions; a test of ownership
// also takes CAP_CHOWN away.
class PermissionsObeyed
{
public:
    explicit PermissionsObeyed(std::initializer_list<int> capabilities = {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        for (const int capability : capabilities)
            reduced[capability / 32].effective &= ~(1u << (capability % 32));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~PermissionsObeyed()
    {
        if (m_dropped)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    PermissionsObeyed(const PermissionsObeyed &) = delete;
    PermissionsObeyed &operator=(const PermissionsObeyed &) = delete;
    // Whether permissions now hold for this thread (they always do for another user).
    bool obeyed() const { return m_dropped || ::geteuid() != 0; }

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};
