// Without a Secret Service the commands fail with a clear cause and nothing is stored
// elsewhere. The session bus address points at nothing, so no real bus or keyring is reached.

#include <gtest/gtest.h>

#include <cstdlib>

#include "credentials/secret_service_store.h"
#include "sources/sources.h"

TEST(NoSecretService, CommandsFailWithTheCause) {
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zephyrix-no-bus", 1);
    zx::SecretServiceStore store("Zephyrix Desktop test");
    auto clock = [] { return uint64_t{1}; };
    auto list = zx::sources_load(store, clock);
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(list.error().starts_with("Keyring : le trousseau du bureau (Secret Service) ne répond pas : "))
        << list.error();
    EXPECT_EQ(zx::sources_add(store, {.name = "n", .server = "s"}, clock).error(), list.error());
    EXPECT_FALSE(zx::sources_load_active(store, clock));
    EXPECT_TRUE(zx::xtream_creds_clear(store).error().starts_with("Keyring : "));
}
