import { test, describe, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell, installFetch, storeHandlers } from "../helpers.js";

installDom();
installShell(storeHandlers({ "ui.lang": "en" }).handlers);
installFetch();
const i18n = await import("../../../web/lib/i18n.js");
await i18n.loadI18n();
const { showAppToast } = await import("../../../web/lib/app-toast.js");
const overlay = await import("../../../web/lib/loading-overlay.js");
const { askText } = await import("../../../web/lib/text-prompt.js");

describe("toasts", () => {
  beforeEach(() => {
    document.body.innerHTML = "";
  });

  test("info closes after 6000 ms; warning stays; closing twice is harmless", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const closeInfo = showAppToast({ title: "Info", message: "<i>m</i>" });
    const closeWarn = showAppToast({ title: "Attention", variant: "warning" });
    const host = document.getElementById("app-toast-host");
    assert.equal(host.children.length, 2);
    const [info, warn] = host.children;
    assert.equal(info.getAttribute("role"), "status");
    assert.equal(warn.getAttribute("role"), "alert");
    assert.equal(info.querySelector(".app-toast-message").textContent, "<i>m</i>");
    assert.equal(info.querySelector("i"), null);
    t.mock.timers.tick(5999);
    assert.equal(host.children.length, 2);
    t.mock.timers.tick(1);
    assert.deepEqual([...host.children], [warn]);
    t.mock.timers.tick(60000);
    assert.deepEqual([...host.children], [warn]);
    closeInfo();
    closeWarn();
    closeWarn();
    assert.equal(host.children.length, 0);
  });

  test("persistent info stays; ids only grow; no title shows nothing", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    showAppToast({ title: "Un", persistent: true });
    const close = showAppToast({});
    close();
    showAppToast({ title: "Deux", variant: "success", persistent: true });
    t.mock.timers.tick(10000);
    const ids = [...document.querySelectorAll(".app-toast")].map((e) => Number(e.id.replace("app-toast-", "")));
    assert.equal(ids.length, 2);
    assert.ok(ids[1] > ids[0]);
    assert.ok(document.querySelector(".app-toast--success"));
  });

  test("a notice of a cause on screen replaces it; other causes and texts stack", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    const texts = () =>
      [...document.querySelectorAll(".app-toast")].map(
        (e) =>
          `${e.querySelector(".app-toast-title").textContent}|${e.querySelector(".app-toast-message")?.textContent ?? ""}`,
      );
    // The same refusal five times over: one notice.
    for (let i = 0; i < 5; i += 1)
      showAppToast({ title: "Pas enregistré", message: "disque plein", variant: "danger" });
    assert.deepEqual(texts(), ["Pas enregistré|disque plein"]);
    // A named cause: the latest text replaces the notice of that cause, wherever it came from.
    const first = showAppToast({ title: "Pas enregistré", message: "a", variant: "danger", cause: "cats" });
    showAppToast({ title: "Pas enregistré", message: "b", variant: "danger", cause: "cats" });
    showAppToast({ title: "Autre chose", variant: "danger" });
    assert.deepEqual(texts(), ["Pas enregistré|disque plein", "Pas enregistré|b", "Autre chose|"]);
    // Closing the replaced notice's handle leaves its successor alone.
    first();
    assert.equal(texts().length, 3);
    // Once closed, the cause shows again.
    document.querySelector(".app-toast:nth-child(2) .app-toast-close").click();
    showAppToast({ title: "Pas enregistré", message: "c", variant: "danger", cause: "cats" });
    assert.deepEqual(texts(), ["Pas enregistré|disque plein", "Autre chose|", "Pas enregistré|c"]);
  });

  test("an action runs and closes the toast, even when it throws", () => {
    const clicked = [];
    showAppToast({
      title: "Mise à jour",
      variant: "danger",
      actions: [
        { label: "Oui", primary: true, onClick: () => clicked.push("oui") },
        {
          label: "Boum",
          onClick: () => {
            throw new Error("boum");
          },
        },
      ],
    });
    const [yes] = document.querySelectorAll(".app-toast-btn");
    assert.ok(yes.classList.contains("app-toast-btn--primary"));
    yes.click();
    assert.deepEqual(clicked, ["oui"]);
    assert.equal(document.querySelectorAll(".app-toast").length, 0);
    showAppToast({
      title: "Encore",
      actions: [
        {
          label: "Boum",
          onClick: () => {
            throw new Error("boum");
          },
        },
      ],
    });
    document.querySelector(".app-toast-btn").click();
    assert.equal(document.querySelectorAll(".app-toast").length, 0);
  });
});

describe("loading overlay", () => {
  const percent = () => document.querySelector("#loading-overlay .loading-percent").textContent;
  const width = () => document.querySelector("#loading-overlay .loading-bar-fill").style.width;

  test("progress counts done and error steps whole and active ones half", () => {
    overlay.showLoadingOverlay({
      steps: [
        { id: "live", label: "Live" },
        { id: "vod", label: "<b>VOD</b>" },
        { id: "series", label: "S" },
      ],
    });
    assert.equal(percent(), "0%");
    assert.equal(document.querySelector('[data-step="vod"] .loading-step-label').textContent, "<b>VOD</b>");
    assert.equal(document.querySelector("#loading-overlay b"), null);
    assert.equal(document.querySelector(".loading-title").textContent, "Loading playlist…");
    overlay.setLoadingStep("live", "done");
    overlay.setLoadingStep("vod", "active");
    assert.equal(percent(), "50%");
    assert.equal(parseFloat(width()), 50);
    overlay.setLoadingStep("nope", "done");
    overlay.setLoadingStep("series", "active");
    assert.equal(percent(), "67%");
    for (const id of ["live", "vod", "series"]) overlay.setLoadingStep(id, "error");
    assert.equal(percent(), "100%");
    assert.equal(document.querySelector('[data-step="series"]').dataset.status, "error");
  });

  test("hiding waits for the delay, fades, then removes the layer", (t) => {
    t.mock.timers.enable({ apis: ["setTimeout"] });
    overlay.showLoadingOverlay({ steps: [{ id: "a", label: "A" }] });
    overlay.hideLoadingOverlay({ delayMs: 600 });
    t.mock.timers.tick(599);
    assert.ok(!document.getElementById("loading-overlay").classList.contains("is-leaving"));
    t.mock.timers.tick(1);
    assert.ok(document.getElementById("loading-overlay").classList.contains("is-leaving"));
    t.mock.timers.tick(280);
    assert.equal(document.getElementById("loading-overlay"), null);
    overlay.hideLoadingOverlay();
  });
});

describe("text dialog", () => {
  const modal = () => document.querySelector(".text-prompt-modal");

  test("answers the trimmed text or null, and leaves nothing behind", async () => {
    const cases = [
      { name: "OK", act: (m) => m.querySelector(".text-prompt-ok").click(), typed: "  Sport  ", want: "Sport" },
      { name: "emptied", act: (m) => m.querySelector(".text-prompt-ok").click(), typed: "   ", want: "" },
      { name: "Annuler", act: (m) => m.querySelector(".text-prompt-cancel").click(), typed: "x", want: null },
      { name: "backdrop", act: (m) => m.querySelector(".modal-backdrop").click(), typed: "x", want: null },
      {
        name: "Escape",
        act: () => document.dispatchEvent(new window.KeyboardEvent("keydown", { key: "Escape", bubbles: true })),
        typed: "x",
        want: null,
      },
    ];
    for (const c of cases) {
      const answer = askText("Nom de la liste", "Cinéma");
      const m = modal();
      assert.equal(m.querySelector("h2").textContent, "Nom de la liste", c.name);
      assert.equal(m.querySelector(".text-prompt-input").value, "Cinéma", c.name);
      assert.equal(document.activeElement, m.querySelector(".text-prompt-input"), c.name);
      assert.equal(m.querySelector(".text-prompt-cancel").textContent, "Cancel", c.name);
      m.querySelector(".text-prompt-input").value = c.typed;
      c.act(m);
      assert.equal(await answer, c.want, c.name);
      assert.equal(modal(), null, c.name);
    }
  });

  test("a second question cancels the first", async () => {
    const first = askText("Un");
    const second = askText("Deux", "b");
    assert.equal(await first, null);
    assert.equal(document.querySelectorAll(".text-prompt-modal").length, 1);
    modal().querySelector(".text-prompt-ok").click();
    assert.equal(await second, "b");
  });
});
