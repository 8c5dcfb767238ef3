#pragma once
// A Secret Service that takes every call and never answers, as a desktop keyring does while it
// waits for the user to type a password into its prompt.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "desktop/fake_bus_service.h"

namespace zx::test {

class SilentSecretService {
public:
    explicit SilentSecretService(std::string bus_address)
        : m_service(std::move(bus_address), "org.freedesktop.secrets", "/org/freedesktop/secrets", kXml, &kVtable,
                    this) {}
    ~SilentSecretService() {
        std::vector<GDBusMethodInvocation*> calls;
        {
            std::lock_guard lock(m_lock);
            calls.swap(m_waiting);
        }
        for (auto* call : calls) g_object_unref(call);
    }
    SilentSecretService(const SilentSecretService&) = delete;
    SilentSecretService& operator=(const SilentSecretService&) = delete;

    size_t calls() {
        std::lock_guard lock(m_lock);
        return m_waiting.size();
    }

private:
    static constexpr const char* kXml = R"xml(<node>
  <interface name="org.freedesktop.Secret.Service">
    <method name="OpenSession">
      <arg type="s" direction="in"/><arg type="v" direction="in"/>
      <arg type="v" direction="out"/><arg type="o" direction="out"/>
    </method>
    <method name="SearchItems">
      <arg type="a{ss}" direction="in"/><arg type="ao" direction="out"/><arg type="ao" direction="out"/>
    </method>
    <method name="ReadAlias"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
</node>)xml";

    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                        GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<SilentSecretService*>(data);
        std::lock_guard lock(self->m_lock);
        self->m_waiting.push_back(G_DBUS_METHOD_INVOCATION(g_object_ref(call)));
    }
    static constexpr GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

    std::mutex m_lock;  // guards m_waiting
    std::vector<GDBusMethodInvocation*> m_waiting;
    // Last, so that it stops serving before the calls it kept go away.
    FakeBusService m_service;
};

}  // namespace zx::test
