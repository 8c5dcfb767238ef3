/*
 * Asks the session bus for its names, picks those of StatusNotifierItem services and reads the
 * ToolTip property of each. All calls are synchronous, with a 5 s limit on each method call, and
 * failures end in a placeholder text or a skipped item, not an error.
 */
#include "e2e/tray_tooltip.h"

#include <gio/gio.h>

namespace zx::e2e {

std::string tray_tooltip(const std::string& bus) {
    // A connection of its own to the given address, not the process-wide shared one. The message
    // bus flag makes GDBus register with the bus daemon, without which the calls below would be
    // rejected.
    GDBusConnection* conn =
        g_dbus_connection_new_for_address_sync(bus.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    if (!conn) return "(no bus)";
    std::string text = "(no tray item)";
    GVariant* names = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "ListNames", nullptr, G_VARIANT_TYPE("(as)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (names) {
        GVariantIter* iter = nullptr;
        const gchar* name = nullptr;
        g_variant_get(names, "(as)", &iter);
        // "&s" lends a pointer into `names`, which must therefore outlive the loop. No early exit:
        // with several tray items the last one that answers wins.
        while (g_variant_iter_next(iter, "&s", &name)) {
            if (!g_str_has_prefix(name, "org.kde.StatusNotifierItem-")) continue;
            GVariant* reply =
                g_dbus_connection_call_sync(conn, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.kde.StatusNotifierItem", "ToolTip"),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (!reply) continue;
            GVariant* inner = nullptr;
            g_variant_get(reply, "(v)", &inner);
            const gchar* title = nullptr;
            // The tooltip is a structure of icon name, icon pixmaps, title and description, so
            // index 2 is the title. It is borrowed from `inner` and copied into `text` before the
            // release.
            g_variant_get_child(inner, 2, "&s", &title);
            text = title ? title : "";
            g_variant_unref(inner);
            g_variant_unref(reply);
        }
        g_variant_iter_free(iter);
        g_variant_unref(names);
    }
    g_object_unref(conn);
    return text;
}

}  // namespace zx::e2e
