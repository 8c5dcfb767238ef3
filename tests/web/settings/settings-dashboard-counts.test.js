// The dashboard's library counts: drawn at once with "…", then filled from the complete catalogues that
// the back end holds; the page never fetches them whole.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, settingsPageHtml, loadTranslations, settle } from "../settings-fixture.js";

installDom(settingsPageHtml());
await loadTranslations("fr");
const { state } = await import("../../../web/lib/app-state.js");
const dashboard = await import("../../../web/settings/settings-dashboard.js");

const subLines = () => [...document.querySelectorAll(".dashboard-card-sub")].map((el) => el.textContent);

test("the film and series counts come from the complete catalogues, without holding the page", async () => {
  const cases = [
    // name, credentials, film list answer, series list answer, sub-lines once loaded
    ["no source", null, [], [], ["—", "—", "—"]],
    [
      "the lists arrive",
      { server: "http://127.0.0.1:9", username: "u", password: "p" },
      [{}, {}, {}],
      [{}, {}],
      ["2 chaînes", "3 films", "2 séries"],
    ],
  ];
  for (const [name, creds, films, series, want] of cases) {
    let release;
    const held = new Promise((resolve) => {
      release = resolve;
    });
    const bridge = installBridge({
      xtream_get_live_streams: () => [{}, {}],
      xtream_search_prepare: async ({ kind }) => (await held, { total: (kind === "movie" ? films : series).length }),
      xtream_connect: () => ({ user_info: { auth: 1 } }),
    });
    state.credentials = creds;
    await dashboard.renderDashboard();
    if (creds) assert.deepEqual(subLines().slice(1), ["…", "…"], `${name}: drawn before the lists came`);
    release();
    await settle(6);
    assert.deepEqual(subLines(), want, name);
    await dashboard.renderDashboard();
    await settle(6);
    assert.deepEqual(subLines(), want, `${name}, drawn again`);
    assert.equal(bridge.callsOf("xtream_get_vod_streams").length, 0, `${name}: no whole film list`);
    assert.equal(bridge.callsOf("xtream_get_series").length, 0, `${name}: no whole series list`);
  }
});
