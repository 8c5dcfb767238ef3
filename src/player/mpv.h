#pragma once
// A move-only owner of one libmpv client handle, with the few calls the player makes: options
// before initialisation, typed property reads and writes, and commands. Every failure comes
// back as the engine error text the player's messages append after their prefix:
//   "Raw(<code>)"      an error code returned by libmpv (negative)
//   "Null"             no handle, or a text holding a NUL character
//   "VersionMismatch { linked: L, loaded: N }"   a client API that is not of major version 2
//   "InvalidUtf8"      a text read from libmpv that is not valid UTF-8
//   "LibraryMissing { why }"   the engine's library could not be opened
//
// The library is opened on first use (the first handle, or `mpv_library_load`), not at start.
//
// Not thread-safe by itself: the engine lock of the player guards every call.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct mpv_handle;

namespace zx {

// One message of the engine's log: its level as one letter (f, e, w, i, v, d, t), the module
// that wrote it ("cplayer", "ffmpeg", ...) and its text, without the final line break.
struct MpvLogLine {
    char level = 'i';
    std::string prefix;
    std::string text;
};
// Gets the engine's messages a few at a time, on a thread of its own.
using MpvLogSink = std::function<void(const std::vector<MpvLogLine>&)>;

struct MpvLogPump;
// Ends the log's thread (mpv.cpp), so that the handle's header needs no thread.
struct MpvLogPumpEnd {
    void operator()(MpvLogPump* pump) const;
};

class MpvHandle {
public:
    // The client API version this program is built for (2.2), as major × 65536 + minor.
    static constexpr unsigned long kLinkedApiVersion = (2ul << 16) | 2ul;

    // Checks the loaded library's client API version and creates an uninitialised handle.
    static Result<MpvHandle> create();

    MpvHandle() = default;
    MpvHandle(MpvHandle&& other) noexcept;
    MpvHandle& operator=(MpvHandle&& other) noexcept;
    MpvHandle(const MpvHandle&) = delete;
    MpvHandle& operator=(const MpvHandle&) = delete;
    // Destroys the handle (mpv_destroy): the last handle shuts the engine down.
    ~MpvHandle();

    explicit operator bool() const { return m_handle != nullptr; }

    // Before initialisation. The error is the engine's; `code` tells callers which one it was.
    Result<void> set_option(std::string_view name, std::string_view value, int* code = nullptr);
    Result<void> initialize();
    // Destroys a handle whose creation failed half-way (mpv_terminate_destroy).
    void terminate();

    // The engine's messages at `level` ("debug", ...) and above are kept from now on, before
    // initialisation too; `forward_log` hands them on.
    Result<void> request_log(std::string_view level);
    // After initialisation: every message kept so far and each later one go to `sink`, from a
    // thread that reads them through a weak client of the engine, so that nothing waits on the
    // engine lock and no message waits for a poll. The engine, not libmpv, writes no file: the
    // sink decides what is kept and where. Ends with the engine.
    Result<void> forward_log(std::string_view level, MpvLogSink sink);

    Result<std::string> get_string(std::string_view name);
    Result<bool> get_flag(std::string_view name);
    Result<int64_t> get_int(std::string_view name);
    Result<double> get_double(std::string_view name);
    Result<void> set_string(std::string_view name, std::string_view value);
    Result<void> set_flag(std::string_view name, bool value);
    Result<void> set_double(std::string_view name, double value);
    Result<void> command(const std::vector<std::string>& args);

    // Leaves only the engine's shutdown in this handle's event queue: nothing reads the others.
    void keep_only_shutdown_event();
    // True once the engine has shut down (its quit command ran): it answers some queries still,
    // yet plays nothing more. Reads the event queue, so one thread at a time.
    bool has_shut_down();

private:
    explicit MpvHandle(mpv_handle* handle) : m_handle(handle) {}
    // Destroys the handle, then waits for the log's thread, which ends with the engine.
    void release();
    mpv_handle* m_handle = nullptr;
    bool m_shut_down = false;
    std::unique_ptr<MpvLogPump, MpvLogPumpEnd> m_log;
};

// Opens the engine's library once for the process; later calls give the first one's answer.
// Thread-safe. The first handle calls it; calling it earlier moves that wait off the first play.
Result<void> mpv_library_load();

// The engine error text of a libmpv error code: "Raw(-5)".
std::string mpv_error_text(int code);

}  // namespace zx
