// Channel change on loopback: two live channels of the fake provider, `play_stream` from one to
// the other ten times through the dispatcher. Each time is measured from the command to the
// first new frame: "time-pos" advancing on the new stream. Prints:
//   zap_ms=  (median of the ten changes)  first_play_ms=  (the first start, instance included)
//   zap_open_ms=  (median time until the new stream's position is first readable: the opening
//   and probing of the stream, the rest of zap_ms being the wait for the next frame)
// The engine draws nowhere and plays no sound (vo=null, ao=null): what is measured is the
// engine's opening of the stream, not the screen. Arguments name=value are added to the engine's
// options, to weigh one against another:
//   build/bench/zap [name=value ...]
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "fakes/fake_provider.h"
#include "player/player.h"
#include "player/player_commands.h"
#include "player/video_window.h"
#include "support/app_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

struct Zap {
    double open_ms = 0;   // until the new stream's position is first readable
    double frame_ms = 0;  // until it advances
};

// Plays `url` through the dispatcher and waits until the new stream's position advances.
Zap zap(zx::test::AppFixture& fx, zx::Player& player, const std::string& url) {
    const auto start = Clock::now();
    auto args = zx::json{{"url", url}}.dump();
    auto answer = fx.invoke("play_stream", args);
    if (!answer.ok) {
        fmt::print(stderr, "play_stream: {}\n", answer.error);
        std::exit(1);
    }
    std::optional<double> first;
    double open_ms = 0;
    while (ms_since(start) < 20000) {
        bool advanced = false;
        player.with_engine([&](zx::MpvHandle* mpv) {
            if (!mpv) return;
            auto path = mpv->get_string("path");
            auto pos = mpv->get_double("time-pos");
            if (!path || *path != url || !pos) return;
            if (!first) {
                first = *pos;
                open_ms = ms_since(start);
            } else if (*pos > *first)
                advanced = true;
        });
        if (advanced) return Zap{open_ms, ms_since(start)};
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    fmt::print(stderr, "no frame on {}\n", url);
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeProvider provider;
    if (!provider.prepare_media()) return 1;
    zx::test::AppFixture fx{zx::register_player_commands};
    zx::NullVideoWindow window;
    zx::PlayerOptions options;
    options.data_dir = fx.app.paths.data_dir;
    options.temp_dir = fx.app.paths.temp_dir;
    options.window = &window;
    options.extra_options = {{"vo", "null"}, {"ao", "null"}};
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        const size_t eq = option.find('=');
        if (eq == std::string::npos) {
            fmt::print(stderr, "not name=value: {}\n", option);
            return 2;
        }
        options.extra_options.emplace_back(option.substr(0, eq), option.substr(eq + 1));
    }
    zx::Player player(std::move(options));
    fx.app.player = &player;

    const std::string channels[] = {provider.server() + "/live/demo/demo/1.ts",
                                    provider.server() + "/live/demo/demo/2.ts"};
    const double first_play = zap(fx, player, channels[0]).frame_ms;
    std::vector<double> zaps, opens;
    for (int i = 1; i <= 10; ++i) {
        Zap z = zap(fx, player, channels[i % 2]);
        zaps.push_back(z.frame_ms);
        opens.push_back(z.open_ms);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return (v[4] + v[5]) / 2;
    };
    fmt::print(
        "zap_ms={:.0f} first_play_ms={:.0f} zap_open_ms={:.0f} zap_min_ms={:.0f} "
        "zap_max_ms={:.0f}\n",
        median(zaps), first_play, median(opens), *std::min_element(zaps.begin(), zaps.end()),
        *std::max_element(zaps.begin(), zaps.end()));
    (void)player.close();
    fx.app.player = nullptr;
    return 0;
}
