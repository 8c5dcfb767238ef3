/*
 * Maps each store operation onto one synchronous libsecret call, with items found by the service
 * and entry attributes of a shared schema. The calls share one cancellable, so a cancel() from
 * another thread ends those that wait, and since it is not reset here, later calls fail too.
 * Errors come back as a GError that an ErrorPtr takes over right after the call, so it is freed on
 * each return path.
 */
#include "credentials/secret_service_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <memory>

namespace zx {

namespace {

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zeroing the struct leaves the attribute after "entry" with a null name, which ends the
        // list for libsecret. With SECRET_SCHEMA_NONE the schema name takes part in matching, so
        // changing it would hide the items already stored.
        SecretSchema x{};
        x.name = "net.marqetto.zephyrixdesktop.Credential";
        x.flags = SECRET_SCHEMA_NONE;
        x.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        x.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return x;
    }();
    return &s;
}

std::string describe(const GError* error) {
    return error && error->message ? std::string(error->message) : std::string("erreur inconnue");
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service)
    : m_service(std::move(service)), m_cancellable(g_cancellable_new()) {}

SecretServiceStore::~SecretServiceStore() { g_object_unref(m_cancellable); }

void SecretServiceStore::cancel() { g_cancellable_cancel(m_cancellable); }

Result<void> SecretServiceStore::open(std::string_view) {
    // Opening a session is a real round trip to the service (and starts it when the bus can),
    // so an absent or broken Secret Service is reported here, with its cause.
    GError* raw = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, m_cancellable, &raw);
    ErrorPtr error(raw);
    if (!service) return make_error("le trousseau du bureau (Secret Service) ne répond pas : " + describe(error.get()));
    g_object_unref(service);
    return {};
}

Result<std::optional<std::string>> SecretServiceStore::read(std::string_view entry) {
    const std::string name(entry);
    GError* raw = nullptr;
    gchar* secret = secret_password_lookup_sync(schema(), m_cancellable, &raw, "service", m_service.c_str(), "entry",
                                                name.c_str(), nullptr);
    ErrorPtr error(raw);
    // A null secret means either a failure or no such entry; the error tells them apart, so it is
    // tested first.
    if (error) return make_error(describe(error.get()));
    if (!secret) return std::optional<std::string>{};
    std::string out(secret);
    secret_password_free(secret);  // wipes the copy libsecret kept
    return std::optional<std::string>(std::move(out));
}

Result<void> SecretServiceStore::write(std::string_view entry, std::string_view secret) {
    const std::string name(entry);
    // The text is passed on as a C string, which ends at the first nul: "ab\0cd" would be stored
    // as "ab".
    if (secret.find('\0') != std::string_view::npos) return make_error("secret contenant un octet nul");
    const std::string text(secret);
    const std::string label = fmt::format("{} ({})", m_service, name);
    GError* raw = nullptr;
    gboolean ok =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), m_cancellable,
                                   &raw, "service", m_service.c_str(), "entry", name.c_str(), nullptr);
    ErrorPtr error(raw);
    if (!ok || error) return make_error(describe(error.get()));
    return {};
}

Result<bool> SecretServiceStore::remove(std::string_view entry) {
    const std::string name(entry);
    GError* raw = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), m_cancellable, &raw, "service", m_service.c_str(), "entry",
                                                  name.c_str(), nullptr);
    ErrorPtr error(raw);
    // FALSE without an error means that nothing matched, which is an answer and not a failure.
    if (error) return make_error(describe(error.get()));
    return removed != FALSE;
}

}  // namespace zx
