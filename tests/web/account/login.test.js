import { test, beforeEach, afterEach, mock } from "node:test";
import assert from "node:assert/strict";
import { openPage, importFresh, settle, byId, toasts, submit, click } from "./account-fixture.js";

const EMAIL = "new.user@example.org";
const UNEXPECTED =
  "Le serveur de compte a envoyé une réponse inattendue. Vérifie ta connexion (portail Wi-Fi, proxy) puis réessaie.";

let page;
let login;

async function start(handlers = {}, confirms = []) {
  page = await openPage({ handlers, confirms });
  login = await importFresh("account/login.js");
  login.initLoginModal();
  await settle();
  login.openLoginModal();
}

function dialogShown() {
  return !byId("auth-login-modal").hidden;
}

function magicState() {
  const button = byId("auth-magic-submit");
  return {
    label: button.textContent,
    disabled: button.disabled,
    info: !byId("auth-magic-info").hidden,
    hint: byId("auth-magic-resend-hint").textContent,
  };
}

async function requestLink() {
  byId("auth-magic-email").value = `  ${EMAIL} `;
  submit(byId("auth-form-magic"));
  await settle();
}

beforeEach(() => {
  mock.timers.enable({ apis: ["setTimeout", "setInterval"] });
});

afterEach(() => mock.timers.reset());

test("a link request counts down 60 s before another may be sent", async () => {
  await start({ auth_request_magic_link: () => null });
  await requestLink();
  assert.deepEqual(page.commands("auth_request_magic_link"), [{ email: EMAIL, locale: "fr" }]);
  assert.deepEqual(magicState(), {
    label: "Renvoyer (60s)",
    disabled: true,
    info: true,
    hint: "Renvoi possible dans 60s",
  });
  mock.timers.tick(1000);
  assert.deepEqual(magicState(), {
    label: "Renvoyer (59s)",
    disabled: true,
    info: true,
    hint: "Renvoi possible dans 59s",
  });
  mock.timers.tick(58000);
  assert.equal(magicState().label, "Renvoyer (1s)");
  mock.timers.tick(1000);
  assert.deepEqual(magicState(), { label: "Recevoir un lien", disabled: false, info: true, hint: "" });
});

test("closing during the countdown leaves the dialog ready to send when it opens again", async () => {
  await start({ auth_request_magic_link: () => null });
  await requestLink();
  mock.timers.tick(5000);
  click(byId("auth-login-close"));
  assert.equal(dialogShown(), false);
  const ready = { label: "Recevoir un lien", disabled: false, info: false, hint: "" };
  assert.deepEqual(magicState(), ready);
  // The stopped countdown never comes back.
  mock.timers.tick(60000);
  login.openLoginModal();
  assert.equal(dialogShown(), true);
  assert.deepEqual(magicState(), ready);
  assert.equal(document.activeElement, byId("auth-magic-email"));
});

test("a refused link request shows why and lets the user try again", async () => {
  await start({
    auth_request_magic_link: () => {
      throw "rate_limited: rate-limit dépassé (réessaie dans 60s)";
    },
  });
  await requestLink();
  assert.deepEqual(magicState(), { label: "Recevoir un lien", disabled: false, info: false, hint: "" });
  assert.equal(byId("auth-magic-error").hidden, false);
  assert.equal(byId("auth-magic-error").textContent, "Trop de tentatives, réessaie plus tard");
});

test("the command error texts read as the user's words", async () => {
  await start();
  const cases = [
    ["unauthorized: authentification refusée : invalid_credentials [invalid_credentials]", "Identifiants invalides"],
    ["rate_limited: rate-limit dépassé (réessaie dans 60s)", "Trop de tentatives, réessaie plus tard"],
    ["bad_request: requête invalide [invalid_email]", "Email invalide"],
    ["bad_request: requête invalide [password_too_short]", "Mot de passe trop court (min 8 caractères)"],
    ["bad_request: requête invalide [password_weird]", "Mot de passe invalide"],
    ["network: connexion impossible", "Erreur réseau"],
    // The answer cut off by a time-out, and a portal's HTML page sent with status 200.
    ["invalid_response: réponse serveur invalide : Erreur réseau : Timeout was reached", UNEXPECTED],
    ["invalid_response: réponse serveur invalide : json: parse error at line 1, column 1", UNEXPECTED],
    [
      "unauthorized: authentification refusée : http_401 [http_401]",
      "unauthorized: authentification refusée : http_401 [http_401]",
    ],
    ["", ""],
  ];
  for (const [error, shown] of cases) assert.equal(login.mapErrorMessage(error), shown, error);
});

// What an error line shows: its sentence, and the command's own text on a line below it.
function errorLine(id) {
  const line = byId(id);
  if (line.hidden) return null;
  return {
    sentence: line.firstChild?.nodeType === 3 ? line.firstChild.textContent : null,
    detail: line.querySelector(".auth-error-detail")?.textContent ?? null,
  };
}

test("a failure on the way to the server shows the page's sentence with the technical text below", async () => {
  const cases = [
    {
      error: "invalid_response: réponse serveur invalide : Erreur réseau : Timeout was reached",
      shown: {
        sentence: UNEXPECTED,
        detail: "invalid_response: réponse serveur invalide : Erreur réseau : Timeout was reached",
      },
    },
    {
      error: "network: réseau : réponse HTTP 302 qui ne vient pas du serveur de compte",
      shown: {
        sentence: "Erreur réseau",
        detail: "network: réseau : réponse HTTP 302 qui ne vient pas du serveur de compte",
      },
    },
    // The server's own refusal needs no technical text.
    { error: "bad_request: requête invalide [invalid_email]", shown: { sentence: "Email invalide", detail: null } },
  ];
  for (const c of cases) {
    await start({
      auth_request_magic_link: () => {
        throw c.error;
      },
      auth_complete_magic_link: () => {
        throw c.error;
      },
    });
    await requestLink();
    assert.deepEqual(errorLine("auth-magic-error"), c.shown, c.error);
    byId("auth-paste-token").value = "0123456789abcdef0123";
    click(byId("auth-paste-submit"));
    await settle();
    assert.deepEqual(errorLine("auth-paste-error"), c.shown, c.error);
  }
});

test("a pasted code needs 16 characters before it is sent", async () => {
  const cases = [
    { code: "0123456789abcde", sent: null, error: "Code invalide" },
    { code: "   ", sent: null, error: "Code invalide" },
    { code: " 0123456789abcdef ", sent: "0123456789abcdef", error: null },
  ];
  for (const c of cases) {
    await start({ auth_complete_magic_link: () => null });
    byId("auth-paste-token").value = c.code;
    click(byId("auth-paste-submit"));
    await settle();
    const sent = page.commands("auth_complete_magic_link");
    assert.deepEqual(sent, c.sent ? [{ refreshToken: c.sent }] : [], c.code);
    const line = byId("auth-paste-error");
    assert.equal(line.hidden ? null : line.textContent, c.error, c.code);
    assert.deepEqual([byId("auth-paste-submit").disabled, byId("auth-paste-submit").textContent], [false, "Activer"]);
  }
});

test("a refused code shows the command's error under the field", async () => {
  await start({
    auth_complete_magic_link: () => {
      throw "unauthorized: authentification refusée : token_expired [token_expired]";
    },
  });
  byId("auth-paste-token").value = "0123456789abcdef0123";
  byId("auth-paste-token").dispatchEvent(new window.KeyboardEvent("keydown", { key: "Enter", cancelable: true }));
  await settle();
  assert.equal(page.commands("auth_complete_magic_link").length, 1);
  assert.equal(
    byId("auth-paste-error").textContent,
    "unauthorized: authentification refusée : token_expired [token_expired]",
  );
  // Enter in the code field never asks for a new link.
  assert.equal(page.commands("auth_request_magic_link").length, 0);
});

test("the account events open and close the dialog and offer a password once", async () => {
  await start({ auth_check_password_setup_needed: () => true, auth_get_state: () => ({ email: EMAIL }) });
  const passwordDialog = () => !byId("auth-set-password-modal").hidden;

  await page.fire("auth-state-changed", "logged_in_password");
  await settle();
  assert.equal(dialogShown(), true, "the dialog's own announcement changes nothing");
  assert.deepEqual(toasts(), []);

  await page.fire("auth-state-changed", "logged_in");
  await settle();
  assert.equal(dialogShown(), false);
  // The welcome names the account that the sign-in brought in.
  assert.deepEqual(toasts(), [{ variant: "success", title: `Bienvenue, ${EMAIL} !`, message: null }]);
  mock.timers.tick(599);
  assert.equal(passwordDialog(), false);
  mock.timers.tick(1);
  assert.equal(passwordDialog(), true);
  assert.equal(sessionStorage.getItem("auth.password_setup_offered"), "1");

  await page.fire("auth-state-changed", "logged_out");
  assert.equal(dialogShown(), true);
  await page.fire("auth-state-changed", "logged_in");
  await settle();
  mock.timers.tick(1000);
  assert.equal(page.commands("auth_check_password_setup_needed").length, 1);

  await page.fire("auth-state-changed", "logged_out");
  await page.fire("auth-state-changed", "restored");
  assert.equal(dialogShown(), false);
});

test("a failing or negative password check offers nothing, and is not asked again", async () => {
  const answers = [
    () => false,
    () => {
      throw "network: connexion impossible";
    },
  ];
  for (const answer of answers) {
    await start({ auth_check_password_setup_needed: answer });
    await page.fire("auth-state-changed", "logged_in");
    await settle();
    mock.timers.tick(1000);
    assert.equal(byId("auth-set-password-modal").hidden, true);
    assert.equal(sessionStorage.getItem("auth.password_setup_offered"), "1");
  }
});

test("arriving links and failed links are announced", async () => {
  await start();
  await page.fire("auth-deep-link-received", "zephyrix://auth/consume");
  await page.fire("auth-deep-link-error", "magic_link_failed");
  // A link whose question was answered after it expired says so.
  await page.fire("auth-deep-link-error", "link_expired");
  assert.deepEqual(toasts(), [
    { variant: "info", title: "Connexion en cours…", message: null },
    { variant: "danger", title: "Le lien n'a pas pu être traité", message: "magic_link_failed" },
    {
      variant: "danger",
      title: "Le lien n'a pas pu être traité",
      message: "Ce lien a expiré. Ouvre un nouveau lien de connexion.",
    },
  ]);
});

test("a sign-in link nobody started here is used only when the user accepts it", async () => {
  const cases = [
    {
      payload: { kind: "consume", email: null },
      accept: true,
      question: "Un lien de connexion a été ouvert. Te connecter avec ce lien ?",
    },
    {
      payload: { kind: "recovery", email: "me@example.org", account: null },
      accept: false,
      question: "Tu es connecté en tant que me@example.org. Remplacer ce compte par celui du lien ?",
    },
    // Links already exchanged: the account they sign in is named.
    {
      payload: { question: 3, kind: "consume", email: null, account: "other@example.org" },
      accept: false,
      question: "Ce lien connecte le compte other@example.org. Te connecter avec ce compte ?",
    },
    {
      payload: { question: 4, kind: "consume", email: "me@example.org", account: "other@example.org" },
      accept: true,
      question: "Tu es connecté en tant que me@example.org. Remplacer ce compte par other@example.org ?",
    },
  ];
  for (const c of cases) {
    await start({ auth_deep_link_answer: () => null }, [c.accept]);
    await page.fire("auth-deep-link-confirm", c.payload);
    await settle();
    assert.deepEqual(page.asked, [c.question]);
    // The answer names the question it answers, when the back end numbered it.
    const about = c.payload.question;
    assert.deepEqual(page.commands("auth_deep_link_answer"), [
      about === undefined ? { accept: c.accept } : { accept: c.accept, question: about },
    ]);
  }
});

test("a password sign-in closes the dialog and tells the other pages", async () => {
  await start({
    auth_password_login: () => null,
    auth_check_password_setup_needed: () => true,
    auth_get_state: () => ({ email: EMAIL }),
  });
  click(byId("auth-tab-password"));
  assert.deepEqual(
    [byId("auth-form-magic").hidden, byId("auth-form-password").hidden, byId("auth-tab-password").ariaSelected],
    [true, false, "true"],
  );
  byId("auth-pw-email").value = ` ${EMAIL} `;
  byId("auth-pw-password").value = " secret pass ";
  submit(byId("auth-form-password"));
  await settle();
  assert.deepEqual(page.commands("auth_password_login"), [{ email: EMAIL, password: " secret pass " }]);
  assert.equal(dialogShown(), false);
  // The welcome names the account that the sign-in brought in.
  assert.deepEqual(toasts(), [{ variant: "success", title: `Bienvenue, ${EMAIL} !`, message: null }]);
  assert.deepEqual(page.shell.emitted, [{ name: "auth-state-changed", payload: "logged_in_password" }]);
  assert.equal(page.commands("auth_check_password_setup_needed").length, 0);
});

test("a refused password sign-in keeps the dialog open on its tab with the reason", async () => {
  await start({
    auth_password_login: () => {
      throw "unauthorized: authentification refusée : invalid_credentials [invalid_credentials]";
    },
  });
  click(byId("auth-tab-password"));
  byId("auth-pw-email").value = EMAIL;
  byId("auth-pw-password").value = "wrong-password";
  submit(byId("auth-form-password"));
  await settle();
  assert.equal(dialogShown(), true);
  assert.equal(byId("auth-form-password").hidden, false);
  assert.equal(byId("auth-pw-error").textContent, "Identifiants invalides");
});

test("the forgotten-password link needs an e-mail and reports how the request went", async () => {
  const cases = [
    { email: "  ", answer: () => null, sent: [], toast: { variant: "warning", title: "Saisis ton email d'abord" } },
    {
      email: EMAIL,
      answer: () => null,
      sent: [{ email: EMAIL, locale: "fr" }],
      toast: { variant: "success", title: "Email de réinitialisation envoyé" },
    },
    {
      email: EMAIL,
      answer: () => {
        throw "server: le serveur a répondu 503";
      },
      sent: [{ email: EMAIL, locale: "fr" }],
      toast: { variant: "danger", title: "Erreur réseau", message: "server: le serveur a répondu 503" },
    },
  ];
  for (const c of cases) {
    await start({ auth_password_reset_request: c.answer });
    byId("auth-pw-email").value = c.email;
    click(byId("auth-forgot-link"));
    await settle();
    assert.deepEqual(page.commands("auth_password_reset_request"), c.sent);
    assert.deepEqual(toasts(), [{ message: null, ...c.toast }]);
  }
});

test("the browser sign-in opens Google only; the Apple button does nothing", async () => {
  await start({ auth_open_oauth_url: () => null });
  click(byId("auth-oauth-apple"));
  await settle();
  assert.deepEqual(page.shell.calls, []);
  assert.deepEqual(toasts(), []);

  click(byId("auth-oauth-google"));
  await settle();
  assert.deepEqual(page.commands("auth_open_oauth_url"), [{ provider: "google" }]);
  assert.deepEqual(toasts(), [
    {
      variant: "info",
      title: "Connexion via le navigateur…",
      message: "Termine la connexion dans ton navigateur, puis reviens ici.",
    },
  ]);
});
