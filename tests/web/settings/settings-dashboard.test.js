// The Settings dashboard's notice of state files set aside: each told once, with where it lies.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, settingsPageHtml, importFresh, loadTranslations } from "../settings-fixture.js";

test("a state file set aside is told once, with its copy's name and folder", async () => {
  await loadTranslations("fr");
  installDom(settingsPageHtml());
  const folder = "/home/u/.local/share/net.marqetto.zephyrixdesktop";
  let files = [
    { file: "settings.json", aside: "settings.json.corrupt-1767225600", folder },
    { file: "compat.json", aside: "compat.json.corrupt-1767225601", folder },
  ];
  installBridge({ storage_set_aside_files: () => files });
  const dashboard = await importFresh("settings/settings-dashboard.js");
  const notice = () =>
    [...document.querySelectorAll("#settings-dashboard-root .dashboard-set-aside .dashboard-row")].map(
      (row) => row.textContent,
    );

  const cases = [
    [
      "first opening",
      null,
      [
        `« settings.json » ne pouvait pas être lu : il a été mis de côté sous « settings.json.corrupt-1767225600 » dans ${folder}, et les valeurs par défaut ont pris sa place.`,
        `« compat.json » ne pouvait pas être lu : il a été mis de côté sous « compat.json.corrupt-1767225601 » dans ${folder}, et les valeurs par défaut ont pris sa place.`,
      ],
    ],
    ["opened again", null, []],
    [
      "another file set aside since",
      () => files.push({ file: "categories.json", aside: "categories.json.corrupt-1767230000", folder }),
      [
        `« categories.json » ne pouvait pas être lu : il a été mis de côté sous « categories.json.corrupt-1767230000 » dans ${folder}, et les valeurs par défaut ont pris sa place.`,
      ],
    ],
    ["the copies removed by the user", () => (files = []), []],
  ];
  for (const [name, before, shown] of cases) {
    before?.();
    await dashboard.renderDashboard();
    assert.deepEqual(notice(), shown, name);
  }
});
