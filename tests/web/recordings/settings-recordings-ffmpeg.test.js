// The recorder's line of Settings › DVR: whether recordings can be made, and setting ffmpeg up from
// there (the download with its progress, its cancel and its failures; the system's ffmpeg).
import { test } from "node:test";
import assert from "node:assert/strict";
import { loadPage, byId, click, shown, settle } from "./recordings-fixture.js";

const NOW = 1_900_000_020;
const SYSTEM = "/usr/bin/ffmpeg";
const PINNED = { installed: false, installedVersion: null, targetVersion: "n7.1.4", exePath: null };
const BUTTONS = ["btn-recordings-ffmpeg-download", "btn-recordings-ffmpeg-use-system", "btn-recordings-ffmpeg-cancel"];

async function openSection(t, handlers, { scheduled = [] } = {}) {
  t.mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW * 1000 });
  const page = await loadPage({
    handlers: {
      recording_parallel_list_active: () => [],
      recording_schedule_list: () => scheduled,
      recordings_list: () => [],
      recordings_disk_usage: () => ({ totalBytes: 0, count: 0, quotaBytes: 0 }),
      ...handlers,
    },
  });
  const dvr = await page.mod("recordings/dvr-controller.js");
  const scheduledMod = await page.mod("recordings/dvr-scheduled-controller.js");
  const section = await page.mod("recordings/settings-recordings.js");
  await dvr.initDvrController();
  await scheduledMod.initDvrScheduledController();
  section.initSettingsRecordings();
  document.dispatchEvent(new window.CustomEvent("settings:section-change", { detail: { name: "recordings" } }));
  await settle();
  return page;
}

const line = () => byId("recordings-ffmpeg-state").textContent;
const buttons = () => BUTTONS.filter(shown);
const said = () => byId("recordings-ffmpeg-status").textContent;

test("the recorder's line says whether recordings can be made and offers only what sets ffmpeg up", async (t) => {
  const cases = [
    {
      name: "the downloaded build",
      status: {
        ...PINNED,
        installed: true,
        installedVersion: "n7.1.4",
        exePath: "/d/bin/ffmpeg",
        downloadAvailable: true,
      },
      line: "ffmpeg n7.1.4 est installé : les enregistrements peuvent se faire.",
      buttons: [],
    },
    {
      name: "the system's",
      status: {
        ...PINNED,
        installed: true,
        installedVersion: "5.1.6-0+deb12u1",
        exePath: SYSTEM,
        downloadAvailable: false,
        systemExePath: SYSTEM,
      },
      line: "Les enregistrements peuvent se faire avec le ffmpeg du système 5.1.6-0+deb12u1 : /usr/bin/ffmpeg",
      buttons: [],
    },
    {
      name: "missing, downloadable",
      status: { ...PINNED, downloadAvailable: true, systemExePath: null },
      line: "ffmpeg n'est pas installé : aucun enregistrement ne peut se faire.",
      buttons: ["btn-recordings-ffmpeg-download"],
    },
    {
      // Its executable gone since: the version once installed is no ffmpeg to record with.
      name: "missing, the system's offered",
      status: { ...PINNED, installedVersion: "5.1.6", downloadAvailable: false, systemExePath: SYSTEM },
      line: "ffmpeg n'est pas installé : aucun enregistrement ne peut se faire.",
      buttons: ["btn-recordings-ffmpeg-use-system"],
    },
    {
      name: "missing, nothing offered",
      status: { ...PINNED, downloadAvailable: false, systemExePath: null },
      line: /^Cette version du programme ne télécharge pas ffmpeg/,
      buttons: [],
    },
    {
      name: "downloading (from the dialog)",
      status: { ...PINNED, downloadAvailable: true, downloadInProgress: true },
      line: "Téléchargement de ffmpeg en cours…",
      buttons: ["btn-recordings-ffmpeg-cancel"],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      await openSection(st, { ffmpeg_status: () => c.status });
      if (typeof c.line === "string") assert.equal(line(), c.line);
      else assert.match(line(), c.line);
      assert.equal(byId("recordings-ffmpeg-state").classList.contains("is-missing"), !c.status.installed);
      assert.deepEqual(buttons(), c.buttons);
    });
  }
});

test("the download started from the section shows its progress, can be cancelled, and tells how it ended", async (t) => {
  let status = { ...PINNED, downloadAvailable: true };
  let finish;
  const page = await openSection(
    t,
    {
      ffmpeg_status: () => status,
      ffmpeg_download: () =>
        new Promise((resolve, reject) => {
          status = { ...status, downloadInProgress: true };
          finish = (err) => {
            status = { ...status, downloadInProgress: false };
            if (err) reject(err);
            else {
              status = { ...status, installed: true, installedVersion: "n7.1.4", exePath: "/d/bin/ffmpeg" };
              resolve(status);
            }
          };
        }),
      ffmpeg_cancel_download: () => null,
    },
    { scheduled: [{ id: "e", channelName: "Arte", status: "scheduled", startSecs: NOW + 600, endSecs: NOW + 4200 }] },
  );
  const warning = () => byId("recordings-scheduled-list").querySelector(".recording-card__warning")?.textContent;
  assert.match(warning(), /sous Enregistreur \(ffmpeg\)/);

  // Cancelled: the back end answers with its French error, said in the interface language.
  click(byId("btn-recordings-ffmpeg-download"));
  await settle();
  assert.equal(page.calls("ffmpeg_download").length, 1);
  assert.equal(said(), "Démarrage du téléchargement…");
  assert.deepEqual(buttons(), ["btn-recordings-ffmpeg-cancel"]);
  await page.emit("ffmpeg-download-progress", { phase: "download", bytesDone: 0, bytesTotal: 62914560, message: "" });
  await page.emit("ffmpeg-download-progress", {
    phase: "download",
    bytesDone: 31457280,
    bytesTotal: 62914560,
    message: "",
  });
  assert.equal(shown("recordings-ffmpeg-progress"), true);
  assert.equal(byId("recordings-ffmpeg-progress-text").textContent, "Téléchargement 30,0 / 60,0 Mo (50%)");
  assert.equal(byId("recordings-ffmpeg-progress-fill").style.width, "50%");
  click(byId("btn-recordings-ffmpeg-cancel"));
  await settle();
  assert.equal(page.calls("ffmpeg_cancel_download").length, 1);
  finish("Téléchargement annulé");
  await page.emit("ffmpeg-download-progress", { phase: "cancelled", bytesDone: 0, bytesTotal: 0, message: "" });
  assert.equal(said(), "Téléchargement annulé.");
  assert.equal(shown("recordings-ffmpeg-progress"), false);
  assert.deepEqual(buttons(), ["btn-recordings-ffmpeg-download"]);

  // Failed: told with the back end's reason; the button is there again for another try.
  click(byId("btn-recordings-ffmpeg-download"));
  await settle();
  finish("HTTP 404 Not Found");
  await settle();
  assert.equal(said(), "Échec du téléchargement : HTTP 404 Not Found");
  assert.equal(byId("recordings-ffmpeg-status").classList.contains("error"), true);
  assert.deepEqual(buttons(), ["btn-recordings-ffmpeg-download"]);

  // Installed: the line says recordings can be made, and the waiting entry no longer warns.
  click(byId("btn-recordings-ffmpeg-download"));
  await settle();
  await page.emit("ffmpeg-download-progress", { phase: "verify", bytesDone: 9, bytesTotal: 9, message: "" });
  assert.equal(byId("recordings-ffmpeg-progress-text").textContent, "Vérification de l'intégrité…");
  finish(null);
  await page.emit("ffmpeg-download-progress", { phase: "done", bytesDone: 0, bytesTotal: 0, message: "" });
  assert.equal(said(), "ffmpeg installé.");
  assert.equal(line(), "ffmpeg n7.1.4 est installé : les enregistrements peuvent se faire.");
  assert.deepEqual(buttons(), []);
  assert.equal(shown("recordings-ffmpeg-progress"), false);
  assert.equal(warning(), undefined);
});

test("the system's ffmpeg is checked from the section: a refusal names it, a success is shown", async (t) => {
  let status = { ...PINNED, downloadAvailable: false, systemExePath: SYSTEM };
  let refuse = true;
  let release;
  const page = await openSection(t, {
    ffmpeg_status: () => status,
    ffmpeg_use_system: async () => {
      await new Promise((resolve) => (release = resolve));
      if (refuse) throw "ffmpeg du système inutilisable (/usr/bin/ffmpeg) : No such file or directory";
      status = { ...status, installed: true, installedVersion: "5.1.6", exePath: SYSTEM };
      return status;
    },
  });
  const use = byId("btn-recordings-ffmpeg-use-system");
  click(use);
  await settle();
  assert.equal(said(), "Vérification de ffmpeg…");
  assert.equal(use.disabled, true, "one check at a time");
  release();
  await settle();
  assert.match(
    said(),
    /^Le ffmpeg du système \(\/usr\/bin\/ffmpeg\) ne peut pas servir\. .*No such file or directory\)$/,
  );
  assert.equal(use.disabled, false);
  assert.deepEqual(buttons(), ["btn-recordings-ffmpeg-use-system"]);

  refuse = false;
  click(use);
  await settle();
  release();
  await settle();
  assert.equal(said(), "Les enregistrements utilisent le ffmpeg 5.1.6 du système : /usr/bin/ffmpeg");
  assert.match(line(), /^Les enregistrements peuvent se faire avec le ffmpeg du système 5\.1\.6/);
  assert.deepEqual(buttons(), []);
  assert.equal(page.calls("ffmpeg_use_system").length, 2);
});
