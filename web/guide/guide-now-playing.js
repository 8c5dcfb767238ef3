// The panel beside the Guide's mini-player: the channel playing there, its category, and the
// programme on now (or the past programme chosen for catch-up, marked as deferred) with its
// progress and description.
import { t } from "../lib/i18n.js";
import { cachedImg } from "../lib/img-cache.js";
import { makePlaceholder, el } from "../lib/utils.js";
import { formatHourMinute, fromSeconds } from "../lib/time-format.js";

const PROGRESS_TICK_MS = 15000;

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

function hm(ts) {
  return formatHourMinute(fromSeconds(ts));
}

// The elapsed share of a programme, in whole percent.
export function progressPercent(program, now) {
  const d = Math.max(1, program.stop - program.start);
  return Math.round((Math.min(Math.max(now - program.start, 0), d) / d) * 100);
}

function programAt(list, ts) {
  for (const p of list ?? []) if (p.start <= ts && ts < p.stop) return p;
  return null;
}

// `programsOf(channel)` gives the playing channel's own programmes, whichever category the grid
// shows beside it.
export function createNowPlayingPanel({ programsOf }) {
  const root = el("div", "guide-now-playing");
  root.hidden = true;
  let current = null;
  let shown = null;
  let timer = null;

  function logoOf(channel) {
    const name = channel?.name ?? "";
    const icon = String(channel?.stream_icon ?? "").trim();
    if (!icon) return makePlaceholder(name);
    const img = document.createElement("img");
    img.className = "channel-logo";
    img.alt = "";
    img.addEventListener("error", () => img.replaceWith(makePlaceholder(name)), { once: true });
    img.src = cachedImg(icon);
    return img;
  }

  function draw() {
    if (!current) return;
    const { channel, categoryName, program: fixed } = current;
    const now = nowSecs();
    const program = fixed ?? programAt(programsOf(channel), now);
    shown = program;
    const head = el("div", "gnp-head");
    const names = el("div", "gnp-names");
    names.append(el("div", "gnp-channel", channel?.name || t("guide.channel_fallback")));
    if (categoryName) names.append(el("div", "gnp-category", categoryName));
    head.append(logoOf(channel), names);
    if (fixed) head.append(el("span", "gnp-deferred", t("guide.deferred_badge")));
    const body = el("div", "gnp-body");
    if (program) {
      body.append(el("div", "gnp-title", program.title || t("guide.untitled")));
      body.append(el("div", "gnp-times", `${hm(program.start)} – ${hm(program.stop)}`));
      const bar = el("div", "gnp-progress");
      const fill = el("div", "gnp-progress-fill");
      fill.style.width = `${fixed ? 0 : progressPercent(program, now)}%`;
      bar.append(fill);
      body.append(bar);
      body.append(el("div", "gnp-desc", program.desc || t("guide.no_description")));
    } else {
      body.append(el("div", "gnp-title", t("guide.no_program")));
      // The grid keys a channel without a guide "__noepg_<id>": it has none all the same.
      const guideId = String(channel?.epg_channel_id || channel?.epgChannelId || "");
      const hasGuide = guideId !== "" && !guideId.startsWith("__noepg_");
      body.append(el("div", "gnp-desc", hasGuide ? t("guide.no_info_slot") : t("guide.no_epg_id")));
    }
    root.replaceChildren(head, body);
    root.hidden = false;
  }

  function tick() {
    if (!current || current.program) return;
    const program = programAt(programsOf(current.channel), nowSecs());
    const fill = root.querySelector(".gnp-progress-fill");
    // The next programme has begun: the whole panel follows it.
    if (program && fill && program === shown) fill.style.width = `${progressPercent(program, nowSecs())}%`;
    else draw();
  }

  function set({ channel, categoryName, program }) {
    current = { channel, categoryName: categoryName ?? "", program: program ?? null };
    draw();
    if (!timer) timer = setInterval(tick, PROGRESS_TICK_MS);
  }

  function clear() {
    current = null;
    root.hidden = true;
    root.replaceChildren();
    if (timer) clearInterval(timer);
    timer = null;
  }

  return {
    el: root,
    set,
    clear,
    refresh: () => draw(),
    current: () => current,
    destroy: clear,
  };
}
