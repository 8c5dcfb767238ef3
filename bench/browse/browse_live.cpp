// click_to_frame_ms: the Live view opens on its first category; a click on a channel card
// starts the stream; the time runs, inside the page, from the click to the first state of the
// player that reports the decoded video (its size) or a position that advanced.

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "browse.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// A JSON string is also a valid script literal, so quotes and backslashes in an account field
// cannot end the literal early.
std::string js_string(const std::string& s) { return nlohmann::json(s).dump(); }

}  // namespace

bool browse_sign_in(E2eApp& app, const zx::test::FakeProvider& provider) {
    if (!app.wait_for("!document.getElementById('view-welcome').hidden && "
                      "!document.getElementById('zephyrix-preboot')",
                      "main", 30s))
        return false;
    // requestSubmit() fires the form's submit event, which submit() would not, so the page's own
    // handler performs the sign-in.
    auto r = app.eval("document.getElementById('xt-server').value = " + js_string(provider.server()) + ";" +
                      "document.getElementById('xt-username').value = " + js_string(provider.username()) + ";" +
                      "document.getElementById('xt-password').value = " + js_string(provider.password()) + ";" +
                      "document.getElementById('xtream-form').requestSubmit(); return true;");
    // The script only starts the sign-in; its success shows when the Live entry of the navigation
    // is no longer within a hidden element.
    return r && app.wait_for("!document.querySelector('#app-nav [data-route=live]')?.closest('[hidden]')", "main", 60s);
}

void wait_for_quiet_provider(E2eApp& app, const zx::test::FakeProvider& provider) {
    // Taken before the wait for the grids, so that both waits share one limit of 120 s: grids
    // drawn after 30 s leave at most 90 s for the quiet period.
    const auto start = std::chrono::steady_clock::now();
    // The result is not used: if the grids have not shown after 120 s, the loop below finds its
    // limit spent and the benchmark goes on.
    app.wait_for(
        "document.querySelector('#vod-grid .media-card') && document.querySelector('#series-grid .media-card')", "main",
        120s);
    size_t seen = provider.requests().size();
    auto last_change = std::chrono::steady_clock::now();
    // A change in the request count restarts the two seconds. The count is polled every 100 ms, so
    // several requests between two polls count as one change.
    while (std::chrono::steady_clock::now() - last_change < 2s && std::chrono::steady_clock::now() - start < 120s) {
        std::this_thread::sleep_for(100ms);
        size_t now = provider.requests().size();
        if (now != seen) {
            seen = now;
            last_change = std::chrono::steady_clock::now();
        }
    }
    std::fprintf(stderr, "provider quiet after %.1f s (%zu requests)\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), seen);
}

zx::Result<double> measure_click_to_frame(E2eApp& app) {
    auto opened = app.eval("document.querySelector('#app-nav [data-route=live]').click(); return true");
    if (!opened) return zx::make_error(opened.error());
    // The script below clicks the first card without testing that there is one, so a card must
    // exist before it runs.
    if (!app.wait_for("document.querySelectorAll('#channel-grid .channel-card').length > 0", "main", 60s))
        return zx::make_error("the live grid did not show");
    // The clock starts just before the click, so the work of the click handler is counted. The
    // player is asked again 5 ms after each answer, so the figure can exceed the real time by
    // about that pause and one call. After 30 s the script throws rather than poll for ever.
    auto elapsed = app.eval(
        "const card = document.querySelector('#channel-grid .channel-card');"
        "const t0 = performance.now();"
        "card.click();"
        "for (;;) {"
        "  const s = await window.__ZEPHYRIX__.invoke('player_get_state');"
        "  if (s && s.active && (s.videoWidth > 0 || s.position > 0)) return performance.now() - t0;"
        "  if (performance.now() - t0 > 30000) throw new Error('no frame after 30 s');"
        "  await new Promise((r) => setTimeout(r, 5));"
        "}");
    if (!elapsed) return zx::make_error(elapsed.error());
    return elapsed->get<double>();
}
