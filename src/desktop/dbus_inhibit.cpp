/*
 * Takes up to two independent locks and hands them out as one object whose destruction releases
 * them. hold asks the screen saver, then the login manager, and one success is enough; each
 * failure just leaves its field in the empty state that the destructor checks. The calls block, so
 * a slow service delays the caller by up to the time-out for each call.
 */
#include "desktop/dbus_inhibit.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

namespace zx {

namespace {

constexpr int kCallTimeoutMs = 1500;

// A bus connection: the shared one of the login, or a private one to a given address.
GDBusConnection* connect(GBusType type, const std::string& address) {
    // Either way the caller gets a reference to release, or null when the bus can't be reached.
    if (address.empty()) return g_bus_get_sync(type, nullptr, nullptr);
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// Owns what hold obtained: a connection reference with its cookie, and a descriptor.
class DbusRequest final : public KeepAwakeRequest {
public:
    // The screen saver binds the cookie to the connection that asked: the release goes through
    // the same one.
    GDBusConnection* session = nullptr;
    guint32 cookie = 0;
    // Kept apart from the cookie so that no cookie value has to mean "none".
    bool has_cookie = false;
    int sleep_fd = -1;

    ~DbusRequest() override {
        if (session && has_cookie) {
            GVariant* r =
                g_dbus_connection_call_sync(session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                            "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", cookie),
                                            nullptr, G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
            if (r) g_variant_unref(r);
        }
        if (session) g_object_unref(session);
        if (sleep_fd >= 0) ::close(sleep_fd);
    }
};

}  // namespace

std::unique_ptr<KeepAwakeRequest> DbusKeepAwake::hold(const std::string& application, const std::string& reason) {
    auto request = std::make_unique<DbusRequest>();
    if (GDBusConnection* session = connect(G_BUS_TYPE_SESSION, m_session_address)) {
        GVariant* r = g_dbus_connection_call_sync(
            session, "org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
            "Inhibit", g_variant_new("(ss)", application.c_str(), reason.c_str()), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr);
        if (r) {
            g_variant_get(r, "(u)", &request->cookie);
            request->has_cookie = true;
            g_variant_unref(r);
            // The reference moves into the request only together with a cookie; otherwise it is
            // released here, so the destructor never sees a connection without one.
            request->session = session;
        } else {
            g_object_unref(session);
        }
    }
    if (GDBusConnection* system = connect(G_BUS_TYPE_SYSTEM, m_system_address)) {
        GUnixFDList* fds = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
            system, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
            g_variant_new("(ssss)", "idle:sleep", application.c_str(), reason.c_str(), "block"), G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &fds, nullptr, nullptr);
        if (r && fds) {
            gint32 index = -1;
            g_variant_get(r, "(h)", &index);
            // g_unix_fd_list_get returns a duplicate, so releasing the list below leaves this
            // descriptor open, and with it the lock. On failure it gives -1, which counts as no
            // lock. The system connection isn't needed for the release and can go at once.
            request->sleep_fd = g_unix_fd_list_get(fds, index, nullptr);
        }
        if (r) g_variant_unref(r);
        if (fds) g_object_unref(fds);
        g_object_unref(system);
    }
    if (!request->has_cookie && request->sleep_fd < 0) return nullptr;
    return request;
}

}  // namespace zx
