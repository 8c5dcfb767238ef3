// The one place where the pages meet the desktop shell's injected script interface.
//
// The shell defines `window.__ZEPHYRIX__` at document start in every window, before any module runs:
//   invoke(cmd, args)       -> Promise of the command's JSON answer; rejects with its error text
//   listen(event, handler)  -> Promise of a function that removes the listener; the handler
//                              receives {event, payload}
//   emit(event, payload)    -> Promise; the event reaches every window, the sender's included
//   windowLabel             -> "main" or "player-overlay"
//   pageBase, assetBase     -> base addresses of the pages' own scheme and of the "asset" scheme
//   progress                -> the updater's progress channel
// Every other module goes through this file, so a change of the shell's interface changes only it.
// The global is read at each call rather than once, so that tests can install a fake per case.
// The message of a missing interface comes from the tables: i18n.js, which imports this file, hands
// its lookup over when it loads.
let translate = (key) => key;

export function setShellTranslator(fn) {
  translate = fn;
}

function shell() {
  const api = globalThis.__ZEPHYRIX__;
  if (!api) throw new Error(translate("common.shell_missing"));
  return api;
}

export function shellInvoke(cmd, args = {}) {
  try {
    return Promise.resolve(shell().invoke(cmd, args ?? {}));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function shellListen(name, handler) {
  try {
    return Promise.resolve(shell().listen(name, handler));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function shellEmit(name, payload) {
  try {
    return Promise.resolve(shell().emit(name, payload));
  } catch (err) {
    return Promise.reject(err);
  }
}

export function shellWindowLabel() {
  return globalThis.__ZEPHYRIX__?.windowLabel ?? null;
}

export function shellProgressChannel() {
  return globalThis.__ZEPHYRIX__?.progress ?? null;
}

export function shellAssetBase() {
  return globalThis.__ZEPHYRIX__?.assetBase ?? null;
}

export function shellPageBase() {
  return globalThis.__ZEPHYRIX__?.pageBase ?? null;
}
