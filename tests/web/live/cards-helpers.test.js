// The favourite marks that follow a change made elsewhere (the phone, the detail panel): a live
// card's badge and a film or series card's heart, for that kind and id only, an id as text or number.
import { test } from "node:test";
import assert from "node:assert/strict";
import { installDom, installShell } from "../helpers.js";

installDom(`<!DOCTYPE html><body>
  <div class="card"><span class="card-fav-badge" data-fav-kind="live" data-fav-id="5"></span></div>
  <div class="card"><span class="card-fav-badge" data-fav-kind="live" data-fav-id="50"></span></div>
  <div class="media-card" data-kind="movie" data-id="5"></div>
  <div class="media-card" data-kind="series" data-id="5"></div>
</body>`);
installShell();
const { syncFavoriteBadges } = await import("../../../web/live/cards-helpers.js");

function marks() {
  return [
    ...[...document.querySelectorAll(".card-fav-badge")].map((b) => b.classList.contains("active")),
    ...[...document.querySelectorAll(".media-card")].map((c) => c.classList.contains("is-favorite")),
  ];
}

test("only the cards of that kind and id change", () => {
  syncFavoriteBadges("live", 5, true);
  assert.deepEqual(marks(), [true, false, false, false]);
  syncFavoriteBadges("movie", "5", true);
  assert.deepEqual(marks(), [true, false, true, false]);
  syncFavoriteBadges("live", "5", false);
  syncFavoriteBadges("movie", 5, false);
  assert.deepEqual(marks(), [false, false, false, false]);
});
