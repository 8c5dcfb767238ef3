// Home benchmark: the real program under its own X server against the fake provider's large
// catalogue (5,000 live channels, 20,000 films, 1,000 series), signed in through the welcome form. Its store is
// then filled as after long use: 50 history entries, 2,000 favourites, 10,000 resume positions and
// both stored newly added rails; the program starts again on it.
//   home_boot_ms=   from the launch to Home painted with its eight rails (upper bound: when Home is
//                   already painted at the page's first answer, the figure is that answer's time)
//   home_click_ms=  median of 7 clicks on Home (from another view) to every rail painted
//
//   build/bench/home_paint [program]
// Home as painted after the second start goes to build/e2e-artifacts/home_paint.png.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "browse/browse.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// The program is started twice on one data folder: the first start signs in and fills the store
// through the page, the second is the one that is timed. The seeding must have reached
// settings.json before the first start quits, because the second reads its rails back from there.
// The script below is put in front of both measuring scripts and gives them one test for a painted
// Home, which needs a card in every rail; one rail left empty keeps the wait going until it times
// out. Frame callbacks run before their frame is drawn, hence the two nested ones once the test
// holds.
constexpr const char* kRails = R"JS(
const RAILS = ["home-live-rail", "home-live-fav-rail", "home-movie-resume-rail", "home-movie-fav-rail",
  "home-movie-recent-rail", "home-series-resume-rail", "home-series-fav-rail", "home-series-recent-rail"];
const homeReady = () => !document.getElementById("view-home").hidden &&
  RAILS.every((id) => document.getElementById(id)?.children.length > 0);
const painted = (ready) => new Promise((resolve) => {
  const tick = () => (ready() ? requestAnimationFrame(() => requestAnimationFrame(resolve)) : requestAnimationFrame(tick));
  tick();
});
)JS";

// Fills the store through the page's own commands, with the provider's own items.
constexpr const char* kSeed = R"JS(
const invoke = (cmd, args) => window.__ZEPHYRIX__.invoke(cmd, args);
const { state } = await import("/lib/app-state.js");
const films = await import("/films/vod-series-controller.js");
const movies = await films.ensureAllVodLoaded();
const shows = await films.ensureAllSeriesLoaded();
const channels = await invoke("xtream_get_live_streams", { creds: state.credentials, categoryId: null });
const now = Date.now();
const history = [];
for (const stream of channels.slice(0, 10)) {
  history.push({ kind: "live", id: stream.stream_id, title: stream.name, coverUrl: stream.stream_icon || null,
                 categoryId: String(stream.category_id), replay: { stream }, lastPlayed: now - history.length * 60000 });
}
for (const stream of movies.slice(0, 20)) {
  history.push({ kind: "movie", id: stream.stream_id, title: stream.name, coverUrl: stream.stream_icon || null,
                 replay: { stream }, lastPlayed: now - history.length * 60000 });
}
for (const series of shows.slice(0, 20)) {
  const episode = { id: `${series.series_id}01`, episode_num: 1, season: 1, title: "Pilote" };
  history.push({ kind: "series", id: episode.id, title: series.name, subtitle: "Saison 01 · Épisode 01",
                 coverUrl: series.cover || null,
                 replay: { episode, context: { seriesId: series.series_id, seriesName: series.name, seasonNumber: 1 },
                           seriesCover: series.cover || null, seriesId: series.series_id },
                 lastPlayed: now - history.length * 60000 });
}
const favourites = [];
const favourite = (kind, id, title, coverUrl, data) =>
  favourites.push({ kind, id, title, coverUrl: coverUrl || null, data, addedAt: now - favourites.length });
for (const c of channels.slice(100, 600)) favourite("live", c.stream_id, c.name, c.stream_icon, c);
for (const m of movies.slice(100, 1100)) favourite("movie", m.stream_id, m.name, m.stream_icon, m);
for (const s of shows.slice(20, 520)) favourite("series", s.series_id, s.name, s.cover, s);
const positions = [];
for (const entry of history) {
  if (entry.kind !== "live") positions.push([`resume.${entry.kind}.${entry.id}`, { position: 900, duration: 3600 }]);
}
for (let i = 0; positions.length < 10000; i += 1) {
  const m = movies[2000 + i];
  positions.push([`resume.movie.${m.stream_id}`, { position: 120, duration: 5400, updatedAt: now }]);
}
for (let from = 0; from < positions.length; from += 500) {
  await Promise.all(positions.slice(from, from + 500).map(([key, value]) =>
    invoke("storage_set", { key, value: JSON.stringify(value) })));
}
await invoke("storage_set", { key: "history.entries", value: JSON.stringify(history) });
await invoke("storage_set", { key: "favorites.entries", value: JSON.stringify(favourites) });
const snapshot = (items) => JSON.stringify({
  category: { category_id: "__fictive_recent", category_name: "Nouveautés" }, items: items.slice(0, 12), savedAt: now });
await invoke("storage_set", { key: "home.recent.movie", value: snapshot(movies) });
await invoke("storage_set", { key: "home.recent.series", value: snapshot(shows) });
return { history: history.length, favourites: favourites.length, positions: positions.length };
)JS";

// Reads the whole file on each call and searches it as plain text, without parsing JSON. A file
// that does not exist yet reads as empty and gives false, so a caller can poll before the first
// write.
bool file_holds(const std::filesystem::path& file, const std::string& text) {
    std::ifstream in(file, std::ios::binary);
    // The extra brackets around the first iterator keep this a variable; without them the line
    // would declare a function.
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return body.find(text) != std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    zx::test::FakeProviderOptions options;
    options.size.live_channels = 5000;
    // The seed indexes films directly: 40 of its 10,000 positions come from the films and episodes
    // of the history, the other 9,960 from films 2000 to 11959. A list shorter than 11,960 films
    // would make it fail on an undefined entry, while its slices of channels and series would
    // merely come out shorter.
    options.size.films = 20000;
    options.size.series = 1000;
    options.size.categories_per_kind = 20;
    // Declared before the program's handle, so it is destroyed after it and serves both starts.
    zx::test::FakeProvider provider(options);

    AppOptions app_options;
    if (argc > 1) app_options.executable = argv[1];
    auto started = E2eApp::start(app_options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    // A reference into `started`, which has to stay alive to the end; the same object carries the
    // second start.
    auto& app = **started;
    if (!browse_sign_in(app, provider)) {
        std::fprintf(stderr, "sign-in:\n%s\n", app.log().c_str());
        return 1;
    }
    wait_for_quiet_provider(app, provider);
    // The long limit covers loading the catalogue and 20 batches of 500 positions, each batch
    // awaited before the next is sent.
    auto seeded = app.eval(kSeed, "main", 300s);
    if (!seeded) {
        std::fprintf(stderr, "seed: %s\n", seeded.error().c_str());
        return 1;
    }
    std::fprintf(stderr, "seeded %s\n", seeded->dump().c_str());
    // The settings store writes its file shortly after the last change.
    const auto settings = app.data_dir() / "settings.json";
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The text looked for is the last key the seed sets, after awaiting all the others, so finding
    // it on disk stands for the whole seed.
    while (!file_holds(settings, "home.recent.series") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    // The loop ends on success or on the deadline, so the file is read once more to tell which; a
    // write that lands right at the deadline still counts.
    if (!file_holds(settings, "home.recent.series")) {
        std::fprintf(stderr, "the store was not written\n");
        return 1;
    }
    app.quit(0);

    // There is no sign-in this time: Home has to come up from what the first start left behind.
    if (auto again = app.start_again(); !again) {
        std::fprintf(stderr, "second start: %s\n", again.error().c_str());
        return 1;
    }
    // Besides the figure, where it went (to stderr): the page's load event, and when each rail
    // first held a card, from the launch.
    auto boot = app.eval(std::string(kRails) +
                             "const already = homeReady(); const filled = {};"
                             "const note = () => { for (const id of RAILS) if (!(id in filled) &&"
                             "  document.getElementById(id)?.children.length > 0)"
                             "  filled[id] = performance.timeOrigin + performance.now(); return homeReady(); };"
                             "await painted(note);"
                             "const nav = performance.getEntriesByType('navigation')[0];"
                             "return { at: performance.timeOrigin + performance.now(), already, filled,"
                             "  load: performance.timeOrigin + (nav ? nav.loadEventEnd : 0) };",
                         "main", 120s);
    // A rail that stays empty for the 120 s ends here, with the program's log to help find out
    // why.
    if (!boot) {
        std::fprintf(stderr, "boot: %s\n%s\n", boot.error().c_str(), app.log().c_str());
        return 1;
    }
    if ((*boot)["already"].get<bool>()) std::fprintf(stderr, "Home was painted before the first answer\n");
    // The page adds its time origin to its own clock, which gives milliseconds since the Unix
    // epoch, and the launch time must be on that same scale. A launch at 1,000,000 and a painted
    // Home at 1,001,850 print 1850.
    std::printf("home_boot_ms=%.0f\n", (*boot)["at"].get<double>() - app.launched_at_ms());
    // With no navigation entry, or a load event not yet finished, this shows the page's time
    // origin instead.
    std::fprintf(stderr, "load event at %.0f ms\n", (*boot)["load"].get<double>() - app.launched_at_ms());
    // Rails are checked once a frame, so these times are no finer than a frame, and rails filled
    // before the script ran all get the time of its first check.
    for (const auto& [rail, at] : (*boot)["filled"].items())
        std::fprintf(stderr, "%s first card at %.0f ms\n", rail.c_str(), at.get<double>() - app.launched_at_ms());
    // What was measured, to look at.
    if (auto shot = app.screenshot("home_paint")) std::fprintf(stderr, "Home: %s\n", shot->c_str());

    std::vector<double> clicks;
    for (int i = 0; i < 7; ++i) {
        // Each round goes to Live first and empties the rails before the clock starts. Otherwise
        // cards left from the previous visit would satisfy the test at once and the refill would
        // not be measured.
        auto click = app.eval(std::string(kRails) + R"JS(
document.querySelector("#app-nav [data-route=live]").click();
await painted(() => !document.getElementById("view-live")?.hidden && document.getElementById("view-home").hidden);
for (const id of RAILS) document.getElementById(id).replaceChildren();
const t0 = performance.now();
document.querySelector("#app-nav [data-route=home]").click();
await painted(homeReady);
return performance.now() - t0;
)JS");
        if (!click) {
            std::fprintf(stderr, "click: %s\n", click.error().c_str());
            return 1;
        }
        // Both ends of this figure come from the page's own clock, so the launch time plays no
        // part.
        clicks.push_back(click->get<double>());
    }
    std::sort(clicks.begin(), clicks.end());
    // With seven sorted values, index 3 is the true middle: 40, 42, 45, 47, 50, 60, 90 gives 47,
    // and the slow 90 does not shift it.
    std::printf("home_click_ms=%.0f\n", clicks[clicks.size() / 2]);
    app.quit(0);
    return 0;
}
