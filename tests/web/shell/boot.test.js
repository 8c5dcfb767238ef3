import { test } from "node:test";
import assert from "node:assert/strict";
import { bootMainPage as boot, settle, spies } from "../helpers.js";

const byId = (id) => document.getElementById(id);
const commands = (shell) => shell.calls.map((c) => c.cmd);

test("the boot places the window first, then theme, then translations, and ends on the welcome form", async (t) => {
  const { shell, requested } = await boot(t, {
    stored: { "ui.lang": "de", "ui.theme": "forest" },
    extraHandlers: { app_get_version: () => "0.1.10", app_get_build_hash: () => "abc1234" },
  });
  const cmds = commands(shell);
  assert.equal(cmds[0], "app_restore_window_bounds");
  const themeRead = shell.calls.findIndex((c) => c.cmd === "storage_get" && c.args.key === "ui.theme");
  const langRead = shell.calls.findIndex((c) => c.cmd === "storage_get" && c.args.key === "ui.lang");
  assert.ok(themeRead > 0 && langRead > themeRead, cmds.join(","));
  assert.ok(requested.includes("modals.html") && requested.includes("view-settings.html"));
  assert.ok(cmds.includes("xtream_creds_load"));

  assert.equal(document.documentElement.getAttribute("data-theme"), "forest");
  assert.equal(byId("view-welcome").hidden, false);
  assert.equal(document.querySelectorAll(".view:not([hidden])").length, 1);
  assert.equal(byId("app-nav").hidden, true);
  assert.equal(document.querySelector('[data-i18n="welcome.title"]').textContent, "Willkommen bei Zephyrix Desktop");
  assert.equal(
    document.querySelector('[data-i18n="welcome.hint_storage"]').textContent.includes("Secret Service"),
    true,
  );

  const dialogs = document.querySelectorAll("body > .modal");
  const fragmentDialogs = [...dialogs].filter((d) => !d.id.startsWith("auth-"));
  assert.equal(fragmentDialogs.length, 13);
  assert.ok([...dialogs].every((d) => d.hidden));
  assert.equal(byId("wizard-modal-title").textContent, "Willkommen bei Zephyrix!");
  assert.equal(byId("view-settings").querySelector(".settings-sidebar-title").textContent, "Einstellungen");

  const splash = byId("zephyrix-preboot");
  assert.ok(splash.classList.contains("is-leaving"));
  t.mock.timers.tick(400);
  assert.equal(byId("zephyrix-preboot"), null);

  assert.match(byId("app-clock-time").textContent, /^\d\d:\d\d$/);
  // One version, the build's, in the footer as in About.
  assert.equal(document.querySelector(".app-footer").textContent, "v0.1.10 · abc1234");
});

test("a fragment that cannot be loaded stops the boot under the splash", async (t) => {
  const { shell } = await boot(t, { fetchOverrides: { "modals.html": 500 } });
  const cmds = commands(shell);
  assert.ok(!cmds.includes("xtream_creds_load"), cmds.join(","));
  assert.ok(!cmds.includes("ping"));
  assert.ok(!byId("zephyrix-preboot").classList.contains("is-leaving"));
  assert.equal(document.querySelectorAll(".view:not([hidden])").length, 0);
});

test("the stores and the saved login asked at the start are the ones the boot takes, each read once", async (t) => {
  const { shell, module } = await boot(t, {
    stored: { "ui.lang": "fr", "favorites.entries": JSON.stringify([{ kind: "movie", id: 7, title: "Film" }]) },
    extraHandlers: {
      storage_list: ({ prefix }) =>
        prefix === "resume." ? [["resume.movie.7", JSON.stringify({ position: 30, duration: 100, updatedAt: 1 })]] : [],
      watched_get_all: () => ({ episodes: { 5: [11] } }),
      xtream_creds_load: () => ({ server: "http://127.0.0.1:9", username: "u", password: "p" }),
      xtream_connect: () => ({ user_info: { auth: 1 } }),
    },
  });
  const cmds = commands(shell);
  const once = [
    "storage_list",
    "watched_get_all",
    "xtream_creds_load",
    "xtream_connect",
    "custom_icon_list",
    "categories_get_all",
  ];
  for (const cmd of once) assert.equal(cmds.filter((c) => c === cmd).length, 1, `${cmd}: ${cmds.join(",")}`);
  for (const key of ["favorites.entries", "reminders.entries"])
    assert.equal(shell.calls.filter((c) => c.cmd === "storage_get" && c.args.key === key).length, 1, key);
  assert.equal((await module("favorites/favorites-controller.js")).isFavorite("movie", 7), true);
  assert.equal((await module("watched/resume-controller.js")).resumeProgress("movie", 7), 0.3);
  assert.equal((await module("watched/watched-helpers.js")).isEpisodeWatched(5, 11), true);
  assert.equal(byId("view-home").hidden, false, "the provider's answer let the app in");
  assert.equal(byId("view-welcome").hidden, true);
});

test("F11 toggles full screen, Escape closes the series dialog only while it is open", async (t) => {
  const { shell } = await boot(t, { extraHandlers: { app_toggle_fullscreen: () => null } });
  const key = (k) => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: k, cancelable: true }));
  const closes = () => spies.callsOf("films/series-modal-controller.js", "closeSeriesModal").length;
  key("F11");
  assert.equal(commands(shell).filter((c) => c === "app_toggle_fullscreen").length, 1);
  key("Escape");
  assert.equal(closes(), 0, "the dialog is closed");
  const series = byId("series-modal");
  series.hidden = false;
  key("Escape");
  assert.equal(closes(), 1);
  assert.equal(series.hidden, true);
});

test("the header's ✕ asks for the main window's close, which follows the close policy, not for a quit", async (t) => {
  // The boot held on a slow store read: the splash, which lets clicks through as it fades, stays
  // until the buttons it uncovers answer.
  let answerIcons;
  const { shell } = await boot(t, {
    extraHandlers: {
      app_close_main_window: () => null,
      custom_icon_list: () => new Promise((resolve) => (answerIcons = resolve)),
    },
  });
  assert.ok(!byId("zephyrix-preboot").classList.contains("is-leaving"));
  answerIcons([]);
  await settle(60);
  assert.ok(byId("zephyrix-preboot").classList.contains("is-leaving"));
  byId("btn-app-quit").click();
  await Promise.resolve();
  const cmds = commands(shell);
  assert.equal(cmds.filter((c) => c === "app_close_main_window").length, 1);
  assert.ok(!cmds.includes("app_quit"));
});

test("a saved login pre-fills the form with the auto-resume status", async (t) => {
  const creds = { server: "http://srv.example:8080", username: "alice" };
  await boot(t, { stored: { "ui.lang": "fr" }, extraHandlers: { xtream_creds_load: () => creds } });
  assert.equal(byId("xt-server").value, creds.server);
  assert.equal(byId("xt-username").value, "alice");
  assert.equal(byId("xt-password").value, "");
  assert.equal(byId("xt-status").textContent, "Identifiants restaurés — connexion auto…");
});
