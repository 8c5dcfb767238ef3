// Keeping the display awake over D-Bus, against a fake screen saver and a fake login manager on
// a private bus: the request is held while playing and released with the object.

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "desktop/dbus_inhibit.h"
#include "desktop/fake_bus_service.h"

namespace {

// The number Inhibit returns is the cookie that UnInhibit takes to end that same request.
constexpr const char* kScreenSaverXml = R"xml(<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="Inhibit"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="u" direction="out"/></method>
    <method name="UnInhibit"><arg type="u" direction="in"/></method>
  </interface>
</node>)xml";

// This Inhibit has no counterpart: it returns a file descriptor ("h"), and the hold lasts until
// that descriptor is closed.
constexpr const char* kLoginXml = R"xml(<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="h" direction="out"/>
    </method>
  </interface>
</node>)xml";

// What both fakes were asked. Each fake writes from its own thread and the test reads from a
// third, so one lock covers all of it.
struct Calls {
    std::mutex lock;                        // guards everything below
    std::vector<std::string> screen_saver;  // "Inhibit app reason", "UnInhibit cookie"
    std::string login_what;
    int login_read_end = -1;  // the inhibitor's other end: EOF once the program lets go
};

// Runs on the fake's thread. The call is recorded before the reply goes out, so a caller that has
// its answer also finds its entry in the list.
void on_screen_saver(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                     GDBusMethodInvocation* inv, gpointer data) {
    auto* calls = static_cast<Calls*>(data);
    std::lock_guard lock(calls->lock);
    if (std::string(method) == "Inhibit") {
        const gchar *app = nullptr, *reason = nullptr;
        g_variant_get(params, "(&s&s)", &app, &reason);
        calls->screen_saver.push_back(std::string("Inhibit ") + app + " " + reason);
        // The test looks for this same 77 in the UnInhibit call, which shows that the cookie was
        // carried through.
        g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 77u));
    } else {
        // The XML declares only two methods, so this is UnInhibit.
        guint32 cookie = 0;
        g_variant_get(params, "(u)", &cookie);
        calls->screen_saver.push_back("UnInhibit " + std::to_string(cookie));
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
}

void on_login(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
              GDBusMethodInvocation* inv, gpointer data) {
    auto* calls = static_cast<Calls*>(data);
    std::lock_guard lock(calls->lock);
    const gchar *what = nullptr, *who = nullptr, *why = nullptr, *mode = nullptr;
    g_variant_get(params, "(&s&s&s&s)", &what, &who, &why, &mode);
    // Only what is inhibited and the mode are kept, for example "idle:sleep block"; who and why
    // are unpacked but not compared.
    calls->login_what = std::string(what) + " " + mode;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The read end stays here. It reports end of file only when no copy of the write end is open
    // any more.
    calls->login_read_end = fds[0];
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes the write end
    // The 0 is an index into the descriptor list, not a descriptor.
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), list);
    // Drops this side's hold on the write end. Kept, it would leave the pipe open and closed()
    // would never see the release.
    g_object_unref(list);
}

constexpr GDBusInterfaceVTable kScreenSaverVtable = {on_screen_saver, nullptr, nullptr, {}};
constexpr GDBusInterfaceVTable kLoginVtable = {on_login, nullptr, nullptr, {}};

// Waits up to two seconds for the pipe to become readable or hang up, then takes a read of zero
// bytes as the end of file. A timeout or an actual byte counts as not closed.
bool closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) != 1) return false;
    char c;
    return read(fd, &c, 1) == 0;
}

TEST(KeepAwake, HeldWhilePlayingAndReleasedAfter) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    const std::string address = g_test_dbus_get_bus_address(bus);
    {
        // Declared outside the block of the fakes, so it outlives the threads that write to it.
        Calls calls;
        // One private bus serves for both addresses the object takes.
        zx::DbusKeepAwake keep_awake(address, address);
        // Nobody answers yet: nothing is held.
        EXPECT_EQ(keep_awake.hold("Zephyrix Desktop", "Video playback"), nullptr);
        {
            zx::test::FakeBusService screen_saver(address, "org.freedesktop.ScreenSaver",
                                                  "/org/freedesktop/ScreenSaver", kScreenSaverXml, &kScreenSaverVtable,
                                                  &calls);
            zx::test::FakeBusService login(address, "org.freedesktop.login1", "/org/freedesktop/login1", kLoginXml,
                                           &kLoginVtable, &calls);
            auto request = keep_awake.hold("Zephyrix Desktop", "Video playback");
            ASSERT_NE(request, nullptr);
            {
                std::lock_guard lock(calls.lock);
                EXPECT_EQ(calls.screen_saver, std::vector<std::string>{"Inhibit Zephyrix Desktop Video playback"});
                EXPECT_EQ(calls.login_what, "idle:sleep block");
            }
            // Letting go of the request has to reach both fakes: one gets a call, the other sees
            // its pipe close. The UnInhibit entry is checked without waiting, so it must have
            // arrived by the time reset() returns.
            request.reset();
            std::lock_guard lock(calls.lock);
            EXPECT_EQ(calls.screen_saver.back(), "UnInhibit 77");
            EXPECT_TRUE(closed(calls.login_read_end));
            close(calls.login_read_end);
        }
    }
    // Comes after the inner block, so the fakes and the object under test are gone before the bus
    // is.
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

}  // namespace
