// The scheduled recordings' file sealed with its key in the real keyring of the test run
// (`make test` starts an unlocked gnome-keyring on a private session bus). Outside that sandbox
// the test skips: it must never touch a user's own keyring.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "credentials/secret_service_store.h"
#include "recordings/scheduled_recordings.h"
#include "support/temp_dir.h"

namespace zx {
namespace {

TEST(ScheduledKeyring, FileSealedWithTheKeyringsKeyReadsBack) {
    if (std::getenv("ZX_TEST_SANDBOX") == nullptr) GTEST_SKIP() << "needs the keyring of scripts/run-tests.sh";
    test::TempDir dir;
    const std::string service = "Zephyrix Desktop test " + std::to_string(getpid());
    const std::string url = "http://127.0.0.1:8080/live/bob/k3yring-pw/9.ts";
    {
        SecretServiceStore store(service);
        ScheduledTable table({dir.path(), &store, [] { return int64_t{1'800'000'000}; }, {}});
        table.load();
        ScheduledRecording e;
        e.id = "k";
        e.channel_name = "Arte";
        e.url = url;
        e.start_secs = 1'800'000'600;
        e.end_secs = 1'800'003'600;
        table.put(e);
        ASSERT_TRUE(table.save());
        auto key = store.read(kScheduledKeyEntry);
        ASSERT_TRUE(key.ok()) << key.error();
        EXPECT_TRUE(key->has_value());
    }
    std::ifstream in(dir.path() / kScheduledFileName);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text.find("k3yring-pw"), std::string::npos) << text;

    // Another process of the same user: a store of its own, the key from the keyring.
    SecretServiceStore store(service);
    ScheduledTable again({dir.path(), &store, [] { return int64_t{1'800'000'000}; }, {}});
    again.load();
    ASSERT_TRUE(again.find("k"));
    EXPECT_EQ(again.find("k")->url, url);
    EXPECT_EQ(again.find("k")->status, ScheduledStatus::Scheduled);
    EXPECT_TRUE(store.remove(kScheduledKeyEntry).ok());
}

}  // namespace
}  // namespace zx
