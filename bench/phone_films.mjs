// The browser half of build/bench/phone_pages for the film page: the phone at a phone's viewport,
// after pairing, against a provider of 100,000 films in 24 categories. Times are taken inside the
// page (performance.now()).
//
// poster_ms: a tap on the first category to the second animation frame after its first poster
// has loaded (the frame that paints it has then run); the median of three fresh pages,
// poster_first_ms the first of them; card_ms the median time to the first card in the grid and
// list_first_byte_ms that of the category's list to its first byte. films= is the category's size.
// search_first_ms: the first search of the program's life, typed text to its results drawn (the
// page waits 250 ms of quiet before it asks); search_ms the median of seven searches after it;
// search_request_first_ms and search_request_ms the requests' own durations (resource timing).
import { launchPhone, pair, origin } from "../tests/e2e/phone/phone-browser.mjs";

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const { browser, context } = await launchPhone();
try {
  await (await pair(context)).close();
  const poster = [];
  const card = [];
  const firstByte = [];
  let films = 0;
  let page = null;
  for (let i = 0; i < 3; i += 1) {
    if (page) await page.close();
    page = await context.newPage();
    await page.goto(origin + "/movies");
    await page.waitForSelector("#cat-list .list-row", { timeout: 60_000 });
    const drawn = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector("#cat-list .list-row").click();
          let card = 0;
          const wait = () => {
            if (!card && document.querySelector("#items-grid .card")) card = performance.now() - start;
            const img = document.querySelector("#items-grid img.card-poster");
            if (img && img.complete && img.naturalWidth > 0) {
              requestAnimationFrame(() =>
                requestAnimationFrame(() => resolve({ poster: performance.now() - start, card })),
              );
            } else requestAnimationFrame(wait);
          };
          wait();
        }),
    );
    poster.push(drawn.poster);
    card.push(drawn.card);
    await page.waitForFunction(() => document.getElementById("items-count").textContent !== "", null, {
      timeout: 120_000,
    });
    films = Number(await page.evaluate(() => document.getElementById("items-count").textContent));
    firstByte.push(
      await page.evaluate(() =>
        performance
          .getEntriesByType("resource")
          .filter((e) => e.name.includes("/api/catalog/movies/streams"))
          .map((e) => e.responseStart - e.startTime)
          .pop(),
      ),
    );
  }

  // Searches from the category panel, each typed into an empty field.
  await page.click("#tab-cats");
  const search = async (text) =>
    page.evaluate(
      (typed) =>
        new Promise((resolve) => {
          const field = document.getElementById("search");
          const list = document.getElementById("cat-list");
          const start = performance.now();
          field.value = typed;
          field.dispatchEvent(new Event("input", { bubbles: true }));
          const wait = () => {
            if (list.querySelector(".search-row, .empty, .error-msg")) {
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - start)));
            } else requestAnimationFrame(wait);
          };
          wait();
        }),
      text,
    );
  const clear = () =>
    page.evaluate(() => {
      const field = document.getElementById("search");
      field.value = "";
      field.dispatchEvent(new Event("input", { bubbles: true }));
    });
  const requestTimes = () =>
    page.evaluate(() =>
      performance
        .getEntriesByType("resource")
        .filter((e) => e.name.includes("/api/catalog/movies/search"))
        .map((e) => e.duration),
    );
  const searchFirst = await search("le");
  const times = [];
  for (const text of ["an", "ou", "ra", "is", "ma", "de", "the"]) {
    await clear();
    times.push(await search(text));
  }
  const requests = await requestTimes();
  console.log(`films=${films}`);
  console.log(`poster_first_ms=${poster[0].toFixed(0)}`);
  console.log(`poster_ms=${median(poster).toFixed(0)}`);
  console.log(`card_ms=${median(card).toFixed(0)}`);
  console.log(`list_first_byte_ms=${median(firstByte).toFixed(0)}`);
  console.log(`search_first_ms=${searchFirst.toFixed(0)}`);
  console.log(`search_ms=${median(times).toFixed(0)}`);
  console.log(`search_request_first_ms=${requests[0].toFixed(0)}`);
  console.log(`search_request_ms=${median(requests.slice(1)).toFixed(0)}`);
} finally {
  await browser.close();
}
