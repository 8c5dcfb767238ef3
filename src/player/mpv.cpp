/*
 * Opens libmpv with dlopen on first use and wraps one client handle in a move-only object. Calls
 * go through a table of function pointers that `library()` fills once per process.
 * `MpvHandle::create` checks that the table is complete and that the API's major version is 2
 * before a handle exists, so the other methods need only test `m_handle`. `forward_log` adds a
 * weak client with a thread of its own, which ends on the engine's shutdown event. For that reason
 * `release` and `terminate` destroy the engine handle first and join the thread second.
 */
#include "player/mpv.h"

#include <dlfcn.h>
#include <mpv/client.h>

#include <thread>
#include <utility>

#include "util/utf8.h"

namespace zx {

namespace {

Error null_error() { return make_error("Null"); }

// The C API takes NUL-terminated strings, so a text with a NUL inside would be cut there silently:
// "pause", NUL, "x" would reach libmpv as "pause". The methods below refuse such a text instead.
bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// The engine's library is opened when it is first needed rather than linked: it brings about 120
// libraries of its own (decoders, audio and video outputs) that the window does not need to
// appear, and loading them before `main` cost about 100 ms and 24 MB of every start.
constexpr const char* kMpvLibrary = "libmpv.so.2";

// Each pointer takes its type from the declaration in mpv/client.h. `decltype` does not evaluate
// its operand, so naming the functions here creates no link-time reference to the library.
struct MpvLibrary {
    decltype(&::mpv_client_api_version) client_api_version = nullptr;
    decltype(&::mpv_create) create = nullptr;
    decltype(&::mpv_destroy) destroy = nullptr;
    decltype(&::mpv_terminate_destroy) terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) set_option_string = nullptr;
    decltype(&::mpv_initialize) initialize = nullptr;
    decltype(&::mpv_request_event) request_event = nullptr;
    decltype(&::mpv_wait_event) wait_event = nullptr;
    decltype(&::mpv_get_property) get_property = nullptr;
    decltype(&::mpv_set_property) set_property = nullptr;
    decltype(&::mpv_set_property_string) set_property_string = nullptr;
    decltype(&::mpv_command) command = nullptr;
    decltype(&::mpv_free) free = nullptr;
    decltype(&::mpv_create_weak_client) create_weak_client = nullptr;
    decltype(&::mpv_request_log_messages) request_log_messages = nullptr;
};

struct OpenedLibrary {
    MpvLibrary calls;
    std::string error;  // empty once every call was found
};

// `Fn` is deduced from the table's field and the untyped address is cast to it. Nothing checks
// that the name and the field belong together, so a mismatched pair would compile and then call
// the wrong function.
template <typename Fn>
bool find_call(void* library, const char* name, Fn& out) {
    out = reinterpret_cast<Fn>(dlsym(library, name));
    return out != nullptr;
}

OpenedLibrary open_library() {
    OpenedLibrary out;
    // Kept open for the life of the process: the engine's threads run its code until exit.
    void* library = dlopen(kMpvLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        // dlerror may return null, and building a std::string from null is undefined, so the
        // library's name stands in for the reason.
        const char* why = dlerror();
        out.error = std::string("LibraryMissing { ") + (why ? why : kMpvLibrary) + " }";
        return out;
    }
    MpvLibrary& c = out.calls;
    // The chain stops at the first symbol that is not found and leaves the later pointers null.
    // `mpv_library_load` turns that into an error before anything is called through the table.
    const bool found = find_call(library, "mpv_client_api_version", c.client_api_version) &&
                       find_call(library, "mpv_create", c.create) && find_call(library, "mpv_destroy", c.destroy) &&
                       find_call(library, "mpv_terminate_destroy", c.terminate_destroy) &&
                       find_call(library, "mpv_set_option_string", c.set_option_string) &&
                       find_call(library, "mpv_initialize", c.initialize) &&
                       find_call(library, "mpv_request_event", c.request_event) &&
                       find_call(library, "mpv_wait_event", c.wait_event) &&
                       find_call(library, "mpv_get_property", c.get_property) &&
                       find_call(library, "mpv_set_property", c.set_property) &&
                       find_call(library, "mpv_set_property_string", c.set_property_string) &&
                       find_call(library, "mpv_command", c.command) && find_call(library, "mpv_free", c.free) &&
                       find_call(library, "mpv_create_weak_client", c.create_weak_client) &&
                       find_call(library, "mpv_request_log_messages", c.request_log_messages);
    if (!found) out.error = std::string("LibraryMissing { ") + kMpvLibrary + " }";
    return out;
}

const OpenedLibrary& library() {
    // A function-local static is initialised once even when several threads arrive together; the
    // others wait for the first. A failure is kept too, so the library is not tried again in this
    // process.
    static const OpenedLibrary opened = open_library();
    return opened;
}

// Only called on a handle, which exists once the library was opened.
const MpvLibrary& mpv() { return library().calls; }

char level_letter(mpv_log_level level) {
    switch (level) {
    case MPV_LOG_LEVEL_FATAL:
        return 'f';
    case MPV_LOG_LEVEL_ERROR:
        return 'e';
    case MPV_LOG_LEVEL_WARN:
        return 'w';
    case MPV_LOG_LEVEL_INFO:
        return 'i';
    case MPV_LOG_LEVEL_V:
        return 'v';
    case MPV_LOG_LEVEL_DEBUG:
        return 'd';
    // Trace has no case of its own, so it shares 't' with any level not listed above.
    default:
        return 't';
    }
}

// Adds the log message `event` carries, if it is one, to `lines`.
void take_log_message(const mpv_event* event, std::vector<MpvLogLine>& lines) {
    if (!event || event->event_id != MPV_EVENT_LOG_MESSAGE || !event->data) return;
    const auto* m = static_cast<const mpv_event_log_message*>(event->data);
    // The line owns copies of the prefix and text, because libmpv keeps an event's data only until
    // the next `mpv_wait_event` on the same handle.
    MpvLogLine line;
    line.level = level_letter(m->log_level);
    line.prefix = m->prefix ? m->prefix : "";
    line.text = m->text ? m->text : "";
    while (!line.text.empty() && (line.text.back() == '\n' || line.text.back() == '\r')) line.text.pop_back();
    lines.push_back(std::move(line));
}

// Upper bound on the lines the log thread gathers before it calls the sink. Without it, a steady
// stream of messages could keep the thread collecting and never writing.
constexpr size_t kLogBatch = 256;

}  // namespace

// The weak client whose event queue holds only the engine's messages, and the thread that reads
// it. The thread destroys the client when the engine shuts down, which the engine waits for.
struct MpvLogPump {
    std::thread thread;
    // Blocks until the log thread has seen the shutdown event, so it has to run after the engine
    // handle was destroyed. Leaving out the join would end the program, since destroying a
    // joinable std::thread calls std::terminate.
    ~MpvLogPump() {
        if (thread.joinable()) thread.join();
    }
};

// Defined here, where MpvLogPump is a complete type, so that `delete` runs its destructor and with
// it the join.
void MpvLogPumpEnd::operator()(MpvLogPump* pump) const { delete pump; }

Result<void> mpv_library_load() {
    if (!library().error.empty()) return make_error(library().error);
    return {};
}

std::string mpv_error_text(int code) { return "Raw(" + std::to_string(code) + ")"; }

Result<MpvHandle> MpvHandle::create() {
    ZX_TRY_VOID(mpv_library_load());
    const unsigned long loaded = mpv().client_api_version();
    // The major version sits above the low 16 bits: 2.2 is 131074, and 131074 >> 16 is 2. The
    // minor version is not compared, so 2.0 or 2.5 passes as well.
    if ((loaded >> 16) != 2)
        return make_error("VersionMismatch { linked: " + std::to_string(kLinkedApiVersion) +
                          ", loaded: " + std::to_string(loaded) + " }");
    mpv_handle* handle = mpv().create();
    if (!handle) return null_error();
    return MpvHandle(handle);
}

// The source is left without a handle or log thread, so its destructor has nothing to destroy and
// its methods answer as for an empty handle.
MpvHandle::MpvHandle(MpvHandle&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr)),
      m_shut_down(std::exchange(other.m_shut_down, false)),
      m_log(std::move(other.m_log)) {}

MpvHandle& MpvHandle::operator=(MpvHandle&& other) noexcept {
    if (this != &other) {
        // What this object held goes first, including the join of its log thread, so an assignment
        // can block. The self-assignment test keeps this from destroying the very handle being
        // moved.
        release();
        m_handle = std::exchange(other.m_handle, nullptr);
        m_shut_down = std::exchange(other.m_shut_down, false);
        m_log = std::move(other.m_log);
    }
    return *this;
}

MpvHandle::~MpvHandle() { release(); }

void MpvHandle::release() {
    // The last strong handle shuts the engine down, which waits until the log's weak client is
    // destroyed by its thread: the thread has ended, or is about to, once this returns.
    if (m_handle) mpv().destroy(std::exchange(m_handle, nullptr));
    // Joins the thread through the deleter. Done before the destroy above, it would wait for a
    // shutdown that nothing had started yet.
    m_log.reset();
}

// Differs from `release` in that mpv_terminate_destroy brings the engine down even while other
// clients hold it. `m_handle` is null afterwards, so the destructor does not destroy it a second
// time.
void MpvHandle::terminate() {
    if (m_handle) mpv().terminate_destroy(std::exchange(m_handle, nullptr));
    m_log.reset();
}

Result<void> MpvHandle::request_log(std::string_view level) {
    if (!m_handle || holds_nul(level)) return null_error();
    // A string_view need not end in a NUL, so it is copied into a std::string; that temporary
    // lives until the call has returned. The property and option calls below do the same.
    int rc = mpv().request_log_messages(m_handle, std::string(level).c_str());
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::forward_log(std::string_view level, MpvLogSink sink) {
    // A second call gets the "Null" error too: `m_log` holds one thread, and replacing it would
    // join a thread that is still waiting for shutdown.
    if (!m_handle || m_log || holds_nul(level)) return null_error();
    mpv_handle* weak = mpv().create_weak_client(m_handle, "zx_log");
    if (!weak) return null_error();
    // Shutdown stays enabled because it ends the thread, and log messages because they are what it
    // reads. Other events are switched off so that they do not fill a queue where they would only
    // be dropped.
    for (int id = MPV_EVENT_SHUTDOWN + 1; id <= MPV_EVENT_HOOK; ++id)
        if (id != MPV_EVENT_LOG_MESSAGE) (void)mpv().request_event(weak, static_cast<mpv_event_id>(id), 0);
    // No thread owns the weak client yet, so a failure has to destroy it here.
    if (int rc = mpv().request_log_messages(weak, std::string(level).c_str()); rc < 0) {
        mpv().destroy(weak);
        return make_error(mpv_error_text(rc));
    }
    // What this handle kept until now (the options, the initialisation) goes first; a message of
    // the moment between the two requests may come twice rather than not at all.
    (void)mpv().request_log_messages(m_handle, "no");
    std::vector<MpvLogLine> early;
    for (;;) {
        // A timeout of 0 returns at once, with MPV_EVENT_NONE when the queue is empty, which ends
        // the loop. Other events taken here are dropped, but a shutdown is noted for
        // `has_shut_down`, which reads the same queue.
        const mpv_event* event = mpv().wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_SHUTDOWN) m_shut_down = true;
        take_log_message(event, early);
    }
    // Runs on the calling thread before the log thread starts, so the early lines come first and
    // the sink is not entered by both threads at once. It also has to precede the move of `sink`
    // below.
    if (!early.empty()) sink(early);
    std::unique_ptr<MpvLogPump, MpvLogPumpEnd> pump(new MpvLogPump());
    // The thread captures the weak client and the sink but not `this`, so the MpvHandle may be
    // moved while it runs.
    pump->thread = std::thread([weak, sink = std::move(sink)] {
        std::vector<MpvLogLine> lines;
        bool ended = false;
        while (!ended) {
            lines.clear();
            // Waits for one event, then takes what else is queued, so that a burst of messages
            // is one write.
            const mpv_event* event = mpv().wait_event(weak, -1);
            while (event && event->event_id != MPV_EVENT_NONE) {
                if (event->event_id == MPV_EVENT_SHUTDOWN) {
                    // Only the inner loop is left here: lines gathered before the shutdown event
                    // still go to the sink before the thread ends.
                    ended = true;
                    break;
                }
                take_log_message(event, lines);
                if (lines.size() >= kLogBatch) break;
                event = mpv().wait_event(weak, 0);
            }
            if (!lines.empty()) sink(lines);
        }
        mpv().destroy(weak);
    });
    m_log = std::move(pump);
    return {};
}

Result<void> MpvHandle::set_option(std::string_view name, std::string_view value, int* code) {
    if (!m_handle || holds_nul(name) || holds_nul(value)) return null_error();
    int rc = mpv().set_option_string(m_handle, std::string(name).c_str(), std::string(value).c_str());
    // Filled in on success too, but left untouched when the arguments were refused above, so a
    // caller that reads it should set it beforehand.
    if (code) *code = rc;
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::initialize() {
    if (!m_handle) return null_error();
    int rc = mpv().initialize(m_handle);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

// The range starts right after MPV_EVENT_SHUTDOWN, which therefore stays enabled. Log messages are
// switched off for this handle as well; the weak client of `forward_log` has its own settings and
// keeps receiving them.
void MpvHandle::keep_only_shutdown_event() {
    if (!m_handle) return;
    for (int id = MPV_EVENT_LOG_MESSAGE; id <= MPV_EVENT_HOOK; ++id)
        (void)mpv().request_event(m_handle, static_cast<mpv_event_id>(id), 0);
}

// Empties the queue without waiting and discards the other events. Once shutdown is seen,
// `m_shut_down` keeps the answer and later calls no longer touch the queue. An empty handle
// answers false.
bool MpvHandle::has_shut_down() {
    if (!m_handle) return false;
    while (!m_shut_down) {
        const mpv_event* event = mpv().wait_event(m_handle, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        if (event->event_id == MPV_EVENT_SHUTDOWN) m_shut_down = true;
    }
    return m_shut_down;
}

Result<std::string> MpvHandle::get_string(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    char* text = nullptr;
    int rc = mpv().get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_STRING, &text);
    if (rc < 0) return make_error(mpv_error_text(rc));
    // The text is copied before libmpv's allocation goes back through mpv_free, so the UTF-8 check
    // can return early without leaking it.
    std::string out = text ? text : "";
    mpv().free(text);
    if (utf8_first_invalid(out)) return make_error("InvalidUtf8");
    return out;
}

Result<bool> MpvHandle::get_flag(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    // MPV_FORMAT_FLAG reads and writes an int, so a bool's address would not do; `set_flag`
    // converts for the same reason.
    int flag = 0;
    int rc = mpv().get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_FLAG, &flag);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return flag != 0;
}

Result<int64_t> MpvHandle::get_int(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    int64_t value = 0;
    int rc = mpv().get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_INT64, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return value;
}

Result<double> MpvHandle::get_double(std::string_view name) {
    if (!m_handle || holds_nul(name)) return null_error();
    double value = 0;
    int rc = mpv().get_property(m_handle, std::string(name).c_str(), MPV_FORMAT_DOUBLE, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return value;
}

Result<void> MpvHandle::set_string(std::string_view name, std::string_view value) {
    if (!m_handle || holds_nul(name) || holds_nul(value)) return null_error();
    int rc = mpv().set_property_string(m_handle, std::string(name).c_str(), std::string(value).c_str());
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::set_flag(std::string_view name, bool value) {
    if (!m_handle || holds_nul(name)) return null_error();
    int flag = value ? 1 : 0;
    int rc = mpv().set_property(m_handle, std::string(name).c_str(), MPV_FORMAT_FLAG, &flag);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::set_double(std::string_view name, double value) {
    if (!m_handle || holds_nul(name)) return null_error();
    int rc = mpv().set_property(m_handle, std::string(name).c_str(), MPV_FORMAT_DOUBLE, &value);
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

Result<void> MpvHandle::command(const std::vector<std::string>& args) {
    if (!m_handle) return null_error();
    // Holds pointers into the strings of `args`, which outlive the call. The closing null tells
    // libmpv where the list ends: {"seek", "10"} becomes {"seek", "10", null}. Each argument is
    // passed whole, so spaces and quotes need no escaping, and one argument with a NUL refuses the
    // command before anything is sent.
    std::vector<const char*> argv;
    argv.reserve(args.size() + 1);
    for (const auto& a : args) {
        if (holds_nul(a)) return null_error();
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    int rc = mpv().command(m_handle, argv.data());
    if (rc < 0) return make_error(mpv_error_text(rc));
    return {};
}

}  // namespace zx
