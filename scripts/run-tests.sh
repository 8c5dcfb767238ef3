#!/usr/bin/env bash
# Runs every test as CI does: under a virtual display and a private D-Bus session, with a
# fresh HOME and XDG folders so that no test touches the user's own data, and an unlocked
# keyring for the credential-store tests.
set -euo pipefail
build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$build" && pwd)

if [ -z "${ZX_TEST_SANDBOX:-}" ]; then
  sandbox=$(mktemp -d /tmp/zx-test-home-XXXXXX)
  trap 'rm -rf "$sandbox"' EXIT
  mkdir -p "$sandbox"/{home,data,config,cache,state,runtime}
  chmod 700 "$sandbox/runtime"
  export HOME="$sandbox/home" XDG_DATA_HOME="$sandbox/data" XDG_CONFIG_HOME="$sandbox/config" \
         XDG_CACHE_HOME="$sandbox/cache" XDG_STATE_HOME="$sandbox/state" XDG_RUNTIME_DIR="$sandbox/runtime"
  export ZX_TEST_SANDBOX="$sandbox" NO_AT_BRIDGE=1 WEBKIT_DISABLE_DMABUF_RENDERER=1
  exec xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash "$0" "$build"
fi

# Inside the display and the session bus: a throw-away default keyring that needs no unlock
# prompt (an unlocked, unencrypted collection inside this run's sandbox), served by
# gnome-keyring on this session bus, for the credential-store tests.
if command -v gnome-keyring-daemon >/dev/null; then
  keyrings="${XDG_DATA_HOME:-$HOME/.local/share}/keyrings"
  mkdir -p "$keyrings"
  printf '[keyring]\ndisplay-name=Default keyring\nctime=0\nmtime=0\nlock-on-idle=false\nlock-after=false\n' \
    > "$keyrings/Default_keyring.keyring"
  printf 'Default_keyring' > "$keyrings/default"
  chmod 600 "$keyrings"/*
  eval "$(gnome-keyring-daemon --start --components=secrets 2>/dev/null)" || true
fi

# ZX_TEST_LABEL runs only the tests of that label, ZX_TEST_EXCLUDE leaves out the tests its
# pattern matches, ZX_SKIP_PAGES leaves out the page tests (scripts/sanitize-tests.sh sets them).
# The end-to-end programs run at most ZX_E2E_SLOTS at once (3 unless given), whatever the
# number of processors; ZX_E2E_TIME_FACTOR lengthens every wait of theirs (tests/e2e/e2e_app.h).
e2e_resources=$(mktemp)
trap 'rm -f "$e2e_resources"' EXIT
printf '{"version":{"major":1,"minor":0},"local":[{"e2e":[{"id":"slots","slots":%d}]}]}\n' \
  "${ZX_E2E_SLOTS:-3}" > "$e2e_resources"
ctest_args=(--output-on-failure -j "$(nproc)" --resource-spec-file "$e2e_resources")
[ -n "${ZX_TEST_LABEL:-}" ] && ctest_args+=(-L "$ZX_TEST_LABEL")
[ -n "${ZX_TEST_EXCLUDE:-}" ] && ctest_args+=(-E "$ZX_TEST_EXCLUDE")
status=0
(cd "$build" && ctest "${ctest_args[@]}") || status=$?

if [ -z "${ZX_SKIP_PAGES:-}" ] && [ -f "$here/package.json" ] && [ -d "$here/node_modules" ]; then
  (cd "$here" && npm test --silent) || status=$?
fi
exit $status
