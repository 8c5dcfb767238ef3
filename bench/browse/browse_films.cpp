/*
 * Times the Films page with scripts that run inside the page and read performance.now() there, so
 * the trip of app.eval to the page and back is not in the figures. The page's film state is
 * emptied first and a click on Films is timed to its first card; seven searches then run one after
 * another on the same page. The order matters, as the first search is reported apart from those
 * that follow it.
 */
#include "browse_films.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

namespace zx::bench {

namespace {

// Resolves once `ready()` holds and the frame after it has been drawn.
constexpr const char* kPainted = R"JS(
const painted = (ready) => new Promise((resolve) => {
  const tick = () => (ready() ? requestAnimationFrame(() => requestAnimationFrame(resolve)) : requestAnimationFrame(tick));
  tick();
});
)JS";

// The search runs as the search box runs it once the typing delay is over.
std::string search_script(const std::string& word) {
    // The grid is emptied before the clock starts: a card left by the previous search would
    // satisfy painted() at once. The word enters as a JSON string, which is also a script literal
    // with its quotes.
    return std::string(kPainted) + R"JS(
const { state } = await import("/lib/app-state.js");
const films = await import("/films/vod-series-controller.js");
const grid = document.getElementById("vod-grid");
grid.replaceChildren();
const t0 = performance.now();
state.search.vod = )JS" +
           nlohmann::json(word).dump() + R"JS(;
films.refreshVodGrid();
await painted(() => grid.querySelector(".media-card"));
return { ms: performance.now() - t0, shown: grid.querySelectorAll(".media-card").length,
         count: document.getElementById("vod-search-count").textContent };
)JS";
}

}  // namespace

zx::Result<FilmsFigures> measure_films(zx::e2e::E2eApp& app) {
    FilmsFigures out;
    // Cold, as on a first visit before the background load: no categories, no cached list, no grid.
    auto grid = app.eval(std::string(kPainted) + R"JS(
const { state } = await import("/lib/app-state.js");
const films = await import("/films/vod-series-controller.js");
state.vod.loaded = false;
films.clearCategoryItemsCache();
document.getElementById("vod-grid").replaceChildren();
const t0 = performance.now();
document.querySelector(".nav-btn[data-route=vod]").click();
await painted(() => document.querySelector("#vod-grid .media-card"));
return { ms: performance.now() - t0, cards: document.querySelectorAll("#vod-grid .media-card").length };
)JS");
    if (!grid) return zx::make_error("films grid: " + grid.error());
    out.grid_ms = (*grid)["ms"].get<double>();

    std::vector<double> times;
    for (const char* word : {"voyage", "secret", "nuit perdu", "horizon", "ete", "tempete", "memoire"}) {
        auto r = app.eval(search_script(word));
        if (!r) return zx::make_error(std::string("search ") + word + ": " + r.error());
        if ((*r)["shown"].get<int>() == 0) return zx::make_error(std::string("search ") + word + " found nothing");
        // The first word's time goes to its own field, so the other six alone enter the median.
        if (times.empty() && out.first_search_ms == 0)
            out.first_search_ms = (*r)["ms"].get<double>();
        else
            times.push_back((*r)["ms"].get<double>());
    }
    std::sort(times.begin(), times.end());
    // With six sorted times the index is 6 / 2 = 3, the fourth smallest: the upper of the two
    // middle values, not their mean.
    out.search_ms = times[times.size() / 2];
    return out;
}

}  // namespace zx::bench
