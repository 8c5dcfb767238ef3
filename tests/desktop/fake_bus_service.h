#pragma once
// One D-Bus object of a fake desktop service (a notification server, a panel's tray watcher),
// served from a main context on a thread of its own: the libraries under test call their
// services synchronously, so the fake cannot share the caller's context.

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace zx::test {

class FakeBusService {
public:
    // Serves the first interface of `xml` at `object_path` with `vtable` (which gets
    // `user_data`), under `bus_name` on the bus at `address`; returns once the name is owned.
    FakeBusService(std::string address, std::string bus_name, std::string object_path, const char* xml,
                   const GDBusInterfaceVTable* vtable, gpointer user_data)
        : m_address(std::move(address)),
          m_bus_name(std::move(bus_name)),
          m_object_path(std::move(object_path)),
          m_xml(xml),
          m_vtable(vtable),
          m_user_data(user_data) {
        m_thread = std::thread([this] { run(); });
        std::unique_lock lock(m_lock);
        m_ready_cv.wait(lock, [this] { return m_ready; });
    }
    ~FakeBusService() {
        g_main_loop_quit(m_loop);
        m_thread.join();
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        m_loop = g_main_loop_new(ctx, FALSE);
        GDBusConnection* conn =
            g_dbus_connection_new_for_address_sync(m_address.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(m_xml, nullptr);
        guint obj = g_dbus_connection_register_object(conn, m_object_path.c_str(), node->interfaces[0], m_vtable,
                                                      m_user_data, nullptr, nullptr);
        guint own = g_bus_own_name_on_connection(
            conn, m_bus_name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto* self = static_cast<FakeBusService*>(data);
                std::lock_guard lock(self->m_lock);
                self->m_ready = true;
                self->m_ready_cv.notify_all();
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

    std::string m_address;
    std::string m_bus_name;
    std::string m_object_path;
    const char* m_xml;
    const GDBusInterfaceVTable* m_vtable;
    gpointer m_user_data;
    std::thread m_thread;
    GMainLoop* m_loop = nullptr;
    std::mutex m_lock;  // guards m_ready
    std::condition_variable m_ready_cv;
    bool m_ready = false;
};

}  // namespace zx::test
