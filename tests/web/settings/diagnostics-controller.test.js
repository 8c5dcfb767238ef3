import { test, beforeEach } from "node:test";
import assert from "node:assert/strict";
import { installDom, installBridge, mainPageHtml, importFresh, loadTranslations, settle } from "../settings-fixture.js";

const WEB = new URL("../../../web/", import.meta.url);
const redactor = await import(new URL("settings/redactor.js", WEB));

let bridge;

async function withMasking(on) {
  installBridge({ storage_get: () => (on ? "1" : "0") });
  await redactor.initRedactor();
}

function texts(root, selector) {
  return [...root.querySelectorAll(selector)].map((el) => el.textContent);
}

beforeEach(async () => {
  installDom(mainPageHtml());
  await loadTranslations("fr");
  await withMasking(false);
  bridge = installBridge();
});

test("masking of names, hosts and addresses", async () => {
  await withMasking(true);
  const { redact, redactCreds } = redactor;
  const cases = [
    ["anna", "username", "a••a"],
    ["abc", "host", "***"],
    ["a", undefined, "***"],
    ["verylongusername", "username", "v••••••••e"],
    ["été1", undefined, "é••1"],
    [
      "http://h:8080/get.php?username=bob&pass=x1&type=m3u",
      undefined,
      "http://h:8080/get.php?username=***&pass=***&type=m3u",
    ],
    ["HTTPS://h/p?user_login=bob&api_token=t0k", undefined, "HTTPS://h/p?user_login=***&api_token=***"],
    ["http://h/x?email=a@b.c other", undefined, "http://h/x?email=*** other"],
    ["http://h/live/bob/s3cr3t/12.ts", undefined, "http://h/live/***/***/12.ts"],
    [
      "http://h/timeshift/bob/s3cr3t/60/2024-01-01:10-00/12.ts",
      undefined,
      "http://h/timeshift/***/***/60/2024-01-01:10-00/12.ts",
    ],
    ["h/p?password=x", "url", "h/p?password=***"],
    ["", "username", ""],
    [null, "username", null],
  ];
  for (const [value, kind, expected] of cases) assert.equal(redact(value, kind), expected, `${value} ${kind}`);
  assert.deepEqual(redactCreds({ server: "http://h", username: "bobby", password: "pw" }), {
    server: "http://h",
    username: "b•••y",
    password: "***",
  });
  await withMasking(false);
  assert.equal(redact("anna", "username"), "anna");
  assert.equal(redact("http://h/x?password=p"), "http://h/x?password=p");
});

test("sizes of the playlist and the guide", async () => {
  const { formatBytes } = await importFresh("settings/diagnostics-controller.js");
  const cases = [
    [null, "—"],
    [undefined, "—"],
    [0, "0 o"],
    [1023, "1023 o"],
    [1024, "1,0 Ko"],
    [1536, "1,5 Ko"],
    [1048575, "1\u202f024,0 Ko"],
    [1048576, "1,0 Mo"],
    [1073741824, "1,00 Go"],
    [5 * 1073741824 + 536870912, "5,50 Go"],
  ];
  for (const [size, expected] of cases) assert.equal(formatBytes(size), expected, String(size));
});

test("status level of a source's last check", async () => {
  const { summaryStatus } = await importFresh("settings/diagnostics-controller.js");
  const now = Date.UTC(2026, 0, 10, 12);
  const hour = 3600 * 1000;
  const fresh = { ok: true, last_run_at_ms: now - hour };
  const exp = (ms) => Math.floor((now + ms) / 1000);
  const cases = [
    ["never run", null, "neutral", null],
    ["failed", { ok: false, last_error: "x" }, "danger", null],
    ["healthy", { ...fresh, max_connections: "2", exp_date_unix: exp(90 * 24 * hour) }, "ok", 90],
    ["6 days and 1 hour", { ...fresh, exp_date_unix: exp(6 * 24 * hour + hour) }, "warn", 7],
    ["5 days and 1 hour", { ...fresh, exp_date_unix: exp(5 * 24 * hour + hour) }, "danger", 6],
    ["4 days and 1 hour", { ...fresh, exp_date_unix: exp(4 * 24 * hour + hour) }, "danger", 5],
    ["one hour ago", { ...fresh, exp_date_unix: exp(-hour) }, "danger", 0],
    ["25 hours ago", { ...fresh, exp_date_unix: exp(-25 * hour) }, "danger", "expired"],
    ["29 days", { ...fresh, exp_date_unix: exp(29 * 24 * hour) }, "warn", 29],
    ["one connection", { ...fresh, max_connections: "1" }, "warn", null],
    ["eight days old", { ok: true, last_run_at_ms: now - 8 * 24 * hour }, "warn", null],
    ["no expiry", { ...fresh, exp_date_unix: 0 }, "ok", null],
  ];
  for (const [name, summary, level, days] of cases) {
    const status = summaryStatus(summary, now);
    assert.equal(status.level, level, name);
    const expiry = status.parts.find((p) => p.kind === "expires" || p.kind === "expired");
    if (days === null) assert.equal(expiry, undefined, name);
    else if (days === "expired") assert.equal(expiry.kind, "expired", name);
    else assert.equal(expiry.days, days, name);
  }
});

test("the report draws its checks, translated, as text", async () => {
  const { reportRows } = await importFresh("settings/diagnostics-controller.js");
  const failed = reportRows({ auth_ok: false, auth_error: "[i18n]xtream.error.bad_creds" });
  assert.equal(failed.length, 1);
  assert.equal(failed[0].querySelector(".diagnostics-error").textContent, "Identifiants invalides ou compte expiré.");

  const html = "<html><body><script>alert(1)</script>";
  const rows = reportRows({
    auth_ok: true,
    username_echo: "bob",
    m3u_ok: true,
    m3u_size: 1536,
    xmltv_ok: false,
    xmltv_error: `Parse: ${html}`,
    live_count: 3,
    vod_count: null,
    vod_error: "HTTP 500 Internal Server Error",
    series_count: 0,
    vod_drilldown_ok: false,
    vod_drilldown_error: "[i18n]diagnostics.empty_drilldown",
    series_drilldown_ok: true,
    public_ip: "",
  });
  const labels = rows.map((r) => r.querySelector(".diagnostics-label").textContent);
  assert.deepEqual(labels, [
    "Authentification Xtream",
    "Playlist M3U Plus",
    "Guide EPG (XMLTV)",
    "Catégories Live",
    "Catégories Films",
    "Catégories Séries",
    "Détails d'un film (drill-down)",
    "Détails d'une série (drill-down)",
  ]);
  assert.equal(rows[0].querySelector(".diagnostics-detail").textContent, "utilisateur : bob");
  assert.equal(rows[1].querySelector(".diagnostics-detail").textContent, "1,5 Ko");
  assert.equal(rows[2].className, "diagnostics-row diagnostics-row--error");
  assert.equal(rows[2].querySelector(".diagnostics-error").textContent, `Parse: ${html}`);
  assert.equal(rows[2].querySelector("script"), null);
  assert.equal(rows[5].querySelector(".diagnostics-detail").textContent, "0 catégories");
  assert.equal(
    rows[6].querySelector(".diagnostics-error").textContent,
    "Le serveur a répondu mais sans contenu de détail.",
  );

  const facts = reportRows({ auth_ok: true, status: "Active", max_connections: "2", active_connections: null });
  assert.equal(facts[1].querySelector(".diagnostics-label").textContent, "Informations du compte");
  assert.equal(facts[1].querySelector(".diagnostics-detail").textContent, "Active · ?/2 connexions");
});

test("the dialog stores a summary, announces it, and drops an answer that came too late", async () => {
  let answer;
  bridge.handlers.xtream_run_diagnostics = () => new Promise((resolve) => (answer = resolve));
  const diag = await importFresh("settings/diagnostics-controller.js");
  diag.initDiagnostics();
  const updates = [];
  document.addEventListener("diagnostics:updated", (e) => updates.push(e.detail.sourceId));
  const source = { id: "src_1", name: "Salon", server: "https://tv.example:8080", username: "bob", password: "pw" };

  diag.openDiagnosticsModal(source);
  await settle();
  assert.equal(document.getElementById("diagnostics-modal").hidden, false);
  assert.equal(document.getElementById("diagnostics-target").textContent, "Compte « Salon » sur tv.example:8080");
  assert.equal(
    document.querySelector("#diagnostics-result .diagnostics-loading").textContent,
    "Exécution du diagnostic…",
  );
  assert.deepEqual(bridge.callsOf("xtream_run_diagnostics")[0], {
    creds: { server: source.server, username: "bob", password: "pw" },
  });
  answer({ auth_ok: true, exp_date_unix: 1893456000, max_connections: "2", active_connections: "1", elapsed_ms: 42 });
  await settle();
  assert.equal(document.querySelector(".diagnostics-footer").textContent, "Durée totale : 42 ms");
  assert.equal(document.getElementById("btn-diagnostics-retry").hidden, false);
  assert.deepEqual(updates, ["src_1"]);
  const stored = JSON.parse(bridge.store.get("diagnostics.src_1"));
  assert.equal(stored.ok, true);
  assert.equal(stored.exp_date_unix, 1893456000);
  assert.ok(Math.abs(stored.last_run_at_ms - Date.now()) < 5000);

  // Closed before its answer: nothing drawn, stored or announced.
  bridge.store.clear();
  diag.openDiagnosticsModal(source);
  await settle();
  document.getElementById("btn-diagnostics-close").click();
  answer({ auth_ok: true, elapsed_ms: 1 });
  await settle();
  assert.equal(bridge.store.size, 0);
  assert.deepEqual(updates, ["src_1"]);
  assert.equal(document.getElementById("diagnostics-result").childElementCount, 0);

  // A login without a source id (from the player's error pages): shown, never stored.
  diag.openDiagnosticsModal({ name: "tv.example", server: "http://tv.example", username: "bob", password: "pw" });
  await settle();
  answer({ auth_ok: false, auth_error: "HTTP 401 Unauthorized" });
  await settle();
  assert.equal(bridge.store.size, 0);
  assert.equal(document.querySelectorAll("#diagnostics-result .diagnostics-row").length, 1);
  assert.equal(document.querySelector(".diagnostics-footer"), null);

  // The whole command failing.
  bridge.handlers.xtream_run_diagnostics = () => Promise.reject("Erreur client HTTP : boum");
  diag.openDiagnosticsModal(source);
  await settle();
  assert.deepEqual(texts(document, "#diagnostics-result .diagnostics-label"), ["Échec global du diagnostic"]);
  assert.deepEqual(texts(document, "#diagnostics-result .diagnostics-error"), ["Erreur client HTTP : boum"]);
  assert.equal(bridge.store.size, 0);
});

test("a quiet run that fails as a whole leaves a failed summary under the source", async () => {
  bridge.handlers.xtream_run_diagnostics = () => Promise.reject("Erreur client HTTP : boum");
  const diag = await importFresh("settings/diagnostics-controller.js");
  const source = { id: "src_2", name: "x", server: "http://h", username: "u", password: "p" };
  assert.deepEqual(await diag.runQuietDiagnostic(source), { ok: false, error: "Erreur client HTTP : boum" });
  assert.deepEqual(await diag.runQuietDiagnostic(null), { ok: false, error: "no source" });
  const summary = await diag.loadSourceDiagnosticStatus("src_2");
  const block = diag.renderSourceStatusBlock(source, summary);
  assert.equal(block.className, "source-row-status source-row-status--danger");
  assert.equal(
    block.querySelector(".source-row-status-msg").textContent,
    "❌ Authentification échouée · Erreur client HTTP : boum",
  );
  assert.ok(block.querySelector(".source-row-status-ts").textContent.startsWith("🔄 "));

  bridge.store.set("diagnostics.bad", "{not json");
  assert.equal(await diag.loadSourceDiagnosticStatus("bad"), null);
  assert.equal(await diag.loadSourceDiagnosticStatus("missing"), null);
  const never = diag.renderSourceStatusBlock(source, null);
  assert.equal(never.className, "source-row-status source-row-status--neutral");
  assert.equal(never.textContent, "🔍 Diagnostic jamais lancé");
  assert.equal(diag.renderSourceStatusBlock(null, null), null);
});
