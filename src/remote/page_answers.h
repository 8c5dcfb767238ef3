#pragma once
// The outcomes that the main window's pages give back for the phone requests that wait for them.
// A route that relays a request the phone's user counts on later (a reminder, a scheduled
// recording) opens a request here, sends its id with the event, and waits for the page to say what
// became of it; the page's answer arrives through the "remote_answer" command on another thread.
//
// Threads: any; `m_lock` guards the requests still waiting and the next id.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace zx {

struct PageAnswer {
    bool ok = false;
    std::string reason;  // why the page refused ("no-notifications", "invalid", ...); empty when ok
    std::string detail;  // the refusing operation's own message, when it gave one
};

class PageAnswers {
public:
    // A new request waiting for its answer.
    uint64_t open();
    // Keeps the page's answer for the request `id`; false when no request waits under that id
    // (never opened, already answered and taken, or given up).
    bool give(uint64_t id, PageAnswer answer);
    // The answer of `id` once given; taking it ends the request.
    std::optional<PageAnswer> take(uint64_t id);
    // Gives up waiting for `id`: a late answer is refused.
    void close(uint64_t id);

private:
    std::mutex m_lock;
    uint64_t m_next = 1;
    std::unordered_map<uint64_t, std::optional<PageAnswer>> m_waiting;
};

}  // namespace zx
