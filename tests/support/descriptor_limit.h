#pragma once
// While one of these lives, the process has no free file descriptor: every open, socket or
// dup answers EMFILE, as when the program has run out of them. The soft limit is lowered to the
// lowest descriptor number still free (all those below are in use) and put back at the end.
// The superuser is bound by the soft limit as well, so this works as root and as a user. Keep
// its life short and start no other work in it: every thread of the process shares the limit.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace zx::test {

class NoFreeDescriptor {
public:
    NoFreeDescriptor() {
        // The error texts come from the system error category. Under UndefinedBehaviorSanitizer
        // the first call through it checks the object's dynamic type by probing memory through a
        // pipe, which needs two descriptors: it is made once here, while they are still free.
        (void)std::system_category().message(EMFILE);
        (void)std::generic_category().message(EMFILE);
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        const int lowest_free = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (lowest_free < 0) return;
        ::close(lowest_free);
        struct rlimit lowered = m_saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowest_free);
        m_active = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~NoFreeDescriptor() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

    // False when the limit could not be lowered (the test should then fail, not pass unseen).
    bool active() const { return m_active; }

private:
    struct rlimit m_saved {};
    bool m_active = false;
};

}  // namespace zx::test
