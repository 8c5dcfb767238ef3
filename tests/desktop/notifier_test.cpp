// Notifications through libnotify against a fake notification server on a private D-Bus
// daemon. libnotify calls the server synchronously, so the fake runs its own main context on a
// thread of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop/notifier.h"

namespace {

constexpr const char* kServerXml = R"xml(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

class FakeNotificationServer {
public:
    FakeNotificationServer() {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_lock);
        m_cv.wait(lock, [this] { return m_ready; });
    }
    ~FakeNotificationServer() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        m_loop = g_main_loop_new(ctx, FALSE);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            g_getenv("DBUS_SESSION_BUS_ADDRESS"),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer data) {
                auto* self = static_cast<FakeNotificationServer*>(data);
                std::string m = method;
                if (m == "GetServerInformation") {
                    g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
                } else if (m == "GetCapabilities") {
                    const gchar* caps[] = {"body", nullptr};
                    g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
                } else if (m == "Notify") {
                    const gchar *summary = nullptr, *body = nullptr;
                    g_variant_get_child(params, 3, "&s", &summary);
                    g_variant_get_child(params, 4, "&s", &body);
                    {
                        std::lock_guard lock(self->m_lock);
                        self->m_notices.emplace_back(summary, body);
                    }
                    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
                } else {
                    g_dbus_method_invocation_return_value(inv, nullptr);
                }
            },
            nullptr, nullptr, {}};
        guint obj = g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", node->interfaces[0],
                                                      &vtable, this, nullptr, nullptr);
        guint own = g_bus_own_name_on_connection(
            conn, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<FakeNotificationServer*>(data);
                std::lock_guard lock(self->m_lock);
                self->m_ready = true;
                self->m_cv.notify_all();
            },
            nullptr, this, nullptr);
        g_main_loop_run(m_loop);
        g_bus_unown_name(own);
        g_dbus_connection_unregister_object(conn, obj);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_lock;  // guards m_ready and m_notices
    std::condition_variable m_cv;
    bool m_ready = false;
    std::vector<std::pair<std::string, std::string>> m_notices;
};

}  // namespace

TEST(Notifier, ServerDecidesPermissionAndReceivesTheNotice) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        zx::Notifier notifier;
        // No server on the bus yet.
        EXPECT_FALSE(notifier.permission_granted());
        EXPECT_FALSE(notifier.notify("Zephyrix", "x").ok());

        FakeNotificationServer server;
        EXPECT_TRUE(notifier.permission_granted());
        auto r = notifier.notify("Rappel programmé", "TF1 · Le journal");
        ASSERT_TRUE(r.ok()) << r.error();
        EXPECT_EQ(server.notices(),
                  (std::vector<std::pair<std::string, std::string>>{{"Rappel programmé", "TF1 · Le journal"}}));
    }
    g_test_dbus_stop(bus);
    g_object_unref(bus);
}
