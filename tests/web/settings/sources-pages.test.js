import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, mainPageHtml, importFresh, loadTranslations, settle } from "../settings-fixture.js";

const WEB = new URL("../../../web/", import.meta.url);
const redactor = await import(new URL("settings/redactor.js", WEB));
const { appCtx } = await import(new URL("lib/app-context.js", WEB));

let page;
let bridge;
let confirms;

const byId = (id) => document.getElementById(id);

// Sources in the back end's own shape, changed by the commands as the back end would.
function sourcesBackend(initial, active) {
  const file = { sources: initial.map((s) => ({ type: "xtream", ...s })), active };
  let next = 100;
  return {
    file,
    handlers: {
      sources_list: () => structuredClone(file),
      sources_add: ({ source }) => {
        const stored = { ...source, id: source.id || `src_${next++}`, type: source.type || "xtream" };
        file.sources.push(stored);
        if (file.active === null) file.active = stored.id;
        return stored;
      },
      sources_update: ({ source }) => {
        const i = file.sources.findIndex((s) => s.id === source.id);
        file.sources[i] = source;
        return null;
      },
      sources_remove: ({ id }) => {
        file.sources = file.sources.filter((s) => s.id !== id);
        if (file.active === id) file.active = file.sources[0]?.id ?? null;
        return null;
      },
      sources_set_active: ({ id }) => {
        file.active = id;
        return null;
      },
    },
  };
}

const TWO = [
  { id: "a", name: "Salon", server: "http://tv-one.example:8080", username: "anna", password: "pa" },
  { id: "b", name: "Chambre", server: "https://tv-two.example", username: "bob", password: "pb" },
];

function fill(values) {
  for (const [id, value] of Object.entries(values)) byId(id).value = value;
}

beforeEach(async () => {
  page = installDom(mainPageHtml());
  await loadTranslations("fr");
  installBridge({ storage_get: () => "0" });
  await redactor.initRedactor();
  confirms = [];
  window.confirm = (text) => {
    confirms.push(text);
    return true;
  };
  window.alert = () => {};
});

test("an M3U address fills the server and the login, or nothing", async () => {
  const { parseM3uUrl } = await importFresh("settings/settings-controller.js");
  const cases = [
    [
      " http://tv.example:8080/get.php?username=bob&password=p%26w&type=m3u_plus ",
      { server: "http://tv.example:8080", username: "bob", password: "p&w" },
    ],
    [
      "https://tv.example/sub/get.php?password=x&username=u",
      { server: "https://tv.example", username: "u", password: "x" },
    ],
    ["http://tv.example/get.php?username=bob", null],
    ["http://tv.example/get.php?username=bob&password=", null],
    ["ftp://tv.example/get.php?username=bob&password=x", null],
    ["tv.example/get.php?username=bob&password=x", null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(parseM3uUrl(text), expected, text);
});

// Settings › Sources says where the login is kept: in the keyring, or, on a desktop whose keyring
// does not answer (no Secret Service; the list cannot be read either), only until the program
// closes.
test("the sources section says whether the keyring keeps the login", async () => {
  const noKeyring = "Keyring : le trousseau du bureau (Secret Service) ne répond pas : absent";
  const cases = [
    [{ available: true }, () => ({ sources: [], active: null }), /^Les identifiants sont conservés dans le trousseau/],
    [
      { available: false, reason: noKeyring },
      () => Promise.reject(noKeyring),
      /^Le trousseau du système ne répond pas : la connexion en cours n'est gardée qu'en mémoire/,
    ],
  ];
  for (const [state, list, text] of cases) {
    installBridge({ sources_keyring_state: () => state, sources_list: list });
    const sources = await importFresh("settings/settings-controller.js");
    await sources.refreshSourcesState();
    assert.match(byId("creds-state").textContent, text);
  }
});

test("adding a source checks the login first and activates it on request", async () => {
  const backend = sourcesBackend([], null);
  let auth = 0;
  bridge = installBridge({ ...backend.handlers, xtream_connect: () => ({ user_info: { auth } }) });
  const sources = await importFresh("settings/settings-controller.js");
  await sources.refreshSourcesState();
  assert.equal(byId("sources-list").textContent, "Aucune source enregistrée.");

  sources.openSourceModal(null);
  assert.equal(byId("source-modal").hidden, false);
  assert.equal(byId("source-modal-title").textContent, "Ajouter une source");
  fill({ "src-name": " Salon ", "src-server": "http://tv.example", "src-username": "bob", "src-password": " pw " });
  await sources.handleSourceSubmit(new window.Event("submit"));
  assert.equal(byId("src-status").textContent, "Identifiants incorrects.");
  assert.ok(byId("src-status").classList.contains("error"));
  assert.equal(bridge.callsOf("sources_add").length, 0);

  auth = 1;
  await sources.handleSourceSubmit(new window.Event("submit"));
  await settle();
  assert.deepEqual(bridge.callsOf("xtream_connect").at(-1), {
    creds: { server: "http://tv.example", username: "bob", password: " pw " },
  });
  assert.deepEqual(bridge.callsOf("sources_add")[0].source, {
    id: "",
    type: "xtream",
    name: "Salon",
    server: "http://tv.example",
    username: "bob",
    password: " pw ",
  });
  assert.equal(byId("source-modal").hidden, true);
  assert.deepEqual(confirms, ["Source enregistrée. Activer cette source et charger sa playlist maintenant ?"]);
  // The first source became active when it was added: nothing to switch, only the reload.
  assert.equal(bridge.callsOf("sources_set_active").length, 0);
  assert.equal(window.sessionStorage.getItem("zephyrix-show-loading"), "1");
  assert.equal(page.reloads(), 1);
});

test("editing the active source's login offers a reload; renaming does not", async () => {
  const backend = sourcesBackend(TWO, "a");
  bridge = installBridge({ ...backend.handlers, xtream_connect: () => ({ user_info: { auth: 1 } }) });
  const sources = await importFresh("settings/settings-controller.js");
  await sources.refreshSourcesState();

  sources.openSourceModal(backend.file.sources[0]);
  assert.equal(byId("source-modal-title").textContent, "Éditer la source");
  assert.equal(byId("src-username").value, "anna");
  fill({ "src-name": "Salon 2" });
  await sources.handleSourceSubmit(new window.Event("submit"));
  await settle();
  assert.deepEqual(confirms, []);
  assert.equal(backend.file.sources[0].name, "Salon 2");
  assert.equal(page.reloads(), 0);

  sources.openSourceModal(backend.file.sources[0]);
  fill({ "src-password": "new" });
  await sources.handleSourceSubmit(new window.Event("submit"));
  await settle();
  assert.deepEqual(confirms, ["Identifiants modifiés. Recharger la playlist avec les nouveaux identifiants ?"]);
  assert.deepEqual(backend.file.sources[0], { ...TWO[0], type: "xtream", name: "Salon 2", password: "new" });
  assert.equal(page.reloads(), 1);
});

test("the list shows each source masked, and deleting the active one switches or logs out", async () => {
  installBridge({ storage_get: () => "1" });
  await redactor.initRedactor();
  const backend = sourcesBackend(TWO, "a");
  bridge = installBridge(backend.handlers);
  const sources = await importFresh("settings/settings-controller.js");
  await sources.refreshSourcesState();
  const rows = [...document.querySelectorAll("#sources-list .source-row")];
  assert.equal(rows.length, 2);
  assert.ok(rows[0].classList.contains("active"));
  assert.equal(rows[0].querySelector(".source-row-line").textContent, "a••a @ t••••••••0");
  assert.equal(rows[0].querySelector(".source-activate"), null);
  assert.ok(rows[1].querySelector(".source-activate"));
  assert.equal(rows[1].querySelector(".source-row-status").textContent, "🔍 Diagnostic jamais lancé");

  rows[0].querySelector(".source-delete").click();
  await settle();
  assert.deepEqual(confirms, ['Supprimer la source "Salon" ?']);
  assert.deepEqual(bridge.callsOf("sources_remove"), [{ id: "a" }]);
  assert.equal(page.reloads(), 1);

  let loggedOut = 0;
  appCtx.handleLogout = async () => {
    loggedOut += 1;
  };
  document.querySelector("#sources-list .source-delete").click();
  await settle();
  assert.equal(loggedOut, 1);
  assert.equal(page.reloads(), 1);
  await redactor.setRedactionEnabled(false);
});

test("the bulk refresh counts each source's check", async () => {
  const backend = sourcesBackend(TWO, "a");
  bridge = installBridge({
    ...backend.handlers,
    xtream_run_diagnostics: ({ creds }) =>
      creds.username === "anna" ? { auth_ok: true } : Promise.reject("Erreur client HTTP : x"),
  });
  const sources = await importFresh("settings/settings-controller.js");
  await sources.refreshSourcesState();
  await sources.refreshAllSourcesStatus();
  const bulk = byId("sources-bulk-status");
  assert.equal(bulk.textContent, "1 mises à jour, 1 échecs");
  assert.ok(bulk.classList.contains("warning"));
  assert.equal(byId("btn-sources-refresh-all").disabled, false);
  const blocks = [...document.querySelectorAll("#sources-list .source-row-status")];
  assert.ok(blocks[0].classList.contains("source-row-status--ok"));
  assert.ok(blocks[1].textContent.startsWith("❌ Authentification échouée · Erreur client HTTP : x"));
});

test("the offline view offers the other saved sources", async () => {
  for (const [list, shown] of [
    [[...TWO, { id: "c", name: "Cuisine", server: "http://three.example", username: "cy", password: "pc" }], true],
    [[TWO[0]], false],
  ]) {
    installDom(mainPageHtml());
    const backend = sourcesBackend(list, "a");
    bridge = installBridge(backend.handlers);
    const offline = await importFresh("shell/offline-view.js");
    await offline.showOfflineView({ err: "Serveur injoignable : boum", creds: TWO[0] });
    assert.equal(byId("view-offline").hidden, false);
    assert.equal(byId("offline-error").textContent, "Échec de connexion : Serveur injoignable : boum");
    assert.ok(byId("app-nav").classList.contains("offline-mode"));
    assert.equal(byId("offline-sources").hidden, !shown);
    if (!shown) continue;
    const activate = [...document.querySelectorAll("#offline-sources-list .offline-source-activate")];
    assert.equal(activate.length, 2);
    assert.equal(
      document.querySelector("#offline-sources-list .offline-source-line").textContent,
      "anna @ tv-one.example:8080",
    );
    activate[1].click();
    await settle();
    assert.deepEqual(bridge.callsOf("sources_set_active"), [{ id: "c" }]);
  }
});

test("Réessayer: a success leaves the offline page, a failure stays on it, a refusal goes to the form", async () => {
  const cases = [
    // name, answer of the connection, view shown after, still in offline mode
    ["success", () => ({ user_info: { auth: 1 } }), (v) => v !== "offline" && v !== "welcome", false],
    ["unreachable", () => Promise.reject("Serveur injoignable : encore"), (v) => v === "offline", true],
    ["refused", () => ({ user_info: { auth: 0 } }), (v) => v === "welcome", false],
  ];
  for (const [name, connect, viewOk, offlineMode] of cases) {
    installDom(mainPageHtml());
    bridge = installBridge({ ...sourcesBackend([TWO[0]], "a").handlers, xtream_connect: connect });
    const { state } = await import("../../../web/lib/app-state.js");
    state.credentials = null;
    const offline = await importFresh("shell/offline-view.js");
    offline.bindOfflineView();
    await offline.showOfflineView({ err: "Serveur injoignable : boum", creds: TWO[0] });
    byId("offline-retry").click();
    await settle(10);
    const shown = [...document.querySelectorAll(".view")]
      .filter((v) => !v.hidden)
      .map((v) => v.id.replace(/^view-/, ""));
    assert.ok(shown.length === 1 && viewOk(shown[0]), `${name}: ${shown}`);
    assert.equal(byId("app-nav").classList.contains("offline-mode"), offlineMode, name);
    assert.equal(state.credentials?.server ?? null, name === "success" ? TWO[0].server : null, name);
    assert.deepEqual(bridge.callsOf("xtream_connect"), [{ creds: TWO[0] }], name);
  }
});
