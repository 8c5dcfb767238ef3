import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { WEB_DIR } from "../helpers.js";
import { openPage, importFresh, settle, byId, toasts, click, deferred } from "./account-fixture.js";

const FR = JSON.parse(readFileSync(path.join(WEB_DIR, "i18n/fr.json"), "utf8"));
const NOW_S = 1_765_000_000;
const FP_OTHER = "0123456789abcdef0123456789abcdef";

const STATE_IN = {
  logged_in: true,
  email: "new.user@example.org",
  locale: "fr",
  jwt_exp_estimated: NOW_S + 900,
  app_version: "0.1.10",
  device_platform: "linux",
};
const STATE_OUT = { ...STATE_IN, logged_in: false, email: null, locale: null, jwt_exp_estimated: null };

function device(overrides) {
  return {
    id: "dev_1",
    fingerprint: "ffffffffffffffffffffffff",
    platform: "linux",
    hostname_hint: "bureau",
    first_seen_at: NOW_S - 86400 * 10,
    last_heartbeat_at: NOW_S - 30,
    current_jwt_jti: null,
    status: "active",
    last_app_version: "0.1.10",
    last_ip_country: "FR",
    is_current: false,
    ...overrides,
  };
}

const THIS_PC = device({ id: "dev_this", hostname_hint: "portable", is_current: true });
const OTHER = device({
  id: "dev/other",
  fingerprint: FP_OTHER,
  hostname_hint: null,
  platform: "android",
  last_app_version: null,
  last_ip_country: null,
  last_heartbeat_at: NOW_S - 7200,
});

let page;
let account;
let root;

function signedIn({
  devices = [THIS_PC, OTHER],
  summary = { has_password: false, has_oauth_link: false, user_created_at: NOW_S - 86400 * 30 },
  ...more
} = {}) {
  return {
    auth_get_state: () => STATE_IN,
    devices_list: typeof devices === "function" ? devices : () => devices,
    auth_get_account_summary: typeof summary === "function" ? summary : () => summary,
    ...more,
  };
}

async function mount(handlers, confirms = []) {
  page = await openPage({ handlers, confirms });
  document.body.insertAdjacentHTML("beforeend", '<div id="settings-account-root"></div>');
  root = byId("settings-account-root");
  account = await importFresh("account/settings-account.js");
  await account.mountSettingsAccount(root);
  await settle();
}

function view() {
  const text = (sel) => [...root.querySelectorAll(sel)].map((el) => el.textContent);
  return {
    lines: text(".account-section > p"),
    info: [...root.querySelectorAll(".account-info-row")].map((row) => [...row.children].map((c) => c.textContent)),
    devices: [...root.querySelectorAll(".account-device-row")].map((row) => ({
      name: row.querySelector(".account-device-name").textContent,
      meta: row.querySelector(".account-device-meta").textContent,
      current: row.classList.contains("is-current"),
      badge: row.querySelector(".account-device-badge")?.textContent ?? null,
      revoke: row.querySelector(".account-device-revoke") !== null,
    })),
    buttons: text(".account-btn"),
  };
}

function button(label) {
  const found = [...root.querySelectorAll("button")].find((b) => b.textContent === label);
  assert.ok(found, `a button "${label}"`);
  return found;
}

beforeEach(() => {
  mock.timers.enable({ apis: ["setTimeout", "setInterval", "Date"], now: NOW_S * 1000 });
});

afterEach(() => mock.timers.reset());

test("signed out: the sign-in button, and the forget button only with something stored here", async () => {
  const cases = [
    { local: () => false, buttons: ["Se connecter"] },
    { local: () => true, buttons: ["Se connecter", "Oublier ce device"] },
    {
      local: () => {
        throw "keyring: locked";
      },
      buttons: ["Se connecter"],
    },
  ];
  for (const c of cases) {
    await mount({ auth_get_state: () => STATE_OUT, auth_has_local_state: c.local });
    assert.deepEqual(view(), { lines: ["Tu n'es pas connecté."], info: [], devices: [], buttons: c.buttons });
  }
  const login = await import("../../../web/account/login.js");
  login.initLoginModal();
  click(button("Se connecter"));
  assert.equal(byId("auth-login-modal").hidden, false);
});

test("signed in: the account, this computer, the devices and the actions", async () => {
  await mount(signedIn());
  const { lines, info, devices, buttons } = view();
  assert.deepEqual(lines, []);
  assert.deepEqual(info, [
    ["Email", "new.user@example.org"],
    ["Cet appareil", "Linux • v0.1.10"],
    ["Inscrit le", account.formatDate(NOW_S - 86400 * 30)],
  ]);
  assert.deepEqual(devices, [
    {
      name: "portable",
      meta: "linux · v0.1.10 · FR · à l'instant",
      current: true,
      badge: "Cet appareil",
      revoke: false,
    },
    { name: FP_OTHER.slice(0, 12), meta: "android · il y a 2h", current: false, badge: null, revoke: true },
  ]);
  assert.deepEqual(buttons, [
    "Définir/Changer mot de passe",
    "Déconnexion",
    "Déconnecter les autres appareils",
    "Oublier ce device",
  ]);
});

test("what the account answers less of, the section shows less of", async () => {
  const failing = () => {
    throw "network: connexion impossible";
  };
  const cases = [
    { name: "one device", handlers: signedIn({ devices: [THIS_PC] }), devices: 1, othersButton: false, created: true },
    {
      name: "no device list",
      handlers: signedIn({ devices: failing }),
      devices: 0,
      othersButton: false,
      created: true,
    },
    { name: "no summary", handlers: signedIn({ summary: failing }), devices: 2, othersButton: true, created: false },
    {
      name: "a creation date of 0",
      handlers: signedIn({ summary: { has_password: true, has_oauth_link: false, user_created_at: 0 } }),
      devices: 2,
      othersButton: true,
      created: false,
    },
  ];
  for (const c of cases) {
    await mount(c.handlers);
    const v = view();
    assert.equal(v.devices.length, c.devices, c.name);
    assert.equal(v.buttons.includes("Déconnecter les autres appareils"), c.othersButton, c.name);
    assert.equal(
      v.info.some(([label]) => label === "Inscrit le"),
      c.created,
      c.name,
    );
    assert.equal(root.querySelector(".account-devices-list") !== null, c.devices > 0, c.name);
  }
});

test("a state that cannot be read shows its error text alone", async () => {
  await mount({
    auth_get_state: () => {
      throw "commande inconnue : auth_get_state";
    },
  });
  assert.deepEqual(
    [...root.children].map((el) => [el.tagName, el.className, el.textContent]),
    [["P", "auth-error", "commande inconnue : auth_get_state"]],
  );
});

test("outside text is shown as text, never read as markup", async () => {
  const name = "<img src=x onerror=alert(1)>";
  await mount(
    signedIn({
      devices: [THIS_PC, device({ id: "x", hostname_hint: name, last_ip_country: "<b>FR</b>" })],
      device_revoke: () => null,
    }),
  );
  assert.equal(root.querySelector("img, b"), null);
  assert.equal(view().devices[1].name, name);
  assert.match(view().devices[1].meta, /<b>FR<\/b>/);
});

test("relative times of the last activity", async () => {
  const cases = [
    [NOW_S - 30, "à l'instant"],
    [NOW_S - 125, "il y a 2 min"],
    [NOW_S - 7200, "il y a 2h"],
    [NOW_S - 3 * 86400, "il y a 3j"],
    [NOW_S + 600, "à l'instant"],
    [0, ""],
    [null, ""],
  ];
  await mount(signedIn());
  for (const [seconds, want] of cases) assert.equal(account.formatRelative(seconds), want, String(seconds));
});

test("each action asks first, calls its command, says how it went and draws again", async () => {
  const cases = [
    {
      button: "Déconnexion",
      question: "Confirmer la déconnexion ?",
      command: "auth_logout",
      args: {},
      answer: null,
      toast: { variant: "info", title: "Déconnecté", message: null },
    },
    {
      button: "Déconnecter les autres appareils",
      question: "Déconnecter tous les autres appareils ?",
      command: "auth_logout_all",
      args: {},
      answer: 3,
      toast: { variant: "success", title: "3 appareil(s) déconnecté(s)", message: null },
    },
    {
      button: "×",
      question: `Déconnecter ${FP_OTHER.slice(0, 12)} ?`,
      command: "device_revoke",
      args: { id: "dev/other" },
      answer: null,
      toast: { variant: "success", title: `${FP_OTHER.slice(0, 12)} déconnecté`, message: null },
    },
    {
      button: "Oublier ce device",
      question: FR["account.forget_device.confirm"],
      command: "auth_forget_device",
      args: {},
      answer: null,
      toast: { variant: "info", title: "Device oublié", message: "Reconnecte-toi pour ré-enrôler cet appareil." },
      opensLogin: true,
    },
  ];
  for (const c of cases) {
    for (const accept of [false, true]) {
      await mount(signedIn({ [c.command]: () => c.answer }), [accept]);
      const login = await import("../../../web/account/login.js");
      login.initLoginModal();
      const renders = page.commands("auth_get_state").length;
      click(button(c.button));
      await settle();
      assert.deepEqual(page.asked, [c.question], c.command);
      assert.deepEqual(page.commands(c.command), accept ? [c.args] : [], c.command);
      assert.deepEqual(toasts(), accept ? [c.toast] : [], c.command);
      assert.equal(page.commands("auth_get_state").length, renders + (accept ? 1 : 0), c.command);
      assert.equal(byId("auth-login-modal").hidden, !(accept && c.opensLogin), c.command);
    }
  }
});

test("a failed action shows the command's own text and keeps the view", async () => {
  const text = "keyring: suppression de auth_refresh_token impossible";
  await mount(
    signedIn({
      auth_logout: () => {
        throw text;
      },
    }),
    [true],
  );
  const renders = page.commands("auth_get_state").length;
  click(button("Déconnexion"));
  await settle();
  assert.deepEqual(toasts(), [{ variant: "danger", title: "Erreur réseau", message: text }]);
  assert.equal(page.commands("auth_get_state").length, renders);
  // The sign-out that went through locally is still followed through its event.
  page.shell.handlers.auth_get_state = () => STATE_OUT;
  page.shell.handlers.auth_has_local_state = () => true;
  await page.fire("auth-state-changed", "logged_out");
  await settle();
  assert.deepEqual(view().lines, ["Tu n'es pas connecté."]);
});

test("an answer that is not the account server's is named as such, its text below", async () => {
  const text = "invalid_response: réponse serveur invalide : json: parse error at line 1, column 1";
  await mount(
    signedIn({
      auth_logout: () => {
        throw text;
      },
    }),
    [true],
  );
  click(button("Déconnexion"));
  await settle();
  assert.deepEqual(toasts(), [
    {
      variant: "danger",
      title:
        "Le serveur de compte a envoyé une réponse inattendue. Vérifie ta connexion (portail Wi-Fi, proxy) puis réessaie.",
      message: text,
    },
  ]);
});

test("the section draws every 30 s and on every account event, with one timer and one listener", async () => {
  await mount(signedIn());
  await account.mountSettingsAccount(root);
  const renders = () => page.commands("auth_get_state").length;
  assert.equal(renders(), 2);
  mock.timers.tick(29999);
  await settle();
  assert.equal(renders(), 2);
  mock.timers.tick(1);
  await settle();
  assert.equal(renders(), 3);
  await page.fire("auth-state-changed", "restored");
  await settle();
  assert.equal(renders(), 4);
});

test("the 30 s drawing rests while the section is not shown; entering it draws and starts it again", async () => {
  await mount(signedIn());
  const renders = () => page.commands("auth_get_state").length;
  root.hidden = true; // Settings left, or another section chosen
  mock.timers.tick(30000);
  await settle();
  const resting = renders();
  mock.timers.tick(300000);
  await settle();
  assert.equal(renders(), resting, "nothing asked while not shown");
  root.hidden = false;
  document.dispatchEvent(new window.CustomEvent("settings:section-change", { detail: { name: "account" } }));
  await settle();
  assert.equal(renders(), resting + 1);
  mock.timers.tick(30000);
  await settle();
  assert.equal(renders(), resting + 2);
});

test("a drawing started before a sign-out never brings the signed-in view back", async () => {
  let slowList = null;
  let signedInNow = true;
  const handlers = signedIn({ devices: () => slowList?.promise ?? [THIS_PC, OTHER] });
  handlers.auth_get_state = () => (signedInNow ? STATE_IN : STATE_OUT);
  handlers.auth_has_local_state = () => true;
  await mount(handlers);
  // The timer's drawing reads the signed-in state, then waits for the device list...
  slowList = deferred();
  mock.timers.tick(30000);
  await settle();
  // ...while a sign-out completes and its event draws the signed-out view.
  signedInNow = false;
  await page.fire("auth-state-changed", "logged_out");
  await settle();
  assert.deepEqual(view().lines, ["Tu n'es pas connecté."]);
  slowList.resolve([THIS_PC, OTHER]);
  await settle();
  assert.deepEqual(view().lines, ["Tu n'es pas connecté."]);
  assert.deepEqual(view().devices, []);
});

test("setting the password opens the dialog and draws again once it closes", async () => {
  await mount(signedIn());
  const renders = page.commands("auth_get_state").length;
  click(button("Définir/Changer mot de passe"));
  await settle();
  assert.equal(byId("auth-set-password-modal").hidden, false);
  assert.equal(page.commands("auth_get_state").length, renders);
  click(byId("auth-set-pw-skip"));
  await settle();
  assert.equal(byId("auth-set-password-modal").hidden, true);
  assert.equal(page.commands("auth_get_state").length, renders + 1);
});
