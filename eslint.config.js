// The front end's lint, run by `make test` (scripts/lint-web.sh): the recommended checks, every
// import resolved, no import circle, and the folders of web/ importing one way only.
import js from "@eslint/js";
import importPlugin from "eslint-plugin-import";
import globals from "globals";
import { readdirSync } from "node:fs";

// The folders of web/ by layer, from the bottom (docs/ARCHITECTURE.md, "Front end"). A folder
// imports its own files and those of the folders of lower layers only: never a folder of its own
// layer nor of a higher one. Where a lower folder must reach a higher one, lib/app-context.js
// holds a late-bound slot that the boot (shell/main.js) fills.
export const WEB_LAYERS = [
  ["lib"],
  ["watched", "favorites", "history"],
  ["categories"],
  ["player", "recordings"],
  ["live", "films", "guide", "overlay", "account", "home", "remote", "sync"],
  ["settings"],
  ["shell"],
];

// Every folder of web/ sits in a layer, and no module sits at its root beside the pages.
function checkWebFolders() {
  const listed = new Set(WEB_LAYERS.flat());
  for (const entry of readdirSync(new URL("./web/", import.meta.url), { withFileTypes: true })) {
    if (entry.isDirectory() && entry.name !== "i18n" && !listed.has(entry.name)) {
      throw new Error(`web/${entry.name}/ is in no layer of WEB_LAYERS (eslint.config.js)`);
    }
    if (entry.isFile() && entry.name.endsWith(".js")) {
      throw new Error(`web/${entry.name}: a module goes into the folder of its subsystem, not beside the pages`);
    }
  }
}

function layerZones() {
  checkWebFolders();
  const zones = [];
  WEB_LAYERS.forEach((layer, level) => {
    const above = WEB_LAYERS.slice(level + 1).flat();
    const below = WEB_LAYERS.slice(0, level).flat().join(", ");
    for (const folder of layer) {
      const refused = [...layer.filter((other) => other !== folder), ...above];
      if (refused.length === 0) continue;
      zones.push({
        target: `./web/${folder}`,
        from: refused.map((other) => `./web/${other}`),
        message:
          level === 0
            ? `web/${folder}/ is the bottom layer and imports its own files only.`
            : `web/${folder}/ imports its own folder and the lower layers only (${below}); ` +
              "it reaches another folder through a late-bound slot of lib/app-context.js.",
      });
    }
  });
  return zones;
}

const importRules = {
  "import/no-unresolved": "error",
  "import/no-cycle": ["error", { ignoreExternal: true }],
};

export default [
  { ignores: ["build*/**", "node_modules/**"] },
  js.configs.recommended,
  {
    files: ["web/**/*.js"],
    plugins: { import: importPlugin },
    languageOptions: { ecmaVersion: "latest", sourceType: "module", globals: { ...globals.browser } },
    rules: {
      ...importRules,
      "import/no-restricted-paths": ["error", { zones: layerZones() }],
    },
  },
  {
    // The phone application's plain scripts, run at load by the phone's browser.
    files: ["phone/**/*.js"],
    languageOptions: { ecmaVersion: "latest", sourceType: "script", globals: { ...globals.browser } },
  },
  {
    files: [
      "tests/web/**/*.js",
      "tests/web/**/*.mjs",
      "tests/e2e/**/*.mjs",
      "bench/*.mjs",
      "eslint.config.js",
      "scripts/*.js",
    ],
    plugins: { import: importPlugin },
    languageOptions: {
      ecmaVersion: "latest",
      sourceType: "module",
      globals: { ...globals.browser, ...globals.node },
    },
    rules: importRules,
  },
];
