// The Guide's quick-navigation bar: jump to one of the seven previous days, to yesterday, now,
// tonight or tomorrow, refresh the guide, and choose how many hours the view shows.
import { t, getLocale } from "../lib/i18n.js";
import { localMidnight } from "./guide-dates-bar.js";
import { formatWhen, fromSeconds } from "../lib/time-format.js";

export const VISIBLE_HOURS = [3, 4, 5, 6];
const DAY = 86400;

function nowSecs() {
  return Math.floor(Date.now() / 1000);
}

function shortDayLabel(ts) {
  try {
    return formatWhen(fromSeconds(ts), { weekday: "short", day: "numeric", month: "short" });
  } catch {
    return new Date(ts * 1000).toDateString();
  }
}

function todayAt(hour) {
  const d = new Date();
  d.setHours(hour, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

// The midnights of the days before today, most recent first (local time, so a day may be 23 or 25 hours).
export function previousMidnights(now = nowSecs(), count = 7) {
  const out = [];
  let day = localMidnight(now);
  for (let i = 0; i < count; i++) {
    day = localMidnight(day - DAY / 2);
    out.push(day);
  }
  return out;
}

function option(text, value) {
  const o = document.createElement("option");
  o.textContent = text;
  o.value = value;
  return o;
}

function button(cls, text, onClick) {
  const b = document.createElement("button");
  b.type = "button";
  b.className = `guide-qn-btn ${cls}`;
  b.textContent = text;
  b.addEventListener("click", onClick);
  return b;
}

// `onJump(ts, ratio)` scrolls the grid; `onRefresh` (optional) adds the refresh button; `onScale(hours)`.
export function createGuideQuickNav({ onJump, onRefresh, onScale }) {
  const el = document.createElement("div");
  el.className = "guide-quicknav";

  const daySelect = document.createElement("select");
  daySelect.className = "guide-qn-days";
  daySelect.addEventListener("change", () => {
    const ts = Number(daySelect.value);
    if (Number.isFinite(ts) && ts > 0) onJump(ts, 0);
    daySelect.selectedIndex = 0;
  });

  function rebuildDays() {
    const placeholder = option(t("guide.quicknav.day_select"), "");
    placeholder.disabled = true;
    placeholder.selected = true;
    daySelect.replaceChildren(placeholder);
    for (const day of previousMidnights()) daySelect.append(option(shortDayLabel(day), String(day)));
  }
  rebuildDays();

  const yesterday = button("guide-qn-yesterday", t("guide.quicknav.yesterday"), () =>
    onJump(previousMidnights(nowSecs(), 1)[0], 0),
  );
  const now = button("guide-qn-now", t("guide.quicknav.now"), () => onJump(nowSecs(), 0.65));
  const tonight = button("guide-qn-tonight", t("guide.quicknav.tonight"), () => onJump(todayAt(20), 0));
  const tomorrow = button("guide-qn-tomorrow", t("guide.quicknav.tomorrow"), () =>
    onJump(localMidnight(localMidnight(nowSecs()) + DAY + DAY / 2), 0),
  );
  const spacer = document.createElement("span");
  spacer.className = "guide-qn-spacer";
  el.append(daySelect, yesterday, now, tonight, tomorrow, spacer);

  let refresh = null;
  if (typeof onRefresh === "function") {
    refresh = button("guide-qn-refresh", "↻", () => {
      if (!refresh.disabled) onRefresh();
    });
    refresh.title = t("guide.refresh_epg_title");
    el.append(refresh);
  }

  const scaleLabel = document.createElement("label");
  scaleLabel.className = "guide-qn-scale-label";
  scaleLabel.textContent = t("guide.quicknav.scale");
  const scale = document.createElement("select");
  scale.className = "guide-qn-scale";
  const dash = option("—", "");
  dash.disabled = true;
  dash.selected = true;
  scale.append(dash);
  for (const h of VISIBLE_HOURS) scale.append(option(t("guide.quicknav.hours_n", { n: h }), String(h)));
  scale.addEventListener("change", () => {
    const hours = Number(scale.value);
    if (VISIBLE_HOURS.includes(hours)) onScale(hours);
  });
  scaleLabel.append(scale);
  el.append(scaleLabel);

  // The scale in use, as hours across the view: a choice of the list when it is one, else the
  // first row of the list says it (the default scale, a window resized since the choice).
  function showHours(hours) {
    const choice = VISIBLE_HOURS.find((h) => Math.abs(h - hours) < 0.05);
    if (choice !== undefined) {
      scale.value = String(choice);
      return;
    }
    dash.textContent =
      Number.isFinite(hours) && hours > 0
        ? t("guide.quicknav.hours_n", { n: hours.toLocaleString(getLocale(), { maximumFractionDigits: 1 }) })
        : "—";
    scale.value = "";
  }

  function setRefreshing(busy) {
    if (!refresh) return;
    refresh.disabled = Boolean(busy);
    refresh.classList.toggle("is-busy", Boolean(busy));
  }

  return { el, rebuildDays, setRefreshing, showHours };
}
