#pragma once
// End-to-end control, in the test program only (zephyrix-desktop-test, see test_main.cpp):
// when the variable ZX_TEST_CONTROL names a socket path, the program listens there for one JSON
// request per connection and answers one JSON line. Requests:
//   {"op":"eval","window":"main","script":"return document.title"}  (body of an async function)
//   {"op":"screenshot","window":"main","path":"/abs/file.png"}
//   {"op":"windows"}
//   {"op":"window_state","window":"main"}
//   {"op":"minimize","window":"main"}
//   {"op":"close","window":"main"}   (as the close button: the close policy may refuse it)
//   {"op":"open_window","label":"player-overlay","url":"overlay.html"}
//   {"op":"pid"}   (the process id: after a restart, the new program answers on the same path)
//   {"op":"stall_watch","start":true}  (a 10 ms main-loop timer starts recording its lateness)
//   {"op":"stall_watch"}   (the largest lateness so far in ms and the count of ticks; resets them)
//   {"op":"quit","code":0}
// Answers: {"ok":true,"value":...} or {"ok":false,"error":"..."}. Only peers of our own user id
// are served. docs/e2e.md describes the harness built on it.

#include <cstdint>
#include <memory>
#include <string>

#include "util/result.h"

namespace zx {

class GtkShell;

class TestControl {
public:
    // Starts listening at `socket_path` on the GTK main loop.
    static Result<std::unique_ptr<TestControl>> start(GtkShell& shell, const std::string& socket_path);
    ~TestControl();

private:
    TestControl() = default;
    GtkShell* m_shell = nullptr;
    std::string m_path;
    int m_fd = -1;
    unsigned long m_inode = 0;  // of the socket file this object bound
    unsigned m_source = 0;
    unsigned m_stall_source = 0;
    int64_t m_stall_last_us = 0;
    int64_t m_stall_max_us = 0;
    int64_t m_stall_ticks = 0;
    friend struct TestControlCallbacks;
};

}  // namespace zx
