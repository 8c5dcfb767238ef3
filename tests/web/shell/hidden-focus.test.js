import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <div id="dialog"><form><input id="email"></form><button id="close">x</button></div>
  <div id="page"><input id="search"><div id="panel"><span>text</span></div></div>
</body>`);
const { releaseFocusOfHiddenParts } = await import("../../../web/shell/hidden-focus.js");
const observer = releaseFocusOfHiddenParts(document.body);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
const byId = (id) => document.getElementById(id);

test("hiding the part that holds the focus releases the focus and its caret; hiding another part leaves both", async () => {
  byId("email").focus();
  document.getSelection().collapse(byId("email").parentNode, 0);
  byId("panel").hidden = true;
  await settle();
  assert.equal(document.activeElement, byId("email"), "a part without the focus took it away");
  assert.equal(document.getSelection().rangeCount, 1);

  byId("dialog").hidden = true;
  await settle();
  assert.equal(document.activeElement, document.body);
  assert.equal(document.getSelection().rangeCount, 0);

  byId("dialog").hidden = false;
  byId("search").focus();
  byId("dialog").hidden = true;
  await settle();
  assert.equal(document.activeElement, byId("search"), "the field of the page lost its focus");

  // The engine may already have moved the focus away from the hidden field, its caret left there.
  byId("search").blur();
  byId("dialog").hidden = false;
  document.getSelection().collapse(byId("email").parentNode, 0);
  byId("dialog").hidden = true;
  await settle();
  assert.equal(document.getSelection().rangeCount, 0, "the caret stayed in the hidden dialog");
  observer.disconnect();
});
