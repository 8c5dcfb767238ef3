// The band of days above the guide's time axis: one cell per local day, as wide as the day is long, the
// current day marked, its label kept at the left edge of the programme area while the day is
// partly scrolled off.
import { formatWhen, fromSeconds } from "../lib/time-format.js";

const DAY = 86400;
const LABEL_END_MARGIN = 16;

export function localMidnight(ts) {
  const d = new Date(ts * 1000);
  d.setHours(0, 0, 0, 0);
  return Math.floor(d.getTime() / 1000);
}

export function longDayLabel(ts) {
  try {
    return formatWhen(fromSeconds(ts), { weekday: "long", day: "numeric", month: "long" });
  } catch {
    return new Date(ts * 1000).toDateString();
  }
}

export function createDatesBar() {
  const el = document.createElement("div");
  el.className = "guide-band guide-dates-band";
  const corner = document.createElement("div");
  corner.className = "guide-band-corner";
  const viewport = document.createElement("div");
  viewport.className = "guide-band-viewport";
  const track = document.createElement("div");
  track.className = "guide-band-track";
  viewport.append(track);
  el.append(corner, viewport);

  let cells = [];
  let scrollLeft = 0;

  function placeLabels() {
    for (const cell of cells) {
      const { left, width, label, labelWidth } = cell;
      let shift = 0;
      if (left < scrollLeft && left + width > scrollLeft) {
        shift = Math.min(scrollLeft - left, Math.max(0, width - labelWidth - LABEL_END_MARGIN));
      }
      label.style.transform = shift > 0 ? `translateX(${shift}px)` : "";
    }
  }

  // Days from the local midnight of the day holding `windowStart` up to `axisEnd`, at `scale` px per minute.
  function render(windowStart, axisEnd, scale, nowSecs) {
    const axisWidth = ((axisEnd - windowStart) / 60) * scale;
    track.style.width = `${axisWidth}px`;
    track.replaceChildren();
    cells = [];
    const today = localMidnight(nowSecs);
    // A local day lasts 23 or 25 hours when the clock changes: each cell runs to the next midnight.
    for (let day = localMidnight(windowStart), next; day < axisEnd; day = next) {
      next = localMidnight(day + DAY + DAY / 2);
      const cell = document.createElement("div");
      cell.className = "guide-day";
      if (localMidnight(day) === today) cell.classList.add("today");
      const left = ((day - windowStart) / 60) * scale;
      const width = ((next - day) / 60) * scale;
      cell.style.left = `${left}px`;
      cell.style.width = `${width}px`;
      cell.dataset.day = String(day);
      const label = document.createElement("span");
      label.className = "guide-day-label";
      label.textContent = longDayLabel(day);
      cell.append(label);
      track.append(cell);
      cells.push({ left, width, label, labelWidth: 0 });
    }
    // Widths are read once, in one pass, so that scrolling never waits for a layout.
    for (const cell of cells) cell.labelWidth = cell.label.offsetWidth;
    placeLabels();
  }

  function setScroll(x) {
    scrollLeft = x;
    track.style.transform = `translateX(${-x}px)`;
    placeLabels();
  }

  return { el, viewport, render, setScroll };
}
