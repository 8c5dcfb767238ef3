#pragma once
// A child that keeps whatever it inherits, as a web process does, until it is destroyed. Once
// built, its program runs: the kernel lets the parent go on as soon as the child's new program is
// mapped, before it has closed the close-on-exec descriptors, and a child caught in that moment
// (a loaded machine can hold it there for a while) still holds them all. Its first line, written
// by the new program, says that moment is over.

#include <sys/types.h>

#include <string>
#include <vector>

namespace zx::test {

class InheritingChild {
public:
    InheritingChild();
    ~InheritingChild();
    InheritingChild(const InheritingChild&) = delete;
    InheritingChild& operator=(const InheritingChild&) = delete;

    bool started() const { return m_started; }
    // What the child's descriptors lead to ("/path/of/a/file", "socket:[123]", ...).
    std::vector<std::string> held() const;

private:
    pid_t m_pid = 0;
    bool m_started = false;
};

}  // namespace zx::test
