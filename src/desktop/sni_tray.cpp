/*
 * Exports a tray icon and its menu on the session bus and announces them to the watcher.
 * SniTray::create registers the item object, builds the menu, then claims a bus name; owning the
 * name starts the watch for a watcher, whose arrival triggers the registration and then the
 * question whether a host exists. These callbacks, like the property reads and clicks coming from
 * hosts, work on one heap-allocated State reached by raw pointer, so its destructor has to detach
 * them. A new tooltip is stored in that State and signalled, and hosts then read it back.
 */
#include "desktop/sni_tray.h"

#include <fmt/format.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

namespace zx {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";

// Declares what hosts may read and call; GLib turns away names that are not in it. The types bind
// State::property: IconPixmap, for example, must come back as a(iiay). Each property is read-only,
// which is why kItemVTable has no setter.
constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

// The builder gets the full array type because an empty list, as used for the overlay and
// attention icons, has no element to infer it from.
GVariant* pixmaps_variant(const std::vector<TrayPixmap>& pixmaps) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
    for (const auto& p : pixmaps) {
        // The bytes are copied, with an element size of 1, so the variant does not depend on the
        // vector afterwards. A 2 × 2 image carries 16 bytes.
        GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
        g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
    }
    return g_variant_builder_end(&b);
}

// Shared by the trays of the process, so that each gets its own bus name; the first one takes 1.
std::atomic<int> g_item_counter{0};

// Menu labels are plain text: an underscore would mark a mnemonic, so it is doubled.
std::string menu_label(const std::string& text) {
    std::string label;
    // For example, "a_b" becomes "a__b", which hosts show as "a_b".
    for (char c : text) label += (c == '_') ? std::string("__") : std::string(1, c);
    return label;
}

}  // namespace

// Holds the bus resources of one tray. Zero or null means that create did not get that far, so a
// State dropped after a failed step releases just what it has. Its address is the callbacks' user
// data and must not change; moving the unique_ptr into SniTray keeps it.
struct SniTray::State {
    TrayOptions options;
    std::string bus_name;
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    GCancellable* cancellable = nullptr;
    guint object_id = 0;
    guint own_id = 0;
    guint watch_id = 0;
    guint host_signal_id = 0;
    DbusmenuServer* menu_server = nullptr;
    DbusmenuMenuitem* menu_root = nullptr;
    // Set by the watcher's reply to the registration and cleared when the watcher leaves the bus;
    // shown() needs it together with host.
    bool registered = false;
    bool host = false;

    ~State() {
        // Cancelling matters because a pending D-Bus call still ends in its callback, later, and
        // the cancelled error is what tells that callback not to touch the freed State.
        if (cancellable) {
            g_cancellable_cancel(cancellable);
            g_object_unref(cancellable);
        }
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (host_signal_id) g_dbus_connection_signal_unsubscribe(bus, host_signal_id);
        if (own_id) g_bus_unown_name(own_id);
        if (object_id) g_dbus_connection_unregister_object(bus, object_id);
        if (menu_server) g_object_unref(menu_server);
        if (menu_root) g_object_unref(menu_root);
        if (node) g_dbus_node_info_unref(node);
        // The connection goes last because the unsubscribe and unregister calls above still use
        // it.
        if (bus) g_object_unref(bus);
    }

    // A null destination broadcasts the signal to whoever listens; a failure to send is ignored.
    void emit(const char* signal, GVariant* params = nullptr) {
        g_dbus_connection_emit_signal(bus, nullptr, kItemPath, kItemInterface, signal, params, nullptr);
    }

    GVariant* tooltip_variant() const {
        // The fields are icon name, icon pixmaps, title and description; the tooltip text goes out
        // as the title.
        return g_variant_new("(s@a(iiay)ss)", options.icon_name.c_str(), pixmaps_variant({}), options.tooltip.c_str(),
                             "");
    }

    // Builds a new variant from the current options at each read, so a changed option needs no
    // cache update here.
    GVariant* property(const char* name) const {
        const std::string p = name;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(options.id.c_str());
        if (p == "Title") return g_variant_new_string(options.title.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName") return g_variant_new_string(options.icon_name.c_str());
        if (p == "IconPixmap") return pixmaps_variant(options.icon);
        if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return pixmaps_variant({});
        if (p == "ToolTip") return tooltip_variant();
        // Hosts open the menu on a left click when the item says it is only a menu; ours is not.
        if (p == "ItemIsMenu") return g_variant_new_boolean(false);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        // Reached by the remaining names, such as IconThemePath and AttentionMovieName, which
        // kItemXml declares as strings; the fallback must therefore be a string.
        return g_variant_new_string("");
    }

    // The watcher reports whether a host (a panel that draws the icons) is registered with it.
    void query_host() {
        // The call is asynchronous: host keeps its old value until the reply arrives.
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"), G_VARIANT_TYPE("(v)"),
            G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                if (!reply) {
                    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    g_error_free(error);
                    // Nothing may use data before this test, since after a cancel the State is
                    // already gone.
                    if (cancelled) return;
                    // A watcher without the property: take its registration as the answer.
                    static_cast<State*>(data)->host = true;
                    return;
                }
                GVariant* inner = nullptr;
                // Properties.Get wraps the value in a variant. Its inner type is checked below
                // because the reply signature does not fix it; anything but a boolean counts as no
                // host.
                g_variant_get(reply, "(v)", &inner);
                static_cast<State*>(data)->host =
                    g_variant_is_of_type(inner, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(inner);
                g_variant_unref(inner);
                g_variant_unref(reply);
            },
            this);
    }

    void register_with_watcher() {
        // The watcher is given the bus name alone and looks for the item at the protocol's usual
        // path, kItemPath.
        g_dbus_connection_call(
            bus, kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
            g_variant_new("(s)", bus_name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancellable,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                GError* error = nullptr;
                GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
                if (!reply) {
                    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                    if (!cancelled) std::cerr << "[tray] enregistrement : " << error->message << std::endl;
                    g_error_free(error);
                    return;
                }
                g_variant_unref(reply);
                // A successful finish means the call was not cancelled, so the State is still
                // alive. The host is asked for only now, because without a registration its
                // presence would not make the icon shown.
                auto* self = static_cast<State*>(data);
                self->registered = true;
                self->query_host();
            },
            this);
    }
};

namespace {

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant*,
                    GDBusMethodInvocation* invocation, gpointer data) {
    auto* state = static_cast<SniTray::State*>(data);
    // Copied before the reply, because returning a value gives up the invocation, to which the
    // string may belong. Replying before the handler runs keeps the host from waiting for it.
    const std::string m = method;
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // The primary activation is the host's left click; the secondary (middle click), the
    // context menu request (the menu is served by dbusmenu) and scrolling do nothing.
    if (m == "Activate" && state->options.on_activate) state->options.on_activate();
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                          gpointer data) {
    return static_cast<SniTray::State*>(data)->property(name);
}

const GDBusInterfaceVTable kItemVTable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

// Success means that the item is exported, not that it is visible: the name, the registration and
// the host's presence are settled later by the main loop, and shown() is false until then. Only a
// missing session bus or a refused object registration is reported as an error here.
Result<std::unique_ptr<SniTray>> SniTray::create(TrayOptions options) {
    auto state = std::make_unique<State>();
    state->options = std::move(options);
    GError* error = nullptr;
    state->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!state->bus) {
        std::string msg = error ? error->message : "bus de session indisponible";
        if (error) g_error_free(error);
        return make_error(msg);
    }
    state->cancellable = g_cancellable_new();
    state->node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    // The object is exported before the bus name is claimed further down, so a watcher that learns
    // the name finds an item to read.
    state->object_id = g_dbus_connection_register_object(state->bus, kItemPath, state->node->interfaces[0],
                                                         &kItemVTable, state.get(), nullptr, &error);
    if (!state->object_id) {
        std::string msg = error ? error->message : "objet D-Bus";
        if (error) g_error_free(error);
        return make_error(msg);
    }

    state->menu_root = dbusmenu_menuitem_new();
    for (const auto& item : state->options.menu) {
        DbusmenuMenuitem* mi = dbusmenu_menuitem_new();
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(item.label).c_str());
        // The menu item carries its own copy of the id, freed with it; the activation handler and
        // set_menu_label both read it back under "zx-id".
        g_object_set_data_full(G_OBJECT(mi), "zx-id", g_strdup(item.id.c_str()), g_free);
        g_signal_connect(mi, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED,
                         G_CALLBACK(+[](DbusmenuMenuitem* mi, guint, gpointer data) {
                             auto* s = static_cast<State*>(data);
                             const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "zx-id"));
                             if (s->options.on_menu && id) s->options.on_menu(id);
                         }),
                         state.get());
        dbusmenu_menuitem_child_append(state->menu_root, mi);
        // The root holds its own reference after the append, so ours is dropped.
        g_object_unref(mi);
    }
    state->menu_server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(state->menu_server, state->menu_root);

    // The second tray of process 4242, for example, is named org.kde.StatusNotifierItem-4242-2.
    state->bus_name = fmt::format("org.kde.StatusNotifierItem-{}-{}", getpid(), ++g_item_counter);
    State* raw = state.get();
    state->own_id = g_bus_own_name_on_connection(
        state->bus, state->bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection* bus, const gchar*, gpointer data) {
            // Register with every watcher that appears, now and after a panel restart.
            auto* s = static_cast<State*>(data);
            // A name can be lost and acquired again. A second watch would overwrite the id of the
            // first, which the destructor could then no longer remove.
            if (s->watch_id) return;
            // The watch also reports a watcher that is already there, so it does not matter
            // whether the panel or this program starts first.
            s->watch_id = g_bus_watch_name_on_connection(
                bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                [](GDBusConnection*, const gchar*, const gchar*, gpointer d) {
                    static_cast<State*>(d)->register_with_watcher();
                },
                [](GDBusConnection*, const gchar*, gpointer d) {
                    auto* st = static_cast<State*>(d);
                    // Both flags fall, so shown() stays false until a new watcher has accepted the
                    // item and reported a host.
                    st->registered = false;
                    st->host = false;
                },
                s, nullptr);
        },
        nullptr, raw, nullptr);
    state->host_signal_id = g_dbus_connection_signal_subscribe(
        state->bus, kWatcherName, kWatcherInterface, nullptr, kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal, GVariant*, gpointer data) {
            auto* s = static_cast<State*>(data);
            const std::string name = signal;
            if (name == "StatusNotifierHostRegistered") s->host = true;
            // Another host may remain after one leaves, so the watcher is asked again instead of
            // clearing the flag.
            if (name == "StatusNotifierHostUnregistered") s->query_host();
        },
        raw, nullptr);
    return std::unique_ptr<SniTray>(new SniTray(std::move(state)));
}

SniTray::SniTray(std::unique_ptr<State> state) : m_state(std::move(state)) {}
SniTray::~SniTray() = default;

void SniTray::set_tooltip(const std::string& text) {
    // Stored before the signal, which carries no text: hosts answer it by reading ToolTip again,
    // through on_get_property.
    m_state->options.tooltip = text;
    m_state->emit("NewToolTip");
}

Result<void> SniTray::set_menu_label(const std::string& id, const std::string& label) {
    for (GList* child = dbusmenu_menuitem_get_children(m_state->menu_root); child; child = child->next) {
        auto* mi = static_cast<DbusmenuMenuitem*>(child->data);
        const char* item_id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "zx-id"));
        if (!item_id || id != item_id) continue;
        // The server tells the hosts of the changed property itself.
        dbusmenu_menuitem_property_set(mi, DBUSMENU_MENUITEM_PROP_LABEL, menu_label(label).c_str());
        // Keeps the stored options in step with the exported menu.
        for (auto& item : m_state->options.menu)
            if (item.id == id) item.label = label;
        return {};
    }
    return make_error("élément de menu inconnu : " + id);
}

const std::string& SniTray::tooltip() const { return m_state->options.tooltip; }
bool SniTray::shown() const { return m_state->registered && m_state->host; }
const std::string& SniTray::bus_name() const { return m_state->bus_name; }

}  // namespace zx
