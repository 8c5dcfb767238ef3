// The main page's font stacks cut down, before any text is laid out, to the families the engine
// draws on this machine: the script of index.html run on a page whose canvas measures text with
// the fonts of a made-up machine.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import path from "node:path";
import { JSDOM } from "jsdom";
import { WEB_DIR } from "../helpers.js";

const html = readFileSync(path.join(WEB_DIR, "index.html"), "utf8");
const script = html.match(/<script id="font-stacks">([\s\S]*?)<\/script>/)[1];
const css = readFileSync(path.join(WEB_DIR, "lib/styles-base.css"), "utf8");
const declared = (name) => css.match(new RegExp(`${name}:([^;]+);`))[1].trim();

// Each font of the machine draws the sample at its own width. The engine draws the first family of
// a list it has; a family it lacks falls through to the next. The generic families stand for fonts
// of their own (here, monospace is drawn with the installed "Mono Machine").
function runOn({ installed, generics = {}, stacks = {}, canvas = true }) {
  const dom = new JSDOM("<!DOCTYPE html><html><head></head><body></body></html>", { runScripts: "outside-only" });
  const w = dom.window;
  const values = { "--font-sans": declared("--font-sans"), "--font-mono": declared("--font-mono"), ...stacks };
  w.getComputedStyle = () => ({ getPropertyValue: (name) => ` ${values[name] ?? ""}` });
  const widths = { serif: 900, monospace: 1000, "sans-serif": 950, ...generics, ...installed };
  const unquote = (f) => f.trim().replace(/^["']|["']$/g, "");
  const ctx = {
    font: "10px sans-serif",
    measureText() {
      const list = this.font
        .replace(/^72px /, "")
        .split(",")
        .map(unquote);
      const drawn = list.find((f) => f in widths);
      return { width: widths[drawn] };
    },
  };
  const createElement = w.document.createElement.bind(w.document);
  w.document.createElement = (tag) => {
    const el = createElement(tag);
    if (tag === "canvas") el.getContext = () => (canvas ? ctx : null);
    return el;
  };
  w.eval(script);
  const root = w.document.documentElement;
  return {
    sans: root.style.getPropertyValue("--font-sans"),
    mono: root.style.getPropertyValue("--font-mono"),
  };
}

test("each stack keeps the families the engine draws, in their order, and its generic family", () => {
  const cases = [
    {
      name: "a Debian machine: Arial's metric twin only",
      installed: { Arial: 940 },
      sans: "Arial, sans-serif",
      mono: "monospace",
    },
    {
      name: "a machine with Roboto and Arial",
      installed: { Roboto: 960, Arial: 940 },
      sans: "Roboto, Arial, sans-serif",
      mono: "monospace",
    },
    {
      // Drawn with the very font the generic monospace stands for: alike over monospace, unlike
      // over serif, so kept.
      name: "a monospace family that is the machine's own monospace font",
      installed: { "JetBrains Mono": 1000 },
      sans: "sans-serif",
      mono: '"JetBrains Mono", monospace',
    },
    {
      name: "every family drawn: the sheet's value stays, no value is set over it",
      installed: {
        "-apple-system": 1,
        BlinkMacSystemFont: 2,
        "Segoe UI": 3,
        Roboto: 4,
        "Helvetica Neue": 5,
        Arial: 6,
        "JetBrains Mono": 7,
        Consolas: 8,
      },
      sans: "",
      mono: "",
    },
  ];
  for (const c of cases) {
    const got = runOn(c);
    assert.equal(got.sans, c.sans, `${c.name}: --font-sans`);
    assert.equal(got.mono, c.mono, `${c.name}: --font-mono`);
  }
});

test("a value that is not a plain list of families, or that would keep nothing, is left to the sheet", () => {
  const cases = [
    { name: "a variable inside", stacks: { "--font-sans": 'var(--brand), "Segoe UI", sans-serif' } },
    { name: "no family drawn and no generic family", stacks: { "--font-sans": '"Segoe UI", Roboto' } },
    { name: "an unclosed quote", stacks: { "--font-sans": '"Segoe UI, sans-serif' } },
    { name: "an empty item", stacks: { "--font-sans": '"Segoe UI", , sans-serif' } },
  ];
  for (const c of cases) {
    const got = runOn({ installed: {}, stacks: c.stacks });
    assert.equal(got.sans, "", c.name);
  }
  assert.deepEqual(runOn({ installed: {}, canvas: false }), { sans: "", mono: "" }, "no canvas");
});
