// Licence dialog benchmark: the real program under its own X server, Settings › About, a click on
// the licences button. While the dialog opens, the page notes the gap between each two of its
// frames and the round trip of a command sent over and over to the back end; both stop when the
// dialog shows the notice, two frames later.
//   stall_ms=    the longest gap between two frames of the page, from the click to the dialog
//                painted with the notice (a frozen page draws no frame)
//   ping_ms=     the longest round trip of `ping` over the same time (the page and the back end's
//                main thread both answer it)
//   painted_ms=  from the click to the dialog painted with the notice
// for the first opening and for a second one (closed and opened again); with the notice shown
// as a list, `largest_*` are the same figures for opening its longest text.
//
//   build/bench/licence_dialog [program]...
// Each program given (build/zephyrix-desktop-test when none) is measured in turn, so that two
// builds are compared in one run under the same load. The dialog as measured goes to
// build/e2e-artifacts/licence_dialog-<n>.png.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/e2e_app.h"

using namespace zx::e2e;
using namespace std::chrono_literals;

namespace {

// `watch(ready, act)` runs `act` in a task of its own and measures until `ready()` holds, then two
// frames more.
constexpr const char* kWatch = R"JS(
const invoke = (cmd, args) => window.__ZEPHYRIX__.invoke(cmd, args);
const watch = async (ready, act) => {
  let done = false;
  let stall = 0;
  let ping = 0;
  let last = performance.now();
  const frame = (now) => {
    stall = Math.max(stall, now - last);
    last = now;
    if (!done) requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);
  const pinging = (async () => {
    while (!done) {
      const sent = performance.now();
      await invoke("ping");
      ping = Math.max(ping, performance.now() - sent);
    }
  })();
  await new Promise((resolve) => requestAnimationFrame(resolve));
  const t0 = performance.now();
  last = t0;
  setTimeout(act, 0);
  await new Promise((resolve) => {
    const tick = () => (ready() ? requestAnimationFrame(() => requestAnimationFrame(resolve)) : requestAnimationFrame(tick));
    tick();
  });
  const painted = performance.now() - t0;
  stall = Math.max(stall, performance.now() - last);
  done = true;
  await pinging;
  return { stall, ping, painted };
};
const box = () => document.getElementById("licenses-text");
const noticeShown = () => !document.getElementById("licenses-modal").hidden && box().textContent.startsWith("Zephyrix Desktop");
)JS";

struct Figures {
    double stall = 0, ping = 0, painted = 0;
};

bool figures_of(const zx::Result<zx::json>& answer, const char* what, Figures& out) {
    if (!answer) {
        std::fprintf(stderr, "%s: %s\n", what, answer.error().c_str());
        return false;
    }
    out = {(*answer)["stall"].get<double>(), (*answer)["ping"].get<double>(), (*answer)["painted"].get<double>()};
    return true;
}

void print(const std::string& program, const char* what, const Figures& f) {
    std::printf("%s %s_stall_ms=%.0f %s_ping_ms=%.0f %s_painted_ms=%.0f\n", program.c_str(), what, f.stall, what,
                f.ping, what, f.painted);
    std::fflush(stdout);
}

int measure(const std::string& executable, int index) {
    AppOptions options;
    if (!executable.empty()) options.executable = executable;
    const std::string name = executable.empty() ? "default" : executable;
    auto started = E2eApp::start(options);
    if (!started) {
        std::fprintf(stderr, "start: %s\n", started.error().c_str());
        return 1;
    }
    auto& app = **started;
    if (!app.wait_for("[...document.querySelectorAll('.view')].some(v => !v.hidden)", "main", 60s) ||
        !app.eval("document.querySelector('.app-fs-btn[data-route=settings]').click(); return true") ||
        !app.wait_for("!document.getElementById('view-settings').hidden") ||
        !app.eval("document.querySelector('.settings-nav-item[data-section=about]').click(); return true") ||
        !app.wait_for("!document.getElementById('btn-about-licenses').closest('[hidden]')")) {
        std::fprintf(stderr, "settings: %s\n", app.log().c_str());
        return 1;
    }

    Figures first, again;
    if (!figures_of(app.eval(std::string(kWatch) + R"JS(
return watch(noticeShown, () => document.getElementById("btn-about-licenses").click());
)JS",
                             "main", 300s),
                    "first opening", first))
        return 1;
    print(name, "first", first);
    if (auto shot = app.screenshot("licence_dialog-" + std::to_string(index)))
        std::fprintf(stderr, "dialog: %s\n", shot->c_str());
    if (!figures_of(app.eval(std::string(kWatch) + R"JS(
document.getElementById("licenses-modal-close").click();
await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
return watch(noticeShown, () => document.getElementById("btn-about-licenses").click());
)JS",
                             "main", 300s),
                    "second opening", again))
        return 1;
    print(name, "again", again);

    // The longest text of the list, opened.
    Figures largest;
    auto opened = app.eval(std::string(kWatch) + R"JS(
const entries = [...box().querySelectorAll(".licenses-entry")];
if (entries.length === 0) return null;
const notice = await invoke("app_get_third_party_licenses");
const at = (entry) => notice.indexOf(`--- ${entry.dataset.name} `);
// The entry whose text runs longest up to the next entry of the notice.
let longest = null;
let size = 0;
entries.forEach((entry, i) => {
  const next = i + 1 < entries.length ? at(entries[i + 1]) : notice.length;
  if (at(entry) >= 0 && next - at(entry) > size) {
    size = next - at(entry);
    longest = entry;
  }
});
longest.scrollIntoView();
const figures = await watch(() => longest.querySelector(".licenses-entry-text"), () => longest.querySelector("summary").click());
return { ...figures, name: longest.dataset.name, size };
)JS",
                           "main", 300s);
    if (opened && !opened->is_null()) {
        if (!figures_of(opened, "largest text", largest)) return 1;
        std::fprintf(stderr, "largest text: %s, %lld bytes\n", (*opened)["name"].get<std::string>().c_str(),
                     static_cast<long long>((*opened)["size"].get<int64_t>()));
        print(name, "largest", largest);
        if (auto shot = app.screenshot("licence_dialog-" + std::to_string(index) + "-largest"))
            std::fprintf(stderr, "largest text: %s\n", shot->c_str());
    } else if (!opened) {
        std::fprintf(stderr, "largest text: %s\n", opened.error().c_str());
        return 1;
    }
    app.quit(0);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> programs;
    for (int i = 1; i < argc; ++i) programs.emplace_back(argv[i]);
    if (programs.empty()) programs.emplace_back();
    int index = 0;
    for (const auto& program : programs) {
        if (int failed = measure(program, ++index)) return failed;
    }
    return 0;
}
