#include "desktop/notifier.h"

#include <libnotify/notify.h>

#include "core/build_info.h"
#include "desktop/glib_result.h"
#include "util/app_paths.h"

namespace zx {

Notifier::Notifier() { m_initialised = notify_init(kProductName); }

Notifier::~Notifier() {
    if (m_initialised) notify_uninit();
}

bool Notifier::permission_granted() {
    if (!m_initialised) return false;
    // A server that tells its name is there to show what we send.
    char *name = nullptr, *vendor = nullptr, *version = nullptr, *spec_version = nullptr;
    bool ok = notify_get_server_info(&name, &vendor, &version, &spec_version);
    g_free(name);
    g_free(vendor);
    g_free(version);
    g_free(spec_version);
    return ok;
}

Result<void> Notifier::notify(const std::string& title, const std::string& body) {
    if (!m_initialised) return make_error("notifications indisponibles");
    // Servers that announce "body-markup" read the body as markup; the body carries the
    // provider's names and titles, which are text.
    gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
    NotifyNotification* n = notify_notification_new(title.c_str(), escaped, kAppIdentifier);
    g_free(escaped);
    GError* error = nullptr;
    bool ok = notify_notification_show(n, &error);
    g_object_unref(n);
    return glib_result(ok, error);
}

}  // namespace zx
