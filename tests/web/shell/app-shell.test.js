import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";
import { mainPageHtml } from "../settings-fixture.js";

installDom();
installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { state } = await import("../../../web/lib/app-state.js");
const shellPage = await import("../../../web/shell/app-shell.js");

// The real main page as the boot leaves it (fragments in place).
const PAGE = mainPageHtml();

let shell;

function setup(handlers) {
  installDom(`<!DOCTYPE html><body>${PAGE}</body>`);
  installFetch();
  state.credentials = null;
  shell = installShell(handlers);
  document.getElementById("xt-server").value = "  http://srv.example:8080 ";
  document.getElementById("xt-username").value = " alice ";
  document.getElementById("xt-password").value = " s3cret ";
}

const byId = (id) => document.getElementById(id);
const statusLine = () => byId("xt-status");
const submit = () => shellPage.handleXtreamSubmit(new Event("submit", { cancelable: true }));

describe("welcome login form", () => {
  for (const auth of [0, "0"]) {
    test(`auth ${JSON.stringify(auth)} is refused and the button comes back`, async () => {
      setup({ xtream_connect: () => ({ user_info: { auth } }) });
      await submit();
      assert.equal(statusLine().textContent, "Identifiants incorrects.");
      assert.equal(statusLine().className, "form-status error clickable");
      assert.equal(byId("xt-submit").disabled, false);
      assert.equal(state.credentials, null);
      assert.ok(!shell.calls.some((c) => c.cmd === "xtream_creds_save"));
    });
  }

  test("an answer without user_info is accepted; fields are trimmed but not the password", async () => {
    setup({ xtream_connect: () => ({}), xtream_creds_save: () => null });
    await submit();
    const creds = { server: "http://srv.example:8080", username: "alice", password: " s3cret " };
    assert.deepEqual(shell.calls.find((c) => c.cmd === "xtream_connect").args, { creds });
    assert.deepEqual(shell.calls.find((c) => c.cmd === "xtream_creds_save").args, { creds });
    assert.deepEqual(state.credentials, creds);
    assert.equal(statusLine().textContent, "Connecté ✓");
    assert.equal(byId("xt-submit").disabled, true);
    assert.equal(byId("view-home").hidden, false);
    assert.equal(byId("app-nav").hidden, false);
    assert.equal(document.querySelector(".app-toast"), null);
  });

  test("a rejected connect shows the error text and re-enables the button", async () => {
    setup({
      xtream_connect: () => {
        throw "Délai dépassé";
      },
    });
    await submit();
    assert.equal(statusLine().textContent, "Échec de connexion : Délai dépassé");
    assert.equal(byId("xt-submit").disabled, false);
    assert.equal(byId("view-home").hidden, true);
  });

  test("a failed credentials save still enters, and a toast says why", async () => {
    setup({
      xtream_connect: () => ({ user_info: { auth: 1 } }),
      xtream_creds_save: () => {
        throw new Error("Secret Service indisponible");
      },
    });
    await submit();
    assert.equal(byId("view-home").hidden, false);
    const toast = document.querySelector(".app-toast--warning");
    assert.ok(toast, "a warning toast is shown");
    assert.equal(toast.querySelector(".app-toast-title").textContent, "Identifiants non enregistrés");
    assert.match(toast.querySelector(".app-toast-message").textContent, /Secret Service indisponible$/);
  });

  // The hint under the form says where the login goes: the keyring, or memory until the program
  // closes on a desktop whose keyring does not answer (also once the page is translated again).
  test("the storage hint says what the desktop's keyring does with the login", async () => {
    const cases = [
      [{ available: true }, "welcome.hint_storage", /conservés chiffrés dans le trousseau/],
      [
        { available: false, reason: "Keyring : le trousseau du bureau (Secret Service) ne répond pas : x" },
        "welcome.hint_storage_memory",
        /ne répond pas : tes identifiants ne seront gardés qu'en mémoire/,
      ],
    ];
    for (const [answer, key, text] of cases) {
      setup({ sources_keyring_state: () => answer });
      await shellPage.tellWhereLoginIsKept();
      const hint = byId("welcome-storage-hint");
      assert.match(hint.textContent, text, key);
      i18n.applyI18nToDOM();
      assert.match(hint.textContent, text, key);
    }
  });
});

describe("the keyring's refusal in the interface language", () => {
  test("the toast's details say what the keyring refused in English, with the keyring's own words", async () => {
    installShell(storeHandlers({ "ui.lang": "en" }).handlers);
    await i18n.loadI18n();
    try {
      const cases = [
        [
          "Keyring : le trousseau du bureau (Secret Service) ne répond pas : The name is not activatable",
          "the keyring does not answer (The name is not activatable)",
        ],
        [
          "Écriture keyring : Cannot create an item in a locked collection",
          "the keyring refused the write (Cannot create an item in a locked collection)",
        ],
        ["Lecture keyring : Timeout was reached", "the keyring refused the read (Timeout was reached)"],
        ["Keyring : No such secret collection", "No such secret collection"],
      ];
      for (const [err, want] of cases) assert.equal(shellPage.keyringFaultText(err), want, err);

      setup({
        xtream_connect: () => ({ user_info: { auth: 1 } }),
        xtream_creds_save: () => {
          throw cases[1][0];
        },
      });
      await submit();
      const toast = document.querySelector(".app-toast--warning");
      assert.equal(toast.querySelector(".app-toast-title").textContent, "Credentials not saved");
      assert.match(
        toast.querySelector(".app-toast-message").textContent,
        /^The desktop keyring .* Details: the keyring refused the write \(Cannot create an item in a locked collection\)$/,
      );
    } finally {
      installShell(storeHandlers({ "ui.lang": "fr" }).handlers);
      await i18n.loadI18n();
    }
  });
});

describe("status line copy", () => {
  test("a click copies, shows the feedback, and puts the text back unless a newer one came", async (t) => {
    setup({});
    const copied = [];
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: async (s) => copied.push(s) },
      configurable: true,
    });
    t.mock.timers.enable({ apis: ["setTimeout"] });
    shellPage.setFormStatus("Échec : boom", "error");
    assert.equal(statusLine().title, "Cliquer pour copier");
    await statusLine().onclick();
    assert.deepEqual(copied, ["Échec : boom"]);
    assert.equal(statusLine().textContent, "Copié ✓ — Échec : boom");
    t.mock.timers.tick(1500);
    assert.equal(statusLine().textContent, "Échec : boom");

    await statusLine().onclick();
    shellPage.setFormStatus("Connexion au serveur…");
    t.mock.timers.tick(1500);
    assert.equal(statusLine().textContent, "Connexion au serveur…");
    assert.equal(statusLine().onclick, null);
    assert.equal(statusLine().hasAttribute("title"), false);
  });
});

describe("views and logout", () => {
  beforeEach(() => setup({ xtream_creds_clear: () => null }));

  test("showView shows one view and marks its buttons; an unknown route hides all", () => {
    const activeRoutes = () =>
      [...document.querySelectorAll(".nav-btn.active, .app-fs-btn.active")].map((b) => b.dataset.route);
    shellPage.showView("settings");
    assert.equal(byId("view-settings").hidden, false);
    assert.deepEqual(
      [...document.querySelectorAll(".view:not([hidden])")].map((v) => v.id),
      ["view-settings"],
    );
    assert.deepEqual(activeRoutes(), ["settings"]);
    shellPage.showView("live");
    assert.deepEqual(activeRoutes(), ["live"]);
    shellPage.showView("nowhere");
    assert.equal(document.querySelectorAll(".view:not([hidden])").length, 0);
    assert.deepEqual(activeRoutes(), []);
  });

  test("logout while offline goes back to an empty welcome form", async () => {
    state.credentials = { server: "s", username: "u", password: "p" };
    state.vod.loaded = true;
    byId("app-nav").hidden = false;
    byId("app-nav").classList.add("offline-mode");
    byId("xt-submit").disabled = true;
    await shellPage.handleLogout();
    assert.equal(state.credentials, null);
    assert.equal(state.vod.loaded, false);
    assert.equal(byId("app-nav").hidden, true);
    assert.ok(!byId("app-nav").classList.contains("offline-mode"));
    assert.equal(byId("view-welcome").hidden, false);
    assert.equal(byId("xt-submit").disabled, false);
    assert.ok(shell.calls.some((c) => c.cmd === "xtream_creds_clear"));
  });

  test("a backup file that is not JSON is reported", async () => {
    await shellPage.handleBackupImport({ text: async () => "pas du json" });
    assert.equal(byId("backup-status").textContent, "Erreur restauration : JSON invalide");
    assert.equal(byId("backup-status").className, "form-status error");
  });
});

test("after a source switch the entry shows the three-step loading overlay and hides it", async (t) => {
  setup({});
  t.mock.timers.enable({ apis: ["setTimeout"] });
  sessionStorage.setItem("zephyrix-show-loading", "1");
  state.vod.loaded = false;
  state.series.loaded = false;
  const entering = shellPage.enterApp();
  const steps = [...document.querySelectorAll("#loading-overlay .loading-step")].map((li) => li.dataset.step);
  assert.deepEqual(steps, ["live", "vod", "series"]);
  assert.equal(sessionStorage.getItem("zephyrix-show-loading"), null);
  assert.equal(state.vod.loaded && state.series.loaded, true);
  await entering;
  await new Promise((resolve) => setImmediate(resolve));
  assert.equal(document.querySelector("#loading-overlay .loading-percent").textContent, "100%");
  t.mock.timers.tick(600);
  t.mock.timers.tick(280);
  assert.equal(document.getElementById("loading-overlay"), null);
});
