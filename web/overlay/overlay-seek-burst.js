// The cumulative seek counter beside the video: repeated ±10 s presses in one direction add up,
// and from 30 s on the total shows on that side ("+40\"", "-1'10\"") until 1 s without a press.
export const BURST_THRESHOLD_SECS = 30;
export const BURST_IDLE_MS = 1000;
export const BURST_FADE_MS = 280;

// The amount shown for a total in seconds: seconds and a double quote under a minute, else
// minutes, an apostrophe, two-digit seconds and a double quote; the sign first.
export function formatBurst(total) {
  const sign = total < 0 ? "-" : "+";
  const secs = Math.abs(Math.trunc(total));
  if (secs < 60) return `${sign}${secs}"`;
  return `${sign}${Math.floor(secs / 60)}'${String(secs % 60).padStart(2, "0")}"`;
}

export function initSeekBurst({ rightEl, leftEl }) {
  let total = 0;
  let idleTimer = null;
  const fadeTimers = new Map();

  const hide = (el) => {
    el.classList.remove("is-visible");
    clearTimeout(fadeTimers.get(el));
    fadeTimers.set(
      el,
      setTimeout(() => {
        el.hidden = true;
      }, BURST_FADE_MS),
    );
  };
  const show = (el, text) => {
    clearTimeout(fadeTimers.get(el));
    el.textContent = text;
    el.hidden = false;
    requestAnimationFrame(() => el.classList.add("is-visible"));
  };
  const hideBoth = () => {
    for (const el of [rightEl, leftEl]) if (!el.hidden) hide(el);
  };

  function note(delta) {
    if (total !== 0 && Math.sign(delta) !== Math.sign(total)) total = 0;
    total += delta;
    clearTimeout(idleTimer);
    idleTimer = setTimeout(() => {
      total = 0;
      hideBoth();
    }, BURST_IDLE_MS);
    if (Math.abs(total) < BURST_THRESHOLD_SECS) {
      hideBoth();
      return;
    }
    const [side, other] = total > 0 ? [rightEl, leftEl] : [leftEl, rightEl];
    if (!other.hidden) hide(other);
    show(side, formatBurst(total));
  }

  return { note };
}
