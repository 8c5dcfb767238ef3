// The parts of the overlay that draw something over the video: the title and control bars while
// they show, the popups, the seek counters, the next-episode card and the error banner. On a
// desktop without a compositor the window's transparent pixels would show black; the back end then
// cuts the window to these rectangles, so the video shows everywhere else.

const ALWAYS = [".ov-seek-burst", "#ov-next-ep", ".ov-popup", ".ov-error-banner"];
const WITH_CONTROLS = ["#ov-content .ov-top", "#ov-content .ov-bottom"];

function drawn(el) {
  if (el.hidden || el.closest("[hidden]")) return false;
  const style = el.ownerDocument.defaultView.getComputedStyle(el);
  return style.display !== "none" && style.visibility !== "hidden";
}

// The rectangles [x, y, width, height] in the window's pixels, whole pixels grown outwards.
export function drawnRects(doc) {
  const content = doc.getElementById("ov-content");
  const controls = content && !content.classList.contains("hidden") && drawn(content);
  const selectors = controls ? [...ALWAYS, ...WITH_CONTROLS] : ALWAYS;
  const rects = [];
  for (const el of doc.querySelectorAll(selectors.join(","))) {
    if (!drawn(el)) continue;
    const r = el.getBoundingClientRect();
    if (!(r.width > 0 && r.height > 0)) continue;
    const x = Math.floor(r.left);
    const y = Math.floor(r.top);
    rects.push([x, y, Math.ceil(r.right) - x, Math.ceil(r.bottom) - y]);
  }
  return rects;
}

// Sends the rectangles to the back end each time they change: after any change of the page's
// elements and after a resize, at most once per 16 ms.
export function initOverlayShape({ doc = document, send }) {
  let last = null;
  let pending = false;
  const update = () => {
    pending = false;
    const rects = drawnRects(doc);
    const text = JSON.stringify(rects);
    if (text === last) return;
    last = text;
    Promise.resolve(send(rects)).catch((err) => console.debug("[overlay] shape", err));
  };
  const schedule = () => {
    if (pending) return;
    pending = true;
    // A timer rather than an animation frame: a hidden window's page gets no frames, and its
    // shape must be right when it shows again.
    setTimeout(update, 16);
  };
  new doc.defaultView.MutationObserver(schedule).observe(doc.body, {
    subtree: true,
    childList: true,
    attributes: true,
    attributeFilter: ["class", "hidden", "style"],
  });
  doc.defaultView.addEventListener("resize", schedule);
  schedule();
  return { update };
}
