// The real program beside the desktop: started hidden at login, closed to the tray and brought
// back by a tray host, quit from the tray menu, launched a second time, and asking before a quit
// that would drop a scheduled recording where no tray host could keep it running. The tray host is a
// fake StatusNotifierWatcher on a D-Bus daemon of this test's own, which the program is pointed
// at instead of the session bus of its sandbox.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "desktop/fake_bus_service.h"
#include "e2e/e2e_app.h"
#include "e2e/x11_windows.h"

using namespace zx::e2e;

namespace {

constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)xml";

GDBusConnection* connect_to(const std::string& address) {
    return g_dbus_connection_new_for_address_sync(address.c_str(),
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
}

// A panel's StatusNotifierWatcher with a host, serving on a thread of its own while the test
// drives the program.
class FakeTrayHost {
public:
    explicit FakeTrayHost(std::string address)
        : m_service(std::move(address), "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", kWatcherXml,
                    &kVtable, this) {}
    // The bus name of the first item that registers.
    std::optional<std::string> wait_item(std::chrono::milliseconds limit = 30s) {
        std::unique_lock lock(m_lock);
        m_cv.wait_for(lock, patience(limit), [this] { return !m_items.empty(); });
        if (m_items.empty()) return std::nullopt;
        return m_items.front();
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
        auto* self = static_cast<FakeTrayHost*>(data);
        const gchar* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        {
            std::lock_guard lock(self->m_lock);
            self->m_items.push_back(service);
        }
        self->m_cv.notify_all();
        g_dbus_method_invocation_return_value(inv, nullptr);
    }
    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
                            gpointer) {
        return g_variant_new_boolean(TRUE);
    }
    static constexpr GDBusInterfaceVTable kVtable = {on_call, on_get, nullptr, {}};

    std::mutex m_lock;  // guards m_items
    std::condition_variable m_cv;
    std::vector<std::string> m_items;
    // Last, so that it stops serving before the state its calls touch goes away.
    zx::test::FakeBusService m_service;
};

// A private D-Bus daemon for one test.
class PrivateBus {
public:
    PrivateBus() {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
        m_address = g_test_dbus_get_bus_address(m_bus);
    }
    ~PrivateBus() {
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }
    const std::string& address() const { return m_address; }

private:
    GTestDBus* m_bus = nullptr;
    std::string m_address;
};

// Starts the program through a small shell script, which writes `settings` (when given) as the
// program's settings file and points the program at `bus` (when given) before it starts.
zx::Result<std::unique_ptr<E2eApp>> start_program(const std::string& settings, const std::string& bus,
                                                  std::vector<std::string> args = {},
                                                  std::vector<std::pair<std::string, std::string>> env = {}) {
    AppOptions options;
    options.executable = "/bin/sh";
    std::string script =
        "dir=\"$XDG_DATA_HOME/net.marqetto.zephyrixdesktop\"; mkdir -p \"$dir\"; "
        "if [ -n \"$ZX_TEST_SETTINGS\" ]; then printf '%s' \"$ZX_TEST_SETTINGS\" > \"$dir/settings.json\"; fi; "
        "if [ -n \"$ZX_TEST_BUS\" ]; then export DBUS_SESSION_BUS_ADDRESS=\"$ZX_TEST_BUS\"; fi; "
        "exec \"$@\"";
    options.args = {"-c", script, "sh", ZX_E2E_PROGRAM};
    options.args.insert(options.args.end(), args.begin(), args.end());
    options.env = {{"ZX_TEST_SETTINGS", settings}, {"ZX_TEST_BUS", bus}};
    options.env.insert(options.env.end(), env.begin(), env.end());
    return E2eApp::start(options);
}

// A second launch of the program itself (the harness would start the script's shell).
int launch_again(E2eApp& app, const std::string& arg) {
    return app.launch_again({"-c", "exec \"$@\"", "sh", ZX_E2E_PROGRAM, arg});
}

// A recording scheduled an hour from now through the page's own command; gives its start, or 0
// when the command failed.
int64_t schedule_recording_in_an_hour(E2eApp& a) {
    const int64_t start =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;
    const zx::json entry = {{"id", "e2e-close"},
                            {"streamId", 1},
                            {"channelName", "Démo 1"},
                            {"programTitle", "Journal"},
                            {"url", "http://127.0.0.1:9/live/demo/demo/1.ts"},
                            {"startSecs", start},
                            {"endSecs", start + 1800},
                            {"status", "scheduled"},
                            {"activeJobId", nullptr},
                            {"error", nullptr},
                            {"recurrence", nullptr},
                            {"parentId", nullptr}};
    auto added =
        a.eval("return await window.__ZEPHYRIX__.invoke('recording_schedule_add', {entry: " + entry.dump() + "})");
    return added ? start : 0;
}

bool visible(E2eApp& app) {
    auto state = app.control({{"op", "window_state"}, {"window", "main"}});
    return state && (*state)["visible"] == true;
}

bool wait_visible(E2eApp& app, bool want) {
    return wait_until([&] { return visible(app) == want; }, 5s);
}

GVariant* call(GDBusConnection* conn, const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* params, const char* reply_type = nullptr) {
    GError* error = nullptr;
    GVariant* r = g_dbus_connection_call_sync(conn, dest.c_str(), path.c_str(), iface, method, params,
                                              reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
                                              10000, nullptr, &error);
    EXPECT_NE(r, nullptr) << method << ": " << (error ? error->message : "");
    if (error) g_error_free(error);
    return r;
}

// The dbusmenu id of the item with `label` in the item's menu.
std::optional<int> menu_item(GDBusConnection* conn, const std::string& service, const std::string& path,
                             const std::string& label) {
    GVariant* r = call(conn, service, path, "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    if (!r) return std::nullopt;
    std::optional<int> found;
    GVariant* layout = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children) && !found; ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        gint32 id = 0;
        g_variant_get_child(child, 0, "i", &id);
        GVariant* props = g_variant_get_child_value(child, 1);
        const gchar* text = "";
        if (g_variant_lookup(props, "label", "&s", &text) && label == text) found = id;
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return found;
}

}  // namespace

TEST(DesktopE2e, StartedHiddenAtLoginThenShownAndQuitFromTheTray) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    auto app = start_program(R"({"background.start-hidden": "1", "background.close-behavior": "tray-always"})",
                             bus.address(), {"--minimized"});
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    auto service = host.wait_item();
    ASSERT_TRUE(service) << a.log();
    EXPECT_TRUE(wait_visible(a, false)) << "started with --minimized and start-hidden on";

    GDBusConnection* conn = connect_to(bus.address());
    ASSERT_NE(conn, nullptr);
    // The panel's left click.
    if (GVariant* r = call(conn, *service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0)))
        g_variant_unref(r);
    EXPECT_TRUE(wait_visible(a, true));

    // Closing hides it in the tray: the panel shows our icon.
    ASSERT_TRUE(a.control({{"op", "close"}, {"window", "main"}}));
    EXPECT_TRUE(wait_visible(a, false));

    // Quit ends the program with exit code 0 while the window is hidden. The menu is built before
    // any page runs and the page names its items in the interface language once it has its
    // translations: the item is looked for under the page's label, once the menu bears it.
    // The boot has its translations once its splash goes (or has gone).
    ASSERT_TRUE(a.wait_for("document.getElementById('zephyrix-preboot')?.classList.contains('is-leaving') ?? true"))
        << a.log();
    auto label = a.eval("const { t } = await import('/lib/i18n.js'); return t('tray.menu.quit')");
    ASSERT_TRUE(label && label->is_string()) << (label ? label->dump() : label.error());
    const std::string quit = label->get<std::string>();
    std::optional<int> quit_id;
    ASSERT_TRUE(wait_until([&] { return (quit_id = menu_item(conn, *service, "/MenuBar", quit)).has_value(); }, 30s))
        << "no item " << quit << " in the tray menu";
    // The panel's click. The program quits on it and may end before it answers: only the exit tells.
    g_dbus_connection_call(conn, service->c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", *quit_id, "clicked", g_variant_new_int32(0), 0u), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
    ASSERT_TRUE(g_dbus_connection_flush_sync(conn, nullptr, nullptr));
    EXPECT_EQ(a.wait_exit(20s), 0) << a.log();
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
}

// With no language stored (the first-run wizard skipped, or not reached yet), the environment's
// language is the interface language of the page and of the program alike: the tray menu reads
// "Beenden" from the start, not a French label that the page renames later.
TEST(DesktopE2e, WithNoLanguageStoredThePageAndTheProgramSpeakTheEnvironmentsLanguage) {
    PrivateBus bus;
    FakeTrayHost host(bus.address());
    auto app = start_program("", bus.address(), {}, {{"LANGUAGE", "de"}});
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    auto service = host.wait_item();
    ASSERT_TRUE(service) << a.log();
    GDBusConnection* conn = connect_to(bus.address());
    ASSERT_NE(conn, nullptr);
    EXPECT_TRUE(menu_item(conn, *service, "/MenuBar", "Beenden")) << "as the tray is made";
    ASSERT_TRUE(a.wait_for("!document.getElementById('zephyrix-preboot') && document.documentElement.lang === 'de'"))
        << a.log();
    EXPECT_TRUE(menu_item(conn, *service, "/MenuBar", "Beenden")) << "once the page has named the items";
    EXPECT_TRUE(menu_item(conn, *service, "/MenuBar", "Zephyrix anzeigen"));
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    EXPECT_EQ(a.quit(0), 0);
}

TEST(DesktopE2e, WithoutATrayHostCloseExitsAndASecondLaunchShowsTheWindow) {
    // The sandbox's own session bus has no tray host.
    auto app = start_program(R"({"background.start-hidden": "1", "background.close-behavior": "tray-always"})", "",
                             {"--minimized"});
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    // Started hidden as asked; a later launch brings the window back, shown.
    EXPECT_TRUE(wait_visible(a, false));
    EXPECT_EQ(launch_again(a, "--minimized"), 0);
    EXPECT_TRUE(wait_visible(a, true));
    // "--minimized" is no link; a link of our scheme is announced, without its query. (A sign-in
    // link nobody asked for would make the page ask the user first, in a box that holds the page.)
    EXPECT_EQ(*a.eval("return await window.__ZEPHYRIX__.invoke('plugin:deep-link|get_current')"), zx::json(nullptr));
    EXPECT_EQ(launch_again(a, "zephyrix://auth/elsewhere?token=abc"), 0);
    EXPECT_EQ(*a.eval("return await window.__ZEPHYRIX__.invoke('plugin:deep-link|get_current')"),
              zx::json::array({"zephyrix://auth/elsewhere"}));

    // With no tray to come back from, "tray-always" closes the window and the program ends.
    ASSERT_TRUE(a.control({{"op", "close"}, {"window", "main"}}));
    EXPECT_EQ(a.wait_exit(20s), 0);
    // The pending settings were written on the way out.
    auto text = zx::test::read_file(a.data_dir() / "settings.json");
    EXPECT_NE(text.find("tray-always"), std::string::npos) << text;
}

// "Stay active if a task is scheduled" with a recording scheduled, and no tray host to keep the
// program behind a hidden window: a close asks before quitting, by the header's ✕ as by the window
// manager's button. Cancelled, the program stays; minimised, it keeps running; told to quit anyway,
// it quits.
TEST(DesktopE2e, WithoutATrayHostACloseWithARecordingScheduledAsksFirst) {
    // The sandbox's own session bus has no tray host; openbox minimises the window when asked.
    auto app = start_program(R"({"background.close-behavior": "tray-if-pending"})", "");
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    auto wm = WindowManager::start(a);
    ASSERT_TRUE(wm) << wm.error();
    // The page answers the header's ✕ and takes the close question once its splash has gone.
    ASSERT_TRUE(a.wait_for("!document.getElementById('zephyrix-preboot')")) << a.log();
    const int64_t start = schedule_recording_in_an_hour(a);
    ASSERT_GT(start, 0) << a.log();
    const std::string asked = "!document.getElementById('app-close-modal').hidden";
    auto press = [&](const std::string& id) {
        return a.eval("document.getElementById('" + id + "').click(); return true").ok();
    };

    // The header's ✕: the question, naming the recording's hour, and the program still there.
    ASSERT_TRUE(press("btn-app-quit"));
    ASSERT_TRUE(a.wait_for(asked)) << a.log();
    auto question =
        a.eval("const d = new Date(" + std::to_string(start) +
               " * 1000); const hm = String(d.getHours()).padStart(2, '0') + ':' + String(d.getMinutes()).padStart(2, "
               "'0');"
               "const text = document.getElementById('app-close-question').textContent;"
               "const { t } = await import('/lib/i18n.js');"
               "const [before] = t('app_close.recording_scheduled').split('{time}');"
               "return { named: text.startsWith(before) && text.includes(hm), text }");
    ASSERT_TRUE(question) << question.error();
    EXPECT_TRUE((*question)["named"].get<bool>()) << question->dump();
    EXPECT_TRUE(a.screen_capture("close-without-tray-question"));
    ASSERT_TRUE(press("btn-app-close-cancel"));
    ASSERT_TRUE(a.wait_for("document.getElementById('app-close-modal').hidden"));
    EXPECT_TRUE(visible(a));

    // The window manager's close button: asked again; minimised, the program keeps running.
    ASSERT_TRUE(a.control({{"op", "close"}, {"window", "main"}}));
    ASSERT_TRUE(a.wait_for(asked)) << a.log();
    ASSERT_TRUE(press("btn-app-close-minimize"));
    EXPECT_TRUE(wait_until(
        [&a] {
            auto state = a.control({{"op", "window_state"}, {"window", "main"}});
            return state && (*state)["minimized"] == true;
        },
        10s));
    EXPECT_TRUE(a.eval("return true"));

    // Closed from the taskbar while minimised: the window comes up with the question, which
    // would otherwise be asked where nobody sees it. Quit anyway: the program ends, its schedule
    // kept for the next start.
    ASSERT_TRUE(a.control({{"op", "close"}, {"window", "main"}}));
    ASSERT_TRUE(a.wait_for(asked)) << a.log();
    EXPECT_TRUE(wait_until(
        [&a] {
            auto state = a.control({{"op", "window_state"}, {"window", "main"}});
            return state && (*state)["minimized"] == false && (*state)["visible"] == true;
        },
        10s));
    EXPECT_TRUE(a.screen_capture("close-while-minimised-question"));
    // It may end before the script's answer comes back: only the exit tells.
    (void)a.eval("setTimeout(() => document.getElementById('btn-app-close-quit').click(), 0); return true");
    EXPECT_EQ(a.wait_exit(20s), 0) << a.log();
}

// The close behaviour never chosen (as the first-run wizard leaves it) and a recording scheduled,
// without a tray host: the header's ✕ does not quit at once. The question offers to keep the
// program running (minimised here) and says the answer is kept; the answer is the close behaviour.
TEST(DesktopE2e, AnUnchosenCloseWithARecordingScheduledAsksAndRemembersTheAnswer) {
    auto app = start_program(R"({"ui.lang": "en"})", "");
    ASSERT_TRUE(app) << app.error();
    auto& a = **app;
    auto wm = WindowManager::start(a);
    ASSERT_TRUE(wm) << wm.error();
    ASSERT_TRUE(a.wait_for("!document.getElementById('zephyrix-preboot')")) << a.log();
    ASSERT_GT(schedule_recording_in_an_hour(a), 0) << a.log();

    ASSERT_TRUE(a.eval("document.getElementById('btn-app-quit').click(); return true"));
    ASSERT_TRUE(a.wait_for("!document.getElementById('app-close-modal').hidden")) << a.log();
    auto shown = a.eval(
        "const { t } = await import('/lib/i18n.js');"
        "return document.getElementById('app-close-hint').textContent === t('app_close.choice_hint') &&"
        " document.getElementById('btn-app-close-minimize').textContent === t('app_close.minimize')");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, zx::json(true));
    EXPECT_TRUE(a.screen_capture("unchosen-close-question"));
    ASSERT_TRUE(a.eval("document.getElementById('btn-app-close-minimize').click(); return true"));
    EXPECT_TRUE(wait_until(
        [&a] {
            auto state = a.control({{"op", "window_state"}, {"window", "main"}});
            return state && (*state)["minimized"] == true;
        },
        10s));
    EXPECT_TRUE(
        a.wait_for("await window.__ZEPHYRIX__.invoke('storage_get', "
                   "{key: 'background.close-behavior'}) === 'tray-if-pending'"));
    EXPECT_EQ(a.quit(0), 0) << a.log();
}
