// Guide grid benchmark: the real program on an X server of its own; in its main page, the
// Guide's grid is built over 2,000 channels with 7 days of programmes behind now and one day
// ahead (half-hour to one-hour programmes, about 500,000 in all, made in the page beforehand),
// then scrolled by one screen of channels twenty times.
//
//   build/bench/guide_grid [channels] [program]
//
// Prints: first_paint_ms=<from building the grid to the first frame painted with the rows on
// screen> scroll_frame_ms=<median work of the frame that draws a new screen of rows: script,
// style and layout> scroll_frame_max_ms=<the slowest of them> rows_in_document=<rows that exist
// after the scrolls> blocks_in_document=<programme blocks that exist>

#include <cstdio>
#include <iostream>
#include <string>

#include "e2e/e2e_app.h"

using namespace zx::e2e;

namespace {

// The body of an async function run in the main page.
constexpr const char* kScript = R"JS(
const CHANNELS = __CHANNELS__;
const { createGuide } = await import('/guide/guide-controller.js');
const realRaf = window.requestAnimationFrame.bind(window);
const raf = () => new Promise((resolve) => realRaf(resolve));
const now = Math.floor(Date.now() / 1000);
const titles = ['Le journal', 'Météo', 'Le grand film du soir', 'Documentaire animalier', 'Magazine de la santé',
  'Série policière', 'Jeu télévisé', 'Débat politique', 'Dessins animés', 'Concert classique'];
const channels = [];
const programs = new Map();
let total = 0;
for (let c = 0; c < CHANNELS; c++) {
  const id = `ch${c}.fr`;
  channels.push({ stream_id: c + 1, name: `FR | Chaîne ${c + 1}`, epg_channel_id: id, category_id: '1',
    tv_archive: c % 3 === 0 ? 1 : 0, tv_archive_duration: c % 3 === 0 ? 7 : 0 });
  const list = [];
  let t = Math.floor((now - 7 * 86400) / 1800) * 1800 - (c % 4) * 900;
  let i = c;
  while (t < now + 86400) {
    const length = (i % 3 === 0 ? 30 : 60) * 60;
    list.push({ channelId: id, start: t, stop: t + length, title: titles[i % titles.length],
      desc: 'Une description de quelques mots pour ce programme.' });
    t += length;
    i++;
  }
  total += list.length;
  programs.set(id, list);
}

// A window-sized Guide view of its own over the page.
const host = document.createElement('section');
host.className = 'view view-guide';
host.style.cssText = 'position:fixed;inset:0;z-index:99999;background:var(--bg,#000);display:flex';
const container = document.createElement('div');
container.className = 'guide-container';
host.append(container);
document.body.append(host);
await raf();

// Every animation-frame callback of the grid is timed with the style and layout it causes.
const frameWork = [];
let timing = false;
window.requestAnimationFrame = (fn) => realRaf((ts) => {
  const start = performance.now();
  fn(ts);
  void container.getBoundingClientRect();
  void document.body.offsetHeight;
  if (timing) frameWork.push(performance.now() - start);
});

const t0 = performance.now();
const grid = createGuide({ container, onChannelPlay() {}, onProgramClick() {} });
grid.setData(channels, programs);
await raf();
await raf();
await raf();
const firstPaint = performance.now() - t0;

const scroller = container.querySelector('.guide-scroll');
timing = true;
for (let i = 0; i < 20; i++) {
  scroller.scrollTop += scroller.clientHeight;
  await raf();
  await raf();
}
timing = false;
window.requestAnimationFrame = realRaf;
const work = [...frameWork].sort((a, b) => a - b);
const result = { firstPaint, total, median: work[Math.floor(work.length / 2)] ?? 0, max: work[work.length - 1] ?? 0,
  frames: work.length, rows: container.querySelectorAll('.guide-row').length,
  blocks: container.querySelectorAll('.guide-block').length, top: scroller.scrollTop };
grid.destroy();
host.remove();
return result;
)JS";

}  // namespace

int main(int argc, char** argv) {
    const int channels = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    AppOptions options;
    if (argc > 2) options.executable = argv[2];
    auto app = E2eApp::start(options);
    if (!app) {
        std::cerr << "start failed: " << app.error() << "\n";
        return 1;
    }
    std::string script = kScript;
    script.replace(script.find("__CHANNELS__"), 12, std::to_string(channels));
    auto result = (*app)->eval(script);
    if (!result) {
        std::cerr << "grid: " << result.error() << "\n" << (*app)->log() << "\n";
        return 1;
    }
    const auto& r = *result;
    std::fprintf(stderr, "programmes %lld, frames timed %lld, scrolled to %.0f px\n", r["total"].get<long long>(),
                 r["frames"].get<long long>(), r["top"].get<double>());
    std::printf(
        "first_paint_ms=%.0f scroll_frame_ms=%.1f scroll_frame_max_ms=%.1f rows_in_document=%lld "
        "blocks_in_document=%lld\n",
        r["firstPaint"].get<double>(), r["median"].get<double>(), r["max"].get<double>(), r["rows"].get<long long>(),
        r["blocks"].get<long long>());
    (*app)->quit(0);
    return 0;
}
