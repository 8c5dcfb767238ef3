// The Guide view's module, imported when the Guide is first opened, so that a start pays nothing
// for a view the user does not open.
let view = null;

// The Guide view's module, imported once.
export function guideView() {
  view ??= import("./guide-view-controller.js");
  return view;
}

// Runs an operation of the Guide view only when its module is already there: a view never opened
// has nothing on screen to bring up to date, and draws everything when it opens.
export function ifGuideViewLoaded(operation) {
  return view ? view.then(operation) : Promise.resolve();
}
