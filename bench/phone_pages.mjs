// The browser half of build/bench/phone_pages: the live page of the phone at a phone's viewport,
// after pairing. Times are taken inside the page (performance.now()), from the tap or the typed
// letter to the second animation frame after the cards are in the grid: the frame that paints
// them has then run. grid_first_ms= is the first page's (the program answers that category's
// list for the first time), grid_ms= the median of the three. Also prints the category's size
// (channels=), the time of the whole request for the list (request_ms=, from the browser's
// resource timing: the page draws its first cards before the list's end has arrived, so it may
// exceed grid_ms) and the part of it before the answer's first byte (first_byte_ms=: the
// program's own work and the provider's answer behind it).
import { launchPhone, pair, origin } from "../tests/e2e/phone/phone-browser.mjs";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { browser, context } = await launchPhone();
try {
  await (await pair(context)).close();
  const grid = [];
  const request = [];
  const firstByte = [];
  let channels = 0;
  for (let i = 0; i < 3; i += 1) {
    const page = await context.newPage();
    await page.goto(origin + "/browse");
    await page.waitForSelector("#cat-list .list-row", { timeout: 60_000 });
    const run = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector("#cat-list .list-row").click();
          const wait = () => {
            if (document.querySelector("#items-grid .card")) {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve({ ms: performance.now() - start })));
            } else requestAnimationFrame(wait);
          };
          wait();
        }),
    );
    // The first cards are drawn before the whole list has arrived: the count and the request's
    // timing come once it has.
    await page.waitForFunction(() => document.getElementById("items-count").textContent !== "", null, {
      timeout: 60_000,
    });
    const after = await page.evaluate(() => ({
      channels: Number(document.getElementById("items-count").textContent),
      timing: performance
        .getEntriesByType("resource")
        .filter((e) => e.name.includes("/api/catalog/live/streams"))
        .map((e) => ({ duration: e.duration, firstByte: e.responseStart - e.startTime }))
        .pop(),
    }));
    grid.push(run.ms);
    request.push(after.timing.duration);
    firstByte.push(after.timing.firstByte);
    channels = after.channels;
    if (i < 2) await page.close();
    else {
      const filter = [];
      for (const letter of ["a", "e", "i", "o", "u", "s", "t"]) {
        filter.push(
          await page.evaluate(
            (typed) =>
              new Promise((resolve) => {
                const search = document.getElementById("search");
                search.value = "";
                search.dispatchEvent(new Event("input", { bubbles: true }));
                requestAnimationFrame(() =>
                  requestAnimationFrame(() => {
                    const start = performance.now();
                    search.value = typed;
                    search.dispatchEvent(new Event("input", { bubbles: true }));
                    requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
                  }),
                );
              }),
            letter,
          ),
        );
      }
      console.log(`channels=${channels}`);
      console.log(`grid_first_ms=${grid[0].toFixed(0)}`);
      console.log(`grid_ms=${median(grid).toFixed(0)}`);
      console.log(`filter_ms=${median(filter).toFixed(0)}`);
      console.log(`request_ms=${median(request).toFixed(0)}`);
      console.log(`first_byte_ms=${median(firstByte).toFixed(0)}`);
    }
  }
} finally {
  await browser.close();
}
