// The Secret Service back end against the keyring of the test run (`make test` starts an
// unlocked one on a private session bus). Outside that sandbox the test skips: it must never
// touch a user's own keyring.

#include "credentials/secret_service_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "sources/sources.h"

namespace {
bool in_test_sandbox() { return std::getenv("ZX_TEST_SANDBOX") != nullptr; }
}  // namespace

TEST(SecretServiceStore, RoundTripOfOneEntry) {
    if (!in_test_sandbox()) GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
    zx::SecretServiceStore store("Zephyrix Desktop test " + std::to_string(getpid()));
    const std::string entry = "round-trip";
    ASSERT_TRUE(store.open(entry).ok()) << store.open(entry).error();
    ASSERT_EQ(*store.read(entry), std::nullopt);
    const std::string secret = R"({"sources":[],"active":"é – ✓"})";
    ASSERT_TRUE(store.write(entry, secret).ok());
    EXPECT_EQ(*store.read(entry), secret);
    ASSERT_TRUE(store.write(entry, "second").ok());
    EXPECT_EQ(*store.read(entry), "second");
    // Another entry name is another item.
    EXPECT_EQ(*store.read("other"), std::nullopt);
    EXPECT_EQ(*store.remove(entry), true);
    EXPECT_EQ(*store.remove(entry), false);
    EXPECT_EQ(*store.read(entry), std::nullopt);
}

TEST(SecretServiceStore, SourcesLiveInTheProgramsEntry) {
    if (!in_test_sandbox()) GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
    zx::SecretServiceStore store;  // the program's own service name: the sandbox keyring is fresh
    auto clock = [] { return uint64_t{1'700'000'000'000}; };
    ASSERT_TRUE(zx::xtream_creds_save(store, {"http://127.0.0.1:1", "u", "p"}, clock).ok());
    auto active = zx::sources_load_active(store, clock);
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, "src_1700000000000");
    ASSERT_TRUE(zx::xtream_creds_clear(store).ok());
    EXPECT_FALSE(zx::sources_load_active(store, clock));
}
