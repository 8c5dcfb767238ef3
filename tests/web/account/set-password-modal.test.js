import { test } from "node:test";
import assert from "node:assert/strict";
import { openPage, importFresh, settle, byId, toasts, submit, click, type } from "./account-fixture.js";

let page;
let dialog;

async function open(handlers = {}) {
  page = await openPage({ handlers });
  dialog = await importFresh("account/set-password-modal.js");
  const closed = dialog.openSetPasswordModal();
  let result;
  closed.then((value) => {
    result = value;
  });
  return { closed, result: () => result };
}

function fill(current, pw1, pw2) {
  byId("auth-set-pw-current").value = current;
  byId("auth-set-pw-1").value = pw1;
  byId("auth-set-pw-2").value = pw2;
}

// The error line's text; a technical detail below the sentence comes after a line break.
function errorLine() {
  const line = byId("auth-set-pw-error");
  if (line.hidden) return null;
  const detail = line.querySelector(".auth-error-detail");
  return detail ? `${line.firstChild.textContent}\n${detail.textContent}` : line.textContent;
}

const TIMED_OUT = "invalid_response: réponse serveur invalide : Erreur réseau : Timeout was reached";
const UNEXPECTED =
  "Le serveur de compte a envoyé une réponse inattendue. Vérifie ta connexion (portail Wi-Fi, proxy) puis réessaie.";

test("password strength: length, both cases, digits and other characters, at most 4", async () => {
  page = await openPage();
  dialog = await importFresh("account/set-password-modal.js");
  const cases = [
    ["abcdefgh", 1],
    ["abcdefg", 0],
    ["Abcdefgh1", 3],
    ["Abcdefgh1!xy", 4],
    ["ÉCOLEécole", 3],
    ["abcdefghijkl", 2],
  ];
  for (const [password, score] of cases) assert.equal(dialog.scorePassword(password), score, password);
});

test("the strength line follows the new password as it is typed", async () => {
  await open();
  const line = byId("auth-pw-strength");
  const cases = [
    ["abcdefgh", "Force : faible", "1"],
    ["abcdefgH1", "Force : bonne", "3"],
    ["Abcdefgh1!xy", "Force : forte", "4"],
    ["abcdefgh1", "Force : moyenne", "2"],
  ];
  for (const [password, text, score] of cases) {
    type(byId("auth-set-pw-1"), password);
    assert.deepEqual([line.hidden, line.textContent, line.dataset.score], [false, text, score], password);
  }
  // Typing the confirmation still rates the new password.
  byId("auth-set-pw-1").value = "Abcdefgh1!xy";
  type(byId("auth-set-pw-2"), "x");
  assert.equal(line.textContent, "Force : forte");
  type(byId("auth-set-pw-1"), "");
  assert.equal(line.hidden, true);
});

test("the dialog refuses a short or unconfirmed password before asking the server", async () => {
  const cases = [
    ["abc", "abc", "Mot de passe trop court (min 8 caractères)"],
    ["password-one", "password-two", "Les deux mots de passe ne correspondent pas"],
  ];
  for (const [pw1, pw2, shown] of cases) {
    await open({ auth_password_set: () => null });
    fill("", pw1, pw2);
    submit(byId("auth-set-password-form"));
    await settle();
    assert.equal(errorLine(), shown);
    assert.deepEqual(page.commands("auth_password_set"), []);
  }
});

test("a set password is sent with the current one only when it was typed, and closes with true", async () => {
  const cases = [
    ["", { newPassword: "new-password-1" }],
    ["old-password", { newPassword: "new-password-1", currentPassword: "old-password" }],
  ];
  for (const [current, sent] of cases) {
    const opened = await open({ auth_password_set: () => null });
    fill(current, "new-password-1", "new-password-1");
    submit(byId("auth-set-password-form"));
    await settle();
    assert.deepEqual(page.commands("auth_password_set"), [sent]);
    assert.equal(await opened.closed, true);
    assert.equal(byId("auth-set-password-modal").hidden, true);
    assert.deepEqual(toasts(), [{ variant: "success", title: "Mot de passe défini", message: null }]);
  }
});

test("the server's refusals read as the user's words, the current-password ones focus that field", async () => {
  const cases = [
    [
      "bad_request: requête invalide [current_password_required]",
      "Tu dois saisir ton ancien mot de passe pour le changer",
      true,
    ],
    [
      "unauthorized: authentification refusée : invalid_current_password [invalid_current_password]",
      "Ancien mot de passe incorrect",
      true,
    ],
    ["bad_request: requête invalide [password_too_common]", "Mot de passe trop commun, choisis-en un autre", false],
    ["bad_request: requête invalide [password_too_short]", "Mot de passe trop court (min 8 caractères)", false],
    // Failures on the way to the server: the page's sentence, the command's text below it.
    ["network: connexion impossible", "Erreur réseau\nnetwork: connexion impossible", false],
    [TIMED_OUT, `${UNEXPECTED}\n${TIMED_OUT}`, false],
    ["server_error: erreur serveur : 503: http_503", "server_error: erreur serveur : 503: http_503", false],
  ];
  for (const [error, shown, focusCurrent] of cases) {
    const opened = await open({
      auth_password_set: () => {
        throw error;
      },
    });
    fill("old-password", "new-password-1", "new-password-1");
    byId("auth-set-pw-2").focus();
    submit(byId("auth-set-password-form"));
    await settle();
    assert.equal(errorLine(), shown, error);
    assert.equal(document.activeElement === byId("auth-set-pw-current"), focusCurrent, error);
    const submitBtn = byId("auth-set-pw-submit");
    assert.deepEqual([submitBtn.disabled, submitBtn.textContent], [false, "Définir"], error);
    assert.equal(byId("auth-set-password-modal").hidden, false, error);
    assert.equal(opened.result(), undefined, error);
  }
});

test("closing without a password answers false, and opening again starts empty", async () => {
  for (const id of ["auth-set-pw-skip", "auth-set-password-close"]) {
    const opened = await open();
    fill("a", "b", "c");
    type(byId("auth-set-pw-1"), "abcdefgh");
    click(byId(id));
    assert.equal(await opened.closed, false, id);
    assert.equal(byId("auth-set-password-modal").hidden, true, id);
    const again = dialog.openSetPasswordModal();
    assert.deepEqual(
      ["auth-set-pw-current", "auth-set-pw-1", "auth-set-pw-2"].map((f) => byId(f).value),
      ["", "", ""],
    );
    assert.equal(byId("auth-pw-strength").hidden, true);
    assert.equal(document.activeElement, byId("auth-set-pw-current"));
    click(byId(id));
    assert.equal(await again, false);
  }
});

test("the forgotten current password mails a reset link to the signed-in address", async () => {
  const signedIn = () => ({ logged_in: true, email: "me@example.org" });
  const cases = [
    {
      name: "state unreadable",
      handlers: {
        auth_get_state: () => {
          throw "commande inconnue";
        },
      },
      error: "Erreur réseau",
      sent: [],
    },
    {
      name: "nobody signed in",
      handlers: { auth_get_state: () => ({ logged_in: false, email: null }) },
      error: "Saisis ton email d'abord",
      sent: [],
    },
    {
      name: "refused",
      handlers: {
        auth_get_state: signedIn,
        auth_password_reset_request: () => {
          throw "rate_limited: rate-limit dépassé (réessaie dans 60s)";
        },
      },
      error: "rate_limited: rate-limit dépassé (réessaie dans 60s)",
      sent: [{ email: "me@example.org", locale: "fr" }],
    },
    {
      name: "answer cut off",
      handlers: {
        auth_get_state: signedIn,
        auth_password_reset_request: () => {
          throw TIMED_OUT;
        },
      },
      error: `${UNEXPECTED}\n${TIMED_OUT}`,
      sent: [{ email: "me@example.org", locale: "fr" }],
    },
    {
      name: "sent",
      handlers: { auth_get_state: signedIn, auth_password_reset_request: () => null },
      error: null,
      sent: [{ email: "me@example.org", locale: "fr" }],
      confirmation: true,
    },
  ];
  for (const c of cases) {
    const opened = await open(c.handlers);
    click(byId("auth-set-pw-forgot"));
    await settle();
    assert.equal(errorLine(), c.error, c.name);
    assert.deepEqual(page.commands("auth_password_reset_request"), c.sent, c.name);
    assert.equal(byId("auth-set-pw-confirmation").hidden, !c.confirmation, c.name);
    assert.equal(byId("auth-set-password-form").hidden, Boolean(c.confirmation), c.name);
    if (c.confirmation) {
      assert.equal(byId("auth-set-pw-confirmation-email").textContent, "me@example.org");
      assert.equal(document.activeElement, byId("auth-set-pw-confirmation-ok"));
      click(byId("auth-set-pw-confirmation-ok"));
      assert.equal(await opened.closed, false);
      // The next opening is back on the form.
      dialog.openSetPasswordModal();
      assert.deepEqual([byId("auth-set-password-form").hidden, byId("auth-set-pw-confirmation").hidden], [false, true]);
    }
  }
});

test("without its dialog in the page the opening answers false at once", async () => {
  page = await openPage();
  byId("auth-set-password-modal").remove();
  dialog = await importFresh("account/set-password-modal.js");
  assert.equal(await dialog.openSetPasswordModal(), false);
});
