/*
 * Answers notification calls on a background thread and stores what they carried, while the test
 * thread reads copies of it. FakeBusService owns the connection and the thread; it gets the
 * interface XML, the call table and this object's address, and sends every method call to one
 * handler that picks the answer by name. The stored notices are shared by the two threads, so both
 * sides take the mutex.
 */
#pragma once
// A desktop notification server (org.freedesktop.Notifications) on a D-Bus bus, which keeps
// the summary and body of every notice it receives.

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "desktop/fake_bus_service.h"

namespace zx::test {

// GDBus checks incoming calls against these signatures before the handler runs, so the handler can
// unpack arguments without checking their types.
inline constexpr const char* kNotificationServerXml = R"xml(<node>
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
    // Serves on the bus at `address`; returns once the server's name is owned.
    explicit FakeNotificationServer(const std::string& address)
        : m_service(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications", kNotificationServerXml,
                    &kVtable, this) {}
    // Returns a copy made under the lock, so the caller can compare it while further notices
    // arrive.
    std::vector<std::pair<std::string, std::string>> notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    // Runs on the service's thread. Each branch has to answer inv exactly once, or a synchronous
    // caller would wait until its call times out.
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
            // Arguments count from zero, so 3 and 4 are the fourth and fifth of Notify. "&s" lends
            // pointers into params; emplace_back copies the text.
            g_variant_get_child(params, 3, "&s", &summary);
            g_variant_get_child(params, 4, "&s", &body);
            {
                std::lock_guard lock(self->m_lock);
                self->m_notices.emplace_back(summary, body);
            }
            // Sent after the notice is stored, so a caller that has its reply finds the notice in
            // the list. Every notice gets the id 1.
            g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
        } else {
            // CloseNotification, the one method left in the XML, has no result.
            g_dbus_method_invocation_return_value(inv, nullptr);
        }
    }
    static constexpr GDBusInterfaceVTable kVtable = {on_call, nullptr, nullptr, {}};

    std::mutex m_lock;  // guards m_notices
    std::vector<std::pair<std::string, std::string>> m_notices;
    // Last, so that it stops serving before the state its calls touch goes away.
    FakeBusService m_service;
};

}  // namespace zx::test
