/*
 * Serves JSON requests from a Unix socket inside the GTK main loop. When the listening socket is
 * readable, on_ready() accepts one connection, checks the peer's user id, reads one line and
 * passes it to stall_watch() or handle(), which turn it into timer figures or calls on the shell.
 * The connection's descriptor travels along with the request and ends in reply(), which writes the
 * answer and closes it, so a request must be answered exactly once. start() registers the object's
 * raw pointer with the main loop, and the destructor withdraws it.
 */
#include "e2e/test_control.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <iostream>

#include "shell/gtk_shell.h"

namespace zx {

namespace {

// Takes ownership of `fd`: it is closed even when the peer left before the whole answer was sent.
void reply(int fd, const json& answer) {
    // The replace handler turns invalid UTF-8 into U+FFFD, where the default one would throw.
    // Without indentation dump() escapes line breaks inside strings, so the added one is the only
    // newline and marks the end.
    std::string line = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    size_t off = 0;
    while (off < line.size()) {
        // send() may take only part of the line, hence the offset. MSG_NOSIGNAL makes a vanished
        // peer an error here; otherwise SIGPIPE could end the program.
        ssize_t n = send(fd, line.data() + off, line.size() - off, MSG_NOSIGNAL);
        if (n <= 0) break;
        off += static_cast<size_t>(n);
    }
    close(fd);
}

json ok(json value) { return json{{"ok", true}, {"value", std::move(value)}}; }

// The web view that shows a window's page, or null.
WebKitWebView* web_view_in(GtkWidget* widget) {
    if (!widget) return nullptr;
    if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget)) return nullptr;
    WebKitWebView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    // Depth first, stopping at the first web view found.
    for (GList* l = children; l && !found; l = l->next) found = web_view_in(GTK_WIDGET(l->data));
    // Frees the list alone: the widgets in it still belong to their container.
    g_list_free(children);
    return found;
}

// Whether the engine hands over every frame of the page whole: its damage tracking is off.
bool hands_over_whole_frames(WebKitWebView* view) {
    if (!view) return false;
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Stays false when the engine lists no feature of that identifier, so true means the feature
    // exists and is disabled.
    bool whole = false;
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (g_strcmp0(webkit_feature_get_identifier(feature), "PropagateDamagingInformation") == 0)
            whole = !webkit_settings_get_feature_enabled(settings, feature);
    }
    webkit_feature_list_unref(features);
    return whole;
}
json fail(const std::string& error) { return json{{"ok", false}, {"error", error}}; }

// Returns the text before the first newline and drops what follows it. The caller keeps `fd` and
// still has to answer on it after an error.
Result<std::string> read_request(int fd) {
    std::string data;
    char buf[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The 2 s limit applies to each wait for more bytes, not to the whole request. The main
        // loop stands still meanwhile, as this runs inside its callback.
        if (poll(&p, 1, 2000) <= 0) return make_error("délai dépassé");
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return make_error("connexion fermée");
        data.append(buf, static_cast<size_t>(n));
        if (auto nl = data.find('\n'); nl != std::string::npos) return data.substr(0, nl);
        // Reached only while no newline has come: an unfinished line may grow to 1 MiB before it
        // is refused.
        if (data.size() > (1u << 20)) return make_error("requête trop longue");
    }
}

}  // namespace

// Static members match the plain function pointers GLib expects, and the struct is a friend of
// TestControl so that they can reach its private state.
struct TestControlCallbacks {
    static gboolean on_ready(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<TestControl*>(data);
        // The listening socket is non-blocking, so a connection gone before this call gives -1
        // instead of a stall. Further waiting connections keep the socket readable and bring the
        // callback back.
        int fd = accept4(self->m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        // Every path returns G_SOURCE_CONTINUE, since G_SOURCE_REMOVE would end the listening
        // after one bad request.
        if (fd < 0) return G_SOURCE_CONTINUE;
        ucred cred{};
        socklen_t len = sizeof cred;
        // The kernel supplies these credentials, not the peer. A connection from another user is
        // closed without an answer.
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
            close(fd);
            return G_SOURCE_CONTINUE;
        }
        auto line = read_request(fd);
        if (!line) {
            reply(fd, fail(line.error()));
            return G_SOURCE_CONTINUE;
        }
        auto parsed = parse_json_strict(*line);
        if (!parsed || !parsed->value.is_object()) {
            reply(fd, fail("requête invalide"));
            return G_SOURCE_CONTINUE;
        }
        // Handled apart from the other operations because it needs this object's counters, while
        // handle() is given only the shell.
        if (parsed->value.value("op", "") == "stall_watch") {
            stall_watch(*self, fd, parsed->value);
            return G_SOURCE_CONTINUE;
        }
        handle(*self->m_shell, fd, parsed->value);
        return G_SOURCE_CONTINUE;
    }

    // The main loop's longest task shows as the lateness of a timer that should fire every 10 ms.
    static constexpr int64_t kStallTickUs = 10'000;
    static gboolean on_stall_tick(gpointer data) {
        auto* self = static_cast<TestControl*>(data);
        const int64_t now = g_get_monotonic_time();
        // Two ticks 35 ms apart give 35,000 - 10,000 = 25,000 us of lateness. An early tick gives
        // a negative value, which cannot lower a maximum that starts from 0.
        self->m_stall_max_us = std::max(self->m_stall_max_us, now - self->m_stall_last_us - kStallTickUs);
        self->m_stall_last_us = now;
        ++self->m_stall_ticks;
        return G_SOURCE_CONTINUE;
    }
    static void stall_watch(TestControl& self, int fd, const json& req) {
        // A repeated start keeps the running timer, and the timer then runs until the destructor
        // removes it. The last-tick time is set first, or the first tick would measure from 0.
        if (req.value("start", false) && !self.m_stall_source) {
            self.m_stall_last_us = g_get_monotonic_time();
            self.m_stall_source = g_timeout_add(kStallTickUs / 1000, on_stall_tick, &self);
        }
        // Copied before the reset below, so each answer covers the time since the previous one.
        // The last-tick time is left alone: a stall spanning this request counts in the next
        // figures.
        const json figures{{"max_ms", static_cast<double>(self.m_stall_max_us) / 1000.0},
                           {"ticks", self.m_stall_ticks}};
        self.m_stall_max_us = 0;
        self.m_stall_ticks = 0;
        reply(fd, ok(figures));
    }

    static void handle(GtkShell& shell, int fd, const json& req) {
        std::string op = req.value("op", "");
        std::string window = req.value("window", "main");
        if (op == "eval") {
            // The answer is sent from the callback, so the connection stays open until the shell
            // reports a result. `fd` is captured by value because this frame may be gone by then.
            shell.evaluate(window, req.value("script", ""),
                           [fd](Result<json> r) { reply(fd, r ? ok(*r) : fail(r.error())); });
        } else if (op == "screenshot") {
            shell.snapshot(window, req.value("path", ""),
                           [fd](Result<void> r) { reply(fd, r ? ok(nullptr) : fail(r.error())); });
        } else if (op == "windows") {
            reply(fd, ok(shell.window_labels()));
        } else if (op == "window_state") {
            auto pos = shell.position(window);
            auto size = shell.size(window);
            // An unknown label ends here with an error, before the state queries below dereference
            // their results.
            if (!pos || !size) return reply(fd, fail("Fenêtre introuvable : " + window));
            auto title = shell.title(window);
            auto* native = static_cast<GtkWidget*>(shell.native_window(window));
            const bool decorated = native && gtk_window_get_decorated(GTK_WINDOW(native));
            reply(fd, ok(json{{"title", title ? *title : ""},
                              {"decorated", decorated},
                              {"whole_frames", hands_over_whole_frames(web_view_in(native))},
                              {"visible", *shell.is_visible(window)},
                              {"minimized", *shell.is_minimized(window)},
                              {"focused", *shell.is_focused(window)},
                              {"fullscreen", *shell.is_fullscreen(window)},
                              {"maximized", *shell.is_maximized(window)},
                              {"x", pos->x},
                              {"y", pos->y},
                              {"width", size->width},
                              {"height", size->height}}));
        } else if (op == "minimize") {
            auto r = shell.minimize(window);
            reply(fd, r ? ok(nullptr) : fail(r.error()));
        } else if (op == "close") {
            // As the window's close button: the close policy may refuse it.
            auto r = shell.close(window);
            reply(fd, r ? ok(nullptr) : fail(r.error()));
        } else if (op == "open_window") {
            // Stands in for the subsystem that opens the window in the program (the player's
            // overlay), so that tests can reach a window of that label.
            WindowConfig config;
            config.label = req.value("label", "");
            config.url = req.value("url", "index.html");
            config.title = config.label;
            config.width = req.value("width", 640);
            config.height = req.value("height", 360);
            auto r = shell.create_window(config);
            reply(fd, r ? ok(nullptr) : fail(r.error()));
        } else if (op == "pid") {
            // After a restart for an update, the harness follows the new process by its id.
            reply(fd, ok(static_cast<int>(getpid())));
        } else if (op == "quit") {
            // Answered before quitting, so that the caller has its reply before the shutdown
            // begins.
            reply(fd, ok(nullptr));
            shell.quit(req.value("code", 0));
        } else {
            reply(fd, fail("opération inconnue : " + op));
        }
    }
};

Result<std::unique_ptr<TestControl>> TestControl::start(GtkShell& shell, const std::string& socket_path) {
    // Owned from the start: each early return below destroys the object, which closes whatever
    // socket was opened. The heap address also stays the same when the pointer is moved to the
    // caller, as the main loop source requires.
    std::unique_ptr<TestControl> self(new TestControl());
    self->m_shell = &shell;
    self->m_path = socket_path;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // `>=` leaves room for the terminating zero: with Linux's 108-byte sun_path the longest
    // accepted path has 107 bytes.
    if (socket_path.size() >= sizeof addr.sun_path) return make_error("chemin de socket trop long");
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
    self->m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (self->m_fd < 0) return make_error(std::strerror(errno));
    // A socket file left by an earlier run would make bind() fail with "address in use".
    unlink(socket_path.c_str());
    if (bind(self->m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(self->m_fd, 8) != 0)
        return make_error(std::string("bind : ") + std::strerror(errno));
    chmod(socket_path.c_str(), 0600);
    struct stat st {};
    // Remembered so that the destructor can tell this socket file from one bound later at the same
    // path.
    if (stat(socket_path.c_str(), &st) == 0) self->m_inode = st.st_ino;
    self->m_source = g_unix_fd_add(self->m_fd, G_IO_IN, TestControlCallbacks::on_ready, self.get());
    return self;
}

TestControl::~TestControl() {
    // The sources go first: their callbacks hold a raw pointer to this object, and one of them
    // watches the descriptor closed below. An id of 0 means that none was added.
    if (m_source) g_source_remove(m_source);
    if (m_stall_source) g_source_remove(m_stall_source);
    if (m_fd >= 0) {
        close(m_fd);
        // A program restarted for an update binds the same path while this one still ends:
        // the path is removed only while it is still this socket.
        struct stat st {};
        if (stat(m_path.c_str(), &st) == 0 && st.st_ino == m_inode) unlink(m_path.c_str());
    }
}

}  // namespace zx
