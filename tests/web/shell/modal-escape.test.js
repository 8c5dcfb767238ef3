// Escape closes the dialog on top, every dialog of the main page, through the way out its owner
// wired (so that a dialog that waits for an answer gets "cancel"), and goes no further than it.
import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage, settle } from "../helpers.js";

const byId = (id) => document.getElementById(id);

function escape() {
  const event = new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
  return event;
}

async function boot(t) {
  const page = await bootMainPage(t, { stored: { "ui.lang": "fr", "onboarding.wizard_done": "1" } });
  await settle();
  return page;
}

// The dialogs whose owner binds their way out at boot: shown as their owner shows them.
const BOUND_AT_BOOT = [
  "source-modal",
  "licenses-modal",
  "dvr-start-modal",
  "series-modal",
  "epg-mapping-modal",
  "mpv-log-modal",
  "diagnostics-modal",
  "add-scheduled-modal",
  "app-close-modal",
  "auth-login-modal",
];

test("Escape closes each dialog of the page, and nothing behind it", async (t) => {
  await boot(t);
  const reachedPage = [];
  document.addEventListener("keydown", (event) => reachedPage.push(event.key));
  const all = [...document.querySelectorAll(".modal")].map((modal) => modal.id);
  // Every dialog of the page is in this test: a new one must say how Escape leaves it.
  assert.deepEqual(all.filter((id) => !BOUND_AT_BOOT.includes(id)).sort(), [
    "auth-set-password-modal",
    "cancel-recurring-modal",
    "ffmpeg-modal",
    "resume-modal",
    "wizard-modal",
  ]);
  for (const id of BOUND_AT_BOOT) {
    byId(id).hidden = false;
    escape();
    await settle();
    assert.equal(byId(id).hidden, true, `${id} stays open on Escape`);
  }
  assert.deepEqual(reachedPage, [], "the page behind a dialog saw the key");
});

test("the dialogs that wait for an answer hear cancel; two open dialogs close one by one", async (t) => {
  const page = await boot(t);
  const resume = await page.module("watched/resume-controller.js");
  const answer = resume.showResumeDialog("Film", 600, 3600);
  await settle();
  assert.equal(byId("resume-modal").hidden, false);
  escape();
  assert.equal(await answer, "cancel");
  assert.equal(byId("resume-modal").hidden, true);

  const password = await page.module("account/set-password-modal.js");
  const set = password.openSetPasswordModal();
  await settle();
  escape();
  assert.equal(await set, false);
  assert.equal(byId("auth-set-password-modal").hidden, true);

  Object.assign(page.shell.handlers, {
    ffmpeg_status: () => ({ installed: false }),
    ffmpeg_cancel_download: () => null,
  });
  const dvr = await page.module("recordings/dvr-controller.js");
  const installed = dvr.ensureFfmpegInstalled();
  await settle();
  assert.equal(byId("ffmpeg-modal").hidden, false);
  escape();
  assert.equal(await installed, false);
  assert.equal(byId("ffmpeg-modal").hidden, true);

  const sched = await page.module("recordings/dvr-scheduled-controller.js");
  const cancelled = sched.confirmAndCancel({
    id: "r",
    channelName: "Une",
    startSecs: 1,
    recurrence: { kind: "daily" },
  });
  await settle();
  assert.equal(byId("cancel-recurring-modal").hidden, false);
  escape();
  assert.equal(await cancelled, false, "Escape keeps the recurring entry");
  assert.equal(byId("cancel-recurring-modal").hidden, true);

  const { askText } = await page.module("lib/text-prompt.js");
  byId("series-modal").hidden = false;
  const name = askText("Nom", "Salon");
  await settle();
  escape();
  assert.equal(await name, null);
  assert.equal(byId("series-modal").hidden, false, "only the dialog on top closes");
  escape();
  assert.equal(byId("series-modal").hidden, true);
});

test("the first-run wizard is not left by a stray Escape, which goes no further", async (t) => {
  await boot(t);
  const reachedPage = [];
  document.addEventListener("keydown", (event) => reachedPage.push(event.key));
  byId("wizard-modal").hidden = false;
  escape();
  await settle();
  assert.equal(byId("wizard-modal").hidden, false);
  assert.deepEqual(reachedPage, []);
});
