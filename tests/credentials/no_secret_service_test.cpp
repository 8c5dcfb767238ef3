// Without a Secret Service the commands fail with a clear cause and nothing is stored
// elsewhere. The session bus address points at nothing, so no real bus or keyring is reached.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "credentials/secret_service_store.h"
#include "credentials/silent_secret_service.h"
#include "sources/sources.h"

using namespace std::chrono_literals;

// A keyring that waits for its password prompt holds every call; cancelling the store ends
// the calls that wait and every later one with an error, so that quitting never waits for it.
// First in the file: the test bus forks a watcher while the process still has one thread (a
// child forked beside the bus threads of the other test could hang in the leak checker at exit).
TEST(SilentSecretService, CancelEndsTheWaitingCallsAndTheLaterOnes) {
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);
    {
        zx::test::SilentSecretService service(g_test_dbus_get_bus_address(bus));
        zx::SecretServiceStore store("Zephyrix Desktop test");
        auto waiting = std::async(std::launch::async, [&store] { return store.write("entry", "secret"); });
        for (int i = 0; i < 500 && service.calls() == 0; ++i) std::this_thread::sleep_for(10ms);
        ASSERT_GT(service.calls(), 0u) << "the store never called the service";
        EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
        store.cancel();
        ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready) << "the call still waits after the cancel";
        EXPECT_FALSE(waiting.get().ok());
        auto later = std::async(std::launch::async, [&store] { return store.read("entry"); });
        ASSERT_EQ(later.wait_for(10s), std::future_status::ready);
        EXPECT_FALSE(later.get().ok());
    }
    g_test_dbus_down(bus);
    g_object_unref(bus);
}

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
