// The tray item against a fake StatusNotifierWatcher, all on a private D-Bus daemon that this
// test binary starts for itself.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "desktop/sni_tray.h"

namespace {

// One bus for the whole binary: gtest calls SetUp before the first test and TearDown after the
// last. Since the tests share it, each must give back the watcher's bus name before the next one
// starts.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override {
        m_bus = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(m_bus);
    }
    void TearDown() override {
        g_test_dbus_stop(m_bus);
        g_object_unref(m_bus);
    }
    // g_test_dbus_up sets this variable, so the address is there only after SetUp.
    static const char* address() { return g_getenv("DBUS_SESSION_BUS_ADDRESS"); }

private:
    GTestDBus* m_bus = nullptr;
};
// The variable exists to run the registration during static initialisation, before the tests
// start. gtest takes ownership of the environment and deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new PrivateBus);

// Turns the default main context without blocking until done() holds, and returns false once the
// limit has passed. The condition is checked first, so one that already holds costs no turn. Tray
// and watcher both answer from this context, so a plain sleep here would stop them.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(1000);
    }
    return true;
}

// Opens a connection of its own instead of the process-wide shared one, so the watcher has its own
// unique name on the bus, like a separate program. The caller closes and releases it.
GDBusConnection* new_connection() {
    GError* error = nullptr;
    auto* c =
        g_dbus_connection_new_for_address_sync(PrivateBus::address(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, &error);
    EXPECT_NE(c, nullptr) << (error ? error->message : "");
    return c;
}

// The property is how a watcher says whether some panel really draws the icons; the tests switch
// it to tell the two cases apart.
constexpr const char* kWatcherXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  </interface>
</node>)xml";

// A watcher on its own connection: records the registrations and reports a host when asked.
class FakeWatcher {
public:
    // The object is registered before the name is requested, so whoever sees the name appear finds
    // the object behind it. The name is acquired asynchronously, which is why the tests wait with
    // spin_until after building a watcher.
    explicit FakeWatcher(bool host) : host(host) {
        conn = new_connection();
        node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
        // The handlers run in the main context that the test itself turns, on the same thread, so
        // the fields need no lock. There is no setter because the interface's one property is
        // read-only.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
               GDBusMethodInvocation* inv, gpointer data) {
                auto* self = static_cast<FakeWatcher*>(data);
                const gchar* service = nullptr;
                g_variant_get(params, "(&s)", &service);
                self->registered.push_back(service);
                self->sender = sender;
                g_dbus_method_invocation_return_value(inv, nullptr);
            },
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GError**,
               gpointer data) -> GVariant* { return g_variant_new_boolean(static_cast<FakeWatcher*>(data)->host); },
            nullptr,
            {}};
        object_id = g_dbus_connection_register_object(conn, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
        own_id = g_bus_own_name_on_connection(conn, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                              nullptr, nullptr, nullptr, nullptr);
    }
    // Name and object are given up while the connection still exists. Closing it makes the bus
    // release the name, which lets the next watcher take it.
    ~FakeWatcher() {
        g_bus_unown_name(own_id);
        g_dbus_connection_unregister_object(conn, object_id);
        g_dbus_node_info_unref(node);
        g_dbus_connection_close_sync(conn, nullptr, nullptr);
        g_object_unref(conn);
    }

    // Calls the item the way a host does. The item answers from this same thread's main
    // context, so the call is made asynchronously and the context turned until it answers.
    GVariant* call(const std::string& dest, const char* path, const char* iface, const char* method, GVariant* params,
                   const char* reply_type = nullptr) {
        struct Pending {
            bool done = false;
            GVariant* reply = nullptr;
            std::string error;
        } pending;
        // The call gives up after 5000 ms, well within the ten seconds of spin_until. An
        // unanswered call therefore ends as an error while pending, which lives on this stack
        // frame, is still there for the callback to fill.
        g_dbus_connection_call(
            conn, dest.c_str(), path, iface, method, params, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GError* error = nullptr;
                // Gives null on failure and sets error, whose text is copied before it is freed.
                p->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &error);
                if (error) {
                    p->error = error->message;
                    g_error_free(error);
                }
                p->done = true;
            },
            &pending);
        spin_until([&] { return pending.done; });
        EXPECT_NE(pending.reply, nullptr) << method << ": " << pending.error;
        // The caller owns the reply and has to unref it; it is null if the call failed.
        return pending.reply;
    }
    // Get wraps the value in a variant inside a tuple. Unpacking "v" gives a reference of its own,
    // so the outer reply can go and the caller gets the bare value, such as the boolean of
    // ItemIsMenu, to unref.
    GVariant* item_property(const std::string& service, const char* name) {
        GVariant* r = call(service, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), "(v)");
        GVariant* v = nullptr;
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }

    // Fixed by the constructor and read whenever the property is asked for.
    bool host;
    GDBusConnection* conn = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint object_id = 0, own_id = 0;
    std::vector<std::string> registered;
    std::string sender;
};

// Filled by the tray's callbacks, which hold a reference to it. Each test declares it before the
// tray, so it is destroyed after it.
struct Events {
    int activations = 0;
    std::vector<std::string> menu;
};

zx::TrayOptions options(Events& ev) {
    zx::TrayOptions o;
    o.id = "net.marqetto.zephyrixdesktop";
    o.title = "Zephyrix Desktop";
    o.icon_name = "net.marqetto.zephyrixdesktop";
    // Two pixels in one row at four bytes each: 2 x 1 x 4 = 8 bytes. The size is read back as
    // IconPixmap in a later test.
    o.icon.push_back({2, 1, {255, 1, 2, 3, 255, 4, 5, 6}});
    o.tooltip = "Zephyrix Desktop";
    // Each entry is an id and a label. on_menu gets the id, so a label can change without touching
    // what a click means.
    o.menu = {{"tray-show", "Afficher Zephyrix"}, {"tray-quit", "Quitter"}};
    o.on_activate = [&ev] { ++ev.activations; };
    o.on_menu = [&ev](const std::string& id) { ev.menu.push_back(id); };
    return o;
}

// The menu's items as (dbusmenu id, label), from the layout the host would read.
std::vector<std::pair<int, std::string>> menu_items(FakeWatcher& w, const std::string& service, const char* path) {
    std::vector<std::pair<int, std::string>> items;
    // Asks for the root item 0, to any depth (-1), with an empty name list, which means all
    // properties. The reply holds a revision and then the layout.
    GVariant* r = w.call(service, path, "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    // A failed call reads as an empty menu, so a caller inside spin_until simply tries again.
    if (!r) return items;
    GVariant* layout = g_variant_get_child_value(r, 1);
    // A layout node is (id, properties, children), so index 2 is the list of children.
    GVariant* children = g_variant_get_child_value(layout, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        // Children are boxed in variants because a D-Bus type cannot contain itself; the box has
        // to be opened before the id and properties can be read.
        GVariant* child = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(child, 0, "i", &id);
        props = g_variant_get_child_value(child, 1);
        const gchar* label = "";
        // "&s" lends a pointer into props, so the label is copied into items before props is
        // released. Without a label the empty string stays.
        g_variant_lookup(props, "label", "&s", &label);
        items.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(layout);
    g_variant_unref(r);
    return items;
}

}  // namespace

// Follows the tray through a session with a panel: registration, left click, menu clicks and new
// labels, each seen from the host's side of the bus.
TEST(SniTray, RegistersActivatesAndServesItsMenu) {
    FakeWatcher watcher(true);
    Events ev;
    auto tray = zx::SniTray::create(options(ev));
    ASSERT_TRUE(tray.ok()) << tray.error();
    ASSERT_TRUE(spin_until([&] { return (*tray)->shown(); }));
    ASSERT_EQ(watcher.registered, std::vector<std::string>{(*tray)->bus_name()});

    // The host's left click is the item's primary activation.
    const std::string& service = watcher.registered.front();
    g_variant_unref(watcher.call(service, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                                 g_variant_new("(ii)", 10, 10)));
    // The reply to Activate and the callback need not come in a fixed order, so the count is
    // waited for.
    ASSERT_TRUE(spin_until([&] { return ev.activations == 1; }));
    // A left click shows the window instead of opening the menu.
    GVariant* is_menu = watcher.item_property(service, "ItemIsMenu");
    EXPECT_FALSE(g_variant_get_boolean(is_menu));
    g_variant_unref(is_menu);

    // The item says where its menu lives, so the path is read from it and not assumed.
    GVariant* menu_path = watcher.item_property(service, "Menu");
    std::string path = g_variant_get_string(menu_path, nullptr);
    g_variant_unref(menu_path);
    std::vector<std::pair<int, std::string>> items;
    // Assigns inside the condition, so items keeps the layout that finally had both entries.
    ASSERT_TRUE(spin_until([&] { return (items = menu_items(watcher, service, path.c_str())).size() == 2; }));
    EXPECT_EQ(items[0].second, "Afficher Zephyrix");
    EXPECT_EQ(items[1].second, "Quitter");
    // Clicked from last to first, so the expected order tray-quit, tray-show proves that each
    // click was matched by its id and not by arrival.
    for (int i : {1, 0}) {
        g_variant_unref(watcher.call(service, path.c_str(), "com.canonical.dbusmenu", "Event",
                                     g_variant_new("(isvu)", items[i].first, "clicked", g_variant_new_int32(0), 0u)));
    }
    ASSERT_TRUE(spin_until([&] { return ev.menu.size() == 2; }));
    EXPECT_EQ(ev.menu, (std::vector<std::string>{"tray-quit", "tray-show"}));

    // Relabelled in the interface language: the host reads the new labels, the items keep their ids.
    ASSERT_TRUE((*tray)->set_menu_label("tray-show", "Zephyrix_anzeigen").ok());
    ASSERT_TRUE((*tray)->set_menu_label("tray-quit", "Beenden").ok());
    // An id that is not in the menu is an error.
    EXPECT_FALSE((*tray)->set_menu_label("tray-other", "x").ok());
    // Waits for the label that was set last; the first one is then compared below.
    ASSERT_TRUE(spin_until([&] {
        items = menu_items(watcher, service, path.c_str());
        return items.size() == 2 && items[1].second == "Beenden";
    }));
    // In dbusmenu labels a single underscore marks the access key, so a literal one is sent
    // doubled.
    EXPECT_EQ(items[0].second, "Zephyrix__anzeigen");
    // Clicks through the id from the new layout, which must still lead to tray-quit although the
    // label is now Beenden.
    g_variant_unref(watcher.call(service, path.c_str(), "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", items[1].first, "clicked", g_variant_new_int32(0), 0u)));
    ASSERT_TRUE(spin_until([&] { return ev.menu.size() == 3; }));
    EXPECT_EQ(ev.menu.back(), "tray-quit");
}

TEST(SniTray, TooltipAndIconAsTheHostReadsThem) {
    FakeWatcher watcher(true);
    Events ev;
    auto tray = zx::SniTray::create(options(ev));
    ASSERT_TRUE(tray.ok());
    ASSERT_TRUE(spin_until([&] { return (*tray)->shown(); }));
    const std::string service = watcher.registered.front();

    (*tray)->set_tooltip("Zephyrix Desktop · 2 enregistrements");
    // ToolTip is a tuple of icon name, icon pixmaps, title and text, so index 2 is the title.
    GVariant* tip = watcher.item_property(service, "ToolTip");
    const gchar* title = nullptr;
    g_variant_get_child(tip, 2, "&s", &title);
    // title points into tip, so it is compared before tip is released.
    EXPECT_STREQ(title, "Zephyrix Desktop · 2 enregistrements");
    g_variant_unref(tip);

    GVariant* pixmaps = watcher.item_property(service, "IconPixmap");
    ASSERT_EQ(g_variant_n_children(pixmaps), 1u);
    gint32 w = 0, h = 0;
    // The null pointer skips the pixel bytes; only width and height are compared.
    g_variant_get_child(pixmaps, 0, "(ii@ay)", &w, &h, nullptr);
    EXPECT_EQ(w, 2);
    EXPECT_EQ(h, 1);
    g_variant_unref(pixmaps);
}

// Walks through three states in turn: no watcher, a watcher without a host, and one with a host.
// The same tray object lives through all of them, so it has to follow watchers that come and go.
TEST(SniTray, ShownOnlyWithAWatcherThatHasAHost) {
    Events ev;
    auto tray = zx::SniTray::create(options(ev));
    ASSERT_TRUE(tray.ok());
    // No watcher on the bus: nothing shows the icon.
    for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
    // That something does not happen cannot be waited for, so the context gets 50 turns to handle
    // what is pending before this check.
    EXPECT_FALSE((*tray)->shown());
    {
        // A watcher without a host (no panel draws icons) is not enough.
        FakeWatcher hostless(false);
        // The item registers even though no host is there, so a registration alone must not count
        // as shown.
        ASSERT_TRUE(spin_until([&] { return hostless.registered.size() == 1; }));
        for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
        EXPECT_FALSE((*tray)->shown());
    }
    // A panel that starts later gets the item registered.
    FakeWatcher watcher(true);
    // The hostless watcher is gone by now and its name is free for this one. shown() turns true
    // without the tray being created again.
    ASSERT_TRUE(spin_until([&] { return (*tray)->shown(); }));
}
