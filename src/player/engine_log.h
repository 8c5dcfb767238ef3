#pragma once
// The engine's log ("zephyrix-mpv.log" in the runtime folder), written by the program from the
// messages the engine hands over, rather than by libmpv itself: libmpv opens its log file
// without close-on-exec, so every child started after it (the overlay's web process) held the
// file, and it writes each stream address whole, with the provider's user name and password.
// Here the file is the owner's alone, close-on-exec, and each message is written with the
// login of every address replaced. The lines keep the engine's own form,
// "[   0.071][w][ffmpeg] text", which the failure watch reads back (log_parser.h).

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "player/mpv.h"
#include "util/result.h"

namespace zx {

// A provider login as a stream address carries it, in each form it may be written in.
struct StreamLogin {
    std::string username;
    std::string password;
};

// The logins that `address` carries: its path form ("/live/USER/PASS/1.ts", and the short
// "/USER/PASS/1"), its query ("username=USER&password=PASS") and its user part
// ("http://USER:PASS@host"), each as written and decoded. None for anything else.
std::vector<StreamLogin> stream_logins(std::string_view address);

// `text` with every login of `logins` replaced wherever it stands as a pair ("USER/PASS",
// "USER:PASS@"), then the provider's usual address forms masked (`player_log_redact_line`).
std::string engine_log_mask(std::string_view text, const std::vector<StreamLogin>& logins);

class EngineLog {
public:
    // Creates or empties the file at `path` (owner only, close-on-exec, never through a link).
    static Result<std::shared_ptr<EngineLog>> open(const std::filesystem::path& path);
    ~EngineLog();
    EngineLog(const EngineLog&) = delete;
    EngineLog& operator=(const EngineLog&) = delete;

    // Remembers the login of an address handed to the engine, before the engine gets it.
    void note_address(std::string_view address);
    // Appends the messages, one line each, masked. Called from the engine's log thread.
    void write(const std::vector<MpvLogLine>& lines);

private:
    explicit EngineLog(int fd) : m_fd(fd) {}
    int m_fd = -1;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    std::mutex m_lock;  // guards m_logins and the writes
    std::vector<StreamLogin> m_logins;
};

}  // namespace zx
