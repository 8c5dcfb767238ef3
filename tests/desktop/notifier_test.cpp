// Notifications through libnotify against a fake notification server on a private D-Bus
// daemon. libnotify calls the server synchronously, so the fake runs its own main context on a
// thread of its own.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "desktop/fake_notification_server.h"
#include "desktop/notifier.h"

TEST(Notifier, ServerDecidesPermissionAndReceivesTheNotice) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        zx::Notifier notifier;
        // No server on the bus yet.
        EXPECT_FALSE(notifier.permission_granted());
        EXPECT_FALSE(notifier.notify("Zephyrix", "x").ok());

        zx::test::FakeNotificationServer server(g_getenv("DBUS_SESSION_BUS_ADDRESS"));
        EXPECT_TRUE(notifier.permission_granted());
        // The body is markup for the servers that show it so: the provider's text arrives escaped.
        const std::vector<std::pair<std::string, std::string>> sent = {
            {"Rappel programmé", "TF1 · Le journal"},
            {"Rappel programmé", "<b>&</b> · Sport & <a href=\"http://x\">Co</a>"},
        };
        for (const auto& [title, body] : sent) {
            auto r = notifier.notify(title, body);
            ASSERT_TRUE(r.ok()) << r.error();
        }
        EXPECT_EQ(server.notices(),
                  (std::vector<std::pair<std::string, std::string>>{
                      {"Rappel programmé", "TF1 · Le journal"},
                      {"Rappel programmé",
                       "&lt;b&gt;&amp;&lt;/b&gt; · Sport &amp; &lt;a href=&quot;http://x&quot;&gt;Co&lt;/a&gt;"},
                  }));
    }
    g_test_dbus_stop(bus);
    g_object_unref(bus);
}
