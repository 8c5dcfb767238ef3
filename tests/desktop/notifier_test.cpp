// Notifications through libnotify against a fake notification server on a private D-Bus
// daemon. libnotify calls the server synchronously, so the fake runs its own main context on a
// thread of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop/fake_bus_service.h"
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
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data) {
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
    }
    static constexpr GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

    std::mutex m_lock;  // guards m_notices
    std::vector<std::pair<std::string, std::string>> m_notices;
    // Last, so that it stops serving before the state its calls touch goes away.
    zx::test::FakeBusService m_service{g_getenv("DBUS_SESSION_BUS_ADDRESS"),
                                       "org.freedesktop.Notifications",
                                       "/org/freedesktop/Notifications",
                                       kServerXml,
                                       &kVtable,
                                       this};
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
