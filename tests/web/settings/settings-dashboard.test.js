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

test("a recordings index that cannot be used is told at every visit, in words, until it is gone", async () => {
  await loadTranslations("fr");
  installDom(settingsPageHtml());
  const folder = "/home/u/.local/share/net.marqetto.zephyrixdesktop";
  let problem = null;
  installBridge({ storage_set_aside_files: () => [], recordings_index_problem: () => problem });
  const dashboard = await importFresh("settings/settings-dashboard.js");
  const notice = () =>
    [...document.querySelectorAll("#settings-dashboard-root .dashboard-index-problem .dashboard-row")].map(
      (row) => row.textContent,
    );
  const line = (reason) =>
    `« recordings.json » dans ${folder} ne peut pas servir d'index des enregistrements : ${reason}. Les enregistrements terminés restent dans le dossier Recordings et seront listés dès que ce fichier pourra être écrit : retire ou renomme ce qui porte ce nom.`;
  const index = (kind, reason) => ({
    file: "recordings.json",
    folder,
    kind,
    reason,
    problem: `recordings.json illisible (${reason})`,
  });
  const cases = [
    ["a folder", index("folder", "ce n'est pas un fichier ordinaire"), [line("c'est un dossier")]],
    ["the same, opened again", index("folder", "ce n'est pas un fichier ordinaire"), [line("c'est un dossier")]],
    [
      "a FIFO",
      index("special", "ce n'est pas un fichier ordinaire"),
      [line("ce n'est pas un fichier ordinaire mais un tube ou un périphérique")],
    ],
    [
      "too large",
      index("too_large", "plus de 16777216 octets"),
      [line("il est plus grand qu'un index ne peut l'être")],
    ],
    [
      "refused by the system",
      index("unreadable", "Permission denied (os error 13)"),
      [line("il ne peut pas être lu (Permission denied (os error 13))")],
    ],
    ["gone", null, []],
  ];
  for (const [name, answer, shown] of cases) {
    problem = answer;
    await dashboard.renderDashboard();
    assert.deepEqual(notice(), shown, name);
  }
});
