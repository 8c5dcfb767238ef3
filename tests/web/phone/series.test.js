// The phone's series page: seasons in number order, the watched marks of the desktop, the next
// episode to watch, the ids sent to play an episode, and the hand-over from the favourites page.
import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, json, reply, settle, click, texts, button } from "./phone-page.js";

beforeEach(() => mock.timers.enable({ apis: ["setTimeout"] }));
afterEach(() => mock.timers.reset());

const episode = (id, num, title) => ({ id: String(id), episode_num: num, title });

const DETAIL = {
  info: { name: "Ma Série", plot: "<script>x</script>", cover: "http://p/s" },
  episodes: {
    10: [episode(1001, 1, "Dix")],
    2: [episode(201, 1, "Deux-un")],
    extras: [episode(9, 1, "Bonus")],
    1: [episode(101, 1, "Pilote"), episode(102, 2, "Suite"), episode(103, 3, ""), episode(104, "x", "Spécial")],
  },
};

function seriesPage({
  watched = {},
  detail = DETAIL,
  series = { series_id: "77", name: "Ma Série [VF]" },
  routes = {},
  session,
} = {}) {
  const page = openPage("series.html", {
    timers: { setTimeout, clearTimeout, Date },
    session,
    routes: {
      "/api/watched": json({ episodes: watched, version: 1 }),
      "/api/catalog/clean_settings": json({ autoSeries: true, autoEpisodes: true }),
      "/api/catalog/series/categories": json([{ category_id: "5", category_name: "Drames" }]),
      "/api/catalog/series/list": json([series]),
      "/api/catalog/series/info": json(detail),
      "/api/favorites/check": json({ favorite: false }),
      "/api/resume": json(null),
      "/api/control/play_episode": reply(204, ""),
      ...routes,
    },
  });
  return page;
}

async function openDetail(page) {
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  click(page, page.document.querySelector(".card-tap"));
  await settle();
  return page.document.getElementById("detail");
}

test("seasons in number order, the first unwatched episode as target, its season shown", async () => {
  const page = seriesPage({ watched: { 77: ["101", "102"], 12: ["103"] } });
  const detail = await openDetail(page);
  assert.deepEqual(page.gets("/api/catalog/series/info"), ["/api/catalog/series/info?series_id=77"]);
  assert.equal(detail.querySelector(".sd-title").textContent, "Ma Série");
  assert.equal(detail.querySelector(".sd-plot").textContent, "<script>x</script>");
  assert.deepEqual(texts(detail, ".season-btn"), ["S01", "S02", "S10"]);
  assert.equal(detail.querySelector(".sd-play").textContent, "▶ Lire S01 E03");
  assert.equal(detail.querySelector(".season-btn.active").textContent, "S01");
  assert.deepEqual(texts(detail, ".episode-num"), ["E01", "E02", "E03", "E??"]);
  assert.deepEqual(texts(detail, ".episode-title"), ["Pilote", "Suite", "Épisode 3", "Spécial"]);
  assert.deepEqual(
    [...detail.querySelectorAll(".episode-row")].map((r) => r.classList.contains("watched")),
    [true, true, false, false],
  );
  assert.deepEqual(texts(detail, ".episode-seen"), ["✓", "✓"]);
  assert.equal(detail.querySelector(".season-btn.complete"), null);
  click(page, button(detail, "S10"));
  assert.deepEqual(texts(detail, ".episode-title"), ["Dix"]);
});

test("everything watched: the first episode again, every season complete", async () => {
  const page = seriesPage({ watched: { 77: ["101", "102", "103", "104", "201", "1001"] } });
  const detail = await openDetail(page);
  assert.equal(detail.querySelector(".sd-play").textContent, "▶ Revoir depuis le début (S01 E01)");
  assert.deepEqual(
    [...detail.querySelectorAll(".season-btn")].map((b) => b.classList.contains("complete")),
    [true, true, true],
  );
});

test("a failed watched request loses only the marks; a series without seasons says so", async () => {
  const page = seriesPage({ routes: { "/api/watched": reply(500, "", "text/plain") } });
  const detail = await openDetail(page);
  assert.equal(detail.querySelector(".sd-play").textContent, "▶ Lire S01 E01");
  assert.equal(detail.querySelector(".episode-row.watched"), null);
  const empty = seriesPage({ detail: { info: { name: "Vide" }, episodes: { extras: [] } } });
  const none = await openDetail(empty);
  assert.equal(none.querySelector(".sd-play"), null);
  assert.equal(none.querySelector(".empty").textContent, "Aucun épisode disponible.");
});

test("an episode plays with numeric ids, its season and the resume choice", async () => {
  const cases = [
    { id: "77", resume: json(null), sent: { seriesId: 77, mode: null } },
    {
      id: 78,
      resume: json({ position: 30, duration: 2400 }),
      choose: "↻ Recommencer",
      sent: { seriesId: 78, mode: "restart" },
    },
    { id: "abc", resume: json(null), sent: { seriesId: null, mode: null } },
    { id: "77", resume: json({ position: 30, duration: 2400 }), choose: "Annuler", sent: null },
  ];
  for (const c of cases) {
    const page = seriesPage({
      watched: { [c.id]: ["101", "102"] },
      series: { series_id: c.id, name: "Ma Série" },
      routes: { "/api/resume": c.resume },
    });
    const detail = await openDetail(page);
    click(page, detail.querySelector(".sd-play"));
    await settle();
    assert.deepEqual(page.gets("/api/resume"), ["/api/resume?kind=series&id=103"]);
    if (c.choose) {
      const card = page.document.querySelector(".resume-card");
      assert.equal(card.querySelector(".resume-title").textContent, "Ma Série — S01 E03");
      click(page, button(card, c.choose));
      await settle();
    }
    const posts = page.posts("/api/control/play_episode");
    if (!c.sent) {
      assert.deepEqual(posts, []);
      continue;
    }
    assert.deepEqual(posts, [
      {
        stream: { ...episode(103, 3, ""), _seasonNumber: 1 },
        seriesName: "Ma Série",
        seasonNumber: 1,
        ...c.sent,
      },
    ]);
    assert.deepEqual(page.went, ["/remote"]);
  }
});

test("a series handed over by the favourites page opens once, after the first loads", async () => {
  const stored = JSON.stringify({ series_id: 77, name: "Ma Série" });
  const page = seriesPage({ watched: { 77: ["101"] }, session: { "zephyrix.remote.openSeries": stored } });
  await settle();
  assert.equal(page.document.getElementById("panel-detail").hidden, false);
  assert.equal(page.document.querySelector(".cat-controls").hidden, true);
  assert.equal(page.gets("/api/catalog/series/info").length, 1);
  assert.equal(page.window.sessionStorage.getItem("zephyrix.remote.openSeries"), null);
  assert.equal(page.document.querySelector(".sd-play").textContent, "▶ Lire S01 E02");
  click(page, page.document.getElementById("detail-back"));
  assert.equal(page.document.getElementById("panel-cats").hidden, false);
  const broken = seriesPage({ session: { "zephyrix.remote.openSeries": "{pas du json" } });
  await settle();
  assert.equal(broken.document.getElementById("panel-detail").hidden, true);
});

test("series cards read rating and the year of the last change", async () => {
  const page = openPage("series.html", {
    routes: {
      "/api/watched": json({ episodes: {}, version: 1 }),
      "/api/catalog/clean_settings": json({}),
      "/api/catalog/series/categories": json([{ category_id: "5", category_name: "Drames" }]),
      "/api/catalog/series/list": json([
        { series_id: 1, name: "A", rating: "8.04", last_modified: "1700000000", cover_big: "http://p/a" },
        { series_id: 2, name: "B", rating_5based: 3, last_modified: 0 },
        { series_id: 3, name: "C", last_modified: 1.5 },
      ]),
    },
  });
  await settle();
  click(page, page.document.querySelector("#cat-list .list-row"));
  await settle();
  assert.deepEqual(texts(page.document, ".card-meta"), ["★ 8.0 · 2023", "★ 3.0", ""]);
  assert.equal(page.document.querySelector(".card-poster").src, "http://p/a");
});

test("an episode's cast button sends the episode with the series, season and episode in its title", async () => {
  const page = seriesPage({
    routes: { "/api/cast/url": json({ url: "http://x/cast/t" }), "/api/cast/renderers": json([]) },
  });
  const detail = await openDetail(page);
  click(page, detail.querySelectorAll(".episode-row .cast-btn")[1]);
  await settle();
  assert.deepEqual(page.posts("/api/cast/url"), [{ kind: "series", stream: episode(102, 2, "Suite") }]);
  assert.equal(page.document.querySelector(".cast-title").textContent, "Ma Série — S01 E02 · Suite");
});
