// The engine in a network namespace of the test's own, with nothing in it but a loopback that is
// down: a stream's host name cannot be resolved, and no lookup can leave the machine. Skipped
// where the system refuses a new network namespace.

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "player/error_watch.h"
#include "player/log_parser.h"
#include "player/player.h"
#include "player/video_window.h"
#include "support/app_fixture.h"

namespace zx {
namespace {

using namespace std::chrono_literals;

class EngineOfflineTest : public ::testing::Test {
protected:
    // Before any thread starts: the runtime's threads, and libmpv's after them, are made in the
    // new namespace.
    static void SetUpTestSuite() { s_isolated = ::unshare(CLONE_NEWNET) == 0; }

    void SetUp() override {
        if (!s_isolated) GTEST_SKIP() << "pas d'espace de noms réseau";
        PlayerOptions options;
        options.data_dir = fx.app.paths.data_dir;
        options.temp_dir = fx.app.paths.temp_dir;
        options.window = &window;
        options.extra_options = {{"vo", "null"}, {"ao", "null"}};
        player = std::make_unique<Player>(std::move(options));
    }

    static bool s_isolated;
    test::AppFixture fx;
    NullVideoWindow window;
    std::unique_ptr<Player> player;
};

bool EngineOfflineTest::s_isolated = false;

TEST_F(EngineOfflineTest, AHostNameThatDoesNotResolveIsADnsFailure) {
    FailureWatch watch(*player, player->failures(), {});
    ASSERT_TRUE(player->play_url("http://flux-introuvable.test/live/demo/demo/1.ts", std::nullopt, std::nullopt));
    const uint64_t from = player->log_offset_at_start();
    // The watch looks once the engine has given up the start: it logs the end and goes idle.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    auto ended = [&] {
        auto text = read_log_since(player->log_path(), from, 1 << 20);
        bool idle = false;
        player->with_engine([&](MpvHandle* mpv) {
            if (!mpv) return;
            if (auto v = mpv->get_flag("idle-active")) idle = *v;
        });
        return text && text->find("[cplayer] finished playback") != std::string::npos && idle;
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(ended());
    auto failure = watch.check(player->generation());
    if (const char* keep = std::getenv("ZX_KEEP_ENGINE_LOGS"))
        std::ofstream(std::filesystem::path(keep) / "dns.log") << *read_log_since(player->log_path(), from, 1 << 20);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure_kind_value(failure->kind), "dns_failure") << failure->sanitized_excerpt;
    EXPECT_FALSE(failure->http_status);
}

}  // namespace
}  // namespace zx
